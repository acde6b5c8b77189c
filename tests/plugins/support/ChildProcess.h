#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plugintest {

// A program run as a child for one test; killed and reaped when the object
// goes, so a failing test leaves no process behind.
class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no "/") with the arguments; with `captureStdout` its
  // standard output can be read line by line. Throws when it cannot start.
  explicit ChildProcess(const std::vector<std::string>& argv, bool captureStdout = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its standard output without the line feed; "" at its end.
  std::string readLine();
  // The rest of its standard output, up to its end.
  std::string readAll();
  // Waits for the child to end; its exit status, or 128 + signal number.
  int waitExit();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
};

// Runs a command to its end (no shell); its exit status.
int runCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace plugintest
