#include "app/win32/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubrik {
namespace {

TEST(SplitCommandLine, FollowsTheProgramsOwnRule) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"nubrik.exe", {"nubrik.exe"}},
      {"nubrik.exe a b", {"nubrik.exe", "a", "b"}},
      // Tabs and other control characters separate like blanks.
      {"nubrik.exe a\tb\x01"
       "c\r\nd",
       {"nubrik.exe", "a", "b", "c", "d"}},
      {"  nubrik.exe   a  ", {"nubrik.exe", "a"}},
      // Quotes hold blanks together and are dropped.
      {"\"C:\\Program Files\\nubrik.exe\" \"my file.txt\"",
       {"C:\\Program Files\\nubrik.exe", "my file.txt"}},
      // A backslash is ordinary: a quoted folder keeps its last backslash and
      // the quote after it still closes the stretch.
      {"nubrik.exe \"C:\\dir\\\" next", {"nubrik.exe", "C:\\dir\\", "next"}},
      {"nubrik.exe a\\\"b c\"", {"nubrik.exe", "a\\b c"}},
      // A stretch may start and end inside an argument.
      {"nubrik.exe C:\\\"a b\"\\c.txt", {"nubrik.exe", "C:\\a b\\c.txt"}},
      // Empty quote pairs where an argument would begin are skipped.
      {"nubrik.exe \"\" a", {"nubrik.exe", "a"}},
      {"nubrik.exe \"\"\"\" \"\" ", {"nubrik.exe"}},
      {"nubrik.exe \"\"a", {"nubrik.exe", "a"}},
      // Inside an argument an empty pair is just dropped.
      {"nubrik.exe a\"\"b", {"nubrik.exe", "ab"}},
      // An unclosed quote runs to the end of the line.
      {"nubrik.exe \"a b", {"nubrik.exe", "a b"}},
      // Shift-JIS trail bytes (here 0x5C of "ソ") are never separators.
      {"nubrik.exe \x83\x5C.txt", {"nubrik.exe", "\x83\x5C.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.expected);
  }
}

TEST(CommandLineArguments, DropsTheProgramName) {
  EXPECT_EQ(CommandLineArguments("\"C:\\a b\\nubrik.exe\""), std::vector<std::string>{});
  EXPECT_EQ(CommandLineArguments("nubrik.exe x \"\" y"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(CommandLineArguments(""), std::vector<std::string>{});
}

}  // namespace
}  // namespace nubrik
