/*
 * Looks up listed devices by media id or root path and answers queries about label, sizes, serial
 * and metadata from them. A lookup holds the list lock in shared mode just while it walks the list
 * and returns a shared pointer, so the device is queried unlocked and stays valid even if the poll
 * thread drops it meanwhile. An unknown id gives an empty or zero answer. A thread that already
 * holds listLock_ must not call the lookups, as the mutex is not recursive.
 */
#include "getdevices.h"

#include "wisplog.h"

#include <boost/algorithm/string.hpp>
#include <mutex>
#include <shared_mutex>

#include <cstdio>

namespace {

// The number tells in the log which query missed, so each caller passes its own.
void warnMissing(int n, const std::string& mediaId) {
  wisplog::GetInstance()->Log(LL_WARN, "", "(" + std::to_string(n) + ") Unable to find device " + mediaId);
}

}  // namespace

getdevices::FindDeviceByMountPt::FindDeviceByMountPt(const std::string& key) : key_(normalise(key)) {}

std::string getdevices::FindDeviceByMountPt::normalise(const std::string& text) {
  std::string t = boost::replace_all_copy(text, "\\", "/");
  boost::to_upper(t);
  boost::trim(t);
  return t;
}

bool getdevices::FindDeviceByMountPt::operator()(const boost::shared_ptr<Device>& device) const {
  return device && normalise(device->getRootPath()) == key_;
}

std::string getdevices::formatvidpid(unsigned a, unsigned b) {
  char buf[32];
  // Lower case without padding: 0x0E39 and 0x1250 give "e39_1250", bus 1 and address 10 give
  // "1_a". The keys of usbIds_ are compared exactly, so they must be formed here.
  std::snprintf(buf, sizeof buf, "%x_%x", a, b);
  return buf;
}

bool getdevices::deviceSorter(const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b) {
  return !(a->getSortField() > b->getSortField());
}

std::vector<boost::shared_ptr<Device>> getdevices::snapshot() {
  std::shared_lock<std::shared_mutex> lock(listLock_);
  return std::vector<boost::shared_ptr<Device>>(devices_.begin(), devices_.end());
}

boost::shared_ptr<Device> getdevices::find(const std::string& mediaId) {
  std::shared_lock<std::shared_mutex> lock(listLock_);
  for (const auto& d : devices_)
    if (d->mediaId() == mediaId) return d;
  return {};
}

boost::shared_ptr<Device> getdevices::findByMountPt(const std::string& key) {
  // Made before locking, so the key is normalised once and outside the lock.
  const FindDeviceByMountPt match(key);
  std::shared_lock<std::shared_mutex> lock(listLock_);
  for (const auto& d : devices_)
    if (match(d)) return d;
  return {};
}

boost::shared_ptr<Device> getdevices::getById(const std::string& mediaId) { return find(mediaId); }

std::string getdevices::getOnlyMountPtLabel(const std::string& mediaId) {
  // An empty id is answered without a warning.
  if (mediaId.empty()) return "";
  const auto d = find(mediaId);
  if (!d) {
    warnMissing(2, mediaId);
    return "";
  }
  return d->getDisplayLabel();
}

uint64_t getdevices::getFreeableSize(const std::deque<std::string>& paths, const std::string& mediaId) {
  const auto d = find(mediaId);
  if (!d) {
    warnMissing(3, mediaId);
    return 0;
  }
  return d->getFreeableSize(std::vector<std::string>(paths.begin(), paths.end()));
}

uint64_t getdevices::getFreeSizeBytes(const std::string& mediaId) {
  const auto d = find(mediaId);
  if (!d) {
    warnMissing(4, mediaId);
    return 0;
  }
  return d->getFreeSizeBytes();
}

bool getdevices::GetVolumeSerialNumber(const std::string& mediaId, uint32_t* serial) {
  // Cleared first, so the caller's variable holds 0 even if a later step throws.
  if (serial) *serial = 0;
  const auto d = find(mediaId);
  if (!d) warnMissing(7, mediaId);
  const uint32_t value = d ? d->getVolumeSerialNumber() : 0;
  if (serial) *serial = value;
  // Zero stands for no serial; an unknown id therefore logs this warning after the one from
  // warnMissing.
  if (value == 0) {
    wisplog::GetInstance()->Log(LL_WARN, "", "No serial number set for " + mediaId);
    return false;
  }
  return true;
}

// Exactly the id: a media id that is part of another (or of the query) names another medium.
Json::Value getdevices::getMetaDataRaw(const std::string& mediaId) {
  const auto d = find(mediaId);
  return d ? d->metaDataJsonRaw() : Json::Value();
}

int getdevices::getDeviceCount(Device::DT_TYPE type) {
  // updateUSBDevices calls this before it locks the list for its append, since locking twice on
  // one thread is not allowed.
  std::shared_lock<std::shared_mutex> lock(listLock_);
  int n = 0;
  for (const auto& d : devices_) n += d->deviceType == type ? 1 : 0;
  return n;
}
