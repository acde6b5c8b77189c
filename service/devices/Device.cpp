/*
 * Decides whether a service may be written to a medium and builds the device's entry for the
 * devices list. addTarget runs the checks in turn, ending with the media table in
 * areMediaConstraintsMet; reasons for refusal collect in whyFailedDropMsgs, where
 * getTargetErrorMsgs finds them by service, version and media id. An accepted service joins
 * programTargets, which toJson reports until clearTargets empties it. Since mediaId locks
 * deviceMutex itself, methods here call it before they take a lock of their own.
 */
#include "Device.h"

#include "ServiceLine.h"
#include "sqlite3pp.h"
#include "strutil.h"
#include "wispdb.h"
#include "wisplog.h"

#include <json/reader.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <mutex>
#include <shared_mutex>

#include <memory>
#include <sstream>

namespace {

// The index is the format number that setFileSystemFormat stores and the media table's file_format
// column is compared with, so the order must not change. Index 0 means no recognised format.
const char* const kFormatTexts[] = {"", "NTFS", "FAT32", "FAT16", "FAT12", "UDF", "CDFS", "EXFAT", "CD9660"};

// Leading separators would make the rule's path absolute.
std::string stripLeadingSeparators(const std::string& p) {
  const auto start = p.find_first_not_of("/\\");
  // A path made of separators alone becomes empty, which switches off the file check in
  // areMediaConstraintsMet.
  return start == std::string::npos ? std::string() : p.substr(start);
}

// A rule's path names something on the medium; ".." would reach past its root.
}  // namespace

Device::Device() : lastUpdateTime(boost::posix_time::microsec_clock::local_time()) {}

Device::~Device() {}

bool Device::isProgramCandidate(int kind, const std::string&, const std::string&, const std::string&,
                                std::string& why) const {
  // The base refuses kind 1 outright, so a device kind that can take such services has to override
  // this method.
  if (kind != 1) return true;
  why =
      "Invalid attempt. A Ferngate service cannot be programmed to this media.  Please insert the correct "
      "media and try again.";
  return false;
}

void Device::setMediaId(const std::string& id) {
  std::lock_guard<std::mutex> lock(deviceMutex);
  media_id = id;
}

std::string Device::mediaId() const {
  std::lock_guard<std::mutex> lock(deviceMutex);
  return media_id;
}

boost::posix_time::ptime Device::lastUpdated() const {
  std::lock_guard<std::mutex> lock(timeMutex_);
  return lastUpdateTime;
}

void Device::updateTimeStamp() {
  const auto now = boost::posix_time::microsec_clock::local_time();
  std::lock_guard<std::mutex> lock(timeMutex_);
  lastUpdateTime = now;
}

// The id is a parameter because toJson calls this with deviceMutex held, and calling mediaId()
// here would lock that mutex a second time. It serves only the log line.
std::string Device::deviceTypeText(const std::string& id) const {
  switch (deviceType) {
    case DT_FILESYSTEM:
      return "File System Device";
    case DT_OPTICAL:
      return "Optical";
    case DT_MK1:
      return "Ferngate Mk1";
    case DT_MK2:
      return "Ferngate Mk2";
    default:
      wisplog::GetInstance()->Log(LL_ERROR, "",
                                  "The deviceType hasn't been set yet for this device.  media_id: " + id);
      return "unknown";
  }
}

std::string Device::getDeviceTypeString() const { return deviceTypeText(mediaId()); }

std::string Device::getCardTypeString(CARD_TYPE type) const {
  switch (type) {
    case CT_MISSING:
      return "missing card";
    case CT_REMOVABLE:
      return "removable";
    case CT_HARDDISK:
      return "hard disk";
    case CT_PCMCIA:
      return "PCMCIA";
    case CT_CDROM:
      return "CDROM";
    case CT_EDGE:
      return "edge";
    case CT_GARMIN:
      return "Garmin";
    case CT_REMOTE:
      return "remote";
    default:
      return "not supported";
  }
}

std::string Device::getFileFormatString(int format) const {
  // The bounds follow kFormatTexts and must grow with it. Format 0 gives empty text, which
  // areMediaConstraintsMet takes as "no name to show".
  if (format < 1 || format > 8) return std::string();
  return kFormatTexts[format];
}

void Device::setFileSystemFormat(const std::string& fileSystem) {
  // Order matters: "EXFAT" and "FAT32" must win over the bare "FAT".
  static const std::pair<const char*, int> kOrder[] = {{"NTFS", 1},  {"FAT32", 2}, {"FAT16", 3},
                                                       {"FAT12", 4}, {"UDF", 5},   {"CDFS", 6},
                                                       {"EXFAT", 7}, {"FAT", 3},   {"CD9660", 8}};
  for (const auto& f : kOrder) {
    // The name may stand anywhere in the text, and the first hit in table order wins: "EXFAT"
    // gives 7 although it also contains "FAT", while a bare "FAT" counts as FAT16, 3. The search
    // is case-sensitive.
    if (fileSystem.find(f.first) != std::string::npos) {
      fileSystemFormat = f.second;
      return;
    }
  }
  fileSystemFormat = 0;
}

std::string Device::getTotalSizeString() const { return strutil::bytesToString(getTotalSizeBytes()); }

std::string Device::getFreeSizeString() const { return strutil::bytesToString(getFreeSizeBytes()); }

bool Device::isSystemDrive() {
  const std::string root = getRootPath();
  return root == "/" || root.find("Macintosh HD") != std::string::npos;
}

std::string Device::toJson() const {
  // These calls come before the lock because mediaId() takes deviceMutex itself. "-1" is the id a
  // device starts with until setMediaId gives it another.
  if (mediaId() == "-1" || !isActive() || !isVisible()) return std::string();
  Json::Value obj(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Checked again: the id may have been cleared since the first look.
    if (media_id == "-1") return std::string();
    obj["media_id"] = media_id;
    obj["media"] = getDisplayLabel();
    obj["properties"] = getProperties();
    obj["program_target"] = programTargets;
    obj["devicetype"] = deviceTypeText(media_id);
    obj["ejectable"] = isEjectable() ? "yes" : "no";
    const std::string child = ChildtoJson(media_id, std::string(), programTargets);
    // Without child text the base's own card type is reported and "sub" is an empty string;
    // otherwise the child's JSON is nested as a value, not as quoted text.
    if (child.empty()) {
      obj["cardtype"] = getCardTypeString(cardType);
      obj["sub"] = "";
    } else {
      Json::CharReaderBuilder builder;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      Json::Value sub;
      std::string errs;
      // Text that does not parse is replaced by null, so no half-read value gets into the entry.
      if (!reader->parse(child.data(), child.data() + child.size(), &sub, &errs)) sub = Json::Value();
      obj["sub"] = sub;
    }
  }
  return metaData::toCompactJson(obj) + "\n";
}

bool Device::addTarget(const boost::shared_ptr<ServiceLine>& line) {
  if (!line) {
    wisplog::GetInstance()->Log(LL_WARN, "", "addTarget did not find service");
    return false;
  }
  std::string uid, version, custnum;
  int category = 0;
  bool enabled = false;
  {
    // The fields are copied under one shared lock so that they belong together, and the lock is
    // released before the slower device and database checks.
    std::shared_lock<std::shared_mutex> lineLock(line->lineLock());
    uid = line->unique_service_id();
    version = line->version;
    category = line->category;
    enabled = line->enabled();
    custnum = line->getCustomerNum();
  }
  if (!enabled) {
    addWhyFailedDropMsg(uid, version, "Service not available.");
    return false;
  }
  if (isReadOnly()) {
    addWhyFailedDropMsg(
        uid, version,
        "Invalid media.  This is a read-only media.  Please insert a read-write media and try "
        "again.");
    return false;
  }
  if (mediaId() == "-1" || !isActive()) {
    wisplog::GetInstance()->LogFmt(LL_WARN, "", "Device not ready %s.", getDeviceTypeString().c_str());
    addWhyFailedDropMsg(uid, version, "Device not ready. Please try again.");
    return false;
  }
  std::string why;
  // The kind's check learns only whether the category is 1; a category of 3, for example, arrives
  // as 0.
  if (!isProgramCandidate(category == 1 ? 1 : 0, uid, version, custnum, why)) {
    addWhyFailedDropMsg(uid, version, why);
    return false;
  }
  // No reason is added here, since areMediaConstraintsMet records its own as it goes through the
  // rows.
  if (!areMediaConstraintsMet(uid, version, custnum)) return false;

  // Locked only now because the checks above take deviceMutex themselves. The list reads like
  // "A12_3,B7_1": service id, underscore, version, with commas between entries.
  std::lock_guard<std::mutex> lock(deviceMutex);
  if (!programTargets.empty()) programTargets += ",";
  programTargets += uid + "_" + version;
  return true;
}

void Device::clearTargets() {
  {
    // The inner block releases deviceMutex before whyFailedMutex is taken, so the two are not
    // nested.
    std::lock_guard<std::mutex> lock(deviceMutex);
    programTargets.clear();
  }
  std::lock_guard<std::mutex> lock(whyFailedMutex);
  whyFailedDropMsgs.clear();
}

void Device::addWhyFailedDropMsg(const std::string& uid, const std::string& version, const std::string& msg) {
  const std::string id = mediaId();
  if (uid.empty() || version.empty() || id.empty() || msg.empty()) return;
  std::lock_guard<std::mutex> lock(whyFailedMutex);
  // The media id is part of the key, so reasons noted for one medium are not found once the device
  // has another id.
  std::string& text = whyFailedDropMsgs[uid + "_" + version + "_" + id];
  // Different reasons are joined with an HTML line break for display. A message already contained
  // in the text is not added again, so repeated attempts do not lengthen it.
  if (text.empty())
    text = msg;
  else if (text.find(msg) == std::string::npos)
    text += ",<br> " + msg;
}

std::string Device::getTargetErrorMsgs(const std::string& uid, const std::string& version) {
  const std::string id = mediaId();
  if (uid.empty() || version.empty() || id.empty()) return std::string();
  std::lock_guard<std::mutex> lock(whyFailedMutex);
  const auto it = whyFailedDropMsgs.find(uid + "_" + version + "_" + id);
  return it == whyFailedDropMsgs.end() ? std::string() : it->second;
}

// Every required row must be met. The loop carries on after a failure so that the user sees the
// reasons together instead of one per attempt.
bool Device::areMediaConstraintsMet(const std::string& uid, const std::string& version,
                                    const std::string& custnum) {
  wispdb db;
  sqlite3pp::query q(wispdb::db_,
                     "SELECT card_size_min, card_size_max, file_format, card_type, filepath, media_not "
                     "FROM media WHERE customer_number=? AND unique_service_id=? AND required=?");
  q.bind(1, custnum);
  q.bind(2, uid);
  q.bind(3, "1");

  const auto record = [&](const std::string& msg) { addWhyFailedDropMsg(uid, version, msg); };
  bool met = true;
  int rows = 0;
  for (auto it = q.begin(); it != q.end(); ++it) {
    ++rows;
    const auto row = *it;
    const uint64_t sizeMin = static_cast<uint64_t>(row.get<long long>(0));
    const uint64_t sizeMax = static_cast<uint64_t>(row.get<long long>(1));
    const int format = row.get<int>(2);
    const int type = row.get<int>(3);
    const std::string filepath = stripLeadingSeparators(row.get<std::string>(4));
    const long long mediaNot = row.get<long long>(5);

    // A row with media_not set excludes a format: a match fails the medium, and the row's sizes,
    // card type and path are not looked at.
    if (mediaNot != 0) {
      if (format > 0 && format == fileSystemFormat) {
        record("File format is not supported:'" + getFileFormatString(format) + "'");
        met = false;
      }
      continue;
    }
    const uint64_t size = getTotalSizeBytes();
    // Type 0 in the table means that any card type will do.
    if (type != 0 && type != cardType) {
      record("Wrong type of device: expected: " + getCardTypeString(static_cast<CARD_TYPE>(type)) +
             " but the actual card type is: " + getCardTypeString(cardType));
      met = false;
    }
    // A zero on either side switches the size test off, as there is nothing to compare. The limits
    // themselves are allowed: with a minimum of 8000, a size of 8000 passes and 7999 fails.
    if (size != 0 && sizeMin != 0 && size < sizeMin) {
      record("Media is not large enough. The current card is " + strutil::bytesToString(size) +
             ". Please insert a card that is at least " + strutil::bytesToString(sizeMin) +
             " and try again.");
      met = false;
    }
    if (size != 0 && sizeMax != 0 && size > sizeMax) {
      record("Media is too large. The current card is " + strutil::bytesToString(size) +
             ".  Please insert a card that is no larger than " + strutil::bytesToString(sizeMax) +
             " and try again.");
      met = false;
    }
    if (format > 0 && format != fileSystemFormat) {
      // Set before the name is looked up, so a medium of unrecognised format still fails, only
      // without a text.
      met = false;
      if (!getFileFormatString(fileSystemFormat).empty())
        record("File format is incorrect. The current format is '" + getFileFormatString(fileSystemFormat) +
               "'.  Please insert media that has a file format of '" + getFileFormatString(format) + "'");
    }
    const std::string root = getRootPath();
    // Only a mounted volume has a root folder in which the required file can be looked for.
    if (deviceType == DT_FILESYSTEM && !filepath.empty() && !root.empty()) {
      const std::string path = metaData::appendPath(root, filepath);
      boost::system::error_code ec;
      const auto st = boost::filesystem::status(path, ec);
      // A path that climbs out of the root, cannot be examined or does not exist gets the same
      // answer. The error_code overload makes a failed look-up a refusal instead of an exception.
      if (metaData::climbsOutOfRoot(filepath) || ec || !boost::filesystem::exists(st)) {
        record("The device is missing the '" + path + "' file.");
        met = false;
      }
    }
  }
  // No required row means refusal, not freedom from constraints; this goes to the log and not into
  // the user's reasons.
  if (rows == 0) {
    if (uid != "1234")
      wisplog::GetInstance()->Log(LL_WARN, "",
                                  "bad media table - missing required constraint for: uid: " + uid);
    return false;
  }
  return met;
}

std::string Device::getUserPickDir() const {
  std::lock_guard<std::mutex> lock(pickMutex_);
  return userPickDir_;
}

void Device::setUserPickDir(const std::string& pick) {
  std::lock_guard<std::mutex> lock(pickMutex_);
  userPickDir_ = pick;
}

void Device::setRawMetaData(const std::string& text) {
  // Empty text leaves the present record in place; it does not clear it.
  if (text.empty()) return;
  // Parsed before the lock to keep the locked part short. Text and list are then replaced
  // together, so a reader holding metaDataMutex sees a matching pair, and the counter marks any
  // read already under way as outdated.
  metaData::MetaDataList list = metaData::jsonToMetaDataList(text);
  std::lock_guard<std::mutex> lock(metaDataMutex);
  rawMetaData = text;
  metaDataList = std::move(list);
  ++recordChanges_;
}

Json::Value Device::metaDataJsonRaw() {
  std::string raw;
  {
    std::lock_guard<std::mutex> lock(metaDataMutex);
    // A copy is parsed after the lock is released. Text that is not valid JSON, including the
    // empty text before any record was set, gives a null value.
    raw = rawMetaData;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errs;
  if (!reader->parse(raw.data(), raw.data() + raw.size(), &value, &errs)) {
    wisplog::GetInstance()->Log(LL_DBG1, "metaData", "Failed to parse json string; " + errs);
    return Json::Value();
  }
  return value;
}
