#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The part of starting a child that runs between fork and exec. In a threaded process only
// system calls are safe there (another thread may hold the allocator's lock at the fork), so
// everything the child needs is prepared here beforehand, and the child reports a failure as
// two numbers that the parent turns into text.
class exec_child_t {
 public:
  struct report_t {
    int32_t step;  // which step failed, see the .cpp
    int32_t code;  // errno of that step
  };

  // args holds the program first; envp is used as it is.
  exec_child_t(const std::vector<std::string>& args, char** envp);

  // In the child: puts the three descriptors onto 0, 1 and 2 and executes the program. On
  // failure writes one report_t to status_fd and ends with status 255. Never returns.
  [[noreturn]] void run(int status_fd, int in_fd, int out_fd, int err_fd) const;

  // The text of a child's report, as the child would have written it.
  std::string report_text(const report_t& report) const;

 private:
  std::string program_;
  std::vector<char> arg_buffer_;      // every argument with its NUL, one after another
  std::vector<char*> argv_;           // into arg_buffer_, then null
  std::vector<std::string> targets_;  // files to try, in PATH order
  std::vector<const char*> target_ptrs_;
  char** envp_;
};
