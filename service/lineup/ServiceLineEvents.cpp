#include "ServiceLine.h"
#include "User.h"
#include "wisplog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>
#include <shared_mutex>

#include <atomic>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

using boost::posix_time::microsec_clock;
using boost::posix_time::ptime;

// One throttle clock shared by every line; races between the two download
// threads only move a report by one call.
class Throttle {
 public:
  explicit Throttle(int64_t periodUs) : periodUs_(periodUs) {}
  // True when more than the period has passed since the last noted time.
  bool due() const {
    const int64_t last = lastUs_.load();
    return last == 0 || nowUs() - last > periodUs_;
  }
  void note() { lastUs_.store(nowUs()); }

 private:
  static int64_t nowUs() {
    static const ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (microsec_clock::universal_time() - epoch).total_microseconds();
  }
  const int64_t periodUs_;
  std::atomic<int64_t> lastUs_{0};
};

Throttle downloadThrottle(1000000);
std::atomic<int64_t> lastDownloadBytes{-1};
Throttle unzipThrottle(500000);
Throttle crcThrottle(1000000);

bool clearsBar(stats::EVENT ev) {
  switch (ev) {
    case stats::EV_DOWNLOAD_CANCELED:
    case stats::EV_DOWNLOAD_COMPLETED:
    case stats::EV_DOWNLOAD_ERROR:
    case stats::EV_PROGRAM_COMPLETED:
    case stats::EV_PROGRAM_ERROR:
    case stats::EV_PROGRAM_CANCELED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void ServiceLine::sendEvent(stats::EVENT ev, const std::string& text) {
  if (automatic_.load() && ev != stats::EV_REFRESH_NEEDED && ev != stats::EV_AUTO_STARTED &&
      ev != stats::EV_AUTO_COMPLETED) {
    return;
  }
  stats* hub = stats::Instance();
  if (hub == nullptr) return;
  // The files are counted under the line lock (shared; the jobs hold it already).
  const auto lock = readLock();
  stats::INIT_DATA d;
  d.bytesDone = static_cast<uint64_t>(downloadedSizePrv());
  d.message = "Downloading";
  d.mediaID = mediaId();
  d.state = 1;
  hub->InitProgBar(unique_service_id_, version, d, stats::EV_NONE, false);
  hub->DoSetEvent(owner_.custnum(), ev, unique_service_id_, version, d.mediaID, text, {}, false);
  if (clearsBar(ev)) hub->ClearProgBar(unique_service_id_, version);
}

void ServiceLine::sendProgress(uint64_t bytes) {
  if (automatic_.load()) return;
  if (stats* hub = stats::Instance()) hub->setEvent(bytes, unique_service_id_, version, "", "");
}

void ServiceLine::initProgBar(const stats::INIT_DATA& data) {
  if (automatic_.load()) return;
  if (stats* hub = stats::Instance())
    hub->InitProgBar(unique_service_id_, version, data, stats::EV_NONE, false);
}

void ServiceLine::addBracket(progress::PROGRESS_STATE state, uint32_t from, uint32_t to) {
  if (automatic_.load()) return;
  if (stats* hub = stats::Instance()) hub->AddBracket(unique_service_id_, version, state, from, to);
}

void ServiceLine::changeBracketInfo(progress::PROGRESS_STATE state, const std::string& message,
                                    uint64_t total, uint64_t processed) {
  if (automatic_.load()) return;
  if (stats* hub = stats::Instance())
    hub->ChangeBracketInfo(unique_service_id_, version, state, "", message, total, processed);
}

int ServiceLine::download_progress(void* ctx, double /*dltotal*/, double dlnow, double /*ultotal*/,
                                   double /*ulnow*/) {
  if (ctx == nullptr) {
    logger()->Log(LL_ERROR, "", "Download progress user data not valid.");
    return -1;
  }
  ServiceLine* line = static_cast<ServiceLine*>(ctx);
  // A shutdown does not wait for a download to finish: it stops the line, so
  // the job ends as cancelled and the partial file stays for a resume.
  if (m_processQueue.stopping()) line->stop_.store(true);
  if (line->stop_.load()) {
    logger()->LogFmt(LL_INFO, "", "Aborting download %s", line->toString().c_str());
    return -1;
  }
  if (!downloadThrottle.due()) return 0;
  const int64_t now = static_cast<int64_t>(dlnow);
  if (now == lastDownloadBytes.load()) return 0;
  // Only an automatic download gives way; a requested one runs beside queued transfers.
  if (line->automatic_.load() && (!m_processQueue.downloadQueueEmpty() ||
                                  !m_processQueue.transferQueueEmpty() || !line->owner_.autoDownloadOn())) {
    logger()->LogFmt(LL_INFO, "", "Interrupting auto download: %s", line->toString().c_str());
    line->stop_.store(true);
    return -1;
  }
  lastDownloadBytes.store(now);
  downloadThrottle.note();
  line->sendProgress(line->progressBase_.load() + static_cast<uint64_t>(now));
  return 0;
}

int ServiceLine::unzip_progress(void* ctx, const char* /*name*/, uint64_t done, uint64_t /*total*/) {
  if (!unzipThrottle.due() || done == 0 || ctx == nullptr) return 0;
  unzipThrottle.note();
  ServiceLine* line = static_cast<ServiceLine*>(ctx);
  line->sendProgress(done + line->progressBase_.load());
  if (line->stop_.load()) {
    logger()->LogFmt(LL_WARN, "", "aborting unzip of %s.", line->toString().c_str());
    return -1;
  }
  return 0;
}

int ServiceLine::crc_progress(void* ctx, uint64_t done, uint64_t /*total*/) {
  ServiceLine* line = static_cast<ServiceLine*>(ctx);
  // A stop is honoured at once; only the reports are spaced out.
  if (line != nullptr && line->stop_.load()) {
    logger()->LogFmt(LL_WARN, "", "Aborting crc calc: %s", line->toString().c_str());
    return -1;
  }
  if (!crcThrottle.due() || done == 0 || line == nullptr) return 0;
  crcThrottle.note();
  line->sendProgress(done + line->progressBase_.load());
  return 0;
}

int ServiceLine::merge_progress(void* ctx, int percent) {
  if (percent == 0 || ctx == nullptr) return 0;
  ServiceLine* line = static_cast<ServiceLine*>(ctx);
  const double base = static_cast<double>(line->progressBase_.load());
  line->sendProgress(static_cast<uint64_t>(base / 100.0 * percent + 0.5));
  return 0;
}
