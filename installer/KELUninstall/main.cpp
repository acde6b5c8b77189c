// KELUninstall: runs the removal script that lies beside it and ends with its status.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  std::error_code ec;
  // The link gives the full path of the running program, while argv[0] may be a bare name found
  // through PATH.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "KELUninstall: cannot find its own folder" << std::endl;
    return 1;
  }
  const std::string script = (self.parent_path() / "uninstall.sh").string();
  std::vector<std::string> args = {"/bin/sh", script};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> cargs;
  // These pointers refer into the strings of args, so args must not change from here until the
  // spawn.
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, cargs.data(), environ) != 0) {
    std::cerr << "KELUninstall: cannot run " << script << std::endl;
    return 1;
  }
  int status = 0;
  // A signal can interrupt the wait and make it return -1, so it is repeated.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A script killed by a signal is reported the shell's way: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
