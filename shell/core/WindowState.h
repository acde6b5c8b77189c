#pragma once

#include <cstdint>
#include <string>

#include "ShellLog.h"
#include "ShellPaths.h"

namespace kelshell {

// The window state file cache.kel: last browser-area size, the remember flag and the user name.
struct CacheInfo {
  int32_t width = 0;
  int32_t height = 0;
  bool remember = false;
  std::string user;
};

// Written for the user alone (mode 0600): the file holds the remembered user name.
void setLocalCacheInfo(const ShellPaths& paths, const CacheInfo& info);
// Zeros and an empty name when the file is missing (and a record in kelclient.log); a short
// file keeps the fields read before the short read.
CacheInfo getLocalCacheInfo(const ShellPaths& paths, const ShellLog& log);

}  // namespace kelshell
