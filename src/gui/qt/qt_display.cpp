#include "gui/qt/qt_display.h"

namespace lumaret {

QString qs(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace lumaret
