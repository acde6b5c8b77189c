/*
 * Keeps one account's line-up in step with the customer's rows in the services table and answers
 * lookups and services-list replies from it. update refreshes the lines, builds lines for new
 * rows, sets aside those in state 0 and sorts the rest; the reply code relies on that order. Lines
 * are handed out as shared pointers, whose use counts tell isWorking and the clean-up whether a
 * job still holds one. Each line refers back to its user, so the destructor waits for work to end.
 */
#include "User.h"

#include "RefreshRunner.h"

#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <mutex>
#include <shared_mutex>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {
wisplog* logger() { return wisplog::GetInstance(); }
}  // namespace

// Missing data is logged but does not stop construction. An exception from update leaves the
// constructor, so no user exists and the destructor does not run.
User::User(const std::string& custnum, const std::string& userName, const std::string& passhash)
    : custnum_(custnum), userName_(userName), passhash_(passhash) {
  if (userName_.empty() || custnum_.empty()) {
    logger()->LogFmt(LL_ERROR, "", "New user missing data '%s' '%s'", userName_.c_str(), custnum_.c_str());
  }
  if (passhash_.empty()) {
    logger()->LogFmt(LL_ERROR, "", "User data missing '%s' '%s'", userName_.c_str(), custnum_.c_str());
  }
  update();
}

// Stops the lines, then looks every 500 ms until none is working and no dropped line is held
// elsewhere. There is no time limit: a line that goes on working keeps the destructor waiting.
User::~User() {
  try {
    {
      std::lock_guard<std::mutex> lock(linesLock_);
      active_.store(false);
      // stopProccess runs under the lines lock, so it must not wait for a download to end: the
      // ending download calls dataStoreChanged, which needs the same lock.
      for (auto& line : lines_) line->stopProccess();
    }
    auto dropIdle = [this] {
      std::lock_guard<std::mutex> lock(linesLock_);
      lines_.remove_if([](const boost::shared_ptr<ServiceLine>& l) { return !l->isWorking(); });
      dropFinishedRetired();
      return lines_.empty() && retired_.empty();
    };
    // The lines lock is not held while waiting: a line ending its download calls dataStoreChanged.
    while (!dropIdle()) {
      {
        std::lock_guard<std::mutex> lock(linesLock_);
        for (const auto* list : {&lines_, &retired_}) {
          for (const auto& line : *list)
            logger()->LogFmt(LL_INFO, "", "Shutdown waiting on %s", line->describe().c_str());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // A refresh left for later may still hold one of the lines; none runs after this.
    RefreshRunner::instance().forget(this);
    logger()->LogFmt(LL_INFO, "", "Closed user %s", userName_.c_str());
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the process, so it is logged and goes no
    // further.
    logger()->LogFmt(LL_ERROR, "", "caught exception while exiting User: [%s]", e.what());
  }
}

bool User::hasService(const std::string& uid, const std::string& version) {
  for (auto& line : lines_) {
    if (line->isUidVersion(uid, version)) return true;
  }
  return false;
}

void User::update() {
  const auto start = std::chrono::steady_clock::now();
  // One refresh at a time; the lines lock is held only to read and change the
  // list: a line's refresh may wait for another version's merge, and commands
  // that need the lines must not wait with it.
  std::lock_guard<std::mutex> updating(updateLock_);
  std::vector<boost::shared_ptr<ServiceLine>> current;
  {
    std::lock_guard<std::mutex> lock(linesLock_);
    current.assign(lines_.begin(), lines_.end());
  }
  for (auto& line : current) line->update();

  std::vector<std::pair<std::string, std::string>> rows;
  {
    wispdb db;
    sqlite3pp::query q(wispdb::db_,
                       "SELECT unique_service_id, version FROM services WHERE customer_number=?");
    q.bind(1, custnum_);
    for (auto it = q.begin(); it != q.end(); ++it) {
      const auto row = *it;
      // A NULL in either column gives up the refresh by exception. The existing lines have been
      // refreshed by then, but none has been added or dropped.
      if (row.column_bytes(0) == 0 && row.column_type(0) == SQLITE_NULL)
        throw sqlite3pp::database_error("NULL unique_service_id in services", SQLITE_MISMATCH);
      if (row.column_type(1) == SQLITE_NULL)
        throw sqlite3pp::database_error("NULL version in services", SQLITE_MISMATCH);
      rows.emplace_back(row.get<std::string>(0), row.get<std::string>(1));
    }
  }
  // Rows without a line, each once. The result stays valid after the lock is released, because
  // only update adds lines and the update lock is still held.
  std::vector<std::pair<std::string, std::string>> missing;
  {
    std::lock_guard<std::mutex> lock(linesLock_);
    for (const auto& r : rows) {
      if (!hasService(r.first, r.second) && std::find(missing.begin(), missing.end(), r) == missing.end())
        missing.push_back(r);
    }
  }
  // Made outside the lines lock: a new line refreshes at once. A chart line
  // also stands for the other rows of its subscription.
  std::vector<boost::shared_ptr<ServiceLine>> made;
  for (const auto& r : missing) {
    // If the line made for one row also answers for a later row, that later row gets no line of
    // its own.
    bool covered = false;
    for (const auto& line : made) covered = covered || line->isUidVersion(r.first, r.second);
    if (!covered) made.push_back(boost::make_shared<ServiceLine>(r.first, r.second, *this));
  }

  // A second set of pointers: the next loop moves those in made into the line-up, and the last
  // step still needs them.
  std::vector<boost::shared_ptr<ServiceLine>> fresh = made;
  std::unique_lock<std::mutex> lock(linesLock_);
  for (auto& line : made) lines_.push_back(std::move(line));
  // A line whose row is gone is stopped and taken out of the queues before it
  // leaves; while a job still holds it, it is kept aside so that this user
  // outlives the job.
  for (auto it = lines_.begin(); it != lines_.end();) {
    if ((*it)->currentState() != 0) {
      ++it;
      continue;
    }
    (*it)->stopProccess();
    retired_.push_back(*it);
    it = lines_.erase(it);
  }
  // Clears lines dropped by earlier updates. Those dropped just now stay, since current or fresh
  // still points to each and keeps its use count above 1; a later call removes them.
  dropFinishedRetired();

  // Each key is read with its line's lock held shared, so a refresh elsewhere cannot tear it.
  std::vector<std::pair<std::string, boost::shared_ptr<ServiceLine>>> keyed;
  for (auto& line : lines_) {
    const auto lineLock = line->readLock();
    keyed.emplace_back(line->sortKey(), line);
  }
  // Works on the stored keys, so no comparison needs a line's lock. Lines with equal keys keep
  // their order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  lines_.clear();
  for (auto& k : keyed) lines_.push_back(std::move(k.second));

  {
    std::lock_guard<std::mutex> sf(smartFolderLock_);
    loadSmartFolders();
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  logger()->LogFmt(LL_INFO, "", "Update %s with %zu services (%lld).", userName_.c_str(), lines_.size(),
                   static_cast<long long>(ms));
  lock.unlock();
  // A new line whose set was busy at its first refresh: refreshed again once it is free.
  for (auto& line : fresh) line->checkSetWhenFree();
}

// Sets only the flag; lines stopped by setAsInactive are not started again here.
void User::setAsActive() {
  active_.store(true);
  logger()->LogFmt(LL_INFO, "", "%s is active.", userName_.c_str());
}

void User::setAsInactive() {
  {
    std::lock_guard<std::mutex> lock(linesLock_);
    active_.store(false);
    for (auto& line : lines_) line->stopProccess();
  }
  logger()->LogFmt(LL_INFO, "", "%s is inactive.", userName_.c_str());
}

// A use count of 1 means retired_ holds the last pointer. The lambda takes a reference because a
// copy would raise the count.
void User::dropFinishedRetired() {
  retired_.remove_if(
      [](const boost::shared_ptr<ServiceLine>& l) { return l.use_count() == 1 && !l->isWorking(); });
}

// A pointer kept from getService or getLines counts as work, so a caller still holding one gets
// true.
bool User::isWorking() {
  std::lock_guard<std::mutex> lock(linesLock_);
  dropFinishedRetired();
  if (!retired_.empty()) {
    logger()->LogFmt(LL_DBG1, "", "%s is working. %s %s.", userName_.c_str(),
                     retired_.front()->describe().c_str(), "is dropped and still held");
    return true;
  }
  for (auto& line : lines_) {
    // use_count reads the count without adding a reference of its own.
    const bool shared = line.use_count() > 1;
    const bool working = line->isWorking();
    if (!shared && !working) continue;
    std::string msg = shared ? "is not unique" : "is working";
    if (shared && working) msg += " and is working";
    logger()->LogFmt(LL_DBG1, "", "%s is working. %s %s.", userName_.c_str(), line->describe().c_str(),
                     msg.c_str());
    return true;
  }
  return false;
}

// The setting is stored per customer: "C42" reads "C42_autodl". A value other than "1" means off.
bool User::autoDownloadOn() const { return wispconfig().getValue(custnum_ + "_autodl", "0") == "1"; }

// Picks the smallest enabled line not yet downloaded, or null if there is none. On a tie the
// earlier line stays: sizes 300, 120, 120 give the second. autoDownloadOn is not consulted here.
boost::shared_ptr<ServiceLine> User::getAutoDownloadService() {
  if (!active_.load()) return {};
  std::lock_guard<std::mutex> lock(linesLock_);
  boost::shared_ptr<ServiceLine> best;
  uint64_t bestSize = 0;
  for (auto& line : lines_) {
    if (line->isDownloaded() || !line->enabled()) continue;
    const uint64_t size = line->totalDownloadSize();
    // The test for an empty best is needed because bestSize starts at 0, and no size is below
    // that.
    if (!best || size < bestSize) {
      best = line;
      bestSize = size;
    }
  }
  return best;
}

// The pointer stays usable after the lock is released, even if an update drops the line meanwhile.
boost::shared_ptr<ServiceLine> User::getService(const std::string& uid, const std::string& version) {
  if (!active_.load()) return {};
  std::lock_guard<std::mutex> lock(linesLock_);
  for (auto& line : lines_) {
    if (line->isUidVersion(uid, version)) return line;
  }
  return {};
}

boost::shared_ptr<ServiceLine> User::getService(const std::string& id) {
  if (!active_.load()) return {};
  std::lock_guard<std::mutex> lock(linesLock_);
  for (auto& line : lines_) {
    if (line->getID() == id) return line;
  }
  return {};
}

std::vector<boost::shared_ptr<ServiceLine>> User::getServices(const std::string& uid) {
  std::vector<boost::shared_ptr<ServiceLine>> found;
  if (!active_.load()) return found;
  std::lock_guard<std::mutex> lock(linesLock_);
  for (auto& line : lines_) {
    if (line->unique_service_id() == uid) found.push_back(line);
  }
  return found;
}

std::vector<boost::shared_ptr<ServiceLine>> User::getLines() {
  std::lock_guard<std::mutex> lock(linesLock_);
  return std::vector<boost::shared_ptr<ServiceLine>>(lines_.begin(), lines_.end());
}

size_t User::lineCount() {
  std::lock_guard<std::mutex> lock(linesLock_);
  return lines_.size();
}

// Must not be called with the lines lock held, as the mutex is not recursive. Dropped lines are
// not told.
void User::dataStoreChanged() {
  std::lock_guard<std::mutex> lock(linesLock_);
  for (auto& line : lines_) line->dataStoreChanged();
}

void User::updateSmartFolders() {
  std::lock_guard<std::mutex> lock(smartFolderLock_);
  loadSmartFolders();
}

// Each entry is label and service id joined, "Fleet" and "123" as "Fleet123"; inSmartFolder must
// build its key the same way. The set is cleared first, so a database error leaves it empty or
// partly filled. Rows with a NULL are skipped, whereas update throws on them.
void User::loadSmartFolders() {
  smartFolders_.clear();
  wispdb db;
  sqlite3pp::query q(wispdb::db_,
                     "SELECT folder_label, unique_service_id FROM smartfolder WHERE customer_number=?");
  q.bind(1, custnum_);
  for (auto it = q.begin(); it != q.end(); ++it) {
    const auto row = *it;
    if (row.column_type(0) == SQLITE_NULL || row.column_type(1) == SQLITE_NULL) {
      logger()->LogFmt(LL_DBG3, "", "Ignoring a NULL value associated with smartfolders %s",
                       "NULL column in smartfolder row");
      continue;
    }
    smartFolders_.insert(row.get<std::string>(0) + row.get<std::string>(1));
  }
}

bool User::inSmartFolder(const std::string& label, const std::string& uid) {
  std::lock_guard<std::mutex> lock(smartFolderLock_);
  return smartFolders_.count(label + uid) != 0;
}

std::string User::emptyReply(const std::string& key) const {
  return "{\"customer_number\":" + jsonQuoted(custnum_) + ",\"total_services\":\"0\"," + jsonQuoted(key) +
         ":[]}";
}

// "All" in any letter case becomes an empty filter, which matches everything. The lines lock is
// held throughout, so the order cannot change while groups are being written.
std::string User::toTailJson(const std::string& smartFolder, const std::string& aircraft,
                             const std::string& avionics, const std::string& serviceType) {
  std::lock_guard<std::mutex> lock(linesLock_);
  auto open = [](const std::string& v) { return boost::algorithm::iequals(v, "All") ? std::string() : v; };
  const std::string folder = open(smartFolder), craft = open(aircraft), avion = open(avionics),
                    type = open(serviceType);
  std::string body;
  std::string currentKey;
  size_t count = 0;
  for (auto& line : lines_) {
    if (!line->filter(folder, craft, avion, type)) continue;
    auto lineLock = line->readLock();
    const std::string key = line->aircraftTailInfo();
    // A new key closes the open group and starts another. Keys A, A, B give one group with two
    // services and one with a single service, which only works on a sorted line-up.
    if (key != currentKey) {
      if (!currentKey.empty()) body += ServiceLine::jsonTailViewEnd() + ",";
      body += line->jsonTailViewStart();
      currentKey = key;
    } else {
      body += ",";
    }
    // Released here because jsonSvcsView takes the same lock itself.
    lineLock.unlock();
    body += line->jsonSvcsView();
    ++count;
  }
  if (count != 0) body += ServiceLine::jsonTailViewEnd();
  // The reply repeats the caller's spelling, so "all" stays "all"; only an empty name becomes
  // "All".
  const std::string replyKey = smartFolder.empty() ? "All" : smartFolder;
  return "{\"customer_number\":" + jsonQuoted(custnum_) + ",\"total_services\":\"" + std::to_string(count) +
         "\"," + jsonQuoted(replyKey) + ":[" + body + "]}";
}

std::string User::toTailJsonService(const std::string& uid, const std::string& version) {
  const auto line = getService(uid, version);
  if (!line) {
    logger()->LogFmt(LL_WARN, "", "Unable to find service %s %s", uid.c_str(), version.c_str());
    return emptyReply("All");
  }
  // Even with empty arguments filter refuses lines of category 2, without coverage or in state 0.
  // The service is then listed directly, without an aircraft group around it.
  if (!line->filter("", "", "", "")) return emptyReply("All");
  return "{\"customer_number\":" + jsonQuoted(custnum_) + ",\"total_services\":\"1\",\"All\":[" +
         line->jsonSvcsView() + "]}";
}
