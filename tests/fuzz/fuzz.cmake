# libFuzzer targets, one executable per "<name>_fuzz.cpp" of this folder. Included by the top
# level only in the fuzz configuration (clang, LUMARET_BUILD_FUZZ); it is not a CMakeLists.txt
# so that the test suite's folder walk leaves it out. The target `lumaret_fuzz` builds them all.
# Seed inputs live in corpus/<name>/. The executables go to <build>/targets/, wherever this file
# is included from, since scripts/fuzz runs them from there.
set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(lumaret_fuzz_support STATIC ${fuzz_dir}/fuzz_support.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/portal/dev_keys.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/portal/signer.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/platform/temp_dir.cpp)
target_include_directories(lumaret_fuzz_support PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(lumaret_fuzz_support PRIVATE LUMARET_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(lumaret_fuzz_support PUBLIC lumaret_setup_transactions lumaret_portal lumaret_core)
lumaret_warnings(lumaret_fuzz_support)

add_custom_target(lumaret_fuzz)
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${fuzz_dir}/*_fuzz.cpp)
foreach(src IN LISTS fuzz_sources)
  get_filename_component(target ${src} NAME_WE)
  add_executable(${target} ${src} $<TARGET_OBJECTS:lumaret_settings_release>)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/targets)
  target_link_libraries(${target} PRIVATE lumaret_fuzz_support)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  lumaret_warnings(${target})
  add_dependencies(lumaret_fuzz ${target})
endforeach()
