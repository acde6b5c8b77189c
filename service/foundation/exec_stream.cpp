/*
 * Runs a child program with its three standard streams connected to C++ streams. start() forks,
 * learns over a status pipe whether the exec worked, and only then starts the pump thread that
 * moves bytes between the stream buffers and the pipes. close() goes the other way: flush, stop
 * the pump, close the pipes, reap the child. kill() sends SIGKILL and leaves the process in a list
 * that later calls reap. Each start() closes the previous run first, so one object can run several
 * programs in turn.
 */
#include "exec_stream.h"

#include "exec_child.h"
#include "exec_stream_buffer_t.h"
#include "pipe_t.h"
#include "thread_buffer_t.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const unsigned long kStatusWaitMs = 3000;

typedef std::chrono::steady_clock steady;

// Rounds down to whole milliseconds, so a remainder below 1 ms already counts as expired.
unsigned long msLeft(steady::time_point deadline) {
  const auto now = steady::now();
  if (now >= deadline) return 0;
  return static_cast<unsigned long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
}

// Looks at a child without blocking, then again until the deadline. True once it has been
// reaped (status stored) or is no child of ours any more.
bool reapBy(pid_t pid, int& status, steady::time_point deadline, const char* first_failed,
            const char* second_failed) {
  // Sleeps of 1, 2, 4, 8, 16 and then 20 ms notice a quick exit early without spinning on a slow
  // one.
  std::chrono::milliseconds pause(1);
  const char* failed = first_failed;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == -1) {
      if (errno == EINTR) continue;
      if (errno == ECHILD) return true;  // reaped elsewhere; nothing left to wait for
      throw os_error_t(failed);
    }
    failed = second_failed;
    const unsigned long left = msLeft(deadline);
    // Tested after waitpid, so even a deadline already past gives the child one look.
    if (left == 0) return false;
    std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(left)));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

// Member order matters: the pump refers to the pipes, the stream buffers to the pump and the
// streams to their buffers, so each is built after what it uses. The exception is `in`, which the
// pump's constructor receives before it is constructed.
struct exec_stream_t::impl_t {
  impl_t();
  ~impl_t();

  static std::vector<std::string> split_args(const std::string& program, const std::string& arguments);
  static std::vector<std::string> split_args(const std::string& program, next_arg_t& next_arg);
  void start(const std::vector<std::string>& args);
  void reap_killed(steady::time_point deadline);

  pid_t child_pid = -1;
  int child_status = 0;
  unsigned long child_timeout = 1000;
  std::vector<pid_t> killed;  // sent SIGKILL, not yet reaped
  pipe_t in_pipe, out_pipe, err_pipe;
  thread_buffer_t thread_buffer;
  exec_stream_buffer_t in_buffer, out_buffer, err_buffer;
  exec_ostream_t in;
  exec_istream_t out, err;
};

exec_stream_t::impl_t::impl_t()
    : thread_buffer(in_pipe, out_pipe, err_pipe, in),
      in_buffer(s_in, thread_buffer),
      out_buffer(s_out, thread_buffer),
      err_buffer(s_err, thread_buffer),
      in(in_buffer),
      out(out_buffer),
      err(err_buffer) {
  // Reading from out or err first flushes in, so the child has the pending input before the caller
  // waits for its answer.
  out.tie(&in);
  err.tie(&in);
}

exec_stream_t::impl_t::~impl_t() {
  // Members go in reverse order: the streams, the stream buffers, then the pump (stopped or
  // aborted by its destructor) before the pipes it uses are closed.
  try {
    reap_killed(steady::now() + std::chrono::milliseconds(child_timeout));
  } catch (...) {
  }
}

// All entries share one deadline; a process still running then stays listed for the next call.
void exec_stream_t::impl_t::reap_killed(steady::time_point deadline) {
  auto it = killed.begin();
  while (it != killed.end()) {
    int status = 0;
    if (reapBy(*it, status, deadline, "exec_stream_t::close: first waitpid failed",
               "exec_stream_t::close: second waitpid failed"))
      it = killed.erase(it);
    else
      ++it;
  }
}

// A quote is special only at the start of an argument: `-a "b c"d` gives `-a`, `b c` and `d`,
// while `a"b c"` gives `a"b` and `c"`. A pair of quotes with nothing between gives an empty
// argument, and an unclosed quote runs to the end of the text.
std::vector<std::string> exec_stream_t::impl_t::split_args(const std::string& program,
                                                           const std::string& arguments) {
  std::vector<std::string> args{program};
  const auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; };
  const std::string& s = arguments;
  std::string::size_type i = 0;
  for (;;) {
    while (i < s.size() && is_sep(s[i])) ++i;
    if (i >= s.size()) break;
    std::string arg;
    if (s[i] == '"') {
      // Up to the next quote that no backslash precedes; \" is a literal quote, every other
      // backslash stays as it is. What follows the closing quote starts the next argument.
      ++i;
      while (i < s.size()) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else if (s[i] == '"') {
          ++i;
          break;
        } else {
          arg += s[i++];
        }
      }
    } else {
      while (i < s.size() && !is_sep(s[i])) arg += s[i++];
    }
    args.push_back(arg);
  }
  return args;
}

std::vector<std::string> exec_stream_t::impl_t::split_args(const std::string& program, next_arg_t& next_arg) {
  std::vector<std::string> args{program};
  while (const std::string* a = next_arg.next()) args.push_back(*a);
  return args;
}

// Expects that close() has succeeded, so that no child or running pump still uses the members.
// Returns once the exec is known to have worked, otherwise throws with the three stream pipes
// closed.
void exec_stream_t::impl_t::start(const std::vector<std::string>& args) {
  const exec_child_t child(args, environ);  // everything the child needs, made before fork
  pipe_t status_pipe;
  in_pipe.open();
  out_pipe.open();
  err_pipe.open();
  status_pipe.open();

  const pid_t pid = ::fork();
  if (pid == -1) {
    // Saved first, because closing the pipes may overwrite errno.
    const int code = errno;
    in_pipe.close();
    out_pipe.close();
    err_pipe.close();
    throw os_error_t("exec_stream_t::start: fork failed", code);
  }
  if (pid == 0) child.run(status_pipe.w(), in_pipe.r(), out_pipe.w(), err_pipe.w());

  // Stored before anything below can throw, so a child left behind by a failure is still found by
  // close() or kill().
  child_pid = pid;
  try {
    // While the parent held this end open, the read below could not see end of file after a
    // successful exec.
    status_pipe.close_w();
    // The status pipe closes without data once the program has been executed.
    const auto deadline = steady::now() + std::chrono::milliseconds(kStatusWaitMs);
    for (;;) {
      pollfd pfd{status_pipe.r(), POLLIN, 0};
      const int n = ::poll(&pfd, 1, static_cast<int>(msLeft(deadline)));
      if (n > 0) break;
      if (n == 0)
        throw os_error_t("exec_stream_t::start: timeout while waiting for child to report via status_pipe",
                         ETIMEDOUT);
      if (errno != EINTR) throw os_error_t("exec_stream_t::start: select on status_pipe failed");
    }
    exec_child_t::report_t report;
    size_t got = 0;
    // A pipe read may return fewer bytes than asked for. No bytes at all means the exec succeeded,
    // a full report_t means it failed, and anything between is an error.
    while (got < sizeof report) {
      const ssize_t n = ::read(status_pipe.r(), reinterpret_cast<char*>(&report) + got, sizeof report - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw os_error_t("exec_stream_t::start: read from status pipe failed");
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != 0 && got != sizeof report)
      throw os_error_t("exec_stream_t::start: unable to read length of status message from status_pipe", EIO);
    if (got == sizeof report) {
      // The child ends right after its report, so reaping it now cannot block for long, and
      // no zombie is left until the next close.
      int status = 0;
      while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
      }
      child_pid = -1;
      // Keeps the status, so exit_code() gives 255 after a failed exec.
      child_status = status;
      throw error_t("exec_stream_t::start: error in child process." + child.report_text(report));
    }
    status_pipe.close();
    // The parent gives up the child's ends: otherwise out and err would not reach end of file when
    // the child exits, and writing to a child that is gone would not fail.
    in_pipe.close_r();
    out_pipe.close_w();
    err_pipe.close_w();
    // A write to a full pipe then returns at once instead of blocking while the child waits for
    // its own output to be read.
    if (fcntl(in_pipe.w(), F_SETFL, O_NONBLOCK) == -1)
      throw os_error_t("exec_stream_t::start: fcntl( in_pipe, F_SETFL, O_NONBLOCK ) failed");
  } catch (...) {
    in_pipe.close();
    out_pipe.close();
    err_pipe.close();
    throw;
  }

  // Data and error flags of an earlier run are dropped before the pump starts, while no other
  // thread uses the buffers.
  in_buffer.clear();
  out_buffer.clear();
  err_buffer.clear();
  in.clear();
  out.clear();
  err.clear();
  thread_buffer.start();
}

exec_stream_t::exec_stream_t() : m_impl(std::make_unique<impl_t>()) { exceptions(true); }

// The delegated constructor has completed by the time start() runs, so if start() throws, the
// destructor still cleans up.
exec_stream_t::exec_stream_t(const std::string& program, const std::string& arguments) : exec_stream_t() {
  start(program, arguments);
}

exec_stream_t::~exec_stream_t() {
  try {
    close();
  } catch (...) {
  }
}

void exec_stream_t::start(const std::string& program, const std::string& arguments) {
  if (!close()) throw error_t("exec_stream_t::start: previous child process has not yet terminated");
  m_impl->start(impl_t::split_args(program, arguments));
}

void exec_stream_t::start(const std::string& program, next_arg_t& next_arg) {
  if (!close()) throw error_t("exec_stream_t::start: previous child process has not yet terminated");
  m_impl->start(impl_t::split_args(program, next_arg));
}

std::ostream& exec_stream_t::in() { return m_impl->in; }
std::istream& exec_stream_t::out() { return m_impl->out; }
std::istream& exec_stream_t::err() { return m_impl->err; }

// The flush comes first, so that bytes still in the stream buffer reach the pump before its input
// side is closed.
bool exec_stream_t::close_in() {
  if (!m_impl->in.bad()) m_impl->in.flush();
  if (m_impl->thread_buffer.started()) m_impl->thread_buffer.close_in();
  return true;
}

// Without a child this returns true. False means that the child outlived the time-out; its pid is
// kept, so a later call can wait again.
bool exec_stream_t::close() {
  impl_t& m = *m_impl;
  // Every step runs even when an earlier one fails, so that the pipes are closed and the
  // child is reaped; the first failure is thrown at the end.
  std::exception_ptr first;
  try {
    if (!m.in.bad()) m.in.flush();
  } catch (...) {
    first = std::current_exception();
  }
  if (m.thread_buffer.started()) {
    try {
      m.thread_buffer.close_in();
      if (!m.thread_buffer.stop_thread()) m.thread_buffer.abort_thread();
    } catch (...) {
      if (!first) first = std::current_exception();
      try {
        m.thread_buffer.abort_thread();
      } catch (...) {
      }
    }
  }
  // Closed only once the pump is done with the descriptors, and before the wait: a child blocked
  // on its input then sees end of file, and one blocked on output gets an error or SIGPIPE.
  m.in_pipe.close();
  m.out_pipe.close();
  m.err_pipe.close();

  // One time-out covers both the killed processes and the current child.
  const auto deadline = steady::now() + std::chrono::milliseconds(m.child_timeout);
  bool done = true;
  try {
    m.reap_killed(deadline);
    if (m.child_pid != -1) {
      const pid_t pid = m.child_pid;
      m.child_pid = -1;  // a failing waitpid must not leave the object stuck with it
      if (reapBy(pid, m.child_status, deadline, "exec_stream_t::close: first waitpid failed",
                 "exec_stream_t::close: second waitpid failed")) {
        done = true;
      } else {
        m.child_pid = pid;
        done = false;
      }
    }
  } catch (...) {
    if (!first) first = std::current_exception();
  }
  if (first) std::rethrow_exception(first);
  return done;
}

// Only the process is dealt with here; the pump and the pipes stay until the next close().
// Afterwards pid() is -1 and exit_code() gives 0.
void exec_stream_t::kill() {
  impl_t& m = *m_impl;
  if (m.child_pid != -1) {
    if (::kill(m.child_pid, SIGKILL) == -1) throw os_error_t("exec_stream_t::kill: kill failed");
    m.killed.push_back(m.child_pid);
    m.reap_killed(steady::now());  // one look only: kill never blocks
  }
  m.child_pid = -1;
  m.child_status = 0;
}

int exec_stream_t::pid() const { return m_impl->child_pid; }

int exec_stream_t::exit_code() {
  if (m_impl->child_pid != -1) throw error_t("exec_stream_t::exit_code: child process still running");
  // Exit code 3 arrives as status 0x0300 and gives 3; death by signal 9 arrives as 0x0009 and
  // gives 0.
  return (m_impl->child_status >> 8) & 0xff;
}

// Refused while the pump runs. The s_child value is also kept here, since close() and the
// destructor wait for the process themselves.
void exec_stream_t::set_wait_timeout(int kinds, unsigned long milliseconds) {
  if (m_impl->thread_buffer.started())
    throw error_t("thread_buffer_t::set_wait_timeout: thread already started");
  m_impl->thread_buffer.set_wait_timeout(static_cast<unsigned>(kinds), milliseconds);
  if (kinds & s_child) m_impl->child_timeout = milliseconds;
}

void exec_stream_t::set_buffer_limit(int kinds, std::size_t size) {
  m_impl->thread_buffer.set_buffer_limit(static_cast<unsigned>(kinds), size);
}

// Nothing to switch: POSIX makes no difference between text and binary descriptors.
void exec_stream_t::set_binary_mode(int) {}
void exec_stream_t::set_text_mode(int) {}

// Only badbit throws; end of file and failed formatted reads still show in the stream state alone.
void exec_stream_t::exceptions(bool enable) {
  const std::ios_base::iostate mask = enable ? std::ios_base::badbit : std::ios_base::goodbit;
  m_impl->in.exceptions(mask);
  m_impl->out.exceptions(mask);
  m_impl->err.exceptions(mask);
}
