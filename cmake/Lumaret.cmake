# Shared build helpers.

# Warnings for the project's own code.
function(lumaret_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Keeps in the list named `var` only the files of this platform: "*_win.cpp" and "*_win_test.cpp"
# only on Windows, "*_posix.cpp" and "*_posix_test.cpp" only on POSIX; other files stay.
function(lumaret_platform_files var)
  set(kept "")
  foreach(f IN LISTS ${var})
    if(f MATCHES "_win(_test)?\\.cpp$")
      if(WIN32)
        list(APPEND kept ${f})
      endif()
    elseif(f MATCHES "_posix(_test)?\\.cpp$")
      if(UNIX)
        list(APPEND kept ${f})
      endif()
    else()
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# One of the project's libraries: static, as the shipped program links them, or shared where
# LUMARET_SHARED_LIBRARIES asks (test builds: each test program then holds only its own code,
# not another copy of every library it reaches).
function(lumaret_add_library name)
  if(LUMARET_SHARED_LIBRARIES)
    add_library(${name} SHARED ${ARGN})
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
endfunction()

# A library made of every source file of one folder that belongs to this platform. Libraries
# link what they build on.
function(lumaret_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  lumaret_platform_files(sources)
  lumaret_add_library(${name} ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  lumaret_warnings(${name})
endfunction()

# One instance of the build settings, compiled from the given values.
function(lumaret_settings_library name origin trust_key ca_bundle)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/src/core/settings/build_settings_release.cpp)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE
    LUMARET_SETTING_ORIGIN="${origin}"
    LUMARET_SETTING_TRUST_KEY="${trust_key}"
    LUMARET_SETTING_CA_BUNDLE="${ca_bundle}")
  lumaret_warnings(${name})
endfunction()

# The updater's start-up, its window and the given instance of the build settings, added to
# the executable `name`. The settings' object goes into the executable itself, so every library
# may call build_settings() whatever its place on the link line.
function(lumaret_add_startup name settings)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/startup/start.cpp
                 $<TARGET_OBJECTS:${settings}>)
  target_link_libraries(${name} PRIVATE lumaret_startup lumaret_gui)
  lumaret_warnings(${name})
endfunction()

# The updater executable with the given instance of the build settings. The shipped one uses
# the release instance; tests build others from the same start-up. It holds the start-up and
# this system's entry point; on Windows it is a GUI-subsystem program entered at wWinMain, with
# its version resource and manifest.
function(lumaret_updater_executable name settings)
  if(WIN32)
    add_executable(${name} WIN32 ${PROJECT_SOURCE_DIR}/src/startup/entry_win.cpp
                   ${PROJECT_BINARY_DIR}/lumaret-updater.rc)
    target_link_options(${name} PRIVATE -municode)
  else()
    add_executable(${name} ${PROJECT_SOURCE_DIR}/src/startup/entry_posix.cpp)
  endif()
  lumaret_add_startup(${name} ${settings})
endfunction()
