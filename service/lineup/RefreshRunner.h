#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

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

  // Work of `owner` (only compared, never used); it answers false when it could
  // not run yet. Starts the thread.
  void post(const void* owner, std::function<bool()> work);
  // Drops the owner's work and waits for the one running; an owner calls this
  // before it goes, holding none of the locks its work takes.
  void forget(const void* owner);
  // Ends and joins the thread, dropping what waits; a later post starts it again.
  void stop();
  // How long work that could not run waits before it is tried again: each try
  // reads the line's row, and the job holding the line may last minutes.
  static constexpr std::chrono::milliseconds kRetryEvery{1000};

 private:
  struct Work {
    const void* owner;
    std::function<bool()> run;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::list<Work> work_;           // guarded by mutex_
  std::list<Work> again_;          // guarded by mutex_: found their line busy
  const void* running_ = nullptr;  // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::thread thread_;             // guarded by mutex_
};
