#pragma once

#include <ctime>
#include <string>

#include "ShellPaths.h"

namespace kelshell {

// The shell's own log kelclient.log and the page console log kelclgui.log.
class ShellLog {
 public:
  explicit ShellLog(ShellPaths paths) : paths_(std::move(paths)) {}

  void writeToLog(const std::string& message) const { writeToLog(message, std::time(nullptr)); }
  void writeToLog(const std::string& message, std::time_t when) const;
  // Severity: 0 debug, 1 info, 2 warn, 3 error; other values write no word.
  void writeConsole(int severity, const std::string& message, const std::string& source, int line) const;
  std::string consoleLogPath() const { return paths_.logPath() + "kelclgui.log"; }
  std::string clientLogPath() const { return paths_.logPath() + "kelclient.log"; }

  static std::string clientRecord(const std::string& message, std::time_t when);
  static std::string consoleRecord(int severity, const std::string& message, const std::string& source,
                                   int line);

 private:
  ShellPaths paths_;
};

// Start-up rotation of the shell's logs: a log above 1 MiB moves to the first free numbered name.
void checkLogfiles(const ShellPaths& paths);
void checkEachLogfile(const std::string& base);
int nextFileNumber(const std::string& base, int start);

}  // namespace kelshell
