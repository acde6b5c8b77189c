#include "SyncNeighbours.h"

#include "ActiveUserList.h"
#include "getdevices.h"
#include "wisplog.h"

#include <atomic>

namespace {

class LiveNeighbours : public SyncNeighbours {
 public:
  void updateUser(const std::string& user) override {
    if (auto u = ActiveUserList::instance()->getUser(user)) u->update();
  }
  void updateUserSmartFolders(const std::string& user) override {
    if (auto u = ActiveUserList::instance()->getUser(user)) u->updateSmartFolders();
  }
  void updateDevices(const std::string& custnum) override {
    getdevices* devices = getdevices::Instance();
    if (devices == nullptr) return;
    devices->updateDeviceMetaData(custnum);
    devices->sendUpdateDataNeeded(custnum);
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
