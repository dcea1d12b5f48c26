// The Windows program's entry: the command line by our own rule, then the
// start-up shared with the console program. The process always ends with 0.
#include <windows.h>

#include "app/program_entry.h"
#include "app/win32/command_line.h"
#include "app/win32/status_front_end.h"
#include "platform/socket.h"
#include "platform/text.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  nubrik::platform::UseUserLocale();
  nubrik::platform::StartSockets();
  nubrik::StatusFrontEnd frontEnd;
  // Every argument is a path: the Windows program has no options.
  nubrik::RunRequest request;
  request.Paths = nubrik::CommandLineArguments(GetCommandLineA());
  nubrik::RunProgram(request, frontEnd);
  return 0;
}
