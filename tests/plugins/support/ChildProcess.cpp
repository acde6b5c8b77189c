/*
 * Starts a program with posix_spawnp, optionally with its standard output on a pipe, and collects
 * its exit status. The parent keeps only the pipe's read end, so readLine and readAll end once the
 * child's side is closed. waitExit marks the child as reaped, which keeps the destructor from
 * signalling a pid the system may have given to another process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace plugintest {

namespace {

// The pointers lead into `words`, which must outlive the spawn call; the closing null ends argv.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(&w[0]);
  out.push_back(nullptr);
  return out;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool captureStdout) {
  std::vector<std::string> words = argv;
  std::vector<char*> args = pointers(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (captureStdout) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  }
  const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, read would never report the end of the output.
  if (captureStdout) {
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  if (rc != 0) {
    if (out_ >= 0) ::close(out_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::readLine() {
  std::string line;
  char c = 0;
  while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

std::string ChildProcess::readAll() {
  std::string all;
  char buf[4096];
  for (ssize_t n; out_ >= 0 && (n = ::read(out_, buf, sizeof buf)) > 0;)
    all.append(buf, static_cast<std::size_t>(n));
  return all;
}

int ChildProcess::waitExit() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return statusOf(status);
}

int runCommand(const std::vector<std::string>& argv, std::string* output) {
  ChildProcess child(argv, output != nullptr);
  // The pipe is drained before the wait, because a child blocked on a full pipe would never exit.
  if (output != nullptr) {
    output->clear();
    *output = child.readAll();
  }
  return child.waitExit();
}

}  // namespace plugintest
