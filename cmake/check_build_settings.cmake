# The build settings are checked where they are set, when CMake configures, so that no build
# carries a portal origin or a release trust key that would only fail once the program runs.
# The rules are the program's own (src/core/settings_check.cpp): a small checker made of them
# is built for the build machine in LUMARET_SETTINGS_CHECK_DIR (by default "settings-check" in
# the build tree) and run on the values. The top level calls `lumaret_check_build_settings`
# with its cache values. The file also runs alone, as its test does:
#   cmake -DLUMARET_PORTAL_ORIGIN=... -DLUMARET_TRUST_KEY=... [-DLUMARET_SETTINGS_CHECK_DIR=...] -P <file>

set(LUMARET_SETTINGS_CHECK_SOURCE ${CMAKE_CURRENT_LIST_DIR}/settings_check)

# Builds the checker (once; later calls only bring it up to date) and sets `var` to its path.
function(lumaret_settings_checker var)
  set(dir "${LUMARET_SETTINGS_CHECK_DIR}")
  if(dir STREQUAL "")
    set(dir "${CMAKE_BINARY_DIR}/settings-check")
  endif()
  if(NOT EXISTS "${dir}/CMakeCache.txt")
    # The checker runs here, so it is built with the build machine's own compiler, whatever
    # toolchain the program itself is built with.
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${LUMARET_SETTINGS_CHECK_SOURCE} -B ${dir}
                            -DCMAKE_BUILD_TYPE=Release
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "could not configure the checker of the build settings:\n${output}")
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not build the checker of the build settings:\n${output}")
  endif()
  set(${var} "${dir}/lumaret-settings-check" PARENT_SCOPE)
endfunction()

# Stops the configuration with FATAL_ERROR unless `origin` is an HTTPS origin and nothing else
# ("https://", a host name, an IPv4 address or a bracketed IPv6 address, optionally ":" and a
# port from 1 to 65535) and `trust_key` is empty or the canonical base64url text of an Ed25519
# public key of the prime-order group; an empty key configures with a warning: such a build
# can only run diagnostics.
function(lumaret_check_build_settings origin trust_key)
  lumaret_settings_checker(checker)
  execute_process(COMMAND ${checker} "${origin}" "${trust_key}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE problem ERROR_VARIABLE problem
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${problem}")
  endif()
  if(trust_key STREQUAL "")
    message(WARNING "LUMARET_TRUST_KEY is empty: this is a diagnostics-only build, which "
      "verifies no package and installs or updates nothing")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lumaret_check_build_settings("${LUMARET_PORTAL_ORIGIN}" "${LUMARET_TRUST_KEY}")
endif()
