/*
 * Saves and loads cache.kel, a binary record without a header: width in bytes 0 to 3, height in 4
 * to 7, the remember flag in 8 and the user name from 9 on. Writer and reader must keep the same
 * layout, with integers in the machine's own byte order. Neither reports a failure to its caller
 * by a return value.
 */
#include "WindowState.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace kelshell {

void setLocalCacheInfo(const ShellPaths& paths, const CacheInfo& info) {
  const std::string path = paths.cachePath() + "cache.kel";
  // With O_NOFOLLOW the open fails when cache.kel is a symbolic link, and nothing is written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;
  // A file left by an older shell may carry wider bits.
  ::fchmod(fd.get(), 0600);
  std::string bytes(9, '\0');
  std::memcpy(&bytes[0], &info.width, 4);
  std::memcpy(&bytes[4], &info.height, 4);
  bytes[8] = info.remember ? 1 : 0;
  bytes += info.user;
  size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

CacheInfo getLocalCacheInfo(const ShellPaths& paths, const ShellLog& log) {
  CacheInfo info;
  std::ifstream in(paths.cachePath() + "cache.kel", std::ios::binary);
  if (!in) {
    log.writeToLog("WRP: Cannot open cache file");
    return info;
  }
  // Read through a local, so that a short read cannot leave half a number in info.
  int32_t v = 0;
  if (!in.read(reinterpret_cast<char*>(&v), 4)) return info;
  info.width = v;
  if (!in.read(reinterpret_cast<char*>(&v), 4)) return info;
  info.height = v;
  char flag = 0;
  if (!in.read(&flag, 1)) return info;
  info.remember = flag != 0;
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  info.user = rest.substr(0, rest.find('\0'));
  return info;
}

}  // namespace kelshell
