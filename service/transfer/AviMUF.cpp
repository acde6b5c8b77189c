/*
 * Builds an update file and parses one back: base executable, one zlib stream per member, a table,
 * then entry count, version and marker. Lengths and counts in the table follow what they describe,
 * so the parser can walk a cursor from the file's end toward its start. Both directions share the
 * entry list; the parser pushes to its front, which restores the written order. WriteToFile packs
 * the members before it forms the table, because packing fills in their offsets and sizes, and it
 * leaves a length and CRC that ReadBack compares.
 */
#include "AviMUF.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <limits>
#include <vector>

#include "CalcCRC.h"
#include "UniqueFd.h"
#include "xfile.h"
#include "xstr.h"

namespace fs = boost::filesystem;
using mfcx::xfile;

namespace {

const char kMarker[] = "!AVIDYNE_SFX!";
const size_t kMarkerSize = 13;
const char kVersion[] = "1.00";
const size_t kVersionSize = 4;
const size_t kChunk = 16 * 1024;
// The least bytes an entry, a member record and a version text take in the
// table, so that no count can promise more than the file holds.
const int64_t kMinEntry = 4 + 1 + 4 + 4;
// Four words (offset, two sizes, flag) and the length word of an empty name make 20 bytes: with
// 100 bytes before the cursor, a count of 6 is refused.
const int64_t kMinMember = 4 * 4 + 4;
const int64_t kMinText = 4 + 4;

// Low byte first, whatever the host's byte order; readWord is the inverse. 0x0102 becomes 02 01 00
// 00.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length goes after the bytes because readText comes from behind and must know it first: "ab"
// becomes 61 62 02 00 00 00.
void putText(std::string& out, const std::string& text) {
  out += text;
  put32(out, static_cast<uint32_t>(text.size()));
}

// The output of WriteToFile: every byte written is folded into a CRC-32 on
// the way, so that the file can be read back against it without a second
// pass over the sources.
class Sink {
 public:
  explicit Sink(FILE* f) : f_(f) {}
  bool write(const void* data, size_t n) {
    if (n == 0) return true;
    if (fwrite(data, 1, n, f_) != n) return false;
    // Reached only after a full fwrite, so register and byte count cover the same bytes.
    reg_ = CalcCRC::UpdateCRC32(reg_, data, n);
    bytes_ += n;
    if (bytes_ - started_ >= kWriteBackStep) startWriteBack();
    return true;
  }
  bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
  FILE* file() const { return f_; }
  uint64_t bytes() const { return bytes_; }
  uint32_t crc() const { return reg_ ^ 0xFFFFFFFFu; }

 private:
  // The medium gets the bytes while later members are still being packed, so
  // that the flush before the read-back has little left to wait for.
  static const uint64_t kWriteBackStep = 8 << 20;
  // The stdio buffer must go out first, since sync_file_range sees only what the kernel already
  // has. The byte count serves as a file offset because the output starts empty and is written
  // through this class alone. When the flush fails, started_ stays and the next write tries again.
  void startWriteBack() {
    if (fflush(f_) != 0) return;
    ::sync_file_range(fileno(f_), static_cast<off64_t>(started_), static_cast<off64_t>(bytes_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = bytes_;
  }

  FILE* f_;
  uint32_t reg_ = 0xFFFFFFFFu;
  uint64_t bytes_ = 0;
  uint64_t started_ = 0;
};

// 1 when the text contains that file name anywhere, so a leading folder does not matter. ReadTOC
// reads the word just to step over it, as tocBytes derives it from the text again.
uint32_t vfrWord(const std::string& text) {
  std::string lower = text;
  mfcx::xstr::MakeLower(lower);
  return lower.find("vfrcharts.bin") != std::string::npos ? 1 : 0;
}

// Owns one deflate stream and ends it only if its start succeeded. Not copyable, because zlib's
// internal state refers back to the z_stream it was started with.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&zs_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return zs_; }

 private:
  // Zeroed before deflateInit, which then takes zlib's default allocators.
  z_stream zs_{};
  bool ok_ = false;
};

// Streams `in` through deflate into `out`; `read` gets the bytes taken in.
bool compress(FILE* in, Sink& out, uint64_t& read) {
  Deflater d;
  if (!d.ok()) return false;
  z_stream& zs = d.stream();
  std::vector<unsigned char> inBuf(kChunk), outBuf(kChunk);
  int flush = Z_NO_FLUSH;
  read = 0;
  do {
    const size_t n = fread(inBuf.data(), 1, kChunk, in);
    if (ferror(in)) return false;
    read += n;
    // feof is set only once a read has hit the end. A source of exactly 16384 bytes therefore
    // takes a second round with n = 0, which passes Z_FINISH; an empty source finishes in its
    // first round.
    flush = feof(in) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = inBuf.data();
    zs.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer may mean that more is pending, so deflate runs again until
    // it leaves room. Only then is the input used up and, under Z_FINISH, the stream complete. A
    // last call with nothing left to do may return Z_BUF_ERROR, which is harmless here.
    do {
      zs.next_out = outBuf.data();
      zs.avail_out = static_cast<uInt>(kChunk);
      if (deflate(&zs, flush) == Z_STREAM_ERROR) return false;
      const size_t have = kChunk - zs.avail_out;
      if (!out.write(outBuf.data(), have)) return false;
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  return true;
}

// Truncates: 1 of 3 gives 33. The whole must not be zero; WriteToFile returns before its first use
// when the total is below 1.
int percentOf(double part, double whole) { return static_cast<int>(part / whole * 100.0); }

// One member as a zlib stream at the output's position.
int pack(Sink& out, AviFileEntry& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(file.source.c_str(), "rb"), &fclose);
  // A member that cannot be read would leave the unit with a partial set.
  if (!in) return AviMUF::kPackFailed;
  const int64_t length = xfile::GetLength(in.get());
  // Taken from the output's position, so member offsets count from the start of the file and
  // include the base executable.
  const int64_t offset = xfile::GetPosition(out.file());
  if (length < 0 || offset < 0 || length > std::numeric_limits<int32_t>::max() ||
      offset > std::numeric_limits<uint32_t>::max())
    return AviMUF::kPackFailed;
  uint64_t read = 0;
  // The byte count catches a source that grew or shrank after its length was taken.
  if (!compress(in.get(), out, read) || read != static_cast<uint64_t>(length)) return AviMUF::kPackFailed;
  const int64_t end = xfile::GetPosition(out.file());
  if (end < offset || end > std::numeric_limits<uint32_t>::max()) return AviMUF::kPackFailed;
  // The entry changes only after success; tocBytes later writes these three fields.
  file.offset = static_cast<uint32_t>(offset);
  file.compressed = static_cast<uint32_t>(end - offset);
  file.uncompressed = static_cast<uint32_t>(length);
  return 0;
}

// The trailer after the table: entry count, version, marker.
const uint64_t kTrailerSize = 4 + kVersionSize + kMarkerSize;

}  // namespace

AviMUF::AviMUF() : marker_(kMarker, kMarkerSize), version_(kVersion, kVersionSize) {}

// The entry added last comes first in the table, so a caller adds them in reverse of the wanted
// order. count_ moves with the list and becomes the trailer's count word.
void AviMUF::AddScriptEntry(int32_t type, const std::string& description, const std::string& target,
                            const std::string& third, const std::string& fourth) {
  entries_.push_front(AviScriptEntry{type, description, target, third, fourth, {}});
  ++count_;
}

// The member joins the entry added last, so AddScriptEntry has to come before its members.
int AviMUF::AddFileToEntry(const std::string& source, const std::string& name, int32_t flag, uint32_t offset,
                           uint32_t compressed, uint32_t uncompressed) {
  if (entries_.empty()) return 1;
  entries_.front().files.push_front(AviFileEntry{source, name, flag, offset, compressed, uncompressed});
  return 0;
}

int32_t AviMUF::GetTotalFilesSize() const {
  if (entries_.empty()) return -1;
  // The fields are 32-bit: a set of 2 GiB or more cannot be described.
  int64_t total = 0;
  for (const AviScriptEntry& e : entries_) {
    for (const AviFileEntry& f : e.files) {
      boost::system::error_code ec;
      if (!fs::is_regular_file(f.source, ec)) return -1;
      const uint64_t size = fs::file_size(f.source, ec);
      if (ec) return -1;
      total += static_cast<int64_t>(size);
      // Two sources of 1 GiB already fail: 2147483648 is one more than an int32_t holds.
      if (total > std::numeric_limits<int32_t>::max()) return -1;
    }
  }
  return static_cast<int32_t>(total);
}

bool AviMUF::WriteTOC(FILE* out) const {
  const std::string toc = tocBytes();
  return toc.empty() || xfile::Write(out, toc.data(), toc.size()) == toc.size();
}

// Writes each entry's fields in exactly the reverse of the order ReadTOC takes them, so a change
// in one needs its mirror in the other. A type 1 entry without members, with target "A" and
// description "B", takes 4 + 5 + 5 + 1 + 4 = 19 bytes.
std::string AviMUF::tocBytes() const {
  std::string toc;
  for (const AviScriptEntry& e : entries_) {
    if (e.type == 0) put32(toc, 0);
    if (e.type == 1) {
      for (const AviFileEntry& f : e.files) {
        put32(toc, f.offset);
        put32(toc, f.uncompressed);
        put32(toc, f.compressed);
        put32(toc, static_cast<uint32_t>(f.flag));
        putText(toc, f.name);
      }
      put32(toc, static_cast<uint32_t>(e.files.size()));
    }
    if (e.type == 4) {
      uint32_t texts = 0;
      // The fourth text goes first so that the backward reader meets the third one first. Empty
      // texts are left out and not counted.
      for (const std::string* t : {&e.fourth, &e.third}) {
        if (t->empty()) continue;
        putText(toc, *t);
        put32(toc, vfrWord(*t));
        ++texts;
      }
      put32(toc, texts);
    }
    putText(toc, e.target);
    putText(toc, e.description);
    toc.push_back(static_cast<char>(e.type & 0xFF));
    put32(toc, 0);  // no extra block
  }
  return toc;
}

uint64_t AviMUF::GetSizeBound(uint64_t baseBytes) const {
  Deflater d;
  // Offsets and sizes are fixed-width words, so the table has its final length even before
  // anything is packed.
  uint64_t total = baseBytes + tocBytes().size() + kTrailerSize;
  for (const AviScriptEntry& e : entries_) {
    for (const AviFileEntry& f : e.files) {
      boost::system::error_code ec;
      const uint64_t size = fs::file_size(f.source, ec);
      if (ec) continue;
      // deflateBound holds for a stream fed with Z_NO_FLUSH and finished with
      // Z_FINISH, as pack does; its argument is only as wide as uLong.
      total += d.ok() && size <= std::numeric_limits<uLong>::max()
                   ? deflateBound(&d.stream(), static_cast<uLong>(size))
                   : size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
    }
  }
  return total;
}

int AviMUF::WriteToFile(const path& output, const path& base, ProgressCallback cb, void* ctx) {
  // Cleared first, so that after a failed attempt ReadBack cannot pass on the values of an earlier
  // write.
  written_ = false;
  if (cb != nullptr) cb(ctx, 0, 0, 0, "Writing AviUtility file");
  // A link in the output's place is not followed: the file is written where it is named.
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  File out(fd >= 0 ? fdopen(fd, "wb") : nullptr);
  if (!out) {
    if (fd >= 0) ::close(fd);
    return kCannotOpen;
  }
  Sink sink(out.get());
  {
    File in(fopen(base.c_str(), "rb"));
    if (!in) return kNoBase;
    const int64_t length = xfile::GetLength(in.get());
    std::string bytes(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (xfile::Read(in.get(), &bytes[0], bytes.size()) != bytes.size()) return kShortBase;
    if (!sink.write(bytes)) return kWriteFailed;
  }
  const int32_t total = GetTotalFilesSize();
  // Covers both the -1 of an unusable set and a set of empty files, and keeps percentOf from
  // dividing by zero.
  if (total < 1) return kNothingToPack;
  uint32_t done = 0;
  std::string message;
  for (AviScriptEntry& e : entries_) {
    for (AviFileEntry& f : e.files) {
      const uint32_t before = done;
      const int p0 = percentOf(before, total);
      if (cb != nullptr)
        cb(ctx, p0, total, before,
           mfcx::xstr::Format(message, "Compressing file %s", f.source.c_str()).c_str());
      const int rc = pack(sink, f);
      if (rc != 0) return rc;
      if (cb != nullptr) {
        // Reports the middle of the member's share: one that spans 20 to 40 percent shows 30 here.
        const int p1 = percentOf(static_cast<double>(before) + f.uncompressed, total);
        cb(ctx, p0 + (p1 - p0) / 2, total, before,
           mfcx::xstr::Format(message, "Adding file %s", f.source.c_str()).c_str());
      }
      done += f.uncompressed;
    }
  }
  if (done == 0) return kPackFailed;
  std::string trailer;
  put32(trailer, static_cast<uint32_t>(count_));
  trailer += version_;
  trailer += marker_;
  // The table may be formed only now, after pack has set every member's offset and sizes.
  if (!sink.write(tocBytes()) || !sink.write(trailer)) return kWriteFailed;
  // A full medium may only show when the buffers go out.
  if (fclose(out.release()) != 0) return kWriteFailed;
  writtenBytes_ = sink.bytes();
  writtenCrc_ = sink.crc();
  written_ = true;
  if (cb != nullptr) cb(ctx, 100, 0, 0, "Done");
  return 0;
}

int AviMUF::ReadBack(const path& file) const {
  if (!written_) return kReadBackFailed;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // A file of another length is refused before any of it is read.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) != writtenBytes_)
    return kReadBackFailed;
  // On the medium before the caller renames it over the old update.
  if (::fsync(fd.get()) != 0) return kReadBackFailed;
  std::vector<char> buf(1 << 20);
  // Same start value and final inversion as in Sink, or the two CRCs could not match.
  uint32_t reg = 0xFFFFFFFFu;
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kReadBackFailed;
    if (n == 0) break;
    reg = CalcCRC::UpdateCRC32(reg, buf.data(), static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  return total == writtenBytes_ && (reg ^ 0xFFFFFFFFu) == writtenCrc_ ? 0 : kReadBackFailed;
}

// Leaves the written length and CRC alone, so ReadBack still works after the list is cleared.
void AviMUF::ClearEntries() {
  entries_.clear();
  count_ = 0;
}

// With the cursor at 100, a read of 4 seeks to 96, takes bytes 96 to 99 and leaves the cursor at
// 96.
bool AviMUF::readBack(void* buf, size_t n) {
  if (!file_ || static_cast<uint64_t>(pos_) < n) return false;
  pos_ -= static_cast<int64_t>(n);
  if (xfile::Seek(file_.get(), pos_, xfile::begin) != pos_) return false;
  return n == 0 || xfile::Read(file_.get(), buf, n) == n;
}

bool AviMUF::readWord(uint32_t& v) {
  unsigned char b[4];
  if (!readBack(b, sizeof b)) return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// The length is checked before it is used, since the bytes go into a fixed buffer. The caller
// passes the two codes, so a failure names the field it hit.
int AviMUF::readText(std::string& text, int lengthCode, int bytesCode) {
  uint32_t length = 0;
  if (!readWord(length) || length > kMaxText || length > pos_) return lengthCode;
  char buf[kMaxText + 1];
  if (!readBack(buf, length)) return bytesCode;
  text.assign(buf, length);
  return 0;
}

// Drops the previous list first. When ReadTOC fails midway, the entries read until then stay in
// the list, so it is complete only on 0.
int AviMUF::Open(const path& file) {
  file_.reset();
  marker_.assign(kMarker, kMarkerSize);
  version_.assign(kVersion, kVersionSize);
  ClearEntries();
  file_.reset(fopen(file.c_str(), "rb"));
  if (!file_) return kCannotOpen;
  int rc = 0;
  char marker[kMarkerSize];
  char version[kVersionSize];
  pos_ = xfile::GetLength(file_.get());
  // The trailer alone takes 4 + 4 + 13 = 21 bytes.
  if (pos_ <= 20 || !readBack(marker, sizeof marker)) {
    rc = kTooShort;
  } else if (std::string(marker, sizeof marker) != marker_) {
    rc = kNoMarker;
  } else if (!readBack(version, sizeof version)) {
    rc = kNoVersion;
  } else {
    // Kept for later: WriteToFile puts this version into the trailer it writes.
    version_.assign(version, sizeof version);
    rc = ReadTOC();
  }
  file_.reset();
  return rc;
}

// Needs the open file and the cursor just before the version text, as Open leaves them. With no
// file open the first read fails and the result is kBadEntryCount.
int AviMUF::ReadTOC() {
  uint32_t count = 0;
  if (!readWord(count) || count > pos_ / kMinEntry) return kBadEntryCount;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t extra = 0;
    if (!readWord(extra) || extra > pos_) return kBadType;
    // The extra block is stepped over unread.
    pos_ -= extra;
    uint8_t type = 0;
    if (!readBack(&type, 1)) return kBadType;
    std::string description, target;
    if (int rc = readText(description, kBadDescriptionLength, kBadDescription)) return rc;
    if (int rc = readText(target, kBadTargetLength, kBadTarget)) return rc;
    if (type == 1) {
      // Added before its members are read, because AddFileToEntry fills the front entry.
      AddScriptEntry(1, description, target, "", "");
      uint32_t files = 0;
      if (!readWord(files) || files > pos_ / kMinMember) return kBadFileCount;
      for (uint32_t k = 0; k < files; ++k) {
        std::string name;
        uint32_t flag = 0, compressed = 0, uncompressed = 0, offset = 0;
        if (int rc = readText(name, kBadNameLength, kBadName)) return rc;
        if (!readWord(flag)) return kBadFlag;
        if (!readWord(compressed)) return kBadCompressed;
        if (!readWord(uncompressed)) return kBadUncompressed;
        // Members lie before the table: one that ends past it is damage.
        if (!readWord(offset) || uint64_t(offset) + compressed > uint64_t(pos_)) return kBadOffset;
        // The range check before this adds in 64 bits, so an offset of 0xFFFFFFF0 with 0x20 bytes
        // cannot wrap round to a small end.
        AddFileToEntry(name, name, static_cast<int32_t>(flag), offset, compressed, uncompressed);
      }
    } else if (type == 4) {
      uint32_t texts = 0;
      if (!readWord(texts) || texts > pos_ / kMinText) return kBadTextCount;
      std::string third, fourth;
      for (uint32_t k = 0; k < texts; ++k) {
        uint32_t vfr = 0;
        std::string text;
        if (!readWord(vfr)) return kBadVfrWord;
        if (int rc = readText(text, kBadTextLength, kBadText)) return rc;
        // Texts after the second are still read, to keep the cursor in step, but not kept.
        if (k == 0) third = text;
        if (k == 1) fourth = text;
      }
      AddScriptEntry(4, description, target, third, fourth);
    } else if (type == 0) {
      AddScriptEntry(0, description, target, "", "");
      uint32_t zero = 0;
      if (!readWord(zero)) return kBadType;
    } else {
      AddScriptEntry(type, description, target, "", "");
    }
  }
  return 0;
}
