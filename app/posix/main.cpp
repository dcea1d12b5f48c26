// The Linux program: `nubrik [OPTIONS] [--] PATH...` serves the paths,
// `nubrik` alone edits the settings. Status 0 after serving ended by SIGINT
// or SIGTERM, after the settings were saved or left, and for --help and
// --version; 1 when the program could not do its job; 2 for a command line
// it cannot read.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/console_text.h"
#include "app/posix/console_front_end.h"
#include "app/posix/console_options.h"
#include "app/program_entry.h"
#include "common/app_info.h"
#include "platform/descriptors.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // A reader of standard output that has gone must not end the program.
  signal(SIGPIPE, SIG_IGN);
  // Each connection holds a descriptor; with the usual soft limit of 1024 a
  // single client could hold them all.
  nubrik::platform::RaiseDescriptorLimit();
  nubrik::platform::UseUserLocale();
  const auto parsed = nubrik::ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.Options) {
    // The error quotes the argument, which may be a file name with controls.
    std::fprintf(stderr, "%s\n%s\n", nubrik::WithControlsEscaped(parsed.Error).c_str(),
                 nubrik::kUsageHint);
    return 2;
  }
  const nubrik::ConsoleOptions& options = *parsed.Options;
  switch (options.Do) {
    case nubrik::ConsoleOptions::Action::kShowHelp:
      std::fputs(nubrik::ConsoleUsage().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case nubrik::ConsoleOptions::Action::kShowVersion:
      std::printf("%s\n", nubrik::AppTitleText().c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    case nubrik::ConsoleOptions::Action::kRun:
      break;
  }
  nubrik::ConsoleFrontEnd console(options.ShowQrCodes);
  const nubrik::Outcome outcome = nubrik::RunProgram(options.Run, console);
  return outcome == nubrik::Outcome::kDone ? 0 : 1;
}
