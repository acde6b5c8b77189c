/*
 * Reads, counts and rewrites the subscription table of a chart folder and keeps its line in the
 * CRC list in step. createSbscripsFromCoverags checks and sorts the records and hands them to
 * WriteSbscripsDBF_v231, which writes the table, verifies its size and ends with
 * updateSbscripsCRCFile. That order matters, because the CRC is computed from the table on disk. A
 * false result can therefore mean that the table is already new while its CRC line is still the
 * old one.
 */
#include "sbscripsUtil.h"

#include "CalcCRC.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "strutil.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

namespace fs = boost::filesystem;

namespace {
wisplog* Log() { return wisplog::GetInstance(); }
}  // namespace

sbscripsUtil::sbscripsUtil() : dbfName_("sbscrips.dbf"), crcName_("crcfiles.txt") {}
sbscripsUtil::~sbscripsUtil() = default;

bool sbscripsUtil::readSbscrips(const std::string& where, std::vector<COV2>& records, const std::string&) {
  const std::string path = strutil::stristr(where.c_str(), dbfName_.c_str()) != nullptr
                               ? where
                               : ChartFolder::Resolve(where, dbfName_).string();
  DBFFile dbf;
  if (!dbf.Open(path)) {
    Log()->LogFmt(LL_DBG1, "", "Couldn't open sbscrips file at: %s", path.c_str());
    return false;
  }
  const int num = dbf.GetFieldNumber("NUM"), code = dbf.GetFieldNumber("CODE"),
            prod = dbf.GetFieldNumber("PROD");
  // Records are appended, so entries the caller already had in the list count towards the result
  // too.
  for (int more = dbf.Query(); more; more = dbf.NextRecord()) {
    COV2 c;
    dbf.GetFieldValue(num, c.NUM);
    dbf.GetFieldValue(code, c.CODE);
    dbf.GetFieldValue(prod, c.PROD);
    records.push_back(c);
  }
  dbf.Close();
  return !records.empty();
}

int sbscripsUtil::getProdCodes(const std::string& folder, const std::string& serial,
                               std::set<std::string>& codes) {
  if (serial.empty()) return 0;
  codes.clear();
  std::vector<COV2> records;
  // The result is not needed: an unreadable table leaves the list empty and gives 0 codes, just
  // like an empty table.
  readSbscrips(folder, records, serial);
  for (const COV2& c : records) codes.insert(c.PROD);
  return static_cast<int>(codes.size());
}

uint64_t sbscripsUtil::getSbscripsFileSize(const std::string& folder) {
  boost::system::error_code ec;
  const uintmax_t size = fs::file_size(ChartFolder::Resolve(folder, dbfName_), ec);
  // An error must not look like size 0, which createSbscripsFromCoverags refuses. A table that
  // does not exist yet passes that test and goes on to be written.
  return ec ? UINT64_MAX : static_cast<uint64_t>(size);
}

bool sbscripsUtil::createSbscripsFromCoverags(const std::string& folder, std::vector<COV2>& records) {
  if (getSbscripsFileSize(folder) == 0) {
    Log()->LogFmt(LL_ERROR, "", "Missing a required charts file in directory: %s", folder.c_str());
    return false;
  }
  if (records.empty()) {
    Log()->LogFmt(
        LL_DBG1, "",
        "couldn't create sbscrips file due to empty data structure see directory: %s (this happens on "
        "vfr, qs16, new services)",
        folder.c_str());
    Log()->LogFmt(LL_INFO, "",
                  "Oracle information is missing for this service.  If this is a new service, then it's "
                  "chart_product_code setting might be missing... %s",
                  folder.c_str());
    return false;
  }
  // Sorts the caller's own list, comparing NUM as text: "10" comes before "9". Records with equal
  // NUM may end up in any order.
  std::sort(records.begin(), records.end(), [](const COV2& a, const COV2& b) { return a.NUM < b.NUM; });
  const bool ok = WriteSbscripsDBF_v231(folder, records);
  if (!ok) Log()->LogFmt(LL_ERROR, "", "Could not create a required charts file: %s", folder.c_str());
  return ok;
}

bool sbscripsUtil::WriteSbscripsDBF_v231(const std::string& folder, const std::vector<COV2>& records) {
  const std::string path = ChartFolder::Resolve(folder, dbfName_).string();
  {
    DBFFile dbf;
    // The widths 32, 10 and 3 plus the deletion flag make the 46 bytes per record in the size
    // check below; change them together.
    dbf.AddNewField("NUM", 'C', 32);
    dbf.AddNewField("CODE", 'C', 10);
    dbf.AddNewField("PROD", 'C', 3);
    if (dbf.Create(path) != 1) {
      Log()->LogFmt(LL_ERROR, "", "Could not create a required charts file: %s", path.c_str());
      return false;
    }
    bool ok = true;
    for (const COV2& c : records) {
      dbf.SetFieldValue("NUM", c.NUM);
      dbf.SetFieldValue("CODE", c.CODE);
      dbf.SetFieldValue("PROD", c.PROD);
      // The write stands before `&& ok` so that it still runs after an earlier one has failed.
      ok = dbf.WriteRecord() && ok;
    }
    ok = dbf.AddOptionalEOF() && ok;
    ok = dbf.WriteRecordCount(nullptr, static_cast<int>(records.size())) && ok;
    dbf.Close();
    // The writes do not report a full disk on their own; the table's size does.
    boost::system::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // 129 is the 32-byte header, three 32-byte field descriptors and the terminator; the last 1 is
    // the end-of-file mark. Ten records must give 129 + 460 + 1 = 590 bytes.
    if (!ok || ec || size != 129 + 46 * records.size() + 1) {
      Log()->LogFmt(LL_ERROR, "", "Could not create a required charts file: %s", path.c_str());
      return false;
    }
  }
  return updateSbscripsCRCFile(folder);
}

bool sbscripsUtil::updateSbscripsCRCFile(const std::string& folder) {
  const std::string listPath = ChartFolder::Resolve(folder, crcName_).string();
  try {
    std::string content;
    {
      std::ifstream in(listPath, std::ios::binary);
      if (!in) {
        Log()->LogFmt(LL_ERROR, "", "Could not update a required charts file: %s", listPath.c_str());
        return false;
      }
      content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string table = ChartFolder::Resolve(folder, dbfName_).string();
    const uint32_t crc = CalcCRC::CalcFileCRC32Q(table.c_str(), 0, nullptr, nullptr);
    // The separator belongs to the key, so a longer file name that merely starts with the table's
    // name does not match.
    const std::string key = dbfName_ + ",0x";
    const std::string line = key + CalcCRC::crcToString(crc);
    // The table's line: at the start of a line, its name in any case. Everything up to the
    // line end is the old CRC, whatever its length.
    for (size_t pos = 0; pos < content.size();) {
      if (strncasecmp(content.c_str() + pos, key.c_str(), key.size()) == 0) {
        // The search stops at either line-end character and leaves it in place, so a list with
        // CRLF endings keeps them.
        const size_t end = content.find_first_of("\r\n", pos);
        content.replace(pos, (end == std::string::npos ? content.size() : end) - pos, line);
        break;
      }
      const size_t next = content.find('\n', pos);
      // Without a line for the table nothing is added, and the list is written back unchanged.
      if (next == std::string::npos) break;
      pos = next + 1;
    }
    // This truncates the list, which is why the whole content was read and the input stream closed
    // beforehand.
    std::ofstream out(listPath, std::ios::binary | std::ios::trunc);
    if (!out) {
      Log()->LogFmt(LL_ERROR, "", "Could not update a required charts file: %s", listPath.c_str());
      return false;
    }
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Tested after close, because buffered data may fail to reach the disk only then.
    if (!out) {
      Log()->LogFmt(LL_ERROR, "", "Could not update a required charts file: %s", listPath.c_str());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Log()->LogFmt(LL_INFO, "", "Caught an exception on merge set update: %s", e.what());
    return false;
  }
}
