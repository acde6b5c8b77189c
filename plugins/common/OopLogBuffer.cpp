/*
 * Keeps recent log lines in a mutex-guarded queue: append drops the oldest line when full, and
 * takeAll hands over the rest.
 */
#include "OopLogBuffer.h"

#include <iterator>
#include <utility>

// A capacity of 0 becomes 1, so append never pops from an empty queue.
OopLogBuffer::OopLogBuffer(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void OopLogBuffer::append(OopLogLine line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lines_.size() >= capacity_) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<OopLogLine> OopLogBuffer::takeAll() {
  std::deque<OopLogLine> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping keeps the lock short; the copying happens after its release.
    taken.swap(lines_);
  }
  return std::vector<OopLogLine>(std::make_move_iterator(taken.begin()),
                                 std::make_move_iterator(taken.end()));
}

void OopLogBuffer::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

std::size_t OopLogBuffer::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}
