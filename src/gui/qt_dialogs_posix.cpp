#include "gui/qt_dialogs.h"

#include <cstdio>

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

#include "core/errors.h"
#include "core/text.h"
#include "gui/display.h"

namespace lumaret {
namespace {

bool headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

QMessageBox::Icon box_icon(Icon icon) {
  switch (icon) {
    case Icon::information:
      return QMessageBox::Information;
    case Icon::question:
      return QMessageBox::Question;
    case Icon::warning:
      return QMessageBox::Warning;
    case Icon::error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

int show_box(QWidget* owner, const std::u16string& caption, const std::u16string& text, Icon icon,
             QMessageBox::StandardButtons buttons) {
  QMessageBox box(box_icon(icon), qs(caption), qs(text), buttons, owner);
  return box.exec();
}

// The chosen name as a path, when it is valid text and fits the caller's buffer.
std::optional<std::filesystem::path> answer(const QString& chosen, std::size_t buffer_chars) {
  if (chosen.isEmpty()) return std::nullopt;
  const std::u16string text = chosen.toStdU16String();
  if (text.size() >= buffer_chars) return std::nullopt;
  try {
    const std::string utf8 = narrow(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Qt reads the patterns from the parentheses of the text; a label that does not show its
// pattern gets it appended.
QString name_filter(const FileFilter& filter) {
  const QString label = qs(filter.label);
  const QString shown = QStringLiteral("(") + qs(filter.pattern) + QStringLiteral(")");
  return label.contains(shown) ? label : label + u' ' + shown;
}

}  // namespace

void write_box(const std::u16string& caption, const std::u16string& text) {
  const QByteArray line = (qs(caption) + QStringLiteral(": ") + qs(text) + u'\n').toUtf8();
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
  std::fflush(stderr);
}

void QtDialogs::message(QWidget* owner, const std::u16string& caption, const std::u16string& text,
                        Icon icon) {
  if (headless()) return write_box(caption, text);
  show_box(owner, caption, text, icon, QMessageBox::Ok);
}

bool QtDialogs::ask(QWidget* owner, const std::u16string& caption, const std::u16string& text,
                    Icon icon) {
  if (headless()) {
    write_box(caption, text);
    return false;
  }
  return show_box(owner, caption, text, icon, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<std::filesystem::path> QtDialogs::choose_folder(QWidget* owner,
                                                              const std::u16string& title) {
  if (headless()) return std::nullopt;
  return answer(
      QFileDialog::getExistingDirectory(owner, qs(title), QString(), QFileDialog::ShowDirsOnly),
      260);
}

std::optional<std::filesystem::path> QtDialogs::save_file(QWidget* owner,
                                                          const SaveRequest& request) {
  if (headless()) return std::nullopt;
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const FileFilter& filter : request.filters) filters << name_filter(filter);
  dialog.setNameFilters(filters);
  dialog.selectFile(qs(request.file_name));
  dialog.setDefaultSuffix(qs(request.default_extension));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwrite_prompt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return answer(dialog.selectedFiles().front(), request.buffer_chars);
}

void QtDialogs::open_address(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace lumaret
