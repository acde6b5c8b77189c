#pragma once

#include <condition_variable>
#include <mutex>

// A set of bits that one side sets and the other waits for. Waits run on the monotonic clock,
// so changing the time of day neither shortens nor stretches them.
class event_t {
 public:
  event_t() = default;
  event_t(const event_t&) = delete;
  event_t& operator=(const event_t&) = delete;

  // Adds the bits and wakes every waiter when one of them was new. Always 0.
  int set(unsigned bits);
  // Removes the bits; nobody is woken. Always 0.
  int reset(unsigned bits);
  // Waits until the state holds one of the bits; then 0 with the whole state in seen. ETIMEDOUT
  // when the time-out passes first, seen left 0.
  int wait(unsigned bits, unsigned long timeout_ms, unsigned& seen);

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  unsigned state_ = 0;
};
