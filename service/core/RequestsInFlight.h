#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// The requests inside the service's own handler. Shutdown awaits their end
// before it stops the web server, since the server writes nothing once it is
// stopping and a reply still to be written would be lost.
class RequestsInFlight {
 public:
  // Counts the current request for its lifetime.
  class Entry {
   public:
    explicit Entry(RequestsInFlight& count);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    RequestsInFlight& count_;
  };

  // True once no request is in flight; false when `bound` passed first.
  bool waitNone(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  int count_ = 0;
};
