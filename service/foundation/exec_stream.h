#pragma once

#include "exec_stream_error.h"

#include <istream>
#include <memory>
#include <ostream>
#include <string>

// Runs another program as a child process with its standard streams on pipes, moved by a pump
// thread. No shell is involved: the program is executed directly with the argument vector.
// One owner thread at a time.
class exec_stream_t {
 public:
  typedef exec_stream_error_t error_t;

  enum stream_kind_t {
    s_in = exec_stream_bits::s_in,
    s_out = exec_stream_bits::s_out,
    s_err = exec_stream_bits::s_err,
    s_all = s_in | s_out | s_err,
    s_child = exec_stream_bits::s_child
  };

  // A source of arguments taken verbatim; next() gives null at the end.
  class next_arg_t {
   public:
    virtual ~next_arg_t() = default;
    virtual const std::string* next() = 0;
  };

  template <class iterator>
  class next_arg_impl_t : public next_arg_t {
   public:
    next_arg_impl_t(iterator begin, iterator end) : cur_(begin), end_(end) {}
    const std::string* next() override {
      if (cur_ == end_) return nullptr;
      current_ = *cur_;
      ++cur_;
      return &current_;
    }

   private:
    iterator cur_, end_;
    std::string current_;
  };

  exec_stream_t();
  // Starts at once; throws as start does.
  exec_stream_t(const std::string& program, const std::string& arguments);
  exec_stream_t(const exec_stream_t&) = delete;
  exec_stream_t& operator=(const exec_stream_t&) = delete;
  // close, with every exception swallowed.
  ~exec_stream_t();

  // Returns once the program has been executed, or throws an exception whose text says why
  // (with the child's report when executing failed). The argument string is split at blanks,
  // with double quotes grouping; the program itself is never split and is searched on PATH
  // when it holds no slash. Throws when a previous child is still running.
  void start(const std::string& program, const std::string& arguments);
  void start(const std::string& program, next_arg_t& next_arg);

  std::ostream& in();
  std::istream& out();  // reading flushes in() first
  std::istream& err();

  // No more input: the pump writes out what is queued, then closes the child's stdin.
  bool close_in();
  // Closes stdin, stops the pump, closes the pipes and waits up to the child time-out for
  // the child. True when it has been waited for (or there is none); false while it runs.
  bool close();
  // SIGKILL to the child, without waiting: it is reaped by the next close, start or the
  // destructor, so it never stays a zombie. Afterwards no child is pending, exit code 0.
  void kill();
  // 0..255: the exit status, 0 when a signal ended the child. Throws while a child is pending.
  int exit_code();
  // The running child's process id; -1 when none is pending.
  int pid() const;

  // s_in, s_out, s_err: the pump's waits for that stream; s_child: how long stopping waits
  // for the pump and close for the child. Both setters throw while a pump runs.
  void set_wait_timeout(int kinds, unsigned long milliseconds);
  void set_buffer_limit(int kinds, std::size_t size);
  void set_binary_mode(int kinds);
  void set_text_mode(int kinds);
  // On (the default): a stream that goes bad throws.
  void exceptions(bool enable);

 private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
};
