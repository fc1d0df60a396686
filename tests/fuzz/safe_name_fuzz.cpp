// safe_name of any bytes: it never throws, and a name it accepts can be joined to a directory
// without leaving it or naming the directory itself, has no segment Windows would treat
// specially, and converts to UTF-16.

#include <filesystem>

#include "core/files.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace lumaret;
using namespace lumaret::fuzz;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name = text_of(data, size);
  bool safe = false;
  require(completes(0, [&] { safe = safe_name(name); }), "safe_name threw");
  if (!safe) return 0;
  require(!name.empty() && name.size() <= 240, "accepted a name of impossible length");
  require(completes(0, [&] { widen(name); }), "accepted a name that is not UTF-8");
  const fs::path base = "/base";
  const fs::path joined = (base / name).lexically_normal();
  const fs::path relative = joined.lexically_relative(base);
  require(!relative.empty() && *relative.begin() != ".." && relative != ".",
          "accepted a name that leaves its directory: " + name);
  require(joined == base / name, "accepted a name that normalisation changes: " + name);
  for (const fs::path& segment : fs::path(name)) {
    const std::string text = segment.string();
    require(!text.empty() && text.back() != '.' && text.back() != ' ',
            "accepted a segment Windows would trim: " + name);
  }
  return 0;
}
