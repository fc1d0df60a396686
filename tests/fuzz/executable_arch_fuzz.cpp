// executable_arch of any file: only its documented errors, and an architecture only for a file
// that begins with a DOS header and names one of the three machines.

#include "core/executables.h"
#include "fuzz/fuzz_support.h"

using namespace lumaret;
using namespace lumaret::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = scratch() / "program.exe";
  write_bytes(path, text_of(data, size));
  std::string arch;
  if (!completes(kError, [&] { arch = executable_arch(path); })) return 0;
  require(arch == "amd64" || arch == "386" || arch == "arm64", "unknown architecture " + arch);
  require(size >= 70 && data[0] == 'M' && data[1] == 'Z', "accepted a file without a header");
  return 0;
}
