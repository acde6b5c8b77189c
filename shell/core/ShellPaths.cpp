/*
 * Finds the home folder that the shell's paths are built on, and reads the service address from
 * port.txt in the cache folder.
 */
#include "ShellPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelshell {

ShellPaths::ShellPaths(std::string home) : home_(std::move(home)) {}

ShellPaths ShellPaths::forUser() {
#ifdef KEL_TEST_HOOKS
  if (const char* h = std::getenv("KEL_SHELL_HOME"); h != nullptr && *h != '\0') return ShellPaths(h);
#endif
  // The entry lies in storage that later lookups may overwrite, so the folder is copied into a
  // string at once.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return ShellPaths(pw->pw_dir);
  }
  const char* h = std::getenv("HOME");
  return ShellPaths(h != nullptr ? h : "");
}

std::string getServerPortNumber(const ShellPaths& paths) {
  std::ifstream in(paths.cachePath() + "port.txt", std::ios::binary);
  if (!in) return "127.0.0.1:8082";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Text ends at the first zero byte; without one, find gives npos and substr keeps everything.
  text = text.substr(0, text.find('\0'));
  const char* blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  // A readable but blank file gives an empty address, not the default, and serviceAnswers returns
  // false for it.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool hasPortFile(const ShellPaths& paths) {
  return static_cast<bool>(std::ifstream(paths.cachePath() + "port.txt", std::ios::binary));
}

}  // namespace kelshell
