/*
 * Keeps a mutex-guarded count that each Entry raises for its lifetime; the last one to leave wakes
 * waitNone.
 */
#include "RequestsInFlight.h"

RequestsInFlight::Entry::Entry(RequestsInFlight& count) : count_(count) {
  std::lock_guard<std::mutex> lock(count_.mutex_);
  ++count_.count_;
}

RequestsInFlight::Entry::~Entry() {
  std::lock_guard<std::mutex> lock(count_.mutex_);
  if (--count_.count_ == 0) count_.none_.notify_all();
}

bool RequestsInFlight::waitNone(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A count already at zero returns at once.
  return none_.wait_for(lock, bound, [this] { return count_ == 0; });
}
