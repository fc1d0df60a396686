// parse_rfc3339 of any text: only "Неверная дата" or "Неверный часовой пояс", and every time it
// accepts from 1970 to 9999 formats to a text that parses back to the same time.

#include <cstdint>

#include "core/versions.h"
#include "fuzz/fuzz_support.h"

using namespace lumaret;
using namespace lumaret::fuzz;

namespace {
constexpr std::int64_t kLastSecondOf9999 = 253402300799;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = text_of(data, size);
  std::int64_t seconds = 0;
  if (!completes(kError, [&] { seconds = parse_rfc3339(text); })) return 0;
  require(text.size() >= 20 && text[10] == 'T', "accepted a text without the date's shape");
  if (seconds < 0 || seconds > kLastSecondOf9999) return 0;
  const std::string formatted = format_rfc3339(seconds);
  require(formatted.size() == 20 && formatted.back() == 'Z', "formatted time is not 20 characters");
  std::int64_t again = -1;
  require(completes(0, [&] { again = parse_rfc3339(formatted); }) && again == seconds,
          "a formatted time does not parse back: " + formatted);
  return 0;
}
