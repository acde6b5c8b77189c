#include "RefreshRunner.h"

#include "wisplog.h"

#include <exception>

RefreshRunner& RefreshRunner::instance() {
  static RefreshRunner runner;
  return runner;
}

RefreshRunner::~RefreshRunner() { stop(); }

void RefreshRunner::post(std::function<bool()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutting down: nothing is refreshed any more.
    if (stopping_) return;
    work_.push_back(std::move(work));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void RefreshRunner::stop() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    ending.swap(thread_);
  }
  wake_.notify_all();
  // Joined without the lock: the work being run may post more.
  ending.join();
  std::lock_guard<std::mutex> lock(mutex_);
  work_.clear();
  stopping_ = false;
}

void RefreshRunner::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<std::function<bool()>> again;
  while (!stopping_) {
    if (work_.empty()) {
      if (again.empty())
        wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      else
        wake_.wait_for(lock, kRetryEvery, [this] { return stopping_ || !work_.empty(); });
      if (stopping_) break;
    }
    std::deque<std::function<bool()>> batch;
    batch.swap(work_);
    for (auto& w : again) batch.push_back(std::move(w));
    again.clear();
    lock.unlock();
    for (auto& w : batch) {
      bool done = true;
      try {
        done = w();
      } catch (const std::exception& e) {
        wisplog::GetInstance()->LogFmt(LL_ERROR, "", "A refresh left for later failed: %s", e.what());
      }
      if (!done) again.push_back(std::move(w));
    }
    lock.lock();
  }
}
