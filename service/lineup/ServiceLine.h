#pragma once

#include "FileData.h"
#include "RefreshHold.h"
#include "SqlNameToIndex.h"
#include "sqlite3pp.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/thread.hpp>
#include <shared_mutex>

#include "sbscripsUtil.h"
#include "stats.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class User;
class MediaWriter;
class MergeSetLock;
struct SvcInfo;

// Counts the lines one transfer request sends to its medium; shared by them.
typedef boost::shared_ptr<std::atomic<int16_t>> TargetCounter;

// One version of one data service in a signed-in customer's line-up. Made and
// refreshed from the local database; always owned by a boost::shared_ptr.
// Operations ending in "Prv" take no lock: their caller holds the line lock.
class ServiceLine : public boost::enable_shared_from_this<ServiceLine> {
 public:
  // One download file of the line, from one row of `services`.
  struct Coverage {
    std::string unique_service_id;
    std::string service_code;
    std::string order_code;
    std::string reference_number;
    std::string coverage_desc;
    std::string coverage_image;
    std::string coverage_image_crc;
    std::string filename;
    int64_t file_size = 0;
    std::string file_crc;
    // Delta cycle to delta file size; chart lines only.
    std::map<std::string, int64_t> deltas;
    // Version of the local data a download starts from; empty: the line's version.
    std::string from_version;
    uint64_t unpacked_size = 0;
    // The full pack as the row gives it, which a delta download replaced.
    struct Pack {
      std::string filename;
      int64_t file_size = 0;
      std::string file_crc;
    } full;

    boost::filesystem::path getFileNamePath() const;
  };

  // Builds the line and refreshes it at once; a line that cannot be loaded
  // ends in state 0. Never throws.
  ServiceLine(const std::string& uniqueServiceId, const std::string& version, User& owner);
  virtual ~ServiceLine();
  ServiceLine(const ServiceLine&) = delete;
  ServiceLine& operator=(const ServiceLine&) = delete;

  // Identity.
  std::string getID() const;
  bool isUidVersion(const std::string& uid, const std::string& vers);
  bool isUidVersionPrv(const std::string& uid, const std::string& vers) const;
  bool operator==(ServiceLine& other);

  // State and derivations.
  int currentState() const { return state_.load(); }
  void setState(int state) { state_.store(state); }
  static const char* stateString(int state);
  std::string stateString() const { return stateString(state_.load()); }
  bool currentStateHasProgress() const;
  bool enabled() const;
  void updateCountsAndState();
  bool updateDownloadState();
  void dataStoreChanged();
  int64_t downloadedSizePrv() const;
  // Bytes of the line's data in place: the final files, which only ever hold
  // checked data, and the OEM package once unpacked. A partial file, even of
  // full size, counts for progress only: a run that ended before checking it
  // left it unchecked.
  int64_t placedSizePrv() const;
  uint64_t totalDownloadSize();
  uint64_t totalDownloadSizePrv() const;
  bool isWorking();
  bool hasCustomProcess(const std::string& name) const;
  static uint32_t crcStringToNum(const std::string& text);

  // Loading and refreshing (ServiceLineLoad.cpp).
  // Waits a few seconds for a line that another refresh or a job holds, then
  // gives up.
  void update();
  // One try; false when the line was busy (a job, a refresh) and is to be tried again.
  bool refreshNow();
  void saveCommonData(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col);
  void saveCoverageData(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col);
  static std::string getColumnValue(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col,
                                    const std::string& name);
  bool updateSubsetEnabled();
  void checkCommonData(const sqlite3pp::query::rows& row, const sql::SqlNameToIndex& col) const;
  void printData() const;

  // Views, filters and order (ServiceLineView.cpp).
  bool filter(const std::string& smartFolder, const std::string& aircraft, const std::string& avionics,
              const std::string& serviceType);
  bool operator<(const ServiceLine& other) const;
  std::string sortKey() const;
  std::string aircraftTailInfo() const;
  static std::string tailNotAssignedString() { return "Aircraft [unassigned]"; }
  std::string jsonTailViewStart() const;
  static std::string jsonTailViewEnd() { return "]}"; }
  std::string jsonSvcsView();
  std::string toString() const;
  // toString() under the shared line lock, for callers that do not hold it.
  std::string describe();
  std::string getCustomerNum() const;
  std::string getAllCoveragesDesc() const;
  std::string oemName() const;
  std::string cdLabel() const;

  // The download and transfer queues shared by every line, and their threads.
  class processQueue {
   public:
    using Queue = std::deque<boost::shared_ptr<ServiceLine>>;
    processQueue() = default;
    // Stops and joins the threads when they still run.
    ~processQueue();
    processQueue(const processQueue&) = delete;
    processQueue& operator=(const processQueue&) = delete;

    // Creates the two download threads, then the transfer thread; once only.
    void start();
    // Interrupts and joins the threads; the loops end even when the service
    // is not shutting down (an exit after a failed start-up).
    void stop();
    bool stopping() const { return stopping_.load(); }

    void addService(boost::shared_ptr<ServiceLine> line);
    void removeService(boost::shared_ptr<ServiceLine> line);
    // Caller holds the queue mutex.
    bool inQueue(boost::shared_ptr<ServiceLine>& line, Queue& queue);
    // Read without the queue mutex by the progress callbacks.
    bool downloadQueueEmpty() const { return downloadEmpty_.load(); }
    bool transferQueueEmpty() const { return transferEmpty_.load(); }
    boost::shared_ptr<ServiceLine> automaticLine();
    // How long an idle download thread waits before it looks again (60 s).
    void setIdleWait(std::chrono::milliseconds wait) { idleWaitMs_.store(wait.count()); }

   private:
    void processDownload();
    void processProgram();
    bool running() const;
    // Caller holds the queue mutex.
    void queuesChanged();
    // Caller holds the queue mutex: takes out the lines in state 0 that no job runs.
    void dropExpired(Queue& queue);
    void runAutomatic(std::unique_lock<std::mutex>& lock);
    void downloadQueued(std::unique_lock<std::mutex>& lock, const boost::shared_ptr<ServiceLine>& line);

    boost::condition_variable_any downloadCondition_;
    boost::condition_variable_any transferCondition_;
    Queue downloadQueue_;
    Queue transferQueue_;
    boost::shared_ptr<ServiceLine> automaticLine_;
    std::set<const ServiceLine*> running_;  // taken by a download thread
    std::mutex queueMutex_;
    std::vector<boost::thread> downloadThreads_;
    std::vector<boost::thread> transferThreads_;
    std::mutex lifeMutex_;
    bool started_ = false;  // guarded by lifeMutex_
    std::atomic<bool> stopping_{false};
    std::atomic<bool> downloadEmpty_{true};
    std::atomic<bool> transferEmpty_{true};
    std::atomic<int64_t> idleWaitMs_{60000};
  };
  static processQueue m_processQueue;

  // User requests; an empty answer means the line was queued.
  std::string downloadStart();
  void downloadPause();
  // Sets the stop flag and takes the line out of both queues.
  void stopProccess();

  // The jobs, run by the queue threads.
  bool download();
  // Queues a transfer to the device `mediaId` into the folder `stagePick`
  // (below its root; "" the root); "" when queued, else the text for the
  // user. Every line of one request shares `counter`.
  std::string programStart(const std::string& mediaId, const TargetCounter& counter,
                           const std::string& keptAirports, const std::string& stagePick = std::string());
  // The transfer job: writes the line, records it on the medium, publishes
  // the outcome. Throws only an interruption at shutdown.
  void program();
  // Throws std::invalid_argument "Unsupported service type." for a category
  // without a writer.
  boost::shared_ptr<MediaWriter> createWriter();
  // The record the writers take; throws std::invalid_argument without a
  // coverage, or without the target device (but for an application update).
  SvcInfo getSvcInfo();
  // Where the service's data lies: a chart line's merge folder, else the first
  // coverage's download file.
  boost::filesystem::path getSourcePath() const;

  // Download road (ServiceLineDownload.cpp).
  // With `expectedCrc` not 0 the fetched bytes must have that CRC-32, computed
  // while they arrive.
  bool downloadFile(const std::string& url, const boost::filesystem::path& file, int64_t expectedSize,
                    uint32_t expectedCrc = 0);
  static bool verifyFile(const boost::filesystem::path& file, int64_t expectedSize, uint32_t expectedCrc);
  static void removeFileAndLog(const boost::filesystem::path& file);
  std::string buildURL(const Coverage& coverage) const;
  void sendDownloadStats(const Coverage& coverage, uint32_t seconds);
  static std::string Filename2Code(const std::string& fileName);
  // Unit of the pauses between attempts and of the wait for a file lock (1 s);
  // tests shorten it.
  static void setWaitUnit(std::chrono::milliseconds unit);

  // Events and progress (ServiceLineEvents.cpp).
  void sendEvent(stats::EVENT ev, const std::string& text);
  void sendProgress(uint64_t bytes);
  void initProgBar(const stats::INIT_DATA& data);
  void addBracket(progress::PROGRESS_STATE state, uint32_t from, uint32_t to);
  void changeBracketInfo(progress::PROGRESS_STATE state, const std::string& message, uint64_t total,
                         uint64_t processed);
  static int download_progress(void* ctx, double dltotal, double dlnow, double ultotal, double ulnow);
  static int unzip_progress(void* ctx, const char* name, uint64_t done, uint64_t total);
  static int crc_progress(void* ctx, uint64_t done, uint64_t total);
  static int merge_progress(void* ctx, int percent);

  // OEM packages (ServiceLineOem.cpp). The OEM name and the version build the
  // paths, each used only as one plain path component.
  boost::filesystem::path oemDirectoryPath() const;
  boost::filesystem::path oemPackagePath() const;
  bool oemDataIsCurrent() const;
  // True when the OEM data is current or was fetched and unpacked.
  bool downloadOemPackage();

  // Chart merge sets (ServiceLineMerge.cpp).
  static std::string getUpdateDirectory();
  // Unpacks the line's packs and merges them into its merge set; throws
  // std::invalid_argument with the text for the user on failure.
  void chartMerge();
  // Prepares the coverages for delta downloads from the set's cycle, or removes
  // a set that cannot be used. Throws nothing.
  void chartGetMergesetData();
  // The same; the caller holds the set's MergeSetLock.
  void chartGetMergesetDataLocked();
  // A new line whose first refresh found its set busy has it checked once the
  // set is free; its maker calls this once it holds the line.
  void checkSetWhenFree();
  // Every coverage starts from the line's version.
  bool isMergeSetCurrent() const;
  // Whether the set's subscription table matches the line; `found` is cleared
  // when the table has no rows.
  bool isMergeSetCurrent2(bool& found) const;
  // "<update folder>/<serial_number>" of a chart line; empty for other lines
  // and for a serial number that is not one plain folder name.
  boost::filesystem::path getChartMergeDirectory() const;
  static boost::filesystem::path chartMergeDirectoryOf(int category, const std::string& serialNumber);
  // Bytes present for a download file: the file, else its ".part", else 0.
  static int64_t checkForDownload(const boost::filesystem::path& file);

  // Lock access for the jobs and views that read the line. Taken shared, also
  // again by a thread that holds it shared already (the queue under a
  // download request, the events under a job): its one exclusive user, the
  // refresh, only ever tries it, so nothing waits that could block a reader.
  std::shared_mutex& lineLock() { return lineLock_; }
  // The line lock, shared.
  std::shared_lock<std::shared_mutex> readLock() {
    refreshHold_.lockWanted();
    return std::shared_lock<std::shared_mutex>(lineLock_);
  }
  RefreshHold& refreshHoldForTest() { return refreshHold_; }

  const std::list<Coverage>& coverages() const { return coverages_; }
  bool isDownloaded() const { return downloaded_.load(); }
  bool hasHistory() const { return history_.load(); }
  void setHistory(bool h) { history_.store(h); }
  bool subsetEnabled() const { return subset_.load(); }
  uint32_t subsetRunwayLength() const { return subsetRwyLen_.load(); }
  const std::string& subsetIcao() const { return subsetIcao_; }
  std::string rw200Airports() const;
  bool stopRequested() const { return stop_.load(); }
  bool pauseRequested() const { return pause_.load(); }
  bool automatic() const { return automatic_.load(); }
  void setAutomatic(bool on) { automatic_.store(on); }
  bool transferRequested() const { return transfer_.load(); }
  void setTransfer(bool on) { transfer_.store(on); }
  void setPause(bool on) { pause_.store(on); }
  std::string mediaId() const;
  void setMediaId(const std::string& id);
  std::string keptAirports() const;
  void setKeptAirports(const std::string& airports);
  // The folder picked by the latest request that queued this line's transfer.
  std::string stagePick() const;
  // "yes" when the chart writer cut the data with a subset filter, "no" when
  // not, empty before any transfer.
  std::string filterApplied() const;
  void setFilterApplied(const std::string& text);
  // The files the last transfer wrote; only the transfer thread touches them.
  std::vector<metaData::FileData>& writtenFiles() { return writtenFiles_; }
  // The files and folders on the medium that the last transfer erased or wrote
  // into, each noted before it changes; only the transfer thread touches them.
  std::vector<std::string>& changedPaths() { return changedPaths_; }
  TargetCounter targetCounter() const;
  void setTargetCounter(const TargetCounter& counter);
  uint64_t progressBase() const { return progressBase_.load(); }
  void setProgressBase(uint64_t bytes) { progressBase_.store(bytes); }
  const std::string& displayStartDate() const { return displayStartDate_; }
  const std::string& displayEndDate() const { return displayEndDate_; }
  User& owner() const { return owner_; }

  // Columns of the line's `services` row, refreshed by update().
  std::string customer_number;
  int category = 0;
  std::string product_item;
  bool can_subset = false;
  std::string version;
  std::string version_start_date;
  std::string version_end_date;
  std::string next_version_avail_date;
  std::string next_version_start_date;
  std::string serial_number;
  std::string oracle_aircraft_tail_number;
  std::string oracle_aircraft_manufacturer;
  std::string oracle_aircraft_model;
  std::string avionics_desc;
  std::string service_type;
  std::string why_disabled;
  std::string destination_dir;
  std::string display_version;
  std::string next_display_version;
  int64_t oem_package_filesize = 0;
  std::string chart_product_code;
  std::string date_label_override;
  bool data_revision = false;
  std::string oem_package_name;
  // The maker's avionics system family (see SvcInfo).
  int avionics_system = 0;

 private:
  // False when the line cannot be loaded (its state is then to be 0).
  bool refreshLocked(const boost::filesystem::path& lockedSet);
  // The line's lock exclusively and, when it is free at once, the set's lock;
  // false when the line is busy.
  static bool lockLineAndSet(std::unique_lock<std::shared_mutex>& line, MergeSetLock& setLock,
                             const boost::filesystem::path& set);
  void loadCustomProcesses();
  void setRw200Airports(const std::string& airports);
  // The OEM name and the version may each stand as one file name.
  bool oemPathSafe(const std::string& name) const;
  // Step 6 of a chart download: the airports over 200 charts, kept and stored.
  void recordRw200Airports();
  void prepareCoverages(const std::set<std::string>& held, const std::string& cycle);
  // Every coverage names its full pack again, from no local data.
  void useFullPacks();
  // The delta packs that the set cannot take: those prepared for another cycle than the set's.
  bool deltasFitSet(const boost::filesystem::path& set) const;
  // The set went or changed: the other lines of the subscription at rest
  // have their states worked out again by settleSubscription(), which the
  // caller runs once it has let the line go (the lines lock comes before a
  // line's lock).
  void subscriptionSetChanged();
  void settleSubscription();
  // update() and refreshNow(): up to `attempts` tries, a second apart, to take the line.
  bool refresh(int attempts);
  // The refresh found the set busy: it runs again once the set is free.
  void refreshWhenSetFree(const boost::filesystem::path& set);
  void addSubscriptionRecords(const boost::filesystem::path& unpacked, const Coverage& c,
                              std::vector<sbscripsUtil::COV2>& records) const;
  void enterMergePhase(progress::PROGRESS_STATE state, const std::string& text, uint64_t total);
  void holdMergePhaseForTest(const std::string& phase) const;

  std::list<Coverage> coverages_;
  std::set<std::string> customProcesses_;
  mutable std::mutex customProcessLock_;
  std::atomic<int> state_{1};
  const std::string unique_service_id_;
  User& owner_;
  std::atomic<bool> downloaded_{false};
  std::atomic<bool> history_{false};
  std::atomic<bool> subset_{false};
  std::atomic<uint32_t> subsetRwyLen_{0};
  std::string subsetIcao_;
  // Guards the texts that requests and jobs set while others read them.
  mutable std::mutex textLock_;
  std::string mediaId_ = "0";
  std::vector<metaData::FileData> writtenFiles_;
  std::vector<std::string> changedPaths_;
  std::string rw200Airports_;
  std::string keptAirports_;
  std::string stagePick_;
  std::string filterApplied_;
  TargetCounter targetCounter_;
  std::atomic<uint64_t> progressBase_{0};
  // A refresh made while the set was busy: the set's check is owed.
  std::atomic<bool> setCheckOwed_{false};
  // The set went under the line's lock; its siblings are still to be told.
  std::atomic<bool> subscriptionOwed_{false};
  std::atomic<bool> automatic_{false};
  std::atomic<bool> stop_{true};
  std::atomic<bool> pause_{true};
  std::atomic<bool> transfer_{false};
  std::shared_mutex lineLock_;
  RefreshHold refreshHold_;
  std::string displayStartDate_;
  std::string displayEndDate_;

 public:
  const std::string& unique_service_id() const { return unique_service_id_; }
};

// Sort predicate of the line-up: the line of a orders before the line of b.
bool serviceSort(const boost::shared_ptr<ServiceLine>& a, const boost::shared_ptr<ServiceLine>& b);

// The text as a quoted JSON string, escaped as JSON requires.
std::string jsonQuoted(const std::string& s);

// Display form of a stored date-time: "05 JAN 2023"; empty when unreadable.
std::string dateFormat(const std::string& date);
