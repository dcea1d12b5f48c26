// The Windows command line split into arguments by the program's own rule,
// not the C runtime's: blanks and control characters separate; a double
// quote opens a stretch, ended by the next one, in which blanks do not
// separate, and the quotes are dropped; a backslash is an ordinary character,
// so "C:\dir\" keeps its last backslash; an empty pair of quotes where an
// argument would begin is skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nubrik {

// Every argument of `commandLine`, the program's own name first.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The arguments after the program's name.
std::vector<std::string> CommandLineArguments(std::string_view commandLine);

}  // namespace nubrik
