#include "alerts.h"

#include "CoreNeighbours.h"
#include "LogMask.h"
#include "MakerEndpoints.h"
#include "ZArchive.h"
#include "httpcli.h"
#include "sqlite3pp.h"
#include "stats.h"
#include "wispdb.h"
#include "wisplog.h"

#include <json/json.h>
#include <tinyxml.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace fs = boost::filesystem;

namespace alerts {
namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The fast writer's form: compact, members in ascending key order, every
// non-ASCII character as a \u escape, closing line feed.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

struct AlertRow {
  std::string id, label, type, description, subHeader, startDate, url, urlDescription;
  int read = 0;
};

std::set<std::string> storedIds(const std::string& custnum) {
  std::set<std::string> ids;
  wispdb db;
  sqlite3pp::query q(wispdb::db_, "SELECT id FROM alerts WHERE customer_number=?");
  q.bind(1, custnum);
  for (auto it = q.begin(); it != q.end(); ++it) ids.insert((*it).get<std::string>(0));
  return ids;
}

void storeAlert(const std::string& custnum, const TiXmlElement* alert, const std::string& id) {
  static const char* const kSql =
      "INSERT OR REPLACE INTO alerts (id, customer_number, label, type, description, sub_header, start_date, "
      "end_date, url, url_description, read) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "COALESCE((SELECT read FROM alerts WHERE customer_number=? AND id=?), 0))";
  wispdb db;
  const int rc =
      db.execute(kSql, id, custnum, childElemText(alert, "label"), childElemText(alert, "type"),
                 childElemText(alert, "description"), childElemText(alert, "sub_header"),
                 childElemText(alert, "start_date"), childElemText(alert, "end_date"),
                 childElemText(alert, "url"), childElemText(alert, "url_description"), custnum, id);
  if (rc != 0) logger()->LogFmt(LL_ERROR, "", "error while inserting alerts %d %s", rc, kSql);
}

// Removes the files of the archive from the alert folder. What a failed
// extraction wrote may be cut short or corrupt; once removed, the names are
// missing again and the next refresh fetches the archive anew.
void removeUnpacked(ZArchive& zip, const fs::path& archive, const fs::path& dir) {
  std::vector<ZArchive::ZA_FILE_INFO> entries;
  if (zip.GetArchiveFileInfo(archive.string().c_str(), entries) != ZArchive::ZA_SUCCESS) return;
  for (const ZArchive::ZA_FILE_INFO& e : entries) {
    // The extraction writes a name with a leading '/' inside the folder.
    const std::string::size_type start = e.name.find_first_not_of('/');
    if (start == std::string::npos) continue;
    const std::string name = e.name.substr(start);
    if (!isSafeFileName(name)) continue;
    boost::system::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec))) fs::remove(dir / name, ec);
  }
}

// Fetches the alert's archive into the temporary folder and unpacks it into
// the alert folder; the temporary file never outlives the call.
void fetchAttachments(const std::string& id) {
  const std::string temp = CoreNeighbours::current().tempDirectory();
  if (temp.empty() || getAlertDir().empty()) {
    logger()->LogFmt(LL_WARN, "", "Alert attachment not fetched: no data folder [%s]", id.c_str());
    return;
  }
  const fs::path tmp = fs::path(temp) / ("alert_" + id);
  boost::system::error_code ec;
  fs::remove(tmp, ec);
  const std::string url = maker::MakerUrl(maker::Endpoint::DownloadAlertAttachment)
                              .set("alert_id", httpcli::url_encode(id))
                              .str();
  httpcli cli;
  const int rc = cli.get_to_file(url.c_str(), tmp.string().c_str());
  if (rc != 0) {
    logger()->LogFmt(LL_ERROR, "", "Error downloading %s error %d status %d from %s", tmp.string().c_str(),
                     rc, static_cast<int>(cli.GetHttpStatusCode()), LogMask::maskUrl(url).c_str());
  } else {
    logger()->LogFmt(LL_DBG1, "", "Downloaded %s from %s", tmp.string().c_str(),
                     LogMask::maskUrl(url).c_str());
    // A failed download leaves nothing worth unpacking; the next refresh tries again.
    const std::string dir = getAlertDir();
    ZArchive zip(logger()->GetILog());
    if (zip.UnzipAll(tmp.string().c_str(), dir.c_str(), nullptr, nullptr) != ZArchive::ZA_SUCCESS) {
      logger()->LogFmt(LL_ERROR, "", "Unzip failed from %s to %s", tmp.string().c_str(), dir.c_str());
      removeUnpacked(zip, tmp, dir);
    }
  }
  fs::remove(tmp, ec);
}

void storeFiles(const std::string& custnum, const TiXmlElement* alert, const std::string& id,
                const std::function<bool()>& wanted) {
  const TiXmlElement* list = alert->FirstChildElement("file_list");
  if (list == nullptr) return;
  for (const TiXmlElement* f = list->FirstChildElement(); f != nullptr; f = f->NextSiblingElement()) {
    const std::string name = childElemText(f, "name");
    const std::string description = childElemText(f, "description");
    wispdb db;
    const int rc = db.execute(
        "INSERT INTO alerts_files (alert_id, customer_number, name, description) VALUES (?, ?, ?, ?)", id,
        custnum, name, description);
    if (rc != 0 && rc != SQLITE_CONSTRAINT)
      logger()->LogFmt(LL_ERROR, "", "error insert alert file %s %s %d", name.c_str(), description.c_str(),
                       rc);
    if (name.empty()) continue;
    // Only ids and names that cannot leave the alert folder or the query
    // reach the file system and the URL.
    if (!isSafeAlertId(id) || !isSafeFileName(name)) {
      logger()->LogFmt(LL_WARN, "", "Alert attachment not fetched: unusable id or name [%s] [%s]", id.c_str(),
                       name.c_str());
      continue;
    }
    boost::system::error_code ec;
    if (fs::exists(fs::path(getAlertDir()) / name, ec)) continue;
    if (!wanted()) continue;
    fetchAttachments(id);
  }
}

void raise(const std::string& custnum, stats::EVENT ev) {
  stats::Instance()->DoSetEvent(custnum, ev, "", "", "", "", {}, false);
}

}  // namespace

std::string getAlertDir() {
  const std::string root = CoreNeighbours::current().rwHttpRoot();
  return root.empty() ? "" : (fs::path(root) / "alerts").string();
}

std::string childElemText(const TiXmlElement* parent, const char* name) {
  if (parent == nullptr) return "";
  const TiXmlElement* e = parent->FirstChildElement(name);
  if (e == nullptr) return "";
  const TiXmlNode* first = e->FirstChild();
  if (first == nullptr || first->ToText() == nullptr) return "";
  return first->Value();
}

bool isSafeAlertId(const std::string& id) {
  static const boost::regex kId("[A-Za-z0-9_-]+");
  return boost::regex_match(id, kId);
}

bool isSafeFileName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  for (const char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

void updateLocal(const std::string& custnum, const std::string& user, const std::string& passhash,
                 const std::function<bool()>& wantedOrAll) {
  const std::function<bool()> wanted = wantedOrAll ? wantedOrAll : [] { return true; };
  try {
    const std::string url =
        maker::MakerUrl(maker::Endpoint::GetAlerts).set("username", user).set("pwhash", passhash).str();
    std::string reply;
    httpcli cli;
    const int rc = cli.get(url.c_str(), reply);
    if (rc != 0) {
      logger()->LogFmt(LL_ERROR, "", "Failed to get alerts %d", rc);
      logger()->LogFmt(LL_DBG1, "", "Failed to get alerts %s", LogMask::maskUrl(url).c_str());
      return;
    }

    if (!wanted()) return;
    std::set<std::string> gone = storedIds(custnum);
    TiXmlDocument doc;
    doc.Parse(reply.c_str());
    if (doc.Error()) {
      logger()->LogFmt(LL_ERROR, "", "Alerts xml parse failure. Error message: %s", doc.ErrorDesc());
      return;
    }
    const TiXmlElement* root = doc.FirstChildElement("get_alerts");
    if (root == nullptr) return;

    bool newAlert = false;
    for (const TiXmlElement* a = root->FirstChildElement("alert"); a != nullptr;
         a = a->NextSiblingElement("alert")) {
      const std::string id = childElemText(a, "id");
      storeAlert(custnum, a, id);
      if (gone.erase(id) == 0 && childElemText(a, "type") == "alert") newAlert = true;
      storeFiles(custnum, a, id, wanted);
    }

    wispdb db;
    for (const std::string& id : gone) {
      static const char* const kDelete = "DELETE FROM alerts WHERE customer_number=? AND id=?";
      const int drc = db.execute(kDelete, custnum, id);
      if (drc != 0) logger()->LogFmt(LL_ERROR, "", "error removing alert %s %d", kDelete, drc);
    }
    const int crc =
        db.execute("DELETE FROM alerts_files WHERE alert_id not in (SELECT distinct id from alerts);");
    if (crc != 0) logger()->LogFmt(LL_ERROR, "", "error cleaning alert files %d", crc);

    if (newAlert) raise(custnum, stats::EV_NEW_ALERT);
    raise(custnum, stats::EV_ALERTS_BADGE_CHANGED);
  } catch (const std::exception& e) {
    // The caller is the worker loop, which must keep running.
    logger()->LogFmt(LL_ERROR, "", "Exception while updating alerts: %s", e.what());
  }
}

int numUnread(const std::string& custnum) {
  wispdb db;
  return db.getValue1<int>("SELECT COUNT(*) FROM alerts WHERE customer_number=? AND read=0", custnum);
}

std::string numUnreadJson(const std::string& custnum) {
  Json::Value v(Json::objectValue);
  v["count"] = numUnread(custnum);
  return compact(v);
}

void setRead(const std::string& custnum, const std::string& id, bool read) {
  wispdb db;
  const int rc =
      db.execute("UPDATE alerts SET read=? WHERE customer_number=? AND id=?", read ? 1 : 0, custnum, id);
  if (rc != 0) logger()->LogFmt(LL_ERROR, "", "setting read status %d", rc);
}

std::string alertsJson(const std::string& custnum) {
  std::vector<AlertRow> rows;
  wispdb db;
  {
    sqlite3pp::query q(
        wispdb::db_,
        "SELECT id, label, type, description, sub_header, start_date, url, url_description, read "
        "FROM alerts WHERE customer_number=? ORDER BY rowid");
    q.bind(1, custnum);
    for (auto it = q.begin(); it != q.end(); ++it) {
      const auto r = *it;
      AlertRow a;
      a.id = r.get<std::string>(0);
      a.label = r.get<std::string>(1);
      a.type = r.get<std::string>(2);
      a.description = r.get<std::string>(3);
      a.subHeader = r.get<std::string>(4);
      a.startDate = r.get<std::string>(5);
      a.url = r.get<std::string>(6);
      a.urlDescription = r.get<std::string>(7);
      a.read = r.get<int>(8);
      rows.push_back(a);
    }
  }
  // Newest first; equal start dates in the reverse of the order read.
  std::reverse(rows.begin(), rows.end());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const AlertRow& x, const AlertRow& y) { return x.startDate > y.startDate; });

  Json::Value list;  // null until the first alert, as the page expects
  for (const AlertRow& a : rows) {
    Json::Value o(Json::objectValue);
    o["id"] = a.id;
    o["label"] = a.label;
    o["type"] = a.type;
    o["description"] = a.description;
    if (!a.startDate.empty()) o["date"] = dateFormat(a.startDate);
    if (!a.url.empty()) o["url"] = a.url;
    if (!a.urlDescription.empty()) o["url_description"] = a.urlDescription;
    if (!a.subHeader.empty()) o["sub_header"] = a.subHeader;
    o["read"] = a.read == 1 ? "yes" : "no";
    sqlite3pp::query files(
        wispdb::db_,
        "SELECT name, description FROM alerts_files WHERE customer_number=? AND alert_id=? "
        "ORDER BY rowid");
    files.bind(1, custnum);
    files.bind(2, a.id);
    for (auto it = files.begin(); it != files.end(); ++it) {
      Json::Value f(Json::objectValue);
      f["name"] = "htdocsrw/alerts/" + (*it).get<std::string>(0);
      f["description"] = (*it).get<std::string>(1);
      o["files"].append(f);
    }
    list.append(o);
  }
  Json::Value root(Json::objectValue);
  root["Alerts"] = list;
  return compact(root);
}

std::string dateFormat(const std::string& date) {
  namespace pt = boost::posix_time;
  namespace gr = boost::gregorian;
  static const boost::regex kTime("[0-9]+:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?");
  try {
    const size_t space = date.find(' ');
    const std::string day = date.substr(0, space);
    const std::string time = space == std::string::npos ? "" : date.substr(space + 1);
    if (!boost::regex_match(time, kTime)) throw std::invalid_argument("time");
    const gr::date d = gr::from_simple_string(day);
    if (d.is_special()) throw std::invalid_argument("date");
    const pt::ptime stamp(d, pt::duration_from_string(time));
    // "2023-Dec-07 13:25:00"
    const std::string simple = pt::to_simple_string(stamp);
    if (simple.size() < 17) throw std::invalid_argument("stamp");
    const std::string month = boost::algorithm::to_upper_copy(simple.substr(5, 3));
    return simple.substr(9, 2) + " " + month + " " + simple.substr(0, 4) + " " + simple.substr(12, 5) +
           " UTC";
  } catch (const std::exception&) {
    logger()->LogFmt(LL_WARN, "", "Date format error %s to %s.", date.c_str(), "");
    return "";
  }
}

}  // namespace alerts
