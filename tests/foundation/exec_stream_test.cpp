/*
 * Starts real child processes through exec_stream_t and checks argument splitting, streams,
 * time-outs, exit codes, signals and inherited descriptors. The children are cat, sh and a helper
 * program whose path is set at build time and whose first argument selects its behaviour. A test
 * starts a child, talks to it through in(), out() and err(), and calls close(), after which the
 * exit code can be read and the object can start another child. Data passes through a pump in the
 * background, so a failed write may surface only in a later call.
 */
#include "exec_stream.h"

#include "FileHelpers.h"
#include "TempDir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::TempDir;

namespace {

const std::string kHelper = KEL_EXEC_HELPER;

// The last read is usually short and fails, but gcount still tells how many bytes came. 200000
// bytes arrive as 24 full blocks and one of 3392; the following read yields 0 and ends the loop.
std::string readAll(std::istream& is) {
  std::string all;
  char buf[8192];
  while (is.read(buf, sizeof buf) || is.gcount() > 0) all.append(buf, static_cast<size_t>(is.gcount()));
  return all;
}

// Every argument is expected to end with a NUL, so empty ones survive: "a\0\0" gives "a" and "".
// Bytes after the last NUL are dropped.
std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> parts;
  std::string::size_type start = 0, end;
  while ((end = s.find('\0', start)) != std::string::npos) {
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Must produce the same pattern as the helper's print command. It restarts every 4096 characters:
// index 4095 gives '5' and index 4096 gives '0' again.
std::string digits(size_t n) {
  std::string s(n, '0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + (i % 4096) % 10);
  return s;
}

// Waits until the process is a zombie or gone; true when that happened in time.
bool awaitDeath(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The program name stands in parentheses and may itself contain spaces or a ')', so the search
    // runs from the end. The state letter follows two characters later.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// 0, 1 and 2, then whatever this process holds without close-on-exec: what any child inherits.
std::string inheritableDescriptors() {
  std::vector<int> fds{0, 1, 2};
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags != -1 && !(flags & FD_CLOEXEC)) fds.push_back(fd);
  }
  // Sorted as numbers, because as text "10" would come before "2" and the result would not match
  // the helper's list.
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += std::to_string(fd) + "\n";
  return text;
}

// Signal 0 is not delivered and only tests for the process. A zombie still counts as existing,
// which is how the tests notice a child that was not reaped.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Blocks until the helper has printed its id, so afterwards the child is known to be running.
pid_t readPid(exec_stream_t& es) {
  std::string line;
  std::getline(es.out(), line);
  return static_cast<pid_t>(std::stol(line));
}

}  // namespace

TEST(ExecStream, SplitsTheArgumentStringByItsRules) {
  // Inside quotes only \" is an escape: in "a\\"b" the first backslash stays and the second
  // escapes the quote, giving a\"b. A closing quote ends the argument even without a space, a
  // quote within a word is literal, and an unclosed one runs to the end.
  struct Case {
    const char* args;
    std::vector<std::string> expected;
  } cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"\"x\\\"y\"", {"x\"y"}},
      {"f\"g", {"f\"g"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"abc", {"abc"}},
      {"\"\"", {""}},
      {"\"a\\\\\"b\"", {"a\\\"b"}},
      {"\"a\\b\"", {"a\\b"}},
      {" \t\r\n\v ", {}},
      {"", {}},
      {"one\ttwo\nthree\vfour\rfive", {"one", "two", "three", "four", "five"}},
  };
  for (const Case& c : cases) {
    exec_stream_t es(kHelper, std::string("args ") + c.args);
    EXPECT_EQ(c.expected, splitNul(readAll(es.out()))) << c.args;
    EXPECT_TRUE(es.close());
  }
}

TEST(ExecStream, ProgramPathIsNeverSplitAndArgumentSourcesAreVerbatim) {
  TempDir tmp;
  const fs::path spaced = tmp / "with space" / "my helper";
  fs::create_directories(spaced.parent_path());
  fs::copy_file(kHelper, spaced);
  fs::permissions(spaced, fs::owner_all);

  exec_stream_t es(spaced.string(), "args x");
  EXPECT_EQ(std::vector<std::string>{"x"}, splitNul(readAll(es.out())));
  ASSERT_TRUE(es.close());

  const std::vector<std::string> args{"args", "a b", "\"q\"", "", "\\"};
  // Hands the strings over one by one without splitting. It works on iterators, so args has to
  // outlive it.
  exec_stream_t::next_arg_impl_t<std::vector<std::string>::const_iterator> source(args.begin(), args.end());
  es.start(kHelper, source);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), splitNul(readAll(es.out())));
  EXPECT_TRUE(es.close());
}

TEST(ExecStream, ExitCodesAfterClose) {
  exec_stream_t es;
  EXPECT_TRUE(es.close());  // idle
  for (int code : {0, 3, 255}) {
    es.start(kHelper, "exit " + std::to_string(code));
    ASSERT_TRUE(es.close());
    EXPECT_EQ(code, es.exit_code());
  }
  // The shell kills itself; without an exit status of its own the code reads as 0.
  es.start("/bin/sh", "-c \"kill -9 $$\"");
  ASSERT_TRUE(es.close());
  EXPECT_EQ(0, es.exit_code());  // ended by a signal

  es.start(kHelper, "drain");
  try {
    es.exit_code();
    ADD_FAILURE() << "exit_code of a running child";
  } catch (const exec_stream_t::error_t& e) {
    EXPECT_STREQ("exec_stream_t::exit_code: child process still running", e.what());
  }
  EXPECT_TRUE(es.close());  // closing stdin ends drain
}

TEST(ExecStream, MissingProgramIsReportedByTheChild) {
  const std::string enoent = std::string("\n") + strerror(ENOENT) + "\n[code 0x0002 (2)]";
  // The first name is a path, while the second has no slash and is looked up along PATH. Both must
  // end in the same message.
  for (const std::string program : {"/nonexistent/prog", "kel-no-such-program-4711"}) {
    exec_stream_t es;
    try {
      es.start(program, "a b");
      ADD_FAILURE() << program << " started";
    } catch (const std::exception& e) {
      // The child's own report, not the parent's time-out on the status pipe.
      EXPECT_EQ(
          "exec_stream_t::start: error in child process."
          "exec_stream_t::start: exec in child process failed. " +
              program + enoent,
          e.what());
    }
    es.start(kHelper, "exit 5");  // still usable
    ASSERT_TRUE(es.close());
    EXPECT_EQ(5, es.exit_code());
  }
}

TEST(ExecStream, FileWithoutInterpreterLineIsNotRunThroughAShell) {
  TempDir tmp;
  const fs::path script = tmp / "script";
  // execvp passes such a file to /bin/sh, which would create "ran"; its absence shows that this
  // does not happen.
  testsupport::writeFile(script, "touch " + (tmp / "ran").string() + "\n");
  fs::permissions(script, fs::owner_all);
  exec_stream_t es;
  try {
    es.start(script.string(), "");
    ADD_FAILURE() << "started";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("[code 0x0008 (8)]"));  // ENOEXEC
  }
  EXPECT_FALSE(fs::exists(tmp / "ran"));
}

TEST(ExecStream, EchoesThroughStdinInBothDirections) {
  exec_stream_t es("cat", "");
  es.in() << "hello\n";
  std::string line;
  ASSERT_TRUE(std::getline(es.out(), line));  // reading flushes stdin first
  EXPECT_EQ("hello", line);

  // Queued data is written out in full before stdin is closed.
  const std::string big = digits(1 << 20);
  es.in() << big;
  // cat ends only when its input ends; without this the readAll below would wait for more output.
  es.close_in();
  EXPECT_EQ(big, readAll(es.out()));
  EXPECT_TRUE(es.close());
  EXPECT_EQ(0, es.exit_code());
}

TEST(ExecStream, BufferLimitsHoldBackWithoutLosingData) {
  exec_stream_t es;
  es.set_buffer_limit(exec_stream_t::s_out, 10);
  es.start(kHelper, "print 200000");
  EXPECT_EQ(digits(200000), readAll(es.out()));
  ASSERT_TRUE(es.close());
  EXPECT_EQ(0, es.exit_code());

  // Small limits on both sides: each block waits for the pump, none is lost.
  es.set_buffer_limit(exec_stream_t::s_in | exec_stream_t::s_out, 16);
  es.start("cat", "");
  const std::string block = digits(3000);
  for (int i = 0; i < 6; ++i) {
    es.in() << block;
    // Reads exactly one block, since cat keeps running and there is no end of file to wait for.
    std::string echoed(block.size(), '\0');
    ASSERT_TRUE(es.out().read(&echoed[0], static_cast<std::streamsize>(echoed.size()))) << i;
    ASSERT_EQ(block, echoed) << i;
  }
  EXPECT_TRUE(es.close());
}

TEST(ExecStream, StdoutAndStderrOfAChildThatEndsAtOnce) {
  exec_stream_t es(kHelper, "print-err 7");
  EXPECT_EQ("", readAll(es.out()));
  EXPECT_EQ("0123456", readAll(es.err()));
  EXPECT_TRUE(es.close());
}

TEST(ExecStream, SilentChildMakesAReadTimeOut) {
  exec_stream_t es;
  es.set_wait_timeout(exec_stream_t::s_out, 200);
  es.start(kHelper, "drain");
  try {
    readAll(es.out());
    ADD_FAILURE() << "read returned";
  } catch (const exec_stream_t::error_t& e) {
    EXPECT_THAT(e.what(), StartsWith("thread_buffer_t::get: wait for got_data failed\n"));
    // 110 is ETIMEDOUT on Linux.
    EXPECT_THAT(e.what(), HasSubstr("[code 0x006e (110)]"));
  }
  EXPECT_TRUE(es.close());
  try {
    es.set_wait_timeout(exec_stream_t::s_out, 10);
  } catch (...) {
    ADD_FAILURE() << "time-outs are settable while idle";
  }
}

TEST(ExecStream, WritingAfterCloseInThrows) {
  exec_stream_t es(kHelper, "drain");
  es.close_in();
  // The flush forces the text out of the stream's buffer, where it could otherwise stay without an
  // error.
  EXPECT_THROW(es.in() << "late" << std::flush, std::exception);
  EXPECT_TRUE(es.in().bad());
  EXPECT_TRUE(es.close());

  // From here the same failure is only recorded in the stream state, not thrown.
  es.exceptions(false);
  es.start(kHelper, "drain");
  es.close_in();
  es.in() << "late" << std::flush;
  EXPECT_TRUE(es.in().bad());
  EXPECT_TRUE(es.close());
}

TEST(ExecStream, ChildThatExitsWhileStdinIsPendingGivesBrokenPipeNotSignal) {
  // The test process keeps the default SIGPIPE disposition: a signal would end it.
  exec_stream_t es(kHelper, "exit 0");
  std::string message;
  try {
    // 1 MiB exceeds the pipe's capacity, so part of it is still pending when the child is gone.
    // Depending on timing the error appears here or in close(), hence the two handlers and the
    // single message.
    es.in() << digits(1 << 20);
  } catch (const std::exception& e) {
    message = e.what();
  }
  try {
    es.close();  // reports the pump's failure once more when it joins the pump
  } catch (const std::exception& e) {
    if (message.empty()) message = e.what();
  }
  EXPECT_THAT(message, HasSubstr("thread_buffer_t::thread_func: write to child stdin failed"));
  EXPECT_THAT(message, HasSubstr("[code 0x0020 (32)]"));
  EXPECT_TRUE(es.close());
  EXPECT_EQ(0, es.exit_code());
}

TEST(ExecStream, ChildStartsWithDefaultSigpipeEvenWhenTheServiceIgnoresIt) {
  struct sigaction ignore = {}, old = {};
  // An ignored signal stays ignored across exec, so the child would inherit this unless the
  // disposition is reset before.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  exec_stream_t es;
  es.start(kHelper, "print 10000000");
  std::string head(10, '\0');
  es.out().read(&head[0], 10);
  ASSERT_TRUE(es.close());  // the read end goes away under the writing child
  sigaction(SIGPIPE, &old, nullptr);
  // Death by signal reads as 0. With SIGPIPE ignored, the helper would see a failing write and end
  // with another code.
  EXPECT_EQ(0, es.exit_code()) << "the child saw EPIPE instead of SIGPIPE";
}

TEST(ExecStream, KillIsReapedByCloseAndByTheDestructor) {
  pid_t pid;
  {
    exec_stream_t es(kHelper, "pid");
    pid = readPid(es);
    es.kill();
    EXPECT_EQ(0, es.exit_code());
    // Waits for the child to be dead but not yet reaped, so that the check after close() really
    // tests the reaping.
    ASSERT_TRUE(awaitDeath(pid));
    EXPECT_TRUE(es.close());
    EXPECT_FALSE(processExists(pid)) << "zombie left after close";
    es.kill();  // no child: nothing happens

    es.start(kHelper, "pid");
    pid = readPid(es);
    es.kill();
    // No close() this time: the destructor at the end of the block has to reap the child.
    ASSERT_TRUE(awaitDeath(pid));
  }
  EXPECT_FALSE(processExists(pid)) << "zombie left after destruction";
}

TEST(ExecStream, StartRefusesWhileThePreviousChildRuns) {
  exec_stream_t es;
  es.set_wait_timeout(exec_stream_t::s_child, 100);
  es.start(kHelper, "pid");  // ignores its stdin, so closing it does not end it
  const pid_t pid = readPid(es);
  try {
    es.start(kHelper, "exit 0");
    ADD_FAILURE() << "second start";
  } catch (const exec_stream_t::error_t& e) {
    // The running child must not be harmed by the refused start, as the next check confirms.
    EXPECT_STREQ("exec_stream_t::start: previous child process has not yet terminated", e.what());
  }
  EXPECT_TRUE(processExists(pid));
  es.kill();
  EXPECT_TRUE(es.close());
}

TEST(ExecStream, CloseDoesNotHangOnStdinThatTheChildNeverReads) {
  exec_stream_t es;
  es.set_wait_timeout(exec_stream_t::s_child, 200);
  es.start(kHelper, "pid");
  readPid(es);
  es.in() << digits(1 << 20);  // far more than the pipe holds
  // After the 200 ms for the child have passed, close() gives up and returns false, so the same
  // object can still kill the child and close again.
  EXPECT_FALSE(es.close());    // the pump is abandoned; the child still runs
  es.kill();
  EXPECT_TRUE(es.close());
}

TEST(ExecStream, ChildrenDoNotInheritEachOthersPipes) {
  exec_stream_t first("cat", "");
  exec_stream_t second(kHelper, "drain");  // would keep first's stdin open if it inherited it
  first.in() << "x";
  first.close_in();
  EXPECT_EQ("x", readAll(first.out()));
  EXPECT_TRUE(first.close());

  exec_stream_t third(kHelper, "fds");
  // The helper lists the descriptors it has open. They are compared with a computed list, not with
  // 0 to 2, since the test process may itself have been started with further inheritable ones.
  EXPECT_EQ(inheritableDescriptors(), readAll(third.out()));
  EXPECT_TRUE(second.close());
}
