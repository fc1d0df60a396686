#include "gui/qt/qt_dialogs.h"

#include <cstdio>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

#include "core/errors.h"
#include "core/text.h"
#include "gui/qt/qt_display.h"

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

QString q_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                           static_cast<qsizetype>(text.size()));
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

bool install_russian_translations() {
  static QTranslator* installed = nullptr;  // one for the life of the process
  if (installed != nullptr) return true;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  if (!QCoreApplication::installTranslator(translator.get())) return false;
  installed = translator.release();
  return true;
}

SaveDialog::SaveDialog(QWidget* owner, const SaveRequest& request,
                       std::function<void(QWidget* dialog, const QString& folder)> refuse)
    : QFileDialog(owner), refuse_(std::move(refuse)) {
  // Qt's own dialog, whatever the desktop: a native one would neither call `accept` nor show
  // Qt's Russian texts.
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptSave);
  setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const FileFilter& filter : request.filters) filters << name_filter(filter);
  setNameFilters(filters);
  if (!request.start_directory.empty()) setDirectory(q_path(request.start_directory));
  selectFile(qs(request.file_name));
  setDefaultSuffix(qs(request.default_extension));
  setOption(QFileDialog::DontConfirmOverwrite, !request.overwrite_prompt);
}

void SaveDialog::accept() {
  const QStringList chosen = selectedFiles();
  if (!chosen.isEmpty()) {
    const QString folder = QFileInfo(chosen.front()).absolutePath();
    if (!QFileInfo(folder).isDir()) return refuse_(this, QDir::toNativeSeparators(folder));
  }
  QFileDialog::accept();
}

std::unique_ptr<QMessageBox> question_box(QWidget* owner, const std::u16string& caption,
                                          const std::u16string& text, Icon icon) {
  auto box = std::make_unique<QMessageBox>(box_icon(icon), qs(caption), qs(text),
                                           QMessageBox::Yes | QMessageBox::No, owner);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
  box->button(QMessageBox::No)->setText(QStringLiteral("Нет"));
  return box;
}

void QtDialogs::message(const std::u16string& caption, const std::u16string& text, Icon icon) {
  if (headless()) return write_box(caption, text);
  QMessageBox box(box_icon(icon), qs(caption), qs(text), QMessageBox::Ok, owner_);
  box.exec();
}

bool QtDialogs::ask(const std::u16string& caption, const std::u16string& text, Icon icon) {
  if (headless()) {
    write_box(caption, text);
    return false;
  }
  return question_box(owner_, caption, text, icon)->exec() == QMessageBox::Yes;
}

std::optional<std::filesystem::path> QtDialogs::choose_folder(const std::u16string& title) {
  if (headless()) return std::nullopt;
  return answer(
      QFileDialog::getExistingDirectory(owner_, qs(title), QString(), QFileDialog::ShowDirsOnly),
      260);
}

std::optional<std::filesystem::path> QtDialogs::save_file(const SaveRequest& request) {
  if (headless()) return std::nullopt;
  SaveDialog dialog(owner_, request, [](QWidget* shown, const QString& folder) {
    QMessageBox::warning(
        shown, shown->windowTitle(),
        folder + QStringLiteral("\nПуть не существует.\nПроверьте правильность пути."));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return answer(dialog.selectedFiles().front(), request.buffer_chars);
}

void QtDialogs::open_address(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace lumaret
