# Shared build helpers.

# Warnings for the project's own code.
function(lumaret_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A library made of every source file of one folder. Libraries link what they build on.
function(lumaret_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/portal/crypto\\.cpp$")
  add_library(${name} STATIC ${sources})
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

# The updater executable with the given instance of the build settings. The shipped one uses
# the release instance; tests build others from the same entry point. The settings' object goes
# into the executable itself, so every library may call build_settings() whatever its place on
# the link line.
function(lumaret_updater_executable name settings)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/startup/main.cpp $<TARGET_OBJECTS:${settings}>)
  target_link_libraries(${name} PRIVATE lumaret_startup lumaret_gui)
  lumaret_warnings(${name})
endfunction()
