/*
 * Parks a refresh on a condition variable until armed_ turns false; without KEL_TEST_HOOKS the
 * bodies are empty.
 */
#include "RefreshHold.h"

void RefreshHold::arm() {
#ifdef KEL_TEST_HOOKS
  std::lock_guard<std::mutex> lock(mutex_);
  armed_.store(true, std::memory_order_relaxed);
#endif
}

void RefreshHold::release() {
#ifdef KEL_TEST_HOOKS
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the mutex, so the change cannot slip between the waiter's check and its sleep
    // and lose the wake-up.
    armed_.store(false, std::memory_order_relaxed);
  }
  released_.notify_all();
#endif
}

void RefreshHold::hold() {
#ifdef KEL_TEST_HOOKS
  if (!armed_.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  holding_.store(true, std::memory_order_relaxed);
  released_.wait(lock, [this] { return !armed_.load(std::memory_order_relaxed); });
  holding_.store(false, std::memory_order_relaxed);
#endif
}
