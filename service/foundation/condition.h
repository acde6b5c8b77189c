#pragma once

#include <boost/thread/condition_variable.hpp>
#include <mutex>

// A sleep of some seconds that other threads can end early. A notification
// that finds no waiter is lost; owners keep lasting state (shutdown_) themselves.
class condition {
 public:
  condition() = default;
  virtual ~condition() = default;
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;

  void notify_all();
  // true when woken (spurious wake-ups included), false when the time ran out.
  // An interruption point of Boost.Thread.
  bool timed_wait(int seconds);

 protected:
  std::mutex mutex_;
  boost::condition_variable_any cond_;

 public:
  bool shutdown_ = false;
};
