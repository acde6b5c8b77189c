#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs the refreshes left for later (a line passed over while its merge set was
// busy) on a thread of its own: the thread that frees the set is a download or
// a transfer, and its end must not wait behind them. Work that finds its line
// busy answers false and is tried again, so no refresh is lost. Its lock is
// taken last and held only to move the work.
class RefreshRunner {
 public:
  static RefreshRunner& instance();
  RefreshRunner() = default;
  ~RefreshRunner();
  RefreshRunner(const RefreshRunner&) = delete;
  RefreshRunner& operator=(const RefreshRunner&) = delete;

  // The work answers false when it could not run yet. Starts the thread.
  void post(std::function<bool()> work);
  // Ends and joins the thread, dropping what waits; a later post starts it again.
  void stop();
  // How long work that could not run waits before it is tried again.
  static constexpr std::chrono::milliseconds kRetryEvery{100};

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<bool()>> work_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::thread thread_;                      // guarded by mutex_
};
