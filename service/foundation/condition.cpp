/*
 * Turns a relative number of seconds into an absolute UTC deadline, releasing the mutex while it
 * sleeps.
 */
#include "condition.h"

#include <boost/date_time/posix_time/posix_time.hpp>

void condition::notify_all() { cond_.notify_all(); }

bool condition::timed_wait(int seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  const boost::system_time deadline =
      boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(seconds);
  return cond_.timed_wait(lock, deadline);
}
