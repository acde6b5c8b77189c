#include "execUtil.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace execUtil {

void getExecutablePathName(std::string& path) {
  char raw[1024];
  const ssize_t n = readlink("/proc/self/exe", raw, sizeof raw - 1);
  if (n <= 0) return;
  raw[n] = '\0';
  char resolved[PATH_MAX];
  if (realpath(raw, resolved) == nullptr) return;
  path = resolved;
}

}  // namespace execUtil
