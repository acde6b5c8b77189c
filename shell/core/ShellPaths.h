#pragma once

#include <string>

namespace kelshell {

// The shell's folders in the service's default write directory, and the installer folder.
class ShellPaths {
 public:
  explicit ShellPaths(std::string home);
  // The user's home from the user database first, HOME only when that is empty, as the service
  // finds it; builds with the test hooks take KEL_SHELL_HOME before both.
  static ShellPaths forUser();

  const std::string& home() const { return home_; }
  std::string cachePath() const { return home_ + "/.wisp/cache/"; }
  std::string logPath() const { return home_ + "/.wisp/log/"; }
  std::string installerPath() const { return home_ + "/installer/"; }

 private:
  std::string home_;
};

// The service address from the port file, "127.0.0.1:8082" when it cannot be read. Blanks and
// line ends around the text are dropped: they are never part of an address.
std::string getServerPortNumber(const ShellPaths& paths);

// Whether the service has written its port file; a starting service removes the one it finds.
bool hasPortFile(const ShellPaths& paths);

}  // namespace kelshell
