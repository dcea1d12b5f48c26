/*
 * Cuts the command line in one pass from left to right, with a single index that skips what lies
 * between arguments and then collects one argument.
 */
#include "app/win32/command_line.h"

namespace nubrik {
namespace {

// The cast keeps bytes from 0x80 up, negative where char is signed, from counting as separators
// and splitting an argument at an accented letter.
bool Separates(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t end = commandLine.size();
  for (;;) {
    // Between arguments: separators, and empty quote pairs, which would
    // otherwise start an empty argument.
    for (;;) {
      while (i < end && Separates(commandLine[i])) ++i;
      if (i + 1 < end && commandLine[i] == '"' && commandLine[i + 1] == '"') {
        i += 2;
        continue;
      }
      break;
    }
    if (i >= end) break;
    std::string argument;
    bool quoted = false;
    // Quotes may open and close inside an argument: a"b c"d gives ab cd. An unclosed quote runs to
    // the end.
    for (; i < end; ++i) {
      char c = commandLine[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && Separates(c)) {
        break;
      } else {
        argument += c;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<std::string> CommandLineArguments(std::string_view commandLine) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  // Erasing from an empty vector is undefined, hence the check.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace nubrik
