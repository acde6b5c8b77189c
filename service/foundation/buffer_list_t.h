#pragma once

#include <cstddef>
#include <deque>
#include <vector>

// Bytes queued between the pump thread and the owner, kept as the blocks they arrived in.
// Not locked: the pump's mutex guards it.
class buffer_list_t {
 public:
  typedef std::vector<char> buffer_t;

  void put(const char* src, std::size_t size);
  // Copies up to size bytes from the front into dst; size becomes the number copied.
  void get(char* dst, std::size_t& size);
  // Hands over the first block whole (its unread part).
  void get_front(buffer_t& block);
  bool empty() const { return total_ == 0; }
  std::size_t size() const { return total_; }
  void clear();

 private:
  std::deque<buffer_t> buffers_;
  std::size_t read_offset_ = 0;  // into the first block
  std::size_t total_ = 0;        // unread bytes over all blocks
};
