/*
 * Reads and edits INI text held in memory, keeping no state between calls. Both public functions
 * cut the whole text into classified lines, find the section's span among them, then look for the
 * key inside that span. The line records hold offsets and views into the caller's text, so that
 * text must outlive them. A lookup copies the value out, while an edit builds a new string from
 * slices of the old text around those offsets.
 */
#include "platform/ini_text.h"

#include <cstddef>
#include <vector>

#include "platform/ascii_text.h"

namespace nubrik::platform {
namespace {

enum class LineKind { kOther, kSection, kEntry };

// Offsets count from the start of the whole text, with start <= contentEnd <= end, and one line's
// end is the next one's start. For "a = b\r\n" at offset 0, valueStart is 4, contentEnd 5 and end
// 7.
struct Line {
  std::size_t start = 0;
  std::size_t contentEnd = 0;  // before the line end
  std::size_t end = 0;         // after the line end
  LineKind kind = LineKind::kOther;
  std::string_view name;       // section name or key
  std::size_t valueStart = 0;  // entries: first byte of the value (blanks skipped)
  std::string_view value;      // entries: the value without surrounding blanks
};

Line ClassifyLine(std::string_view text, std::size_t start, std::size_t contentEnd,
                  std::size_t end) {
  Line line;
  line.start = start;
  line.contentEnd = contentEnd;
  line.end = end;
  std::string_view content = text.substr(start, contentEnd - start);
  std::string_view trimmed = TrimBlanks(content);
  // Only a semicolon that leads the line makes a comment: "a=1 ; x" is an entry whose value is "1
  // ; x".
  if (trimmed.empty() || trimmed.front() == ';') return line;
  if (trimmed.front() == '[') {
    // Text after the first ']' is ignored. A '[' line without one stays kOther even if it contains
    // '=', so it neither ends a section nor holds a key.
    std::size_t close = trimmed.find(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = TrimBlanks(trimmed.substr(1, close - 1));
    }
    return line;
  }
  // The first '=' splits the line, so "a=b=c" has the value "b=c".
  std::size_t equals = content.find('=');
  if (equals == std::string_view::npos) return line;
  line.kind = LineKind::kEntry;
  line.name = TrimBlanks(content.substr(0, equals));
  // When only blanks follow "=", this stops at the end of the content, so a new value is written
  // after those blanks.
  std::size_t valueStart = equals + 1;
  while (valueStart < content.size() && IsBlank(content[valueStart])) ++valueStart;
  line.valueStart = start + valueStart;
  line.value = TrimBlanks(content.substr(valueStart));
  return line;
}

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    std::size_t contentEnd = feed == std::string_view::npos ? text.size() : feed;
    // A '\r' belongs to the line end only when '\n' follows it; at the very end of the text it
    // stays content. The first test keeps an empty line from looking at the byte before it.
    if (contentEnd > start && text[contentEnd - 1] == '\r' && feed != std::string_view::npos) {
      --contentEnd;
    }
    lines.push_back(ClassifyLine(text, start, contentEnd, end));
    start = end;
  }
  return lines;
}

// The lines of the first section named `section`: [first, last) after its
// header; first is lines.size() when there is no such section.
struct SectionSpan {
  std::size_t header = 0;
  std::size_t first = 0;
  std::size_t last = 0;
};

SectionSpan FindSection(const std::vector<Line>& lines, std::string_view section) {
  // With no match all three stay at lines.size(), an empty range in which FindEntry finds nothing.
  SectionSpan span{lines.size(), lines.size(), lines.size()};
  std::string_view wanted = TrimBlanks(section);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kSection || !EqualAsciiIgnoringCase(lines[i].name, wanted))
      continue;
    span.header = i;
    span.first = i + 1;
    span.last = span.first;
    while (span.last < lines.size() && lines[span.last].kind != LineKind::kSection) ++span.last;
    return span;
  }
  return span;
}

const Line* FindEntry(const std::vector<Line>& lines, const SectionSpan& span,
                      std::string_view key) {
  std::string_view wanted = TrimBlanks(key);
  for (std::size_t i = span.first; i < span.last; ++i) {
    if (lines[i].kind == LineKind::kEntry && EqualAsciiIgnoringCase(lines[i].name, wanted))
      return &lines[i];
  }
  return nullptr;
}

std::string_view LineEndOf(std::string_view text, std::string_view fallback) {
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return fallback;
  // The feed > 0 test covers a text that begins with '\n', where no byte precedes it.
  return feed > 0 && text[feed - 1] == '\r' ? std::string_view("\r\n") : std::string_view("\n");
}

}  // namespace

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
  std::vector<Line> lines = SplitLines(text);
  SectionSpan span = FindSection(lines, section);
  const Line* entry = FindEntry(lines, span, key);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry->value);
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value, std::string_view newLine) {
  const std::string_view lineEnd = LineEndOf(text, newLine);
  std::string entryLine = std::string(TrimBlanks(key)) + "=" + std::string(value);
  entryLine += lineEnd;

  std::vector<Line> lines = SplitLines(text);
  SectionSpan span = FindSection(lines, section);
  std::string result;
  if (span.header == lines.size()) {
    // A text without a final line end gets one first, so the header starts its own line: "[A]"
    // with "\n" as newLine becomes "[A]\n[B]\nk=1\n".
    result = text;
    if (!result.empty() && result.back() != '\n') result += lineEnd;
    result += "[" + std::string(TrimBlanks(section)) + "]";
    result += lineEnd;
    result += entryLine;
    return result;
  }

  if (const Line* entry = FindEntry(lines, span, key)) {
    // The old value is replaced up to contentEnd, so blanks trailing it go and the line end stays:
    // "k = old  \r\n" becomes "k = new\r\n".
    result.append(text.substr(0, entry->valueStart));
    result.append(value);
    result.append(text.substr(entry->contentEnd));
    return result;
  }

  // Starting from the header puts the entry right below it when the section is empty. Blank lines
  // that part this section from the next stay behind the new entry.
  std::size_t after = span.header;
  for (std::size_t i = span.first; i < span.last; ++i) {
    if (!TrimBlanks(text.substr(lines[i].start, lines[i].contentEnd - lines[i].start)).empty()) {
      after = i;
    }
  }
  const Line& anchor = lines[after];
  result.append(text.substr(0, anchor.end));
  if (anchor.end == anchor.contentEnd) result += lineEnd;  // the text's last line had no end
  result += entryLine;
  result.append(text.substr(anchor.end));
  return result;
}

}  // namespace nubrik::platform
