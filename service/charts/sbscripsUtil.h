#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Reader and writer of a chart database's subscription table sbscrips.dbf
// (NUM C 32, CODE C 10, PROD C 3), whose CRC line in crcfiles.txt follows every write.
class sbscripsUtil {
 public:
  struct COV2 {
    std::string NUM;
    std::string CODE;
    std::string PROD;
  };

  sbscripsUtil();
  virtual ~sbscripsUtil();

  // `where` is the folder or the table's own path. True when `records` is not empty afterwards.
  bool readSbscrips(const std::string& where, std::vector<COV2>& records, const std::string& serial);
  // Number of distinct product codes; 0 and `codes` untouched for an empty serial number.
  int getProdCodes(const std::string& folder, const std::string& serial, std::set<std::string>& codes);
  // All bits set when the size cannot be read.
  uint64_t getSbscripsFileSize(const std::string& folder);
  // Sorts by NUM and writes the table; true when written and its CRC line updated.
  bool createSbscripsFromCoverags(const std::string& folder, std::vector<COV2>& records);
  bool WriteSbscripsDBF_v231(const std::string& folder, const std::vector<COV2>& records);
  // Replaces the CRC of the table's line, up to the line's end; true when the list was rewritten.
  bool updateSbscripsCRCFile(const std::string& folder);

 private:
  std::string dbfName_;
  std::string crcName_;
};
