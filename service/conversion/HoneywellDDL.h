#pragma once

#include "ChartBinUtil.h"
#include "HoneywellPack.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The result of one check of a written Honeywell chart set.
struct VerifyChartSetInfo {
  int filesChecked = 0;
  int failures = 0;
  std::string messages;  // one line per problem, each ended by CR LF
};

// Builds the delta-data-loading set of a Honeywell package (one file per airport and the
// directory ChartsDir.bin), and checks written sets. One object per build.
class HoneywellDDL {
 public:
  HoneywellDDL() = default;
  HoneywellDDL(const HoneywellDDL&) = delete;
  HoneywellDDL& operator=(const HoneywellDDL&) = delete;

  // `ids`: airport ids separated by blanks. Only ids of 1 to 9 letters and digits name airport
  // files; others, and repeats, are passed over with a log line. 0, or a negative code.
  int CreateDDL(const std::string& src, const std::string& dst, const std::string& ids, PackageProgress cb,
                void* ctx);
  // What CreateDDL writes, bounded before it runs: `package` bounds the package's files (the
  // copies the loader makes and PackageBounds), `pack` and `airports` are the pack and airport
  // table the package holds copies of, and `binsThere` counts the ".bin" files the delta set's
  // charts_data already holds, which its header file lists as well.
  HoneywellFileBounds DeltaBounds(const HoneywellFileBounds& package, const std::string& pack,
                                  const std::string& airports, size_t binsThere);
  // The ids of an airport table's records, separated by blanks. False when it cannot be opened.
  static bool ReadAirportIds(const std::string& table, std::string& ids);

  // 0; -1 pack unreadable or folder not creatable; -2 ChartsDir.bin not creatable; -3 its write;
  // -5 an airport failed.
  int CreateChartsDirBin(const std::string& ids);
  // Charts written for the airport (0 or more); -1 airport file not creatable; -4 pack read;
  // -5 airport file write.
  int CreateIcaoBin(const std::string& id);
  // Pack entries that belong to the id: those whose name it prefixes (without regard to case)
  // and no longer id of the set does.
  int CollectIcaoInfo(const std::string& id) const;
  int CopyDir(const std::string& name);
  // crcfiles.txt is copied without the pack's line.
  int CopyChartsDataFile(const std::string& name);
  int CreateCRCFilesExt(const std::string& srcList, const std::string& dstList);

  // Checks every file that the set's directory files (through their header files) and its two
  // CRC lists name. Throws when the root folder cannot be listed.
  VerifyChartSetInfo VerifyChartSet(const std::string& root);

  static bool IsAirportFileId(const std::string& id);

 private:
  std::string dataDir() const { return dst_ + "/charts_data"; }
  // The ids that name airport files, in the given order, each once.
  std::vector<std::string> UsableIds(const std::string& ids) const;
  void AssignOwners(const std::vector<std::string>& ids);
  int CopyCRCListWithoutPack();

  std::string src_, dst_;
  PackageProgress cb_ = nullptr;
  void* ctx_ = nullptr;
  std::string packPath_;
  std::ifstream pack_;  // open while the airport files are written
  int64_t packSize_ = 0;
  ChartBinUtil::SPackFileHdr packHdr_{};
  ChartBinUtil::Table table_;  // as stored in the pack
  // Airport id (upper case) -> its entries' table positions, in table order.
  std::map<std::string, std::vector<size_t>> members_;
  std::vector<unsigned char> chartRecords_;  // ChartsDir.bin's chart records, in order
  std::vector<unsigned char> airportRecords_;
  uint32_t chartCount_ = 0, airportCount_ = 0;
};

// Builds the delta set of a finished package; throws std::runtime_error on failure.
class DeltaLoading {
 public:
  static void dataLoad(const std::string& src, const std::string& dst, PackageProgress cb, void* ctx);
};
