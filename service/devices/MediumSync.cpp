#include "MediumSync.h"

#include "UniqueFd.h"
#include "metaData.h"
#include "wisplog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace mediumsync {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error != 0 ? error : EIO);
}

// The folder holding `path`, or empty at the top.
std::string parentOf(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos || at == 0 ? std::string() : path.substr(0, at);
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool below(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

int fsyncRetried(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

std::string flush(const std::string& rootPath, const std::vector<std::string>& files) {
  const std::string root = withoutTrailingSlash(rootPath);
  UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.valid()) return failure("Cannot open the medium", root, errno);
  // One pass for the whole medium; the file system reports a write-back it lost since the
  // descriptor was opened, and one nobody was told of before.
  if (::syncfs(top.get()) != 0) return failure("Writing back the medium failed at", root, errno);
  // A user-space file system writes its device out only when asked per file.
  std::set<std::string> folders{root};
  for (const std::string& name : files) {
    const std::string path = withoutTrailingSlash(name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return failure("Cannot open the written file", path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failure("Cannot examine the written file", path, errno);
    if (S_ISDIR(st.st_mode)) {
      if (below(path, root)) folders.insert(path);
    } else if (S_ISREG(st.st_mode)) {
      if (const int error = fsyncRetried(fd.get())) return failure("Writing back failed for", path, error);
    }
    for (std::string up = parentOf(path); below(up, root); up = parentOf(up))
      if (!folders.insert(up).second) break;
  }
  // The deepest first, so that each folder's entry in its parent is written after the folder.
  std::vector<std::string> order(folders.begin(), folders.end());
  std::sort(order.begin(), order.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : order) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) continue;
      return failure("Cannot open the written folder", folder, errno);
    }
    const int error = fsyncRetried(fd.get());
    // Some file systems do not sync a folder by itself; the pass above wrote it back.
    if (error != 0 && error != EINVAL && error != ENOTSUP)
      return failure("Writing back failed for", folder, error);
  }
  return {};
}

std::string readBack(const std::vector<metaData::FileData>& files) {
  for (const metaData::FileData& file : files) {
    const std::string path = withoutTrailingSlash(file.fullPath);
    metaData::FileSums sums;
    errno = 0;
    const metaData::ReadBack r = metaData::sumFile(path, true, sums, true);
    if (r == metaData::ReadBack::unreadable)
      return failure("Reading back from the medium failed for", path, errno);
    if (r == metaData::ReadBack::ok && file.fs != 0 && sums.size != file.fs)
      return "The medium returned " + std::to_string(sums.size) + " of " + std::to_string(file.fs) +
             " bytes for " + path;
  }
  return {};
}

void takeBack(const std::vector<std::string>& files) {
  for (const std::string& name : files) {
    const std::string path = withoutTrailingSlash(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0)
      wisplog::GetInstance()->LogFmt(LL_WARN, "", "Could not remove the written file %s: %s", path.c_str(),
                                     std::strerror(errno));
  }
}

}  // namespace mediumsync
