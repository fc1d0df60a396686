#include <windows.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "reliability/system_proxy.h"
#include "support/platform/environment.h"

namespace lumaret::test {
namespace {

constexpr const wchar_t* kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

void append_dword(std::vector<BYTE>& blob, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<BYTE>(value >> shift));
}

void append_text(std::vector<BYTE>& blob, const std::string& text) {
  append_dword(blob, static_cast<std::uint32_t>(text.size()));
  blob.insert(blob.end(), text.begin(), text.end());
}

// DefaultConnectionSettings as Windows' Internet options write it for a manual proxy without a
// bypass list: the format's version 0x46, a change counter, the flags (1 direct, 2 proxy), the
// proxy server, the bypass list and the script address, each a length and its bytes, and 32
// bytes of zeros.
std::vector<BYTE> manual_proxy_settings(const std::string& server) {
  std::vector<BYTE> blob;
  append_dword(blob, 0x46);
  append_dword(blob, 1);
  append_dword(blob, 0x1 | 0x2);
  append_text(blob, server);
  append_text(blob, "");
  append_text(blob, "");
  blob.insert(blob.end(), 32, 0);
  return blob;
}

}  // namespace

struct ScopedSystemProxy::State {
  std::vector<std::unique_ptr<ScopedVariable>> variables;
  std::wstring private_key;
  HKEY user = nullptr;
};

ScopedSystemProxy::ScopedSystemProxy(const std::string& address)
    : state_(std::make_unique<State>()) {
  for (const char* const* name = proxy_variables(); *name != nullptr; ++name) {
    state_->variables.push_back(std::make_unique<ScopedVariable>(*name, std::nullopt));
  }
  const std::string server = address.substr(address.find("://") + 3);
  state_->private_key = L"Software\\LumaretTests\\proxy-" + std::to_wstring(GetCurrentProcessId());
  if (RegCreateKeyExW(HKEY_CURRENT_USER, state_->private_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &state_->user, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("the private user key cannot be made");
  }
  HKEY connections = nullptr;
  const std::vector<BYTE> blob = manual_proxy_settings(server);
  const bool written =
      RegCreateKeyExW(state_->user, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &connections, nullptr) == ERROR_SUCCESS &&
      RegSetValueExW(connections, L"DefaultConnectionSettings", 0, REG_BINARY, blob.data(),
                     static_cast<DWORD>(blob.size())) == ERROR_SUCCESS;
  if (connections != nullptr) RegCloseKey(connections);
  if (!written || RegOverridePredefKey(HKEY_CURRENT_USER, state_->user) != ERROR_SUCCESS) {
    RegCloseKey(state_->user);
    RegDeleteTreeW(HKEY_CURRENT_USER, state_->private_key.c_str());
    throw std::runtime_error("the proxy settings cannot be written");
  }
}

ScopedSystemProxy::~ScopedSystemProxy() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegCloseKey(state_->user);
  RegDeleteTreeW(HKEY_CURRENT_USER, state_->private_key.c_str());
  while (!state_->variables.empty()) state_->variables.pop_back();
}

const char* ScopedSystemProxy::kind() { return "manual"; }

}  // namespace lumaret::test
