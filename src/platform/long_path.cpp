#include "platform/long_path.h"

#include <optional>
#include <vector>

namespace lumaret::platform {
namespace {

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool drive_prefix(std::wstring_view path) {
  return path.size() >= 2 && letter(path[0]) && path[1] == L':';
}

bool unc_prefix(std::wstring_view path) {
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

// `\\?\`, `\\.\` and `\??\` (either separator where the system allows it).
bool namespace_prefix(std::wstring_view path) {
  if (path.size() < 4 || !separator(path[0]) || !separator(path[3])) return false;
  if (separator(path[1])) return path[2] == L'?' || path[2] == L'.';
  return path[1] == L'?' && path[2] == L'?';
}

// The root of an absolute path: "C:" or "\\server\share" (with `\`); empty when `path` has
// none.
std::wstring root_of(std::wstring_view path) {
  if (drive_prefix(path)) {
    if (path.size() > 2 && !separator(path[2])) return {};
    return {path[0], L':'};
  }
  if (!unc_prefix(path)) return {};
  std::size_t at = 2;
  std::wstring root = L"\\\\";
  for (int part = 0; part < 2; ++part) {
    const std::size_t start = at;
    while (at < path.size() && !separator(path[at])) ++at;
    if (at == start) return {};
    if (part == 1) root += L'\\';
    root.append(path.substr(start, at - start));
    if (at < path.size()) ++at;
  }
  return root;
}

// `path` as one absolute text (still to be normalised); empty when it cannot be made one.
std::wstring absolute_text(std::wstring_view path, std::wstring_view current) {
  if (!root_of(path).empty()) return std::wstring(path);
  if (unc_prefix(path)) return {};  // a UNC path without its share
  if (current.empty() || root_of(current).empty()) return {};
  std::wstring joined(current);
  if (drive_prefix(path)) {  // drive-relative
    if (upper(path[0]) != upper(current[0]) || current[1] != L':') {
      return std::wstring{path[0], L':', L'\\'}.append(path.substr(2));
    }
    path.remove_prefix(2);
  } else if (!path.empty() && separator(path[0])) {  // rooted
    return root_of(current).append(path);
  }
  return joined.append(L"\\").append(path);
}

// A segment ends in a single dot: "name." (but not "." itself, nor "..." and the like).
void drop_single_trailing_dot(std::wstring& segment) {
  if (segment.size() >= 2 && segment.back() == L'.' && segment[segment.size() - 2] != L'.') {
    segment.pop_back();
  }
}

}  // namespace

std::wstring extended_path(std::wstring_view path, std::wstring_view current_directory) {
  if (path.empty() || namespace_prefix(path)) return std::wstring(path);
  const std::wstring full = absolute_text(path, current_directory);
  const std::wstring root = root_of(full);
  if (root.empty()) return std::wstring(path);

  std::vector<std::wstring> segments;
  const std::size_t rest = drive_prefix(full) ? 2 : root.size();
  for (std::size_t at = rest; at < full.size();) {
    while (at < full.size() && separator(full[at])) ++at;
    const std::size_t start = at;
    while (at < full.size() && !separator(full[at])) ++at;
    if (at == start) break;
    std::wstring segment = full.substr(start, at - start);
    if (segment == L".") continue;
    if (segment == L"..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    drop_single_trailing_dot(segment);
    segments.push_back(std::move(segment));
  }
  if (!segments.empty() && !separator(full.back())) {
    std::wstring& last = segments.back();
    last.erase(last.find_last_not_of(L". ") + 1);
    if (last.empty()) segments.pop_back();
  }

  std::wstring normal = root;
  for (const std::wstring& segment : segments) normal.append(L"\\").append(segment);
  if (segments.empty()) normal += L'\\';
  if (normal.size() < kLongPathFrom) return std::wstring(path);
  if (drive_prefix(normal)) return L"\\\\?\\" + normal;
  return L"\\\\?\\UNC\\" + normal.substr(2);
}

}  // namespace lumaret::platform
