#include "gui/shown_text.h"

#include "core/errors.h"
#include "core/text.h"
#include "core/updater_identity.h"

namespace lumaret {

std::u16string w(const std::string& text) {
  try {
    return widen(text);
  } catch (const Error&) {
    return u"Недопустимая строка";
  }
}

std::u16string title_text() { return w(std::string("Lumaret · Лаунчер ") + kUpdaterVersion); }

const std::u16string& title() {
  static const std::u16string text = title_text();
  return text;
}

}  // namespace lumaret
