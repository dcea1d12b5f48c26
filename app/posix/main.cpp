// The Linux program: `nubrik PATH...` serves the paths, `nubrik` alone edits
// the settings. Status 0 after serving ended by SIGINT or SIGTERM and after
// the settings were saved or left; 1 when the program could not do its job.
#include <signal.h>

#include <string>
#include <vector>

#include "app/posix/console_front_end.h"
#include "app/program_entry.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  // A reader of standard output that has gone must not end the program.
  signal(SIGPIPE, SIG_IGN);
  nubrik::platform::UseUserLocale();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  nubrik::ConsoleFrontEnd console;
  const nubrik::Outcome outcome = nubrik::RunProgram(arguments, console);
  return outcome == nubrik::Outcome::kDone ? 0 : 1;
}
