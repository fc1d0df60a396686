#pragma once

#include <cstdint>
#include <string>

namespace lumaret {

// Versions, core file names and timestamps. Stateless; any thread.

// -1, 0 or 1 as a <, ==, > b. Versions are 2 to 4 dot-separated decimal numbers (each at most
// 4294967295, the text at most 40 characters); missing trailing numbers count as 0. An invalid
// text throws "Некорректная версия"; `a` is checked before `b`.
int compare_version(const std::string& a, const std::string& b);

// "halvarde-core.exe" for "schedule"; otherwise "lumaret-calendar-core-windows-<arch>.exe".
std::string core_name(const std::string& component, const std::string& arch);

// Seconds since the Unix epoch, now.
std::int64_t now_epoch();

// Strict RFC 3339 to Unix seconds; fractions dropped. Throws "Неверная дата" or
// "Неверный часовой пояс" for text it refuses.
std::int64_t parse_rfc3339(const std::string& text);

// "%Y-%m-%dT%H:%M:%SZ" in UTC. Never throws.
std::string format_rfc3339(std::int64_t seconds);

}  // namespace lumaret
