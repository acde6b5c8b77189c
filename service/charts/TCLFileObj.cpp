/*
 * Reads the header and tagged blocks of a chart file and writes a copy in which half a byte of
 * block 101 is changed. Open drops what the previous file left and calls ReadHeader, which walks
 * fields whose presence depends on flag bytes and notes where the header ends. CreateNewNoGeoRef
 * needs a successful Open first: it reads the same handle again, guided by the flags, header end
 * and size found then. A signed file gets a new 6-byte trailer, computed from the finished output.
 */
#include "TCLFileObj.h"

#include "CalcCRC.h"
#include "wisplog.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

namespace {

// The position of a tag here is its index in blocks_, so 103 is slot 2 and 150 is slot 4. The
// list, blocks_ and the loop in KeptSlot must keep the same length.
const int kKeptTags[5] = {101, 102, 103, 104, 150};

bool Read(FILE* f, void* buf, size_t n) { return fread(buf, 1, n, f) == n; }
bool ReadU8(FILE* f, uint8_t& v) { return Read(f, &v, 1); }
// Low byte first: the bytes 58 4F give 0x4F58.
bool ReadU16(FILE* f, uint16_t& v) {
  unsigned char b[2];
  if (!Read(f, b, 2)) return false;
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}
// Reads instead of seeking, because a seek past the end of the file succeeds while a short read is
// noticed.
bool Skip(FILE* f, size_t n) {
  unsigned char b[256];
  while (n > 0) {
    const size_t k = n < sizeof b ? n : sizeof b;
    if (!Read(f, b, k)) return false;
    n -= k;
  }
  return true;
}
bool Copy(FILE* in, FILE* out, uint64_t n) {
  unsigned char b[65536];
  while (n > 0) {
    const size_t k = n < sizeof b ? static_cast<size_t>(n) : sizeof b;
    if (!Read(in, b, k) || fwrite(b, 1, k, out) != k) return false;
    n -= k;
  }
  return true;
}

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};

}  // namespace

TCLFileObj::TCLFileObj() = default;
TCLFileObj::~TCLFileObj() = default;

int TCLFileObj::KeptSlot(int tag) {
  for (int i = 0; i < 5; ++i)
    if (kKeptTags[i] == tag) return i;
  return -1;
}

const std::vector<uint8_t>* TCLFileObj::block(int tag) const {
  const int slot = KeptSlot(tag);
  return slot < 0 ? nullptr : blocks_[slot].get();
}

void TCLFileObj::Close() { file_.reset(); }

int TCLFileObj::Open(const std::string& path) {
  Close();
  for (auto& b : blocks_) b.reset();
  signed_ = false;
  trailerCrc_ = 0;
  file_.reset(fopen(path.c_str(), "rb"));
  if (!file_) return 1;
  struct stat st;
  // If fstat fails the size is 0: a signed file is then refused by the length test in ReadHeader,
  // and a copy by the end < pos test.
  fileSize_ = fstat(fileno(file_.get()), &st) == 0 ? st.st_size : 0;
  return ReadHeader() ? 0 : 1;
}

bool TCLFileObj::ReadHeader() {
  FILE* f = file_.get();
  unsigned char h[6];
  if (!Read(f, h, sizeof h)) return false;
  id_ = static_cast<uint16_t>(h[0] | (h[1] << 8));
  version_ = h[2];
  sign_ = h[3];
  numPics_ = static_cast<uint16_t>(h[4] | (h[5] << 8));
  wisplog::GetInstance()->LogFmt(LL_DBG3, "TCLFileObj", "Header: id=0x%x version=%d sign=0x%x numpics=%d\n",
                                 id_, version_, sign_, numPics_);
  if (id_ != 0x4F58 || numPics_ != 1 || version_ <= 3) return false;
  if (sign_ & 0x80) {
    // The trailer is 6 bytes; a signed file too short to hold it and its header is refused.
    unsigned char crc[4];
    if (fileSize_ < 6 + 6 || fseeko(f, -4, SEEK_END) != 0 || !Read(f, crc, 4)) return false;
    trailerCrc_ = uint32_t(crc[0]) | uint32_t(crc[1]) << 8 | uint32_t(crc[2]) << 16 | uint32_t(crc[3]) << 24;
    signed_ = true;
    // Back to byte 6, just after the fixed part, where the picture name starts.
    if (fseeko(f, 6, SEEK_SET) != 0) return false;
  }
  // The low half of the byte is the subversion and the top bit marks a signature: 0x82 is signed
  // with subversion 2.
  subversion_ = sign_ & 0x0F;
  wisplog::GetInstance()->LogFmt(LL_DBG3, "TCLFileObj", "Subversion: %d\n", subversion_);
  // Eight bytes go into a nine-byte buffer, so the zeroed last byte ends the string.
  memset(picName_, 0, sizeof picName_);
  if (!Read(f, picName_, 8)) return false;
  wisplog::GetInstance()->LogFmt(LL_DBG3, "TCLFileObj", "PicName \"%s\"\n", picName_);
  if (!ReadU8(f, flags1_)) return false;
  // Cleared because the byte is read only when flags1_ has its top bit set; a value from an
  // earlier file would make the tests below consume bytes that are not there.
  flags2_ = 0;
  opt1_ = opt2_ = 0;
  if ((flags1_ & 0x80) && !ReadU8(f, flags2_)) return false;
  if ((flags2_ & 0x80) && !ReadU8(f, opt1_)) return false;
  if ((flags2_ & 0x40) && !ReadU8(f, opt2_)) return false;
  if ((flags1_ & 0x04) && !Skip(f, 4)) return false;
  if ((flags1_ & 0x02) && !Skip(f, 1)) return false;
  // A count byte, then three bytes per item: a count of 5 skips 15 bytes.
  if (flags1_ & 0x01) {
    uint8_t count = 0;
    if (!ReadU8(f, count) || !Skip(f, size_t(count) * 3)) return false;
  }
  if ((flags2_ & 0x20) && !Skip(f, 8)) return false;
  // Taken before the block count, since CreateNewNoGeoRef copies everything up to here unchanged
  // and then goes through the blocks itself.
  headerEnd_ = ftello(f);
  if (!(flags2_ & 0x08)) return true;
  uint16_t blocks = 0;
  if (!ReadU16(f, blocks)) return false;
  for (int i = 0; i < blocks; ++i) {
    uint16_t tag = 0, len = 0;
    if (!ReadU16(f, tag) || !ReadU16(f, len)) return false;
    const int slot = KeptSlot(tag);
    if (slot < 0) {
      if (!Skip(f, len)) return false;
      continue;
    }
    auto content = std::make_unique<std::vector<uint8_t>>(len);
    if (!Read(f, content->data(), len)) return false;
    // If a tag occurs twice, the later block replaces the earlier one.
    blocks_[slot] = std::move(content);
  }
  return true;
}

int TCLFileObj::CreateNewNoGeoRef(const std::string& output) {
  FILE* in = file_.get();
  if (in == nullptr) return 1;
  int rc = 0;
  {
    std::unique_ptr<FILE, FileCloser> out(fopen(output.c_str(), "wb"));
    if (!out) return 2;
    if (fseeko(in, 0, SEEK_SET) != 0 || !Copy(in, out.get(), static_cast<uint64_t>(headerEnd_))) return 1;
    if (flags2_ & 0x08) {
      uint16_t blocks = 0;
      if (!ReadU16(in, blocks)) return 1;
      const unsigned char b[2] = {static_cast<unsigned char>(blocks),
                                  static_cast<unsigned char>(blocks >> 8)};
      if (fwrite(b, 1, 2, out.get()) != 2) return 2;
      std::vector<uint8_t> content;
      for (int i = 0; i < blocks; ++i) {
        uint16_t tag = 0, len = 0;
        if (!ReadU16(in, tag) || !ReadU16(in, len)) return 1;
        try {
          content.resize(len);
        } catch (const std::bad_alloc&) {
          return 3;
        }
        if (!Read(in, content.data(), len)) return 1;
        // Sets the upper half of byte 14 to 3 and keeps the lower half, so 0x15 becomes 0x35. The
        // length stays the same; a block under 15 bytes is copied as it is.
        if (tag == 101 && len >= 15) content[14] = static_cast<uint8_t>((content[14] & 0x0F) | 0x30);
        const unsigned char th[4] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
                                     static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8)};
        if (fwrite(th, 1, 4, out.get()) != 4 || fwrite(content.data(), 1, len, out.get()) != len) return 2;
      }
    }
    const int64_t pos = ftello(in);
    // The old trailer is left out: in a signed file of 1000 bytes with pos at 200, 794 bytes are
    // copied.
    const int64_t end = fileSize_ - (signed_ ? 6 : 0);
    // A trailer that overlaps the header or blocks means the file is damaged.
    if (pos < 0 || end < pos) return 1;
    if (!Copy(in, out.get(), static_cast<uint64_t>(end - pos))) return 1;
    // Closed by hand so that a failed flush is reported, and so that the CRC below, which opens
    // the file by name, sees all of it.
    if (fclose(out.release()) != 0) return 2;
  }
  if (!signed_) return rc;
  const uint32_t crc = CalcCRC::CalcFileCRC32Q(output.c_str(), 0, nullptr, nullptr);
  std::unique_ptr<FILE, FileCloser> out(fopen(output.c_str(), "r+b"));
  if (!out || fseeko(out.get(), 0, SEEK_END) != 0) return 2;
  // Two zero bytes, then the CRC low byte first, which is how ReadHeader takes it from the last
  // four bytes.
  const unsigned char trailer[6] = {0,
                                    0,
                                    static_cast<unsigned char>(crc),
                                    static_cast<unsigned char>(crc >> 8),
                                    static_cast<unsigned char>(crc >> 16),
                                    static_cast<unsigned char>(crc >> 24)};
  if (fwrite(trailer, 1, 6, out.get()) != 6 || fclose(out.release()) != 0) return 2;
  return 0;
}
