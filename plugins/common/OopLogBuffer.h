#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// One buffered log line, as `getlogs` hands it out.
struct OopLogLine {
  std::string utctime;  // ctime() text of the local time, line feeds removed
  int loglevel;
  std::string logmsg;  // line feeds removed
};

// Log lines waiting for a client to fetch them. Bounded so that a plug-in
// nobody asks for its logs cannot grow without limit: the oldest lines go.
class OopLogBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = 5000;

  explicit OopLogBuffer(std::size_t capacity = kDefaultCapacity);

  void append(OopLogLine line);
  // Every buffered line, oldest first, leaving the buffer empty, in one step
  // so that a line is handed out exactly once.
  std::vector<OopLogLine> takeAll();
  void clear();
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<OopLogLine> lines_;
};
