/*
 * Reads regions.dat, whose fixed-length records hold a key, code and name, and converts coverage
 * codes to packed 32-bit keys and back. Open derives the record layout from the file size, and
 * ReadLine walks the records from the current position. InitCoverageTypes or CheckForCoverageTypes
 * has to run after Open and before the coverage queries, which search the key lists that pass
 * collects. The CodesNKeys conversions use no file.
 */
#include "RegionFile.h"

#include "ChartFolder.h"
#include "wisplog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

std::string FieldText(const unsigned char* p, int len) {
  // A value filling its whole field has no zero byte, so the search is bounded by the field
  // length.
  return std::string(reinterpret_cast<const char*>(p),
                     strnlen(reinterpret_cast<const char*>(p), size_t(len)));
}

uint32_t KeyValue(const std::string& text) {
  return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

RegionFile::RegionFile() = default;
RegionFile::~RegionFile() = default;

int RegionFile::Open(const std::string& path) {
  file_.reset(fopen(ChartFolder::ResolvePath(path).c_str(), "rb"));
  if (!file_) return 0;
  struct stat st;
  fileSize_ = fstat(fileno(file_.get()), &st) == 0 ? st.st_size : 0;
  // Only the size tells the layouts apart: 880 bytes divide by 88 and mean a 32-byte key, 660 do
  // not and mean 10. An empty file also gets 32.
  keyLength_ = fileSize_ % 88 == 0 ? 32 : 10;
  recordLength_ = keyLength_ + codeLength_ + nameLength_;
  return 1;
}

int RegionFile::Close() {
  file_.reset();
  return 0;
}

void RegionFile::SeekToBegin() {
  if (file_) fseeko(file_.get(), 0, SEEK_SET);
}

int RegionFile::GetLineCount() const { return file_ ? static_cast<int>(fileSize_ / recordLength_) : 0; }

int RegionFile::ReadLine(std::string& key, std::string& code, std::string& name) {
  unsigned char rec[88];
  const size_t len = static_cast<size_t>(recordLength_);
  if (!file_ || fread(rec, 1, len, file_.get()) != len) return 0;
  // Bytes are stored complemented: 0xCE reads as 0x31, the digit 1.
  for (size_t i = 0; i < len; ++i) rec[i] = static_cast<unsigned char>(~rec[i]);
  key = FieldText(rec, keyLength_);
  code = FieldText(rec + keyLength_, codeLength_);
  name = FieldText(rec + keyLength_ + codeLength_, nameLength_);
  return 1;
}

int RegionFile::CheckForCoverageTypes(int& ifr, int& vfr, int& aptDiagramOnly) {
  ifr = vfr = aptDiagramOnly = 0;
  if (!file_) {
    wisplog::GetInstance()->Log(LL_DBG1, "RegionFile::CheckForCoverageTypes",
                                "error - regions.dat not opened");
    return 0;
  }
  std::string key, code, name;
  // Starts at the current position and appends to the key lists. A second pass needs SeekToBegin
  // to find records, and then adds the same keys again.
  while (ReadLine(key, code, name)) {
    const uint32_t k = KeyValue(key);
    const char last = code.empty() ? '\0' : code.back();
    // A code ending in 7 counts twice: codes ending in 1, 6 and 7 give ifr 2, vfr 1,
    // aptDiagramOnly 1.
    if (last != '6') {
      ifrKeys_.push_back(k);
      ++ifr;
    } else {
      vfrKeys_.push_back(k);
      ++vfr;
    }
    if (last == '7') {
      aptDiagramKeys_.push_back(k);
      ++aptDiagramOnly;
    }
  }
  return 1;
}

void RegionFile::InitCoverageTypes() {
  int a, b, c;
  CheckForCoverageTypes(a, b, c);
}

bool RegionFile::IsVFRCoverage(uint32_t key) const {
  return std::find(vfrKeys_.begin(), vfrKeys_.end(), key) != vfrKeys_.end();
}
bool RegionFile::IsVFRCoverage(const std::string& key) const { return IsVFRCoverage(KeyValue(key)); }
bool RegionFile::IsAptDiagramOnlyCoverage(uint32_t key) const {
  return std::find(aptDiagramKeys_.begin(), aptDiagramKeys_.end(), key) != aptDiagramKeys_.end();
}
bool RegionFile::IsAptDiagramOnlyCoverage(const std::string& key) const {
  return IsAptDiagramOnlyCoverage(KeyValue(key));
}

// Returns 0 and leaves key untouched for a null code or one of three characters or fewer.
int CodesNKeys::Code2Key(const char* code, uint32_t& key) {
  const size_t len = code == nullptr ? 0 : strlen(code);
  if (len <= 3) {
    wisplog::GetInstance()->Log(LL_DBG1, "Code2Key", "error - bad arguments were passed to function.");
    return 0;
  }
  // Codes come from the maker: a short one ("123A") lacks the second letter or the number, and
  // the missing characters count as the terminating zero rather than being read past it.
  const auto at = [&](size_t i) { return i < len ? code[i] : '\0'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t digits = digit(code[2]) ? 3 : digit(code[1]) ? 2 : 1;
  const uint32_t n = digits == 1 ? static_cast<uint32_t>(code[0] - '0')
                                 : static_cast<uint32_t>(atoi(std::string(code, digits).c_str()));
  const uint32_t l1 = static_cast<uint32_t>(static_cast<unsigned char>(at(digits)) - 'A');
  const uint32_t l2 = static_cast<uint32_t>(static_cast<unsigned char>(at(digits + 1)) - 'A');
  // strtol is what atol does, without its undefined result for a number out of range.
  const uint32_t v = digits + 2 < len ? static_cast<uint32_t>(strtol(code + digits + 2, nullptr, 10)) : 0;
  // From the top byte down: high byte of v, the two letters at four bits each, n, low byte of v.
  // Letters past P or an n above 255 spill into their neighbours. "1AB6" gives 0x00010106.
  const uint32_t h = (n << 8) + (v & 0xFFu) + (l2 << 16) + (l1 << 20) + ((v & 0xFF00u) << 16);
  uint32_t k = 0;
  // Interleaves the halves two bits at a time, the low half's pair going above the high half's.
  // 0x00010106 becomes 0x00040049.
  for (int i = 0; i < 8; ++i) {
    const uint32_t low = (h >> (2 * i)) & 3u;
    const uint32_t high = (h >> (16 + 2 * i)) & 3u;
    k |= ((low << 2) | high) << (4 * i);
  }
  key = k;
  return 1;
}

void CodesNKeys::Key2Code(uint32_t key, std::string& code) {
  uint32_t h = 0;
  for (int i = 0; i < 8; ++i) {
    const uint32_t nibble = (key >> (4 * i)) & 0xFu;
    h |= ((nibble >> 2) & 3u) << (2 * i);
    h |= (nibble & 3u) << (16 + 2 * i);
  }
  char buf[32];
  // Numbers come back zero-padded, so the key made from "1AB6" returns "001AB00006".
  snprintf(buf, sizeof buf, "%03u%c%c%05u", (h >> 8) & 0xFFu, 'A' + ((h >> 20) & 0xF),
           'A' + ((h >> 16) & 0xF), (h & 0xFFu) + 256u * ((h >> 24) & 0xFFu));
  code = buf;
}
