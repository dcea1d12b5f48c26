// The console program's command line, `nubrik [OPTIONS] [--] PATH...`, read
// whole into one record before anything starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/front_end.h"

namespace nubrik {

struct ConsoleOptions {
  enum class Action { kRun, kShowHelp, kShowVersion };
  Action Do = Action::kRun;
  // The paths and this run's settings; no arguments at all give no paths,
  // which is the settings mode.
  RunRequest Run;
  // Each address as a QR code after the file list.
  bool ShowQrCodes = false;
};

struct ParsedCommandLine {
  std::optional<ConsoleOptions> Options;
  // Without Options: what is wrong, one line for standard error.
  std::string Error;
};

// Options may come before, between and after the paths; "--" ends them, so
// that a path may start with "-" ("-" alone is a path). A value follows its
// option as the next argument, after "=" (--port=8080) or joined to a short
// option (-p8080). A later option overrides an earlier one.
ParsedCommandLine ParseConsoleOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string ConsoleUsage();
// The line after an error's line.
extern const char* const kUsageHint;

}  // namespace nubrik
