/*
 * One mutex guards the bit mask; waiters may want different bits, so all are woken and each tests
 * its own.
 */
#include "event_t.h"

#include <cerrno>
#include <chrono>

int event_t::set(unsigned bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  if ((state_ & bits) != bits) {
    state_ |= bits;
    cond_.notify_all();
  }
  return 0;
}

int event_t::reset(unsigned bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ &= ~bits;
  return 0;
}

int event_t::wait(unsigned bits, unsigned long timeout_ms, unsigned& seen) {
  seen = 0;
  // Fixed once, so wake-ups for other bits do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cond_.wait_until(lock, deadline, [&] { return (state_ & bits) != 0; })) return ETIMEDOUT;
  seen = state_;
  return 0;
}
