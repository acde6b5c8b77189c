#include "metaData.h"

#include "CalcCRC.h"
#include "PathUtil.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace metaData {

namespace {

// Reads large enough that a medium's block size does not set the pace; the copy
// buffer is page-aligned, so the kernel can copy whole pages.
constexpr size_t kReadSize = 1 << 20;
constexpr size_t kHeadSize = 8192;

ssize_t readSome(int fd, unsigned char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

ReadBack sumFile(const std::string& path, bool whole, FileSums& sums, bool fromMedium) {
  sums = FileSums();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ReadBack::missing;
  if (!S_ISREG(st.st_mode)) return ReadBack::notRegular;
  // A link put at the name after the check above is refused by the open itself.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return errno == ELOOP ? ReadBack::notRegular : ReadBack::unreadable;
  if (::fstat(fd.get(), &st) != 0) return ReadBack::unreadable;
  if (!S_ISREG(st.st_mode)) return ReadBack::notRegular;
  sums.size = static_cast<uint64_t>(st.st_size);
  // Pages the copy left in the cache would be read in place of the medium's; written back
  // before this, they are clean and go.
  if (fromMedium) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  std::unique_ptr<PathUtil::CopyBuffer> block;
  try {
    block = std::make_unique<PathUtil::CopyBuffer>(kReadSize);
  } catch (const std::bad_alloc&) {
    return ReadBack::unreadable;
  }
  unsigned char* const buf = reinterpret_cast<unsigned char*>(block->data());
  uint64_t done = 0;
  for (;;) {
    const size_t want = whole ? kReadSize : kHeadSize - static_cast<size_t>(done);
    if (want == 0) break;
    const ssize_t n = readSome(fd.get(), buf, want);
    if (n < 0) return ReadBack::unreadable;
    if (n == 0) break;
    const size_t got = static_cast<size_t>(n);
    if (done < kHeadSize) {
      const size_t head = std::min<size_t>(got, kHeadSize - static_cast<size_t>(done));
      sums.head = CalcCRC::UpdateCRC32Q(sums.head, buf, head);
    }
    if (whole) sums.whole = CalcCRC::UpdateCRC32Q(sums.whole, buf, got);
    done += got;
  }
  // A file that changed size while it was read has no CRC of what the size says.
  if (whole && done != sums.size) return ReadBack::unreadable;
  sums.wholeRead = whole;
  return ReadBack::ok;
}

ReadBack readBackFile(FileData& file, const std::string& root) {
  file.fp =
      file.fullPath.compare(0, root.size(), root) == 0 ? file.fullPath.substr(root.size()) : file.fullPath;
  if (climbsOutOfRoot(file.fp)) return ReadBack::offMedium;
  const std::string path = appendPath(root, file.fp);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ReadBack::missing;
  // A linked folder on the way could lead off the medium.
  if (S_ISREG(st.st_mode) && !resolvesBelow(path, root)) return ReadBack::offMedium;
  FileSums sums;
  // The whole file, whatever its size: the read shows that the medium holds all of it.
  const ReadBack r = sumFile(path, true, sums, true);
  if (r != ReadBack::ok) return r;
  file.fs = sums.size;
  file.sh = CalcCRC::crcToString(sums.head);
  file.fh = sums.wholeRead && sums.size <= kMaxFullCrcSize ? CalcCRC::crcToString(sums.whole) : std::string();
  return ReadBack::ok;
}

}  // namespace metaData
