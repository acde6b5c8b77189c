#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Reader of a TCL chart file's header and block directory, and writer of the copy whose
// georeference is marked absent. The picture data is never decoded.
class TCLFileObj {
 public:
  TCLFileObj();
  ~TCLFileObj();
  TCLFileObj(const TCLFileObj&) = delete;
  TCLFileObj& operator=(const TCLFileObj&) = delete;

  // 0 when the header was read and accepted, 1 otherwise.
  int Open(const std::string& path);
  void Close();
  // 0 written; 1 no chart open or a read failure; 2 output not creatable; 3 no memory.
  int CreateNewNoGeoRef(const std::string& output);

  uint16_t id() const { return id_; }
  uint8_t version() const { return version_; }
  uint8_t sign() const { return sign_; }
  uint16_t numPictures() const { return numPics_; }
  uint8_t subversion() const { return subversion_; }
  const char* picName() const { return picName_; }
  uint8_t flags1() const { return flags1_; }
  uint8_t flags2() const { return flags2_; }
  bool isSigned() const { return signed_; }
  uint32_t trailerCRC() const { return trailerCrc_; }
  int64_t headerEnd() const { return headerEnd_; }
  // Content of block 101, 102, 103, 104 or 150; null when the file has none.
  const std::vector<uint8_t>* block(int tag) const;

 private:
  struct FileCloser {
    void operator()(FILE* f) const {
      if (f != nullptr) fclose(f);
    }
  };
  typedef std::unique_ptr<FILE, FileCloser> FilePtr;

  bool ReadHeader();
  static int KeptSlot(int tag);

  FilePtr file_;
  uint16_t id_ = 0;
  uint8_t version_ = 0;
  uint8_t sign_ = 0;
  uint16_t numPics_ = 0;
  uint8_t subversion_ = 0;
  char picName_[9] = {};
  uint8_t flags1_ = 0;
  uint8_t flags2_ = 0;
  uint8_t opt1_ = 0;
  uint8_t opt2_ = 0;
  bool signed_ = false;
  uint32_t trailerCrc_ = 0;
  int64_t headerEnd_ = 0;
  int64_t fileSize_ = 0;
  std::unique_ptr<std::vector<uint8_t>> blocks_[5];
};
