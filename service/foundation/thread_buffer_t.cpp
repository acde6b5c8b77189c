/*
 * Moves bytes between the owner of a child process and the child's three pipes, with one
 * background thread doing the pipe reads and writes. put queues stdin data and get takes collected
 * output; both wait on the response event, while the thread waits on the control event for what it
 * may do next. Buffer limits work by clearing a bit: the side that fills a list finds its bit down
 * until the other side has made room. Set time-outs and limits first, then call start, put and
 * get, close_in when stdin is complete, and finally stop_thread, with abort_thread if that returns
 * false.
 */
#include "thread_buffer_t.h"

#include "exec_stream_error.h"

#include <poll.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <system_error>
#include <vector>

namespace {
using exec_stream_bits::err_eof;
using exec_stream_bits::in_closed;
using exec_stream_bits::out_eof;
using exec_stream_bits::s_child;
using exec_stream_bits::s_err;
using exec_stream_bits::s_in;
using exec_stream_bits::s_out;
}  // namespace

thread_buffer_t::thread_buffer_t(pipe_t& in, pipe_t& out, pipe_t& err, std::ostream& in_stream)
    : in_pipe_(in), out_pipe_(out), err_pipe_(err), in_stream_(in_stream) {}

thread_buffer_t::~thread_buffer_t() {
  if (!started_) return;
  bool stopped = false;
  try {
    stopped = stop_thread();
  } catch (...) {
    // stop_thread also throws after a successful join, to pass on the thread's recorded error.
    // started_ tells the two cases apart: false means the thread is joined, true means it must
    // still be aborted.
    stopped = !started_;
  }
  if (!stopped) {
    try {
      abort_thread();
    } catch (...) {
      std::terminate();  // a thread that cannot be ended would use this object after it is gone
    }
  }
}

// Refused while the thread runs because the thread reads these values without a lock.
void thread_buffer_t::set_wait_timeout(unsigned kinds, unsigned long ms) {
  if (started_) throw exec_stream_error_t("thread_buffer_t::set_wait_timeout: thread already started");
  if (kinds & s_in) in_wait_timeout_ = ms;
  if (kinds & s_out) out_wait_timeout_ = ms;
  if (kinds & s_err) err_wait_timeout_ = ms;
  if (kinds & s_child) termination_timeout_ = ms;
}

void thread_buffer_t::set_buffer_limit(unsigned kinds, std::size_t bytes) {
  if (started_) throw exec_stream_error_t("thread_buffer_t::set_buffer_limit: thread already started");
  if (kinds & s_in) in_limit_ = bytes;
  if (kinds & s_out) out_limit_ = bytes;
  if (kinds & s_err) err_limit_ = bytes;
}

// Anything other than s_out selects stderr, so callers must pass exactly one of the two bits.
buffer_list_t& thread_buffer_t::list_of(unsigned kind) { return kind == s_out ? out_buffer_ : err_buffer_; }

void thread_buffer_t::start() {
  if (started_) throw exec_stream_error_t("thread_buffer_t::set_read_buffer_size: thread already started");
  out_read_size_ = 4096;
  err_read_size_ = 4096;
  in_buffer_.clear();
  out_buffer_.clear();
  err_buffer_.clear();
  // Events keep their bits from an earlier run; a leftover s_child here would stop the new thread
  // at once, and one in the response event would make put and get believe that it had ended.
  m_thread_control.reset(~0u);
  m_thread_control.set(s_out | s_err);  // the owner wants output from the start
  m_thread_responce.reset(~0u);
  m_thread_responce.set(s_in);  // and stdin data is welcome
  error_message_.clear();
  error_code_ = 0;
  abort_ = false;
  try {
    // Everything the thread reads is set up before this line. started_ follows only on success, so
    // after a failed creation the destructor has nothing to join.
    thread_ = std::thread(&thread_buffer_t::thread_func, this);
  } catch (const std::system_error& e) {
    throw os_error_t("exec_stream_therad_t::start: pthread_create failed", e.code().value());
  }
  started_ = true;
  in_closed_ = false;
  in_bad_ = false;
}

void thread_buffer_t::record(const char* message, int code) {
  error_message_ = message;
  error_code_ = code;
}

void thread_buffer_t::thread_func() {
  // A write to a child that has exited must fail with EPIPE, not end the service. Blocking the
  // signal in this thread, the only one that writes to children, needs no process-wide change.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

  try {
    // Allocated inside the try, so that running out of memory is caught and still reaches the
    // s_child signal at the end.
    std::vector<char> out_read(out_read_size_), err_read(err_read_size_);
    buffer_list_t::buffer_t chunk;
    std::size_t chunk_offset = 0;
    bool chunk_pending = false;
    bool in_finished = false, in_pipe_closed = false, out_at_end = false, err_at_end = false;
    const unsigned long wait_period = std::max({in_wait_timeout_, out_wait_timeout_, err_wait_timeout_});

    // Reads one output pipe into its list; false when the thread must leave.
    auto pump_output = [&](pipe_t& pipe, std::vector<char>& buf, buffer_list_t& list, std::size_t limit,
                           unsigned bit, unsigned eof_bit, bool& eof, const char* read_failed) {
      // The read happens before the lock is taken, so the owner can use the lists meanwhile.
      // Returning true on EAGAIN or EINTR just leaves the pipe for the next pass.
      const ssize_t n = ::read(pipe.r(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        record(read_failed, errno);
        return false;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (n > 0) {
        // The limit is checked after storing, so a list can pass it by part of one read: with a
        // limit of 10000 and full reads of 4096, the sizes go 4096, 8192, 12288, and only then
        // does reading stop.
        list.put(buf.data(), static_cast<std::size_t>(n));
        // Stop reading until the owner takes data; the child then blocks on a full pipe.
        if (limit != 0 && list.size() >= limit) m_thread_control.reset(bit);
        m_thread_responce.set(bit);
      } else {
        eof = true;
        m_thread_responce.set(bit | eof_bit);
      }
      return true;
    };

    for (;;) {
      if (abort_) break;
      unsigned mask = s_child;
      // A stdin block in hand must be written before another is fetched, so the stdin bits are
      // left out until then. Likewise a finished output drops out, since its control bit may stay
      // set and would end every wait immediately.
      if (!chunk_pending && !in_finished) mask |= s_in | in_closed;
      if (!out_at_end) mask |= s_out;
      if (!err_at_end) mask |= s_err;
      unsigned seen = 0;
      const int rc = m_thread_control.wait(mask, wait_period, seen);
      if (rc != 0 && rc != ETIMEDOUT) {
        record("thread_buffer_t::thread_func: wait for thread_event failed", rc);
        break;
      }
      if (abort_) break;

      if (!chunk_pending) {
        if (seen & (s_in | in_closed)) {
          std::lock_guard<std::mutex> lock(mutex_);
          // Queued data goes before the close request: in_closed stays set, so it is acted on only
          // in a pass that finds the list empty. The block is taken out under the lock and written
          // later without it.
          if (!in_buffer_.empty()) {
            in_buffer_.get_front(chunk);
            chunk_offset = 0;
            chunk_pending = true;
          } else if (seen & in_closed) {
            in_finished = true;
          }
          // Cleared under the same mutex under which put adds data and sets the bit, so a block
          // queued at this moment cannot lose its wake-up.
          if (in_buffer_.empty()) m_thread_control.reset(s_in);
          if (in_limit_ == 0 || in_buffer_.size() < in_limit_) m_thread_responce.set(s_in);
        }
        // Closing the write end is what lets the child see end of file on its stdin.
        if (in_finished && !chunk_pending && !in_pipe_closed) {
          in_pipe_.close_r();
          in_pipe_.close_w();
          in_pipe_closed = true;
        }
        // A stop request is honoured only with no block in hand, so stdin already queued is
        // written first. A child that does not read can hold this up, which is when stop_thread
        // times out and abort_thread is needed.
        if (!chunk_pending && (seen & s_child)) break;  // the normal stop
      }

      // Stdin is polled only with a block to write; an idle pipe is nearly always writable and
      // would make poll return at once.
      const bool watch_in = chunk_pending;
      const bool watch_out = !out_at_end && (seen & s_out);
      const bool watch_err = !err_at_end && (seen & s_err);
      if (watch_in || watch_out || watch_err) {
        // poll, unlike select, has no ceiling on descriptor numbers in a busy service.
        pollfd fds[3];
        nfds_t count = 0;
        const nfds_t in_at = count;
        if (watch_in) fds[count++] = pollfd{in_pipe_.w(), POLLOUT, 0};
        const nfds_t out_at = count;
        if (watch_out) fds[count++] = pollfd{out_pipe_.r(), POLLIN, 0};
        const nfds_t err_at = count;
        if (watch_err) fds[count++] = pollfd{err_pipe_.r(), POLLIN, 0};
        // poll does not notice the events or abort_, so the wait is cut to 100 ms to look at them
        // again.
        const int n = ::poll(fds, count, 100);
        if (n < 0) {
          if (errno == EINTR) continue;
          record("thread_buffer_t::thread_func: select failed", errno);
          break;
        }
        // A hang-up or error counts as ready: the read or write then reports it.
        const short ready_mask = POLLIN | POLLOUT | POLLHUP | POLLERR;
        if (n > 0) {
          if (watch_in && (fds[in_at].revents & ready_mask)) {
            const ssize_t w = ::write(in_pipe_.w(), chunk.data() + chunk_offset, chunk.size() - chunk_offset);
            if (w < 0) {
              if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                record("thread_buffer_t::thread_func: write to child stdin failed", errno);
                break;
              }
            } else {
              // A pipe may take only part of a block. If 4096 of 10000 bytes go out, the next
              // write starts at offset 4096 with 5904 left.
              chunk_offset += static_cast<std::size_t>(w);
              if (chunk_offset == chunk.size()) {
                chunk_pending = false;
                buffer_list_t::buffer_t().swap(chunk);
              }
            }
          }
          if (watch_out && (fds[out_at].revents & ready_mask) &&
              !pump_output(out_pipe_, out_read, out_buffer_, out_limit_, s_out, out_eof, out_at_end,
                           "exec_stream_t::thread_func: read from child stdout failed"))
            break;
          if (watch_err && (fds[err_at].revents & ready_mask) &&
              !pump_output(err_pipe_, err_read, err_buffer_, err_limit_, s_err, err_eof, err_at_end,
                           "exec_stream_t::thread_func: read from child stderr failed"))
            break;
        }
      }
      // With stdin closed and both outputs at end of file there is nothing left to pump, so the
      // thread ends without being asked.
      if (in_pipe_closed && out_at_end && err_at_end) break;
    }
  } catch (...) {
    record("thread_buffer_t::writer_thread: exception caught", 0);
  }
  // Set on every way out of the loop, and last, since the owner reads the recorded error once it
  // sees this bit. It also releases a put or get that is waiting.
  m_thread_responce.set(s_child);
}

void thread_buffer_t::put(const char* src, std::size_t& size, bool& no_more) {
  if (!started_) throw exec_stream_error_t("thread_buffer_t::put: thread was not started");
  if (in_closed_ || in_bad_) {
    size = 0;
    no_more = true;
    return;
  }
  unsigned seen = 0;
  const int rc = m_thread_responce.wait(s_in | s_child, in_wait_timeout_, seen);
  if (rc != 0) {
    // A failed wait, a time-out included, is final: later calls are refused at the top without
    // waiting again.
    in_bad_ = true;
    if (in_stream_.exceptions() & std::ios_base::badbit)
      throw os_error_t("thread_buffer_t::put: wait for want_data failed", rc);
    size = 0;
    no_more = true;
    return;
  }
  if (seen & s_child) {
    if (error_code_ != 0) throw os_error_t(error_message_, error_code_);
    size = 0;
    no_more = true;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The whole block is accepted even when it crosses the limit: with a limit of 1000 and 900 bytes
  // queued, 500 more give 1400, and the next put waits.
  in_buffer_.put(src, size);
  // At the limit the next write waits until the thread has taken a block.
  if (in_limit_ != 0 && in_buffer_.size() >= in_limit_) m_thread_responce.reset(s_in);
  if (!in_buffer_.empty()) m_thread_control.set(s_in);
  no_more = false;
}

void thread_buffer_t::get(unsigned kind, char* dst, std::size_t& size, bool& no_more) {
  if (!started_) throw exec_stream_error_t("thread_buffer_t::get: thread was not started");
  buffer_list_t& list = list_of(kind);
  const unsigned eof_bit = kind == s_out ? out_eof : err_eof;
  const std::size_t limit = kind == s_out ? out_limit_ : err_limit_;
  const unsigned long timeout = kind == s_out ? out_wait_timeout_ : err_wait_timeout_;
  const std::size_t room = size;
  // One deadline covers all passes, so a wake-up that brings no data does not start the time-out
  // afresh.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const unsigned long left =
        now >= deadline ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    unsigned seen = 0;
    const int rc = m_thread_responce.wait(kind | s_child | eof_bit, left, seen);
    if (rc != 0) throw os_error_t("thread_buffer_t::get: wait for got_data failed", rc);
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen & s_child) {
      // Output collected before the thread ended is handed out first; the recorded error is thrown
      // only once the list is empty.
      if (list.empty() && error_code_ != 0) throw os_error_t(error_message_, error_code_);
      size = room;
      list.get(dst, size);
      no_more = size == 0;
      return;
    }
    const bool was_empty = list.empty();
    size = room;
    list.get(dst, size);
    if (list.empty()) m_thread_responce.reset(kind);
    // Room again, so the thread may resume reading a pipe it had paused at the limit.
    if (limit == 0 || list.size() < limit) m_thread_control.set(kind);
    if (size > 0) {
      no_more = false;
      return;
    }
    // End of file counts only when no data was left to take. The end bit is not cleared until the
    // next start, so repeated calls give the same answer.
    if (was_empty && (seen & eof_bit)) {
      no_more = true;
      return;
    }
    // The data bit without data and without end of file: wait again for the rest of the time.
  }
}

void thread_buffer_t::close_in() {
  if (!started_) return;
  m_thread_control.set(in_closed);
  in_closed_ = true;
}

bool thread_buffer_t::stop_thread() {
  if (!started_) return true;
  m_thread_control.set(s_child);
  unsigned seen = 0;
  const int rc = m_thread_responce.wait(s_child, termination_timeout_, seen);
  // The thread is still running and started_ stays true; the stop request stays set too, so
  // calling again is possible.
  if (rc == ETIMEDOUT) return false;
  if (rc != 0) throw os_error_t("thread_buffer_t::stop_thread: wait for m_thread_stopped failed", rc);
  try {
    thread_.join();
  } catch (const std::system_error& e) {
    throw os_error_t("thread_buffer_t::stop_thread: pthread_join failed", e.code().value());
  }
  // Cleared before the recorded error is thrown, because the thread is already joined and must not
  // be joined twice.
  started_ = false;
  if (error_code_ != 0) throw os_error_t(error_message_, error_code_);
  return true;
}

bool thread_buffer_t::abort_thread() {
  if (!started_) return true;
  // The flag goes up before the wake-up, so the thread finds it set when it returns from its wait.
  // Unwritten stdin is dropped, and a recorded error is not thrown here.
  abort_ = true;
  m_thread_control.set(s_child);  // wakes a thread that waits on its events
  try {
    thread_.join();
  } catch (const std::system_error& e) {
    throw os_error_t("thread_buffer_t::stop_thread: pthread_join failed", e.code().value());
  }
  started_ = false;
  return true;
}
