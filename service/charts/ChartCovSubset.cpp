#include "CFile.h"
#include "ChartCovUtil.h"

#include "ChartFolder.h"
#include "DBFFile.h"
#include "PathUtil.h"
#include "RegionFile.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

const char* const s_static_subset_files[] = {"charts.ini",   "quorvane.tfl", "quorvane.tls", "lssdef.tcl",
                                             "country.dbf",  "state.dbf",    "regions.dat",  "ctypes.dbf",
                                             "sbscrips.dbf", "qsetpmap.txt", nullptr};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Flag word after one coverags.dbf row: rows are IFR, IFR diagram-only, VFR, VFR diagram-only.
unsigned NextFlags(unsigned before, bool vfr, bool diagramOnly) {
  static const unsigned kRows[8][4] = {{1, 5, 2, 6}, {1, 1, 3, 3}, {3, 7, 2, 2}, {3, 3, 3, 3},
                                       {0, 0, 0, 0}, {5, 5, 7, 7}, {3, 7, 6, 6}, {7, 7, 7, 7}};
  if (before >= 8 || before == 4) return before;
  return kRows[before][(vfr ? 2 : 0) + (diagramOnly ? 1 : 0)];
}

void RemoveIn(const ChartCovUtil::path& folder, const char* name) {
  ChartFolder::path found;
  boost::system::error_code ec;
  if (ChartFolder::Find(folder, name, found)) boost::filesystem::remove(found, ec);
}

// The destination table: an existing file under any case is replaced, not left beside it.
CFilePtr CreateOutput(const ChartFolder::path& p) {
  return CFilePtr(fopen(ChartFolder::ResolvePath(p).c_str(), "w+b"));
}

}  // namespace

int ChartCovUtil::GetCovKeySet(const path& folder, std::set<std::string>& keys) {
  const std::string file = ChartFolder::Resolve(folder, "coverags.dbf").string();
  DBFFile table;
  if (table.Open(file) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open cov dbf: [%s]", file.c_str());
    return 0;
  }
  const int keyField = table.GetFieldNumber("KEY");
  std::string key;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue(keyField, key);
    keys.insert(key);
  }
  return static_cast<int>(keys.size());
}

std::string ChartCovUtil::GetCovKeyForSvcCode(const path& folder, const std::string& serviceCode) {
  const std::string code = serviceCode.substr(0, 6);
  const std::string file = ChartFolder::Resolve(folder, "regions.dat").string();
  RegionFile regions;
  if (regions.Open(file) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file:[%s]", file.c_str());
    return "";
  }
  std::string key, regionCode, name;
  while (regions.ReadLine(key, regionCode, name))
    if (regionCode == code) return key;
  Log()->LogFmt(LL_ERROR, "", "coverage key not found for: [%s]", serviceCode.c_str());
  return "";
}

int ChartCovUtil::GetAptsForCovKey(const path& folder, const std::string& key,
                                   std::list<std::string>& airports) {
  const std::string file = ChartFolder::Resolve(folder, "coverags.dbf").string();
  DBFFile table;
  if (table.Open(file) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open cov dbf: [%s]", file.c_str());
    return 1;
  }
  const int keyField = table.GetFieldNumber("KEY"), idField = table.GetFieldNumber("F5_6");
  std::string k, id;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue(keyField, k);
    if (k != key) continue;
    table.GetFieldValue(idField, id);
    airports.push_back(id);
  }
  return 0;
}

bool ChartCovUtil::GetCoverageKeysFromCodes(const std::list<std::string>& codes, std::list<uint32_t>& keys) {
  for (const std::string& code : codes) {
    uint32_t key = 0;
    if (CodesNKeys::Code2Key(code, key) == 1) keys.push_back(key);
  }
  return !keys.empty();
}

int ChartCovUtil::CopyRecords(const path& src, const path& dst, const std::function<bool(DBFFile&)>& keep) {
  CFilePtr out(CreateOutput(dst));
  if (!out) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", dst.c_str());
    return 2;
  }
  DBFFile table(64);
  if (table.Open(ChartFolder::ResolvePath(src).string()) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open dbf: [%s]", src.c_str());
    return 1;
  }
  bool ok = table.WriteHeader(out.get());
  int count = 0;
  for (int rc = table.Query(); ok && rc == 1; rc = table.NextRecord()) {
    if (!keep(table)) continue;
    ok = table.WriteRecord(out.get());
    ++count;
  }
  ok = ok && table.AddOptionalEOF(out.get()) && table.WriteRecordCount(out.get(), count);
  if (fclose(out.release()) != 0 || !ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", dst.c_str());
    return 2;
  }
  return 0;
}

int ChartCovUtil::SubsetCoveragsDBF(const path& src, const path& dst, const std::list<uint32_t>& keys) {
  const std::set<uint32_t> wanted(keys.begin(), keys.end());
  std::string key;
  return CopyRecords(src, dst, [&](DBFFile& table) {
    table.GetFieldValue("KEY", key);
    return wanted.count(static_cast<uint32_t>(strtoull(key.c_str(), nullptr, 10))) != 0;
  });
}

int ChartCovUtil::SubsetCoveragsDBF(const path& src, const path& dst, const std::list<std::string>& codes) {
  std::list<uint32_t> keys;
  if (!GetCoverageKeysFromCodes(codes, keys)) {
    Log()->Log(LL_ERROR, "", "No coverage codes found");
    return -1;
  }
  return SubsetCoveragsDBF(src, dst, keys);
}

int ChartCovUtil::AptsFromCoveragsDBF(const std::string& coveragsPath, const path& regionsFolder,
                                      AirportMap& airports, int& ifrRows, int& vfrRows) {
  airports.clear();
  ifrRows = vfrRows = 0;
  RegionFile regions;
  if (LoadCoverageTypes(regionsFolder, regions) != 0) return 1;
  DBFFile table;
  if (table.Open(ChartFolder::ResolvePath(coveragsPath).string()) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open cov dbf: [%s]", coveragsPath.c_str());
    return 1;
  }
  int idField = table.GetFieldNumber("F5_6");
  if (idField < 0) idField = table.GetFieldNumber("value");
  const int keyField = table.GetFieldNumber("KEY");
  if (idField < 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to get db field in file [%s]", coveragsPath.c_str());
    return 1;
  }
  std::string id, key;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue(idField, id);
    table.GetFieldValue(keyField, key);
    const bool vfr = regions.IsVFRCoverage(key);
    const bool diagramOnly = regions.IsAptDiagramOnlyCoverage(key);
    ++(vfr ? vfrRows : ifrRows);
    unsigned& flags = airports[Upper(id)];
    flags = NextFlags(flags, vfr, diagramOnly);
  }
  return 0;
}

int ChartCovUtil::LoadCoverageTypes(const path& folder, RegionFile& regions) {
  const std::string file = ChartFolder::Resolve(folder, "regions.dat").string();
  if (regions.Open(file) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file: [%s]", file.c_str());
    return 1;
  }
  regions.InitCoverageTypes();
  regions.Close();
  return 0;
}

std::set<std::string> ChartCovUtil::SplitIdentifiers(const std::string& list) {
  std::set<std::string> ids;
  std::string id;
  for (size_t i = 0; i <= list.size(); ++i) {
    const char c = i < list.size() ? list[i] : ',';
    if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!id.empty()) ids.insert(id);
      id.clear();
    } else {
      id += c;
    }
  }
  return ids;
}

bool ChartCovUtil::IsPrimaryAirportDiagram(const std::string& indexNo) {
  if (strcasecmp(indexNo.c_str(), "APT") == 0) return true;
  return indexNo.size() >= 3 && indexNo.compare(indexNo.size() - 3, 3, "0-9") == 0;
}

int ChartCovUtil::CreateCoverageAreaSubsetDBF(const AirportMap& airports, int kind, const path& src,
                                              const path& dst, bool primaryDiagramsOnly) {
  std::string id, indexNo;
  return CopyRecords(src, dst, [&](DBFFile& table) {
    table.GetFieldValue("F5_6", id);
    const auto it = airports.find(Upper(id));
    if (it == airports.end()) return false;
    const unsigned flags = it->second;
    if ((flags & 4) != 0 && primaryDiagramsOnly) {
      table.GetFieldValue("INDEX_NO", indexNo);
      if (!IsPrimaryAirportDiagram(indexNo)) return false;
    }
    const unsigned kinds = flags & 3;
    return (kinds != 0 && kinds == static_cast<unsigned>(kind)) || kinds == 3 || kind == 3;
  });
}

int ChartCovUtil::CreateSubsetFromCoveragesDBF(const path& srcFolder, const path& dstFolder,
                                               bool makeChartPacks, bool updateCRCs) {
  const auto in = [&](const path& folder, const char* name) { return ChartFolder::Resolve(folder, name); };
  AirportMap airports;
  int ifrRows = 0, vfrRows = 0;
  int rc = AptsFromCoveragsDBF(in(dstFolder, "coverags.dbf").string(), srcFolder, airports, ifrRows, vfrRows);
  if (rc != 0) {
    Log()->LogFmt(LL_ERROR, "", "AptsFromCoveragsDBF failed: [%d]", rc);
    return rc;
  }
  const bool ifr = ifrRows != 0, vfr = vfrRows != 0;
  const auto failed = [&](const char* name, int code) {
    Log()->LogFmt(LL_ERROR, "", "Failed to subset [%s]:[%d]", name, code);
    return code;
  };
  const auto table = [&](const char* name, int kind, bool primaryOnly) {
    return CreateCoverageAreaSubsetDBF(airports, kind, in(srcFolder, name), in(dstFolder, name), primaryOnly);
  };

  if (ifr) {
    if ((rc = table("charts.dbf", 1, true)) != 0) return failed("charts.dbf", rc);
  } else {
    RemoveIn(dstFolder, "charts.dbf");
  }
  if (vfr) {
    if ((rc = table("vfrchrts.dbf", 2, false)) != 0) return failed("vfrchrts.dbf", rc);
  } else {
    RemoveIn(dstFolder, "vfrchrts.dbf");
  }
  if (ifr) {
    if ((rc = table("airports.dbf", 1, false)) != 0) return failed("airports.dbf", rc);
  } else {
    for (const char* name : {"airports.dbf", "notams.dbf", "notams.dbt"}) RemoveIn(dstFolder, name);
  }
  if (vfr) {
    if ((rc = table("vfrapts.dbf", 2, false)) != 0) return failed("vfrapts.dbf", rc);
  } else {
    for (const char* name : {"vfrapts.dbf", "vfrntms.dbf", "vfrntms.dbt"}) RemoveIn(dstFolder, name);
  }
  if ((rc = table("chrtlink.dbf", 3, false)) != 0) return failed("chrtlink.dbf", rc);

  if (ifr && (rc = FixAirportsDBFLinks(dstFolder)) != 0) {
    Log()->LogFmt(LL_ERROR, "", "FixAirportsDBFLinks failed: [%d]", rc);
    return rc;
  }
  if (vfr && (rc = FixVFRAirportsDBFLinks(dstFolder)) != 0) {
    Log()->LogFmt(LL_ERROR, "", "FixVFRAirportsDBFLinks failed: [%d]", rc);
    return rc;
  }
  if (ifr) {
    rc = CreateCoverageAreaNotamsDBF(
        in(dstFolder, "airports.dbf").string(), in(srcFolder, "notams.dbf").string(),
        in(dstFolder, "notams.dbf").string(), in(dstFolder, "notams.dbt").string());
    if (rc != 0) return failed("notams.dbf", rc);
    if (makeChartPacks &&
        (rc = CreateCoverageAreaChartsBin(srcFolder, dstFolder, "charts.dbf", "charts.bin", updateCRCs)) != 0)
      return failed("charts.bin", rc);
  }
  if (vfr) {
    rc = CreateCoverageAreaNotamsDBF(
        in(dstFolder, "vfrapts.dbf").string(), in(srcFolder, "vfrntms.dbf").string(),
        in(dstFolder, "vfrntms.dbf").string(), in(dstFolder, "vfrntms.dbt").string());
    if (rc != 0) return failed("vfrntms.dbf", rc);
    if (makeChartPacks &&
        (rc = CreateCoverageAreaChartsBin(srcFolder, dstFolder, "vfrchrts.dbf", "vfrcharts.bin", true)) != 0)
      return failed("vfrcharts.bin", rc);
  }
  // Chart databases name their files in either case, so each is looked up, not joined.
  for (const char* const* name = s_static_subset_files; *name != nullptr; ++name) {
    ChartFolder::path found;
    if (ChartFolder::Find(srcFolder, *name, found)) PathUtil::CopyFile(found, in(dstFolder, *name), false);
  }
  if (updateCRCs && (rc = FixCRCFilesTxt(srcFolder.string(), dstFolder.string())) != 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to update crc txt [%s]", dstFolder.c_str());
    return rc;
  }
  return 0;
}

int ChartCovUtil::SubsetDBFs(const path& srcFolder, const path& dstFolder,
                             const std::list<std::string>& codes) {
  int rc = SubsetCoveragsDBF(ChartFolder::Resolve(srcFolder, "coverags.dbf"),
                             ChartFolder::Resolve(dstFolder, "coverags.dbf"), codes);
  if (rc != 0) {
    Log()->LogFmt(LL_ERROR, "", "SubsetCoveragsDBF failed: [%d]", rc);
    return rc;
  }
  rc = CreateSubsetFromCoveragesDBF(srcFolder, dstFolder, false, true);
  if (rc != 0) {
    Log()->LogFmt(LL_ERROR, "", "CreateSubsetFromCoveragesDBF failed: [%d]", rc);
    return rc;
  }
  return 0;
}
