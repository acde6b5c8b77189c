#pragma once

#include <pthread.h>

// A mutex; recursive when constructed with true (every instance of the system is).
class CritSect {
 public:
  explicit CritSect(bool recursive = true);
  ~CritSect();
  CritSect(const CritSect&) = delete;
  CritSect& operator=(const CritSect&) = delete;

  // Blocks until owned; returns the system's result, 0 when locked.
  int Acquire();
  // Gives up one level of ownership; returns the system's result.
  int Release();
  // Takes the mutex when free or already owned by the caller; never blocks.
  bool TryAcquire();

 private:
  pthread_mutex_t mutex_;
};

// Holds a CritSect for the length of a block.
class CritSectLock {
 public:
  explicit CritSectLock(CritSect& cs) : cs_(cs) { cs_.Acquire(); }
  ~CritSectLock() { cs_.Release(); }
  CritSectLock(const CritSectLock&) = delete;
  CritSectLock& operator=(const CritSectLock&) = delete;

 private:
  CritSect& cs_;
};

// Tries once to take a CritSect; releases it at the end only when it got it.
class CritSectTryLock {
 public:
  explicit CritSectTryLock(CritSect& cs) : cs_(cs), acquired_(cs.TryAcquire()) {}
  ~CritSectTryLock() {
    if (acquired_) cs_.Release();
  }
  CritSectTryLock(const CritSectTryLock&) = delete;
  CritSectTryLock& operator=(const CritSectTryLock&) = delete;

  bool LockAcquired() const { return acquired_; }

 private:
  CritSect& cs_;
  bool acquired_;
};
