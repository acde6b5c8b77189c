// Chart merge sets: the one chart database per subscription that the packs of
// every cycle are merged into, and the delta downloads that keep it current.
#include "ActiveUserList.h"
#include "ChartBinUtil.h"
#include "ChartUpdater.h"
#include "ChartUtil.h"
#include "MergeSetLock.h"
#include "MergeSetMark.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "User.h"
#include "ZArchive.h"
#include "sbscripsUtil.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kCurrentTag = "ServiceLine::isMergeSetCurrent()";
const char* const kMergeTag = "chartMerge()";

// Progress phases of a merge.
const progress::PROGRESS_STATE kUnpacking = 5;
const progress::PROGRESS_STATE kMerging = 13;
const progress::PROGRESS_STATE kFinalizing = 14;

// Such subscriptions keep no subscription table of their own.
bool numericSerial(const std::string& sn) {
  return !sn.empty() && sn.size() <= 14 && std::isdigit(static_cast<unsigned char>(sn[0]));
}

// Unique among the merges of this process, also within one second.
fs::path unpackFolder(const fs::path& updateDir) {
  static std::atomic<unsigned> merges{0};
  const long long secs = static_cast<long long>(std::time(nullptr));
  return updateDir / (std::to_string(secs) + "-" + std::to_string(++merges) + ".tc");
}

// Removes a set and its mark; false (logged) when the set stays.
bool removeSet(const fs::path& set, const std::string& serial) {
  boost::system::error_code ec;
  fs::remove_all(set, ec);
  if (ec) {
    logger()->Log(
        LL_ERROR, "",
        (boost::format("Error %1% removing bad merged set %2%") % ec.message() % serial).str().c_str());
    return false;
  }
  mergeset::clearUnfinished(set);
  return true;
}

}  // namespace

std::string ServiceLine::getUpdateDirectory() { return ActiveUserList::instance()->getUpdateDirectory(); }

bool ServiceLine::isMergeSetCurrent() const {
  if (category != 8) return false;
  for (const Coverage& c : coverages_) {
    if (c.from_version != version) return false;
  }
  return true;
}

bool ServiceLine::isMergeSetCurrent2(bool& found) const {
  found = true;
  if (numericSerial(serial_number)) return true;
  const fs::path folder = getChartMergeDirectory();
  std::vector<sbscripsUtil::COV2> records;
  sbscripsUtil().readSbscrips(folder.string(), records, serial_number);
  if (!records.empty()) {
    logger()->LogFmt(LL_DBG1, kCurrentTag,
                     "sbscrips vect size: %d for sn: '%s' file in folder:'%s'  oracle coverages size: %d",
                     static_cast<int>(records.size()), serial_number.c_str(), folder.c_str(),
                     static_cast<int>(coverages_.size()));
  } else {
    logger()->LogFmt(LL_DBG1, kCurrentTag, "sbscrips vect empty for sn: '%s' file in folder:'%s'",
                     serial_number.c_str(), folder.c_str());
    found = false;
    logger()->dbg(("'" + serial_number + "' was not found in updates data").c_str());
  }
  std::set<std::string> lineCodes;
  for (const Coverage& c : coverages_) {
    const std::string code = Filename2Code(c.filename);
    if (code.empty())
      logger()->LogFmt(LL_ERROR, kCurrentTag, "Coverage not found - '%s'", c.filename.c_str());
    else
      lineCodes.insert(code);
  }
  std::set<std::string> setCodes;
  for (const auto& r : records) setCodes.insert(r.CODE);
  if (lineCodes.size() == setCodes.size()) return true;
  const std::string text = (boost::format("Subscription update is now needed for serial number: '%1%'  %2%") %
                            serial_number % avionics_desc)
                               .str();
  logger()->Log(LL_INFO, "", text.c_str());
  logger()->dbg(text.c_str());
  return false;
}

void ServiceLine::chartGetMergesetData() {
  const fs::path folder = getChartMergeDirectory();
  boost::system::error_code ec;
  if (folder.empty() || !fs::exists(folder, ec)) return;
  const MergeSetLock lock(folder);
  chartGetMergesetDataLocked();
}

void ServiceLine::chartGetMergesetDataLocked() {
  try {
    const fs::path folder = getChartMergeDirectory();
    boost::system::error_code ec;
    if (folder.empty() || !fs::exists(folder, ec)) return;
    ChartUtil util;
    const std::string cycle = util.GetChartCycle(folder);
    bool remove = false;
    if (cycle.empty()) {
      logger()->LogFmt(LL_INFO, "", "Removing bad merged set %s", serial_number.c_str());
      remove = true;
    } else if (mergeset::unfinished(folder)) {
      // A merge that ended half way (the service was killed): the set may bear
      // the new cycle without its data.
      logger()->LogFmt(LL_INFO, "", "Removing unfinished merged set %s", serial_number.c_str());
      remove = true;
    }
    if (hasCustomProcess("oem_chart_reset") && cycle != version) {
      logger()->LogFmt(LL_INFO, "", "Chart reset %s", serial_number.c_str());
      remove = true;
    }
    bool found = true;
    const bool matches = isMergeSetCurrent2(found);
    // A refresh leaves the state as it was until it ends.
    const bool expired = state_.load() == 0;
    if (expired && !found) {
      logger()->dbg(("'" + serial_number + "' serial number not found in dataset...  Nuking it now").c_str());
      logger()->LogFmt(LL_INFO, "",
                       "Removing downloaded data associated with serial number: %s serial number was missing "
                       "out of beginning of datacycle",
                       serial_number.c_str());
      remove = true;
    } else if (expired && !remove && !matches) {
      logger()->dbg(
          ("'" + serial_number + "' has out of synch data coverage data with oracle...  Nuking it now")
              .c_str());
      logger()->LogFmt(LL_INFO, "",
                       "Removing downloaded data associated with serial number: %s due too out of date data.",
                       serial_number.c_str());
      remove = true;
    }
    if (remove) {
      removeSet(folder, serial_number);
      subscriptionSetChanged();
      return;
    }
    prepareCoverages(util.getLocalCoverages(folder), cycle);
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "Unable to check the merged set of %s: %s", serial_number.c_str(),
                     e.what());
  }
}

void ServiceLine::prepareCoverages(const std::set<std::string>& held, const std::string& cycle) {
  for (Coverage& c : coverages_) {
    const std::string key = c.service_code.substr(0, 6);
    if (held.count(key) == 0) {
      logger()->LogFmt(LL_INFO, "", "New coverage %s added to %s.", key.c_str(), serial_number.c_str());
      continue;
    }
    c.from_version = cycle;
    if (cycle == version) continue;
    const auto delta = c.deltas.find(cycle);
    const size_t at = c.filename.find(version);
    if (delta == c.deltas.end() || at == std::string::npos) {
      if (delta == c.deltas.end())
        logger()->LogFmt(LL_INFO, "", "Unknown delta set %s for %s", cycle.c_str(), serial_number.c_str());
      else
        logger()->LogFmt(LL_INFO, "", "Unexpected file name %s for %s", c.filename.c_str(),
                         serial_number.c_str());
      // The full pack is fetched: asking for a delta from the set's cycle would
      // bring a file of another size under the full pack's name.
      c.from_version.clear();
      continue;
    }
    c.filename.replace(at, version.size(), cycle);
    c.file_size = delta->second;
    // A delta has no CRC in the row: it is checked by its size.
    c.file_crc.clear();
  }
}

void ServiceLine::useFullPacks() {
  for (Coverage& c : coverages_) {
    c.filename = c.full.filename;
    c.file_size = c.full.file_size;
    c.file_crc = c.full.file_crc;
    // Asked for from the line's version: the full pack.
    c.from_version.clear();
  }
}

bool ServiceLine::deltasFitSet(const fs::path& set) const {
  std::string cycle;
  bool looked = false;
  for (const Coverage& c : coverages_) {
    if (c.from_version.empty() || c.from_version == version) continue;
    if (!looked) {
      cycle = mergeset::usable(set) ? ChartUtil().GetChartCycle(set) : std::string();
      looked = true;
    }
    if (cycle.empty() || c.from_version != cycle) return false;
  }
  return true;
}

void ServiceLine::subscriptionSetChanged() { subscriptionOwed_.store(true); }

void ServiceLine::settleSubscription() {
  if (!subscriptionOwed_.exchange(false)) return;
  std::string serial;
  {
    const auto lock = readLock();
    serial = serial_number;
  }
  for (const auto& l : owner_.getLines()) {
    if (l.get() == this) continue;
    // Not waited for: only a refresh holds a line exclusively, and it works the
    // line's state out itself; a job holds it shared, which lets this in.
    std::shared_lock<std::shared_mutex> other(l->lineLock_, std::try_to_lock);
    if (!other.owns_lock() || l->category != 8 || l->serial_number != serial) continue;
    l->updateDownloadState();
    const int st = l->currentState();
    if (st == 1 || st == 2 || st == 3) l->updateCountsAndState();
  }
}

void ServiceLine::holdMergePhaseForTest(const std::string& phase) const {
#ifdef KEL_TEST_HOOKS
  // Lets a test see each phase before the next one starts.
  const char* dir = std::getenv("KEL_TEST_MERGE_HOLD_DIR");
  if (automatic_.load() || dir == nullptr || *dir == '\0') return;
  const fs::path go = fs::path(dir) / phase;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  boost::system::error_code ec;
  while (!fs::exists(go, ec) && !stop_.load() && !m_processQueue.stopping() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
#else
  (void)phase;
#endif
}

void ServiceLine::enterMergePhase(progress::PROGRESS_STATE state, const std::string& text, uint64_t total) {
  changeBracketInfo(state, text, total, 0);
  // Each phase is published when it starts; small packs give no progress report of their own.
  sendProgress(0);
  holdMergePhaseForTest(text);
}

void ServiceLine::chartMerge() {
  const fs::path mergeDir = getChartMergeDirectory();
  if (category != 8 || coverages_.empty()) {
    logger()->LogFmt(LL_DBG2, "", "ChartMerge skipped for: %s %s.", serial_number.c_str(),
                     avionics_desc.c_str());
    return;
  }
  // An empty or unsafe serial number names no folder: the update folder itself is never the set.
  if (mergeDir.empty()) {
    if (isMergeSetCurrent()) {
      logger()->LogFmt(LL_DBG2, "", "ChartMerge skipped for: %s %s.", serial_number.c_str(),
                       avionics_desc.c_str());
      return;
    }
    throw std::invalid_argument("Chart merge failed: the serial number '" + serial_number +
                                "' cannot name a merge folder.");
  }
  MergeSetLock lock(mergeDir);
  // The set holds this version only while it is there whole: one that went
  // since the line was prepared gets the full packs merged anew.
  if (isMergeSetCurrent() && mergeset::usable(mergeDir)) {
    logger()->LogFmt(LL_DBG2, "", "ChartMerge skipped for: %s %s.", serial_number.c_str(),
                     avionics_desc.c_str());
    return;
  }
  if (mergeset::unfinished(mergeDir) && !removeSet(mergeDir, serial_number)) {
    useFullPacks();
    throw std::invalid_argument(serial_number + " chart merge failed.");
  }
  // A delta only updates the set of its from-cycle; merged alone it would
  // leave a set that holds the delta's charts and nothing else.
  if (!deltasFitSet(mergeDir)) {
    logger()->LogFmt(LL_ERROR, "", "The merged set of %s does not hold the cycle its deltas start from",
                     serial_number.c_str());
    useFullPacks();
    throw std::invalid_argument(serial_number + " chart merge failed.");
  }

  const fs::path tmp = unpackFolder(getUpdateDirectory());
  boost::system::error_code ec;
  fs::remove_all(tmp, ec);
  ec.clear();
  fs::create_directories(tmp, ec);
  if (ec)
    logger()->LogFmt(LL_ERROR, "chartMerge", "couldn't create temporary directory: '%s'  '%s'", tmp.c_str(),
                     ec.message().c_str());
  PathUtil::AutoRm removeTmp(tmp);

  ZArchive zip(logger()->GetILog());
  uint64_t total = 0;
  for (Coverage& c : coverages_) {
    const fs::path pack = c.getFileNamePath();
    uint64_t size = 0;
    if (zip.GetTotalUncompressedSize(pack.c_str(), size) != ZArchive::ZA_SUCCESS) {
      logger()->LogFmt(LL_ERROR, "", "Unable to get uncompressed file size for %s.", pack.c_str());
      continue;
    }
    c.unpacked_size = size;
    total += size;
  }

  addBracket(kUnpacking, 0, 40);
  addBracket(kMerging, 40, 60);
  addBracket(kFinalizing, 60, 100);
  stats::INIT_DATA init;
  init.totalsize = total;
  init.mediaID = mediaId();
  initProgBar(init);
  enterMergePhase(kUnpacking, "Unpacking", total);

  const bool numeric = numericSerial(serial_number);
  std::vector<sbscripsUtil::COV2> records;
  progressBase_.store(0);
  for (const Coverage& c : coverages_) {
    if (zip.UnzipAll(c.getFileNamePath().c_str(), tmp.c_str(), &ServiceLine::unzip_progress, this) !=
        ZArchive::ZA_SUCCESS)
      throw std::invalid_argument("Unzip failed");
    progressBase_.fetch_add(c.unpacked_size);
    if (!numeric) addSubscriptionRecords(tmp, c, records);
  }

  logger()->Log(LL_DBG2, kMergeTag, "changing bracket to merging now...");
  enterMergePhase(kMerging, "Merging", total);
  // From here on the set changes: until the merge has finished it is marked,
  // and a failure takes it away.
  if (!mergeset::markUnfinished(mergeDir))
    throw std::invalid_argument(serial_number + " chart merge failed.");
  try {
    fs::create_directories(mergeDir, ec);
    progressBase_.store(total);
    ChartUpdater updater(logger()->GetILog());
    std::list<ChartUpdater::ChartBinInfo> merged;
    uint64_t mergedTotal = 0;
    if (updater.MergeChartFiles(tmp.string(), mergeDir.string(), &ServiceLine::merge_progress, this, merged,
                                mergedTotal) != 0)
      throw std::invalid_argument(serial_number + " chart merge failed.");
    if (!numeric) {
      logger()->Log(LL_DBG2, kMergeTag, "creating createSbscripsFromCoverags");
      if (!sbscripsUtil().createSbscripsFromCoverags(mergeDir.string(), records))
        throw std::invalid_argument(serial_number + " chart merge failed - coverages setup problem.");
    }

    logger()->LogFmt(LL_DBG1, "", "%s chart merge complete. Finalized now.", serial_number.c_str());
    enterMergePhase(kFinalizing, "Finalizing", mergedTotal);
    progressBase_.store(0);
    for (const ChartUpdater::ChartBinInfo& f : merged) {
      if (ChartBinUtil::FinalizeChartsBin(f.path, &ServiceLine::crc_progress, this, logger()->GetILog()) != 0)
        throw std::invalid_argument(f.path + " chart finalize failed.");
      progressBase_.fetch_add(f.size);
    }
    if (!mergeset::clearUnfinished(mergeDir))
      throw std::invalid_argument(serial_number + " chart merge failed.");
  } catch (...) {
    // Nothing of a merge that failed half way may count as data: the set
    // goes (or keeps its mark), and the next download fetches the full packs.
    if (removeSet(mergeDir, serial_number))
      logger()->LogFmt(LL_INFO, "", "Removed the merged set %s of a failed merge", serial_number.c_str());
    useFullPacks();
    subscriptionSetChanged();
    throw;
  }
  logger()->LogFmt(LL_DBG1, "", "%s Finalizing completed.", serial_number.c_str());
}

void ServiceLine::addSubscriptionRecords(const fs::path& unpacked, const Coverage& c,
                                         std::vector<sbscripsUtil::COV2>& records) const {
  std::set<std::string> prods;
  const int n = sbscripsUtil().getProdCodes(unpacked.string(), serial_number, prods);
  logger()->LogFmt(LL_DBG2, kMergeTag, "%d unique sbscrips prod codes found for this serial number: '%s'", n,
                   serial_number.c_str());
  sbscripsUtil::COV2 record;
  // The subscription table's readers take every row as the subscription's own;
  // the serial number as it stands is the row's NUM.
  record.NUM = serial_number;
  record.CODE = Filename2Code(c.filename);
  if (record.CODE.empty()) {
    logger()->LogFmt(LL_ERROR, kMergeTag, "coverage code is missing from: '%s'  '%s'", c.filename.c_str(),
                     serial_number.c_str());
    return;
  }
  if (!prods.empty()) {
    for (const std::string& p : prods) {
      record.PROD = p;
      records.push_back(record);
    }
  } else if (!chart_product_code.empty()) {
    logger()->LogFmt(LL_DBG1, kCurrentTag, "first time service added for sn: '%s'", serial_number.c_str());
    record.PROD = chart_product_code;
    records.push_back(record);
  }
}
