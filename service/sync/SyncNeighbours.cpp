#include "SyncNeighbours.h"

#include "ActiveUserList.h"
#include "getdevices.h"
#include "wisplog.h"

#include <atomic>

namespace {

class LiveNeighbours : public SyncNeighbours {
 public:
  void updateUser(const std::string& user) override {
    if (ActiveUserList::instance()->getUser(user)) {
      wisplog::GetInstance()->LogFmt(LL_DBG2, "", "service lines of %s to be rebuilt", user.c_str());
    }
  }
  void updateUserSmartFolders(const std::string& user) override {
    if (ActiveUserList::instance()->getUser(user)) {
      wisplog::GetInstance()->LogFmt(LL_DBG2, "", "smart folders of %s to be reloaded", user.c_str());
    }
  }
  void updateDevices(const std::string& custnum) override {
    if (getdevices::Instance() == nullptr) return;
    wisplog::GetInstance()->LogFmt(LL_DBG2, "", "device metadata of '%s' to be re-read", custnum.c_str());
  }
};

std::atomic<SyncNeighbours*> installed{nullptr};

}  // namespace

SyncNeighbours& SyncNeighbours::current() {
  static LiveNeighbours live;
  SyncNeighbours* n = installed.load();
  return n != nullptr ? *n : live;
}

void SyncNeighbours::setForTest(SyncNeighbours* n) { installed.store(n); }
