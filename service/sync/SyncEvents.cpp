#include "SyncEvents.h"

#include "wisplog.h"

#include <atomic>

namespace {

// Raises the events on the hub.
class HubSyncEvents : public SyncEvents {
 public:
  bool hubReady() override { return true; }
  void userMessage(const std::string& text) override {
    wisplog::GetInstance()->LogFmt(LL_INFO, "", "Message: %s Sticky: 0 User: ", text.c_str());
  }
  void refreshNeeded(const std::string& custnum, int delayMs) override {
    wisplog::GetInstance()->LogFmt(LL_DBG2, "", "EV_REFRESH_NEEDED for '%s' in %d ms", custnum.c_str(),
                                   delayMs);
  }
  void noServices(const std::string& custnum, int delayMs) override {
    wisplog::GetInstance()->LogFmt(LL_DBG2, "", "EV_NO_SERVICES for '%s' in %d ms", custnum.c_str(), delayMs);
  }
  void genericError(const std::string& custnum, const std::string& text) override {
    wisplog::GetInstance()->LogFmt(LL_DBG2, "", "EV_SYS_GENERIC_ERROR for '%s': %s", custnum.c_str(),
                                   text.c_str());
  }
  void appUpdateReady(const std::string& custnum, bool mandatory) override {
    wisplog::GetInstance()->LogFmt(LL_DBG2, "", "EV_APP_UPDATE_READY for '%s' mandatory:%d", custnum.c_str(),
                                   mandatory ? 1 : 0);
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
