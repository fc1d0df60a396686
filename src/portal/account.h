#pragma once

#include <filesystem>
#include <string>

#include "portal/http.h"

namespace lumaret {

// Whose portal account the stored session belongs to, and whether the portal confirmed it.
struct AccountSummary {
  std::string email;    // from the session, or the portal's answer once it confirmed the session
  std::string channel;  // the channel asked about
  // "not_verified", "unavailable", "session_expired", "server_rejected_session" or
  // "server_verified".
  std::string verification = "not_verified";
  std::string testing_access = "unconfirmed";
  bool channel_allowed = false;  // true only when the portal confirmed the session and allows it
};

// Asks the portal once, with a signed GET, about the account of the session stored in the data
// directory and the channel. Every expected failure (no or unreadable session, a session that
// cannot sign, an unreachable portal, any answer but a confirming 200) becomes the summary's
// `verification`; nothing but a failure to allocate memory escapes. Reads the session files
// without a lock and never writes them. Any thread; blocks for at most 8 seconds plus the local
// work.
AccountSummary check_account(const std::filesystem::path& data_dir, const Http& http,
                             const std::string& channel);

}  // namespace lumaret
