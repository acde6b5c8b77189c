/*
 * Takes the home folder from the first source that gives a non-empty text and appends ".wisp". A
 * source reports failure as an empty string, so the fallbacks need no other error handling.
 */
#include "homedir.h"

#include <boost/filesystem/path.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string passwdHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  std::vector<char> buf(static_cast<size_t>(size));
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives return value 0 with found left null, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::string();
  return found->pw_dir;
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::string GetDefHomeDir(const char* exePath) {
  std::string home = passwdHome();
  if (home.empty()) home = envValue("HOME");
  if (home.empty()) home = envValue("HOMEPATH");
  if (home.empty() && exePath != nullptr && *exePath != '\0')
    home = boost::filesystem::path(exePath).parent_path().string();
  // With no source at all the result is the relative path ".wisp".
  return (boost::filesystem::path(home) / ".wisp").string();
}
