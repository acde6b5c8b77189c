#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// A dBASE III table with its memo file (.dbt, 512-byte blocks: dBASE IV entries, or dBASE III
// text ended by 0x1A 0x1A when the table's version byte is 0x83). Reads record by
// record into one reused buffer, builds tables from a field list and copies records into
// other tables. Nothing read from the file is trusted: a layout that does not fit its
// record or file is refused by Open.
class DBFFile {
 public:
  struct Field {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
    int offset = 0;  // within the record, after the delete flag
  };

  // readAhead > 0: that many records per file read; otherwise one.
  explicit DBFFile(int readAhead = 0);
  ~DBFFile();
  DBFFile(const DBFFile&) = delete;
  DBFFile& operator=(const DBFFile&) = delete;

  // 1 when the table's header and field list were read and fit the file, 0 otherwise.
  // The table and its memo file are found whatever the case of their names.
  int Open(const std::string& path);
  // Appends a field for Create; the name is cut to 11 characters.
  void AddNewField(const std::string& name, char type, int length);
  // 1 created, 0 header not readable back, -1 file not creatable.
  int Create(const std::string& path);
  // 0 when the table's buffered writes could not be flushed; 1 otherwise.
  int Close();

  int GetFieldNumber(const char* name) const;
  int GetFieldNumber(const std::string& name) const { return GetFieldNumber(name.c_str()); }
  std::string GetFieldName(int index) const;
  char GetFieldType(int index) const;
  char GetFieldType(const std::string& name) const { return GetFieldType(GetFieldNumber(name)); }
  int GetFieldLength(int index) const;
  int GetFieldCount() const { return static_cast<int>(fields_.size()); }
  uint32_t GetRecordCount() const { return recordCount_; }
  int GetRecordLength() const { return recordLength_; }
  int GetHeaderLength() const { return headerLength_; }
  // Expected table length: record length x count + header length + 1 (the end mark).
  int64_t FileLen() const;

  int Query();
  int NextRecord();
  int ReadRecord(int index);
  // 1-based physical number of the current record (records marked deleted count); 0 before Query.
  int64_t GetRecordNumber() const { return current_ + 1; }

  void GetFieldValue(int index, std::string& out);
  void GetFieldValue(const std::string& name, std::string& out) { GetFieldValue(GetFieldNumber(name), out); }
  void GetFieldValueRaw(const std::string& name, std::string& out) const;
  // A memo field's text as the memo file holds it, trailing blanks and zero bytes included,
  // for copying into another memo file; otherwise what GetFieldValue gives.
  void GetMemoText(int index, std::string& out);

  // A value longer than its field is cut at the field's length.
  void SetFieldValue(int index, const std::string& value);
  void SetFieldValue(int index, int value);
  void SetFieldValue(const std::string& name, const std::string& value) {
    SetFieldValue(GetFieldNumber(name), value);
  }
  void SetFieldValue(const std::string& name, int value) { SetFieldValue(GetFieldNumber(name), value); }
  void SetFieldValueZero(const std::string& name);

  // Output streams are the caller's, opened for binary writing; null means this table.
  // The writers return false when the bytes did not all reach the stream.
  bool WriteRecord(FILE* out = nullptr);
  bool WriteHeader(FILE* out);
  bool WriteRecordCount(FILE* out, int count);
  bool AddOptionalEOF(FILE* out = nullptr);
  // Copies block 0 of this table's memo file, zero-filled to 512 bytes when the source is
  // shorter or missing, so the first entry written after it lands in block 1.
  bool WriteDBTHeader(FILE* out);
  // Appends one memo entry; the number of the block that follows it, -1 on a write failure.
  long WriteDBTRecord(FILE* out, const std::string& text);

  void SetBufferSize(int readAhead);

 private:
  struct FileCloser {
    void operator()(FILE* f) const {
      if (f != nullptr) fclose(f);
    }
  };
  typedef std::unique_ptr<FILE, FileCloser> FilePtr;

  bool ReadHeaderInfo();
  bool ReadOne();
  int SkipDeleted();
  bool Position(int64_t index);
  void EnsureRecordBuffer();
  const Field* FieldAt(int index) const;
  // asStored keeps the text's bytes; otherwise it is cut at a zero byte and trimmed.
  std::string MemoText(const std::string& stored, bool asStored);
  std::string TerminatedMemoText(uint64_t start, uint64_t memoSize, bool asStored);

  FilePtr file_;
  FilePtr memo_;
  unsigned char header_[32] = {};
  uint32_t recordCount_ = 0;
  int headerLength_ = 0;
  int recordLength_ = 0;
  int64_t fileSize_ = 0;
  std::vector<Field> fields_;
  std::vector<unsigned char> record_;
  int64_t current_ = -1;
  int readAhead_ = 0;
  std::vector<unsigned char> block_;
  size_t blockRecords_ = 0;
  size_t blockNext_ = 0;
};
