/*
 * Copies, renames, removes and measures files and folders. Both copy routes, CopyBytes on the
 * calling thread and CopyFileThread on a worker, allocate their buffer before they open the
 * destination, move data with FillBlock and WriteAll, and delete the partial destination when a
 * read, write or close fails. CopyFile and CopyFileWithProgress stand in front of them: they
 * refuse to copy a file onto itself, clear attributes that would block writing and create the
 * parent folder, steps that a direct call of the inner functions skips.
 */
#include "PathUtil.h"

#include "UniqueFd.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <thread>

namespace fs = boost::filesystem;

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

typedef PathUtil::FilePtr FilePtr;

// Errors are dropped here: when the folder cannot be made, opening the file in it fails and
// reports that.
void CreateParent(const fs::path& p) {
  if (!p.has_parent_path()) return;
  boost::system::error_code ec;
  if (!fs::exists(p.parent_path(), ec)) fs::create_directories(p.parent_path(), ec);
}

// Copying a file onto itself (another spelling, a link) would truncate it before reading it.
bool SameFile(const fs::path& src, const fs::path& dst) {
  // Paths that cannot be compared, as when the destination does not exist yet, count as different,
  // so the copy goes ahead.
  boost::system::error_code ec;
  return fs::equivalent(src, dst, ec) && !ec;
}

void LogSameFile(const fs::path& src, const fs::path& dst) {
  wisplog::GetInstance()->LogFmt(LL_ERROR, "", "failed to copy [%s]->[%s]:[%s]", src.string().c_str(),
                                 dst.string().c_str(), "source and destination are the same file");
}

// Whether two paths name the same directory entry (not merely the same file, as two hard links do).
bool SameEntry(const fs::path& a, const fs::path& b) {
  if (a.filename() != b.filename()) return false;
  boost::system::error_code ec;
  // Only the parents are resolved. Resolving the whole path would follow a link at the name and
  // make the link and its target look like one entry. The "." makes "x" and "./x" match.
  const fs::path pa = fs::canonical(a.has_parent_path() ? a.parent_path() : fs::path("."), ec);
  if (ec) return false;
  const fs::path pb = fs::canonical(b.has_parent_path() ? b.parent_path() : fs::path("."), ec);
  return !ec && pa == pb;
}

uint64_t CurrentSize(const fs::path& p) {
  boost::system::error_code ec;
  const uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

}  // namespace

// write() may take only part of the data, so the loop goes on from where it stopped and repeats a
// call that a signal interrupted. A result of 0 counts as failure, which would otherwise loop
// forever; errno may then be unset.
bool PathUtil::WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Reads until the buffer is full or the file ends, so that what is written stays whole blocks.
// The bytes read, or -1 with errno set.
ssize_t FillBlock(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Emptied or created (or appended to), never through a link at the name.
int OpenWriteFd(const fs::path& p, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  return ::open(p.c_str(), flags, 0666);
}

const size_t kLargeCopyBuffer = 1 << 20;

// An error code of 0 would read as success, so it becomes EIO.
boost::system::error_code SystemError(int error) {
  return boost::system::error_code(error != 0 ? error : EIO, boost::system::system_category());
}

}  // namespace

PathUtil::CopyBuffer::CopyBuffer(size_t bytes) {
  // Rounds up to whole blocks, with at least one: 0 bytes give one block, kBlock + 1 bytes give
  // two. Dividing first avoids the overflow that adding kBlock - 1 could cause.
  const size_t blocks = bytes / kBlock + (bytes % kBlock != 0 ? 1 : 0);
  size_ = (blocks == 0 ? 1 : blocks) * kBlock;
  const long page = ::sysconf(_SC_PAGESIZE);
  void* p = nullptr;
  if (::posix_memalign(&p, page > 0 ? static_cast<size_t>(page) : 4096, size_) != 0) throw std::bad_alloc();
  data_.reset(static_cast<char*>(p));
}

boost::system::error_code PathUtil::CopyBytes(const path& src, const path& dst, bool failIfExists) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return SystemError(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return SystemError(errno);
  // A small file takes one block; a large one no more than a chart pack's copy does. Made before
  // the destination is opened: a failed allocation must leave the old file as it was.
  const uint64_t fileBytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  std::unique_ptr<CopyBuffer> block;
  try {
    block =
        std::make_unique<CopyBuffer>(static_cast<size_t>(std::min<uint64_t>(fileBytes, kLargeCopyBuffer)));
  } catch (const std::bad_alloc&) {
    return SystemError(ENOMEM);
  }
  const CopyBuffer& buf = *block;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC);
  // The source's permission bits apply only when the file is created, and the umask still trims
  // them. With failIfExists an existing file fails the open, and returning here leaves it
  // untouched.
  UniqueFd out(::open(dst.c_str(), flags, st.st_mode & 0777));
  if (!out.valid()) return SystemError(errno);
  int error = 0;
  for (;;) {
    // WriteAll can fail without setting errno; clearing it keeps an older error from being
    // reported as the cause.
    errno = 0;
    const ssize_t n = FillBlock(in.get(), buf.data(), buf.size());
    if (n < 0 || (n > 0 && !PathUtil::WriteAll(out.get(), buf.data(), static_cast<size_t>(n)))) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    // A short block means the end of the file. A file of exactly two buffers takes a third read,
    // which returns 0 and ends the loop here.
    if (static_cast<size_t>(n) < buf.size()) break;
  }
  // Closing can reveal a delayed write error, so it is checked before success is decided; an
  // earlier error keeps precedence.
  if (!out.close() && error == 0) error = errno != 0 ? errno : EIO;
  if (error == 0) return {};
  boost::system::error_code ignored;
  fs::remove(dst, ignored);
  return SystemError(error);
}

bool PathUtil::CopyFile(const path& src, const path& dst, bool failIfExists) {
  boost::system::error_code ec;
  if (!fs::exists(src, ec)) return false;
  if (SameFile(src, dst)) {
    LogSameFile(src, dst);
    return false;
  }
  // An immutable or read-only flag left on an old destination would make opening it for writing
  // fail.
  FileUtil::clearFileAttributes(dst);
  CreateParent(dst);
  ec = CopyBytes(src, dst, failIfExists);
  if (ec) {
    Log()->LogFmt(LL_ERROR, "", "failed to copy [%s]->[%s]:[%s]", src.string().c_str(), dst.string().c_str(),
                  ec.message().c_str());
    return false;
  }
  return true;
}

// The list ends with a null pointer. One file that is missing or fails does not stop the others,
// and the result is 0 either way.
int PathUtil::CopyFileSet(const path& srcDir, const path& dstDir, const char* const* names) {
  for (; names != nullptr && *names != nullptr; ++names) CopyFile(srcDir / *names, dstDir / *names, false);
  return 0;
}

int PathUtil::CopyDirectory(const path& srcDir, const path& dstDir) {
  std::vector<path> written;
  return CopyDirectory(srcDir, dstDir, {}, written);
}

int PathUtil::CopyDirectory(const path& srcDir, const path& dstDir, const std::set<std::string>& skip,
                            std::vector<path>& written) {
  // Only regular files directly in srcDir are copied; subfolders are passed over. On -1, `written`
  // still lists what was made before the failure, new folders first and outermost first, so
  // walking it backwards meets the contents before their folder.
  written.clear();
  boost::system::error_code ec;
  if (!fs::exists(srcDir, ec)) return 0;
  if (!fs::exists(dstDir, ec)) {
    // A trailing separator would count the last folder twice.
    path folder = dstDir;
    while (folder.has_parent_path() && folder.filename() == ".") folder = folder.parent_path();
    unsigned missing = 0;
    // Counted before the folders are created, since afterwards none would be missing. With only
    // "/a" present, "/a/b/c" gives 2: `made` becomes "/a/b/c", "/a/b", and the reverse walk
    // records "/a/b" first.
    ExistingAncestor(folder, &missing);
    fs::create_directories(dstDir, ec);
    std::vector<path> made;
    for (path p = folder; missing > 0 && !p.empty(); --missing, p = p.parent_path()) made.push_back(p);
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (fs::is_directory(*it, ec)) written.push_back(*it);
  }
  for (fs::directory_iterator it(srcDir), end; it != end; ++it) {
    if (skip.count(it->path().filename().string()) != 0 || !fs::is_regular_file(it->path(), ec)) continue;
    const path dst = dstDir / it->path().filename();
    if (!CopyFile(it->path(), dst, false)) return -1;
    written.push_back(dst);
  }
  return 0;
}

// Runs on the worker thread. Exceptions are logged and turned into false, so they do not resurface
// from the caller's worker.get().
bool PathUtil::CopyFileThread(path src, path dst, const std::atomic<bool>* stop) {
  try {
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
      Log()->LogFmt(LL_ERROR, "", "Failed to open file for read %s", src.string().c_str());
      return false;
    }
    // Blocks, so that a cancel takes effect within one block; made before the destination is
    // emptied.
    CopyBuffer buf(kLargeCopyBuffer);
    UniqueFd out(OpenWriteFd(dst, false));
    if (!out.valid()) {
      Log()->LogFmt(LL_ERROR, "", "Failed to open file for write %s", dst.string().c_str());
      return false;
    }
    // From here on the destination holds part of the copy at most: a failure removes it.
    const auto failed = [&dst](const char* what, const path& file) {
      Log()->LogFmt(LL_ERROR, "", "%s %s", what, file.string().c_str());
      boost::system::error_code ignored;
      fs::remove(dst, ignored);
      return false;
    };
    // A cancel leaves the loop with part of the file written and still returns true after a good
    // close. CopyFileWithProgress knows of the cancel from its own flag and removes the file.
    while (!stop->load()) {
      const ssize_t n = FillBlock(in.get(), buf.data(), buf.size());
      if (n < 0) return failed("Failed to read file", src);
      if (n > 0 && !PathUtil::WriteAll(out.get(), buf.data(), static_cast<size_t>(n)))
        return failed("Failed to write file", dst);
      if (static_cast<size_t>(n) < buf.size()) break;
    }
    // A write error can show only when the file is closed.
    if (!out.close()) return failed("Failed to write file", dst);
    return true;
  } catch (const std::exception& e) {
    Log()->LogFmt(LL_ERROR, "", "Get services exception caught: %s", e.what());
  } catch (...) {
    Log()->LogFmt(LL_ERROR, "", "Get services exception caught");
  }
  return false;
}

// Polls the worker every 100 ms and calls cb on the calling thread with the destination's current
// size; a nonzero answer cancels. A copy that finishes within the first wait never calls cb. An
// empty source is refused.
bool PathUtil::CopyFileWithProgress(const path& src, const path& dst, ProgressCallback cb, void* ctx) {
  CreateParent(dst);
  boost::system::error_code ec;
  const uintmax_t total = fs::file_size(src, ec);
  if (ec || total == 0) {
    Log()->LogFmt(LL_ERROR, "", "File size of source directory error.  total size: '%ld'  error: '%s'",
                  ec ? 0L : static_cast<long>(total), ec ? ec.message().c_str() : "empty file");
    return false;
  }
  if (SameFile(src, dst)) {
    LogSameFile(src, dst);
    return false;
  }
  FileUtil::clearFileAttributes(dst);

  // Declared before the future, so it is destroyed after it. The future's destructor waits for the
  // worker, which keeps the pointer to `stop` valid even if cb throws.
  std::atomic<bool> stop{false};
  std::future<bool> worker = std::async(std::launch::async, &PathUtil::CopyFileThread, src, dst, &stop);
  bool cancelled = false;
  while (worker.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (cb != nullptr && !cancelled && cb(ctx, CurrentSize(dst), total) != 0) {
      Log()->LogFmt(LL_WARN, "", "File copy cancelled");
      cancelled = true;
      stop = true;
    }
  }
  // The destination's size alone would pass an unwritable file that already had the source's size.
  const bool copiedAll = worker.get();

  const uint64_t copied = CurrentSize(dst);
  // `total` was taken before the copy, so a source that grew or shrank meanwhile fails the size
  // test too.
  if (copiedAll && copied == total && !cancelled) return true;
  if (copied != total)
    Log()->LogFmt(LL_WARN, "", "File not copied completely. %llu of %llu bytes copied.",
                  static_cast<unsigned long long>(copied), static_cast<unsigned long long>(total));
  // A copy the worker finished but that is cut short or cancelled is no copy either; a failed
  // worker has removed its own.
  if (copiedAll) {
    boost::system::error_code ignored;
    fs::remove(dst, ignored);
  }
  return false;
}

PathUtil::FilePtr PathUtil::OpenForWrite(const path& p, bool append) {
  UniqueFd fd(OpenWriteFd(p, append));
  if (!fd.valid()) return FilePtr();
  FilePtr f(::fdopen(fd.get(), append ? "ab" : "wb"));
  // The stream now owns the descriptor; without the release it would be closed twice. When fdopen
  // fails, the guard keeps it and closes it.
  if (f) fd.release();
  return f;
}

bool PathUtil::Rename(const path& src, const path& dst) {
  boost::system::error_code ec;
  // Removing the destination first would delete the very file to be renamed.
  if (SameEntry(src, dst) && fs::exists(fs::symlink_status(src, ec))) return true;
  // A failed removal is not reported by itself: rename sets `ec` anew and alone decides the
  // result.
  fs::remove(dst, ec);
  fs::rename(src, dst, ec);
  if (ec) {
    Log()->LogFmt(LL_ERROR, "", "failed to rename [%s]->[%s]:[%s]", src.string().c_str(),
                  dst.string().c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

bool PathUtil::RenameFile(const std::string& src, const std::string& dst) {
  return Rename(path(src), path(dst));
}

// Tries four times with 50 ms between tries, so at most about 150 ms are spent waiting. Folders go
// with their contents, and a path that does not exist counts as removed.
bool PathUtil::Remove(const path& p) {
  boost::system::error_code ec;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (attempt > 0) {
      try {
        boost::this_thread::sleep_for(boost::chrono::milliseconds(50));
      } catch (const boost::thread_interrupted&) {
        Log()->LogFmt(LL_ERROR, "", "Failed to remove [%s]:[%s]", p.string().c_str(), "thread interrupted");
        // An interrupted wait uses up its attempt. This code reaches the log only when the last
        // wait was the interrupted one, because a further attempt clears it.
        ec = boost::system::errc::make_error_code(boost::system::errc::operation_not_supported);
        continue;
      }
    }
    ec.clear();
    fs::remove_all(p, ec);
    if (!ec) return true;
  }
  Log()->LogFmt(LL_ERROR, "", "failed to remove [%s]:[%s]", p.string().c_str(), ec.message().c_str());
  return false;
}

// An empty path means there is nothing to remove.
PathUtil::AutoRm::~AutoRm() {
  if (!path_.empty()) Remove(path_);
}

// On failure the answer is 1, which AllocatedSize takes as no rounding.
uint64_t PathUtil::AllocationUnit(const path& p) {
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return 1;
  if (st.f_frsize > 0) return st.f_frsize;
  return st.f_bsize > 0 ? st.f_bsize : 1;
}

// Climbs until something exists and counts the levels passed. A relative "x/y" with no "x" ends as
// an empty path with 2 missing, so callers must expect an empty result.
PathUtil::path PathUtil::ExistingAncestor(path p, unsigned* missing) {
  unsigned levels = 0;
  boost::system::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) {
    p = p.parent_path();
    ++levels;
  }
  if (missing != nullptr) *missing = levels;
  return p;
}

// Rounds up to whole units: 5000 bytes at 4096 give 8192, 4096 stay 4096 and 0 stays 0. Dividing
// before adding keeps bytes near the top of the range from overflowing in the sum.
uint64_t PathUtil::AllocatedSize(uint64_t bytes, uint64_t unit) {
  if (unit <= 1) return bytes;
  return (bytes / unit + (bytes % unit != 0 ? 1 : 0)) * unit;
}

// Adds up file lengths, not the space they occupy on disk. A file whose size cannot be read adds
// nothing.
uint64_t PathUtil::DirectorySize(const path& dir, bool skipDotFiles) {
  boost::system::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  uint64_t total = 0;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
    if (!fs::is_regular_file(it->path(), ec)) continue;
    // Only the file's own name is tested, so ordinary files inside a dot folder still count.
    if (skipDotFiles && it->path().filename().string().compare(0, 1, ".") == 0) continue;
    const uintmax_t n = fs::file_size(it->path(), ec);
    if (!ec) total += n;
  }
  return total;
}

// Changes p in place and returns it. Backslashes turn first, so that doubled ones are caught by
// the pass below: "a\\b//c" becomes "a/b/c".
std::string& PathUtil::fixfilepath(std::string& p) {
  if (p == ".") {
    p.clear();
    return p;
  }
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '/' && i + 1 < p.size() && p[i + 1] == '/') {
      out.push_back('/');
      ++i;
    } else {
      out.push_back(p[i]);
    }
  }
  p = out;
  return p;
}

// Gives 0 for a path that is missing or not a regular file, and -1 when the file exists but cannot
// be opened or measured.
int64_t FileUtil::getFileSize(const boost::filesystem::path& p) {
  boost::system::error_code ec;
  if (!fs::is_regular_file(p, ec)) return 0;
  FilePtr f(fopen(p.string().c_str(), "rb"));
  if (!f) return -1;
  if (fseeko(f.get(), 0, SEEK_END) != 0) return -1;
  return static_cast<int64_t>(ftello(f.get()));
}
