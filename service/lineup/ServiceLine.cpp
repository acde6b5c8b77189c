/*
 * Works out what a service line has on disk, which state follows from it and where its files lie.
 * File sizes, or for category 8 the coverages' from-versions and the merge set, decide downloaded_
 * in updateDownloadState; updateCountsAndState then turns that flag into state_. The Prv methods
 * take no lock themselves, while their public forms take the line's read lock first. The texts
 * that change on their own, such as the medium's id, have a separate lock, textLock_.
 */
#include "ServiceLine.h"
#include "MergeSetMark.h"

#include "ActiveUserList.h"
#include "PathComponent.h"
#include "User.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>
#include <mutex>
#include <shared_mutex>

#include <cctype>
#include <cstdlib>

namespace fs = boost::filesystem;

fs::path ServiceLine::Coverage::getFileNamePath() const {
  return fs::path(ActiveUserList::instance()->getDownloadDirectory()) / filename;
}

std::string ServiceLine::getID() const { return unique_service_id_ + "_" + version; }

bool ServiceLine::isUidVersion(const std::string& uid, const std::string& vers) {
  const auto lock = readLock();
  return isUidVersionPrv(uid, vers);
}

// The uid is compared with those of the coverages, not with the line's own, so a line without
// coverages matches nothing.
bool ServiceLine::isUidVersionPrv(const std::string& uid, const std::string& vers) const {
  if (vers != version) return false;
  for (const auto& c : coverages_) {
    if (c.unique_service_id == uid) return true;
  }
  return false;
}

// Asks the other line, under its read lock, whether one of its coverages has this line's uid at
// the same version.
bool ServiceLine::operator==(ServiceLine& other) { return other.isUidVersion(unique_service_id_, version); }

const char* ServiceLine::stateString(int state) {
  switch (state) {
    case 0:
      return "Expired";
    case 1:
      return "No more updates available this cycle";
    case 2:
    case 9:
      return "Available for update";
    case 3:
      return "Downloaded. Ready to transfer";
    case 5:
      return "Waiting to download";
    case 6:
      return "Waiting to transfer";
    case 7:
      return "Download Paused";
    case 8:
      return "Downloading";
    case 10:
      return "Unpacking";
    case 11:
      return "Transferring";
    case 12:
      return "Preparing media";
    case 13:
      return "Writing to media";
    default:
      return "Unknown";
  }
}

// States 5 and 6 only wait and have no progress to show; 7, paused, still does.
bool ServiceLine::currentStateHasProgress() const {
  switch (state_.load()) {
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
      return true;
    default:
      return false;
  }
}

bool ServiceLine::enabled() const { return state_.load() != 0 && why_disabled.empty(); }

// Uses downloaded_ as last stored, so updateDownloadState has to run first for the state to follow
// the files. A reason in why_disabled wins over it and gives state 1.
void ServiceLine::updateCountsAndState() {
  if (!why_disabled.empty()) {
    state_.store(1);
    return;
  }
  state_.store(downloaded_.load() ? 3 : 2);
}

// Bytes present for one file: the finished file comes first, then its ".part", and 0 when neither
// is there.
int64_t ServiceLine::checkForDownload(const fs::path& file) {
  boost::system::error_code ec;
  if (fs::is_regular_file(file, ec)) return static_cast<int64_t>(fs::file_size(file, ec));
  fs::path part = file;
  part += ".part";
  if (fs::is_regular_file(part, ec)) {
    const auto size = fs::file_size(part, ec);
    if (!ec) return static_cast<int64_t>(size);
  }
  return 0;
}

// Counts partial files too, so it can grow during a download: a coverage with only 40 bytes in its
// ".part" adds 40 here and nothing in placedSizePrv. An exception is logged and the sum so far
// returned.
int64_t ServiceLine::downloadedSizePrv() const {
  int64_t sum = 0;
  try {
    for (const auto& c : coverages_) sum += checkForDownload(c.getFileNamePath());
    if (oem_package_filesize <= 0) return sum;
    // Current OEM data counts with the package's full size, whether or not the package file is
    // still there.
    if (oemDataIsCurrent()) return sum + oem_package_filesize;
    // An unsafe OEM name has no package file to count.
    if (oemPathSafe(oemName())) sum += checkForDownload(oemPackagePath());
  } catch (const std::exception& e) {
    wisplog::GetInstance()->LogFmt(LL_INFO, "ServiceLine::downloadedSizePrv()", "Caught exception: %s",
                                   e.what());
  }
  return sum;
}

// Counts finished files only, because updateDownloadState compares this sum with the full size and
// a ".part" must not help to reach it.
int64_t ServiceLine::placedSizePrv() const {
  int64_t sum = 0;
  try {
    for (const auto& c : coverages_) {
      boost::system::error_code ec;
      const fs::path file = c.getFileNamePath();
      if (!fs::is_regular_file(file, ec)) continue;
      const auto size = fs::file_size(file, ec);
      if (!ec) sum += static_cast<int64_t>(size);
    }
    if (oem_package_filesize > 0 && oemDataIsCurrent()) sum += oem_package_filesize;
  } catch (const std::exception& e) {
    wisplog::GetInstance()->LogFmt(LL_INFO, "ServiceLine::placedSizePrv()", "Caught exception: %s", e.what());
  }
  return sum;
}

// Category 8 is judged by what its merge set holds, the others by the bytes in place.
bool ServiceLine::updateDownloadState() {
  bool done;
  if (category == 8) {
    done = true;
    for (const auto& c : coverages_) {
      if (c.from_version != version) done = false;
    }
    // The from-versions say what the set held when it was looked at; a set
    // that went since, or that a merge left half done, holds nothing.
    done = done && oemDataIsCurrent() && (coverages_.empty() || mergeset::usable(getChartMergeDirectory()));
  } else {
    // The sums must be equal: coverages of 100 and 50 bytes with an OEM package of 20 are done at
    // exactly 170, so a file of another size normally leaves the line not downloaded.
    done = static_cast<int64_t>(totalDownloadSizePrv()) == placedSizePrv();
  }
  downloaded_.store(done);
  return done;
}

void ServiceLine::dataStoreChanged() {
  const auto lock = readLock();
  updateDownloadState();
}

uint64_t ServiceLine::totalDownloadSize() {
  const auto lock = readLock();
  return totalDownloadSizePrv();
}

uint64_t ServiceLine::totalDownloadSizePrv() const {
  int64_t sum = oem_package_filesize;
  for (const auto& c : coverages_) sum += c.file_size;
  return static_cast<uint64_t>(sum);
}

// The exclusive try fails while anyone holds the lock, readers included. The lock is given back on
// return, so the answer may already be out of date. A thread that holds lineLock_ itself must not
// call this.
bool ServiceLine::isWorking() {
  std::unique_lock<std::shared_mutex> lock(lineLock_, std::try_to_lock);
  return !lock.owns_lock();
}

bool ServiceLine::hasCustomProcess(const std::string& name) const {
  std::lock_guard<std::mutex> lock(customProcessLock_);
  return customProcesses_.count(name) != 0;
}

// Reads hexadecimal text after leading spaces and an optional "0x": " 0x1F" gives 1 * 16 + 15 =
// 31. Any other character, a trailing space included, makes the whole result 0, which a real value
// of 0 also gives.
uint32_t ServiceLine::crcStringToNum(const std::string& text) {
  if (text.empty()) return 0;
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  if (i == text.size()) return 0;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    int digit;
    if (ch >= '0' && ch <= '9')
      digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      digit = ch - 'A' + 10;
    else
      return 0;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  // Keeps the low 32 bits, so of more than eight digits the last eight count.
  return static_cast<uint32_t>(value);
}

fs::path ServiceLine::getChartMergeDirectory() const {
  return chartMergeDirectoryOf(category, serial_number);
}

// The empty path means "no set": mergeset::usable answers false for it and MergeSetLock locks
// nothing.
fs::path ServiceLine::chartMergeDirectoryOf(int category, const std::string& serialNumber) {
  // The serial number comes from the maker's rows: one plain folder name or none.
  if (category != 8 || !isPlainPathComponent(serialNumber)) return {};
  return fs::path(ActiveUserList::instance()->getUpdateDirectory()) / serialNumber;
}

// The copy is made before the guard lets go, so the caller's text stays whole while another thread
// sets a new one. The other textLock_ getters work the same way.
std::string ServiceLine::mediaId() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return mediaId_;
}

void ServiceLine::setMediaId(const std::string& id) {
  std::lock_guard<std::mutex> lock(textLock_);
  mediaId_ = id;
}

std::string ServiceLine::keptAirports() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return keptAirports_;
}

void ServiceLine::setKeptAirports(const std::string& airports) {
  std::lock_guard<std::mutex> lock(textLock_);
  keptAirports_ = airports;
}

std::string ServiceLine::filterApplied() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return filterApplied_;
}

void ServiceLine::setFilterApplied(const std::string& text) {
  std::lock_guard<std::mutex> lock(textLock_);
  filterApplied_ = text;
}

std::string ServiceLine::rw200Airports() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return rw200Airports_;
}

void ServiceLine::setRw200Airports(const std::string& airports) {
  std::lock_guard<std::mutex> lock(textLock_);
  rw200Airports_ = airports;
}

// Copied as a whole under the lock, so its parts come from the same setTargetCounter call.
TargetCounter ServiceLine::targetCounter() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return targetCounter_;
}

void ServiceLine::setTargetCounter(const TargetCounter& counter) {
  std::lock_guard<std::mutex> lock(textLock_);
  targetCounter_ = counter;
}

std::string ServiceLine::getCustomerNum() const { return owner_.custnum(); }
