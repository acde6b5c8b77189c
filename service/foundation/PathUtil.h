#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Progress callback: (caller's pointer, bytes done, total bytes); non-zero cancels.
typedef int (*ProgressCallback)(void* ctx, uint64_t done, uint64_t total);

// File and folder helpers. Failures come back as results with one ERROR record; nothing throws
// for a file operation that fails.
class PathUtil {
 public:
  typedef boost::filesystem::path path;
  struct FileCloser {
    void operator()(FILE* f) const {
      if (f != nullptr) fclose(f);
    }
  };
  typedef std::unique_ptr<FILE, FileCloser> FilePtr;

  // The block buffer of a copy: page-aligned, since reads into a buffer that starts inside a
  // page were several times slower, and whole blocks, so that every write of a copy but its
  // last is whole blocks too.
  class CopyBuffer {
   public:
    static constexpr size_t kBlock = 128 * 1024;
    // `bytes` rounded up to whole blocks, at least one; throws std::bad_alloc.
    explicit CopyBuffer(size_t bytes);
    char* data() const { return data_.get(); }
    size_t size() const { return size_; }

   private:
    struct Free {
      void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> data_;
    size_t size_;
  };

  // Writes all of `data`, again where a signal cut a write short; false on an error.
  static bool WriteAll(int fd, const char* data, size_t size);

  // Byte copy by reads and writes, so it works between file systems (the library's copy can
  // refuse those); a copy it could not finish is removed. Never writes through a link at the
  // destination's name. Logs nothing.
  static boost::system::error_code CopyBytes(const path& src, const path& dst, bool failIfExists);
  // Creates the destination's parent folders when missing.
  static bool CopyFile(const path& src, const path& dst, bool failIfExists);
  // Copies each named file (list ends with a null entry), overwriting; always 0,
  // because callers use lists whose names a data set may lack.
  static int CopyFileSet(const path& srcDir, const path& dstDir, const char* const* names);
  // Top-level regular files only; -1 at the first failed copy.
  static int CopyDirectory(const path& srcDir, const path& dstDir);
  // The same, leaving out the top-level names in `skip`. `written` gets what the copy changed, so
  // that a caller can take it back: the folders it made (outermost first), then each file it
  // wrote in full, a file it overwrote too. A failed file's copy is removed or was never opened.
  static int CopyDirectory(const path& srcDir, const path& dstDir, const std::set<std::string>& skip,
                           std::vector<path>& written);
  // Copies in blocks, reporting progress; a non-zero callback result stops the copy.
  // True when the whole source was written and the destination ends with its size; a copy
  // that fails or is stopped once the destination was opened is removed.
  static bool CopyFileWithProgress(const path& src, const path& dst, ProgressCallback cb, void* ctx);
  // Opens a file for binary writing, emptied or created (or appended to), but never through a
  // link at its name: on a medium that would write outside it. Null with errno set otherwise.
  static FilePtr OpenForWrite(const path& p, bool append);
  static bool Rename(const path& src, const path& dst);
  static bool RenameFile(const std::string& src, const std::string& dst);
  // Removes a file or a whole tree, with up to four tries 50 ms apart; nothing there is success.
  static bool Remove(const path& p);
  static uint64_t DirectorySize(const path& dir, bool skipDotFiles);
  // The allocation unit of the file system that holds `p` (statvfs's f_frsize, else f_bsize);
  // 1 when the file system does not tell, so sizes stay byte counts.
  static uint64_t AllocationUnit(const path& p);
  // `p` or its nearest ancestor that exists (a folder still to be made lies on the file system
  // of that one); empty when none does. `missing` gets how many levels were not there.
  static path ExistingAncestor(path p, unsigned* missing = nullptr);
  // The bytes a file of `bytes` takes on a file system of that unit: whole units, and at least
  // one for a file that is not empty.
  static uint64_t AllocatedSize(uint64_t bytes, uint64_t unit);
  // "." becomes empty; backslashes become slashes; "//" pairs become "/".
  static std::string& fixfilepath(std::string& p);

  // Removes the file or folder it holds with Remove when it goes out of scope;
  // an empty path removes nothing.
  class AutoRm {
   public:
    explicit AutoRm(path p) : path_(std::move(p)) {}
    ~AutoRm();
    AutoRm(const AutoRm&) = delete;
    AutoRm& operator=(const AutoRm&) = delete;
    const path& get() const { return path_; }
    // Keeps what it holds: nothing is removed.
    void release() { path_.clear(); }

   private:
    path path_;
  };

 private:
  // True when the whole source was read, written and flushed.
  static bool CopyFileThread(path src, path dst, const std::atomic<bool>* stop);
};

class FileUtil {
 public:
  // 0 when nothing or no regular file is there; -1 when it cannot be opened.
  static int64_t getFileSize(const boost::filesystem::path& p);
  // Before a file on a medium is rewritten or removed: clears its immutable
  // flag and, on a FAT volume, its read-only attribute. Links are not
  // followed; a file system without such flags is left as it is.
  static void clearFileAttributes(const boost::filesystem::path& p);
  // Sets the hidden attribute of a file on a FAT volume; elsewhere a leading
  // "." hides it already.
  static void setFileAttributesHidden(const boost::filesystem::path& p);
};
