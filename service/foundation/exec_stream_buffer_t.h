#pragma once

#include "thread_buffer_t.h"

#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

// The stream buffer between one of the owner's streams and the pump: the put area of stdin,
// or the get area of stdout or stderr, 4096 bytes each.
class exec_stream_buffer_t : public std::streambuf {
 public:
  exec_stream_buffer_t(unsigned kind, thread_buffer_t& thread_buffer);
  exec_stream_buffer_t(const exec_stream_buffer_t&) = delete;
  exec_stream_buffer_t& operator=(const exec_stream_buffer_t&) = delete;

  // Empties the area; done at each start.
  void clear();

 protected:
  int sync() override;
  int_type underflow() override;
  int_type overflow(int_type c) override;

 private:
  bool send_buffer();

  unsigned kind_;
  thread_buffer_t& thread_buffer_;
  std::vector<char> area_;
};

class exec_ostream_t : public std::ostream {
 public:
  explicit exec_ostream_t(std::streambuf& buf) : std::ostream(&buf) {}
};

class exec_istream_t : public std::istream {
 public:
  explicit exec_istream_t(std::streambuf& buf) : std::istream(&buf) {}
};
