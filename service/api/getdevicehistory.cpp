/*
 * Reads the separate device log database and returns its entries as JSON. The path is taken from
 * the configuration when the object is made; getLog then checks the file, opens it for reading
 * only and converts the rows. A missing file gives an error object, while a file that cannot be
 * opened raises an exception.
 */
#include "getdevicehistory.h"

#include "JsonReply.h"
#include "sqlite3pp.h"
#include "textcode.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <json/value.h>

#include <sys/stat.h>

namespace {

const char* const kUnavailable = "Device history is currently not available.";

// An empty path, a failed stat or a directory counts as no file.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

getdevicehistory::getdevicehistory() : path_(wispconfig().GetDeviceLogPath()) {}

std::string getdevicehistory::getLog(const std::string&, int, int) {
  if (!isRegularFile(path_)) {
    wisplog::GetInstance()->Log(LL_INFO, "getdevicehistory", kUnavailable);
    Json::Value error(Json::objectValue);
    error["error"] = kUnavailable;
    return jsonreply::compact(error);
  }
  sqlite3pp::database file;
  // Read-only mode also keeps SQLite from creating the file if it vanishes after the check above.
  if (file.connect(path_.c_str(), SQLITE_OPEN_READONLY) != SQLITE_OK)
    throw sqlite3pp::database_error(file.error_msg());
  // Waits up to a second for a lock held by the log's writer before the query fails.
  file.set_busy_timeout(1000);
  Json::Value reply;  // stays null without rows
  {
    sqlite3pp::query q(file, "select date, level, title, msg from log order by date desc");
    for (auto it = q.begin(); it != q.end(); ++it) {
      Json::Value entry(Json::objectValue);
      entry["date"] = textcode::toUtf8((*it).get<std::string>(0));
      entry["level"] = textcode::toUtf8((*it).get<std::string>(1));
      entry["title"] = textcode::toUtf8((*it).get<std::string>(2));
      entry["msg\t"] = textcode::toUtf8((*it).get<std::string>(3));
      // The first append turns the null reply into an object with a list.
      reply["history"].append(entry);
    }
  }
  return jsonreply::compact(reply);
}
