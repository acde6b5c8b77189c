/*
 * Runs downloads and transfers of service lines on background threads, two for downloads and one
 * for transfers. Lines enter through addService, which picks the queue by whether the line is
 * already downloaded; a finished download goes through it again and so can move on to its
 * transfer. The queues, the running set and the automatic line are shared under queueMutex_, which
 * is let go while a job runs. When both queues are empty, a download thread may run an automatic
 * line instead.
 */
#include "ActiveUserList.h"
#include "LineupNeighbours.h"
#include "RefreshRunner.h"
#include "ServiceLine.h"
#include "User.h"
#include "WorkerLoop.h"
#include "urlUtils.h"
#include "wisplog.h"

#include <boost/exception/diagnostic_information.hpp>
#include <mutex>
#include <shared_mutex>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kDownloadTag = "ServiceLine::processQueue::processDownload()";
const char* const kProgramTag = "ServiceLine::processQueue::processProgram()";

}  // namespace

ServiceLine::processQueue ServiceLine::m_processQueue;

ServiceLine::processQueue::~processQueue() { stop(); }

void ServiceLine::processQueue::start() {
  // start and stop exclude each other through this mutex, and a second start does nothing.
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (started_) return;
  // Cleared before the threads exist, because their loops test running() at once.
  stopping_.store(false);
  for (int i = 0; i < 2; ++i) downloadThreads_.emplace_back([this] { processDownload(); });
  transferThreads_.emplace_back([this] { processProgram(); });
  started_ = true;
}

void ServiceLine::processQueue::stop() {
  // Refreshes left for later end with the queues.
  RefreshRunner::instance().stop();
  // Held until the joins are done, so a start that comes meanwhile waits for the old threads to
  // end.
  std::lock_guard<std::mutex> life(lifeMutex_);
  if (!started_) return;
  started_ = false;
  stopping_.store(true);
  try {
    {
      // Under the mutex, so that no thread misses the flag between its test and its wait.
      std::lock_guard<std::mutex> lock(queueMutex_);
      downloadCondition_.notify_all();
      transferCondition_.notify_all();
    }
    // All threads are interrupted before the first join, so they wind down side by side instead of
    // one after another.
    for (auto* group : {&downloadThreads_, &transferThreads_}) {
      for (auto& t : *group) t.interrupt();
    }
    for (auto* group : {&downloadThreads_, &transferThreads_}) {
      for (auto& t : *group) t.join();
    }
    logger()->Log(LL_INFO, "", "Shut down process queue.");
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "caught exception while exiting ServiceLine::processQueue [%s]", e.what());
  }
  downloadThreads_.clear();
  transferThreads_.clear();
  // No thread runs a download now; later downloads (a new start) may run again.
  stopping_.store(false);
}

bool ServiceLine::processQueue::running() const { return !appShuttingDownNow() && !stopping_.load(); }

// Keeps the two flags in step with the queues. Call it after a change to either queue, with
// queueMutex_ still held.
void ServiceLine::processQueue::queuesChanged() {
  downloadEmpty_.store(downloadQueue_.empty());
  transferEmpty_.store(transferQueue_.empty());
}

// Compares the lines themselves, not the pointers, so a second object equal to a queued one counts
// as already queued.
bool ServiceLine::processQueue::inQueue(boost::shared_ptr<ServiceLine>& line, Queue& queue) {
  for (auto& entry : queue) {
    if (*line == *entry) return true;
  }
  return false;
}

boost::shared_ptr<ServiceLine> ServiceLine::processQueue::automaticLine() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return automaticLine_;
}

// Takes queueMutex_ first and the line's read lock second. A line that is gone, already queued, or
// downloaded with no transfer requested is left out with only a log entry.
void ServiceLine::processQueue::addService(boost::shared_ptr<ServiceLine> line) {
  if (!line) return;
  std::lock_guard<std::mutex> lock(queueMutex_);
  // The line's texts and files are read under its lock: a services sync
  // rewrites them under it.
  const auto lineLock = line->readLock();
  const std::string text = line->toString();
  // A line whose row is gone is on its way out of the line-up.
  if (line->currentState() == 0) {
    logger()->LogFmt(LL_DBG2, "", "%s not added to queue", text.c_str());
    return;
  }
  if (line->isDownloaded()) {
    if (!line->transferRequested()) {
      logger()->LogFmt(LL_DBG2, "", "%s not added to queue", text.c_str());
      return;
    }
    if (inQueue(line, transferQueue_)) {
      logger()->LogFmt(LL_DBG2, "", "%s already in transfer queue", text.c_str());
      return;
    }
    transferQueue_.push_back(line);
    queuesChanged();
    // While the line is in state 6, programStart answers a further request with "already
    // transferring".
    line->setState(6);
    line->sendEvent(stats::EV_PROGRAM_QUEUED, "");
    transferCondition_.notify_all();
    return;
  }
  if (inQueue(line, downloadQueue_)) {
    logger()->LogFmt(LL_DBG2, "", "%s already in download queue", text.c_str());
    return;
  }
  stats::INIT_DATA d;
  d.bytesDone = static_cast<uint64_t>(line->downloadedSizePrv());
  d.message = "Downloading";
  d.mediaID = line->mediaId();
  d.state = 1;
  stats::Instance()->InitProgBar(line->unique_service_id(), line->version, d, stats::EV_NONE, false);
  downloadQueue_.push_back(line);
  queuesChanged();
  // State 5 is neither 8 nor 10, so a download thread is free to pick the line.
  line->setState(5);
  line->sendEvent(stats::EV_PROGRAM_QUEUED, "");
  downloadCondition_.notify_all();
}

// Needs queueMutex_ held. Catches lines that reached state 0 after addService had let them in.
void ServiceLine::processQueue::dropExpired(Queue& queue) {
  for (auto it = queue.begin(); it != queue.end();) {
    // A running line stays until its job returns; its state is the job's.
    if ((*it)->currentState() == 0 && running_.count(it->get()) == 0) {
      logger()->LogFmt(LL_DBG2, "", "%s dropped from queue", (*it)->describe().c_str());
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  queuesChanged();
}

// Takes queueMutex_ itself, so a caller must not hold it. Equal entries leave both queues, and a
// line that is in neither is no error.
void ServiceLine::processQueue::removeService(boost::shared_ptr<ServiceLine> line) {
  if (!line) return;
  std::lock_guard<std::mutex> lock(queueMutex_);
  for (Queue* q : {&downloadQueue_, &transferQueue_}) {
    for (auto it = q->begin(); it != q->end();) {
      if (*line == **it)
        it = q->erase(it);
      else
        ++it;
    }
  }
  queuesChanged();
}

// Asks the registry without the queue mutex: a user being dropped holds its
// lines lock while it takes this mutex (stopProccess), so asking under it
// would take the two in the opposite order.
void ServiceLine::processQueue::runAutomatic(std::unique_lock<std::mutex>& lock) {
  // The caller hands over a held lock and gets it back held, also when the download throws.
  lock.unlock();
  boost::shared_ptr<ServiceLine> line = ActiveUserList::instance()->getAutoDownloadService();
  lock.lock();
  // The lock was off during the request, so the other thread may have started an automatic line or
  // someone may have queued one; either makes this line give way.
  if (!line || automaticLine_ || !downloadQueue_.empty() || !transferQueue_.empty()) return;
  // Set before the lock is let go again: while it is set, neither download thread takes a queued
  // line or a second automatic one.
  automaticLine_ = line;
  line->setAutomatic(true);
  line->sendEvent(stats::EV_AUTO_STARTED, "");
  line->setPause(false);
  line->setTransfer(false);
  lock.unlock();
  // Published however the download ends, an interruption at shutdown included.
  auto finish = [&] {
    lock.lock();
    line->setAutomatic(false);
    line->sendEvent(stats::EV_AUTO_COMPLETED, "");
    automaticLine_.reset();
  };
  // Catches everything because boost::thread_interrupted is not derived from std::exception.
  try {
    line->download();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void ServiceLine::processQueue::downloadQueued(std::unique_lock<std::mutex>& lock,
                                               const boost::shared_ptr<ServiceLine>& line) {
  // The lock is held again on a normal return. If the download throws it may still be off, and
  // processDownload takes it back.
  lock.unlock();
  line->download();
  // Must come before addService below. A line that is not fully downloaded would otherwise be
  // found still waiting in the download queue, and would not be queued again.
  removeService(line);
  if (!line->stopRequested()) {
    if (line->hasCustomProcess("oem_rockwell_200_chartfilter_fix")) {
      const std::string airports = line->rw200Airports();
      // programStart clears the transfer request of such a line when it is not downloaded yet.
      // With airports found and no choice stored, the question goes out as an event. With no
      // airports there is nothing to ask, so the request is set again and addService passes the
      // line on to its transfer.
      if (!airports.empty() && line->keptAirports().empty()) {
        const std::string custnum = line->getCustomerNum();
        const std::map<std::string, std::string> fields = {
            {"customer_number", custnum},
            {"event", "EV_RW200CHARTS"},
            {"unique_service_id", line->unique_service_id()},
            {"version", line->version},
            {"media_id", line->mediaId()},
            {"rw200charts", airports},
            // The folder this line's transfer was asked for, not the one the
            // device's latest transfer picked.
            {"path",
             url_encode(
                 LineupNeighbours::current().stageDirFor(line->mediaId(), line->stagePick()).c_str())}};
        stats::Instance()->DoSetEvent(custnum, stats::EV_RW200CHARTS, "", "", "", "", fields, true);
      } else if (airports.empty()) {
        line->setTransfer(true);
      }
    }
    addService(line);
  }
  lock.lock();
}

void ServiceLine::processQueue::processDownload() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // Stays true until the first idle wait is over, so lines queued at start-up get their chance
  // before an automatic one.
  bool firstPass = true;
  while (running()) {
    try {
      bool runQueued = !downloadQueue_.empty();
      if (!runQueued && transferQueue_.empty() && !firstPass && !automaticLine_) {
        runAutomatic(lock);
        // runAutomatic let go of the mutex, so a line may have been queued meanwhile; it is then
        // taken now instead of after a wait.
        runQueued = !downloadQueue_.empty() && !automaticLine_;
      }
      if (runQueued && !automaticLine_) {
        dropExpired(downloadQueue_);
        boost::shared_ptr<ServiceLine> line;
        for (auto& entry : downloadQueue_) {
          const int st = entry->currentState();
          // A line that has just finished still waits here for its removal;
          // the running set keeps another thread from taking it again.
          if (st != 8 && st != 10 && running_.count(entry.get()) == 0) {
            line = entry;
            break;
          }
        }
        if (line) {
          // State and running mark are both set before the mutex is let go, so the other thread
          // passes this line over. The mark is a raw pointer, kept valid by the shared pointer
          // held here.
          line->setState(8);
          running_.insert(line.get());
          try {
            downloadQueued(lock, line);
          } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            // The mark must go after a failure too, or the line could neither be picked nor
            // dropped again.
            running_.erase(line.get());
            throw;
          }
          running_.erase(line.get());
          // A line queued while both threads were busy found no waiter: look again at once.
          continue;
        }
      }
      // A stop may have sent its notification while this thread was busy without the mutex, and
      // the wait below would not see it.
      if (!running()) break;
      // The time limit brings the thread back to look for an automatic line even when nobody
      // notifies it.
      downloadCondition_.wait_for(lock, boost::chrono::milliseconds(idleWaitMs_.load()));
      firstPass = false;
    } catch (const boost::thread_interrupted& e) {
      // An exception can arrive with the mutex let go, while the loop expects it held. The loop
      // itself ends only when running() turns false, so an interruption at another time gives up
      // just the current pass.
      if (!lock.owns_lock()) lock.lock();
      logger()->LogFmt(LL_INFO, kDownloadTag, "thread_interrupted: %s",
                       boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
      if (!lock.owns_lock()) lock.lock();
      logger()->LogFmt(LL_INFO, kDownloadTag, "Caught exception: %s", e.what());
    }
  }
  logger()->Log(LL_INFO, "", "Download thread exiting.");
}

void ServiceLine::processQueue::processProgram() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (running()) {
    try {
      dropExpired(transferQueue_);
      if (transferQueue_.empty()) {
        // This wait has no time limit; it depends on the notifications from addService and stop.
        transferCondition_.wait(lock);
        continue;
      }
      // The line stays at the front while it is transferred, so addService still finds it as a
      // duplicate; it leaves the queue once program returns.
      boost::shared_ptr<ServiceLine> line = transferQueue_.front();
      lock.unlock();
      line->setState(11);
      line->program();
      // removeService locks the mutex itself, so the lock is taken back only afterwards.
      removeService(line);
      lock.lock();
    } catch (const boost::thread_interrupted& e) {
      if (!lock.owns_lock()) lock.lock();
      logger()->LogFmt(LL_INFO, kProgramTag, "thread_interrupted: %s",
                       boost::diagnostic_information(e).c_str());
    } catch (const std::exception& e) {
      if (!lock.owns_lock()) lock.lock();
      logger()->LogFmt(LL_INFO, kProgramTag, "Caught exception: %s", e.what());
    }
  }
  logger()->Log(LL_INFO, "", "transfer thread exiting.");
}
