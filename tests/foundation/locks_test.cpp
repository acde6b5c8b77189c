/*
 * Checks a lock that its owner may take again, its scoped holders, and a condition whose timed
 * wait tells whether a notification ended it. Whether the lock is free is judged from another
 * thread, since the owner would succeed in any case. Promises and futures fix the order of steps
 * between threads where a test depends on it.
 */
#include "CritSect.h"
#include "condition.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

// Whether a thread other than the caller can take the lock right now.
bool FreeForOthers(CritSect& cs) {
  // The async policy forces a new thread. The lock object dies inside the lambda and get() waits
  // for that, so the check leaves the lock as it found it.
  return std::async(std::launch::async,
                    [&cs] {
                      CritSectTryLock lock(cs);
                      return lock.LockAcquired();
                    })
      .get();
}

TEST(CritSect, OwnerReentersAndMustReleaseOncePerAcquisition) {
  CritSect cs(true);
  ASSERT_EQ(0, cs.Acquire());
  ASSERT_EQ(0, cs.Acquire());
  ASSERT_TRUE(cs.TryAcquire());
  {
    CritSectLock scoped(cs);
    CritSectTryLock tried(cs);
    EXPECT_TRUE(tried.LockAcquired());
  }
  // The scoped pair gave back its two acquisitions at the brace. Three remain, so two releases
  // leave the lock held and only the third frees it.
  EXPECT_FALSE(FreeForOthers(cs));
  EXPECT_EQ(0, cs.Release());
  EXPECT_EQ(0, cs.Release());
  EXPECT_FALSE(FreeForOthers(cs));
  EXPECT_EQ(0, cs.Release());
  EXPECT_TRUE(FreeForOthers(cs));
}

TEST(CritSect, TryLockOnALockHeldElsewhereGetsNothingAndReleasesNothing) {
  CritSect cs(true);
  std::promise<void> held;
  std::promise<void> done;
  std::thread owner([&] {
    CritSectLock lock(cs);
    held.set_value();
    done.get_future().wait();
  });
  // Without this wait the try-lock could run before the owner thread has the lock, and succeed.
  held.get_future().wait();
  {
    CritSectTryLock tried(cs);
    EXPECT_FALSE(tried.LockAcquired());
    EXPECT_FALSE(cs.TryAcquire());
  }
  // The failed CritSectTryLock has been destroyed by now; had its destructor released anything,
  // the lock could be free here.
  EXPECT_FALSE(FreeForOthers(cs));
  done.set_value();
  owner.join();
  EXPECT_TRUE(FreeForOthers(cs));
}

TEST(CritSect, ScopedLockSerialisesThreads) {
  CritSect cs(true);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CritSectLock lock(cs);
        CritSectLock nested(cs);
        // A plain read and write on a non-atomic long: if two threads got in together, updates
        // would be lost and the sum would fall short of 160000.
        counter = counter + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(8 * 20000, counter);
}

TEST(Condition, ZeroOrNegativeWaitTimesOutAtOnce) {
  condition c;
  EXPECT_FALSE(c.shutdown_);
  EXPECT_FALSE(c.timed_wait(0));
  EXPECT_FALSE(c.timed_wait(-5));
}

TEST(Condition, NotificationWithoutWaiterIsLost) {
  condition c;
  c.notify_all();
  EXPECT_FALSE(c.timed_wait(1));
}

TEST(Condition, NotifyAllWakesEveryWaiter) {
  condition c;
  std::atomic<int> finished{0};
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      // Long enough that only a notification can end it within the test.
      const bool woken = c.timed_wait(120);
      ++finished;
      return woken;
    }));
  }
  // A notification that comes before a waiter is inside its wait is lost, so
  // keep notifying until both have left.
  while (finished.load() < 2) {
    c.notify_all();
    std::this_thread::yield();
  }
  for (auto& w : waiters) EXPECT_TRUE(w.get());
}

TEST(Condition, WaitIsAnInterruptionPoint) {
  condition c;
  // Interrupted before the wait starts, and while it runs.
  for (const bool interruptFirst : {true, false}) {
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::atomic<bool> interrupted{false};
    std::atomic<bool> returned{false};
    boost::thread waiter([&] {
      // A std wait is no boost interruption point, so an early interrupt stays pending until
      // timed_wait is reached.
      started.wait();
      try {
        c.timed_wait(120);
        returned = true;
      } catch (const boost::thread_interrupted&) {
        interrupted = true;
      }
    });
    if (interruptFirst) {
      waiter.interrupt();
      go.set_value();
    } else {
      go.set_value();
      waiter.interrupt();
    }
    waiter.join();
    EXPECT_TRUE(interrupted) << interruptFirst;
    EXPECT_FALSE(returned) << interruptFirst;
  }
}

}  // namespace
