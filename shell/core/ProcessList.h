#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelshell {

struct ProcessEntry {
  pid_t pid = 0;
  std::string exe;  // the executable's path, empty when the process is not ours to read
};

// Every process of /proc with its executable.
std::vector<ProcessEntry> listProcesses(const std::string& procRoot = "/proc");

// True when a listed process runs exactly this executable (not a name that merely contains it).
bool isProcessRunning(const std::string& exePath, const std::string& procRoot = "/proc");

}  // namespace kelshell
