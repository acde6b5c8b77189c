/*
 * Deletes leftovers from disk by type, by age and by whether the database still names them.
 * cleanDownloadFiles goes through three folders in turn: downloads need to be old and absent from
 * the services table, oem entries only old, and alert entries old and without an alerts_files row.
 * One try block spans all three, so an exception in one folder skips the rest, while a deletion
 * that fails is only logged and the loop goes on.
 */
#include "StartupClean.h"

#include "CoreNeighbours.h"
#include "PathUtil.h"
#include "sqlite3pp.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include <ctime>
#include <set>

namespace fs = boost::filesystem;

namespace {
const std::string kPartSuffix = ".part";

// Whole hours, rounded down: a file aged 47 h 59 min counts as 47 and does not exceed a limit of
// 47, so it goes from 48 h on.
long ageHours(const fs::path& p) {
  return static_cast<long>((time(nullptr) - fs::last_write_time(p)) / 3600);
}

void removeOrLog(const fs::path& p, bool tree) {
  // The error_code overloads report a failure instead of throwing, so one locked entry does not
  // stop the caller's loop. A directory with content needs the tree form, since fs::remove refuses
  // it.
  boost::system::error_code ec;
  if (tree) {
    fs::remove_all(p, ec);
  } else {
    fs::remove(p, ec);
  }
  if (ec) {
    wisplog::GetInstance()->LogFmt(LL_INFO, "", "Error removing %s %s", p.string().c_str(),
                                   ec.message().c_str());
  }
}

std::set<std::string> namedDownloads() {
  std::set<std::string> names;
  wispdb db;
  sqlite3pp::query q(wispdb::db_, "SELECT filename FROM services");
  for (auto it = q.begin(); it != q.end(); ++it) names.insert((*it).get<std::string>(0));
  return names;
}
}  // namespace

void RemoveOldInstallers(const std::string& folder) {
  if (folder.empty()) return;
  try {
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
      // Skips directories, even one whose name ends in ".exe".
      if (!fs::is_regular_file(it->status())) continue;
      const std::string ext = boost::algorithm::to_lower_copy(it->path().extension().string());
      if (ext != ".msi" && ext != ".pkg" && ext != ".exe") continue;
      wisplog::GetInstance()->LogFmt(LL_INFO, "", "Removing old installer: '%s'",
                                     it->path().filename().string().c_str());
      // Keeps a file that cannot be deleted from ending the loop with an exception; the failure
      // itself is not logged.
      boost::system::error_code ec;
      fs::remove(it->path(), ec);
    }
  } catch (const fs::filesystem_error& e) {
    wisplog::GetInstance()->LogFmt(LL_DBG1, "", "Failed while cleaning up old installers: %s", e.what());
  }
}

void cleanTempFiles() {
  const std::string temp = CoreNeighbours::current().tempDirectory();
  if (!temp.empty()) PathUtil::Remove(temp);
}

// For example, "X_TCR_2401_2402.zip" has middle "2401" and tail "2402" and becomes
// "X_TCR_2402_2402.zip". A name that does not fit this pattern, or whose two parts differ in
// length, comes back unchanged.
std::string downloadLookupName(const std::string& name) {
  size_t marker = name.find("_TCR_");
  if (marker == std::string::npos) marker = name.find("_TCL_");
  if (marker == std::string::npos) return name;
  const size_t middleStart = marker + 5;
  const size_t lastUs = name.rfind('_');
  // In "X_TCR_2402.zip" the last underscore belongs to the marker itself, so there is no second
  // cycle to copy.
  if (lastUs == std::string::npos || lastUs < middleStart) return name;
  const size_t lastDot = name.rfind('.');
  if (lastDot == std::string::npos || lastDot < lastUs) return name;
  const std::string middle = name.substr(middleStart, lastUs - middleStart);
  const std::string tail = name.substr(lastUs + 1, lastDot - lastUs - 1);
  if (middle.empty() || tail.empty() || middle.size() != tail.size()) return name;
  return name.substr(0, middleStart) + tail + name.substr(lastUs);
}

void cleanDownloadFiles(const CleanAges& ages) {
  wisplog* log = wisplog::GetInstance();
  try {
    // Read before anything is deleted: if the query throws, no file is mistaken for one that no
    // service names.
    const std::set<std::string> names = namedDownloads();
    CoreNeighbours& folders = CoreNeighbours::current();
    const fs::path downloads = folders.downloadDirectory();
    // A missing download folder ends the whole pass, so the oem and alerts folders are not cleaned
    // either.
    if (!fs::is_directory(downloads)) {
      log->LogFmt(LL_WARN, "", "Clean of downloads failed because directory does not exist: %s",
                  downloads.string().c_str());
      return;
    }
    for (fs::directory_iterator it(downloads), end; it != end; ++it) {
      if (!fs::is_regular_file(it->status()) || ageHours(it->path()) <= ages.downloadHours) continue;
      // A partial download of a named file stays, so that its download resumes.
      std::string name = it->path().filename().string();
      if (boost::algorithm::ends_with(name, kPartSuffix)) name.resize(name.size() - kPartSuffix.size());
      if (names.count(downloadLookupName(name)) == 0) removeOrLog(it->path(), false);
    }

    const fs::path oem = fs::path(folders.updateDirectory()) / "oem";
    if (fs::is_directory(oem)) {
      for (fs::directory_iterator it(oem), end; it != end; ++it) {
        // A directory's age is that of its own last write time, which changes when entries are
        // added or removed, not when a file inside is rewritten.
        if (ageHours(it->path()) > ages.oemHours) removeOrLog(it->path(), true);
      }
    }

    const fs::path alerts = fs::path(folders.rwHttpRoot()) / "alerts";
    if (fs::is_directory(alerts)) {
      wispdb db;
      for (fs::directory_iterator it(alerts), end; it != end; ++it) {
        // Checking the age first spares young entries the database query.
        if (ageHours(it->path()) <= ages.alertHours) continue;
        const int count = db.getValue1<int>("SELECT COUNT(*) FROM alerts_files WHERE name=?",
                                            it->path().filename().string());
        if (count < 1) removeOrLog(it->path(), true);
      }
    }
  } catch (const boost::exception& e) {
    // Caught ahead of std::exception, because a type derived from both would otherwise lose its
    // Boost diagnostic details.
    log->LogFmt(LL_INFO, "", "Caught exception cleaning files: %s", boost::diagnostic_information(e).c_str());
  } catch (const std::exception& e) {
    log->LogFmt(LL_INFO, "", "Caught exception cleaning files: %s", e.what());
  } catch (...) {
    log->Log(LL_INFO, "", "Caught exception cleaning files");
  }
}
