#include "exec_child.h"

#include "exec_stream_error.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

enum step_t { step_cloexec = 1, step_dup0, step_dup1, step_dup2, step_exec, step_signals };

// The search that execvp makes, done before the fork. Unlike execvp, a file without a "#!"
// line is not handed to /bin/sh: nothing runs through a shell.
std::vector<std::string> searchTargets(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return {program};
  const char* env = getenv("PATH");
  const std::string path = env != nullptr ? env : "/bin:/usr/bin";
  std::vector<std::string> targets;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = path.find(':', start);
    const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    targets.push_back(dir.empty() ? program : dir + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return targets;
}

// write() until done; a child about to exit has nothing better to do with an error.
void writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

[[noreturn]] void fail(int status_fd, int step, int code) {
  const exec_child_t::report_t report{step, code};
  writeAll(status_fd, &report, sizeof report);
  _exit(255);
}

}  // namespace

exec_child_t::exec_child_t(const std::vector<std::string>& args, char** envp)
    : program_(args.empty() ? std::string() : args.front()), envp_(envp) {
  size_t total = 0;
  for (const std::string& a : args) total += a.size() + 1;
  arg_buffer_.resize(total);
  size_t at = 0;
  for (const std::string& a : args) {
    a.copy(arg_buffer_.data() + at, a.size());
    arg_buffer_[at + a.size()] = '\0';
    argv_.push_back(arg_buffer_.data() + at);
    at += a.size() + 1;
  }
  argv_.push_back(nullptr);
  targets_ = searchTargets(program_);
  for (const std::string& t : targets_) target_ptrs_.push_back(t.c_str());
}

void exec_child_t::run(int status_fd, int in_fd, int out_fd, int err_fd) const {
  // Every pipe end is close-on-exec already; this only keeps the status pipe so after dup2.
  if (fcntl(status_fd, F_SETFD, FD_CLOEXEC) == -1) fail(status_fd, step_cloexec, errno);

  // The children's own end of each pipe is first moved above 2, so that placing one onto its
  // number cannot overwrite another that happens to sit there (a service started with a
  // closed standard stream gets pipes at 0 to 2). The copies are close-on-exec as well.
  const int sources[3] = {in_fd, out_fd, err_fd};
  int high[3];
  for (int i = 0; i < 3; ++i) {
    high[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    if (high[i] == -1) fail(status_fd, step_dup0 + i, errno);
  }
  for (int i = 0; i < 3; ++i) {
    // dup2 clears close-on-exec on the new descriptor.
    while (dup2(high[i], i) == -1) {
      if (errno != EINTR) fail(status_fd, step_dup0 + i, errno);
    }
  }

  // The service ignores SIGPIPE and may block signals in its threads; the program should
  // start with the defaults, as from a terminal.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigset_t none;
  if (sigemptyset(&none) == -1 || sigaction(SIGPIPE, &dfl, nullptr) == -1 ||
      sigprocmask(SIG_SETMASK, &none, nullptr) == -1)
    fail(status_fd, step_signals, errno);

  // As execvp: a missing or unreadable file moves on to the next PATH entry, and EACCES
  // wins over the others when nothing could be executed.
  int code = ENOENT;
  bool denied = false;
  for (const char* target : target_ptrs_) {
    execve(target, argv_.data(), envp_);
    code = errno;
    if (code == EACCES) {
      denied = true;
      continue;
    }
    if (code == ENOENT || code == ENOTDIR || code == ESTALE || code == ENODEV || code == ETIMEDOUT) continue;
    break;
  }
  if (denied && (code == ENOENT || code == ENOTDIR || code == ESTALE || code == ENODEV || code == ETIMEDOUT))
    code = EACCES;
  fail(status_fd, step_exec, code);
}

std::string exec_child_t::report_text(const report_t& report) const {
  switch (report.step) {
    case step_cloexec:
      return os_error_t::compose(
          "exec_stream_t::start: unable to fcnth( status_pipe, F_SETFD, FD_CLOEXEC ) in child process",
          report.code);
    case step_dup0:
      return os_error_t::compose("exec_stream_t::start: unable to fcntl( .., F_DUPFD, 0 ) in child process",
                                 report.code);
    case step_dup1:
      return os_error_t::compose("exec_stream_t::start: unable to fcntl( .., F_DUPFD, 1 ) in child process",
                                 report.code);
    case step_dup2:
      return os_error_t::compose("exec_stream_t::start: unable to fcntl( .., F_DUPFD, 2 ) in child process",
                                 report.code);
    case step_signals:
      return os_error_t::compose("exec_stream_t::start: unable to reset signals in child process",
                                 report.code);
    case step_exec:
      return os_error_t::compose("exec_stream_t::start: exec in child process failed. " + program_,
                                 report.code);
    default:
      return "exec_stream_t::start: unknown exception in child process";
  }
}
