// Running other programs from a test (POSIX only).
#pragma once

#ifndef _WIN32

#include <string>
#include <vector>

namespace nubrik::testing {

// Runs `arguments` (the program is looked up in PATH) and waits for it.
// Gives its exit code, or -1 when it ended by a signal.
int RunProgram(const std::vector<std::string>& arguments);

// A program that runs while the object lives; its output is readable line
// by line. The destructor stops it by its process id and waits for it.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& arguments);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool Started() const { return process_ > 0; }
  int ProcessId() const { return process_; }
  // The next line of its standard output, without the line end; empty at
  // the end of the output.
  std::string ReadLine();

 private:
  int process_ = -1;
  int output_ = -1;
};

}  // namespace nubrik::testing

#endif
