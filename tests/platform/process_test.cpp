#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaret::platform {
namespace {

using Entries = std::vector<std::string>;

// Windows requires a child's environment block sorted by name, case-insensitively, with the
// letters compared upper-cased; a block out of order can make the child miss a variable.
TEST(SortedEnvironment, OrdersByNameIgnoringCaseAsWindowsRequires) {
  const struct {
    const char* label;
    Entries given;
    Entries sorted;
  } cases[] = {
      {"the self-test's own variables",
       {"HALVARDE_SELF_TEST=1", "HALVARDE_DESKTOP_DATA_DIR=w", "LUMARET_DATA_DIR=w", "APPDATA=w",
        "LOCALAPPDATA=w", "USERPROFILE=w", "HOME=w", "TEMP=w", "TMP=w", "TMPDIR=w",
        "SystemRoot=C:\\Windows"},
       {"APPDATA=w", "HALVARDE_DESKTOP_DATA_DIR=w", "HALVARDE_SELF_TEST=1", "HOME=w",
        "LOCALAPPDATA=w", "LUMARET_DATA_DIR=w", "SystemRoot=C:\\Windows", "TEMP=w", "TMP=w",
        "TMPDIR=w", "USERPROFILE=w"}},
      {"case ignored", {"b=1", "A=2", "c=3"}, {"A=2", "b=1", "c=3"}},
      {"underscore after the letters, as upper-cased",
       {"A_B=1", "AB=2", "ab=3"},
       {"AB=2", "ab=3", "A_B=1"}},
      {"by name, not by the whole entry", {"A-B=a", "A=z"}, {"A=z", "A-B=a"}},
      {"a name that begins with '='", {"X=1", "=C:=C:\\dir"}, {"=C:=C:\\dir", "X=1"}},
      {"an entry without '='", {"b", "a=1"}, {"a=1", "b"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_environment(c.given), c.sorted) << c.label;
}

}  // namespace
}  // namespace lumaret::platform
