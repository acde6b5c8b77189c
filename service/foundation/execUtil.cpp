#include "execUtil.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>

namespace execUtil {

void getExecutablePathName(std::string& path) {
  char raw[1024];
  const ssize_t n = readlink("/proc/self/exe", raw, sizeof raw - 1);
  // A full buffer may hold a cut path: treat it as not found.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof raw - 1)) return;
  raw[n] = '\0';
  char resolved[PATH_MAX];
  if (realpath(raw, resolved) == nullptr) return;
  path = resolved;
}

}  // namespace execUtil
