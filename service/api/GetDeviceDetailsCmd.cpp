/*
 * Describes one medium to the page, either as a readable summary with its programmed services or
 * as its raw metadata document. The customer number from the session's login filters the services
 * in both forms, while the request's user name finds the service lines that tell which version is
 * current. The summary works on a copy of the device's metadata list, so the device's lock and a
 * line's lock are not held together.
 */
#include "GetDeviceDetailsCmd.h"

#include "ActiveUserList.h"
#include "QueryValue.h"
#include "getdevices.h"
#include "metaData.h"
#include "strutil.h"
#include "wispdb.h"
#include "wisplog.h"

#include <mutex>
#include <shared_mutex>

namespace {

const char* const kTag = "GetDeviceDetailsCmd";

// Other customers' services on a shared medium are never shown.
Json::Value onlyCustomersEntries(Json::Value doc, const std::string& custnum) {
  // A document that is no object, such as null for missing metadata, passes through unchanged, so
  // the caller can still tell it from a filtered one.
  if (!doc.isObject()) return doc;
  // The first append turns this null into an array; when no entry matches, "ss" is written as null
  // and not as an empty array.
  Json::Value kept(Json::nullValue);
  const Json::Value& all = doc["ss"];
  if (all.isArray()) {
    for (const Json::Value& entry : all) {
      // The type is tested before asString, which throws for an array or object.
      if (entry.isObject() && entry["c"].isString() && entry["c"].asString() == custnum) kept.append(entry);
    }
  }
  // Assigned only after the loop, because `all` refers to this very member.
  doc["ss"] = kept;
  return doc;
}

}  // namespace

int GetDeviceDetailsCmd::HandleRequest(const char* sessionId, const char* userName, QueryParams& params,
                                       std::vector<HttpHdr>&, std::string&, std::string& respBody) {
  const std::string mediaId = queryValue(params, "media_id");
  const std::string showmeta = queryValue(params, "showmeta");
  const std::string user = userName ? userName : "";
  std::string loginUser, passhash, custnum;
  wispdb().getLogin(sessionId ? sessionId : "", loginUser, passhash, custnum);
  wisplog::GetInstance()->LogFmt(LL_DBG2, kTag, "GetDeviceDetails handling active customer: '%s' '%s'",
                                 user.c_str(), custnum.c_str());
  getdevices* devices = getdevices::Instance();
  if (devices == nullptr) {
    wisplog::GetInstance()->Log(LL_ERROR, "", "Failed to initialize devices manager class");
    respBody.clear();
    return 500;
  }
  const boost::shared_ptr<Device> device = devices->getById(mediaId);
  // Any text in showmeta selects the raw form, even "0" or "false". The body is then null for an
  // unknown medium and false for a known one without metadata.
  if (!showmeta.empty()) {
    if (!device) {
      respBody = "null";
    } else {
      const Json::Value raw = onlyCustomersEntries(devices->getMetaDataRaw(mediaId), custnum);
      respBody = raw.isNull() ? "false" : metaData::toCompactJson(raw);
    }
  } else if (device) {
    Json::Value detail(Json::objectValue);
    detail["media"] = device->getDisplayLabel();
    detail["media_id"] = mediaId;
    detail["ejectable"] = device->isEjectable();
    detail["devicetype"] = device->getDeviceTypeString();
    detail["cardtype"] = device->getCardTypeString(device->cardType);
    detail["fileformat"] = device->getFileFormatString(device->fileSystemFormat);
    detail["freeSpace"] = device->getFreeSizeString();
    detail["totalSpace"] = device->getTotalSizeString();
    Json::Value srvs(Json::arrayValue);
    GetProgrammed(user, device, custnum, srvs);
    // The page gets no "srvs" member at all when no service of this customer is on the medium.
    if (!srvs.empty())
      detail["srvs"] = srvs;
    else
      wisplog::GetInstance()->Log(
          LL_DBG2, kTag, "The metadata file is empty.  This could be normal for devices not programmed.");
    Json::Value root(Json::objectValue);
    root["DeviceDetail"] = detail;
    respBody = metaData::toCompactJson(root);
  }
  // An unknown medium asked for without showmeta adds no body, which leads to 204 here and not to
  // an error status.
  return respBody.empty() ? 204 : 200;
}

void GetDeviceDetailsCmd::GetProgrammed(const std::string& userName, const boost::shared_ptr<Device>& device,
                                        const std::string& custnum, Json::Value& entries) {
  metaData::MetaDataList list;
  {
    // The lock is held just for the copy, so the lookups and logging below do not block other
    // users of the list.
    std::lock_guard<std::mutex> lock(device->metaDataMutex);
    list = device->metaDataList;
  }
  const boost::shared_ptr<User> user = ActiveUserList::instance()->getUser(userName);
  for (const metaData::ServiceMetaData& m : list) {
    if (m.c != custnum) {
      wisplog::GetInstance()->LogFmt(
          LL_DBG2, "GetDeviceDetailsCmd::GetProgrammed",
          "Filtering out non-active customer number: '%s'  must match active customer: '%s'", m.c.c_str(),
          custnum.c_str());
      continue;
    }
    Json::Value e(Json::objectValue);
    const std::pair<const char*, const std::string*> fields[] = {
        {"a", &m.a},       {"c", &m.c},
        {"cd", &m.cd},     {"date_label_override", &m.date_label_override},
        {"dv", &m.dv},     {"qssn", &m.qssn},
        {"ndv", &m.ndv},   {"nvad", &m.nvad},
        {"nvsd", &m.nvsd}, {"oatn", &m.oatn},
        {"pi", &m.pi},     {"s", &m.s},
        {"sc", &m.sc},     {"u", &m.u},
        {"v", &m.v},       {"ved", &m.ved},
        {"vsd", &m.vsd}};
    // The table holds pointers into the entry m, so it is built anew for each entry and read at
    // once.
    for (const auto& f : fields) e[f.first] = *f.second;
    e["fs"] = strutil::bytesToString(metaData::getTotalFileSize(m));

    std::string current;
    bool checkFuture = true;
    const boost::shared_ptr<ServiceLine> line =
        user ? user->getService(m.u, m.v) : boost::shared_ptr<ServiceLine>();
    // Without a signed-in user or a matching line, the current version stays empty and the future
    // check stays on. Otherwise both values are read under one shared lock, which ends before the
    // status is worked out.
    if (line) {
      std::shared_lock<std::shared_mutex> lock(line->lineLock());
      current = line->version;
      checkFuture = line->category != 8;
    }
    metaData::metaStatus status;
    std::string text;
    // Fills both the status and its text; the page gets the status as a number in "se" and the
    // text in "stat".
    metaData::isServiceCurrent(m, current, checkFuture, status, text);
    e["se"] = static_cast<int>(status);
    e["stat"] = text;
    entries.append(e);
  }
}
