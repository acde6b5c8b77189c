/*
 * Takes in events, dialogs and user messages, keeps them as pending entries in one map and wakes
 * the listeners waiting for them. An event passes through DoSetEvent, which fetches database rows
 * and device labels first, stores the entry under the map lock, then logs it and calls notify_all
 * with the lock released. Steps under the lock see the fetched values only through lookups_, which
 * LookupScope sets for the length of one operation. Wake-ups use a separate mutex and a generation
 * counter, so waiting never holds the map lock. isChanged and purgeQue decide what is due for a
 * customer and what can go.
 */
#include "stats.h"

#include "CoreNeighbours.h"
#include "JsonText.h"
#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <exception>

namespace pt = boost::posix_time;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

bool isSet(const pt::ptime& t) { return !t.is_special(); }
// A publication time that is not set never holds an entry back.
bool notAfter(const pt::ptime& t, const pt::ptime& now) { return !isSet(t) || t <= now; }
std::string timeText(const pt::ptime& t) { return pt::to_simple_string(t); }

// Configuration keys with their built-in texts; the constructor passes both to the configuration
// store and keeps the result in statusTexts_.
const std::pair<const char*, const char*> kStatusTexts[] = {
    {"status_update", "Available for update"},
    {"status_cancel_downloading", "Downloading canceled"},
    {"status_downloading", "Downloading"},
    {"status_download_paused", "Download Paused"},
    {"status_wait_prog", "Data transfer queued"},
    {"status_error_downloading", "Downloading error"},
    {"status_programming", "Transferring"},
    {"status_program_completed", "Transfer completed"},
    {"status_error_programming", "Transfer error"},
    {"status_erase_cd", "Preparing media"},
    {"status_erase_cd_completed", "CD erase completed"},
    {"status_write_cd", "Writing to media"},
    {"status_write_cd_completed", "CD writing completed"},
};

const char* const kMinPublishKey = "progbar.min_publish_secs";

// The two events whose status text also names the target medium, so they are the ones that need a
// device label.
bool isStartedEvt(int ev) { return ev == stats::EV_DOWNLOAD_STARTED || ev == stats::EV_PROGRAM_STARTED; }

}  // namespace

stats::ptime stats::utcNow() { return pt::microsec_clock::universal_time(); }

stats* stats::Instance() {
  static stats hub;
  return &hub;
}

stats::stats(Clock clock) : clock_(std::move(clock)) {
  wispconfig cfg;
  for (const auto& t : kStatusTexts) statusTexts_[t.first] = cfg.getValue(t.first, t.second);
  const int minPublish = cfg.getValueInt(kMinPublishKey, "1");
  // Both ends are allowed: 1 and 60 pass, while 0 and 61 are logged and the stored setting is
  // deleted.
  if (minPublish < 1 || minPublish > 60) {
    logger()->Log(
        LL_WARN, "",
        "progbar.min_publish_secs configuration setting is outside of proper range: 1-60 so erasing "
        "the bad value...");
    cfg.delValue(kMinPublishKey);
  }
  // Times are hidden for client types containing "inds" in upper or lower case.
  m_showTimes = boost::algorithm::to_lower_copy(cfg.GetClientType()).find("inds") == std::string::npos;
}

// ---- wake-ups ----

void stats::notify_all() {
  {
    // The count moves under the mutex that waitChange holds while testing it, so a wake-up cannot
    // slip in between a listener's test and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  // The mutex is already released here, so a woken listener does not block on it at once.
  cond_.notify_all();
}

int stats::waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

uint64_t stats::generation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

// Wake-ups that came since the caller's last look are merged: with `seen` at 7 and the count at 9
// it returns true without waiting and sets `seen` to 9, so one pass covers both. A zero or
// negative timeout only tests.
bool stats::waitChange(uint64_t& seen, pt::time_duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto moved = [&] { return generation_ != seen || m_shutdown.load(); };
  bool woken = moved();
  if (!woken && timeout > pt::time_duration(0, 0, 0)) {
    ++waiting_;
    woken = cond_.wait_for(lock, boost::chrono::microseconds(timeout.total_microseconds()), moved);
    --waiting_;
  }
  seen = generation_;
  return woken;
}

// Wakes nobody by itself: a blocked waitChange notices the flag at the next notify_all or when its
// time runs out. m_shutdown is atomic because it is read without the map lock.
void stats::setShutDown(bool down) {
  CritSectLock lock(m_mapLock);
  shutdown_ = down;
  m_shutdown = down;
}

// ---- fetching outside the lock ----

void stats::fetchRow(Lookups& lk, const std::string& uid, const std::string& vers) {
  if (uid.empty() || vers.empty() || lk.rows.count({uid, vers}) != 0) return;
  wispdb db;
  // A column name cannot be a bound parameter, so it is joined in from the literals below; the
  // service id and version are bound.
  const auto col = [&](const char* column) {
    return db.getValue1<std::string>(
        std::string("select ") + column + " from services where unique_service_id = ? and version = ?", uid,
        vers);
  };
  SvcRow row;
  row.custnum = col("customer_number");
  row.whyDisabled = col("why_disabled");
  row.avionicsDesc = col("avionics_desc");
  row.serviceType = col("service_type");
  row.fileSize = db.getValue1<long long>(
      "select file_size from services where unique_service_id = ? and version = ?", uid, vers);
  // Stored whatever the queries returned, so a second call within the same operation does not ask
  // the database again.
  lk.rows[{uid, vers}] = row;
}

void stats::fetchLabel(Lookups& lk, const std::string& mediaId) {
  // The local disk, "0", has a fixed text in correctStatusMsg and needs no label.
  if (mediaId.empty() || mediaId == "0" || lk.labels.count(mediaId) != 0) return;
  lk.labels[mediaId] = CoreNeighbours::current().mountPtLabel(mediaId);
}

void stats::fetchLastLogged(Lookups& lk, const std::string& uid, const std::string& vers) {
  if (uid.empty() || vers.empty() || lk.lastLogged.count({uid, vers}) != 0) return;
  wispdb db;
  // rowid settles the order of log rows that carry the same date. Events other than the two
  // compared below come out as EV_NONE.
  const std::string ev = db.getValue1<std::string>(
      "select event from log where unique_service_id = ? and version = ? order by date desc, rowid desc "
      "limit 1",
      uid, vers);
  EVENT last = EV_NONE;
  if (ev == "EV_DOWNLOAD_COMPLETED") last = EV_DOWNLOAD_COMPLETED;
  if (ev == "EV_DOWNLOAD_PAUSED") last = EV_DOWNLOAD_PAUSED;
  lk.lastLogged[{uid, vers}] = last;
}

// The lock ends with this call, so the bar may change before the operation takes it again;
// correctStatusMsg copes with a label that was not fetched.
std::string stats::barMediaId(const std::string& uid, const std::string& vers, bool statusCleared) {
  CritSectLock lock(m_mapLock);
  const auto it = map_.find(getMapKey(uid, vers, GetEventName(EV_PROGBAR)));
  if (it == map_.end()) return "";
  const progress& r = it->second.prog;
  // A status text that stays, or the disabled reason, needs no label.
  if (!r.whyDisabled.empty() || (!statusCleared && !r.progMsg.empty())) return "";
  return r.mediaID;
}

// ---- events ----

void stats::DoSetEvent(const std::string& custnum, EVENT ev, const std::string& uid, const std::string& vers,
                       const std::string& mediaId, const std::string& message,
                       const std::map<std::string, std::string>& fields, bool raw_fields) {
  // Leaves out EV_PROGBAR (1) as well: a bar's own entry is not raised as an event.
  if (ev < 2 || ev > 40) return;
  try {
    logger()->LogFmt(ev == EV_DEVICES_CHANGED ? LL_DBG3 : LL_DBG2, "",
                     "system_evt[%s:%s] [%s] media_id:[%s] err [%s]", uid.c_str(), vers.c_str(),
                     GetEventName(ev).c_str(), mediaId.c_str(), message.c_str());
    Lookups lk;
    fetchRow(lk, uid, vers);
    // Fetches labels for both the bar's present medium and the event's, since under the lock only
    // labels fetched beforehand can be found.
    if (isStartedEvt(ev)) {
      fetchLabel(lk, barMediaId(uid, vers, true));
      fetchLabel(lk, mediaId);
    }
    {
      CritSectLock lock(m_mapLock);
      // Declared after the lock and so destroyed before it, which restores lookups_ while the lock
      // is still held.
      LookupScope scope(*this, lk);
      doSetEventLocked(custnum, ev, uid, vers, mediaId, message, fields, raw_fields);
    }
    // The re-send asks the line-up, so it runs outside the lock too.
    if (ev == EV_REFRESH_NEEDED) resendProgBar(custnum);
    // Writes to the database, so it must stay outside the block above that holds the map lock.
    LogEvent(ev, custnum, uid, vers, message);
    notify_all();
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "caught exception setting sys event [%s]", e.what());
  }
}

void stats::doSetEventLocked(const std::string& custnum, EVENT ev, const std::string& uid,
                             const std::string& vers, const std::string& mediaId, const std::string& message,
                             const std::map<std::string, std::string>& fields, bool raw_fields) {
  // Without a service id the message takes its place in the key, so two different user messages
  // can be pending side by side.
  const std::string key = getMapKey(uid.empty() ? message : uid, vers, GetEventName(ev));
  EVENT_DATA entry;
  entry.evt = ev;
  entry.last_evt = ev;
  entry.prog.changed = true;
  entry.prog.lastUpdate = now();
  if (!message.empty()) entry.prog.errorMsg = message;
  if (!custnum.empty()) entry.prog.custnum = custnum;
  if (!mediaId.empty()) entry.prog.mediaID = mediaId;
  entry.fields = fields;
  entry.raw_fields = raw_fields;
  // The bar has its own entry under the EV_PROGBAR key, separate from the entry for this event.
  if (isProgBarEvt(ev)) {
    addprogressdata(uid, vers, entry);
    UpdateProgBarSysEvt(ev, uid, vers, message, mediaId);
  }
  // emplace leaves an entry already under this key as it is, so repeating a pending event neither
  // replaces nor doubles it.
  map_.emplace(key, std::move(entry));

  if (isDelayedRefresh(ev)) addFutureEvtLocked(custnum, uid, vers, EV_REFRESH_NEEDED, 3000);
  // With a service id this reaches the entry just stored, as the key is the same, and postpones it
  // by 3 seconds instead of adding another.
  if (ev == EV_PROGRAM_NEEDED) addFutureEvtLocked(custnum, uid, vers, EV_PROGRAM_NEEDED, 3000);
}

void stats::setEvent(EVENT ev, MODAL_TYPE type, const std::string& title, const std::string& content) {
  const std::string text =
      "{\"event\":" + jsontext::quote(GetEventName(ev)) + ",\"content\":" + jsontext::quote(content) +
      ",\"title\":" + jsontext::quote(title) + ",\"type\":" + jsontext::quote(modalTypeName(type)) + "}";
  logger()->Log(LL_DBG2, "", text);
  // The JSON text travels as the message and, with no service id, also forms the key, so dialogs
  // with different content do not displace each other.
  DoSetEvent("", ev, "", "", "", text);
}

void stats::sendUserMessage(const std::string& message, bool sticky, const std::string& custnum, bool log) {
  if (log)
    logger()->Log(LL_INFO, "",
                  "Message: " + message + " Sticky: " + (sticky ? "1" : "0") + " User: " + custnum);
  std::map<std::string, std::string> fields = {{"event", "EV_GROWLER"}, {"message", message}};
  if (sticky) {
    fields["sticky"] = "yes";
  } else {
    fields["sticky"] = "no";
    // Only a message that is not sticky carries a display time. The key's spelling is part of the
    // published item, because raw_fields is passed as true.
    fields["miliseconds"] = "4000";
  }
  DoSetEvent(custnum, EV_GROWLER, "", "", "", message, fields, true);
}

void stats::addFutureEvt(const std::string& custnum, const std::string& uid, const std::string& vers,
                         EVENT ev, int delayMs) {
  // The service row is fetched before the lock because addprogressdata runs under it.
  Lookups lk;
  fetchRow(lk, uid, vers);
  CritSectLock lock(m_mapLock);
  LookupScope scope(*this, lk);
  addFutureEvtLocked(custnum, uid, vers, ev, delayMs);
}

void stats::addFutureEvtLocked(const std::string& custnum, const std::string& uid, const std::string& vers,
                               EVENT ev, int delayMs) {
  // Unlike DoSetEvent this accepts EV_PROGBAR, which is how a bar can be published again later;
  // the next check then demands both id and version.
  if (ev <= 0 || ev > 40) {
    logger()->LogFmt(LL_ERROR, "addFutureEvt failed - bad event", "[%s:%s] event:[%d]", uid.c_str(),
                     vers.c_str(), static_cast<int>(ev));
    return;
  }
  if (ev == EV_PROGBAR && (uid.empty() || vers.empty())) {
    logger()->LogFmt(LL_ERROR, "addFutureEvt failed - missing information", "[%s:%s] event:[%d]", uid.c_str(),
                     vers.c_str(), static_cast<int>(ev));
    return;
  }
  // Reuses an entry already under the key, so a repeated call moves its time: 3000 ms asked at 0
  // and again at 1000 publishes at 4000, once.
  EVENT_DATA& entry = map_[getMapKey(uid, vers, GetEventName(ev))];
  entry.evt = ev;
  if (!custnum.empty()) entry.prog.custnum = custnum;
  addprogressdata(uid, vers, entry);
  const pt::ptime t = now();
  entry.pub_time = t + pt::milliseconds(delayMs);
  // Without an expiry purgeQue cannot drop a non-bar entry before it has been published.
  entry.prog.ttl = pt::ptime();
  entry.prog.lastUpdate = t;
  entry.prog.changed = true;
  logger()->LogFmt(
      LL_DBG2, "",
      "<<future system event added>>now:%s->pubtime:%s lastevt:%s uid:%s vers:%s  ttl:%s status:%s",
      timeText(t).c_str(), timeText(entry.pub_time).c_str(), GetEventName(entry.evt).c_str(), uid.c_str(),
      vers.c_str(), timeText(entry.prog.ttl).c_str(), entry.prog.progMsg.c_str());
}

// ---- steps under the lock ----

void stats::purgeQue(const std::string& custnum) {
  if (map_.empty()) return;
  const pt::ptime t = now();
  for (auto it = map_.begin(); it != map_.end();) {
    const EVENT_DATA& e = it->second;
    const progress& r = e.prog;
    bool remove;
    // Bars go by missing identity, whatever the customer; other entries go only for their own
    // customer, once their expiry has passed. In both cases an entry whose publication time is
    // still ahead stays.
    if (e.evt == EV_PROGBAR)
      remove = r.uid.empty() && r.vers.empty() && notAfter(e.pub_time, t);
    else
      remove = r.custnum == custnum && isSet(r.ttl) && t > r.ttl && notAfter(e.pub_time, t);
    if (remove) {
      logger()->LogFmt(LL_DBG3, "", "map_ erase evt:%s last_evt:%s  uid:%s vers:%s - %s\n",
                       GetEventName(e.evt).c_str(), GetEventName(e.last_evt).c_str(), r.uid.c_str(),
                       r.vers.c_str(), r.avionicsDesc.c_str());
      // erase returns the following element, which keeps the iterator valid.
      it = map_.erase(it);
    } else {
      ++it;
    }
  }
}

bool stats::isChanged(const std::string& custnum, const std::string&) {
  if (map_.empty()) return false;
  if (custnum.empty()) {
    logger()->Log(LL_DBG3, "", "Progress isChanged failed.  customer number is empty...");
    return false;
  }
  purgeQue(custnum);
  const pt::ptime t = now();
  int counted = 0;
  for (auto& kv : map_) {
    EVENT_DATA& e = kv.second;
    if (e.prog.custnum != custnum || !notAfter(e.pub_time, t)) continue;
    // A bar counts only when its data changed. Other entries count for as long as they stay in the
    // map and are flagged again, so it is purgeQue that ends their publication.
    if (e.evt == EV_PROGBAR || e.evt > 40) {
      if (e.prog.changed) return true;
    } else {
      e.prog.changed = true;
      ++counted;
    }
  }
  return counted > 0;
}

// The disabled reason wins over everything, then a text already set, then the text of the last
// event. With "Downloading" as that text, medium "0" gives "Downloading to Local Hard Drive" and a
// medium labelled CARD gives "Downloading to CARD".
void stats::correctStatusMsg(EVENT_DATA& entry) {
  progress& r = entry.prog;
  if (!r.whyDisabled.empty()) {
    r.progMsg = r.whyDisabled;
    return;
  }
  if (!r.progMsg.empty()) return;
  std::string text = getverbiage(entry.last_evt);
  if (text.empty()) return;
  if (isStartedEvt(entry.last_evt)) {
    if (r.mediaID == "0") {
      text += " to Local Hard Drive";
    } else if (!r.mediaID.empty()) {
      // A label that was not fetched before the lock leaves the text unset;
      // the next operation on the bar fetches it.
      if (lookups_ == nullptr) return;
      const auto found = lookups_->labels.find(r.mediaID);
      if (found == lookups_->labels.end()) return;
      // A label that was fetched but is empty still sets the text, just without a target.
      if (!found->second.empty()) text += " to " + found->second;
    }
  }
  r.progMsg = text;
}

// Prefers the bar in memory and falls back to the log, which helps only if fetchLastLogged ran
// before the lock was taken.
stats::EVENT stats::getLastSystemEvent(const std::string& uid, const std::string& vers) {
  if (uid.empty() || vers.empty()) return EV_NONE;
  const auto it = map_.find(getMapKey(uid, vers, GetEventName(EV_PROGBAR)));
  if (it != map_.end()) return it->second.last_evt;
  if (lookups_ == nullptr) return EV_NONE;
  const auto found = lookups_->lastLogged.find({uid, vers});
  return found != lookups_->lastLogged.end() ? found->second : EV_NONE;
}

bool stats::getEntry(const std::string& key, EVENT_DATA& out) {
  CritSectLock lock(m_mapLock);
  const auto it = map_.find(key);
  if (it == map_.end()) return false;
  // Copied under the lock, so the caller can read it afterwards while the hub goes on changing the
  // entry.
  out = it->second;
  return true;
}

// Includes entries whose publication time has not come yet.
size_t stats::entryCount() {
  CritSectLock lock(m_mapLock);
  return map_.size();
}
