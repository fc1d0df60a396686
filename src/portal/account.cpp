#include "portal/account.h"

#include <map>
#include <new>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "portal/session.h"
#include "portal/signing.h"

namespace lumaret {

namespace {

constexpr std::size_t kResponseLimit = 16384;
constexpr long kTimeoutSeconds = 8;

// Fills the summary from a 200 answer when it confirms the session for the channel asked
// about; leaves it untouched otherwise.
void take_confirmation(const std::string& body, AccountSummary& summary) {
  nlohmann::json answer;
  try {
    answer = read_json(body);
  } catch (const nlohmann::json::parse_error&) {
    return;
  }
  const std::string email = value(answer, "email");
  if (value(answer, "channel") != summary.channel || email.empty()) return;
  bool allowed = false;
  const auto found = answer.find("channel_allowed");
  if (found != answer.end()) {
    if (!found->is_boolean()) return;
    allowed = found->get<bool>();
  }
  summary.email = email;
  summary.channel_allowed = allowed;
  summary.verification = "server_verified";
}

// Runs `step`; true when it returned, false when it threw anything but a memory shortage.
template <typename Step>
bool succeeds(Step&& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

}  // namespace

AccountSummary check_account(const std::filesystem::path& data_dir, const Http& http,
                             const std::string& channel) {
  AccountSummary summary;
  summary.channel = channel;
  Session session;
  if (!succeeds([&] { session = read_session(data_dir / "account"); })) {
    summary.verification = "unavailable";
    return summary;
  }
  summary.email = session.email;

  const std::string url = http.origin + "/api/v1/setup/account?channel=" + Http::escape(channel);
  std::map<std::string, std::string> headers;
  if (!succeeds([&] { headers = sign_request(session, url); })) {
    summary.verification = "session_expired";
    return summary;
  }

  Response response;
  if (!succeeds([&] {
        response = http.request(url, "GET", "", headers, kResponseLimit, kTimeoutSeconds);
      })) {
    return summary;
  }
  if (response.status == 401) {
    summary.verification = "server_rejected_session";
  } else if (response.status == 200) {
    take_confirmation(response.body, summary);
  }
  return summary;
}

}  // namespace lumaret
