/*
 * Runs other programs by fork and exec. Both entry points go through Start: RunProgram waits for
 * the exit status at once, while RunningProgram keeps the process id and the read end of a pipe
 * for ReadLine, and its destructor ends the child.
 */
#ifndef _WIN32

#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace nubrik::testing {
namespace {

// Forks and executes; the child writes its standard output to `outputFd`
// when that is not -1. Gives the process id, or -1.
int Start(const std::vector<std::string>& arguments, int outputFd) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t process = ::fork();
  if (process == 0) {
    // The copy dup2 makes lacks the close-on-exec flag, so standard output survives the exec while
    // the original pipe ends close there.
    if (outputFd >= 0) ::dup2(outputFd, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // A failed exec shows up only as exit code 127, so the id is positive even for an unknown
  // program.
  return process;
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  pid_t process = Start(arguments, -1);
  if (process < 0) return -1;
  int status = 0;
  // A signal handled in this process can interrupt the wait, which is then repeated.
  while (::waitpid(process, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunningProgram::RunningProgram(const std::vector<std::string>& arguments) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  // The parent must close its write end afterwards, or ReadLine would never see the end of the
  // output.
  process_ = Start(arguments, pipeFds[1]);
  ::close(pipeFds[1]);
  output_ = pipeFds[0];
}

RunningProgram::~RunningProgram() {
  if (process_ > 0) {
    ::kill(process_, SIGTERM);
    int status = 0;
    ::waitpid(process_, &status, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::string RunningProgram::ReadLine() {
  std::string line;
  // Reading single bytes leaves the following lines in the pipe for the next call.
  char c;
  while (output_ >= 0 && ::read(output_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace nubrik::testing

#endif
