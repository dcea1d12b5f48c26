/*
 * Writes and reads the texts of the check: the request target, and the one-line report in both
 * directions. FormatReachReport and ParseReachReport share kWords, so the two sides cannot
 * disagree about a word. Reading is strict, because the body may come from a service that knows
 * nothing of the check.
 */
#include "reach/reach_exchange.h"

#include <vector>

namespace nubrik {
namespace {

struct Word {
  CallBackOutcome outcome;
  std::string_view text;
};
// Every outcome needs an entry: one without would be written with no word at all, and the reader
// would reject the line for having too few.
constexpr Word kWords[] = {
    {CallBackOutcome::kAnswered, "ok"},
    {CallBackOutcome::kRefused, "refused"},
    {CallBackOutcome::kTimedOut, "timeout"},
    {CallBackOutcome::kOtherAnswer, "other"},
};

bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A run of blanks separates like a single one, so no empty words arise. The views point into the
// caller's text and are valid only as long as it is.
std::vector<std::string_view> SplitAtBlanks(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    words.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return words;
}

}  // namespace

bool IsReachToken(std::string_view text) {
  if (text.size() < kMinReachToken || text.size() > kMaxReachToken) return false;
  for (char c : text) {
    if (!IsLetterOrDigit(c)) return false;
  }
  return true;
}

// The values go in without percent-encoding, which letters and digits do not need; an '&' in a
// token would split the query.
std::string ReachCheckTarget(std::uint16_t port, std::string_view nonce, std::string_view answer) {
  return std::string(kReachCheckPath) + "?port=" + std::to_string(port) +
         "&nonce=" + std::string(nonce) + "&answer=" + std::string(answer);
}

std::string FormatReachReport(const ReachReport& report) {
  std::string text = "reach ";
  for (const Word& word : kWords) {
    if (word.outcome == report.Outcome) text += word.text;
  }
  text += " " + report.Where;
  // Written even when Status is 0, because the reader insists on a fourth word after "other".
  if (report.Outcome == CallBackOutcome::kOtherAnswer) text += " " + std::to_string(report.Status);
  return text + "\n";
}

std::optional<ReachReport> ParseReachReport(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) {
    body.remove_suffix(1);
  }
  // One line of printable ASCII: a report is never longer.
  if (body.size() > 200) return std::nullopt;
  for (char c : body) {
    // Bytes above ASCII fail one of the two comparisons whether char is signed or not. A line end
    // left inside the body fails as well, which keeps the report to one line.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  const std::vector<std::string_view> words = SplitAtBlanks(body);
  if (words.size() < 3 || words[0] != "reach") return std::nullopt;
  ReachReport report;
  const Word* found = nullptr;
  for (const Word& word : kWords) {
    if (word.text == words[1]) found = &word;
  }
  if (!found) return std::nullopt;
  report.Outcome = found->outcome;
  report.Where = std::string(words[2]);
  // The count must match exactly: "ok" with a fourth word is no report, and neither is "other"
  // without its status.
  const std::size_t expected = report.Outcome == CallBackOutcome::kOtherAnswer ? 4 : 3;
  if (words.size() != expected) return std::nullopt;
  if (expected == 4) {
    // Three digits at most, as in a status line; 0 for no HTTP answer.
    if (words[3].size() > 3) return std::nullopt;
    for (char c : words[3]) {
      if (c < '0' || c > '9') return std::nullopt;
      // "401" builds up as 4, 40, 401; with three digits at most the value stays below 1000 and
      // cannot overflow.
      report.Status = report.Status * 10 + (c - '0');
    }
  }
  return report;
}

}  // namespace nubrik
