/*
 * Runs posted work one item at a time on a thread that the first post starts. New work waits in
 * work_; work that answered false moves to again_ and returns to work_ after a quiet kRetryEvery.
 * The mutex is released while an item runs, and running_ names its owner so that forget can wait
 * for it.
 */
#include "RefreshRunner.h"

#include "wisplog.h"

#include <exception>

RefreshRunner& RefreshRunner::instance() {
  static RefreshRunner runner;
  return runner;
}

RefreshRunner::~RefreshRunner() { stop(); }

void RefreshRunner::post(const void* owner, std::function<bool()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting down: nothing is refreshed any more.
    if (stopping_) return;
    work_.push_back({owner, std::move(work)});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void RefreshRunner::forget(const void* owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The runner's own thread skips the wait: running_ is cleared only after the work returns, so it
  // would wait for itself for ever.
  if (!thread_.joinable() || std::this_thread::get_id() != thread_.get_id())
    idle_.wait(lock, [&] { return running_ != owner; });
  // After the wait: work that ran meanwhile and found its line busy is dropped too.
  for (auto* list : {&work_, &again_}) list->remove_if([owner](const Work& w) { return w.owner == owner; });
}

void RefreshRunner::stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    // Moved out under the lock, so a second stop finds no thread to join, while stopping_ makes
    // post drop new work.
    ending.swap(thread_);
  }
  wake_.notify_all();
  // Joined without the lock: the work being run may post more.
  ending.join();
  std::lock_guard<std::mutex> lock(mutex_);
  work_.clear();
  again_.clear();
  stopping_ = false;
}

void RefreshRunner::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (work_.empty()) {
      const auto ready = [this] { return stopping_ || !work_.empty(); };
      // With retries pending the wait is timed. Work that arrives first is run first, and the full
      // wait then starts again.
      if (again_.empty())
        wake_.wait(lock, ready);
      else if (!wake_.wait_for(lock, kRetryEvery, ready))
        work_.splice(work_.end(), again_);
      continue;
    }
    Work w = std::move(work_.front());
    work_.pop_front();
    running_ = w.owner;
    lock.unlock();
    // Stays true when the work throws a std::exception, so failed work is logged and not retried.
    bool done = true;
    try {
      done = w.run();
    } catch (const std::exception& e) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, "", "A refresh left for later failed: %s", e.what());
    }
    lock.lock();
    running_ = nullptr;
    if (!done) again_.push_back(std::move(w));
    idle_.notify_all();
  }
}
