/*
 * Exercises the file helpers on real files: copying, renaming, removing, measuring, path clean-up
 * and the stdio wrappers. Tests on the PathsTest fixture work in a temporary folder that also
 * holds the log, so they can check the result on disk and the record written about it together.
 * Many cases are about failure: a full volume, a busy or linked destination, a cancelled copy or a
 * missing buffer must be reported and must leave no half-written file. Small mounted volumes, a
 * child process and a named pipe bring those conditions about on purpose.
 */
#include "PathUtil.h"
#include "wisplog.h"
#include "xfile.h"

#include "FileHelpers.h"
#include "FullVolume.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

class PathsTest : public ::testing::Test {
 protected:
  // The logger is one shared instance, so it is pointed at this test's own folder before each
  // test. Otherwise Logged would also find records left by earlier tests, and the checks that
  // something was not logged would mean nothing.
  void SetUp() override {
    ASSERT_EQ(0,
              wisplog::GetInstance()->Init((dir_ / "log" / "wisp.log").string().c_str(), LL_DBG4, 1000000));
  }
  std::string LogText() const { return readFile(dir_ / "log" / "wisp.log"); }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }
  // Names may contain folders, as in "src/sub/three"; the tests rely on writeFile to create them.
  fs::path Make(const std::string& name, const std::string& content) const {
    writeFile(dir_ / name, content);
    return dir_ / name;
  }

  TempDir dir_;
};

TEST_F(PathsTest, CopyFileCreatesTheFolderAndHonoursFailIfExists) {
  const fs::path src = Make("src.bin", "new content");
  const fs::path dst = dir_ / "a" / "b" / "dst.bin";
  // Neither "a" nor "a/b" exists yet, so the copy has to create both.
  ASSERT_TRUE(PathUtil::CopyFile(src, dst, true));
  EXPECT_EQ("new content", readFile(dst));

  writeFile(dst, "old");
  EXPECT_FALSE(PathUtil::CopyFile(src, dst, true));
  EXPECT_EQ("old", readFile(dst));
  EXPECT_TRUE(Logged("\tERROR\t-\t\"failed to copy [" + src.string() + "]->[" + dst.string() + "]:["));

  EXPECT_TRUE(PathUtil::CopyFile(src, dst, false));
  EXPECT_EQ("new content", readFile(dst));
}

// The library's own copy fails between file systems on current kernels; media are always another one.
TEST_F(PathsTest, CopiesOntoAnotherFileSystemAndRemovesACopyThatDidNotFit) {
  // Sized so that two copies of the 100 KiB file and the log fit into 256 KiB, while the 512 KiB
  // file further down cannot.
  FullVolume volume(dir_ / "vol", 256 * 1024);
  REQUIRE_FULL_VOLUME(volume);
  std::string content(100 * 1024, '\0');
  // i * 7 alone would repeat every 256 bytes. The slowly growing second term makes neighbouring
  // blocks differ, so a block that is skipped or written twice shows up in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const fs::path src = Make("src.bin", content);
  ASSERT_TRUE(PathUtil::CopyFile(src, dir_ / "vol" / "new" / "a.bin", true));
  EXPECT_EQ(content, readFile(dir_ / "vol" / "new" / "a.bin"));
  writeFile(dir_ / "vol" / "b.bin", "old");
  ASSERT_TRUE(PathUtil::CopyFile(src, dir_ / "vol" / "b.bin", false));
  EXPECT_EQ(content, readFile(dir_ / "vol" / "b.bin"));
  ASSERT_EQ(0, PathUtil::CopyDirectory(dir_ / "log", dir_ / "vol" / "log"));
  EXPECT_TRUE(fs::exists(dir_ / "vol" / "log" / "wisp.log"));

  const fs::path big = Make("big.bin", std::string(512 * 1024, 'x'));
  EXPECT_FALSE(PathUtil::CopyFile(big, dir_ / "vol" / "big.bin", true));
  EXPECT_FALSE(fs::exists(dir_ / "vol" / "big.bin"));
  // CopyBytes returns the error code itself, so the cause can be checked here and not just the
  // failure. The partial file must be gone at this level too.
  EXPECT_EQ(boost::system::errc::no_space_on_device,
            PathUtil::CopyBytes(big, dir_ / "vol" / "c.bin", true).value());
  EXPECT_FALSE(fs::exists(dir_ / "vol" / "c.bin"));
}

TEST_F(PathsTest, CopyFileFailures) {
  // A file where a folder is needed makes the copy fail even for root, which a folder without
  // write permission would not.
  const fs::path blocker = Make("blocker", "a file, not a folder");
  EXPECT_FALSE(PathUtil::CopyFile(dir_ / "missing", dir_ / "out", false));
  EXPECT_FALSE(Logged("failed to copy"));  // a missing source is no error record
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  EXPECT_FALSE(PathUtil::CopyFile(blocker, blocker / "out", false));
  EXPECT_TRUE(Logged("failed to copy [" + blocker.string() + "]->[" + (blocker / "out").string() + "]:["));
}

TEST_F(PathsTest, CopyFileSetSkipsMissingNamesAndReturnsZero) {
  Make("src/a", "A");
  Make("src/b", "B");
  Make("dst/b", "stale");
  // The list ends at the null pointer. "missing" stands in the middle to show that the names after
  // it are still copied.
  const char* const names[] = {"a", "missing", "b", nullptr};
  EXPECT_EQ(0, PathUtil::CopyFileSet(dir_ / "src", dir_ / "dst", names));
  EXPECT_EQ("A", readFile(dir_ / "dst" / "a"));
  EXPECT_EQ("B", readFile(dir_ / "dst" / "b"));
  EXPECT_FALSE(fs::exists(dir_ / "dst" / "missing"));
  // A null list counts as an empty one.
  EXPECT_EQ(0, PathUtil::CopyFileSet(dir_ / "src", dir_ / "dst", nullptr));
}

TEST_F(PathsTest, CopyDirectoryCopiesTheTopLevelFiles) {
  // A missing source folder is a success with nothing to do, and the destination folder is not
  // created for it.
  EXPECT_EQ(0, PathUtil::CopyDirectory(dir_ / "missing", dir_ / "never"));
  EXPECT_FALSE(fs::exists(dir_ / "never"));

  Make("src/one", "1");
  Make("src/two", "22");
  Make("src/sub/three", "333");
  const fs::path outside = Make("outside", "linked");
  fs::create_symlink(outside, dir_ / "src" / "link");
  Make("dst/one", "stale");
  // Just the files directly in src are taken: "sub" is left out, while a link to a file goes along
  // and reads as its target's content.
  ASSERT_EQ(0, PathUtil::CopyDirectory(dir_ / "src", dir_ / "dst" / "deeper"));
  EXPECT_EQ("1", readFile(dir_ / "dst" / "deeper" / "one"));
  EXPECT_EQ("22", readFile(dir_ / "dst" / "deeper" / "two"));
  EXPECT_EQ("linked", readFile(dir_ / "dst" / "deeper" / "link"));
  EXPECT_FALSE(fs::exists(dir_ / "dst" / "deeper" / "sub"));

  // The same copy into a folder that already exists replaces the stale file there.
  ASSERT_EQ(0, PathUtil::CopyDirectory(dir_ / "src", dir_ / "dst"));
  EXPECT_EQ("1", readFile(dir_ / "dst" / "one"));
}

// What a caller takes back after a failure: the folders the copy made, then the
// files it wrote in full, and nothing it left out or could not write.
TEST_F(PathsTest, CopyDirectoryNamesWhatItWrote) {
  Make("src/a", "A");
  Make("src/b", "B");
  Make("src/skip", "S");
  Make("src/sub/c", "C");
  std::vector<fs::path> written;
  // Neither "new" nor "new/deeper" exists, so both are listed before the files a and b, which
  // makes 4. The trailing slash must not add an entry of its own.
  ASSERT_EQ(
      0, PathUtil::CopyDirectory(dir_ / "src", (dir_ / "new" / "deeper").string() + "/", {"skip"}, written));
  ASSERT_EQ(4u, written.size());
  EXPECT_EQ(dir_ / "new", written[0]);
  EXPECT_EQ(dir_ / "new" / "deeper", written[1]);
  // Compared as a set, because a folder's entries are read in no fixed order.
  EXPECT_EQ((std::set<std::string>{"a", "b"}),
            (std::set<std::string>{written[2].filename().string(), written[3].filename().string()}));
  EXPECT_FALSE(fs::exists(dir_ / "new" / "deeper" / "skip"));

  fs::create_directories(dir_ / "full" / "b");  // a folder where a file goes
  EXPECT_EQ(-1, PathUtil::CopyDirectory(dir_ / "src", dir_ / "full", {"skip"}, written));
  // The order in which the folder is read decides whether "a" was copied before "b" failed, so the
  // list may be empty or hold just "a". Paths from the first call would fail here: the list has to
  // start afresh with each call.
  for (const auto& p : written) EXPECT_EQ(dir_ / "full" / "a", p);
  EXPECT_TRUE(fs::is_directory(dir_ / "full" / "b"));
}

TEST_F(PathsTest, CopyDirectoryStopsAtTheFirstFailedCopy) {
  Make("src/one", "1");
  const fs::path blocker = Make("blocker", "a file, not a folder");
  EXPECT_EQ(-1, PathUtil::CopyDirectory(dir_ / "src", blocker));
  EXPECT_EQ("a file, not a folder", readFile(blocker));
  EXPECT_TRUE(Logged("failed to copy ["));
}

struct ProgressSeen {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
};

// Returning 0 lets the copy go on; CancelAtOnce further down returns 1 to stop it.
int Record(void* ctx, uint64_t done, uint64_t total) {
  static_cast<ProgressSeen*>(ctx)->calls.emplace_back(done, total);
  return 0;
}

TEST_F(PathsTest, CopyFileWithProgressCopiesWholeFiles) {
  // Several MiB plus 17 bytes, so that the last piece is a short one.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  const fs::path src = Make("big.bin", content);
  ProgressSeen seen;
  ASSERT_TRUE(PathUtil::CopyFileWithProgress(src, dir_ / "new" / "big.bin", &Record, &seen));
  EXPECT_EQ(content, readFile(dir_ / "new" / "big.bin"));
  // How often the callback comes is left open, even whether it comes at all. What it reports must
  // never exceed the file size, and the total must stay the same throughout.
  for (const auto& c : seen.calls) {
    EXPECT_LE(c.first, content.size());
    EXPECT_EQ(content.size(), c.second);
  }

  // Without a callback, and over an existing longer file (truncated first).
  writeFile(dir_ / "small.out", std::string(10000, 'x'));
  // Four bytes over 10000: without truncation the old tail would still follow "tiny".
  ASSERT_TRUE(PathUtil::CopyFileWithProgress(Make("small", "tiny"), dir_ / "small.out", nullptr, nullptr));
  EXPECT_EQ("tiny", readFile(dir_ / "small.out"));
}

// Reads into a buffer that starts inside a page ran at a quarter of the speed here.
TEST(CopyBuffer, IsPageAlignedAndWholeBlocks) {
  const size_t kBlock = PathUtil::CopyBuffer::kBlock;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Sizes are rounded up to whole blocks and never come out as zero: 0 and 1 give one block,
  // kBlock + 1 gives two, and one byte less than 1 MiB gives the full MiB.
  const struct {
    size_t asked, size;
  } cases[] = {{0, kBlock},        {1, kBlock},
               {kBlock, kBlock},   {kBlock + 1, 2 * kBlock},
               {1 << 20, 1 << 20}, {(1 << 20) - 1, 1 << 20}};
  for (const auto& c : cases) {
    PathUtil::CopyBuffer buf(c.asked);
    EXPECT_EQ(c.size, buf.size()) << c.asked;
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buf.data()) % page) << c.asked;
    std::fill(buf.data(), buf.data() + buf.size(), 'x');  // all of it is the buffer's
  }
}

// The copies fill whole blocks before they write: files ending on, before and after a block's
// edge come out whole.
TEST_F(PathsTest, CopiesAreWholeAtEveryBlockEdge) {
  const size_t kBlock = PathUtil::CopyBuffer::kBlock;
  // Besides the edges of one block, the sizes surround 1 MiB, and the last is 2 MiB plus 4097
  // bytes, which ends in an odd remainder.
  for (const size_t size : {size_t{1}, kBlock - 1, kBlock, kBlock + 1, size_t{1 << 20} - 1, size_t{1 << 20},
                            size_t{1 << 20} + 1, size_t{2 << 20} + 4097}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + i / 4093);
    const fs::path src = Make("edge.bin", content);
    ASSERT_TRUE(PathUtil::CopyFile(src, dir_ / "plain.bin", false)) << size;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content; the size
    // is enough to find the case.
    EXPECT_TRUE(content == readFile(dir_ / "plain.bin")) << size;
    ASSERT_TRUE(PathUtil::CopyFileWithProgress(src, dir_ / "progress.bin", nullptr, nullptr)) << size;
    EXPECT_TRUE(content == readFile(dir_ / "progress.bin")) << size;
  }
}

TEST_F(PathsTest, CopyFileWithProgressRefusesEmptyOrMissingSources) {
  // The context is null, and Record would write through it, so this also depends on the callback
  // not being called for a refused source.
  EXPECT_FALSE(PathUtil::CopyFileWithProgress(Make("empty", ""), dir_ / "out1", &Record, nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "out1"));  // no worker ran
  EXPECT_FALSE(PathUtil::CopyFileWithProgress(dir_ / "missing", dir_ / "out2", &Record, nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "out2"));
  EXPECT_TRUE(Logged("\"File size of source directory error.  total size: '0'  error: '"));
}

TEST_F(PathsTest, CopyFileWithProgressReportsAnUnwritableDestination) {
  const fs::path blocker = Make("blocker", "a file, not a folder");
  EXPECT_FALSE(PathUtil::CopyFileWithProgress(Make("src", "data"), blocker / "out", nullptr, nullptr));
  EXPECT_TRUE(Logged("Failed to open file for write " + (blocker / "out").string()));
  // The source "data" has 4 bytes, and none were written because the destination never opened.
  EXPECT_TRUE(Logged("File not copied completely. 0 of 4 bytes copied."));
}

// A program that runs from a file: while it runs, nobody (root neither) may open that file for
// writing (ETXTBSY).
class RunningProgram {
 public:
  // The single argument is the number of seconds to sleep, since the test starts a copy of
  // /bin/sleep. Ten minutes is far longer than the test needs; the destructor ends the child
  // earlier.
  explicit RunningProgram(const fs::path& program) {
    const std::string p = program.string();
    char* const argv[] = {const_cast<char*>(p.c_str()), const_cast<char*>("600"), nullptr};
    // posix_spawn returns once the child has executed the file.
    if (posix_spawn(&pid_, p.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningProgram() {
    // Must come before the kill: a pid of -1 there would send the signal to every process this
    // user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Reaps the child, so that no zombie stays behind and the program file is no longer in use
    // once the destructor returns.
    waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same pid a second time.
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The size alone does not tell a copy: a destination that cannot be written but happens to have
// the source's size keeps its old bytes, and that is a failure.
TEST_F(PathsTest, CopyFileWithProgressFailsWhenTheDestinationCannotBeWritten) {
  const fs::path busy = dir_ / "busy";
  fs::copy_file("/bin/sleep", busy);
  const std::string old = readFile(busy);
  // Declared in the test body, so the child is gone before the fixture removes the folder that
  // holds its file.
  RunningProgram program(busy);
  ASSERT_TRUE(program.running());
  // The same length as the busy file but other bytes: a check that compared just the sizes
  // afterwards would take this for a finished copy.
  const fs::path src = Make("src.bin", std::string(old.size(), 'n'));
  EXPECT_FALSE(PathUtil::CopyFileWithProgress(src, busy, nullptr, nullptr));
  EXPECT_EQ(old, readFile(busy));
  EXPECT_TRUE(Logged("Failed to open file for write " + busy.string()));
}

// A copy onto the source itself, however the destination is spelt, must fail and leave the file whole.
TEST_F(PathsTest, CopyOntoItselfFailsAndKeepsTheFile) {
  const fs::path src = Make("data/src.bin", "precious");
  fs::create_hard_link(src, dir_ / "data" / "hard");
  fs::create_symlink(src, dir_ / "data" / "soft");
  // Comparing the path text would catch only the first spelling. The others need the identity of
  // the file, and it has to be checked before the destination is truncated, because that would
  // empty the source as well.
  const fs::path spellings[] = {src, dir_ / "data" / "." / "src.bin",
                                dir_ / "data" / ".." / "data" / "src.bin", dir_ / "data" / "hard",
                                dir_ / "data" / "soft"};
  for (const fs::path& dst : spellings) {
    EXPECT_FALSE(PathUtil::CopyFile(src, dst, false)) << dst;
    EXPECT_EQ("precious", readFile(src)) << dst;
    EXPECT_FALSE(PathUtil::CopyFileWithProgress(src, dst, nullptr, nullptr)) << dst;
    EXPECT_EQ("precious", readFile(src)) << dst;
  }
  // Here each file in the folder would be copied onto itself, so the whole call must fail.
  EXPECT_EQ(-1, PathUtil::CopyDirectory(dir_ / "data", dir_ / "data"));
  EXPECT_EQ("precious", readFile(src));
  EXPECT_TRUE(Logged("failed to copy [" + src.string() + "]->[" + src.string() +
                     "]:[source and destination are the same file]"));
}

struct CancelProbe {
  std::promise<void> cancelled;
  std::atomic<int> calls{0};
};

int CancelAtOnce(void* ctx, uint64_t, uint64_t) {
  auto* probe = static_cast<CancelProbe*>(ctx);
  // Only the first call sets the promise, since setting it twice throws. The counter then shows
  // whether the callback was called again after it had asked to stop.
  if (probe->calls++ == 0) probe->cancelled.set_value();
  return 1;
}

// The destination is a pipe that nobody drains until the cancel came, so the
// copy is certainly still running when the callback asks it to stop.
TEST_F(PathsTest, CancelledCopyStopsAndReportsFailure) {
  // Far more than a pipe can hold, so the writer has to block until the reader starts to drain.
  const size_t kSize = 16 * 1024 * 1024;
  const fs::path src = Make("big.bin", std::string(kSize, 'c'));
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(0, mkfifo(pipe.string().c_str(), 0600));

  CancelProbe probe;
  // Opening a pipe waits for the other end, so the reader needs a thread of its own. It opens the
  // pipe to let the copy start, but reads nothing until the cancel has come.
  std::future<size_t> drained = std::async(std::launch::async, [&] {
    std::unique_ptr<FILE, int (*)(FILE*)> in(fopen(pipe.string().c_str(), "rb"), &fclose);
    probe.cancelled.get_future().wait();
    size_t total = 0;
    char buf[65536];
    for (size_t n; in && (n = fread(buf, 1, sizeof buf, in.get())) > 0;) total += n;
    return total;
  });

  EXPECT_FALSE(PathUtil::CopyFileWithProgress(src, pipe, &CancelAtOnce, &probe));
  // Returns once the copy has closed its end, because the reader runs until end of file.
  const size_t copied = drained.get();
  // Some data already under way may still arrive after the cancel, hence a limit of 2 MiB out of
  // 16 rather than an exact count.
  EXPECT_LE(copied, 2u * 1024 * 1024) << "the copy ran on after the cancel";
  EXPECT_EQ(1, probe.calls.load());
  EXPECT_TRUE(Logged("\tWARN\t-\t\"File copy cancelled\""));
}

// A copy that cannot finish leaves nothing of itself behind: a half-written file on a medium
// would pass for the whole one.
TEST_F(PathsTest, FailedCopiesRemoveTheirPartialFile) {
  // The source is 2 MiB and the volume 512 KiB, so each copy starts to write and then runs out of
  // room.
  FullVolume volume(dir_ / "vol", 512 * 1024);
  REQUIRE_FULL_VOLUME(volume);
  const fs::path big = Make("big.bin", std::string(2 * 1024 * 1024, 'b'));
  const struct {
    const char* name;
    fs::path dst;
    std::function<bool(const fs::path& dst)> copy;
  } cases[] = {
      {"a full medium, with progress", dir_ / "vol" / "p.bin",
       [&](const fs::path& dst) { return PathUtil::CopyFileWithProgress(big, dst, nullptr, nullptr); }},
      {"a full medium, overwriting", dir_ / "vol" / "old.bin",
       [&](const fs::path& dst) { return PathUtil::CopyFileWithProgress(big, dst, nullptr, nullptr); }},
      {"a full medium, by bytes", dir_ / "vol" / "f.bin",
       [&](const fs::path& dst) { return PathUtil::CopyFile(big, dst, false); }},
  };
  // Gives the overwriting case a file to replace. Its old content is lost once the copy has begun,
  // so here too nothing may remain under that name.
  writeFile(dir_ / "vol" / "old.bin", "old");
  for (const auto& c : cases) {
    EXPECT_FALSE(c.copy(c.dst)) << c.name;
    EXPECT_FALSE(fs::exists(c.dst)) << c.name;
  }
}

// The copy buffer comes before the destination is emptied: a copy that cannot get its buffer
// reports it and leaves the old file whole (it must not throw through the copies that promise
// not to). Run in a child whose address space has no room left for the buffer.
TEST_F(PathsTest, ACopyWithoutItsBufferLeavesTheDestinationWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when the address space runs out";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process when the address space runs out";
#endif
#endif
  const fs::path src = Make("src.bin", std::string(4 * 1024 * 1024, 's'));
  const fs::path dst = Make("dst.bin", "old contents");
  std::string status = readFile("/proc/self/status");
  const size_t at = status.find("VmSize:");
  ASSERT_NE(std::string::npos, at);
  // The 7 skips "VmSize:"; stoull passes over the blanks and stops at the unit. The value is in
  // KiB.
  const unsigned long long vmKiB = std::stoull(status.substr(at + 7));
  // Starts at 10 to stay clear of the usual exit codes 0 and 1, so that an ordinary exit is not
  // taken for an outcome.
  enum Outcome { kRefused = 10, kCopied, kTruncated, kThrew };
  // The limit set below would starve the rest of the test program, so it applies to a child.
  // Expectations that failed there would not reach the parent, so the child reports through its
  // exit code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);  // the wait below ends even if the copy never does
    // The address space is used up in pieces smaller than the copy's buffer: small requests still
    // find room, the buffer does not.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    std::vector<void*> hog;
    // Reserved before the limit is set, because growing the vector later would itself need memory.
    // The capacity of 65536 pieces of 256 KiB is 16 GiB, far beyond what the limit lets through,
    // so the loop ends at a failed malloc.
    hog.reserve(1 << 16);
    // Leaves 8192 KiB above the size measured before the fork, room for roughly 32 of the pieces
    // below.
    const rlimit limit{(vmKiB + 8192) * 1024, (vmKiB + 8192) * 1024};
    setrlimit(RLIMIT_AS, &limit);
    while (hog.size() < hog.capacity())
      if (void* p = malloc(256 * 1024))
        hog.push_back(p);
      else
        break;
    int outcome = kCopied;
    try {
      const bool copied = PathUtil::CopyFile(src, dst, false);
      // A refusal counts only if the old content is still there; the same false with an emptied
      // file is reported as kTruncated.
      if (!copied) outcome = readFile(dst) == "old contents" ? kRefused : kTruncated;
    } catch (...) {
      outcome = kThrew;
    }
    // _exit runs no destructors and flushes no stdio buffers, so the child neither deletes the
    // parent's temporary folder nor prints buffered test output twice.
    _exit(outcome);
  }
  int wstatus = 0;
  ASSERT_EQ(child, waitpid(child, &wstatus, 0));
  ASSERT_TRUE(WIFEXITED(wstatus)) << "the child ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(kRefused, WEXITSTATUS(wstatus));
  EXPECT_TRUE(readFile(dst) == "old contents");
}

TEST_F(PathsTest, RenameReplacesTheDestination) {
  const fs::path src = Make("a", "moved");
  Make("b", "replaced");
  ASSERT_TRUE(PathUtil::Rename(src, dir_ / "b"));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ("moved", readFile(dir_ / "b"));

  // RenameFile is the variant that takes strings; here the destination does not exist yet.
  ASSERT_TRUE(PathUtil::RenameFile((dir_ / "b").string(), (dir_ / "c").string()));
  EXPECT_EQ("moved", readFile(dir_ / "c"));
}

TEST_F(PathsTest, RenameOntoItselfKeepsTheFile) {
  const fs::path src = Make("data/a", "kept");
  // The source and destination are one entry under different spellings. Clearing the destination
  // before the rename would delete the file itself.
  for (const fs::path& dst : {src, dir_ / "data" / "." / "a", dir_ / "data" / ".." / "data" / "a"}) {
    EXPECT_TRUE(PathUtil::Rename(src, dst)) << dst;
    EXPECT_EQ("kept", readFile(src)) << dst;
  }
  // Two hard links of one file are two entries: the rename leaves one.
  fs::create_hard_link(src, dir_ / "data" / "b");
  // POSIX rename() reports success and changes nothing when both names are links to the same file,
  // so Rename has to see to it that the source entry goes.
  EXPECT_TRUE(PathUtil::Rename(src, dir_ / "data" / "b"));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ("kept", readFile(dir_ / "data" / "b"));
}

TEST_F(PathsTest, RenameFailures) {
  EXPECT_FALSE(PathUtil::Rename(dir_ / "missing", dir_ / "x"));
  EXPECT_TRUE(
      Logged("failed to rename [" + (dir_ / "missing").string() + "]->[" + (dir_ / "x").string() + "]:["));
  const fs::path blocker = Make("blocker", "a file, not a folder");
  EXPECT_FALSE(PathUtil::RenameFile(Make("src", "s").string(), (blocker / "x").string()));
  // A rename that fails must leave the source where it was.
  EXPECT_TRUE(fs::exists(dir_ / "src"));
}

TEST_F(PathsTest, RemoveTakesWholeTreesAndMissingPathsAreDone) {
  Make("tree/a", "1");
  Make("tree/sub/b", "2");
  EXPECT_TRUE(PathUtil::Remove(dir_ / "tree"));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_TRUE(PathUtil::Remove(Make("file", "x")));
  EXPECT_FALSE(fs::exists(dir_ / "file"));
  EXPECT_TRUE(PathUtil::Remove(dir_ / "missing"));
  // Removing a missing path is a success and leaves no record in the log.
  EXPECT_FALSE(Logged("remove"));
}

TEST_F(PathsTest, RemoveGivesUpAfterFourTries) {
  // Not even root may remove a file of the process file system.
  EXPECT_FALSE(PathUtil::Remove("/proc/version"));
  // Checks the final error record; the number of tries itself is not measured.
  EXPECT_TRUE(Logged("\tERROR\t-\t\"failed to remove [/proc/version]:["));
  EXPECT_TRUE(fs::exists("/proc/version"));
}

TEST_F(PathsTest, DirectorySizeCountsRegularFiles) {
  EXPECT_EQ(0u, PathUtil::DirectorySize(dir_ / "missing", true));
  Make("tree/a", std::string(10, 'a'));
  Make("tree/.hidden", std::string(5, 'h'));
  Make("tree/sub/b", std::string(20, 'b'));
  Make("tree/sub/deeper/.h2", std::string(7, 'h'));
  Make("tree/.dotdir/c", std::string(3, 'c'));  // a dot folder's files still count
  const fs::path outsideFile = Make("outside/file", std::string(100, 'o'));
  Make("outside/dir/big", std::string(1000, 'o'));
  fs::create_symlink(outsideFile, dir_ / "tree" / "filelink");
  fs::create_directory_symlink(dir_ / "outside" / "dir", dir_ / "tree" / "dirlink");
  // With true, files whose own name starts with a dot are left out: 10 for a, 20 for sub/b, 3 for
  // .dotdir/c and 100 through the file link make 133. The 1000 bytes behind the folder link are
  // not counted, as such links are not followed.
  EXPECT_EQ(10u + 20 + 3 + 100, PathUtil::DirectorySize(dir_ / "tree", true));
  // With false, the hidden files add 5 and 7, giving 145.
  EXPECT_EQ(10u + 20 + 3 + 100 + 5 + 7, PathUtil::DirectorySize(dir_ / "tree", false));
}

TEST(FixFilePath, NormalisesSeparators) {
  // Backslashes become slashes, and then each pair of slashes becomes one in a single pass: three
  // give two, and four also give two. A lone "." becomes empty, but "./a" and ".." stay as they
  // are.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {".", ""},          {"a\\b", "a/b"}, {"a//b", "a/b"},        {"a///b", "a//b"},
      {"a////b", "a//b"}, {"\\\\x", "/x"}, {"./a", "./a"},         {"..", ".."},
      {"", ""},           {"a/b", "a/b"},  {"c:\\d\\e", "c:/d/e"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(c.out, PathUtil::fixfilepath(s)) << c.in;
    // The argument is changed in place as well as returned, so both are checked.
    EXPECT_EQ(c.out, s) << c.in;
  }
}

TEST(FileSize, OfFilesFoldersAndNothing) {
  TempDir dir;
  writeFile(dir / "ten", "0123456789");
  writeFile(dir / "empty", "");
  fs::create_symlink(dir / "ten", dir / "link");
  EXPECT_EQ(10, FileUtil::getFileSize(dir / "ten"));
  EXPECT_EQ(10, FileUtil::getFileSize(dir / "link"));
  EXPECT_EQ(0, FileUtil::getFileSize(dir / "empty"));
  // Missing files and folders give 0 just like an empty file, so callers cannot tell these apart
  // by the size.
  EXPECT_EQ(0, FileUtil::getFileSize(dir / "missing"));
  EXPECT_EQ(0, FileUtil::getFileSize(dir.path()));
}

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

// Holds null when fopen fails, and unique_ptr then does not call fclose; the tests check the
// pointer before using it.
FilePtr Open(const fs::path& p, const char* mode) {
  return FilePtr(fopen(p.string().c_str(), mode), &fclose);
}

TEST(XFile, ReadStringSplitsLines) {
  TempDir dir;
  // Only "\n" ends a line and is removed; a "\r" before it stays. A last line without a newline
  // still counts, while a newline at the very end starts no further line. The 10000 characters
  // must come back as one line, however the reader buffers.
  const struct {
    std::string content;
    std::vector<std::string> lines;  // then false with an empty string
  } cases[] = {
      {"ab\r\ncd", {"ab\r", "cd"}},
      {"ab\ncd\n", {"ab", "cd"}},
      {"\n\n", {"", ""}},
      {"", {}},
      {std::string(10000, 'L'), {std::string(10000, 'L')}},
  };
  for (const auto& c : cases) {
    writeFile(dir / "lines", c.content);
    FilePtr f = Open(dir / "lines", "rb");
    ASSERT_TRUE(f);
    // Old content in the string must be replaced even when nothing is read: for the empty file the
    // first call already returns false and has to clear "junk".
    std::string line = "junk";
    for (const auto& expected : c.lines) {
      EXPECT_TRUE(mfcx::xfile::ReadString(f.get(), line));
      EXPECT_EQ(expected, line);
    }
    EXPECT_FALSE(mfcx::xfile::ReadString(f.get(), line));
    EXPECT_EQ("", line);
  }
}

TEST(XFile, SeekLengthAndPosition) {
  TempDir dir;
  writeFile(dir / "ten", "0123456789");
  FilePtr f = Open(dir / "ten", "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(10, mfcx::xfile::GetLength(f.get()));
  EXPECT_EQ(10, mfcx::xfile::SeekToEnd(f.get()));
  // The position is now at the end, so this shows that the length is that of the whole file and
  // not of what is left to read.
  EXPECT_EQ(10, mfcx::xfile::GetLength(f.get()));
  // A seek before the start fails with -1; the following one counts from the beginning and so does
  // not depend on where this left the position.
  EXPECT_EQ(-1, mfcx::xfile::Seek(f.get(), -1, mfcx::xfile::begin));
  EXPECT_EQ(3, mfcx::xfile::Seek(f.get(), 3, mfcx::xfile::begin));
  // Counted from the current position, 3 + 2 = 5; the next line counts from the end, 10 - 2 = 8.
  // That leaves two bytes for the read below, "89".
  EXPECT_EQ(5, mfcx::xfile::Seek(f.get(), 2, mfcx::xfile::current));
  EXPECT_EQ(8, mfcx::xfile::Seek(f.get(), -2, mfcx::xfile::end));
  EXPECT_EQ(8, mfcx::xfile::GetPosition(f.get()));
  // Zeroed so that the two bytes read are followed by a null for the string comparison.
  char buf[8] = {};
  EXPECT_EQ(2u, mfcx::xfile::Read(f.get(), buf, sizeof buf));
  EXPECT_STREQ("89", buf);
  EXPECT_EQ(0, mfcx::xfile::SeekToBegin(f.get()));

  FilePtr w = Open(dir / "out", "wb");
  ASSERT_TRUE(w);
  EXPECT_EQ(5u, mfcx::xfile::Write(w.get(), "hello", 5));
  EXPECT_EQ(5, mfcx::xfile::GetPosition(w.get()));
  // Closes the file, which flushes the buffered bytes; before that, readFile might not see them.
  w.reset();
  EXPECT_EQ("hello", readFile(dir / "out"));
}

TEST(AllocatedSize, FilesTakeWholeUnits) {
  struct Case {
    // Bytes are rounded up to whole units: 32769 in units of 32768 takes two, 65536. A unit of 0
    // gives the byte count back unchanged, as a unit of 1 does. The last case would go wrong in
    // 32-bit arithmetic.
    uint64_t bytes, unit, allocated;
  } cases[] = {{0, 32768, 0},
               {1, 32768, 32768},
               {32768, 32768, 32768},
               {32769, 32768, 65536},
               {5, 1, 5},
               {5, 0, 5},
               {4096, 4096, 4096},
               {(1ull << 32) + 1, 131072, (1ull << 32) + 131072}};
  for (const Case& c : cases)
    EXPECT_EQ(c.allocated, PathUtil::AllocatedSize(c.bytes, c.unit)) << c.bytes << " in units of " << c.unit;
}

TEST(AllocationUnit, IsTheFileSystemsFragmentSize) {
  TempDir dir;
  EXPECT_GE(PathUtil::AllocationUnit(dir.path()), 512u);
  // For a path that does not exist the unit is 1, with which AllocatedSize returns the plain byte
  // count.
  EXPECT_EQ(1u, PathUtil::AllocationUnit(dir.path() / "no" / "such"));
  // A value that no call below should give, so the function must be seen to set it: 2 for "no" and
  // "such", then 0 for a folder that exists.
  unsigned missing = 9;
  EXPECT_EQ(dir.path(), PathUtil::ExistingAncestor(dir.path() / "no" / "such", &missing));
  EXPECT_EQ(2u, missing);
  EXPECT_EQ(dir.path(), PathUtil::ExistingAncestor(dir.path(), &missing));
  EXPECT_EQ(0u, missing);
  // When no part of the path exists, the result is an empty path, not the current folder.
  EXPECT_TRUE(PathUtil::ExistingAncestor("no-such-relative-folder").empty());
}

// On a medium a link at the destination's name would have the copy write off it.
TEST_F(PathsTest, CopiesNeverWriteThroughALinkAtTheDestination) {
  const fs::path outside = Make("outside", "not to be overwritten");
  const fs::path src = Make("src", "chart data");
  const struct {
    const char* name;
    std::function<bool(const fs::path& dst)> copy;
  } cases[] = {
      {"CopyFile", [&](const fs::path& dst) { return PathUtil::CopyFile(src, dst, false); }},
      {"CopyFileWithProgress",
       [&](const fs::path& dst) { return PathUtil::CopyFileWithProgress(src, dst, nullptr, nullptr); }},
      {"OpenForWrite", [&](const fs::path& dst) { return PathUtil::OpenForWrite(dst, false) != nullptr; }},
      {"OpenForWrite appending",
       [&](const fs::path& dst) { return PathUtil::OpenForWrite(dst, true) != nullptr; }},
  };
  for (const auto& c : cases) {
    const fs::path link = dir_ / "medium" / (std::string(c.name) + ".lnk");
    fs::create_directories(link.parent_path());
    // The target exists and is writable, so an ordinary open for writing would follow the link and
    // change the file outside.
    fs::create_symlink(outside, link);
    EXPECT_FALSE(c.copy(link)) << c.name;
    EXPECT_EQ("not to be overwritten", readFile(outside)) << c.name;
    // The call has to refuse, not replace the link with a file: the link must still be there
    // afterwards.
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
  }
}

}  // namespace
