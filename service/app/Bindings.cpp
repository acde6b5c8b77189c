/*
 * Implements the interfaces through which lower libraries call upward, by passing the calls to the
 * running singletons: ActiveUserList for users and folders, getdevices for media. Calls that need
 * a device look it up by media id each time, since it may have gone. Queries then answer empty or
 * false and most actions do nothing, but settleWritten and addServiceMeta throw, because a
 * transfer must not count as done without its medium. After writing, settleWritten checks the
 * files and addServiceMeta records them. bindNeighbours must run before any of the interfaces is
 * used.
 */
#include "Bindings.h"

#include "ActiveUserList.h"
#include "AirportChartFilter.h"
#include "ChartConversion.h"
#include "CoreNeighbours.h"
#include "DeviceFileSystem.h"
#include "LineupNeighbours.h"
#include "MediumSync.h"
#include "SvcInfo.h"
#include "SyncNeighbours.h"
#include "Writers.h"
#include "getdevices.h"
#include "metaData.h"
#include "wisplog.h"

#include <stdexcept>

namespace {

// Shared by settleWritten, for the transferred files, and addServiceMeta, for the record, so both
// failures read the same.
const char* const kNotReadBack = "The data could not be read back from the medium. The medium may be faulty.";

class LiveCoreNeighbours : public CoreNeighbours {
 public:
  std::string mountPtLabel(const std::string& mediaId) override {
    return getdevices::Instance()->getOnlyMountPtLabel(mediaId);
  }
  bool lineHasProgress(const std::string& uid, const std::string& vers) override {
    const auto line = ActiveUserList::instance()->getService(uid, vers);
    // A line that is not found counts as one without progress.
    return line && line->currentStateHasProgress();
  }
  boost::shared_ptr<ServiceLine> userService(const std::string& userName, const std::string& id) override {
    // Only that user's own line-up: another signed-in user's line must never
    // be started or shown through this session.
    const boost::shared_ptr<User> user = ActiveUserList::instance()->getUser(userName);
    return user ? user->getService(id) : boost::shared_ptr<ServiceLine>();
  }
  int serviceCategory(const ServiceLine& line) override { return line.category; }
  std::string writeDirectory() override { return ActiveUserList::instance()->getWriteDirectory(); }
  std::string downloadDirectory() override { return ActiveUserList::instance()->getDownloadDirectory(); }
  std::string updateDirectory() override { return ActiveUserList::instance()->getUpdateDirectory(); }
  std::string tempDirectory() override { return ActiveUserList::instance()->getTempDirectory(); }
  std::string rwHttpRoot() override { return ActiveUserList::instance()->getRwHttpRoot(); }
  void removeInactiveUsers() override { ActiveUserList::instance()->removeInactiveUsers(); }
  void updateAlerts() override { ActiveUserList::instance()->updateAlerts(); }
};

class LiveSyncNeighbours : public SyncNeighbours {
 public:
  void updateUser(const std::string& user) override {
    // A user no longer in the list is passed over without an error.
    if (auto u = ActiveUserList::instance()->getUser(user)) u->update();
  }
  void updateUserSmartFolders(const std::string& user) override {
    if (auto u = ActiveUserList::instance()->getUser(user)) u->updateSmartFolders();
  }
  void updateDevices(const std::string& custnum) override {
    getdevices* devices = getdevices::Instance();
    // Without a device manager there is nothing to refresh or announce.
    if (devices == nullptr) return;
    devices->updateDeviceMetaData(custnum);
    devices->sendUpdateDataNeeded(custnum);
  }
  bool userIsWorking(const std::string& custnumOrUser) override {
    const auto user = ActiveUserList::instance()->getUser(custnumOrUser);
    return user && user->isWorking();
  }
};

// Gathers the paths into the type that the device's addServiceMeta and dropChangedMeta take.
metaData::ChangedPaths changedOn(const std::vector<std::string>& paths) {
  metaData::ChangedPaths changed;
  for (const std::string& p : paths) changed.add(p);
  return changed;
}

class LiveLineupNeighbours : public LineupNeighbours {
 public:
  std::string stageDir(const std::string& mediaId) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    // An unknown medium gives an empty text, which a caller must not use as a folder.
    return device ? device->getStageDir() : std::string();
  }
  std::string stageDirFor(const std::string& mediaId, const std::string& pick) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    return device ? device->stageDirFor(pick) : std::string();
  }
  void pickStageFolder(const std::string& mediaId, const std::string& pick) override {
    if (const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId))
      device->setUserPickDir(pick);
  }
  boost::shared_ptr<MediaWriter> createWriter(int category) override { return makeWriter(category); }
  bool deviceKnown(const std::string& mediaId) override {
    // The pointer's conversion to bool is explicit, so a plain return would not compile.
    return static_cast<bool>(getdevices::Instance()->getById(mediaId));
  }
  std::string deviceLabel(const std::string& mediaId) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    return device ? device->getDisplayLabel() : std::string();
  }
  void setTransferInProgress(bool on) override { getdevices::Instance()->setTransferInProgress(on); }
  void settleWritten(const std::string& mediaId, const std::vector<metaData::FileData>& files,
                     bool readBack) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    if (!device) throw std::invalid_argument("Device not available.");
    // A data card is written and verified by its plug-in: nothing of it waits in a cache here.
    if (dynamic_cast<const DeviceFileSystem*>(device.get()) == nullptr) return;
    std::vector<std::string> paths;
    for (const metaData::FileData& file : files) paths.push_back(file.fullPath);
    // An empty text means success for both the flush and the read-back. The flush comes first, and
    // its failure makes reading back pointless.
    std::string failure = mediumsync::flush(device->getRootPath(), paths);
    // Remembered apart because `failure` is overwritten by the read-back; it chooses between the
    // two messages at the end.
    const bool written = failure.empty();
    if (written && readBack) failure = mediumsync::readBack(files);
    if (failure.empty()) return;
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "The medium %s does not hold the transfer: %s",
                                   device->getDisplayLabel().c_str(), failure.c_str());
    // Gets the paths of the whole transfer, not just the file that failed, and runs before the
    // throw that reports the failure.
    mediumsync::takeBack(paths);
    throw std::invalid_argument(
        written ? kNotReadBack
                : "The data could not be written onto the medium. The medium may be faulty or full.");
  }
  void addServiceMeta(const std::string& mediaId, const std::map<std::string, std::string>& t,
                      const std::vector<metaData::FileData>& files,
                      const std::vector<std::string>& changed) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    // A medium whose record was not written must not be reported programmed.
    if (!device) throw std::invalid_argument("Device not available.");
    // A key missing from the map gives an empty field; the map is const, so operator[] could not
    // be used here.
    auto at = [&t](const char* key) {
      const auto it = t.find(key);
      return it != t.end() ? it->second : std::string();
    };
    metaData::ServiceMetaData e;
    e.c = at("c"), e.sc = at("sc"), e.pi = at("pi"), e.a = at("a"), e.s = at("s"), e.cd = at("cd");
    e.u = at("u"), e.v = at("v"), e.dv = at("dv"), e.vsd = at("vsd"), e.ved = at("ved"), e.ndv = at("ndv");
    e.nvad = at("nvad"), e.nvsd = at("nvsd"), e.qssn = at("qssn"), e.uv = at("uv");
    e.date_label_override = at("date_label_override"), e.oatn = at("oatn"),
    e.filter_applied = at("filter_applied");
    e.files = files;
    bool recorded = false;
    try {
      recorded = device->addServiceMeta(e, changedOn(changed));
    } catch (const ReadBackFailed&) {
      std::vector<std::string> paths;
      for (const metaData::FileData& file : files) paths.push_back(file.fullPath);
      mediumsync::takeBack(paths);
      throw std::invalid_argument(kNotReadBack);
    }
    if (!recorded) throw std::invalid_argument("Unable to write the metadata file onto the device.");
  }
  void dropChangedMeta(const std::string& mediaId, const std::vector<std::string>& changed) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    // Without the device there is no record to check, and no error is raised, unlike in
    // addServiceMeta.
    if (!device) return;
    // The transfer's failure is told whatever happens here.
    try {
      device->dropChangedMeta(changedOn(changed));
    } catch (const std::exception& e) {
      wisplog::GetInstance()->Log(LL_ERROR, "metadata",
                                  std::string("Checking the record failed: ") + e.what());
    }
  }
  void delMetaData(const std::string& mediaId) override {
    const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
    if (!device) return;
    device->delMetaDataFile();
    // The lock guards the list in memory and is taken after the file call, so it is not held while
    // the file is dealt with.
    std::lock_guard<std::mutex> lock(device->metaDataMutex);
    device->metaDataList.clear();
  }
  // The device's closing program call of a transfer; the writer has already
  // written the medium, so the card adaptors must not be programmed again here.
  void programDevice(const std::string& mediaId, const std::string& lineId, SvcInfo&) override {
    if (const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId))
      device->program(lineId, std::string());
  }
};

class LiveChartConversion : public ChartConversion {
 public:
  std::string AirportsWithMoreThan200Charts(const std::string& chartFolder, bool* failed) override {
    // The leading `::` picks the free function. Without it the name would find this method, whose
    // string parameter accepts a char pointer, and the call would recurse without end.
    return ::AirportsWithMoreThan200Charts(chartFolder.c_str(), failed);
  }
};

}  // namespace

void bindNeighbours() {
  // Static because bind is given plain addresses: ordinary locals would be gone on return, while
  // these live until the program exits. A second call would bind the same objects again.
  static LiveCoreNeighbours core;
  static LiveSyncNeighbours sync;
  static LiveLineupNeighbours lineup;
  static LiveChartConversion charts;
  CoreNeighbours::bind(&core);
  SyncNeighbours::bind(&sync);
  LineupNeighbours::bind(&lineup);
  ChartConversion::bind(&charts);
}
