/*
 * Stores smart folders as rows of a local SQLite table, one row per service in a folder, and
 * exchanges them with the maker's web service. A folder without services is held by a single kind
 * of row whose unique_service_id is null. Local edits write their rows first and then call
 * refreshgui. A sync runs on a detached thread, fills in missing login data, and then either pulls
 * folders through addSF or replaces the maker's copies with the local ones. The thread count
 * behind waitIdle keeps the object alive until those threads are done.
 */
#include "smart.h"

#include "LogMask.h"
#include "MakerEndpoints.h"
#include "SyncEvents.h"
#include "SyncNeighbours.h"
#include "httpcli.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <tinyxml.h>

#include <boost/exception/diagnostic_information.hpp>

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Cuts the list at commas and drops empty pieces, so "12,,15," gives "12" and "15", and "" gives
// nothing. Spaces are kept as part of an id.
std::vector<std::string> splitIds(const std::string& uids) {
  std::vector<std::string> ids;
  size_t start = 0;
  // After a trailing comma, start equals the size; substr still accepts that position and returns
  // an empty piece.
  while (start <= uids.size()) {
    const size_t comma = uids.find(',', start);
    const std::string id = uids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!id.empty()) ids.push_back(id);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

// Escapes text for use inside a JSON string; the caller writes the surrounding quotes. Bytes from
// 0x80 up pass through unchanged, so UTF-8 text stays as it is.
std::string jsonString(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // negative and be taken for a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// SQLite reports success as 0, a row as 100 and a finished statement as 101, so these fall outside
// the error range.
bool isDbError(int rc) { return rc >= 1 && rc <= 99; }

// Needs both a completed transfer and a 2xx status: a 404 reply that arrived without a transport
// error still counts as a failure.
bool ok2xx(httpcli& http, httpcli::RETCODE rc) {
  return rc == httpcli::RC_OK && http.GetHttpStatusCode() >= 200 && http.GetHttpStatusCode() <= 299;
}

// The null test is written out because in SQL "= ?" with a null value matches no row; kDeleteRow
// therefore cannot remove the row of an empty folder.
const char* const kDeleteEmptyRow =
    "delete from smartfolder where customer_number = ? and folder_label = ? and unique_service_id is null";
const char* const kInsertRow =
    "insert into smartfolder (customer_number, folder_label, unique_service_id) values (?, ?, ?)";
const char* const kDeleteRow =
    "delete from smartfolder where customer_number = ? and folder_label = ? and unique_service_id = ?";
const char* const kDeleteFolder = "delete from smartfolder where customer_number = ? and folder_label = ?";
const char* const kRename =
    "update smartfolder set folder_label = ? where customer_number = ? and folder_label = ?";

}  // namespace

// C++ makes the initialisation of a local static thread-safe, so simultaneous first calls get the
// same object.
smart* smart::Instance() {
  static smart instance;
  return &instance;
}

// Sync threads are detached and use this object's mutexes and counter, so the members must outlive
// them.
smart::~smart() { waitIdle(); }

// The accepted ranges leave out the backtick (0x60), the characters from '{' (0x7B) up and all
// bytes of 0x80 or more. "IFR_East 1" passes, while "Café" fails on its UTF-8 bytes.
bool smart::isValidChars(const std::string& name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!((c >= 0x20 && c <= 0x5F) || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// Writes one object per row, not per folder: a folder with two services appears twice under the
// same Name. The row of an empty folder appears with unique_service_id "". A customer without rows
// gets an empty smart_folders array.
bool smart::getSF(const std::string& custnum, std::string& json) {
  logger()->LogFmt(LL_DBG1, "", "smart::getSF called cnum:'%s'", custnum.c_str());
  json = "{\"customer_number\":\"" + jsonString(custnum) + "\",\"smart_folders\":[";
  wispdb db;  // opens the shared connection when needed
  // The connection is shared, so its lock is held until the last row has been read.
  std::lock_guard<std::recursive_mutex> lock(wispdb::db_.mutex());
  sqlite3pp::query q(
      wispdb::db_,
      "select folder_label, ifnull(unique_service_id, '') from smartfolder where customer_number = ? "
      "order by folder_label");
  q.bind(1, custnum);
  bool first = true;
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (!first) json += ",";
    first = false;
    json += "{\"Name\": \"" + jsonString((*it).get<std::string>(0)) + "\",\"unique_service_id\": \"" +
            jsonString((*it).get<std::string>(1)) + "\"}";
  }
  json += "]}";
  return true;
}

bool smart::addSF(const std::string& custnum, const std::string& name, const std::string& uids) {
  logger()->LogFmt(LL_DBG1, "", "smart::addSF called cnum:'%s' name:'%s' uids:'%s'", custnum.c_str(),
                   name.c_str(), uids.c_str());
  if (name.empty()) {
    logger()->LogFmt(LL_DBG1, "", "error missing smart folder name:'%s' uids:'%s'", name.c_str(),
                     uids.c_str());
    return false;
  }
  if (!isValidChars(name)) {
    logger()->LogFmt(LL_DBG1, "", "Invalid characters for Smart Folder Add:'%s'", name.c_str());
    return false;
  }
  wispdb db;
  // A folder that receives services no longer needs its null row, so that row goes before the ids
  // are added.
  if (!uids.empty()) {
    if (isDbError(db.execute(kDeleteEmptyRow, custnum, name))) {
      logger()->LogFmt(LL_DBG1, "", "error while trying to delete empty folder sql:'%s'", kDeleteEmptyRow);
    }
  } else if (db.getValue1<int>(
                 "select count(*) from smartfolder where customer_number = ? and folder_label = ? "
                 "and unique_service_id is null",
                 custnum, name) == 0) {
    // The null id makes the folder exist without a service. The count above keeps a repeated call
    // from adding a second such row.
    if (isDbError(db.execute(kInsertRow, custnum, name, nullptr))) {
      logger()->LogFmt(LL_DBG1, "", "error while trying to add data to local smart folder sql:'%s'",
                       kInsertRow);
      return false;
    }
  }
  for (const std::string& id : splitIds(uids)) {
    // An id already in the folder only gets a new last_updated, so adding "12,12" to a folder
    // leaves one row for 12. With empty uids this loop has no pass.
    const int existing = db.getValue1<int>(
        "select count(*) from smartfolder where customer_number = ? and folder_label = ? and "
        "unique_service_id = ?",
        custnum, name, id);
    const int rc = existing > 0 ? db.execute(
                                      "update smartfolder set last_updated = CURRENT_TIMESTAMP where "
                                      "customer_number = ? and folder_label = ? and unique_service_id = ?",
                                      custnum, name, id)
                                : db.execute(kInsertRow, custnum, name, id);
    // The first database error ends the call; rows written for earlier ids stay in the table.
    if (isDbError(rc)) {
      logger()->LogFmt(LL_DBG1, "", "error while trying to add data to local smart folder sql:'%s'",
                       kInsertRow);
      return false;
    }
  }
  refreshgui(custnum);
  return true;
}

bool smart::delSF(const std::string& custnum, const std::string& user, const std::string& pwhash,
                  const std::string& name, const std::string& uids) {
  bool lastFolderGone = false;
  if (!delLocalSF(custnum, name, uids, lastFolderGone)) return false;
  // If the maker's copies stayed, the next sync would find no local rows, pull them and bring the
  // deleted folders back. The return value reports the local deletion, not the outcome of this
  // request.
  if (lastFolderGone) remote_delallsf(user, pwhash);
  return true;
}

bool smart::delLocalSF(const std::string& custnum, const std::string& name, const std::string& uids,
                       bool& lastFolderGone) {
  logger()->LogFmt(LL_DBG1, "", "smart::delSF called cnum:'%s' name:'%s' uids:'%s'", custnum.c_str(),
                   name.c_str(), uids.c_str());
  lastFolderGone = false;
  wispdb db;
  if (!uids.empty()) {
    for (const std::string& id : splitIds(uids)) {
      if (isDbError(db.execute(kDeleteRow, custnum, name, id))) {
        logger()->LogFmt(LL_DBG1, "", "error while trying to delete data from local smart folder sql:'%s'",
                         kDeleteRow);
        return false;
      }
    }
    // Taking out services must not make the folder itself vanish: when its last row is gone, addSF
    // puts back a null row. For a folder holding only 12, removing "12" leaves an empty folder.
    if (db.getValue1<int>("select count(*) from smartfolder where customer_number = ? and folder_label = ?",
                          custnum, name) == 0) {
      addSF(custnum, name, "");
    }
  } else {
    if (isDbError(db.execute(kDeleteFolder, custnum, name))) {
      logger()->LogFmt(LL_DBG1, "", "error while trying to delete data from local smart folder sql:'%s'",
                       kDeleteFolder);
    }
    // Counts the rows of all the customer's folders, so an empty folder elsewhere still keeps this
    // false. Only the deletion of a whole folder can set it.
    lastFolderGone =
        db.getValue1<int>("select count(*) from smartfolder where customer_number = ?", custnum) == 0;
  }
  // The page reloads from the local rows, which are final here.
  refreshgui(custnum);
  return true;
}

bool smart::renSF(const std::string& custnum, const std::string& from, const std::string& to) {
  logger()->LogFmt(LL_DBG1, "", "smart::renSF called cnum:'%s' from_name:'%s' to_name:'%s'", custnum.c_str(),
                   from.c_str(), to.c_str());
  // Only the new name is checked, and an empty one is refused as well.
  if (!isValidChars(to)) {
    logger()->LogFmt(LL_DBG1, "", "Invalid characters for Smart Folder Rename  from:'%s'   to:'%s'",
                     from.c_str(), to.c_str());
    return false;
  }
  // One update relabels each row of the folder, including the null row of an empty one. If no row
  // has the old name, nothing changes and the call still returns true.
  if (isDbError(wispdb().execute(kRename, to, custnum, from))) {
    logger()->LogFmt(LL_DBG1, "", "error while trying to delete data from local smart folder sql:'%s'",
                     kRename);
    return false;
  }
  refreshgui(custnum);
  return true;
}

// Gives the text that remote_addsf sends as its services, for example "12,15". An empty folder
// gives "", since its null row is filtered out; the query sets no order for the ids.
std::string smart::getalluids(const std::string& name, const std::string& custnum) {
  if (name.empty()) {
    logger()->LogFmt(LL_DBG1, "", "smart::getalluids called with missing arg for cnum:'%s'", custnum.c_str());
    return "";
  }
  std::string ids;
  wispdb db;
  std::lock_guard<std::recursive_mutex> lock(wispdb::db_.mutex());
  sqlite3pp::query q(
      wispdb::db_,
      "select unique_service_id from smartfolder where customer_number = ? and folder_label = ? and "
      "unique_service_id is not null and unique_service_id <> ''");
  q.bind(1, custnum);
  q.bind(2, name);
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (!ids.empty()) ids += ",";
    ids += (*it).get<std::string>(0);
  }
  return ids;
}

// Called by addSF, renSF and delLocalSF after their rows are written, so that readers of the event
// see the new state.
void smart::refreshgui(const std::string& custnum) {
  // A page that reloads on the event reads the user's folders: they are made current first.
  SyncNeighbours::current().updateUserSmartFolders(custnum);
  SyncEvents::current().refreshNeeded(custnum, 0);
}

void smart::syncwithquorvane(const std::string& custnum, const std::string& user, const std::string& pwhash) {
  {
    // The count goes up before the thread exists. Raised inside the thread, it would let waitIdle
    // return in the gap before the thread starts running.
    std::lock_guard<std::mutex> lock(runningLock_);
    ++running_;
  }
  try {
    std::thread(&smart::syncwithquorvane_thread, this, custnum, user, pwhash).detach();
  } catch (...) {
    // If the thread cannot be started, nothing else would lower the count again and waitIdle would
    // block forever.
    std::lock_guard<std::mutex> lock(runningLock_);
    --running_;
    runningDone_.notify_all();
    throw;
  }
}

// Returns at once when the count is zero. A sync thread must not call it, because it would be
// waiting for its own end.
void smart::waitIdle() {
  std::unique_lock<std::mutex> lock(runningLock_);
  runningDone_.wait(lock, [this] { return running_ == 0; });
}

void smart::syncwithquorvane_thread(std::string custnum, std::string user, std::string pwhash) {
  {
    // Syncs run one after another, so one cannot clear or count rows while another is pulling or
    // pushing. The enclosing block releases this mutex before the count is lowered, after which
    // the object may be destroyed.
    std::lock_guard<std::mutex> hold(syncMutex_);
    // An exception leaving a thread function would end the process, and the count below would not
    // be lowered.
    try {
      // One missing value is enough to ask for the whole login; the values are checked again
      // because there may be no usable one.
      if (custnum.empty() || user.empty() || pwhash.empty()) wispdb().getLastLogin(user, pwhash, custnum);
      if (custnum.empty() || user.empty() || pwhash.empty()) {
        logger()->LogFmt(LL_DBG1, "",
                         "smart folder synchronization with server skipped due to missing data: custnum:'%s' "
                         "username:'%s' ",
                         custnum.c_str(), user.c_str());
      } else {
        logger()->LogFmt(LL_DBG1, "", "syncwithquorvane_thread custnum:'%s' username:'%s' pwhash:'%s'",
                         custnum.c_str(), user.c_str(), LogMask::kMask);
        // Must come before the count: erased rows make it zero, which turns this sync into a pull.
        NukeLocalSFifEnabled(custnum);
        if (wispdb().getValue1<int>("select count(*) from smartfolder where customer_number = ?", custnum) ==
            0) {
          AddRemotetoLocal(custnum, user, pwhash);
        } else {
          sendalltoqserver(user, pwhash, custnum);
        }
        logger()->LogFmt(LL_DBG2, "", "exiting syncwithquorvane_thread: custnum:'%s' username:'%s' ",
                         custnum.c_str(), user.c_str());
      }
    } catch (const std::exception& ex) {
      logger()->LogFmt(LL_ERROR, "", "Get services exception caught: %s", ex.what());
    } catch (...) {
      logger()->Log(LL_ERROR, "", "Get services exception caught");
    }
  }
  // Notifying under the lock keeps a waiting destructor from leaving waitIdle and destroying the
  // condition variable while notify_all is still running.
  std::lock_guard<std::mutex> lock(runningLock_);
  --running_;
  runningDone_.notify_all();
}

void smart::NukeLocalSFifEnabled(const std::string& custnum) {
  if (wispconfig().getValueInt("local_sf_erase", "0") != 0) {
    wispdb().execute("delete from smartfolder where customer_number = ?", custnum);
  }
}

void smart::AddRemotetoLocal(const std::string& custnum, const std::string& user, const std::string& pwhash) {
  std::string reply;
  // A failed request or an unreadable reply leaves the local table as it is.
  if (!remote_getsf(user, pwhash, reply)) return;
  try {
    TiXmlDocument doc;
    doc.Parse(reply.c_str());
    if (doc.Error()) {
      logger()->LogFmt(LL_ERROR, "", "services list xml parse failure. Error message: %s", doc.ErrorDesc());
      return;
    }
    const TiXmlElement* root = doc.FirstChildElement("getsmartfolders");
    if (root == nullptr) return;
    for (const TiXmlElement* f = root->FirstChildElement("smart_folder"); f != nullptr;
         f = f->NextSiblingElement("smart_folder")) {
      // Reads the text of a child element. TinyXML gives an element without content no child node,
      // so both a missing and an empty element yield "".
      auto value = [f](const char* name) {
        const TiXmlElement* e = f->FirstChildElement(name);
        return e != nullptr && e->FirstChild() != nullptr ? e->FirstChild()->ValueStr() : std::string();
      };
      const std::string name = value("smart_folder_name");
      const std::string ids = value("smart_folder_id_list");
      if (isValidChars(name)) {
        // An empty id list creates an empty folder here, as it does for a local add.
        addSF(custnum, name, ids);
      } else {
        logger()->LogFmt(LL_DBG1, "",
                         "Invalid characters for Smart Folder - removing '%s' from remote servers",
                         name.c_str());
        std::string ignored;
        remote_delsf(user, pwhash, name, ids, ignored);
      }
    }
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "Exception caught while parsing services list. Error message: %s",
                     ex.what());
  }
}

void smart::sendalltoqserver(const std::string& user, const std::string& pwhash, const std::string& custnum) {
  if (wispconfig().getValueInt("Skip Remote Smart Folder Synch", "0") != 0) {
    logger()->Log(
        LL_INFO, "",
        "smart folder synchronization with Quorvane remote server skipped - configuration enabled option");
    return;
  }
  // Adding alone would leave folders at the maker that were deleted or renamed locally, so the old
  // set is cleared before the local one is sent.
  remote_delallsf(user, pwhash);
  std::vector<std::string> labels;
  {
    // The labels are collected first so that this block can release the database lock; the web
    // requests below would otherwise hold up other users of the connection.
    wispdb db;
    std::lock_guard<std::recursive_mutex> lock(wispdb::db_.mutex());
    sqlite3pp::query q(
        wispdb::db_,
        "select distinct folder_label from smartfolder where customer_number = ? order by folder_label");
    q.bind(1, custnum);
    for (auto it = q.begin(); it != q.end(); ++it) labels.push_back((*it).get<std::string>(0));
  }
  for (const std::string& label : labels) {
    std::string ignored;
    remote_addsf(user, pwhash, label, getalluids(label, custnum), ignored);
  }
}

bool smart::remote_addsf(const std::string& user, const std::string& pwhash, const std::string& name,
                         const std::string& uids, std::string& reply) {
  reply.clear();
  // An empty id list is allowed, which is how sendalltoqserver sends an empty folder.
  if (name.empty() || pwhash.empty()) {
    logger()->LogFmt(LL_DBG1, "", "smart::remote_addsf called with missing argument(s):name:'%s'  uids:'%s'",
                     name.c_str(), uids.c_str());
    return false;
  }
  const std::string url = maker::MakerUrl(maker::Endpoint::AddSmartFolder)
                              .set("username", user)
                              .set("pwhash", pwhash)
                              .set("name", name)
                              .set("services", uids)
                              .str();
  // The address carries pwhash, so it goes through LogMask::maskUrl before it is logged.
  logger()->LogFmt(LL_DBG1, "", "smart::remote_addsf called '%s'", LogMask::maskUrl(url).c_str());
  httpcli http;
  std::string body;
  const httpcli::RETCODE rc = http.get(url.c_str(), body);
  if (ok2xx(http, rc)) return true;
  logger()->LogFmt(LL_DBG1, "", "smart::remote_addsf failed http rc:%d '%s'",
                   static_cast<int>(http.GetHttpStatusCode()), body.c_str());
  return false;
}

bool smart::remote_delsf(const std::string& user, const std::string& pwhash, const std::string& name,
                         const std::string& uids, std::string& reply) {
  reply.clear();
  // Unlike remote_addsf, this makes no request when the id list is empty.
  if (name.empty() || pwhash.empty() || uids.empty()) {
    logger()->LogFmt(LL_DBG1, "", "smart::remote_delsf called with missing argument(s):name:'%s'  uids:'%s'",
                     name.c_str(), uids.c_str());
    return false;
  }
  const std::string url = maker::MakerUrl(maker::Endpoint::DeleteSmartFolder)
                              .set("username", user)
                              .set("pwhash", pwhash)
                              .set("name", name)
                              .set("services", uids)
                              .str();
  logger()->LogFmt(LL_DBG1, "", "smart::remote_delsf called '%s'", LogMask::maskUrl(url).c_str());
  httpcli http;
  std::string body;
  const httpcli::RETCODE rc = http.get(url.c_str(), body);
  if (ok2xx(http, rc)) return true;
  logger()->LogFmt(LL_DBG1, "", "smart::remote_delsf failed http rc:%d '%s'", static_cast<int>(rc),
                   body.c_str());
  return false;
}

// Clears the account's folders with one request that names no folder. delSF uses it after the last
// local folder is gone, sendalltoqserver before it sends the local set.
bool smart::remote_delallsf(const std::string& user, const std::string& pwhash) {
  if (user.empty() || pwhash.empty()) {
    logger()->LogFmt(LL_DBG1, "", "smart::remote_delallsf called with missing argument(s):username:'%s'",
                     user.c_str());
    return false;
  }
  const std::string url = maker::MakerUrl(maker::Endpoint::DeleteAllSmartFolders)
                              .set("username", user)
                              .set("pwhash", pwhash)
                              .set("delete_all", "1")
                              .str();
  logger()->LogFmt(LL_DBG1, "", "smart::remote_delallsf called '%s'", LogMask::maskUrl(url).c_str());
  httpcli http;
  std::string body;
  const httpcli::RETCODE rc = http.get(url.c_str(), body);
  if (ok2xx(http, rc)) return true;
  logger()->LogFmt(LL_DBG1, "", "smart::remote_delallsf failed http rc:%d '%s'", static_cast<int>(rc),
                   body.c_str());
  return false;
}

// On success reply holds the XML that AddRemotetoLocal parses. After a failed request it may hold
// the body of an error page, so callers must test the return value first.
bool smart::remote_getsf(const std::string& user, const std::string& pwhash, std::string& reply) {
  reply.clear();
  if (user.empty() || pwhash.empty()) {
    logger()->LogFmt(LL_DBG1, "", "smart::remote_getsf called with missing argument(s):name:'%s'",
                     user.c_str());
    return false;
  }
  const std::string url =
      maker::MakerUrl(maker::Endpoint::GetSmartFolders).set("username", user).set("pwhash", pwhash).str();
  logger()->LogFmt(LL_DBG1, "", "smart::remote_getsf called '%s'", LogMask::maskUrl(url).c_str());
  httpcli http;
  const httpcli::RETCODE rc = http.get(url.c_str(), reply);
  if (ok2xx(http, rc)) return true;
  logger()->LogFmt(LL_DBG1, "", "smart::remote_getsf failed http rc:%d '%s'", static_cast<int>(rc),
                   reply.c_str());
  return false;
}
