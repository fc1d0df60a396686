#include <sys/stat.h>

#include "support/platform/links.h"

namespace lumaret::test {

std::optional<std::string> links_unavailable() { return std::nullopt; }

bool make_fifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0600) == 0; }

}  // namespace lumaret::test
