#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// Reader of regions.dat: fixed records of key text, region code and name, every byte
// inverted. 88-byte records when the length is a multiple of 88, 66-byte records otherwise.
class RegionFile {
 public:
  RegionFile();
  ~RegionFile();
  RegionFile(const RegionFile&) = delete;
  RegionFile& operator=(const RegionFile&) = delete;

  // 1 opened, 0 not. The file is found whatever the case of its name.
  int Open(const std::string& path);
  int Close();
  void SeekToBegin();
  int GetLineCount() const;
  // 1 when a whole record was read, 0 at the end.
  int ReadLine(std::string& key, std::string& code, std::string& name);
  // Appends every key from the current position to the lists; 1 read to the end, 0 no file.
  int CheckForCoverageTypes(int& ifr, int& vfr, int& aptDiagramOnly);
  void InitCoverageTypes();
  bool IsVFRCoverage(uint32_t key) const;
  bool IsVFRCoverage(const std::string& key) const;
  bool IsAptDiagramOnlyCoverage(uint32_t key) const;
  bool IsAptDiagramOnlyCoverage(const std::string& key) const;

 private:
  struct FileCloser {
    void operator()(FILE* f) const {
      if (f != nullptr) fclose(f);
    }
  };
  std::unique_ptr<FILE, FileCloser> file_;
  int64_t fileSize_ = 0;
  int keyLength_ = 32;
  int codeLength_ = 6;
  int nameLength_ = 50;
  int recordLength_ = 88;
  std::vector<uint32_t> ifrKeys_;
  std::vector<uint32_t> vfrKeys_;
  std::vector<uint32_t> aptDiagramKeys_;
};

// Conversion between a coverage code (N digits, two letters, a number V) and its 32-bit key.
class CodesNKeys {
 public:
  // 1 converted, 0 refused (null or at most 3 characters; the key is then untouched).
  static int Code2Key(const char* code, uint32_t& key);
  static int Code2Key(const std::string& code, uint32_t& key) { return Code2Key(code.c_str(), key); }
  // The canonical 10-character code.
  static void Key2Code(uint32_t key, std::string& code);
};
