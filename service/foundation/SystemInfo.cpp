/*
 * Picks the system-information program for the platform, checks it on disk and launches it as a
 * child process. startSystemInfo takes the path from systemInfoProgram and puts it through
 * isTrustedProgram before it touches the child, so a refused path leaves the child as it was.
 */
#include "SystemInfo.h"

#include "wispconfig.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace platform {

const char* const kSystemInfoProgramKey = "platform.SystemInfoProgram";

std::string systemInfoProgram() {
#ifdef __APPLE__
  return "/Applications/Utilities/System Information.app/Contents/MacOS/System Information";
#else
  return wispconfig().getValue(kSystemInfoProgramKey, "/usr/bin/hardinfo");
#endif
}

bool isSystemInfoName(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is compared
  // whole.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  for (const char* known : {"hardinfo", "hardinfo2", "kinfocenter", "System Information"})
    if (name == known) return true;
  return false;
}

bool isTrustedProgram(const std::string& path) {
  if (path.empty() || path[0] != '/' || !isSystemInfoName(path)) return false;
  // A link of that name must not lead to another program.
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr || !isSystemInfoName(real)) return false;
  struct stat st {};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (st.st_uid != 0) return false;
  return ::access(real, X_OK) == 0;
}

void startSystemInfo(exec_stream_t& child) {
  const std::string program = systemInfoProgram();
  if (!isTrustedProgram(program))
    throw std::runtime_error("System information program not usable: " + program);
  // Must outlive `args`, which holds iterators into it; the empty range means no arguments.
  const std::vector<std::string> none;
  exec_stream_t::next_arg_impl_t<std::vector<std::string>::const_iterator> args(none.begin(), none.end());
  child.start(program, args);
}

}  // namespace platform
