// The fixed table of event codes: names, classes, status keys, history texts.
#include "stats.h"

#include "wispdb.h"
#include "wisplog.h"

#include <cstdint>
#include <exception>

namespace {

struct EventInfo {
  const char* name;
  const char* statusKey;
  const char* history;  // nullptr: no history row
};

const char* const kUpdate = "status_update";

// Indexed by code; 6 is unassigned.
const EventInfo kEvents[] = {
    {"EV_NONE", kUpdate, nullptr},
    {"EV_PROGBAR", kUpdate, nullptr},
    {"EV_DOWNLOAD_PAUSED", "status_download_paused", "Download paused"},
    {"EV_DOWNLOAD_CANCELED", "status_cancel_downloading", "Download canceled"},
    {"EV_DOWNLOAD_STARTED", "status_downloading", "Download started"},
    {"EV_DOWNLOAD_COMPLETED", "status_wait_prog", "Download complete"},
    {"", nullptr, nullptr},
    {"EV_DOWNLOAD_ERROR", "status_error_downloading", "Error downloading service"},
    {"EV_PROGRAM_QUEUED", "status_wait_prog", "Queued for transfer"},
    {"EV_PROGRAM_STARTED", "status_programming", "Transfer started"},
    {"EV_PROGRAM_COMPLETED", "status_program_completed", "Transfer complete"},
    {"EV_PROGRAM_ERROR", "status_error_programming", "Error transferring service"},
    {"EV_PROGRAM_CANCELED", kUpdate, "Transfer canceled"},
    {"EV_PROGRAM_NEEDED", kUpdate, nullptr},
    {"EV_CD_ERASE_STARTED", "status_erase_cd", nullptr},
    {"EV_CD_ERASE_COMPLETED", "status_erase_cd_completed", "CD Erased"},
    {"EV_CD_WRITE_STARTED", "status_write_cd", nullptr},
    {"EV_CD_WRITE_COMPLETED", "status_write_cd_completed", "CD Write completed"},
    {"EV_APP_UPDATE_READY", kUpdate, "Application update ready"},
    {"EV_INSTALLER_READY", kUpdate, "Installing Update"},
    {"EV_APP_SHUTDOWN", kUpdate, nullptr},
    {"EV_NO_SERVICES", kUpdate, nullptr},
    {"EV_REFRESH_NEEDED", kUpdate, nullptr},
    {"EV_SUBSCRIPTIONS_CHANGED", kUpdate, nullptr},
    {"EV_AIRCRAFT_CHANGED", kUpdate, nullptr},
    {"EV_AVIONICS_CHANGED", kUpdate, nullptr},
    {"EV_SERVTYPE_CHANGED", kUpdate, nullptr},
    {"EV_DEVICES_CHANGED", kUpdate, nullptr},
    {"EV_FSUSB_INSERT", kUpdate, nullptr},
    {"EV_FSUSB_REMOVE", kUpdate, nullptr},
    {"EV_ONLINE", kUpdate, nullptr},
    {"EV_OFFLINE", kUpdate, nullptr},
    {"EV_AUTO_STARTED", kUpdate, nullptr},
    {"EV_AUTO_COMPLETED", kUpdate, nullptr},
    {"EV_NEW_ALERT", kUpdate, nullptr},
    {"EV_ALERTS_BADGE_CHANGED", kUpdate, nullptr},
    {"EV_SYS_GENERIC_ERROR", kUpdate, nullptr},
    {"EV_MODAL_DIALOG", kUpdate, nullptr},
    {"EV_GROWLER", kUpdate, nullptr},
    {"EV_RW200CHARTS", kUpdate, nullptr},
    {"EV_FULLDISKACCESSSET", kUpdate, nullptr},
};
// The 41 rows cover codes 0 to 40, the same upper bound that getjsondataLocked() tests for the
// last event. New codes go at the end, since a row inserted earlier would shift the code of each
// row after it.
const int kEventCount = sizeof kEvents / sizeof kEvents[0];

// Codes outside 0 to 40 give nullptr, so callers test the pointer first. Code 6 passes and gives
// the row with the empty name.
const EventInfo* info(int ev) { return (ev >= 0 && ev < kEventCount) ? &kEvents[ev] : nullptr; }

// The seed is shifted into the sum, so the order of the mixed values counts. The constant keeps a
// zero value from vanishing: mix(0, 0) gives 0x9e3779b9, not 0.
uint64_t mix(uint64_t seed, uint64_t v) { return seed ^ (v + 0x9e3779b9ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

std::string stats::GetEventName(int ev) {
  const EventInfo* i = info(ev);
  return i != nullptr ? i->name : "";
}

// EV_PROGRAM_NEEDED (13) is left out along with the unassigned 6. getdata() passes the answer on
// as barClass, which decides whether percentage, service id and last event are sent.
bool stats::isProgBarEvt(int ev) { return (ev >= 1 && ev <= 17) && ev != 6 && ev != 13; }

// Cancel, completion and error of a download (3, 5, 7), then completion and error of a transfer
// (10, 11). UpdateProgBarSysEvt() calls clearall() on the bar for these.
bool stats::isClearAllEvt(int ev) { return ev == 3 || ev == 5 || ev == 7 || ev == 10 || ev == 11; }

bool stats::isDelayedRefresh(int ev) { return ev == 2 || isClearAllEvt(ev); }

int stats::getFutureEventDelay(int ev) { return ev == EV_PROGRAM_NEEDED ? 3000 : 0; }

std::string stats::modalTypeName(int type) {
  switch (type) {
    case MODAL_WARN:
      return "MODAL_WARN";
    case MODAL_INFO:
      return "MODAL_INFO";
    default:
      return "MODAL_ERROR";
  }
}

// Codes above 17 take the general update text without a look at their row, so 99 is answered like
// 18. Negative codes and 6 have no key and give an empty string, as does a key that statusTexts_
// lacks.
std::string stats::getverbiage(int ev) const {
  const EventInfo* i = info(ev);
  const char* key = (i != nullptr && ev <= 17) ? i->statusKey : (ev > 17 ? kUpdate : nullptr);
  if (key == nullptr) return "";
  const auto it = statusTexts_.find(key);
  return it != statusTexts_.end() ? it->second : "";
}

// Which entries coincide is decided by the sequence of the non-empty parts.
std::string stats::getMapKey(const std::string& first, const std::string& vers, const std::string& name) {
  uint64_t seed = 0;
  for (const std::string* part : {&first, &vers, &name}) {
    // Skipped parts leave no gap: ("a", "", "b") and ("a", "b", "") share one key, and three empty
    // parts give "0".
    if (part->empty()) continue;
    uint64_t h = 0;
    // The detour through int8_t sign-extends each byte, so the key does not depend on whether
    // plain char is signed: 0xE9 goes in as -23 either way.
    for (const char c : *part)
      h = mix(h, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c))));
    seed = mix(seed, h);
  }
  return std::to_string(seed);
}

// Runs outside the map lock: the history needs nothing of the entries.
void stats::LogEvent(EVENT ev, const std::string& custnum, const std::string& uid, const std::string& vers,
                     const std::string& message) {
  const EventInfo* i = info(ev);
  if (i == nullptr || i->history == nullptr) return;
  // With the message "timeout", EV_DOWNLOAD_ERROR is stored as "Error downloading
  // service-timeout".
  std::string text = i->history;
  if (!message.empty()) text += "-" + message;
  const int level = (ev == EV_DOWNLOAD_ERROR || ev == EV_PROGRAM_ERROR) ? 0 : 2;
  static const char* const kSql =
      "insert into log (customer_number, unique_service_id, version, log_level, event, message) "
      "values (?, ?, ?, ?, ?, ?)";
  wispdb db;
  // The event column holds the name from the table, not the number. getEvtCount() searches by that
  // name, so renaming a row in kEvents cuts it off from history already stored.
  const int rc = db.execute(kSql, custnum, uid, vers, level, std::string(i->name), text);
  if (rc != 0) wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Failed to log event [%s] err [%d]", kSql, rc);
}

// A query that throws counts as 0, so InitProgBar(), which restores the last event from these
// counts, treats it like a service without history.
int stats::getEvtCount(const std::string& uid, const std::string& vers, const std::string& name) {
  try {
    wispdb db;
    return db.getValue1<int>(
        "select count(*) from log where unique_service_id = ? and version = ? and event = ?", uid, vers,
        name);
  } catch (const std::exception& e) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Exception:'%s'", e.what());
    return 0;
  }
}
