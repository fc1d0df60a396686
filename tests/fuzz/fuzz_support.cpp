#include "fuzz/fuzz_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "support/platform/temp_dir.h"

// Every target starts like the updater: UTF-8 character handling for libarchive's names.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return 0;
}

namespace lumaret::fuzz {

bool completes(unsigned documented, const std::function<void()>& call) {
  try {
    call();
    return true;
  } catch (const Error&) {
    if (documented & kError) return false;
    finding("undocumented lumaret::Error");
  } catch (const DiagnosticError& error) {
    if (documented & kDiagnostic) return false;
    finding("undocumented DiagnosticError " + error.code);
  } catch (const nlohmann::json::exception& error) {
    if (documented & kJson) return false;
    finding(std::string("undocumented JSON exception: ") + error.what());
  } catch (const std::filesystem::filesystem_error& error) {
    if (documented & kFilesystem) return false;
    finding(std::string("undocumented filesystem_error: ") + error.what());
  } catch (const std::exception& error) {
    finding(std::string("undocumented ") + typeid(error).name() + ": " + error.what());
  }
}

void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

std::string text_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) finding("the harness cannot write " + path.string());
}

const std::filesystem::path& scratch() {
  static const test::TempDir dir;
  return dir.path();
}

}  // namespace lumaret::fuzz
