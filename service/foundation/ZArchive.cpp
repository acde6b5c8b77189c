#include "ZArchive.h"

#include <minizip/unzip.h>

#include <boost/filesystem.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace fs = boost::filesystem;

namespace {

// minizip fills at most this many name bytes and terminates only shorter names, so one byte of
// the 512-byte buffer is kept for the terminator.
const size_t kNameBufferSize = 512;
const size_t kMaxNameLength = kNameBufferSize - 1;

struct UnzCloser {
  void operator()(void* uf) const { unzClose(uf); }
};
typedef std::unique_ptr<void, UnzCloser> UnzHandle;

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FileHandle;

// Fetches the current entry's record; the name is always terminated.
int currentEntry(unzFile uf, unz_file_info64& info, char (&name)[kNameBufferSize]) {
  memset(name, 0, sizeof name);
  return unzGetCurrentFileInfo64(uf, &info, name, kMaxNameLength, nullptr, 0, nullptr, 0);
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
  bool escapes = false;
  bool isFolder = false;
  fs::path dir;   // relative folder part (may be empty)
  fs::path file;  // relative file path, empty for folder entries
};

EntryPath resolveEntry(const std::string& name) {
  EntryPath r;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  const std::string last = parts.back();
  r.isFolder = last.empty() || last == ".";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p == "..") {
      r.escapes = true;
      return r;
    }
    if (p.empty() || p == ".") continue;
    if (i + 1 == parts.size())
      r.file = r.dir / p;
    else
      r.dir /= p;
  }
  return r;
}

}  // namespace

ZArchive::ZArchive(ILog* log)
    : log_(log),
      writeBufferSize_(16384),
      callback_(nullptr),
      callbackCtx_(nullptr),
      bytesExtracted_(0),
      totalUncompressed_(0) {}

void ZArchive::Record(LOG_LEVEL level, const char* fmt, ...) {
  if (log_ == nullptr) return;
  char buf[4096];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  log_->Log(level, buf);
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

int ZArchive::ErrorCodeFromUnzError(int unzError) {
  switch (unzError) {
    case UNZ_OK:
      return ZA_SUCCESS;
    case UNZ_PARAMERROR:
      return ZA_INVALID_PARAM;
    case UNZ_BADZIPFILE:
      return ZA_INVALID_ZIP;
    case UNZ_CRCERROR:
      return ZA_INVALID_CRC;
    default:
      return ZA_FAIL;
  }
}

int ZArchive::UnzipAll(const char* archive, const char* outputDir, ProgressCallback cb, void* ctx) {
  if (archive == nullptr || *archive == '\0' || outputDir == nullptr || *outputDir == '\0')
    return ZA_INVALID_PARAM;
  Record(LL_DBG1, "UnzipAll started [%s] -> [%s]", archive, outputDir);
  callback_ = cb;
  callbackCtx_ = ctx;
  bytesExtracted_ = 0;
  totalUncompressed_ = 0;

  int code = ZA_SUCCESS;
  try {
    boost::system::error_code ec;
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
      UnzHandle uf(unzOpen(archive));
      if (!uf)
        code = ZA_INVALID_PATH;
      else
        code = do_extract(uf.get(), outputDir);
    }
  } catch (const std::exception& e) {
    Record(LL_ERROR, "exception [%s]", e.what());
    code = ZA_FAIL;
  }
  Record(LL_DBG1, "UnzipAll return [%d-%s]:[%s] -> [%s]", code, ErrorCodeStr(code).c_str(), archive,
         outputDir);
  return code;
}

bool ZArchive::IsValidOutputPath(const std::string& outputDir) {
  try {
    fs::create_directories(outputDir);
  } catch (const std::exception& e) {
    Record(LL_ERROR, "path exception [%s]", e.what());
    return false;
  }
  const fs::path probe = fs::path(outputDir) / "tmp0z";
  boost::system::error_code ec;
  if (fs::exists(probe, ec)) fs::remove(probe, ec);
  FILE* f = fopen(probe.c_str(), "wb");
  if (f == nullptr) return false;
  fclose(f);
  fs::remove(probe, ec);
  return true;
}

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
  UnzHandle uf(unzOpen(archive));
  if (!uf) return ZA_FAIL;
  unz_global_info64 gi;
  int err = unzGetGlobalInfo64(uf.get(), &gi);
  if (err != UNZ_OK) return ErrorCodeFromUnzError(err);
  for (ZPOS64_T i = 0; i < gi.number_entry; ++i) {
    unz_file_info64 info;
    char name[kNameBufferSize];
    err = currentEntry(uf.get(), info, name);
    if (err != UNZ_OK) return ErrorCodeFromUnzError(err);
    files.push_back(ZA_FILE_INFO{slashed(name), info.crc, info.compressed_size, info.uncompressed_size});
    if (i + 1 < gi.number_entry) {
      err = unzGoToNextFile(uf.get());
      if (err != UNZ_OK) return ErrorCodeFromUnzError(err);
    }
  }
  return ZA_SUCCESS;
}

int ZArchive::do_extract(void* uf, const std::string& outputDir) {
  unz_global_info64 gi;
  int err = unzGetGlobalInfo64(uf, &gi);
  if (err != UNZ_OK) return ErrorCodeFromUnzError(err);
  Record(LL_DBG3, "global number_entry [%llu]\n", static_cast<unsigned long long>(gi.number_entry));
  bytesExtracted_ = 0;
  for (ZPOS64_T i = 0; i < gi.number_entry; ++i) {
    const int code = do_extract_currentfile(uf, outputDir);
    if (code != ZA_SUCCESS) return code;
    if (i + 1 < gi.number_entry) {
      err = unzGoToNextFile(uf);
      if (err != UNZ_OK) return ErrorCodeFromUnzError(err);
    }
  }
  if (bytesExtracted_ != totalUncompressed_) {
    Record(LL_ERROR, "extracted bytes [%llu], expected [%llu]",
           static_cast<unsigned long long>(bytesExtracted_),
           static_cast<unsigned long long>(totalUncompressed_));
    return ZA_FAIL;
  }
  return ZA_SUCCESS;
}

int ZArchive::do_extract_currentfile(void* uf, const std::string& outputDir) {
  unz_file_info64 info;
  char stored[kNameBufferSize];
  int err = currentEntry(uf, info, stored);
  if (err != UNZ_OK) return ErrorCodeFromUnzError(err);
  const std::string name = slashed(stored);
  const unsigned long long entrySize = info.uncompressed_size;
  Record(LL_DBG3, "extract curr file [%s] [%llu] of [%llu]\n", name.c_str(),
         static_cast<unsigned long long>(bytesExtracted_),
         static_cast<unsigned long long>(totalUncompressed_));

  // A longer name arrives cut short and would be written under a name the archive does not hold.
  if (info.size_filename > kMaxNameLength) return ZA_INVALID_PATH;
  const EntryPath where = resolveEntry(name);
  if (where.escapes) return ZA_INVALID_PATH;

  const fs::path root(outputDir);
  if (!where.dir.empty() && !fs::exists(root / where.dir)) {
    Record(LL_DBG3, "creating dir p:[%s]\n", (root / where.dir).c_str());
    fs::create_directories(root / where.dir);
  }
  if (where.isFolder || where.file.empty()) return ZA_SUCCESS;

  const fs::path target = root / where.file;
  Record(LL_DBG3, "unzip file [%s] -> [%s]\n", stored, target.c_str());
  err = unzOpenCurrentFile(uf);
  if (err != UNZ_OK) {
    Record(LL_DBG1, "Unzip error [%d-%s]: [%s] -> [%s]", err,
           ErrorCodeStr(ErrorCodeFromUnzError(err)).c_str(), stored, target.c_str());
    return ErrorCodeFromUnzError(err);
  }

  FileHandle out(fopen(target.c_str(), "wb"));
  if (!out) {
    unzCloseCurrentFile(uf);
    return ZA_WRITE_FAILED;
  }
  Record(LL_DBG3, "extracting %s\n", target.c_str());
  std::vector<char> buf(writeBufferSize_);
  unsigned long long entryBytes = 0;
  unsigned long long blocks = 0;
  int code = ZA_SUCCESS;
  for (;;) {
    const int n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      out.reset();
      Record(LL_ERROR, "%s failed with [%d]", "unzReadCurrentFile", n);
      code = ErrorCodeFromUnzError(n);
      break;
    }
    if (n == 0) {
      // fclose flushes: a failure here is a write failure of the last block.
      const bool flushed = fclose(out.release()) == 0;
      // Closing the entry is where minizip compares the stored CRC with the data read.
      const int closeErr = unzCloseCurrentFile(uf);
      if (!flushed) {
        Record(LL_ERROR, "error writing file: [%llu]", blocks);
        return ZA_WRITE_FAILED;
      }
      if (entryBytes != entrySize) {
        Record(LL_ERROR, "[%s] extracted [%llu], expected [%llu]", target.c_str(), entryBytes, entrySize);
        return ZA_FAIL;
      }
      if (closeErr != UNZ_OK) {
        Record(LL_ERROR, "%s failed with [%d]", "unzCloseCurrentFile", closeErr);
        return ErrorCodeFromUnzError(closeErr);
      }
      Record(LL_DBG1, "successfully extracted [%s] [%llu]", target.c_str(), entryBytes);
      return ZA_SUCCESS;
    }
    if (fwrite(buf.data(), static_cast<size_t>(n), 1, out.get()) != 1) {
      Record(LL_ERROR, "error writing file: [%llu]", blocks);
      out.reset();
      code = ZA_WRITE_FAILED;
      break;
    }
    ++blocks;
    entryBytes += static_cast<unsigned>(n);
    bytesExtracted_ += static_cast<unsigned>(n);
    Record(LL_DBG3, "[%s]: [%s] [%llu] of [%llu] ([%llu] of [%llu])\n", target.c_str(), name.c_str(),
           entryBytes, entrySize, static_cast<unsigned long long>(bytesExtracted_),
           static_cast<unsigned long long>(totalUncompressed_));
    if (callback_ != nullptr && callback_(callbackCtx_, stored, bytesExtracted_, totalUncompressed_) != 0) {
      out.reset();
      code = ZA_CANCELLED;
      break;
    }
  }
  Record(LL_DBG1, "err [%d] [%s] extracted [%llu] of [%llu]", code, name.c_str(), entryBytes, entrySize);
  unzCloseCurrentFile(uf);
  return code;
}
