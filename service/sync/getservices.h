#pragma once

#include <atomic>

// Stand-in for the services-list manager: created by start-up and stopped at
// shutdown; the refresh thread and the sync come with the services sync.
class getservices {
 public:
  static getservices* Instance();
  void shutdown();
  bool stopping() const { return stop_; }

  getservices() = default;
  virtual ~getservices() {}

 private:
  std::atomic<bool> stop_{false};
};
