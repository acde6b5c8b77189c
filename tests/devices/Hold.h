#pragma once

// A point where a slow step of the code under test stops until the test lets
// it go, so that a test can tell what else proceeds meanwhile.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

class Hold {
 public:
  // Called by the held step: tells the test it is there, then waits for open.
  void enter() {
    std::unique_lock<std::mutex> lock(m_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  // False when the step was not reached; the bound only ends a run that never reaches it.
  bool awaitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_ > 0; });
  }
  // False when the step was not reached within `bound`.
  bool awaitEntered(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, bound, [this] { return entered_ > 0; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  int entered() {
    std::lock_guard<std::mutex> lock(m_);
    return entered_;
  }

  // Runs `fn` on a thread of its own while the step is held and tells whether it
  // ended before the hold was opened. The bound is no measure: it only ends a
  // run in which `fn` waits for the held step, which would otherwise never end.
  bool finishesWhileHeld(const std::function<void()>& fn) {
    auto done = std::async(std::launch::async, fn);
    const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    open();
    done.get();
    return finished;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};
