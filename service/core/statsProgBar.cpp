// The progress-bar operations of the hub: one bar entry per service version.
#include "stats.h"

#include "CoreNeighbours.h"
#include "wisplog.h"

#include <exception>
#include <set>
#include <vector>

namespace pt = boost::posix_time;

namespace {
wisplog* logger() { return wisplog::GetInstance(); }
const char* const kEmptyFields = "Progress bar initialization failed.  Required fields are empty...";
}  // namespace

// Creates the entry when there is none, since map_ is indexed with [], so m_mapLock must be held.
// The key uses the EV_PROGBAR name whatever event came in, which brings the bar events of one
// version together in one entry.
stats::EVENT_DATA& stats::bar(const std::string& uid, const std::string& vers) {
  return map_[getMapKey(uid, vers, GetEventName(EV_PROGBAR))];
}

void stats::warnIfNotInit(const progress& record) {
  if (!record.initialized)
    logger()->Log(
        LL_DBG1, "",
        "Progress bar not initialized.  Required fields are empty...  Call InitProgBar first to fix "
        "this problem!");
}

// Progress on a bar still marked as queued means the transfer is running. Callers do this before
// correctStatusMsg(), which then works from the started event.
void stats::bumpQueuedToStarted(EVENT_DATA& entry, const std::string& uid, const std::string& vers) {
  if (entry.last_evt != EV_PROGRAM_QUEUED) return;
  entry.last_evt = EV_PROGRAM_STARTED;
  logger()->LogFmt(LL_DBG1, "", "[%s:%s]warning: bumped last system event to EV_PROGRAM_STARTED", uid.c_str(),
                   vers.c_str());
}

void stats::InitProgBar(const std::string& uid, const std::string& vers, const INIT_DATA& d, EVENT lastEvt,
                        bool announce) {
  if (uid.empty() || vers.empty()) {
    logger()->Log(LL_ERROR, "", kEmptyFields);
    return;
  }
  logger()->LogFmt(LL_DBG3, "", "InitProgBar for uid:'%s' vers:'%s' last_evt:'%s'", uid.c_str(), vers.c_str(),
                   GetEventName(lastEvt).c_str());
  // The row and the history counts are read before the map lock is taken, so these lookups do not
  // hold up other users of the map. The counts matter only when the caller names no last event.
  Lookups lk;
  fetchRow(lk, uid, vers);
  int queued = 0;
  int completed = 0;
  if (lastEvt == EV_NONE) {
    queued = getEvtCount(uid, vers, GetEventName(EV_PROGRAM_QUEUED));
    completed = getEvtCount(uid, vers, GetEventName(EV_DOWNLOAD_COMPLETED));
  }

  CritSectLock lock(m_mapLock);
  LookupScope scope(*this, lk);
  EVENT_DATA& e = bar(uid, vers);
  progress& r = e.prog;
  // Rate 1 is the placeholder set by manualSetProgress() and UpdateProgBarSysEvt(), so only a
  // higher one marks a measured transfer. An initialized bar at rate 1 is set up again, one at
  // 5000 is left untouched.
  if (r.initialized && r.rate > 1) {
    logger()->LogFmt(LL_DBG1, "",
                     "InitProgBar skipped because already initialized once and currently active rate! "
                     "uid:'%s' vers:'%s' last_evt:'%s'",
                     uid.c_str(), vers.c_str(), GetEventName(lastEvt).c_str());
    return;
  }
  e.evt = EV_PROGBAR;
  r.finishedclear();
  r.initialized = true;
  r.processedBytes = 0;
  r.progMsg.clear();
  // An event given by the caller wins. Otherwise a queued transfer in the history outranks a
  // completed download: queued 1 and completed 2 give EV_PROGRAM_QUEUED. With neither, last_evt
  // keeps its value.
  if (lastEvt != EV_NONE)
    e.last_evt = lastEvt;
  else if (queued > 0)
    e.last_evt = EV_PROGRAM_QUEUED;
  else if (completed > 0)
    e.last_evt = EV_DOWNLOAD_COMPLETED;
  r.ttl = pt::ptime();
  if (d.state >= 1 && d.state <= 16) r.curProgState = d.state;
  if (!d.message.empty()) r.errorMsg.clear();
  if (!d.mediaID.empty()) r.mediaID = d.mediaID;
  if (d.totalsize != 0) r.totalsize = d.totalsize;
  addprogressdata(uid, vers, e);
  // Bytes already done go to updatestats() as the first count, starting from a processedBytes of
  // 0. This branch also puts "0" in place of a media id taken from d above.
  if (d.bytesDone != 0) {
    r.progMsg.clear();
    r.processedBytes = 0;
    r.changed = true;
    r.mediaID = "0";
    r.updatestats(d.bytesDone, now());
  }
  if (announce) addFutureEvtLocked("", uid, vers, EV_PROGBAR, 2000);
}

void stats::AddBracket(const std::string& uid, const std::string& vers, progress::PROGRESS_STATE state,
                       uint32_t start, uint32_t end) {
  // Bad input is dropped without a log line. The last test turns away empty and reversed brackets
  // alike: 0 to 50 is taken, 50 to 50 is not.
  if (uid.empty() || vers.empty() || state <= 0 || start >= end) return;
  CritSectLock lock(m_mapLock);
  EVENT_DATA& e = bar(uid, vers);
  e.evt = EV_PROGBAR;
  e.prog.AddBracket(state, start, end);
}

void stats::ChangeBracketInfo(const std::string& uid, const std::string& vers, progress::PROGRESS_STATE state,
                              const std::string&, const std::string& message, uint64_t total,
                              uint64_t processed) {
  if (uid.empty() || vers.empty()) {
    logger()->Log(LL_ERROR, "", kEmptyFields);
    return;
  }
  CritSectLock lock(m_mapLock);
  progress& r = bar(uid, vers).prog;
  warnIfNotInit(r);
  // Written without conditions, so an empty message wipes the old one, unlike in setEvent().
  // Neither changed nor notify_all() is touched here, so the new values go out with a publication
  // that something else triggers.
  r.curProgState = state;
  r.progMsg = message;
  r.totalsize = total;
  r.processedBytes = processed;
}

void stats::setEvent(uint64_t count, const std::string& uid, const std::string& vers,
                     const std::string& message, const std::string& errorText) {
  try {
    Lookups lk;
    // correctStatusMsg() runs under the map lock further down, so the label it may need is fetched
    // beforehand. A given message makes the label unnecessary.
    if (message.empty()) fetchLabel(lk, barMediaId(uid, vers, false));
    CritSectLock lock(m_mapLock);
    LookupScope scope(*this, lk);
    EVENT_DATA& e = bar(uid, vers);
    progress& r = e.prog;
    warnIfNotInit(r);
    e.evt = EV_PROGBAR;
    if (r.uid.empty()) r.uid = uid;
    if (r.vers.empty()) r.vers = vers;
    if (!message.empty()) r.progMsg = message;
    if (!errorText.empty()) r.errorMsg = errorText;
    bumpQueuedToStarted(e, uid, vers);
    correctStatusMsg(e);
    r.updatestats(count, now());
    r.ttl = pt::ptime();
    r.changed = true;
    // An unset pub_time drops a publication planned for later. The changed flag replaces it:
    // getdata() finds the entry on its next pass.
    e.pub_time = pt::ptime();
    notify_all();
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "caught exception setting sys event [%s]", ex.what());
  }
}

void stats::manualSetProgress(double percent, const std::string& uid, const std::string& vers,
                              const std::string& mediaId, const std::string& message) {
  try {
    Lookups lk;
    // Which media id counts is known only under the lock, because the bar keeps its own and takes
    // the parameter just when it has none. Hence both labels are fetched.
    if (message.empty()) {
      fetchLabel(lk, barMediaId(uid, vers, false));
      fetchLabel(lk, mediaId);
    }
    CritSectLock lock(m_mapLock);
    LookupScope scope(*this, lk);
    EVENT_DATA& e = bar(uid, vers);
    progress& r = e.prog;
    warnIfNotInit(r);
    e.evt = EV_PROGBAR;
    if (r.uid.empty()) r.uid = uid;
    if (r.vers.empty()) r.vers = vers;
    if (r.mediaID.empty() && !mediaId.empty()) r.mediaID = mediaId;
    if (!message.empty()) r.progMsg = message;
    r.finishedclear();
    r.perc = percent;
    r.processedBytes = 0;
    r.totalsize = 0;
    r.ttl = pt::ptime();
    r.changed = true;
    e.pub_time = pt::ptime();
    // Rate 1 marks the bar as active without a measured speed. It is sent without units or
    // remaining time, InitProgBar() may still set the bar up again, and getdata() leaves the ttl
    // alone because the rate is not 0.
    r.rate = 1;
    r.rateScaled = 1;
    r.lastUpdate = now();
    bumpQueuedToStarted(e, uid, vers);
    correctStatusMsg(e);
    notify_all();
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "caught exception setting sys event [%s]", ex.what());
  }
}

void stats::ClearProgBar(const std::string& uid, const std::string& vers) {
  if (uid.empty() || vers.empty()) {
    logger()->Log(LL_ERROR, "", kEmptyFields);
    return;
  }
  CritSectLock lock(m_mapLock);
  progress& r = bar(uid, vers).prog;
  warnIfNotInit(r);
  r.finishedclear();
}

void stats::UpdateProgBarSysEvt(EVENT ev, const std::string& uid, const std::string& vers,
                                const std::string& errorText, const std::string& mediaId) {
  if (uid.empty() || vers.empty()) return;
  // No lock is taken here although bar() may insert into map_, so the caller must hold m_mapLock.
  // The rows for addprogressdata() have to be fetched by then too.
  EVENT_DATA& e = bar(uid, vers);
  progress& r = e.prog;
  addprogressdata(uid, vers, e);
  e.last_evt = ev;
  if (!errorText.empty()) r.errorMsg = errorText;
  if (r.mediaID.empty() && !mediaId.empty()) r.mediaID = mediaId;
  // End events clear the bar and a pause drops rate and estimate. Other events lift a bar whose
  // scaled rate is 0 to the placeholder 1, so that a transfer just started counts as active.
  if (isClearAllEvt(ev)) {
    r.clearall();
  } else if (ev == EV_DOWNLOAD_PAUSED) {
    r.rate = 0;
    r.rateUnits.clear();
    r.estCompleteTime = pt::ptime();
  } else if (r.rateScaled == 0) {
    r.rate = 1;
    r.rateScaled = 1;
  }
  r.progMsg.clear();
  correctStatusMsg(e);
}

void stats::addprogressdata(const std::string& uid, const std::string& vers, EVENT_DATA& entry) {
  if (uid.empty() || vers.empty()) return;
  progress& r = entry.prog;
  if (r.uid.empty()) r.uid = uid;
  const SvcRow* row = nullptr;
  if (lookups_ != nullptr) {
    const auto it = lookups_->rows.find({uid, vers});
    if (it != lookups_->rows.end()) row = &it->second;
  }
  if (row == nullptr) return;  // not fetched: filled by a later operation
  // Only gaps are filled; a field with a value is kept. An empty vers marks the first fill, and
  // customer number and disabled reason are taken from the row only then.
  if (r.vers.empty()) {
    r.vers = vers;
    if (r.custnum.empty() && !row->custnum.empty()) r.custnum = row->custnum;
    if (r.whyDisabled.empty() && !row->whyDisabled.empty()) r.whyDisabled = row->whyDisabled;
  }
  if (r.avionicsDesc.empty() && !row->avionicsDesc.empty()) r.avionicsDesc = row->avionicsDesc;
  if (r.serviceType.empty() && !row->serviceType.empty()) r.serviceType = row->serviceType;
  if (r.totalsize == 0 && row->fileSize > 0) r.totalsize = static_cast<uint64_t>(row->fileSize);
}

void stats::resendProgBar(const std::string& custnum) {
  if (custnum.empty()) {
    logger()->Log(LL_ERROR, "", "resendProgBar failed - missing information");
    return;
  }
  // Keys are copied out because entries may change or go while the lock is released. The set also
  // folds several entries of one version into a single resend.
  std::set<SvcKey> services;
  {
    CritSectLock lock(m_mapLock);
    if (map_.empty()) return;
    // Only this customer's bars and those of no customer: re-publishing
    // another customer's bar would hand it to this one.
    for (const auto& kv : map_) {
      const progress& r = kv.second.prog;
      if (!r.custnum.empty() && r.custnum != custnum) continue;
      if (!r.uid.empty() && !r.vers.empty()) services.insert({r.uid, r.vers});
    }
  }
  // The line-up has locks of its own: ask it before taking the map lock.
  Lookups lk;
  std::vector<SvcKey> active;
  for (const auto& s : services) {
    if (!CoreNeighbours::current().lineHasProgress(s.first, s.second)) continue;
    active.push_back(s);
    fetchRow(lk, s.first, s.second);
  }
  CritSectLock lock(m_mapLock);
  LookupScope scope(*this, lk);
  for (const auto& s : active) addFutureEvtLocked(custnum, s.first, s.second, EV_PROGBAR, 100);
}
