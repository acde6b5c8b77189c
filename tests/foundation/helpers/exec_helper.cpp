// A small program for the child-process tests. Modes:
//   print N      N bytes of digits on stdout, then exit 0 (exit 3 when a write fails)
//   print-err N  the same on stderr
//   exit N       exit with status N
//   args ...     every further argument, each followed by a NUL, on stdout
//   pid          its process id and a line feed on stdout, then wait for a signal
//   drain        read stdin to its end, write nothing, exit 0
//   fds          the numbers of its open descriptors, one per line
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) return 3;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int print(int fd, long n) {
  char block[4096];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<char>('0' + i % 10);
  while (n > 0) {
    const size_t chunk = n < static_cast<long>(sizeof block) ? static_cast<size_t>(n) : sizeof block;
    if (writeAll(fd, block, chunk) != 0) return 3;
    n -= static_cast<long>(chunk);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  const long n = argc > 2 ? strtol(argv[2], nullptr, 10) : 0;
  if (mode == "print") return print(1, n);
  if (mode == "print-err") return print(2, n);
  if (mode == "exit") return static_cast<int>(n);
  if (mode == "args") {
    for (int i = 2; i < argc; ++i)
      if (writeAll(1, argv[i], strlen(argv[i]) + 1) != 0) return 3;
    return 0;
  }
  if (mode == "pid") {
    const std::string line = std::to_string(getpid()) + "\n";
    writeAll(1, line.data(), line.size());
    for (;;) pause();
  }
  if (mode == "drain") {
    char buf[4096];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
  }
  if (mode == "fds") {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return 4;
    const int own = dirfd(d);
    std::vector<int> fds;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.' && atoi(e->d_name) != own) fds.push_back(atoi(e->d_name));
    }
    closedir(d);
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) out += std::to_string(fd) + "\n";
    return writeAll(1, out.data(), out.size());
  }
  return 101;
}
