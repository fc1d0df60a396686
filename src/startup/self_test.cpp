#include "startup/self_test.h"

#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/settings_check.h"
#include "core/text.h"
#include "core/updater_identity.h"
#include "platform/console.h"
#include "startup/command_line.h"

namespace lumaret {
namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kWrongArguments = 2;

// The key every Setup accepts: a build whose key it refuses verifies nothing.
bool trust_key_usable() { return trust_key_problem(build_settings().trust_key).empty(); }

}  // namespace

bool is_self_test(const std::vector<std::string>& arguments) {
  return arguments.size() >= 2 && arguments[1] == "--self-test";
}

std::string self_test_document() {
  // nlohmann::json keeps object members sorted by key, so dump() gives the required order.
  const nlohmann::json document = {{"module_id", "updater"},
                                   {"status", "ok"},
                                   {"version", kUpdaterVersion},
                                   {"platform", kUpdaterPlatform},
                                   {"arch", kUpdaterArch}};
  return document.dump();
}

int run_self_test(const std::vector<std::string>& raw) {
  try {
    if (!trust_key_usable()) return kFailed;
    std::vector<std::u16string> arguments;
    try {
      arguments = utf16_arguments(raw);
    } catch (const Error&) {
      return kWrongArguments;  // no accepted argument list holds text that is not UTF-8
    }
    const std::string document = self_test_document();
    if (arguments.size() == 2) {
      return platform::write_standard_output(document) ? kPassed : kFailed;
    }
    if (arguments.size() == 4 && arguments[2] == u"--self-test-output") {
      write_atomic(argument_path(arguments[3]), document);
      return kPassed;
    }
    return kWrongArguments;
  } catch (...) {
    return kFailed;
  }
}

}  // namespace lumaret
