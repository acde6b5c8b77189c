#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// A test hook of a line (builds with KEL_TEST_HOOKS; elsewhere every call does
// nothing): holds the line's next refresh inside its window, the line rewritten
// and its lock held, until a reader comes for the lock. A read made outside the
// lock then meets the refresh's writes every time, not by chance.
class RefreshHold {
 public:
  // Holds the next refresh.
  void arm();
  // Ends the hold, also one that has not begun.
  void release();
  // True while a refresh is held. Read without ordering, so that a test that
  // looks does not order the refresh's writes before the reads it then starts.
  bool holding() const { return holding_.load(std::memory_order_relaxed); }

  // The refresh, with the line rewritten: waits while armed.
  void hold();
  // A reader, before it takes the line's lock: ends the hold.
  void lockWanted() {
#ifdef KEL_TEST_HOOKS
    // Unarmed, a reader touches nothing that would order it after a refresh.
    if (armed_.load(std::memory_order_relaxed)) release();
#endif
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::atomic<bool> armed_{false};
  std::atomic<bool> holding_{false};
};
