#include "SyncEvents.h"

#include "stats.h"

#include <atomic>

namespace {

// Raises the events on the hub.
class HubSyncEvents : public SyncEvents {
 public:
  bool hubReady() override { return stats::Instance() != nullptr; }
  void userMessage(const std::string& text) override {
    stats::Instance()->sendUserMessage(text, false, "", true);
  }
  void refreshNeeded(const std::string& custnum, int delayMs) override {
    if (delayMs > 0) {
      stats::Instance()->addFutureEvt(custnum, "", "", stats::EV_REFRESH_NEEDED, delayMs);
    } else {
      stats::Instance()->DoSetEvent(custnum, stats::EV_REFRESH_NEEDED, "", "", "", "", {}, false);
    }
  }
  void noServices(const std::string& custnum, int delayMs) override {
    stats::Instance()->addFutureEvt(custnum, "", "", stats::EV_NO_SERVICES, delayMs);
  }
  void genericError(const std::string& custnum, const std::string& text) override {
    stats::Instance()->DoSetEvent(custnum, stats::EV_SYS_GENERIC_ERROR, "", "", "", text, {}, false);
  }
  void appUpdateReady(const std::string& custnum, bool mandatory) override {
    if (mandatory) {
      stats::Instance()->DoSetEvent(custnum, stats::EV_APP_UPDATE_READY, "", "", "", "",
                                    {{"mandatory_update", "1"}, {"event", "EV_APP_UPDATE_READY"}}, true);
    } else {
      stats::Instance()->DoSetEvent(custnum, stats::EV_APP_UPDATE_READY, "", "", "", "", {}, false);
    }
  }
};

std::atomic<SyncEvents*> installed{nullptr};

}  // namespace

SyncEvents& SyncEvents::current() {
  static HubSyncEvents hub;
  SyncEvents* e = installed.load();
  return e != nullptr ? *e : hub;
}

void SyncEvents::setForTest(SyncEvents* events) { installed.store(events); }
