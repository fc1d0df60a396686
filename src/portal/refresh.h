#pragma once

#include <filesystem>

#include "portal/http.h"

namespace lumaret {

// Renews the stored session of the data directory when its access token is missing or expires
// within 90 seconds: holding the application's lock ("app.lock", byte-lock mode), it checks
// that the session can sign, exchanges the refresh token at the portal and writes the session
// back in the same file and form (a sealed session sealed again under the same key). Returns
// normally when there is no session, when the session is fresh, and after a refresh. Throws
// `Error` (or the JSON library's parse error for an answer that is not JSON) on every failure;
// after a failure the session file is byte for byte as it was and no ".portal-refresh-" probe
// file is left behind. Call on the worker thread; blocks for at most the request's 15 seconds
// plus the local work.
void refresh_session(const std::filesystem::path& data_dir, const Http& http);

}  // namespace lumaret
