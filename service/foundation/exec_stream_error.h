#pragma once

#include <exception>
#include <string>

// What exec_stream_t and its pump throw; callers catch it as std::exception.
class exec_stream_error_t : public std::exception {
 public:
  explicit exec_stream_error_t(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A failed system call: the message, the system's description of the code and the code itself.
class os_error_t : public exec_stream_error_t {
 public:
  // Takes the current errno.
  explicit os_error_t(const std::string& message);
  os_error_t(const std::string& message, int code);
  int code() const { return code_; }

  // "message\ndescription\n[code 0x0018 (24)]"
  static std::string compose(const std::string& message, int code);

 private:
  int code_;
};

// Stream kinds, used as bit masks; the pump's events reuse them as bits.
namespace exec_stream_bits {
const unsigned s_in = 1;
const unsigned s_out = 2;
const unsigned s_err = 4;
const unsigned s_child = 8;
const unsigned in_closed = 16;
const unsigned out_eof = 32;
const unsigned err_eof = 64;
}  // namespace exec_stream_bits
