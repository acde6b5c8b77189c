#pragma once

#include "stats.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <string>

// One long poll of the web page, made on the stack per /listen request: waits
// on the hub for events of the session's customer and answers them as JSON,
// or an idle item when nothing came within the wait.
class listench {
 public:
  struct Timing {
    // The whole call waits at most this long, however many wake-ups bring
    // nothing for its customer.
    boost::posix_time::time_duration wait = boost::posix_time::seconds(2);
    // The first wait ends this early, so what is already pending goes out at once.
    boost::posix_time::time_duration kick = boost::posix_time::milliseconds(5);
  };

  // The process hub with the standard timing.
  listench();
  listench(stats& hub, const Timing& timing);
  virtual ~listench() = default;

  // 200 with the reply in `out`; 204 after shutdown, 412 for a session
  // without a login, 500 on an exception (`out` empty for those).
  int listenchannel(const std::string& authid, std::string& out);

  // Ends every waiting poll at once; later polls answer 204 without waiting.
  static void shutdown_all();
  static void shutdown_all(stats& hub);

  static std::atomic<bool> shutdown_;

 private:
  int poll(const std::string& authid, std::string& out, bool& idle);
  int stop(std::string& out);

  stats& hub_;
  Timing timing_;
};
