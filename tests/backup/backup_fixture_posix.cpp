#include "backup_fixture.h"

namespace lumaret::test {

std::filesystem::path standard_unzip() { return LUMARET_TEST_BSDTAR; }

std::optional<std::string> standard_unzip_unavailable() { return std::nullopt; }

}  // namespace lumaret::test
