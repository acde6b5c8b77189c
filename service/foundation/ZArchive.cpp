/*
 * Extracts a zip archive below an output folder through libzip and reports the outcome as a ZA_
 * code. UnzipAll checks the archive and the folder, sums the declared entry sizes, then opens the
 * archive again and has do_extract write the entries in index order until one fails. The byte
 * counts, the callback and the list of written paths are members that a run resets at its start,
 * so one object can serve only one extraction at a time. Folders below the output folder are
 * opened one level at a time by descriptor, so a link among them is refused instead of followed.
 */
#include "ZArchive.h"

#include <zip.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PathUtil.h"
#include "UniqueFd.h"

namespace fs = boost::filesystem;

namespace {

// Names longer than this are refused, as the archives this program meets never hold them.
const size_t kMaxNameLength = 511;

// Result codes of the unzip layer that ErrorCodeFromUnzError has always mapped.
const int kUnzOk = 0;
const int kUnzParamError = -102;
const int kUnzBadZipFile = -103;
const int kUnzCrcError = -105;

struct ZipCloser {
  // Read-only: discarding frees the handle without writing anything back.
  void operator()(zip_t* za) const { zip_discard(za); }
};
typedef std::unique_ptr<zip_t, ZipCloser> ZipHandle;

struct EntryCloser {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
// Held only inside do_extract_entry, so an entry is closed before UnzipAll's ZipHandle discards
// the archive it belongs to.
typedef std::unique_ptr<zip_file_t, EntryCloser> EntryHandle;

// Null when libzip cannot open the archive. The reason in `err` is not passed on, so callers
// choose the code: UnzipAll gives ZA_INVALID_PATH, GetArchiveFileInfo gives ZA_FAIL.
ZipHandle openArchive(const char* archive) {
  int err = 0;
  return ZipHandle(zip_open(archive, ZIP_RDONLY, &err));
}

int codeFromZipError(int zipError) {
  switch (zipError) {
    case ZIP_ER_OK:
      return ZArchive::ZA_SUCCESS;
    case ZIP_ER_INVAL:
      return ZArchive::ZA_INVALID_PARAM;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
      return ZArchive::ZA_INVALID_ZIP;
    case ZIP_ER_CRC:
      return ZArchive::ZA_INVALID_CRC;
    default:
      return ZArchive::ZA_FAIL;
  }
}

// Reads the error libzip last stored in the archive handle, so call it right after the failed
// call, before another one replaces that error.
int archiveError(zip_t* za) { return codeFromZipError(zip_error_code_zip(zip_get_error(za))); }

// The entry's record with its name as stored (no code-page conversion).
int entryStat(zip_t* za, zip_uint64_t index, zip_stat_t& st) {
  zip_stat_init(&st);
  if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) return archiveError(za);
  // libzip marks in `valid` which fields it filled. Callers read these four without further tests,
  // so an entry that lacks one is refused here.
  const zip_uint64_t needed = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC;
  return (st.valid & needed) == needed ? ZArchive::ZA_SUCCESS : ZArchive::ZA_INVALID_ZIP;
}

std::string slashed(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Where an entry lands below the output folder. The separators are unified first and the
// components judged afterwards, so neither a backslash nor a doubled or leading slash can hide
// a ".." component; a leading '/' is dropped so that the name stays relative to the folder.
struct EntryPath {
  // When set, `folders` may hold the components before the ".." and must not be used.
  bool escapes = false;
  std::vector<std::string> folders;  // relative folder components (may be none)
  std::string file;                  // the file's name in the last folder, empty for folder entries
};

// Splits at each '/' and sorts the parts. "/a//b/c.txt" gives "", "a", "", "b", "c.txt", hence
// folders a and b and file c.txt. "a/b/" ends in an empty part, hence folders a and b and no file.
EntryPath resolveEntry(const std::string& name) {
  EntryPath r;
  std::vector<std::string> parts;
  size_t start = 0;
  // `<=` lets a name that ends in '/' yield a last, empty part; with `<`, "a/" would come out as a
  // file named "a".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    // A ".." is refused wherever it stands, even in "a/../b", which would stay inside the folder;
    // nothing is resolved.
    if (p == "..") {
      r.escapes = true;
      return r;
    }
    if (p.empty() || p == ".") continue;
    if (i + 1 == parts.size())
      r.file = p;
    else
      r.folders.push_back(p);
  }
  return r;
}

// The first `count` parts with slashes between: a, b, c with count 2 gives "a/b". `count` must not
// exceed the number of parts.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i == 0 ? "" : "/") + parts[i];
  return out;
}

// Opens a folder below `at` without following a link, also not the last component.
int openFolderAt(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

ZArchive::ZArchive(ILog* log)
    : log_(log),
      writeBufferSize_(kWriteBlockSize),
      callback_(nullptr),
      callbackCtx_(nullptr),
      bytesExtracted_(0),
      totalUncompressed_(0) {}

void ZArchive::Record(LOG_LEVEL level, const char* fmt, ...) {
  if (log_ == nullptr) return;
  // vsnprintf cuts a longer record at 4095 characters and still terminates it.
  char buf[4096];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  log_->Log(level, buf);
}

// On false both outputs are left untouched. The limit counts bytes: 511 pass, 512 do not. An empty
// name passes with no folder and no file, so extraction writes nothing for it.
bool ZArchive::EntryTarget(const std::string& name, std::vector<std::string>& folders, std::string& file) {
  if (name.size() > kMaxNameLength) return false;
  EntryPath where = resolveEntry(slashed(name.c_str()));
  if (where.escapes) return false;
  folders = std::move(where.folders);
  file = std::move(where.file);
  return true;
}

std::string ZArchive::ErrorCodeStr(int code) {
  switch (code) {
    case ZA_SUCCESS:
      return "Success";
    case ZA_FAIL:
      return "Fail";
    case ZA_FILE_NOT_FOUND:
      return "File Not Found";
    case ZA_INVALID_PATH:
      return "Invalid Path";
    case ZA_INVALID_PARAM:
      return "Invalid Param";
    case ZA_INVALID_ZIP:
      return "Invalid zip file";
    case ZA_INVALID_CRC:
      return "Invalid CRC";
    case ZA_WRITE_FAILED:
      return "Write Failed";
    case ZA_CANCELLED:
      return "Cancelled";
    default:
      return "Error code unknown";
  }
}

// Takes the negative unzip codes above, not libzip's own; those go through codeFromZipError, and
// the two must not be mixed.
int ZArchive::ErrorCodeFromUnzError(int unzError) {
  switch (unzError) {
    case kUnzOk:
      return ZA_SUCCESS;
    case kUnzParamError:
      return ZA_INVALID_PARAM;
    case kUnzBadZipFile:
      return ZA_INVALID_ZIP;
    case kUnzCrcError:
      return ZA_INVALID_CRC;
    default:
      return ZA_FAIL;
  }
}

int ZArchive::UnzipAll(const char* archive, const char* outputDir, ProgressCallback cb, void* ctx) {
  // Tested before the first Record, which prints both strings.
  if (archive == nullptr || *archive == '\0' || outputDir == nullptr || *outputDir == '\0')
    return ZA_INVALID_PARAM;
  Record(LL_DBG1, "UnzipAll started [%s] -> [%s]", archive, outputDir);
  callback_ = cb;
  callbackCtx_ = ctx;
  bytesExtracted_ = 0;
  totalUncompressed_ = 0;
  // Filled during the run and not cleared on failure, so after a stopped run it still names what
  // was put on disk, relative to the output folder.
  written_.clear();

  int code = ZA_SUCCESS;
  try {
    boost::system::error_code ec;
    // The archive is checked before IsValidOutputPath creates the folder, so a wrong archive name
    // leaves no new folder behind. This exists call reports through `ec`, while file_size throws
    // and ends in the handler below as ZA_FAIL.
    if (!fs::exists(archive, ec)) {
      Record(LL_ERROR, "zip file not found: [%s]", archive);
      code = ZA_FILE_NOT_FOUND;
    } else if (fs::file_size(archive) == 0) {
      Record(LL_ERROR, "zip file has zero size: [%s]", archive);
      code = ZA_INVALID_ZIP;
    } else if (!IsValidOutputPath(outputDir)) {
      Record(LL_ERROR, "FAILED to verify output path [%s]", outputDir);
      code = ZA_INVALID_PATH;
    } else if ((code = GetTotalUncompressedSize(archive, totalUncompressed_)) != ZA_SUCCESS) {
      Record(LL_ERROR, "FAILED to get total uncompressed size [%s]:[%d]", archive, code);
    } else {
      // The size pass used a handle of its own, closed by now. Its total had to come first, as
      // progress reports and the final check in do_extract both need it.
      ZipHandle za = openArchive(archive);
      if (!za)
        code = ZA_INVALID_PATH;
      else
        code = do_extract(za.get(), outputDir);
    }
  } catch (const std::exception& e) {
    Record(LL_ERROR, "exception [%s]", e.what());
    code = ZA_FAIL;
  }
  Record(LL_DBG1, "UnzipAll return [%d-%s]:[%s] -> [%s]", code, ErrorCodeStr(code).c_str(), archive,
         outputDir);
  return code;
}

// Creates the folder with its parents, then tries it by making and removing a small file.
bool ZArchive::IsValidOutputPath(const std::string& outputDir) {
  try {
    fs::create_directories(outputDir);
  } catch (const std::exception& e) {
    Record(LL_ERROR, "path exception [%s]", e.what());
    return false;
  }
  const UniqueFd dir(openFolderAt(AT_FDCWD, outputDir.c_str()));
  if (!dir.valid()) return false;
  // A file of that name is someone's: it is left alone and proves nothing.
  const char* const probe = "tmp0z";
  // O_EXCL makes success mean that a new file was created here, so the one unlinked below is this
  // probe.
  const UniqueFd f(::openat(dir.get(), probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A name already taken counts as a pass; if the folder cannot be written to, the first entry's
  // own mkdirat or openat reports it.
  if (!f.valid()) return errno == EEXIST;
  ::unlinkat(dir.get(), probe, 0);
  return true;
}

// Adds up the sizes the archive declares, without unpacking: entries of 100, 0 and 50 bytes give
// 150. `total` is 0 on failure.
int ZArchive::GetTotalUncompressedSize(const char* archive, uint64_t& total) {
  total = 0;
  if (archive == nullptr || *archive == '\0') return ZA_INVALID_PARAM;
  std::vector<ZA_FILE_INFO> files;
  const int code = GetArchiveFileInfo(archive, files);
  if (code != ZA_SUCCESS) return code;
  for (const ZA_FILE_INFO& f : files) total += f.uncompressedSize;
  return ZA_SUCCESS;
}

int ZArchive::GetArchiveFileInfo(const char* archive, std::vector<ZA_FILE_INFO>& files) {
  if (archive == nullptr || *archive == '\0') return ZA_INVALID_PARAM;
  files.clear();
  ZipHandle za = openArchive(archive);
  if (!za) return ZA_FAIL;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0) return ZA_FAIL;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    const int code = entryStat(za.get(), static_cast<zip_uint64_t>(i), st);
    // On this return `files` holds the entries before the bad one, so use the list only on
    // ZA_SUCCESS.
    if (code != ZA_SUCCESS) return code;
    // slashed makes a copy, needed because st.name points into memory of the handle that is
    // discarded on return.
    files.push_back(ZA_FILE_INFO{slashed(st.name), st.crc, st.comp_size, st.size});
  }
  return ZA_SUCCESS;
}

// `archive` must be an open zip_t. The first entry that fails ends the run, and the files of
// earlier entries stay.
int ZArchive::do_extract(void* archive, const std::string& outputDir) {
  zip_t* za = static_cast<zip_t*>(archive);
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return ZA_FAIL;
  Record(LL_DBG3, "global number_entry [%llu]\n", static_cast<unsigned long long>(count));
  bytesExtracted_ = 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(count); ++i) {
    const int code = do_extract_entry(za, i, outputDir);
    if (code != ZA_SUCCESS) return code;
  }
  // Compares what was written with the declared sum. A folder entry that declares 5 bytes also
  // fails here, since it adds to the sum but writes nothing.
  if (bytesExtracted_ != totalUncompressed_) {
    Record(LL_ERROR, "extracted bytes [%llu], expected [%llu]",
           static_cast<unsigned long long>(bytesExtracted_),
           static_cast<unsigned long long>(totalUncompressed_));
    return ZA_FAIL;
  }
  return ZA_SUCCESS;
}

// Makes the entry's folders, opens the target file inside the last one and copies the data block
// by block.
int ZArchive::do_extract_entry(void* archive, uint64_t index, const std::string& outputDir) {
  zip_t* za = static_cast<zip_t*>(archive);
  zip_stat_t st;
  int code = entryStat(za, index, st);
  if (code != ZA_SUCCESS) return code;
  // `stored` keeps the archive's own spelling for libzip's messages and the callback; paths are
  // built from `name`, with slashes.
  const char* stored = st.name;
  const std::string name = slashed(stored);
  const unsigned long long entrySize = st.size;
  Record(LL_DBG3, "extract curr file [%s] [%llu] of [%llu]\n", name.c_str(),
         static_cast<unsigned long long>(bytesExtracted_),
         static_cast<unsigned long long>(totalUncompressed_));

  std::vector<std::string> folders;
  std::string file;
  if (!EntryTarget(name, folders, file)) return ZA_INVALID_PATH;

  // Each entry walks down again from the output folder; `dir` is the folder reached so far.
  UniqueFd dir(openFolderAt(AT_FDCWD, outputDir.c_str()));
  if (!dir.valid()) return ZA_INVALID_PATH;
  for (size_t i = 0; i < folders.size(); ++i) {
    int next = openFolderAt(dir.get(), folders[i].c_str());
    if (next < 0 && errno == ENOENT) {
      const std::string made = joined(folders, i + 1);
      Record(LL_DBG3, "creating dir p:[%s/%s]\n", outputDir.c_str(), made.c_str());
      // Only folders made here are recorded, outermost first. EEXIST means another process made
      // the name since the open above; the second open then decides whether it is a real folder.
      if (::mkdirat(dir.get(), folders[i].c_str(), 0777) == 0)
        written_.push_back(made);
      else if (errno != EEXIST)
        return ZA_WRITE_FAILED;
      next = openFolderAt(dir.get(), folders[i].c_str());
    }
    if (next < 0) {
      // A link, or something other than a folder, stands where a folder goes.
      Record(LL_ERROR, "no folder [%s/%s]: %s", outputDir.c_str(), joined(folders, i + 1).c_str(),
             strerror(errno));
      return ZA_INVALID_PATH;
    }
    // Closes the parent only now, because the child had to be opened relative to it.
    dir.reset(next);
  }
  // A folder entry ends here, with its folders in place.
  if (file.empty()) return ZA_SUCCESS;

  const std::string relative = folders.empty() ? file : joined(folders, folders.size()) + "/" + file;
  const fs::path target = fs::path(outputDir) / relative;
  Record(LL_DBG3, "unzip file [%s] -> [%s]\n", stored, target.c_str());
  // Opened before the target, so an entry libzip cannot open does not empty a file that already
  // stands there.
  EntryHandle entry(zip_fopen_index(za, index, 0));
  if (!entry) {
    const int zipError = zip_error_code_zip(zip_get_error(za));
    code = codeFromZipError(zipError);
    Record(LL_DBG1, "Unzip error [%d-%s]: [%s] -> [%s]", zipError, ErrorCodeStr(code).c_str(), stored,
           target.c_str());
    return code;
  }

  // An existing file is emptied and rewritten, while a link at this name makes the open fail.
  UniqueFd out(
      ::openat(dir.get(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) {
    Record(LL_ERROR, "cannot write [%s]: %s", target.c_str(), strerror(errno));
    return ZA_WRITE_FAILED;
  }
  // Recorded before any data arrives, so a file left incomplete is listed too.
  written_.push_back(relative);
  Record(LL_DBG3, "extracting %s\n", target.c_str());
  std::vector<char> buf(writeBufferSize_);
  unsigned long long entryBytes = 0;
  unsigned long long blocks = 0;
  for (;;) {
    // The zip layer compares the entry's CRC when it reaches the end and fails that read.
    const zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
    if (n < 0) {
      out.close();
      const int zipError = zip_error_code_zip(zip_file_get_error(entry.get()));
      Record(LL_ERROR, "%s failed with [%d]", "zip_fread", zipError);
      code = codeFromZipError(zipError);
      // The read has failed, so the entry must not report success even if libzip stored no error.
      if (code == ZA_SUCCESS) code = ZA_FAIL;
      break;
    }
    if (n == 0) {
      // The close is checked because some file systems report a failed write only then.
      if (!out.close()) {
        Record(LL_ERROR, "error writing file: [%llu]", blocks);
        return ZA_WRITE_FAILED;
      }
      // Catches an entry whose data is shorter or longer than its record declares.
      if (entryBytes != entrySize) {
        Record(LL_ERROR, "[%s] extracted [%llu], expected [%llu]", target.c_str(), entryBytes, entrySize);
        return ZA_FAIL;
      }
      Record(LL_DBG1, "successfully extracted [%s] [%llu]", target.c_str(), entryBytes);
      return ZA_SUCCESS;
    }
    if (!PathUtil::WriteAll(out.get(), buf.data(), static_cast<size_t>(n))) {
      Record(LL_ERROR, "error writing file: [%llu]", blocks);
      out.close();
      code = ZA_WRITE_FAILED;
      break;
    }
    ++blocks;
    entryBytes += static_cast<unsigned long long>(n);
    bytesExtracted_ += static_cast<uint64_t>(n);
    Record(LL_DBG3, "[%s]: [%s] [%llu] of [%llu] ([%llu] of [%llu])\n", target.c_str(), name.c_str(),
           entryBytes, entrySize, static_cast<unsigned long long>(bytesExtracted_),
           static_cast<unsigned long long>(totalUncompressed_));
    // Called after the block is counted, so with entries of 100 and 50 bytes, each read in one
    // block, it sees 100 of 150, then 150 of 150. An empty entry causes no call. A non-zero result
    // cancels even after the last block.
    if (callback_ != nullptr && callback_(callbackCtx_, stored, bytesExtracted_, totalUncompressed_) != 0) {
      out.close();
      code = ZA_CANCELLED;
      break;
    }
  }
  // Reached only through a break: failed read, failed write or cancel. The partial file is closed
  // but not removed.
  Record(LL_DBG1, "err [%d] [%s] extracted [%llu] of [%llu]", code, name.c_str(), entryBytes, entrySize);
  return code;
}
