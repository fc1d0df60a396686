#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The spelling of Windows paths for the system's calls is pure text work, so both builds run
// its table.

namespace lumaret::platform {
namespace {

// Two names that make any path holding both longer than the plain form allows.
const std::wstring A(120, L'a');
const std::wstring B(130, L'b');

struct Case {
  std::wstring path;
  std::wstring current_directory;
  std::wstring expected;
};

TEST(LongPathTest, SpellsLongPathsInTheExtendedFormAndLeavesShortOnesAlone) {
  const std::wstring x244(244, L'x');
  const std::wstring x245(245, L'x');
  const std::vector<Case> cases = {
      // Drive paths.
      {L"C:\\" + A + L"\\" + B + L"\\f.txt", L"", L"\\\\?\\C:\\" + A + L"\\" + B + L"\\f.txt"},
      {L"C:\\x\\..\\y", L"", L"C:\\x\\..\\y"},
      {L"C:\\" + x244, L"", L"C:\\" + x244},                 // 247 units: plain
      {L"C:\\" + x245 + L"\\", L"", L"\\\\?\\C:\\" + x245},  // 248 units: extended
      // Forward slashes and runs of separators.
      {L"C:/" + A + L"//" + B + L"/./f.txt", L"", L"\\\\?\\C:\\" + A + L"\\" + B + L"\\f.txt"},
      // "." and "..", never above the root.
      {L"C:\\" + A + L"\\zz\\..\\" + B, L"", L"\\\\?\\C:\\" + A + L"\\" + B},
      {L"C:\\..\\..\\" + A + L"\\" + B, L"", L"\\\\?\\C:\\" + A + L"\\" + B},
      {L"C:\\" + A + L"\\" + B + L"\\.", L"", L"\\\\?\\C:\\" + A + L"\\" + B},
      {L"C:\\" + A + L"\\" + B + L"\\sub\\..", L"", L"\\\\?\\C:\\" + A + L"\\" + B},
      // Trailing dots and spaces: a single dot ends no segment; the last loses them all; a
      // name of three dots is a name.
      {L"C:\\" + A + L"\\" + B + L".\\f", L"", L"\\\\?\\C:\\" + A + L"\\" + B + L"\\f"},
      {L"C:\\" + A + L"\\" + B + L"\\name. .", L"", L"\\\\?\\C:\\" + A + L"\\" + B + L"\\name"},
      {L"C:\\" + A + L"\\...\\" + B, L"", L"\\\\?\\C:\\" + A + L"\\...\\" + B},
      // UNC paths.
      {L"\\\\server\\share\\" + A + L"\\" + B, L"", L"\\\\?\\UNC\\server\\share\\" + A + L"\\" + B},
      {L"//server/share/" + A + L"/" + B, L"", L"\\\\?\\UNC\\server\\share\\" + A + L"\\" + B},
      {L"\\\\" + A + B, L"", L"\\\\" + A + B},  // a server without a share: as given
      // Relative, rooted and drive-relative paths.
      {B + L"\\f.txt", L"C:\\" + A, L"\\\\?\\C:\\" + A + L"\\" + B + L"\\f.txt"},
      {L"..\\" + B, L"C:\\" + A + L"\\w", L"\\\\?\\C:\\" + A + L"\\" + B},
      {L"x.txt", L"C:\\w", L"x.txt"},
      {L"x.txt", L"C:\\", L"x.txt"},
      {B + L"\\f.txt", L"", B + L"\\f.txt"},  // no current directory: as given
      {L"\\" + A + L"\\" + B, L"D:\\w", L"\\\\?\\D:\\" + A + L"\\" + B},
      {L"\\" + A + L"\\" + B, L"\\\\srv\\sh\\w", L"\\\\?\\UNC\\srv\\sh\\" + A + L"\\" + B},
      {L"c:" + B, L"C:\\" + A, L"\\\\?\\C:\\" + A + L"\\" + B},
      {L"D:" + A + L"\\" + B, L"C:\\" + A, L"\\\\?\\D:\\" + A + L"\\" + B},
      // Already in the system's namespaces: taken literally.
      {L"\\\\?\\C:\\" + A + L"\\..\\" + B, L"", L"\\\\?\\C:\\" + A + L"\\..\\" + B},
      {L"\\\\?\\UNC\\server\\share\\" + A, L"", L"\\\\?\\UNC\\server\\share\\" + A},
      {L"\\\\.\\pipe\\" + A + B, L"", L"\\\\.\\pipe\\" + A + B},
      {L"\\??\\C:\\" + A + L"\\" + B, L"", L"\\??\\C:\\" + A + L"\\" + B},
      {L"", L"C:\\" + A, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extended_path(c.path, c.current_directory), c.expected)
        << "path " << testing::PrintToString(c.path) << " in "
        << testing::PrintToString(c.current_directory);
  }
}

}  // namespace
}  // namespace lumaret::platform
