// compare_version of two texts (the input split at its first line feed; without one, the text
// against itself): only "Некорректная версия", a result of -1, 0 or 1, and an order that is
// antisymmetric and reflexive.

#include "core/versions.h"
#include "fuzz/fuzz_support.h"

using namespace lumaret;
using namespace lumaret::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = text_of(data, size);
  const std::size_t split = input.find('\n');
  const std::string a = input.substr(0, split);
  const std::string b = split == std::string::npos ? a : input.substr(split + 1);
  int forward = 2;
  if (!completes(kError, [&] { forward = compare_version(a, b); })) return 0;
  require(forward >= -1 && forward <= 1, "result outside -1..1");
  require(a.size() >= 3 && a.size() <= 40 && b.size() >= 3 && b.size() <= 40,
          "accepted a version of impossible length");
  int backward = 2;
  require(completes(0, [&] { backward = compare_version(b, a); }), "order of arguments matters");
  require(backward == -forward, "comparison is not antisymmetric");
  require(compare_version(a, a) == 0 && compare_version(b, b) == 0, "not reflexive");
  return 0;
}
