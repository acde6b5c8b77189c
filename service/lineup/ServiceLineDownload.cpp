#include "ActiveUserList.h"
#include "CalcCRC.h"
#include "ChartConversion.h"
#include "GrowingFileCrc.h"
#include "LogMask.h"
#include "MakerEndpoints.h"
#include "MergeSetLock.h"
#include "PathComponent.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "User.h"
#include "httpcli.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>
#include <mutex>
#include <shared_mutex>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Files above this size are checked by size alone before a download.
constexpr int64_t kCrcCheckLimit = 100000000;

std::atomic<int64_t> waitUnitMs{1000};

void pause(int units) {
  boost::this_thread::sleep_for(boost::chrono::milliseconds(waitUnitMs.load() * units));
}

fs::path partPath(const fs::path& file) {
  fs::path part = file;
  part += ".part";
  return part;
}

std::string masked(const std::string& url) { return LogMask::maskUrl(url); }

void logCrcMismatch(uint32_t got, uint32_t want, const fs::path& file) {
  logger()->Log(LL_ERROR, "",
                (boost::format("Verify failed. File crc on disk (%1%) does not match %2%: %3%") % got % want %
                 file.filename().string())
                    .str()
                    .c_str());
}

// Moves the verified partial file to its final name without copying it; like
// the copy it never replaces a file already there. A file system without hard
// links gets the copy.
bool moveIntoPlace(const fs::path& part, const fs::path& file, boost::system::error_code& ec) {
  if (::link(part.c_str(), file.c_str()) == 0) return true;
  if (errno == EEXIST) {
    ec = boost::system::error_code(EEXIST, boost::system::generic_category());
    return false;
  }
  ec = PathUtil::CopyBytes(part, file, true);
  return !ec;
}

// Puts the checked partial file in place and removes it.
bool placePart(const fs::path& part, const fs::path& file) {
  boost::system::error_code ec;
  if (!moveIntoPlace(part, file, ec)) return false;
  fs::remove(part, ec);
  if (ec) {
    logger()->LogFmt(LL_WARN, "", "Failed to remove temporary file: %s  error: '%s'", part.filename().c_str(),
                     ec.message().c_str());
  }
  return true;
}

}  // namespace

void ServiceLine::setWaitUnit(std::chrono::milliseconds unit) { waitUnitMs.store(unit.count()); }

std::string ServiceLine::downloadStart() {
  {
    const auto lock = readLock();
    if (updateDownloadState()) return "Service is already downloaded.";
    const int st = state_.load();
    if (st == 0 || st == 1) return "Update not available";
    if (st == 6 || st == 11) return "Service busy transferring.";
    pause_.store(false);
    transfer_.store(false);
  }
  // Queued once the line is let go: the queue takes its mutex before a line's lock,
  // and looks at the line again under both.
  m_processQueue.addService(shared_from_this());
  return "";
}

void ServiceLine::downloadPause() {
  pause_.store(true);
  stopProccess();
}

void ServiceLine::stopProccess() {
  stop_.store(true);
  try {
    m_processQueue.removeService(shared_from_this());
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG3, "ServiceLine::stopProccess()", "Caught exception: %s", e.what());
  }
}

bool ServiceLine::download() {
  const bool autoDl = automatic_.load();
  const char* prefix = autoDl ? "auto " : "";
  bool interrupted = false;
  {
    const auto lock = readLock();
    // Under the lock: a services sync rewrites the texts and coverages under it.
    const std::string text = toString();
    stop_.store(false);
    state_.store(autoDl ? 9 : 8);
    try {
      if (!autoDl) {
        stats::INIT_DATA d;
        d.bytesDone = static_cast<uint64_t>(downloadedSizePrv());
        d.totalsize = totalDownloadSizePrv();
        d.mediaID = mediaId();
        stats::Instance()->InitProgBar(unique_service_id_, version, d, stats::EV_NONE, false);
      }
      sendEvent(stats::EV_DOWNLOAD_STARTED, "");
      logger()->LogFmt(LL_INFO, "", "Downloading %s%s with %i coverages. (%s)", prefix, text.c_str(),
                       static_cast<int>(coverages_.size()), version.c_str());
      for (const Coverage& c : coverages_) {
        const auto started = std::chrono::steady_clock::now();
        const std::string url = buildURL(c);
        const fs::path file = c.getFileNamePath();
        logger()->LogFmt(LL_DBG1, "", "Downloading file %s from %s.", c.filename.c_str(),
                         masked(url).c_str());
        // The name comes from the maker's rows: it must stay inside the download folder.
        if (!isPlainPathComponent(c.filename)) {
          logger()->LogFmt(LL_ERROR, "", "Refusing download file name that is not a plain file name: %s",
                           c.filename.c_str());
          throw std::invalid_argument("File download failed.");
        }
        const uint32_t rowCrc = crcStringToNum(c.file_crc);
        // A file already on disk is read again only up to the size limit; a
        // fetched one is checked as it arrives, whatever its size.
        if (verifyFile(file, c.file_size, c.file_size <= kCrcCheckLimit ? rowCrc : 0)) continue;
        // A final file that fails the check is wrong data: fetch it anew.
        boost::system::error_code ec;
        if (fs::exists(file, ec)) removeFileAndLog(file);
        const bool ok = downloadFile(url, file, c.file_size, rowCrc);
        if (stop_.load()) break;
        if (!ok) throw std::invalid_argument("File download failed.");
        const auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        sendDownloadStats(c, static_cast<uint32_t>(secs.count()));
      }
      if (!stop_.load()) downloadOemPackage();
      if (category == 8 && static_cast<uint64_t>(downloadedSizePrv()) == totalDownloadSizePrv()) {
        state_.store(10);
        chartMerge();
        chartGetMergesetData();
        if (hasCustomProcess("oem_rockwell_200_chartfilter_fix")) recordRw200Airports();
      }
      if (updateDownloadState()) {
        updateCountsAndState();
        sendEvent(stats::EV_DOWNLOAD_COMPLETED, "");
        logger()->LogFmt(LL_INFO, "", "Completed %sdownloading: %s", prefix, text.c_str());
      } else if (pause_.load()) {
        state_.store(7);
        sendEvent(stats::EV_DOWNLOAD_PAUSED, "");
        logger()->LogFmt(LL_INFO, "", "Paused %sdownloading: %s", prefix, text.c_str());
      } else if (!stop_.load()) {
        std::string msg = (boost::format("%sDownloading error: %s") % prefix % text).str();
        if (!serial_number.empty()) msg += " sn: " + serial_number;
        logger()->Log(LL_ERROR, "", msg.c_str());
        msg += " uid: " + unique_service_id_ + "  version: " + version;
        logger()->Log(LL_DBG2, "serviceline::download", msg.c_str());
        throw std::invalid_argument("File download failed.");
      } else {
        state_.store(2);
        sendEvent(stats::EV_DOWNLOAD_CANCELED, "");
        logger()->LogFmt(LL_INFO, "", "Stopped %sdownloading: %s", prefix, text.c_str());
      }
    } catch (const boost::thread_interrupted&) {
      // Shutdown in a wait: cancelled like a stop, the partial file stays for the next start.
      stop_.store(true);
      state_.store(2);
      sendEvent(stats::EV_DOWNLOAD_CANCELED, "");
      logger()->LogFmt(LL_INFO, "", "Stopped %sdownloading: %s", prefix, text.c_str());
      interrupted = true;
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_INFO, "", "Caught download exception: %s", e.what());
      stop_.store(true);
      state_.store(2);
      // The user learns why: the text of the failure goes with the event.
      sendEvent(stats::EV_DOWNLOAD_ERROR, e.what());
    }
  }
  settleSubscription();
  owner_.dataStoreChanged();
  history_.store(true);
  if (autoDl) sendEvent(stats::EV_REFRESH_NEEDED, "");
  if (interrupted) throw boost::thread_interrupted();
  return true;
}

bool ServiceLine::downloadFile(const std::string& url, const fs::path& file, int64_t expectedSize,
                               uint32_t expectedCrc) {
  ActiveUserList* registry = ActiveUserList::instance();
  std::unique_ptr<ActiveUserList::lockFile> fileLock;
  while (!(fileLock = registry->getFileLock(file))) {
    pause(1);
    sendProgress(static_cast<uint64_t>(downloadedSizePrv()));
    // A line stopped while it waits gives up the wait, as a cancelled transfer
    // would; a shutdown stops the line, so the job ends as cancelled.
    if (m_processQueue.stopping()) stop_.store(true);
    if (stop_.load()) return true;
  }
  const fs::path part = partPath(file);
  boost::system::error_code ec;
  // Bytes go to the partial file, so a resume offset is only ever its size: a
  // final file here is either complete or wrong.
  if (fs::is_regular_file(file, ec)) {
    const auto size = static_cast<int64_t>(fs::file_size(file, ec));
    if (!ec && size == expectedSize) return true;
    if (size > expectedSize) {
      logger()->Log(LL_ERROR, "",
                    (boost::format("Invalid file size (%1%) does not match %2%: %3%") % size % expectedSize %
                     file.string())
                        .str()
                        .c_str());
    }
    removeFileAndLog(file);
  }

  // A whole partial file was left by a run that ended before it was checked
  // and put in place: checked now, and fetched anew when it fails.
  if (checkForDownload(file) == expectedSize && fs::is_regular_file(part, ec)) {
    if (verifyFile(part, expectedSize, expectedCrc)) return placePart(part, file);
    removeFileAndLog(part);
  }

  // The CRC follows the partial file from its first byte: what a resume finds
  // is read once, what arrives is folded in as it is written.
  std::unique_ptr<GrowingFileCrc> crc;
  if (expectedCrc != 0) crc = std::make_unique<GrowingFileCrc>(part);
  bool crcFollowed = true;
  httpcli cli;
  int n = 2;
  httpcli::RETCODE rc = httpcli::RC_OK;
  int64_t status = 0;
  for (;;) {
    progressBase_.store(static_cast<uint64_t>(downloadedSizePrv()));
    const int64_t present = checkForDownload(file);
    if (present == expectedSize) {
      rc = httpcli::RC_OK;
      break;
    }
    std::vector<std::string> requestHeaders;
    bool ranged = false;
    if (present > expectedSize) {
      logger()->Log(LL_ERROR, "",
                    (boost::format("Invalid file size (%1%) does not match %2%: %3%") % present %
                     expectedSize % file.string())
                        .str()
                        .c_str());
      // The surplus bytes are in the partial file; appending to it would keep them.
      removeFileAndLog(part);
      if (crc) crc->restart();
    } else if (present > 0) {
      requestHeaders.push_back("Range: bytes=" + std::to_string(present) + "-");
      ranged = true;
      logger()->LogFmt(LL_INFO, "", "Starting file download at %u.", static_cast<unsigned>(present));
    }
    std::vector<std::string> responseHeaders;
    if (crc) crc->follow();
    rc = cli.get_to_file(url.c_str(), part.c_str(), &ServiceLine::download_progress, this, &requestHeaders,
                         &responseHeaders);
    status = cli.GetHttpStatusCode();
    // A 200 to a range request starts the partial file over, under the bytes
    // already folded: that file's CRC is taken from the file at the end.
    if (status == 200 && ranged) crcFollowed = false;
    // A stop before the reply came leaves no status; what arrived earlier stays for a resume.
    // The client also cancels by itself when the service stops: either way the line stops.
    if (rc == httpcli::RC_CANCELLED) {
      stop_.store(true);
      return true;
    }
    if (status < 200 || status > 299) {
      logger()->LogFmt(LL_WARN, "", "Failed to download file: %s", part.filename().c_str());
      removeFileAndLog(part);
      return false;
    }
    if (rc == httpcli::RC_OK || rc == httpcli::RC_CANCELLED || n == 5) break;
    pause(n);
    logger()->LogFmt(LL_WARN, "", "retrying svc download (%d of %d): (http %d)", n, 4,
                     static_cast<int>(status));
    ++n;
  }
  const std::string failText = (boost::format("Unable to download %1% from %2% error %3% http %4%.") %
                                file.filename().string() % masked(url) % static_cast<int>(rc) % status)
                                   .str();
  if (rc != httpcli::RC_OK || !verifyFile(part, expectedSize, 0)) {
    logger()->Log(LL_ERROR, "", failText.c_str());
    removeFileAndLog(part);
    return false;
  }
  if (crc) {
    crc->settle();
    const bool whole = crcFollowed && crc->bytes() == static_cast<uint64_t>(expectedSize);
    const uint32_t got = whole ? crc->value() : CalcCRC::CalcFileCRC32(part.c_str(), nullptr, nullptr);
    crc.reset();
    if (got != expectedCrc) {
      logCrcMismatch(got, expectedCrc, part);
      removeFileAndLog(part);
      return false;
    }
  }
  return placePart(part, file);
}

bool ServiceLine::verifyFile(const fs::path& file, int64_t expectedSize, uint32_t expectedCrc) {
  boost::system::error_code ec;
  if (!fs::exists(file, ec)) {
    logger()->LogFmt(LL_DBG1, "", "File does not exist: [%s]  reason:[%s]", file.filename().c_str(),
                     ec ? ec.message().c_str() : "No such file or directory");
    return false;
  }
  const auto size = fs::file_size(file, ec);
  if (ec) {
    logger()->LogFmt(LL_ERROR, "", "Verify failed. Error '%s' getting size: [%s]", ec.message().c_str(),
                     file.filename().c_str());
    return false;
  }
  if (static_cast<int64_t>(size) != expectedSize) {
    logger()->Log(LL_ERROR, "",
                  (boost::format("Verify failed. File size on disk (%1%) does not match %2%: %3%") % size %
                   expectedSize % file.filename().string())
                      .str()
                      .c_str());
    return false;
  }
  if (expectedCrc == 0) return true;
  const uint32_t crc = CalcCRC::CalcFileCRC32(file.c_str(), nullptr, nullptr);
  if (crc != expectedCrc) {
    logCrcMismatch(crc, expectedCrc, file);
    return false;
  }
  return true;
}

void ServiceLine::removeFileAndLog(const fs::path& file) {
  boost::system::error_code ec;
  fs::remove(file, ec);
  if (ec) {
    logger()->Log(LL_ERROR, "", ("Unable to remove : " + file.string() + " (" + ec.message() + ")").c_str());
  } else {
    logger()->Log(LL_DBG1, "", ("Removed file: " + file.string()).c_str());
  }
}

std::string ServiceLine::buildURL(const Coverage& coverage) const {
  maker::MakerUrl url(maker::Endpoint::DownloadKELService);
  url.set("username", owner_.userName())
      .set("pwhash", owner_.passhash())
      .set("unique_service_id", coverage.unique_service_id)
      .set("service_code", coverage.service_code)
      .set("version", version)
      .set("from_version", coverage.from_version.empty() ? version : coverage.from_version);
  return url.str();
}

void ServiceLine::sendDownloadStats(const Coverage& coverage, uint32_t seconds) {
  wispconfig config;
  wispconfig::PROXY_CONFIG proxy;
  config.GetProxyConfig(proxy);
  maker::MakerUrl url(maker::Endpoint::SetKELStats);
  url.set("username", owner_.userName())
      .set("pwhash", owner_.passhash())
      .set("unique_service_id", coverage.unique_service_id)
      .set("service_code", coverage.service_code)
      .set("version", version)
      .set("proxy_active", proxy.enabled ? "1" : "0")
      .set("dl_time", std::to_string(seconds))
      .set("auto", automatic_.load() ? "2" : (owner_.autoDownloadOn() ? "1" : "0"));
  httpcli cli;
  std::string reply;
  if (cli.get(url.str().c_str(), reply) != httpcli::RC_OK) {
    logger()->LogFmt(LL_ERROR, "", "Unable to send download statistics for '%s'", toString().c_str());
  }
}

void ServiceLine::recordRw200Airports() {
  bool failed = false;
  std::string listed;
  {
    // Not counted while another version's merge rewrites the set or a refresh removes it.
    const fs::path set = getChartMergeDirectory();
    const MergeSetLock lock(set);
    listed = ChartConversion::current().AirportsWithMoreThan200Charts(set.string(), &failed);
  }
  // Not the same as no airports: the unit may then be sent more charts than it holds.
  if (failed)
    logger()->LogFmt(LL_ERROR, "", "Unable to count the charts per airport of %s", toString().c_str());
  const std::string airports = boost::replace_all_copy(listed, " ", ",");
  setRw200Airports(airports);
  wispdb().execute(
      "INSERT OR REPLACE INTO rw200charts (unique_service_id, version, airports) VALUES (?, ?, ?)",
      unique_service_id_, version, airports);
}

std::string ServiceLine::Filename2Code(const std::string& fileName) {
  size_t at = fileName.find("_TCL_");
  if (at == std::string::npos) at = fileName.find("_TCR_");
  if (at == std::string::npos) {
    logger()->LogFmt(LL_DBG1, "ServiceLine::isMergeSetCurrent()",
                     "The filename is not in the format of: 094IO24301_TCL_201611.1_201611.1.zip   actual "
                     "filename:'%s'",
                     fileName.c_str());
    return {};
  }
  return fileName.substr(0, at);
}
