#pragma once

#include <atomic>
#include <string>

// Stand-in for the services-list manager: created by start-up and stopped at
// shutdown; the refresh thread and the sync come with the services sync.
class getservices {
 public:
  static getservices* Instance();
  void shutdown();
  bool stopping() const { return stop_; }
  // Start one services-list sync and return 1 at once (getservices_sync.cpp).
  int downloadservicesdata(const std::string& user, const std::string& passhash);
  int forceupdate(const std::string& user, const std::string& passhash);
  // How many syncs were asked for; the stand-in runs none of them.
  unsigned syncsRequested() const { return syncs_; }

  getservices() = default;
  virtual ~getservices() {}

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> syncs_{0};
};
