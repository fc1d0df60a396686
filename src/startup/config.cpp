#include "startup/config.h"

#include "core/errors.h"
#include "core/text.h"
#include "startup/command_line.h"

namespace lumaret {
namespace {

// Applies one option that takes a value; false when the name is not one of them.
bool apply_valued(Config& config, const std::u16string& name, const std::u16string& value) {
  if (name == u"--install-dir") {
    config.install_dir = directory_argument(value);
  } else if (name == u"--data-dir") {
    config.data_dir = directory_argument(value);
  } else if (name == u"--channel") {
    config.channel = narrow(value);
  } else if (name == u"--mode") {
    config.mode = narrow(value);
  } else if (name == u"--arch") {
    config.arch = narrow(value);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Config parse_options(const std::vector<std::u16string>& arguments) {
  Config config;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::u16string& name = arguments[i];
    if (name == u"--check") continue;  // the window always begins with a check
    if (name == u"--rollback") {
      config.mode = "repair";
      continue;
    }
    if (i + 1 == arguments.size()) throw Error("Ожидается значение после параметра");
    if (!apply_valued(config, name, arguments[++i])) throw Error("Неизвестный параметр запуска");
  }
  return config;
}

}  // namespace lumaret
