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
if(NOT LUMARET_WINDOWS_PREFIX)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps --prefix
                  OUTPUT_VARIABLE LUMARET_WINDOWS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE lumaret_deps_result)
  if(NOT lumaret_deps_result EQUAL 0)
    message(FATAL_ERROR "The Windows libraries are not built: run scripts/windows-deps first")
  endif()
endif()
set(LUMARET_WINDOWS_PREFIX ${LUMARET_WINDOWS_PREFIX} CACHE PATH "Prefix of the Windows libraries")
# The checks CMake compiles in their own projects read the prefix from here.
set(ENV{LUMARET_WINDOWS_PREFIX} ${LUMARET_WINDOWS_PREFIX})

set(CMAKE_FIND_ROOT_PATH ${LUMARET_WINDOWS_PREFIX} /usr/${lumaret_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} ${LUMARET_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Programs link everything statically (the compiler's runtime too), so they need no DLL but
# Windows' own. Every function and datum sits in a section of its own (the libraries of
# scripts/windows-deps are compiled so too), and the link drops the sections nothing reaches.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
