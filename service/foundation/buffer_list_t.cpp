/*
 * Bytes are appended as whole blocks and consumed from the front, with read_offset_ marking
 * progress inside the first block.
 */
#include "buffer_list_t.h"

#include <algorithm>
#include <cstring>

void buffer_list_t::put(const char* src, std::size_t size) {
  // An empty block is not stored, so each queued block holds unread bytes.
  if (size == 0) return;
  buffers_.emplace_back(src, src + size);
  total_ += size;
}

void buffer_list_t::get(char* dst, std::size_t& size) {
  std::size_t copied = 0;
  // With "abc" and "de" queued, a get of 4 copies "abcd", leaving offset 1 and total 1.
  while (copied < size && !buffers_.empty()) {
    buffer_t& front = buffers_.front();
    const std::size_t n = std::min(size - copied, front.size() - read_offset_);
    memcpy(dst + copied, front.data() + read_offset_, n);
    copied += n;
    read_offset_ += n;
    total_ -= n;
    if (read_offset_ == front.size()) {
      buffers_.pop_front();
      read_offset_ = 0;
    }
  }
  size = copied;
}

void buffer_list_t::get_front(buffer_t& block) {
  block.clear();
  if (buffers_.empty()) return;
  buffer_t& front = buffers_.front();
  // An untouched block is swapped out without copying.
  if (read_offset_ == 0)
    block.swap(front);
  else
    block.assign(front.begin() + static_cast<std::ptrdiff_t>(read_offset_), front.end());
  total_ -= block.size();
  buffers_.pop_front();
  read_offset_ = 0;
}

void buffer_list_t::clear() {
  buffers_.clear();
  read_offset_ = 0;
  total_ = 0;
}
