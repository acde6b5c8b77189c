#pragma once

#include "buffer_list_t.h"
#include "event_t.h"
#include "pipe_t.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

// The pump of one running child: a thread that writes the queued stdin bytes into the child's
// stdin pipe and reads its stdout and stderr into memory. The owner and the thread trade data
// through three lists under one mutex and signal each other through two events:
// m_thread_control (owner to thread) and m_thread_responce (thread to owner).
class thread_buffer_t {
 public:
  // The pipes and the stdin stream belong to the caller and outlive this object.
  thread_buffer_t(pipe_t& in, pipe_t& out, pipe_t& err, std::ostream& in_stream);
  ~thread_buffer_t();
  thread_buffer_t(const thread_buffer_t&) = delete;
  thread_buffer_t& operator=(const thread_buffer_t&) = delete;

  // Kinds are bits of exec_stream_bits (s_child: the termination time-out); both throw while
  // the thread runs.
  void set_wait_timeout(unsigned kinds, unsigned long ms);
  void set_buffer_limit(unsigned kinds, std::size_t bytes);

  // Resets the lists, events and recorded error, then starts the thread.
  void start();
  bool started() const { return started_; }

  // Queues size bytes for stdin (all or none). no_more is set when the stream must go bad:
  // stdin closed, refused earlier, or the thread has ended.
  void put(const char* src, std::size_t& size, bool& no_more);
  // Takes up to size bytes of stdout or stderr; size 0 with no_more at end of file.
  void get(unsigned kind, char* dst, std::size_t& size, bool& no_more);
  // No more stdin data will come; the thread closes the pipe once the queue is written.
  void close_in();
  // Asks the thread to stop and joins it. False when it did not stop within the termination
  // time-out; the caller then calls abort_thread. Throws the error the thread recorded.
  bool stop_thread();
  // Makes the thread leave at its next waiting point, even in the middle of a stdin block.
  bool abort_thread();

 private:
  void thread_func();
  void record(const char* message, int code);
  buffer_list_t& list_of(unsigned kind);

  std::thread thread_;
  std::mutex mutex_;  // guards the three lists
  buffer_list_t in_buffer_, out_buffer_, err_buffer_;
  event_t m_thread_control;
  event_t m_thread_responce;
  // Written by the thread before it sets the stop bit; read by the owner after seeing it.
  std::string error_message_;
  int error_code_ = 0;
  bool started_ = false;
  bool in_closed_ = false;
  pipe_t& in_pipe_;
  pipe_t& out_pipe_;
  pipe_t& err_pipe_;
  unsigned long in_wait_timeout_ = 2000, out_wait_timeout_ = 2000, err_wait_timeout_ = 2000;
  unsigned long termination_timeout_ = 1000;
  std::size_t in_limit_ = 0, out_limit_ = 0, err_limit_ = 0;
  std::size_t out_read_size_ = 4096, err_read_size_ = 4096;
  std::ostream& in_stream_;
  bool in_bad_ = false;
  std::atomic<bool> abort_{false};
};
