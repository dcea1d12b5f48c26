/*
 * Checks the INI text rules on strings held in memory, with no file involved. One table covers
 * looking a value up and another covers setting one, both aimed at key Port in section Server, so
 * every row differs only in the text around that key. The last test joins the two calls: the text
 * returned by one SetIniValue is the input of the next, and FindIniValue must then read every
 * value back.
 */
#include "platform/ini_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nubrik::platform {
namespace {

TEST(IniTextRead, FindsValuesByTheStoreRules) {
  struct Case {
    const char* note;
    std::string text;
    // std::nullopt means the key was not found, while an empty string means it was found with
    // nothing after the "=". The comparison keeps the two apart, so a lookup must not turn one
    // into the other.
    std::optional<std::string> expected;  // of key "Port" in section "Server"
  };
  // The search settles on the first section with a matching name and does not go on to a later
  // one. With "[Server]\nX=1\n[Server]\nPort=89\n" the first section has no Port, so the result is
  // std::nullopt and 89 is out of reach.
  const Case cases[] = {
      {"plain", "[Server]\nPort=80\n", "80"},
      {"names in any case", "[sErVeR]\npORT=81\n", "81"},
      {"blanks around names and =", "  [ Server ]  \n \t Port \t=\t 82 \t\n", "82"},
      {"CR LF line ends", "[Server]\r\nPort=83\r\n", "83"},
      {"last line without line end", "[Server]\nPort=84", "84"},
      {"first duplicate key wins", "[Server]\nPort=85\nPort=86\n", "85"},
      {"first duplicate section wins", "[Server]\nPort=87\n[Server]\nPort=88\n", "87"},
      {"only the first section counts", "[Server]\nX=1\n[Server]\nPort=89\n", std::nullopt},
      {"empty value is a value", "[Server]\nPort=\n", ""},
      {"blanks-only value is empty", "[Server]\nPort=   \n", ""},
      {"= inside the value stays", "[Server]\nPort=a=b\n", "a=b"},
      {"comment is not an entry", "[Server]\n;Port=90\nPort=91\n", "91"},
      {"indented comment", "[Server]\n  ; Port=90\n", std::nullopt},
      {"unknown lines are skipped", "[Server]\nnonsense\nPort=92\n", "92"},
      {"entry before any section", "Port=93\n[Server]\n", std::nullopt},
      {"key in another section", "[Other]\nPort=94\n[Server]\nX=1\n", std::nullopt},
      {"prefix of the name is not the name", "[Server]\nPorts=95\n", std::nullopt},
      {"no section", "", std::nullopt},
      {"bytes kept as they are", "[Server]\nPort=\x83\x5c\x81\x40\n", "\x83\x5c\x81\x40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(FindIniValue(c.text, "Server", "Port"), c.expected);
  }
}

TEST(IniTextWrite, ChangesOnlyWhatItMust) {
  struct Case {
    const char* note;
    std::string before;
    // Compared as the whole text, so a change to any other byte, such as a comment, a blank line
    // or a line end, fails the row.
    std::string after;  // once Port in section Server is set to 8080
  };
  // A replaced line keeps everything up to the value and loses the blanks after it: "  pORT =  80
  // " becomes "  pORT =  8080". An added key goes into the first matching section, after its last
  // line that is not blank, which is also where FindIniValue will look for it.
  const Case cases[] = {
      {"new file", "", "[Server]\nPort=8080\n"},
      {"value replaced in place",
       "; mine\n[Server]\nGetIPURL=http://a/ip.php\nPort=80\nSubFolder=1\n",
       "; mine\n[Server]\nGetIPURL=http://a/ip.php\nPort=8080\nSubFolder=1\n"},
      {"the line keeps its spelling and blanks before the value", "[server]\n  pORT =  80  \n",
       "[server]\n  pORT =  8080\n"},
      {"only the first duplicate changes", "[Server]\nPort=1\nPort=2\n",
       "[Server]\nPort=8080\nPort=2\n"},
      {"first duplicate section is the one", "[Server]\nA=1\n[Server]\nPort=2\n",
       "[Server]\nA=1\nPort=8080\n[Server]\nPort=2\n"},
      {"new key at the end of its section, before the blank line",
       "[Server]\nA=1\n; note\n\n[Other]\nB=2\n",
       "[Server]\nA=1\n; note\nPort=8080\n\n[Other]\nB=2\n"},
      {"new key in an empty section", "[Server]\n[Other]\n", "[Server]\nPort=8080\n[Other]\n"},
      {"new section at the end", "[Other]\nB=2\n", "[Other]\nB=2\n[Server]\nPort=8080\n"},
      {"last line without a line end gets one", "[Other]\nB=2",
       "[Other]\nB=2\n[Server]\nPort=8080\n"},
      {"key after a last line without end", "[Server]\nA=1", "[Server]\nA=1\nPort=8080\n"},
      {"CR LF kept for new lines", "[Other]\r\nB=2\r\n",
       "[Other]\r\nB=2\r\n[Server]\r\nPort=8080\r\n"},
      {"CR LF kept on the replaced line", "[Server]\r\nPort=1\r\nA=2\r\n",
       "[Server]\r\nPort=8080\r\nA=2\r\n"},
      {"CR LF kept for an added key", "[Server]\r\nA=1\r\n[X]\r\n",
       "[Server]\r\nA=1\r\nPort=8080\r\n[X]\r\n"},
      {"comment lookalike untouched", "[Server]\n;Port=1\n", "[Server]\n;Port=1\nPort=8080\n"},
      {"entry before any section untouched", "Port=1\n", "Port=1\n[Server]\nPort=8080\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The last argument is the line end for a text that has none to copy. The CR LF rows pass "\n"
    // as well and must still get "\r\n" on new lines.
    EXPECT_EQ(SetIniValue(c.before, "Server", "Port", "8080", "\n"), c.after);
  }
}

TEST(IniTextWrite, NewFileTakesTheGivenLineEnd) {
  // Empty text offers no line end to follow, so the argument decides for both the section line and
  // the key line.
  EXPECT_EQ(SetIniValue("", "Server", "Port", "1", "\r\n"), "[Server]\r\nPort=1\r\n");
}

TEST(IniTextWrite, WrittenValuesReadBack) {
  std::string text = "; user's own\n[Mine]\nKeep=yes\n";
  const std::pair<const char*, const char*> values[] = {
      {"GetIPURL", "http://192.0.2.1:8080/ip.php?a=b"}, {"Port", "65535"}, {"Empty", ""}};
  // Each round works on the result of the round before: the first creates [Server] below the
  // user's section, and the later ones must find it and add to it.
  for (const auto& [key, value] : values) text = SetIniValue(text, "Server", key, value, "\n");
  for (const auto& [key, value] : values) {
    SCOPED_TRACE(key);
    // Written under "Server" but looked up as "server". The address holds a second "=", and the
    // key Empty must come back as an empty string, not as missing.
    EXPECT_EQ(FindIniValue(text, "server", key), value);
  }
  EXPECT_EQ(FindIniValue(text, "Mine", "Keep"), "yes");
  // rfind with position 0 can match only at the very start, so a result of 0 means the text still
  // begins with the user's lines.
  EXPECT_EQ(text.rfind("; user's own\n[Mine]\nKeep=yes\n", 0), 0u);
}

}  // namespace
}  // namespace nubrik::platform
