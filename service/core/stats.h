#pragma once

#include "CritSect.h"
#include "condition.h"
#include "progress.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

// The event and progress hub. Components hand it events, user messages,
// dialogs and progress reports; it keeps one pending entry per service
// version and event, writes the user's history into the `log` table, wakes
// the long polls and builds their replies per customer.
//
// Locking: one recursive map lock guards the entries. The hub never calls the
// device manager, the line-up or the database while holding it: what an
// operation needs from them is fetched before the lock is taken, so those
// subsystems may raise events while holding their own locks.
class stats : public condition {
 public:
  using ptime = boost::posix_time::ptime;

  enum EVENT {
    EV_NONE = 0,
    EV_PROGBAR = 1,
    EV_DOWNLOAD_PAUSED = 2,
    EV_DOWNLOAD_CANCELED = 3,
    EV_DOWNLOAD_STARTED = 4,
    EV_DOWNLOAD_COMPLETED = 5,
    EV_DOWNLOAD_ERROR = 7,
    EV_PROGRAM_QUEUED = 8,
    EV_PROGRAM_STARTED = 9,
    EV_PROGRAM_COMPLETED = 10,
    EV_PROGRAM_ERROR = 11,
    EV_PROGRAM_CANCELED = 12,
    EV_PROGRAM_NEEDED = 13,
    EV_CD_ERASE_STARTED = 14,
    EV_CD_ERASE_COMPLETED = 15,
    EV_CD_WRITE_STARTED = 16,
    EV_CD_WRITE_COMPLETED = 17,
    EV_APP_UPDATE_READY = 18,
    EV_INSTALLER_READY = 19,
    EV_APP_SHUTDOWN = 20,
    EV_NO_SERVICES = 21,
    EV_REFRESH_NEEDED = 22,
    EV_SUBSCRIPTIONS_CHANGED = 23,
    EV_AIRCRAFT_CHANGED = 24,
    EV_AVIONICS_CHANGED = 25,
    EV_SERVTYPE_CHANGED = 26,
    EV_DEVICES_CHANGED = 27,
    EV_FSUSB_INSERT = 28,
    EV_FSUSB_REMOVE = 29,
    EV_ONLINE = 30,
    EV_OFFLINE = 31,
    EV_AUTO_STARTED = 32,
    EV_AUTO_COMPLETED = 33,
    EV_NEW_ALERT = 34,
    EV_ALERTS_BADGE_CHANGED = 35,
    EV_SYS_GENERIC_ERROR = 36,
    EV_MODAL_DIALOG = 37,
    EV_GROWLER = 38,
    EV_RW200CHARTS = 39,
    EV_FULLDISKACCESSSET = 40,
  };
  enum MODAL_TYPE { MODAL_ERROR = 0, MODAL_WARN = 1, MODAL_INFO = 2 };
  enum OUT_FORMAT : int { JSON = 0 };

  // One pending entry.
  struct EVENT_DATA {
    EVENT evt = EV_NONE;
    EVENT last_evt = EV_NONE;  // a bar's last system event
    progress prog;
    ptime pub_time;  // not set: publishable at once
    std::map<std::string, std::string> fields;
    bool raw_fields = false;  // publish `fields` as the item
  };

  // The description of a new bar.
  struct INIT_DATA {
    uint64_t bytesDone = 0;  // a resumed download
    uint64_t totalsize = 0;  // 0: the service's file size
    std::string message;     // non-empty clears the bar's error text
    std::string mediaID;
    progress::PROGRESS_STATE state = 0;  // 1..16, else unchanged
  };

  // The hub's clock; tests give their own. Device labels and line states come
  // through CoreNeighbours.
  using Clock = std::function<ptime()>;
  // UTC now, microsecond resolution.
  static ptime utcNow();

  // The process-wide hub, made on first use and kept to the end.
  static stats* Instance();

  // Reads the status texts and settings from the configuration store.
  explicit stats(Clock clock = utcNow);
  ~stats() override = default;

  // Raise an event; codes outside 2..40 are ignored. Never throws.
  void DoSetEvent(const std::string& custnum, EVENT ev, const std::string& uid, const std::string& vers,
                  const std::string& mediaId, const std::string& message,
                  const std::map<std::string, std::string>& fields = {}, bool raw_fields = false);
  // An event of the service a record of the line-up (SvcInfo) describes.
  template <class Svc>
  void setEvent(EVENT ev, const Svc& svc, const std::string& message) {
    DoSetEvent(svc.customer_number, ev, svc.unique_service_id, svc.version, svc.media_id, message);
  }
  // A dialog; it reaches the page as the error text of an item of event `ev`.
  void setEvent(EVENT ev, MODAL_TYPE type, const std::string& title, const std::string& content);
  void sendUserMessage(const std::string& message, bool sticky, const std::string& custnum, bool log);
  // An entry that becomes publishable `delayMs` from now; wakes nobody.
  void addFutureEvt(const std::string& custnum, const std::string& uid, const std::string& vers, EVENT ev,
                    int delayMs);
  void setShutDown(bool down);
  bool isShutDown() const { return m_shutdown.load(); }

  // Progress bars, one per service version.
  void InitProgBar(const std::string& uid, const std::string& vers, const INIT_DATA& d, EVENT lastEvt,
                   bool announce);
  void AddBracket(const std::string& uid, const std::string& vers, progress::PROGRESS_STATE state,
                  uint32_t start, uint32_t end);
  void ChangeBracketInfo(const std::string& uid, const std::string& vers, progress::PROGRESS_STATE state,
                         const std::string& fileName, const std::string& message, uint64_t total,
                         uint64_t processed);
  // A progress report: `count` is cumulative within the current phase.
  void setEvent(uint64_t count, const std::string& uid, const std::string& vers, const std::string& message,
                const std::string& errorText);
  void manualSetProgress(double percent, const std::string& uid, const std::string& vers,
                         const std::string& mediaId, const std::string& message);
  void ClearProgBar(const std::string& uid, const std::string& vers);
  // Publishes again, about 100 ms later and for this customer, the bars of
  // the services whose line is in a state with progress.
  void resendProgBar(const std::string& custnum);

  // One publication pass for a customer: the reply, or "" when nothing is due.
  // `due` says the pass follows a timed-out wait, which releases future events.
  std::string getdata(const std::string& custnum, const std::string& authid, OUT_FORMAT format, bool due);
  // The fields of a standard item, without braces and the last comma.
  std::string getjsondata(const progress& record, bool started, bool barClass);

  // Wakes every listener. Counted, so that a listener that ran its pass just
  // before a wake-up still sees it (a plain condition would lose it).
  void notify_all();
  uint64_t generation();
  // Waits until the count moves past `seen` or the hub shuts down (true,
  // `seen` updated) or the time runs out (false).
  bool waitChange(uint64_t& seen, boost::posix_time::time_duration timeout);
  // How many listeners are inside waitChange now.
  int waiting();

  static std::string GetEventName(int ev);
  static bool isProgBarEvt(int ev);
  static bool isClearAllEvt(int ev);
  static bool isDelayedRefresh(int ev);
  static int getFutureEventDelay(int ev);
  static std::string modalTypeName(int type);
  static std::string getMapKey(const std::string& first, const std::string& vers, const std::string& name);
  // The status text shown for a bar whose last event is `ev`.
  std::string getverbiage(int ev) const;
  bool showTimes() const { return m_showTimes; }
  ptime now() const { return clock_(); }

  // A copy of the entry under the key; false when there is none.
  bool getEntry(const std::string& key, EVENT_DATA& out);
  size_t entryCount();

 private:
  using SvcKey = std::pair<std::string, std::string>;
  struct SvcRow {
    std::string custnum, whyDisabled, avionicsDesc, serviceType;
    long long fileSize = 0;
  };
  // What one operation fetched outside the map lock.
  struct Lookups {
    std::map<std::string, std::string> labels;
    std::map<SvcKey, SvcRow> rows;
    std::map<SvcKey, EVENT> lastLogged;
  };
  // Makes the fetched values visible to the steps run under the lock.
  class LookupScope {
   public:
    LookupScope(stats& hub, const Lookups& lk) : hub_(hub), prev_(hub.lookups_) { hub_.lookups_ = &lk; }
    ~LookupScope() { hub_.lookups_ = prev_; }
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;

   private:
    stats& hub_;
    const Lookups* prev_;
  };

  // Fetching, outside the lock.
  void fetchRow(Lookups& lk, const std::string& uid, const std::string& vers);
  void fetchLabel(Lookups& lk, const std::string& mediaId);
  void fetchLastLogged(Lookups& lk, const std::string& uid, const std::string& vers);
  // The media id whose label a bar operation may need, read under a short
  // lock; `statusCleared` when the operation empties the status text.
  std::string barMediaId(const std::string& uid, const std::string& vers, bool statusCleared);

  // Steps run under the map lock.
  void doSetEventLocked(const std::string& custnum, EVENT ev, const std::string& uid, const std::string& vers,
                        const std::string& mediaId, const std::string& message,
                        const std::map<std::string, std::string>& fields, bool raw_fields);
  void addFutureEvtLocked(const std::string& custnum, const std::string& uid, const std::string& vers,
                          EVENT ev, int delayMs);
  EVENT_DATA& bar(const std::string& uid, const std::string& vers);
  void purgeQue(const std::string& custnum);
  bool isChanged(const std::string& custnum, const std::string& authid);
  void correctStatusMsg(EVENT_DATA& entry);
  void addprogressdata(const std::string& uid, const std::string& vers, EVENT_DATA& entry);
  void UpdateProgBarSysEvt(EVENT ev, const std::string& uid, const std::string& vers,
                           const std::string& errorText, const std::string& mediaId);
  void warnIfNotInit(const progress& record);
  void bumpQueuedToStarted(EVENT_DATA& entry, const std::string& uid, const std::string& vers);
  EVENT getLastSystemEvent(const std::string& uid, const std::string& vers);
  std::string getjsondataLocked(const progress& record, bool started, bool barClass);

  // Database steps, never under the map lock.
  void LogEvent(EVENT ev, const std::string& custnum, const std::string& uid, const std::string& vers,
                const std::string& message);
  int getEvtCount(const std::string& uid, const std::string& vers, const std::string& name);

  Clock clock_;
  CritSect m_mapLock{true};
  std::map<std::string, EVENT_DATA> map_;
  const Lookups* lookups_ = nullptr;  // the current operation's, under the lock
  std::map<std::string, std::string> statusTexts_;
  bool m_showTimes = true;
  std::atomic<bool> m_shutdown{false};
  uint64_t generation_ = 0;  // guarded by condition::mutex_
  int waiting_ = 0;          // guarded by condition::mutex_
};
