// base64url_decode of any text: only its documented errors, and what it accepts has the exact
// length the alphabet gives and encodes back to a text of the same length. Any bytes encode
// and decode back to themselves.

#include <vector>

#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace lumaret;
using namespace lumaret::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = text_of(data, size);
  std::vector<unsigned char> bytes;
  if (completes(kError, [&] { bytes = base64url_decode(text); })) {
    require(text.size() % 4 != 1, "accepted a length that leaves 1 character over");
    require(bytes.size() == text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1),
            "decoded length does not follow from the text length");
    require(base64url_encode(bytes).size() == text.size(), "re-encoding changed the length");
  }
  const std::vector<unsigned char> input(data, data + size);
  const std::string encoded = base64url_encode(input);
  require(encoded.find_first_of("=+/") == std::string::npos, "encoding holds = + or /");
  require(base64url_decode(encoded) == input, "bytes do not survive encoding and decoding");
  return 0;
}
