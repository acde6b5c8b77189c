/*
 * Takes a service line from the request for a transfer to the written device. programStart checks
 * the request, stores its choices on the line and queues it; the transfer thread later calls
 * program, which lets a MediaWriter write the files and then brings the device's metadata up to
 * date. A counter that lines can share decides how far a transfer goes: above one it only stages,
 * at one it also programs the device with the record from getSvcInfo. Failures inside program
 * travel as exceptions and end as one error event.
 */
#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem/exception.hpp>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>

#include "LineupNeighbours.h"
#include "MediaWriter.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "User.h"
#include "WorkerLoop.h"
#include "wisplog.h"

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kProgramTag = "ServiceLine::program()";

}  // namespace

// Returns an empty string when the transfer is queued, otherwise the reason for refusing. The
// refusals come before anything is stored, so a refused request leaves the line as it was.
std::string ServiceLine::programStart(const std::string& mediaId, const TargetCounter& counter,
                                      const std::string& keptAirports, const std::string& stagePick) {
  const int st = state_.load();
  if (st == 0 || st == 1) {
    logger()->Log(LL_INFO, "", "Update not available for " + describe() + " " + stateString(st));
    return "Update not available";
  }
  if (st == 6 || st == 11) return "Service already transferring.";
  if (mediaId.empty()) {
    logger()->LogFmt(LL_WARN, "", "No media given for service %s.", describe().c_str());
    return "No device selected for service.";
  }
  // Everything the transfer reads is stored before addService, because the transfer thread may
  // start on the line at once.
  transfer_.store(true);
  if (hasCustomProcess("oem_rockwell_200_chartfilter_fix")) {
    setKeptAirports(keptAirports);
    // Not downloaded yet: the download ends with the over-200 airports question.
    if (st != 3) transfer_.store(false);
  }
  pause_.store(false);
  setTargetCounter(counter);
  setMediaId(mediaId);
  {
    std::lock_guard<std::mutex> lock(textLock_);
    stagePick_ = stagePick;
  }
  // Raised before queueing, so that the transfer already counts itself when it reads the counter.
  if (counter) ++*counter;
  m_processQueue.addService(shared_from_this());
  return "";
}

std::string ServiceLine::stagePick() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return stagePick_;
}

// Does not return null: an unsupported category throws, and program turns the text into the error
// event.
boost::shared_ptr<MediaWriter> ServiceLine::createWriter() {
  boost::shared_ptr<MediaWriter> writer = LineupNeighbours::current().createWriter(category);
  if (!writer) {
    logger()->LogFmt(LL_ERROR, "", "Transferring not supported for category [%d] [%s-%s]", category,
                     unique_service_id_.c_str(), version.c_str());
    throw std::invalid_argument("Unsupported service type.");
  }
  return writer;
}

boost::filesystem::path ServiceLine::getSourcePath() const {
  if (coverages_.empty()) throw std::invalid_argument("Service (" + toString() + ") has no coverage.");
  // Category 8 is written from the folder of merged charts; other categories use the file of the
  // first coverage.
  return category == 8 ? getChartMergeDirectory() : coverages_.front().getFileNamePath();
}

// Throws invalid_argument when the line has no coverage, or when the device is unknown and the
// category is not 2. recordAtStart depends on that exception type.
SvcInfo ServiceLine::getSvcInfo() {
  if (coverages_.empty()) throw std::invalid_argument("Service (" + toString() + ") has no coverage.");
  SvcInfo info;
  info.customer_number = owner_.custnum();
  info.user_name = owner_.userName();
  info.source_path = getSourcePath().string();
  info.work_path = info.source_path;
  const Coverage& cov = coverages_.front();
  info.file_crc = crcStringToNum(cov.file_crc);
  // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
  info.file_size = cov.file_size > 0 ? static_cast<uint64_t>(cov.file_size) : 0;
  info.service_code = cov.service_code;
  info.filename = cov.filename;
  info.product_item = product_item;
  info.version_start_date = version_start_date;
  info.version_end_date = version_end_date;
  info.avionics_desc = avionics_desc;
  info.serial_number = serial_number;
  info.avionics_system = avionics_system;
  info.display_version = display_version;
  info.destination_dir = destination_dir;
  info.oracle_aircraft_tail_number = oracle_aircraft_tail_number;
  info.unique_service_id = unique_service_id_;
  info.version = version;
  info.media_id = mediaId();
  try {
    info.oem_dir = oemDirectoryPath().string();
  } catch (const boost::filesystem::filesystem_error& e) {
    // Installed data that is not there: the loader names what it lacks, and the
    // user gets its text, not the file system's.
    info.oem_dir = e.path1().string();
  }
  info.subset_enabled = updateSubsetEnabled();
  info.line_id = getID();
  LineupNeighbours& devices = LineupNeighbours::current();
  // Category 2 may go on without a known device, and no stage directory is then filled in.
  if (devices.deviceKnown(info.media_id))
    info.stage_dir = devices.stageDir(info.media_id);
  else if (category != 2)
    throw std::invalid_argument("Device directory not available.");
  return info;
}

namespace {

std::map<std::string, std::string> metaTexts(const ServiceLine& line, const std::string& coverages,
                                             const std::string& filterApplied) {
  // The coverage text goes in twice, under "sc" and "cd", and an empty filter is written as "no".
  return {{"c", line.customer_number},
          {"sc", coverages},
          {"pi", line.product_item},
          {"a", line.avionics_desc},
          {"s", line.service_type},
          {"cd", coverages},
          {"u", line.unique_service_id()},
          {"v", line.version},
          {"dv", line.display_version},
          {"vsd", line.version_start_date},
          {"ved", line.version_end_date},
          {"ndv", line.next_display_version},
          {"nvad", line.next_version_avail_date},
          {"nvsd", line.next_version_start_date},
          {"qssn", line.serial_number},
          {"uv", line.getID()},
          {"date_label_override", line.date_label_override},
          {"oatn", line.oracle_aircraft_tail_number},
          {"filter_applied", filterApplied.empty() ? "no" : filterApplied}};
}

// The record as the transfer starts; false when it cannot be had then (the
// writer meets the same and says why).
bool recordAtStart(ServiceLine& line, SvcInfo& info) {
  // Only invalid_argument is absorbed here; another kind of exception ends the transfer in
  // program.
  try {
    info = line.getSvcInfo();
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Ends every transfer that got past its start, also a failed one.
class TransferEnd {
 public:
  TransferEnd(ServiceLine& line, TargetCounter counter) : line_(line), counter_(std::move(counter)) {}
  ~TransferEnd() {
    // When shutdown breaks off the transfer by an exception, the counter, the history and the
    // state stay as they are.
    if (std::uncaught_exceptions() > 0 && appShuttingDownNow()) return;
    // Lowering the counter here, also after a failure, lets the last remaining line see one and
    // program the device.
    if (counter_) --*counter_;
    LineupNeighbours::current().setTransferInProgress(false);
    line_.setHistory(true);
    // An exception leaving a destructor would end the program, so it is logged and goes no
    // further.
    try {
      line_.updateCountsAndState();
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_DBG1, kProgramTag, "Caught exception: %s", e.what());
    }
  }

 private:
  ServiceLine& line_;
  TargetCounter counter_;
};

}  // namespace

void ServiceLine::program() {
  LineupNeighbours& devices = LineupNeighbours::current();
  // The counter is held locally so that the end of the transfer lowers the same one that was read
  // at its start.
  const TargetCounter counter = targetCounter();
  {
    const auto lock = readLock();
    // Under the lock: a services sync rewrites the texts and coverages under it.
    const std::string text = toString();
    stop_.store(false);
    // Declared after the read lock and outside the try block, so its destructor runs after the
    // error event is sent but while the lock is still held.
    TransferEnd end(*this, counter);
    std::optional<std::string> failure;
    try {
      // A list left from an earlier transfer must not reach this one's entry.
      writtenFiles_.clear();
      changedPaths_.clear();
      boost::shared_ptr<MediaWriter> writer = createWriter();
      // With two lines on one counter, the first reads 2 and only stages; its end lowers the
      // counter to 1, so the second reads 1 and programs the device. A line without a counter
      // counts as the last one.
      const int count = counter ? counter->load() : 1;
      const bool last = count == 1;
      logger()->LogFmt(LL_INFO, "", last ? "Started transferring %s %d" : "Started staging  %s %d",
                       text.c_str(), count);
      sendEvent(stats::EV_PROGRAM_STARTED, "");
      devices.setTransferInProgress(true);
      // The folder this transfer was asked for, whatever later requests picked.
      devices.pickStageFolder(mediaId(), stagePick());
      // Taken now: a device pulled once the record is written must not fail
      // a finished transfer.
      SvcInfo info;
      const bool haveInfo = last && recordAtStart(*this, info);
      if (writer->Program(*this) != 0) {
        const std::string error = writer->GetErrorMsg();
        logger()->LogFmt(LL_ERROR, "", "Transferring error [%s] [%s]", text.c_str(), error.c_str());
        // Every failure carries a text for the user.
        throw std::invalid_argument(error.empty() ? "Error transferring service." : error);
      }
      // The device is looked up again after writing, since it may have been removed meanwhile;
      // only category 2 can finish without one.
      const std::string media = mediaId();
      const bool hasDevice = devices.deviceKnown(media);
      if (!hasDevice && category != 2) throw std::invalid_argument("Device not available.");
      if (hasDevice) devices.settleWritten(media, writtenFiles_, !hasCustomProcess("oem_metadata"));
      if (hasCustomProcess("oem_metadata")) {
        std::vector<metaData::FileData> files;
        // The swap takes the list over and leaves writtenFiles_ empty for the next transfer.
        files.swap(writtenFiles_);
        if (hasDevice)
          devices.addServiceMeta(media, metaTexts(*this, getAllCoveragesDesc(), filterApplied()), files,
                                 changedPaths_);
      } else if (hasDevice) {
        logger()->LogFmt(LL_INFO, "", "Removing metadata file (.kel) for device: %s",
                         devices.deviceLabel(media).c_str());
        devices.delMetaData(media);
      }
      if (last && hasDevice && haveInfo) devices.programDevice(media, getID(), info);
      if (!last) logger()->LogFmt(LL_INFO, "", "Only staging %s", text.c_str());
      logger()->LogFmt(LL_INFO, "", last ? "Transferring successful %s %d" : "Staging successful %s %d",
                       text.c_str(), count);
      sendEvent(stats::EV_PROGRAM_COMPLETED, "");
      // Emptied on success, so that the check after the try block mends the record only for a
      // transfer that broke off.
      changedPaths_.clear();
    } catch (const boost::thread_interrupted&) {
      // At shutdown the interruption goes on to the thread's loop. Otherwise the transfer ends
      // without an error event, as no failure text is set.
      if (appShuttingDownNow()) throw;
      logger()->Log(LL_DBG1, kProgramTag, "transfer thread interrupted.");
    } catch (const boost::exception& e) {
      // This handler stands before the std::exception one, since an exception can derive from
      // both. The long diagnostic goes to the log and the event gets a general text.
      logger()->LogFmt(LL_DBG1, kProgramTag, "Caught exception: %s",
                       boost::diagnostic_information(e).c_str());
      failure = "Error transferring service.";
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_DBG1, kProgramTag, "Caught exception: %s", e.what());
      // The exception's own text becomes the message of the event, for example "Device not
      // available."
      failure = e.what();
    }
    // A failed transfer may have erased or overwritten what the record lists;
    // the record is mended before the failure is told.
    if (!changedPaths_.empty()) devices.dropChangedMeta(mediaId(), changedPaths_);
    if (failure) sendEvent(stats::EV_PROGRAM_ERROR, *failure);
  }
}
