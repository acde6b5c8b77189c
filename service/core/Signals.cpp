/*
 * Turns process signals into an orderly shutdown or a last log record. The handler of a terminate
 * signal only puts the signal number into a pipe as one byte; a watcher thread reads it and calls
 * term_handler, which may use stdio and the logger because it runs on an ordinary thread. A fatal
 * signal cannot wait for another thread, so its handler builds the record on the stack and writes
 * it through a descriptor that prepareFatalLog must have opened before.
 */
#include "Signals.h"

#include "ServiceState.h"
#include "wisplog.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_fatalFd = -1;
bool g_termIgnored = false;

const int kTermSignals[] = {SIGINT, SIGHUP, SIGTERM};
const int kFatalSignals[] = {SIGABRT, SIGFPE, SIGILL, SIGSEGV};

void onTermSignal(int sig) {
  // write may change errno while the interrupted code is about to read its own value, so the old
  // value is put back at the end.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_pipe[1] >= 0) {
    ssize_t n = write(g_pipe[1], &b, 1);
    (void)n;
  }
  errno = saved;
}

// Signal-safe text building: no allocation, no locale, no stdio.
struct SafeBuf {
  // Not zero-terminated: len alone marks the end, and text beyond 256 bytes is dropped.
  char data[256];
  size_t len = 0;
  void add(const char* s) {
    while (*s != '\0' && len < sizeof data) data[len++] = *s++;
  }
  void addNum(long v, int width = 0) {
    // Digits are collected lowest first and copied out in reverse, so 7 with width 2 is stored as
    // '7', '0' and comes out as "07".
    char tmp[24];
    int n = 0;
    const bool neg = v < 0;
    // Negating as unsigned keeps the lowest long value defined, where -v would overflow.
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && n < 23);
    while (n < width && n < 23) tmp[n++] = '0';
    if (neg) add("-");
    while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
  }
};

// The UTC time as the log writes it, computed by hand (civil date from days).
void addLogTime(SafeBuf& b) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  long secs = static_cast<long>(ts.tv_sec);
  long days = secs / 86400;
  long rem = secs % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 s
  // becomes day -1, second 86399.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, which makes a leap day the last day of its counted year.
  // For 1970-01-01 this gives days 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
  // day 1, month 1 and, with the one added for January and February, year 1970.
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  b.addNum(year, 4);
  b.add("-");
  b.addNum(month, 2);
  b.add("-");
  b.addNum(day, 2);
  b.add(" ");
  b.addNum(rem / 3600, 2);
  b.add(":");
  b.addNum(rem % 3600 / 60, 2);
  b.add(":");
  b.addNum(rem % 60, 2);
  b.add("GMT");
}

void writeAll(int fd, const SafeBuf& b) {
  size_t done = 0;
  while (done < b.len) {
    const ssize_t n = write(fd, b.data + done, b.len - done);
    // An interrupted write is repeated and a short one continued; another error gives up the rest
    // of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void fatalRecord(const char* before, int num, const char* after) {
  const int fd = g_fatalFd;
  if (fd < 0 || !wisplog::GetInstance()->IsEnabled(LL_INFO)) return;
  SafeBuf b;
  // Puts the record on a line of its own even when the log ends in an unfinished line.
  b.add("\n");
  addLogTime(b);
  b.add("\tINFO\t-\t\"");
  b.add(before);
  b.addNum(num);
  b.add(after);
  b.add("\"");
  writeAll(fd, b);
}

void watch() {
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = read(g_pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    // Zero is no signal number, so the destructor uses it as the stop byte.
    if (n <= 0 || b == 0) return;
    term_handler(b);
  }
}

std::thread g_watcher;
}  // namespace

void term_handler(int sig) {
  printf("termination signal received, shutting down now %d\n", sig);
  fflush(stdout);
  wisplog::GetInstance()->LogFmt(LL_INFO, "", "term signal [%d] received - shutting down", sig);
  s_shutdown = true;
  interruptWorkerLoop();
}

void badexit_handler(int sig) {
  fatalRecord("Unhandled exception ", sig, "");
  SafeBuf out;
  out.add("termination signal received, shutting down now 9\n");
  writeAll(STDOUT_FILENO, out);
  fatalRecord("term signal [", 9, "] received - shutting down");
  s_shutdown = true;
  // _exit runs no destructors or atexit handlers, which could hang or fail again in a broken
  // process.
  _exit(1);
}

SignalHandlers::SignalHandlers() {
  // The pipe and its reader come before the first handler, so that a signal arriving during
  // construction is carried too.
  if (pipe2(g_pipe, O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  if (g_pipe[0] >= 0) g_watcher = std::thread(watch);
  for (int sig : kTermSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onTermSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    struct sigaction old;
    sigaction(sig, &sa, &old);
    // A signal the parent process had set to ignored, as nohup does with SIGHUP, stays ignored:
    // its former action is put back.
    if (old.sa_handler == SIG_IGN) {
      sigaction(sig, &old, nullptr);
      if (sig == SIGTERM) g_termIgnored = true;
    }
  }
  for (int sig : kFatalSignals) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = badexit_handler;
    sigemptyset(&sa.sa_mask);
    // The action returns to the default on entry, so the same signal does not enter
    // badexit_handler a second time.
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

SignalHandlers::~SignalHandlers() {
  // A late signal must not change the exit status of an ordered shutdown.
  for (int sig : kTermSignals) signal(sig, SIG_IGN);
  // The pipe keeps its order, so signals caught earlier still reach term_handler before the stop
  // byte ends the watcher. The descriptors are closed only after the join, because the watcher
  // reads from them until then.
  if (g_pipe[1] >= 0) {
    const unsigned char stop = 0;
    ssize_t n = write(g_pipe[1], &stop, 1);
    (void)n;
  }
  if (g_watcher.joinable()) g_watcher.join();
  for (int& fd : g_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  const int fd = g_fatalFd;
  g_fatalFd = -1;
  if (fd >= 0) close(fd);
}

void SignalHandlers::prepareFatalLog(const std::string& logPath) {
  const int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int old = g_fatalFd;
  // The new descriptor is in place before the old one is closed, so a fatal signal in between
  // never writes to a closed one. A failed open stores -1, and fatalRecord then writes nothing.
  g_fatalFd = fd;
  if (old >= 0) close(old);
}

void SignalHandlers::raiseTerminate() {
  if (!g_termIgnored) term_handler(SIGTERM);
}
