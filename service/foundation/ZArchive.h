#pragma once

#include "LogFile.h"

#include <cstdint>
#include <string>
#include <vector>

// Unpacks zip archives (ZIP64 included) through libzip. Every operation opens and closes the archive itself,
// so one object serves one call at a time; separate objects may work in parallel.
class ZArchive {
 public:
  enum {
    ZA_SUCCESS = 0,
    ZA_FAIL = 1,
    ZA_FILE_NOT_FOUND = 2,
    ZA_INVALID_PATH = 3,
    ZA_INVALID_PARAM = 4,
    ZA_INVALID_ZIP = 5,
    ZA_INVALID_CRC = 6,
    ZA_WRITE_FAILED = 7,
    ZA_CANCELLED = 8,
  };

  // (caller's pointer, entry name as stored, bytes extracted over the archive, archive total);
  // non-zero cancels the extraction.
  typedef int (*ProgressCallback)(void* ctx, const char* entryName, uint64_t done, uint64_t total);

  struct ZA_FILE_INFO {
    std::string name;  // path inside the archive, '\\' turned into '/'
    uint64_t crc;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
  };

  // Bytes read and written per step of an entry (and per progress report): on a
  // medium every write is a round trip to its driver, so the steps are large.
  static const uint64_t kWriteBlockSize = 256 * 1024;

  // log may be null: then nothing is recorded.
  explicit ZArchive(ILog* log);

  // Unpacks every entry below outputDir (created when missing). No link below outputDir is
  // followed, nor outputDir itself when it is one: an entry whose way holds a link fails the
  // unpack. A failure leaves what was written; Written() names it for the caller to remove.
  int UnzipAll(const char* archive, const char* outputDir, ProgressCallback cb, void* ctx);
  // Sets total to 0, then to the sum of the entries' uncompressed sizes.
  int GetTotalUncompressedSize(const char* archive, uint64_t& total);
  // Clears files (unless the path is null or empty), then lists the entries in directory order.
  int GetArchiveFileInfo(const char* archive, std::vector<ZA_FILE_INFO>& files);

  // The folders (as the unpack creates them, outermost first) and the file of an entry name
  // below the output folder; `file` is empty for a folder entry. False for a name the unpack
  // refuses: one that leaves the folder, or is too long.
  static bool EntryTarget(const std::string& name, std::vector<std::string>& folders, std::string& file);
  // What the last UnzipAll created or wrote, relative to its output folder, in that order:
  // the folders it made and the files it opened for writing.
  const std::vector<std::string>& Written() const { return written_; }

  static std::string ErrorCodeStr(int code);
  // Maps the unzip layer's historic result numbers (0, -102, -103, -105) onto the codes above.
  static int ErrorCodeFromUnzError(int unzError);

  // Creates the folder and proves that a file can be written in it.
  bool IsValidOutputPath(const std::string& outputDir);
  // archive: the open libzip handle; do_extract_entry unpacks the entry at `index`.
  int do_extract(void* archive, const std::string& outputDir);
  int do_extract_entry(void* archive, uint64_t index, const std::string& outputDir);

 private:
  void Record(LOG_LEVEL level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  ILog* log_;
  uint64_t writeBufferSize_;
  ProgressCallback callback_;
  void* callbackCtx_;
  uint64_t bytesExtracted_;
  uint64_t totalUncompressed_;
  std::vector<std::string> written_;
};
