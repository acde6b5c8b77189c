#include "CFile.h"
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "PathUtil.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

#include <cstdio>
#include <memory>

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// One chart-side table of the link merge: walks forward as the airports go by.
class LinkCursor {
 public:
  explicit LinkCursor(const std::string& path) {
    open_ = table_.Open(path) == 1;
    field_ = table_.GetFieldNumber("F5_6");
    more_ = open_ && table_.Query() == 1;
  }
  // 1-based physical record number of the first row of `id`, empty when it has none.
  std::string LinkOf(const std::string& id) {
    if (!more_) return "";
    std::string current;
    table_.GetFieldValue(field_, current);
    while (strcasecmp(id.c_str(), current.c_str()) > 0) {
      if (table_.NextRecord() != 1) {
        more_ = false;
        return "";
      }
      table_.GetFieldValue(field_, current);
    }
    if (strcasecmp(id.c_str(), current.c_str()) != 0) return "";
    return std::to_string(table_.GetRecordNumber());
  }

 private:
  DBFFile table_{64};
  bool open_ = false, more_ = false;
  int field_ = -1;
};

int FixLinks(const ChartCovUtil::path& folder, const char* airportsName, const char* newName,
             const char* chartsName, bool withChartLinks) {
  const std::string airportsPath = ChartFolder::Resolve(folder, airportsName).string();
  DBFFile airports(64);
  if (airports.Open(airportsPath) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open file: [%s]", airportsPath.c_str());
    return 1;
  }
  LinkCursor charts(ChartFolder::Resolve(folder, chartsName).string());
  std::unique_ptr<LinkCursor> links;
  if (withChartLinks)
    links = std::make_unique<LinkCursor>(ChartFolder::Resolve(folder, "chrtlink.dbf").string());
  const std::string newPath = ChartFolder::Resolve(folder, newName).string();
  CFilePtr out(fopen(newPath.c_str(), "w+b"));
  if (!out) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", newPath.c_str());
    return 2;
  }
  const int idField = airports.GetFieldNumber("F5_6"), chartField = airports.GetFieldNumber("CHRT_IDX"),
            linkField = airports.GetFieldNumber("CLNK_IDX");
  if (idField < 0 || chartField < 0 || (withChartLinks && linkField < 0)) {
    Log()->Log(LL_ERROR, "", "Field not found");
    out.reset();
    boost::system::error_code ec;
    boost::filesystem::remove(newPath, ec);
    return withChartLinks ? 2 : 1;
  }
  bool ok = airports.WriteHeader(out.get());
  int count = 0;
  std::string id;
  for (int rc = airports.Query(); ok && rc == 1; rc = airports.NextRecord()) {
    airports.GetFieldValue(idField, id);
    airports.SetFieldValue(chartField, charts.LinkOf(id));
    if (links) airports.SetFieldValue(linkField, links->LinkOf(id));
    ok = airports.WriteRecord(out.get());
    ++count;
  }
  // Records marked deleted are not copied, so the count is that of the records written.
  ok = ok && airports.AddOptionalEOF(out.get()) && airports.WriteRecordCount(out.get(), count);
  airports.Close();
  if (fclose(out.release()) != 0 || !ok) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", newPath.c_str());
    return 2;
  }
  boost::system::error_code ec;
  boost::filesystem::remove(airportsPath, ec);
  return PathUtil::RenameFile(newPath, airportsPath) ? 0 : 2;
}

}  // namespace

int ChartCovUtil::ReadAirportsDbf(const std::string& airportsPath, IdMap& ids, IdMap& secondIds) {
  ids.clear();
  secondIds.clear();
  DBFFile table(64);
  if (table.Open(ChartFolder::ResolvePath(airportsPath).string()) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open dbf: [%s]", airportsPath.c_str());
    return 1;
  }
  const int idField = table.GetFieldNumber("f5_6"), secondField = table.GetFieldNumber("j5_3");
  if (idField < 0 || secondField < 0) {
    Log()->LogFmt(LL_ERROR, "", "Failed to db field in file [%s]", airportsPath.c_str());
    return 1;
  }
  std::string id;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue(idField, id);
    ids[id] = 1;
    table.GetFieldValue(secondField, id);
    secondIds[id] = 1;
  }
  return 0;
}

int ChartCovUtil::CreateCoverageAreaNotamsDBF(const std::string& airportsPath, const std::string& srcNotams,
                                              const std::string& dstNotams, const std::string& dstMemo) {
  IdMap ids, secondIds;
  int rc = ReadAirportsDbf(airportsPath, ids, secondIds);
  if (rc != 0) return rc;
  CFilePtr out(fopen(ChartFolder::ResolvePath(dstNotams).c_str(), "w+b"));
  if (!out) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", dstNotams.c_str());
    return 2;
  }
  CFilePtr memo(fopen(ChartFolder::ResolvePath(dstMemo).c_str(), "w+b"));
  if (!memo) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", dstMemo.c_str());
    return 2;
  }
  DBFFile notams(64);
  if (notams.Open(ChartFolder::ResolvePath(srcNotams).string()) != 1) {
    Log()->LogFmt(LL_ERROR, "", "Failed to open dbf: [%s]", srcNotams.c_str());
    return 1;
  }
  const int idField = notams.GetFieldNumber("f5_6"), secondField = notams.GetFieldNumber("j5_3"),
            textField = notams.GetFieldNumber("text");
  if (idField < 0 || secondField < 0 || textField < 0) {
    Log()->LogFmt(LL_ERROR, "", "Missing db field in file [%s]", srcNotams.c_str());
    return 1;
  }
  bool ok = notams.WriteHeader(out.get()) && notams.WriteDBTHeader(memo.get());
  long block = 1;
  int count = 0;
  std::string id, text;
  for (rc = notams.Query(); ok && rc == 1; rc = notams.NextRecord()) {
    notams.GetFieldValue(idField, id);
    if (id.empty()) {
      notams.GetFieldValue(secondField, id);
      if (secondIds.count(id) == 0) continue;
    } else if (ids.count(id) == 0) {
      continue;
    }
    // Copied as they are: a trailing blank is part of the text.
    notams.GetMemoText(textField, text);
    notams.SetFieldValue(textField, std::to_string(block));
    ok = notams.WriteRecord(out.get());
    block = notams.WriteDBTRecord(memo.get(), text);
    ok = ok && block > 0;
    ++count;
  }
  ok = ok && notams.AddOptionalEOF(out.get()) && notams.WriteRecordCount(out.get(), count);
  const bool closed = fclose(out.release()) == 0 && fclose(memo.release()) == 0;
  if (!ok || !closed) {
    Log()->LogFmt(LL_ERROR, "", "Failed to create file: [%s]", dstNotams.c_str());
    return 2;
  }
  return 0;
}

int ChartCovUtil::FixAirportsDBFLinks(const path& folder) {
  return FixLinks(folder, "airports.dbf", "newairports.dbf", "charts.dbf", true);
}

int ChartCovUtil::FixVFRAirportsDBFLinks(const path& folder) {
  return FixLinks(folder, "vfrapts.dbf", "newvfrapts.dbf", "vfrchrts.dbf", false);
}
