#pragma once

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

// One member of an update file: a local file packed as one zlib stream.
struct AviFileEntry {
  std::string source;  // the file to pack; read back, the member name
  std::string name;    // the name inside the update, e.g. "\Fonts\font1.jtf"
  int32_t flag = 0;    // carried unchanged
  uint32_t offset = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
};

// One script entry of the table of contents; members in list order.
struct AviScriptEntry {
  int32_t type = 0;
  std::string description;
  std::string target;  // a folder on the unit
  std::string third;
  std::string fourth;
  std::deque<AviFileEntry> files;
};

// The update file an Avidyne unit runs from its medium: a base executable,
// the members, a table of contents and a trailer, so that the table is read
// from the file's end. Builds it from script entries and reads the table of an
// existing one back. Results are 0 or the codes below.
class AviMUF {
 public:
  typedef boost::filesystem::path path;
  // (context, percent, total bytes, done bytes, message); the result is unused.
  typedef int (*ProgressCallback)(void* ctx, int percent, uint32_t total, uint32_t done, const char* message);

  enum {
    kCannotOpen = 202,
    kTooShort = 203,
    kNoMarker = 204,
    kNoVersion = 206,
    kBadEntryCount = 207,
    kBadType = 208,  // also a damaged extra block
    kBadDescriptionLength = 209,
    kBadDescription = 210,
    kBadTargetLength = 211,
    kBadTarget = 212,
    kBadFileCount = 213,
    kBadNameLength = 214,
    kBadName = 215,
    kBadFlag = 216,
    kBadCompressed = 217,
    kBadUncompressed = 218,
    kBadOffset = 219,  // also a member that does not lie before the table
    kBadTextCount = 220,
    kBadVfrWord = 221,
    kBadTextLength = 222,
    kBadText = 223,
    kNoBase = 229,
    kShortBase = 230,
    kNothingToPack = 231,
    kPackFailed = 232,
    kWriteFailed = 233,     // the output could not be written completely (a full medium)
    kReadBackFailed = 234,  // the file read back is not what was written
  };
  static const size_t kMaxText = 511;

  AviMUF();
  ~AviMUF() = default;
  AviMUF(const AviMUF&) = delete;
  AviMUF& operator=(const AviMUF&) = delete;

  // Puts a new entry without members at the head of the list.
  void AddScriptEntry(int32_t type, const std::string& description, const std::string& target,
                      const std::string& third, const std::string& fourth);
  // Puts a member at the head of the head entry's files; 1 when there is no entry.
  int AddFileToEntry(const std::string& source, const std::string& name, int32_t flag, uint32_t offset,
                     uint32_t compressed, uint32_t uncompressed);
  // Bytes of all member sources; -1 with no entries, a source that is not a
  // regular file, or a sum that does not fit.
  int32_t GetTotalFilesSize() const;
  // The table of contents, without count and trailer; false when a write failed.
  bool WriteTOC(FILE* out) const;
  // Base executable, members, table and trailer; 0 or 202, 229 to 233. The
  // output is not followed when it is a link.
  int WriteToFile(const path& output, const path& base, ProgressCallback cb, void* ctx);
  // 0 when `file` holds exactly the bytes the last successful WriteToFile
  // wrote (length and CRC-32) and is flushed to its medium; 234 otherwise.
  // Read through the cache: rereading the medium cost more than the packing.
  int ReadBack(const path& file) const;
  // The most bytes WriteToFile can write for these entries over a base
  // executable of `baseBytes`: the members at deflate's bound, the table and
  // the trailer. Sources that are not there count nothing.
  uint64_t GetSizeBound(uint64_t baseBytes) const;
  void ClearEntries();

  // Reads the table of an update file into the entry list; 0 or 202 to 223.
  // The file is closed again before it returns.
  int Open(const path& file);
  // The table parser Open runs once the trailer is read.
  int ReadTOC();

  const std::deque<AviScriptEntry>& GetEntries() const { return entries_; }
  int32_t GetEntryCount() const { return count_; }
  const std::string& GetVersion() const { return version_; }

 private:
  struct Closer {
    void operator()(FILE* f) const {
      if (f != nullptr) fclose(f);
    }
  };
  typedef std::unique_ptr<FILE, Closer> File;

  // Each read moves the cursor back first and reads there; false when the
  // bytes are not all between the file's start and the cursor.
  bool readBack(void* buf, size_t n);
  bool readWord(uint32_t& v);
  // A text: its length word (at most kMaxText), then its bytes.
  int readText(std::string& text, int lengthCode, int bytesCode);
  std::string tocBytes() const;

  std::string marker_;
  std::string version_;
  int32_t count_ = 0;
  int64_t pos_ = 0;
  std::deque<AviScriptEntry> entries_;
  File file_;
  // What the last successful WriteToFile wrote: its length and CRC-32.
  uint64_t writtenBytes_ = 0;
  uint32_t writtenCrc_ = 0;
  bool written_ = false;
};
