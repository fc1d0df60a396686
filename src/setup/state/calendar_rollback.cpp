#include "setup/state/calendar_rollback.h"

#include <regex>

#include "core/files.h"
#include "core/text.h"
#include "core/versions.h"
#include "setup/layout.h"

namespace lumaret {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCoreHashLimit = 2147483648ULL;

const std::regex& three_number_version() {
  static const std::regex pattern("^[0-9]+\\.[0-9]+\\.[0-9]+$", std::regex::ECMAScript);
  return pattern;
}

bool lowercase_hex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The version directory's name is the version itself, or one of the known prefixes and the
// version followed by "-" and lowercase hex digits.
bool version_directory_name(const std::string& name, const std::string& version) {
  if (name == version) return true;
  for (const std::string& prefix :
       {version + "-", "setup-" + version + "-", "external-" + version + "-"}) {
    if (name.starts_with(prefix)) return lowercase_hex(name.substr(prefix.size()));
  }
  return false;
}

bool text_checks_pass(const fs::path& versions_dir, const std::string& core_file_name,
                      const std::string& version, const fs::path& path, const std::string& digest) {
  if (!std::regex_match(version, three_number_version())) return false;
  if (!valid_digest(digest)) return false;
  compare_version(version, version);
  if (!path.is_absolute()) return false;  // a full path: on Windows drive or UNC root included
  if (path != path.lexically_normal()) return false;
  if (!within(versions_dir, path)) return false;
  if (!same_path(path.parent_path().parent_path(), versions_dir)) return false;
  if (path.filename() != p8(core_file_name)) return false;
  return version_directory_name(path_utf8(path.parent_path().filename()), version);
}

}  // namespace

bool calendar_rollback_candidate(const fs::path& versions_dir, const std::string& core_file_name,
                                 const std::string& version, const std::string& path,
                                 const std::string& digest) {
  try {
    const fs::path p = p8(path);
    if (!text_checks_pass(versions_dir, core_file_name, version, p, digest)) return false;
    no_links(p);
    if (!exists_regular(p)) return false;
    return hash_file(p, kCoreHashLimit).first == digest;
  } catch (...) {
    return false;
  }
}

bool record_calendar_rollback(nlohmann::json& pointer, const fs::path& versions_dir,
                              const std::string& core_file_name, const std::string& version,
                              const std::string& path, const std::string& digest) {
  if (!calendar_rollback_candidate(versions_dir, core_file_name, version, path, digest)) {
    return false;
  }
  pointer["previous_version"] = version;
  pointer["previous_path"] = path;
  pointer["previous_sha256"] = digest;
  return true;
}

}  // namespace lumaret
