#include <stdlib.h>

#include <stdexcept>

#include "platform/win_util.h"
#include "support/platform/environment.h"

namespace lumaret::test {

namespace {

std::string name_from(BOOL (*call)(LPWSTR, LPDWORD)) {
  wchar_t buffer[256] = {};
  DWORD size = 256;
  if (!call(buffer, &size)) return "";
  return platform::win::utf8(buffer).value_or("");
}

BOOL computer_name(LPWSTR buffer, LPDWORD size) { return GetComputerNameW(buffer, size); }
BOOL account_name(LPWSTR buffer, LPDWORD size) { return GetUserNameW(buffer, size); }

}  // namespace

std::string user_name() { return name_from(account_name); }

std::string host_name() { return name_from(computer_name); }

// Wine's own ntdll exports its version; Windows' does not.
std::optional<std::string> system_trust_unavailable() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return std::nullopt;
  return "Wine 8's Schannel, asked to validate a server certificate itself, accepts one whose "
         "CA is in none of the system's stores, so the refusal by the system store is shown on "
         "POSIX (Windows' own Schannel refuses it)";
}

std::vector<std::string> temp_variables() { return {"TMP", "TEMP"}; }

// Through the C runtime, which changes its own copy and the system's environment alike; an
// empty value removes the variable.
void set_variable(const std::string& name, const std::optional<std::string>& value) {
  const std::optional<std::wstring> wide_name = platform::win::wide(name);
  const std::optional<std::wstring> wide_value = platform::win::wide(value.value_or(""));
  if (!wide_name || !wide_value || _wputenv_s(wide_name->c_str(), wide_value->c_str()) != 0) {
    throw std::runtime_error("cannot set " + name);
  }
}

}  // namespace lumaret::test
