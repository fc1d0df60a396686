# The build settings are checked where they are set, when CMake configures, so that no build
# carries a portal origin or a release trust key that would only fail once the program runs.
# The top level calls `lumaret_check_build_settings` with its cache values. The file also runs
# alone, as its test does: cmake -DLUMARET_PORTAL_ORIGIN=... -DLUMARET_TRUST_KEY=... -P <file>

# Stops the configuration with FATAL_ERROR unless `origin` is an HTTPS origin and nothing else:
# "https://" and a host name or address, optionally ":" and a port from 1 to 65535; no path, no
# trailing slash, no query, no fragment and no user name. Stops it too unless `trust_key` is
# empty or 43 base64url characters without padding, the text of a 32-byte Ed25519 public key;
# an empty key configures with a warning: such a build can only run diagnostics.
function(lumaret_check_build_settings origin trust_key)
  set(host "([A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*|\\[[0-9A-Fa-f:.]+\\])")
  if(NOT origin MATCHES "^https://${host}(:([0-9][0-9]?[0-9]?[0-9]?[0-9]?))?$")
    message(FATAL_ERROR "LUMARET_PORTAL_ORIGIN \"${origin}\" is not an HTTPS origin: give "
      "https://host or https://host:port, without a path, a trailing slash, a query, a fragment "
      "or a user name")
  endif()
  set(port "${CMAKE_MATCH_4}")
  if(NOT port STREQUAL "" AND (port LESS 1 OR port GREATER 65535))
    message(FATAL_ERROR "LUMARET_PORTAL_ORIGIN \"${origin}\" has no valid port: give one from 1 "
      "to 65535")
  endif()
  if(trust_key STREQUAL "")
    message(WARNING "LUMARET_TRUST_KEY is empty: this is a diagnostics-only build, which "
      "verifies no package and installs or updates nothing")
  elseif(NOT trust_key MATCHES "^[A-Za-z0-9_-]+$")
    message(FATAL_ERROR "LUMARET_TRUST_KEY holds a character outside base64url (A-Z a-z 0-9 - _, "
      "no padding): give the 43 characters of the 32-byte Ed25519 release key, or leave it empty "
      "for a diagnostics-only build")
  else()
    string(LENGTH "${trust_key}" length)
    if(NOT length EQUAL 43)
      message(FATAL_ERROR "LUMARET_TRUST_KEY has ${length} characters: give the 43 base64url "
        "characters of the 32-byte Ed25519 release key, or leave it empty for a diagnostics-only "
        "build")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lumaret_check_build_settings("${LUMARET_PORTAL_ORIGIN}" "${LUMARET_TRUST_KEY}")
endif()
