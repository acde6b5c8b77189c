/*
 * Reads and writes dBASE tables and their memo files through one record buffer. Open parses the
 * header and field list, Query or ReadRecord brings a record into record_, and the field getters
 * and setters work on those bytes until WriteRecord sends them out. To build a table, AddNewField
 * comes before Create, and WriteRecordCount must follow the records because Create writes a count
 * of zero. Reads may be served from a read-ahead block, which Position empties whenever the place
 * in the file changes.
 */
#include "DBFFile.h"

#include "ChartFolder.h"
#include "wisplog.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <limits>

namespace {

const char* kWhite = " \t\f\r\n";

// Table numbers are little-endian; putting them together byte by byte makes the result independent
// of the host's byte order and alignment.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int64_t StreamSize(FILE* f) {
  struct stat st;
  // The flush comes first because fstat does not see bytes still in the stream's buffer. A null
  // stream gives -1, which MemoText takes as having no memo file.
  if (f == nullptr || fflush(f) != 0 || fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

void TrimRight(std::string& s) {
  const size_t end = s.find_last_not_of(kWhite);
  s.erase(end == std::string::npos ? 0 : end + 1);
}

wisplog* Log() { return wisplog::GetInstance(); }

// Blanks (and the zero bytes of a cleared field) on either side are padding: numbers are
// written left-aligned by this program and right-aligned by the maker. What is left keeps its
// sign and decimal point; leading zeros of the whole part go, as they always have.
std::string NumericText(std::string s) {
  // The zero byte is added by count, since a string literal would end at it.
  const std::string withZero = std::string(kWhite) + std::string(1, '\0');
  const size_t first = s.find_first_not_of(withZero);
  if (first == std::string::npos) return "0";
  s = s.substr(first, s.find_last_not_of(withZero) - first + 1);
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  const size_t digitsFrom = i;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
  const size_t wholeEnd = i;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && isdigit(static_cast<unsigned char>(s[i]));) ++i;
  const bool anyDigit = s.find_first_of("0123456789") != std::string::npos;
  // Text with other characters in it, such as "12A", is logged and returned trimmed but otherwise
  // unchanged.
  if (i != s.size() || !anyDigit) {
    Log()->Log(LL_DBG1, "DBFFile::GetFieldValue", "error - dbf numeric field is not a number");
    return s;
  }
  // One digit of the whole part is kept, so "000" becomes "0". For "-007.50" the digits start at 1
  // and end at 4, two zeros are erased, and "-7.50" is left.
  size_t zeros = digitsFrom;
  while (zeros + 1 < wholeEnd && s[zeros] == '0') ++zeros;
  return s.erase(digitsFrom, zeros - digitsFrom);
}

}  // namespace

DBFFile::DBFFile(int readAhead) : readAhead_(readAhead) {}

DBFFile::~DBFFile() = default;

int DBFFile::Open(const std::string& path) {
  // Clearing the state of the previous table lets one object open several tables in turn.
  file_.reset();
  memo_.reset();
  fields_.clear();
  record_.clear();
  blockRecords_ = blockNext_ = 0;
  const ChartFolder::path table = ChartFolder::ResolvePath(path);
  file_.reset(fopen(table.c_str(), "rb"));
  if (!file_ || !ReadHeaderInfo()) return 0;
  // The memo file's name is the table's with its last character replaced by 't'.
  std::string memoName = table.filename().string();
  if (!memoName.empty()) {
    // "notams.dbf" gives "notams.dbt". "NOTAMS.DBF" gives a name of mixed case, which Find still
    // matches. Without a memo file the table opens all the same, and memo fields then give their
    // stored text.
    memoName.back() = 't';
    ChartFolder::path memoPath;
    if (ChartFolder::Find(table.parent_path(), memoName, memoPath))
      memo_.reset(fopen(memoPath.c_str(), "rb"));
  }
  return 1;
}

bool DBFFile::ReadHeaderInfo() {
  fileSize_ = StreamSize(file_.get());
  if (fileSize_ < 0 || fread(header_, 1, sizeof header_, file_.get()) != sizeof header_) return false;
  recordCount_ = U32(header_ + 4);
  headerLength_ = U16(header_ + 8);
  recordLength_ = U16(header_ + 10);
  // A header longer than the file, or a record without room for its delete flag, is not a table.
  if (headerLength_ < 32 || headerLength_ > fileSize_ || recordLength_ < 1) return false;
  // The division drops the end mark that follows the descriptors: a header of 97 bytes leaves 65,
  // which makes two fields.
  const int count = (headerLength_ - 32) / 32;
  fields_.reserve(static_cast<size_t>(count));
  // Byte 0 of a record is its delete flag, so the first field starts at 1.
  int offset = 1;
  for (int i = 0; i < count; ++i) {
    unsigned char d[32];
    if (fread(d, 1, sizeof d, file_.get()) != sizeof d) return false;
    Field f;
    // A name that fills its 11 bytes has no closing zero, hence the bounded length.
    f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
    f.type = static_cast<char>(d[11]);
    if (f.type == 'N') {
      f.length = d[16];
      f.decimals = d[17];
    } else {
      // Other types use both bytes as one length, which lets a text field go past 255: the bytes
      // 0x2C 0x01 mean 300.
      f.length = U16(d + 16);
    }
    f.offset = offset;
    // Fields must lie within the record the header declares.
    if (offset + f.length > recordLength_) return false;
    offset += f.length;
    fields_.push_back(f);
  }
  unsigned char term = 0;
  // The end mark is read for the log; its value or absence does not fail the table.
  const size_t n = fread(&term, 1, 1, file_.get());
  Log()->LogFmt(LL_DBG4, "DBFFile::ReadHeaderInfo", "found a [%x] read length:%lu", term,
                static_cast<unsigned long>(n));
  return true;
}

void DBFFile::AddNewField(const std::string& name, char type, int length) {
  Field f;
  // Create copies the name into the 11 bytes in front of the type byte, so a longer one would run
  // into it.
  f.name = name.substr(0, 11);
  f.type = type;
  f.length = length;
  fields_.push_back(f);
}

// Returns 1 when the table is ready for records, 0 when the layout is too large or the header
// could not be written and read back, and -1 when the file cannot be opened. The size checks come
// before the open, so a refused layout does not truncate an existing file.
int DBFFile::Create(const std::string& path) {
  // Starts at 1 for the delete flag. The sum is 64 bits wide so that it cannot wrap before it is
  // checked.
  int64_t recordLength = 1;
  for (const Field& f : fields_) {
    if (f.length < 0 || f.length > 0xFFFF) return 0;
    recordLength += f.length;
  }
  const int64_t headerLength = 32 + 32 * static_cast<int64_t>(fields_.size()) + 1;
  // Both lengths are stored in 16 bits. For the header that allows at most 2046 fields: 32 + 32 *
  // 2046 + 1 is 65505.
  if (recordLength > 0xFFFF || headerLength > 0xFFFF) return 0;

  unsigned char hdr[32] = {};
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  hdr[0] = 3;
  // tm_year counts from 1900, so 2024 is stored as 124; tm_mon counts from 0 and needs the 1 added
  // below.
  hdr[1] = static_cast<unsigned char>(utc.tm_year);
  hdr[2] = static_cast<unsigned char>(utc.tm_mon + 1);
  hdr[3] = static_cast<unsigned char>(utc.tm_mday);
  PutU16(hdr + 8, static_cast<uint32_t>(headerLength));
  PutU16(hdr + 10, static_cast<uint32_t>(recordLength));

  FilePtr f(fopen(path.c_str(), "w+b"));
  if (!f) {
    Log()->LogFmt(LL_DBG1, "DBFFile::Create", "error - could not open file: %s", path.c_str());
    return -1;
  }
  file_ = std::move(f);
  bool ok = fwrite(hdr, 1, sizeof hdr, file_.get()) == sizeof hdr;
  for (const Field& fld : fields_) {
    unsigned char d[32] = {};
    memcpy(d, fld.name.data(), fld.name.size());
    d[11] = static_cast<unsigned char>(fld.type);
    PutU16(d + 16, static_cast<uint32_t>(fld.length));
    ok = ok && fwrite(d, 1, sizeof d, file_.get()) == sizeof d;
  }
  const unsigned char term = 0x0D;
  ok = ok && fwrite(&term, 1, 1, file_.get()) == 1;
  // The requested fields have served their purpose. Reading the new header back builds the list
  // again, now with the offsets that the setters need.
  fields_.clear();
  record_.clear();
  if (!ok || fseeko(file_.get(), 0, SEEK_SET) != 0 || !ReadHeaderInfo()) return 0;
  // Leaves the stream behind the header, where WriteRecord puts the first record.
  fseeko(file_.get(), 0, SEEK_END);
  return 1;
}

int DBFFile::Close() {
  // Buffered records reach the file here; a table that could not take them is not closed well.
  const bool flushed = !file_ || fclose(file_.release()) == 0;
  memo_.reset();
  fields_.clear();
  record_.clear();
  blockRecords_ = blockNext_ = 0;
  return flushed ? 1 : 0;
}

int DBFFile::GetFieldNumber(const char* name) const {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (strcasecmp(fields_[i].name.c_str(), name) == 0) return static_cast<int>(i);
  return -1;
}

// Turns a bad index into null, including the -1 that GetFieldNumber gives for an unknown name. A
// missing field therefore reads as empty and is ignored when set.
const DBFFile::Field* DBFFile::FieldAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return nullptr;
  return &fields_[static_cast<size_t>(index)];
}

std::string DBFFile::GetFieldName(int index) const {
  const Field* f = FieldAt(index);
  return f != nullptr ? f->name : std::string();
}

char DBFFile::GetFieldType(int index) const {
  const Field* f = FieldAt(index);
  return f != nullptr ? f->type : 0;
}

int DBFFile::GetFieldLength(int index) const {
  const Field* f = FieldAt(index);
  return f != nullptr ? f->length : 0;
}

// The length that the header implies, not the one on disk; the last byte is for the end-of-file
// mark. A header of 97 bytes and 3 records of 20 give 158.
int64_t DBFFile::FileLen() const {
  return int64_t(recordLength_) * int64_t(recordCount_) + int64_t(headerLength_) + 1;
}

// The buffer is one byte longer than a record, and the getters test for that size to see that a
// record buffer exists for this table. A new buffer is all blanks, so its delete flag says not
// deleted and unset fields stay blank.
void DBFFile::EnsureRecordBuffer() {
  if (record_.size() != static_cast<size_t>(recordLength_) + 1)
    record_.assign(static_cast<size_t>(recordLength_) + 1, ' ');
}

bool DBFFile::Position(int64_t index) {
  // Records read ahead belong to the old place in the file and would otherwise be served next.
  blockRecords_ = blockNext_ = 0;
  if (!file_ || index < 0) return false;
  return fseeko(file_.get(), static_cast<off_t>(headerLength_ + index * recordLength_), SEEK_SET) == 0;
}

bool DBFFile::ReadOne() {
  if (!file_ || recordLength_ < 1) return false;
  EnsureRecordBuffer();
  const size_t rl = static_cast<size_t>(recordLength_);
  if (readAhead_ <= 0) return fread(record_.data(), 1, rl, file_.get()) == rl;
  if (blockNext_ == blockRecords_) {
    block_.resize(rl * static_cast<size_t>(readAhead_));
    // Counting in whole records keeps a partial one at the end, such as a lone end-of-file mark,
    // from being served. With a read-ahead of 100, a table of 250 records is fetched as 100, 100
    // and 50.
    blockRecords_ = fread(block_.data(), rl, static_cast<size_t>(readAhead_), file_.get());
    blockNext_ = 0;
    if (blockRecords_ == 0) return false;
  }
  memcpy(record_.data(), block_.data() + blockNext_ * rl, rl);
  ++blockNext_;
  return true;
}

// Needs a record in the buffer already. It moves on until one is not marked deleted and returns 0
// when the count or the file runs out.
int DBFFile::SkipDeleted() {
  while (record_[0] == '*') {
    ++current_;
    if (current_ == static_cast<int64_t>(recordCount_) || !ReadOne()) return 0;
  }
  return 1;
}

int DBFFile::Query() {
  current_ = 0;
  if (!Position(0) || !ReadOne()) return 0;
  return SkipDeleted();
}

int DBFFile::NextRecord() {
  ++current_;
  // The header's count ends the walk, so bytes after the last record are not taken for another
  // one.
  if (current_ == static_cast<int64_t>(recordCount_) || !ReadOne()) return 0;
  return SkipDeleted();
}

// A negative index means the next record. If the asked-for record is deleted, the next live one is
// delivered instead, and current_ then lies beyond the index.
int DBFFile::ReadRecord(int index) {
  if (index < 0) return NextRecord();
  current_ = index;
  if (!Position(index) || !ReadOne()) return 0;
  return SkipDeleted();
}

// The field holds a block number as text: "        12" leads to byte 12 * 512 = 6144 of the memo
// file. With asStored the text keeps its zero bytes and trailing blanks, as a copy of the memo
// needs.
std::string DBFFile::MemoText(const std::string& stored, bool asStored) {
  size_t i = 0;
  while (i < stored.size() && stored[i] == ' ') ++i;
  uint64_t block = 0;
  for (; i < stored.size() && stored[i] >= '0' && stored[i] <= '9'; ++i) {
    block = block * 10 + static_cast<uint64_t>(stored[i] - '0');
    if (block > (1ull << 50)) break;  // far past any file; saturate instead of wrapping
  }
  const int64_t memoSize = StreamSize(memo_.get());
  const uint64_t start = block * 512;
  unsigned char head[8];
  // The size test comes first, so a missing memo file or a block beyond the end is neither sought
  // nor read.
  const bool headRead = memoSize >= 0 && start + sizeof head <= static_cast<uint64_t>(memoSize) &&
                        fseeko(memo_.get(), static_cast<off_t>(start), SEEK_SET) == 0 &&
                        fread(head, 1, sizeof head, memo_.get()) == sizeof head;
  const bool marked = headRead && U32(head) == 0x0008FFFFu;
  // A dBASE III memo (table version 0x83) has no header: its text runs to 0x1A 0x1A. Block 0 is
  // the file's header, so a blank field there holds no memo.
  if (!marked && header_[0] == 0x83 && memoSize >= 0 && start < static_cast<uint64_t>(memoSize))
    return block == 0 ? std::string() : TerminatedMemoText(start, static_cast<uint64_t>(memoSize), asStored);
  // The stored length counts the 8 header bytes too: 108 means 100 bytes of text. A length of 8 or
  // less, or a block without the marker, gives back the field's own text.
  const uint32_t total = marked ? U32(head + 4) : 0;
  if (total <= 8) {
    Log()->Log(LL_DBG1, "DBFFile::GetFieldValue", "error - dbf field length is incorrect");
    return stored;
  }
  // A stored length past the end of the file gives the bytes that are there.
  uint64_t want = total - 8;
  // Cannot go below zero, because the header was found to lie wholly inside the file.
  const uint64_t available = static_cast<uint64_t>(memoSize) - (start + sizeof head);
  if (want > available) want = available;
  std::string text(static_cast<size_t>(want), '\0');
  text.resize(fread(&text[0], 1, text.size(), memo_.get()));
  if (asStored) return text;
  // For ordinary reading, the text ends at its first zero byte.
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.erase(zero);
  TrimRight(text);
  return text;
}

// Reads block by block until the end mark turns up. If the file ends without one, what was read is
// still returned, and the lack is logged.
std::string DBFFile::TerminatedMemoText(uint64_t start, uint64_t memoSize, bool asStored) {
  std::string text;
  if (fseeko(memo_.get(), static_cast<off_t>(start), SEEK_SET) != 0) return text;
  char buf[512];
  size_t end = std::string::npos;
  while (end == std::string::npos && start + text.size() < memoSize) {
    const size_t n = fread(buf, 1, sizeof buf, memo_.get());
    if (n == 0) break;
    // Search from one byte back, so a terminator split over two blocks is found.
    const size_t from = text.empty() ? 0 : text.size() - 1;
    text.append(buf, n);
    end = text.find("\x1A\x1A", from);
  }
  if (end == std::string::npos)
    Log()->Log(LL_DBG1, "DBFFile::GetFieldValue", "error - dbf memo has no end mark");
  else
    text.erase(end);
  if (!asStored) TrimRight(text);
  return text;
}

void DBFFile::GetFieldValue(int index, std::string& out) {
  out.clear();
  const Field* f = FieldAt(index);
  // Before a first record has been read or set up, the result is empty.
  if (f == nullptr || record_.size() != static_cast<size_t>(recordLength_) + 1) return;
  const char* p = reinterpret_cast<const char*>(record_.data()) + f->offset;
  const size_t len = static_cast<size_t>(f->length);
  if (f->type == 'M') {
    out.assign(p, len);
    if (memo_)
      out = MemoText(out, false);
    else
      TrimRight(out);
  } else if (f->type == 'N') {
    out = NumericText(std::string(p, len));
  } else if (len == 0) {
    Log()->Log(LL_DBG1, "DBFFile::GetFieldValue", "error - dbf field length is zero");
  } else {
    out.assign(p, len);
    TrimRight(out);
  }
}

void DBFFile::GetMemoText(int index, std::string& out) {
  const Field* f = FieldAt(index);
  // Fields other than memos, and tables without a memo file, fall back to the ordinary value.
  if (f == nullptr || f->type != 'M' || !memo_ || record_.size() != static_cast<size_t>(recordLength_) + 1) {
    GetFieldValue(index, out);
    return;
  }
  out = MemoText(
      std::string(reinterpret_cast<const char*>(record_.data()) + f->offset, static_cast<size_t>(f->length)),
      true);
}

// Gives the bytes as they stand apart from trailing white space: a numeric "  007" keeps its
// blanks and zeros where GetFieldValue gives "7", and a memo field gives its block number, not its
// text.
void DBFFile::GetFieldValueRaw(const std::string& name, std::string& out) const {
  out.clear();
  const Field* f = FieldAt(GetFieldNumber(name));
  if (f == nullptr || record_.size() != static_cast<size_t>(recordLength_) + 1) return;
  if (f->length == 0) {
    Log()->Log(LL_DBG1, "DBFFile::GetFieldValueRaw", "error - dbf field length is zero");
    return;
  }
  out.assign(reinterpret_cast<const char*>(record_.data()) + f->offset, static_cast<size_t>(f->length));
  TrimRight(out);
}

void DBFFile::SetFieldValue(int index, const std::string& value) {
  const Field* f = FieldAt(index);
  if (f == nullptr) return;
  EnsureRecordBuffer();
  unsigned char* p = record_.data() + f->offset;
  // Blanking the whole field first removes the rest of a longer old value. A value wider than the
  // field is cut: "12345" in three bytes becomes "123".
  memset(p, ' ', static_cast<size_t>(f->length));
  memcpy(p, value.data(), std::min(value.size(), static_cast<size_t>(f->length)));
}

void DBFFile::SetFieldValue(int index, int value) { SetFieldValue(index, std::to_string(value)); }

void DBFFile::SetFieldValueZero(const std::string& name) {
  const Field* f = FieldAt(GetFieldNumber(name));
  if (f == nullptr) return;
  EnsureRecordBuffer();
  // Fills with zero bytes, not blanks or the digit; NumericText counts them as padding, so a
  // numeric field reads as "0".
  memset(record_.data() + f->offset, 0, static_cast<size_t>(f->length));
}

// Writes at the stream's present position, which with read-ahead is not that of the current
// record. A null argument means the table's own file.
bool DBFFile::WriteRecord(FILE* out) {
  FILE* f = out != nullptr ? out : file_.get();
  if (f == nullptr) return false;
  EnsureRecordBuffer();
  const size_t rl = static_cast<size_t>(recordLength_);
  return fwrite(record_.data(), 1, rl, f) == rl;
}

// Copies the header bytes from the file instead of building them from fields_, so the descriptors
// pass on unchanged. The source's record count goes along with them, so WriteRecordCount has to
// correct it once the records are written.
bool DBFFile::WriteHeader(FILE* out) {
  if (out == nullptr || !file_ || headerLength_ < 32) return false;
  const off_t keep = ftello(file_.get());
  std::vector<unsigned char> copy(static_cast<size_t>(headerLength_));
  const bool read =
      fseeko(file_.get(), 0, SEEK_SET) == 0 && fread(copy.data(), 1, copy.size(), file_.get()) == copy.size();
  // Goes back to where reading stood, so a walk through the records can continue after the copy.
  fseeko(file_.get(), keep, SEEK_SET);
  if (!read) return false;
  copy[15] = 0;
  return fwrite(copy.data(), 1, copy.size(), out) == copy.size();
}

bool DBFFile::WriteRecordCount(FILE* out, int count) {
  FILE* f = out != nullptr ? out : file_.get();
  if (f == nullptr) return false;
  unsigned char b[4];
  PutU32(b, static_cast<uint32_t>(count));
  // For the table's own file the counts in memory must follow, or NextRecord would still stop at
  // the old one. The stream is left just after the count, so appending more records needs a seek
  // first.
  if (f == file_.get()) {
    PutU32(header_ + 4, static_cast<uint32_t>(count));
    recordCount_ = static_cast<uint32_t>(count);
  }
  return fseeko(f, 4, SEEK_SET) == 0 && fwrite(b, 1, 4, f) == 4;
}

bool DBFFile::AddOptionalEOF(FILE* out) {
  FILE* f = out != nullptr ? out : file_.get();
  const unsigned char eof = 0x1A;
  return f != nullptr && fseeko(f, 0, SEEK_END) == 0 && fwrite(&eof, 1, 1, f) == 1;
}

// The first block of a memo file is its header. It is taken from the open memo file, or stays zero
// when there is none.
bool DBFFile::WriteDBTHeader(FILE* out) {
  if (out == nullptr) return false;
  unsigned char block[512] = {};
  if (memo_ && fseeko(memo_.get(), 0, SEEK_SET) == 0) (void)fread(block, 1, sizeof block, memo_.get());
  return fwrite(block, 1, sizeof block, out) == sizeof block;
}

// Appends one memo and returns the number of the next free block, not of the one just used. After
// a 512-byte header, a text of 100 bytes ends at 620, is padded by 404 to 1024 and gives 2,
// although it lies in block 1. The caller thus has to keep the previous result as the memo's own
// block. Failure gives -1.
long DBFFile::WriteDBTRecord(FILE* out, const std::string& text) {
  // The stored length includes the 8 header bytes and must still fit into 32 bits.
  if (out == nullptr || text.size() > std::numeric_limits<uint32_t>::max() - 8u) return -1;
  if (fseeko(out, 0, SEEK_END) != 0) return -1;
  unsigned char head[8] = {0xFF, 0xFF, 0x08, 0x00};
  PutU32(head + 4, static_cast<uint32_t>(text.size() + 8));
  bool ok = fwrite(head, 1, sizeof head, out) == sizeof head;
  ok = ok && fwrite(text.data(), 1, text.size(), out) == text.size();
  const off_t pos = ftello(out);
  if (!ok || pos < 0) return -1;
  // A text that ends on a block boundary is followed by one whole zero block.
  const size_t pad = 512 - static_cast<size_t>(pos % 512);
  static const unsigned char zeros[512] = {};
  if (fwrite(zeros, 1, pad, out) != pad) return -1;
  return static_cast<long>((pos + static_cast<off_t>(pad)) / 512);
}

// Records read ahead but not yet handed out are dropped, while the stream stays behind them.
// Change the size before Query, which seeks to the first record again.
void DBFFile::SetBufferSize(int readAhead) {
  if (readAhead == readAhead_) return;
  readAhead_ = readAhead;
  block_.clear();
  block_.shrink_to_fit();
  blockRecords_ = blockNext_ = 0;
}
