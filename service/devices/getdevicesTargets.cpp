/*
 * Renders the device list as JSON, hands service lines to the devices as targets, and picks the
 * one device that should be programmed next. Work that may wait for a medium or the store runs on
 * a copy from snapshot(), not on devices_ itself. sendUpdateDataNeeded compares each metadata
 * entry of the customer with the current lines through metaData::isServiceCurrent, collects a pick
 * for each outdated one, and raises a single event for the pick that sorts last.
 */
#include "ActiveUserList.h"
#include "ServiceLine.h"
#include "User.h"
#include "getdevices.h"
#include "metaData.h"
#include "stats.h"
#include "wisplog.h"

#include <json/json.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>
#include <shared_mutex>

#include <algorithm>
#include <memory>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kNeededTag = "getdevices::sendUpdateDataNeeded";

}  // namespace

// The text of each device is parsed back so that it nests as JSON and not as a quoted string. A
// device with empty text is skipped, and one whose text does not parse is logged and left out, so
// the others still appear. When none is left, list is still null and the result is
// {"Devices":null} with a newline.
std::string getdevices::getJson() {
  Json::Value list;
  {
    std::shared_lock<std::shared_mutex> lock(listLock_);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const auto& d : devices_) {
      const std::string text = d->toJson();
      if (text.empty()) continue;
      Json::Value v;
      std::string errs;
      if (reader->parse(text.data(), text.data() + text.size(), &v, &errs))
        list.append(v);
      else
        logger()->Log(LL_ERROR, "", "device error: " + text);
    }
  }
  Json::Value root(Json::objectValue);
  root["Devices"] = list;
  return metaData::toCompactJson(root) + "\n";
}

// From copies of the list and of the lines: a device queries the store and stats its
// medium for every line, and neither the list nor the user's lines wait for that.
void getdevices::resetTargets(const std::string& userId,
                              const std::vector<boost::shared_ptr<ServiceLine>>& lines) {
  const std::vector<boost::shared_ptr<Device>> devices = snapshot();
  // Cleared before the user is looked up, so an unknown user or an empty set of lines leaves no
  // targets of an earlier call.
  for (const auto& d : devices) d->clearTargets();
  const boost::shared_ptr<User> user = ActiveUserList::instance()->getUser(userId);
  if (user) {
    {
      // The mutex covers this assignment only and is released before the devices are worked on.
      std::lock_guard<std::mutex> c(customerMutex_);
      customer_ = user->custnum();
    }
    // Without lines a known user fills the devices itself. For an unknown user the loop below then
    // has nothing to add.
    if (lines.empty()) {
      for (const auto& d : devices) user->updateDeviceTargets(d);
      return;
    }
  }
  for (const auto& line : lines) {
    for (const auto& d : devices) d->addTarget(line);
  }
}

// From a copy of the list: re-reading a medium may wait for a record being written.
void getdevices::updateDeviceMetaData(const std::string&) {
  for (const auto& d : snapshot()) d->checkDeviceServices();
}

std::string getdevices::sendUpdateDataNeeded(const std::string& custnum) {
  ActiveUserList* users = ActiveUserList::instance();
  const size_t userCount = users->numberOfUsers();
  if (userCount == 0) {
    logger()->Log(
        LL_DBG1, kNeededTag,
        "WARN: sendUpdateNeeded was called with no active users logged in.  Skipping checking for device "
        "updates until active user found...");
    return "";
  }
  logger()->LogFmt(LL_DBG1, kNeededTag, "cust# '%s' number of active users currently: %d", custnum.c_str(),
                   static_cast<int>(userCount));

  std::vector<curdevpick> picks;
  for (const auto& d : snapshot()) {
    metaData::MetaDataList entries;
    {
      // Copied under the device's own mutex, so the lookups and logging below do not hold it.
      std::lock_guard<std::mutex> m(d->metaDataMutex);
      entries = d->metaDataList;
    }
    const std::string id = d->mediaId();
    const std::string label = d->getDisplayLabel();
    logger()->LogFmt(LL_DBG2, kNeededTag, "Looking at device: '%s' media_id:'%s'  metadatalist size: %d",
                     label.c_str(), id.c_str(), static_cast<int>(entries.size()));
    for (const metaData::ServiceMetaData& entry : entries) {
      // Exactly this customer: customer 12 does not own what customer 123 wrote.
      if (entry.c != custnum) continue;
      logger()->LogFmt(
          LL_DBG2, kNeededTag,
          "Looking at device: '%s' media_id:'%s'  cust_num of current customer: '%s'    metadatalist "
          "customer number: '%s'",
          label.c_str(), id.c_str(), custnum.c_str(), entry.c.c_str());
      for (const auto& line : users->getServices(entry.u)) {
        std::string version;
        int category = 0;
        {
          // Both members are read under one lock so that they belong to the same state of the
          // line.
          std::shared_lock<std::shared_mutex> lineLock(line->lineLock());
          version = line->version;
          category = line->category;
        }
        metaData::metaStatus status;
        std::string text;
        // Category 8 turns the future check off, so a matching version is judged by its end date
        // alone. Only the returned bool counts here; status and text are not used.
        if (metaData::isServiceCurrent(entry, version, category != 8, status, text)) {
          logger()->LogFmt(
              LL_DBG1, kNeededTag,
              "Looking at device: '%s' media_id:'%s'  cust_num of current customer: '%s'    service "
              "is current...",
              label.c_str(), id.c_str(), custnum.c_str());
          continue;
        }
        // A device gets one pick for each outdated line and can therefore be in the list several
        // times.
        const curdevpick pick{id, d->lastUpdated(), label};
        picks.push_back(pick);
        logger()->LogFmt(LL_DBG1, "getdevices", "Device '%s' needs updating: %s-%s %s_%s", id.c_str(),
                         label.c_str(), boost::posix_time::to_simple_string(pick.lastUpdated).c_str(),
                         entry.u.c_str(), version.c_str());
      }
    }
  }
  if (picks.empty()) {
    logger()->Log(LL_DBG2, kNeededTag, "No devices found which need updating at this time...");
    return "";
  }
  // Picks that compare_times holds equal keep the order in which they were found, so back() is
  // then the last one found.
  std::stable_sort(picks.begin(), picks.end(), compare_times);
  const std::string mediaId = picks.back().mediaId;
  logger()->LogFmt(LL_DBG1, "getdevices", "sending EV_PROGRAM_NEEDED to:  %s", mediaId.c_str());
  stats* hub = stats::Instance();
  if (!hub) return "";
  hub->DoSetEvent(custnum, stats::EV_PROGRAM_NEEDED, "", "", mediaId, "");
  return mediaId;
}
