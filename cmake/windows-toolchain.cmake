# Cross build of the Windows program with MinGW-w64 (posix thread model, so std::thread works).
# Libraries are searched only in the prefix that scripts/windows-deps builds and in the
# compiler's own sysroot, never in the build machine's /usr. The prefix is LUMARET_WINDOWS_PREFIX
# when given, else the one scripts/windows-deps reports for this checkout.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(lumaret_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${lumaret_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${lumaret_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${lumaret_mingw}-windres)

if(NOT LUMARET_WINDOWS_PREFIX AND DEFINED ENV{LUMARET_WINDOWS_PREFIX})
  set(LUMARET_WINDOWS_PREFIX $ENV{LUMARET_WINDOWS_PREFIX})
endif()
# The prefix scripts/windows-deps reports is asked again at every configure and never cached:
# its key changes with the script's inputs, and a build directory configured before such a
# change must link the new libraries, not keep the old ones.
set(lumaret_windows_prefix ${LUMARET_WINDOWS_PREFIX})
if(NOT lumaret_windows_prefix)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps --prefix
                  OUTPUT_VARIABLE lumaret_windows_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE lumaret_deps_result)
  if(NOT lumaret_deps_result EQUAL 0)
    message(FATAL_ERROR "The Windows libraries are not built: run scripts/windows-deps first")
  endif()
endif()
# When the prefix changed since the last configure, what earlier searches found inside the old
# one (libraries, headers, package directories) is forgotten, so that it is found anew.
if(DEFINED LUMARET_WINDOWS_PREFIX_USED
   AND NOT LUMARET_WINDOWS_PREFIX_USED STREQUAL lumaret_windows_prefix)
  get_cmake_property(lumaret_cached CACHE_VARIABLES)
  foreach(lumaret_entry IN LISTS lumaret_cached)
    get_property(lumaret_value CACHE ${lumaret_entry} PROPERTY VALUE)
    string(FIND "${lumaret_value}" "${LUMARET_WINDOWS_PREFIX_USED}" lumaret_at)
    if(lumaret_at EQUAL 0)
      unset(${lumaret_entry} CACHE)
    endif()
  endforeach()
endif()
set(LUMARET_WINDOWS_PREFIX_USED ${lumaret_windows_prefix} CACHE INTERNAL
    "Prefix of the Windows libraries at the last configure")
# The checks CMake compiles in their own projects read the prefix from here.
set(ENV{LUMARET_WINDOWS_PREFIX} ${lumaret_windows_prefix})

set(CMAKE_FIND_ROOT_PATH ${lumaret_windows_prefix} /usr/${lumaret_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} ${lumaret_windows_prefix}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Programs link everything statically (the compiler's runtime too), so they need no DLL but
# Windows' own. Every function and datum sits in a section of its own (the libraries of
# scripts/windows-deps are compiled so too), and the link drops the sections nothing reaches.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
