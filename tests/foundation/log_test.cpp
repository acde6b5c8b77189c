/*
 * Checks the process-wide log facade and the file log behind it by writing records and comparing
 * the resulting files. Time stamps are masked as <T>, and expected text is put together from
 * kHeader and Record in the same masked form. The facade is one shared object that keeps its file
 * and level between tests in a process, so the fixture's tests call Init on a path in their own
 * temporary folder before they log. Others use a LogFile directly, or a child process where Init
 * has not yet run.
 */
#include "LogFile.h"
#include "wisplog.h"

#include "FileHelpers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Matches the 19 characters of date and time only; the GMT that follows stays in the text and is
// compared.
const char kTimePattern[] = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
const std::string kDashes(43, '-');
// Built from kDashes, which must stay above it because globals in one file are initialised in
// order. Neither header nor record ends with a line feed; each starts with one instead.
const std::string kHeader = "\n" + kDashes + "\nLogFile file started:  <T>GMT\n" + kDashes;

// The text goes in as given: for a record written through the facade the caller must include the
// tag, a tab and the quotes, while one written through ILog has the bare message.
std::string Record(const std::string& level, const std::string& text) {
  return "\n<T>GMT\t" + level + "\t" + text;
}

// The file with every time stamp replaced by <T>, so that the rest compares byte for byte.
std::string Normalize(const std::string& content) {
  return std::regex_replace(content, std::regex(kTimePattern), "<T>");
}

class LogTest : public ::testing::Test {
 protected:
  // Nothing in the fixture creates the "log" subfolder, so a test that starts with Init also
  // relies on the log to make it.
  std::string Path(const std::string& name = "wisp.log") const { return (dir_ / "log" / name).string(); }
  std::string Content(const std::string& name = "wisp.log") const { return readFile(dir_ / "log" / name); }
  std::string Written(const std::string& name = "wisp.log") const { return Normalize(Content(name)); }
  int InitLog(LOG_LEVEL level = LL_INFO, int maxSize = 1000000, const std::string& name = "wisp.log") {
    return wisplog::GetInstance()->Init(Path(name).c_str(), level, maxSize);
  }

  TempDir dir_;
};

// Each gtest case runs in its own process under ctest, but the whole program may
// run at once too; a re-executed child sees the facade as the program loaded it.
TEST(LogBeforeInit, DropsEverythingAndReportsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the exit status comes back from the child, so the checks are folded into one bool, and 0
  // means that all of them held.
  EXPECT_EXIT(
      {
        TempDir dir;
        wisplog* log = wisplog::GetInstance();
        log->Log(LL_ERROR, "tag", "dropped");
        log->LogFmt(LL_ERROR, "tag", "%s", "dropped");
        log->SetLogLevel("DBG4");
        const bool ok = log->GetILog() == nullptr && log->GetLogFilename().empty() &&
                        !log->CopyLogFile((dir / "copy.log").string()) &&
                        log->Init(nullptr, LL_INFO, 0) == -1 && log->Init("", LL_INFO, 0) == -1 &&
                        log->GetILog() == nullptr && log->GetLogFilename().empty() &&
                        fs::is_empty(dir.path());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LogTest, RecordsAreWrittenByteForByte) {
  ASSERT_EQ(0, InitLog());
  wisplog* log = wisplog::GetInstance();
  log->Log(LL_INFO, "alice", "say \"hi\"\tthen\nbye");
  log->Log(LL_ERROR, nullptr, "null tag");
  log->Log(LL_WARN, "", "empty tag");
  // The format yields "42%-" and then the argument as it is. The %s inside the argument must
  // survive, which shows that the finished message is not formatted a second time.
  log->LogFmt(LL_INFO, "fmt", "%d%%-%s", 42, "%s is not read as a format");
  log->GetILog()->LogFmt(LL_INFO, "%s=%d", "direct", 7);
  log->GetILog()->Log(LL_WARN, "plain \"text\"");

  // A null tag and an empty tag both come out as "-". Quotes, tabs and line feeds inside a message
  // are written unescaped.
  const std::string expected = kHeader + Record("INFO", "alice\t\"say \"hi\"\tthen\nbye\"") +
                               Record("ERROR", "-\t\"null tag\"") + Record("WARN", "-\t\"empty tag\"") +
                               Record("INFO", "fmt\t\"42%-%s is not read as a format\"") +
                               Record("INFO", "direct=7") + Record("WARN", "plain \"text\"");
  EXPECT_EQ(expected, Written());
  EXPECT_EQ(Path(), log->GetLogFilename());
}

TEST_F(LogTest, TimeIsUtcWhateverTheLocalZone) {
  setenv("TZ", "UTC-9", 1);  // nine hours east
  tzset();
  ASSERT_EQ(0, InitLog());
  wisplog::GetInstance()->Log(LL_INFO, "t", "m");
  const std::string content = Content();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(content, m, std::regex(std::string("\\n(") + kTimePattern + ")GMT\tINFO\tt\t\"m\"$")))
      << content;
  struct tm written = {};
  // timegm reads the fields as UTC; mktime would apply the zone set above and hide the very error
  // looked for.
  ASSERT_NE(nullptr, strptime(m[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &written));
  const double offset = difftime(timegm(&written), time(nullptr));
  // Local time would be 32400 seconds ahead, far beyond this limit, while a slow run stays well
  // inside it.
  EXPECT_LT(std::abs(offset), 3600.0) << m[1];
}

TEST_F(LogTest, LevelNamesAndTheLevelTest) {
  // Init takes the level without a range check, so 7 lets every level through.
  ASSERT_EQ(0, InitLog(static_cast<LOG_LEVEL>(7)));
  ILog* file = wisplog::GetInstance()->GetILog();
  std::string expected = kHeader;
  // Indexed by level + 1, so that -1 lands on the first entry: level 0 is ERROR, level 6 is DBG4,
  // and the values just outside the table, -1 and 7, print as "-".
  const char* const names[] = {"-", "ERROR", "WARN", "INFO", "DBG1", "DBG2", "DBG3", "DBG4", "-"};
  for (int level = -1; level <= 7; ++level) {
    file->Log(static_cast<LOG_LEVEL>(level), "x");
    expected += Record(names[level + 1], "x");
  }
  EXPECT_EQ(expected, Written());

  // A second Init moves the facade to a new file. At INFO both the facade and the ILog itself must
  // drop DBG1, so the level is tested on either way in.
  ASSERT_EQ(0, InitLog(LL_INFO, 1000000, "info.log"));
  wisplog* log = wisplog::GetInstance();
  log->Log(LL_DBG1, "t", "not written");
  log->LogFmt(LL_DBG1, "t", "%s", "not written");
  log->GetILog()->Log(LL_DBG1, "not written");
  log->Log(LL_ERROR, "t", "written");
  log->Log(LL_INFO, "t", "written too");
  EXPECT_EQ(kHeader + Record("ERROR", "t\t\"written\"") + Record("INFO", "t\t\"written too\""),
            Written("info.log"));
}

TEST_F(LogTest, LogFmtCutsAt4094WhileLogWritesWhole) {
  ASSERT_EQ(0, InitLog());
  std::string message(5000, 'a');
  // A 'b' at every hundredth place makes a shifted or missing stretch show up in the comparison.
  for (size_t i = 0; i < message.size(); i += 100) message[i] = 'b';
  wisplog* log = wisplog::GetInstance();
  log->LogFmt(LL_INFO, "cut", "%s", message.c_str());
  log->Log(LL_INFO, "whole", message.c_str());
  log->GetILog()->LogFmt(LL_INFO, "%s", message.c_str());
  // Only the facade's LogFmt shortens the text, dropping the last 906 of 5000 characters. The
  // closing quote is still written, and LogFmt on the ILog writes all of it.
  EXPECT_EQ(kHeader + Record("INFO", "cut\t\"" + message.substr(0, 4094) + "\"") +
                Record("INFO", "whole\t\"" + message + "\"") + Record("INFO", message),
            Written());
}

// A name given to SetLogLevel and the level that must be in force afterwards.
struct LevelNameCase {
  const char* name;
  LOG_LEVEL level;
};

// gtest finds this through the argument's type and uses it to show the parameter in its messages;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const LevelNameCase& c, std::ostream* os) { *os << "\"" << c.name << "\" -> " << c.level; }

class SetLogLevelTest : public LogTest, public ::testing::WithParamInterface<LevelNameCase> {};

TEST_P(SetLogLevelTest, SelectsTheTableLevelAndRecordsItFromInfoUp) {
  const LevelNameCase& c = GetParam();
  // Starting from DBG4 makes a fall back to INFO visible as a change.
  ASSERT_EQ(0, InitLog(LL_DBG4));
  wisplog* log = wisplog::GetInstance();
  log->SetLogLevel(c.name);
  EXPECT_TRUE(log->IsEnabled(c.level));
  // Together with the line before, this pins the level exactly: the expected one passes and the
  // next one is refused. For DBG4 the next value is 7, outside the table.
  EXPECT_FALSE(log->IsEnabled(static_cast<LOG_LEVEL>(c.level + 1)));
  // The record is filtered by the new level, not the old one. "ERR" therefore leaves just the
  // header, while "5" falls back to INFO and is recorded as "[5]", the name as given.
  const std::string change = Record("INFO", "-\t\"Log level set to [" + std::string(c.name) + "]\"");
  EXPECT_EQ(kHeader + (c.level >= LL_INFO ? change : ""), Written());
}

// Names must match exactly, including case. "ERR" selects LL_ERROR, but "ERROR" is not a known
// name and gives INFO, as do "0", "5" and the empty string.
INSTANTIATE_TEST_SUITE_P(Names, SetLogLevelTest,
                         ::testing::Values(LevelNameCase{"ERR", LL_ERROR}, LevelNameCase{"ERROR", LL_INFO},
                                           LevelNameCase{"WARN", LL_WARN}, LevelNameCase{"INFO", LL_INFO},
                                           LevelNameCase{"DBG1", LL_DBG1}, LevelNameCase{"1", LL_DBG1},
                                           LevelNameCase{"DBG2", LL_DBG2}, LevelNameCase{"2", LL_DBG2},
                                           LevelNameCase{"DBG3", LL_DBG3}, LevelNameCase{"3", LL_DBG3},
                                           LevelNameCase{"DBG4", LL_DBG4}, LevelNameCase{"4", LL_DBG4},
                                           LevelNameCase{"0", LL_INFO}, LevelNameCase{"5", LL_INFO},
                                           LevelNameCase{"6", LL_INFO}, LevelNameCase{"", LL_INFO},
                                           LevelNameCase{"LL_WARN", LL_INFO}, LevelNameCase{"dbg1", LL_INFO},
                                           LevelNameCase{"err", LL_INFO}),
                         [](const ::testing::TestParamInfo<LevelNameCase>& info) {
                           // Test names must be unique and may not hold arbitrary characters. The
                           // index keeps them apart even when nothing of the name is left: the
                           // empty string becomes "n15_" and "LL_WARN" becomes "n16_LLWARN".
                           std::string name = "n" + std::to_string(info.index) + "_";
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(LogFileLevel, SetLogLevelIgnoresValuesOutsideTheTable) {
  LogFile file;
  EXPECT_EQ(LL_INFO, file.GetLogLevel());
  file.SetLogLevel(LL_DBG4);
  EXPECT_EQ(LL_DBG4, file.GetLogLevel());
  // Both values lie just outside the table and must leave DBG4 in place. Init differs: it takes 7
  // as it is.
  file.SetLogLevel(static_cast<LOG_LEVEL>(7));
  file.SetLogLevel(static_cast<LOG_LEVEL>(-1));
  EXPECT_EQ(LL_DBG4, file.GetLogLevel());
}

TEST(LogFileLimit, MaximumSizeIsClampedToItsRange) {
  TempDir dir;
  // A size outside 1024 to 500000000 is replaced by the default of 1000000, not by the nearest
  // bound: 1023 gives 1000000, and so does 500000001.
  const struct {
    int given;
    int64_t limit;
  } cases[] = {{-5, 1000000},          {0, 1000000},         {500, 1000000},
               {1023, 1000000},        {1024, 1024},         {2000000, 2000000},
               {500000000, 500000000}, {500000001, 1000000}, {600000000, 1000000}};
  for (const auto& c : cases) {
    LogFile file;
    EXPECT_EQ(1000000, file.GetMaxSize());
    ASSERT_EQ(0, file.Init((dir / "wisp.log").string().c_str(), LL_INFO, c.given));
    EXPECT_EQ(c.limit, file.GetMaxSize()) << c.given;
  }
}

TEST_F(LogTest, RollsOnlyAtInitAndOnlyWhenStrictlyLarger) {
  // Exactly as long as the limit passed to Init below, so the file must be kept and the new header
  // appended to it.
  const std::string atLimit(1024, 'A');
  writeFile(Path(), atLimit);
  ASSERT_EQ(0, InitLog(LL_INFO, 1024));
  EXPECT_FALSE(fs::exists(Path("wisp1.log")));
  EXPECT_EQ(atLimit + kHeader, Written());

  // Growing past the limit during a run rolls nothing.
  for (int i = 0; i < 50; ++i) wisplog::GetInstance()->Log(LL_INFO, "t", "grow");
  EXPECT_FALSE(fs::exists(Path("wisp1.log")));
  const std::string grown = Content();
  ASSERT_GT(grown.size(), 1024u);

  // The next start rolls it, replacing the older generation.
  writeFile(Path("wisp1.log"), "older generation");
  // The whole grown file moves to wisp1.log and overwrites what was there, so one older generation
  // is kept.
  ASSERT_EQ(0, InitLog(LL_INFO, 1024));
  EXPECT_EQ(grown, Content("wisp1.log"));
  EXPECT_EQ(kHeader, Written());

  // One byte over the limit is enough.
  writeFile(Path(), atLimit + "B");
  // This rolls again, so wisp1.log now holds these 1025 bytes instead of the grown file.
  ASSERT_EQ(0, InitLog(LL_INFO, 1024));
  EXPECT_EQ(atLimit + "B", Content("wisp1.log"));
}

TEST_F(LogTest, RollNameOfAPathWithoutDot) {
  // 2000 bytes exceed the limit of 1024, so Init has to roll. With no extension to put the 1 in
  // front of, the rolled name gets "1.log" at its end.
  writeFile(Path("wisp"), std::string(2000, 'x'));
  ASSERT_EQ(0, wisplog::GetInstance()->Init(Path("wisp").c_str(), LL_INFO, 1024));
  EXPECT_EQ(std::string(2000, 'x'), Content("wisp1.log"));
}

TEST_F(LogTest, NextStartBelowTheLimitAppendsASecondHeader) {
  ASSERT_EQ(0, InitLog());
  wisplog::GetInstance()->Log(LL_INFO, "run", "one");
  ASSERT_EQ(0, InitLog());
  wisplog::GetInstance()->Log(LL_INFO, "run", "two");
  EXPECT_EQ(kHeader + Record("INFO", "run\t\"one\"") + kHeader + Record("INFO", "run\t\"two\""), Written());
}

TEST_F(LogTest, RecordsFromManyThreadsNeverInterleave) {
  ASSERT_EQ(0, InitLog());
  const int kThreads = 8;
  const int kRecords = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Longer than one stdio buffer, so a record takes several writes.
      const std::string message(9000, static_cast<char>('a' + t));
      const std::string tag = "T" + std::to_string(t);
      for (int i = 0; i < kRecords; ++i) wisplog::GetInstance()->Log(LL_INFO, tag.c_str(), message.c_str());
    });
  }
  for (auto& th : threads) th.join();

  // Every line after the header is one whole record of one thread.
  const std::string content = Content();
  // The first row of dashes fills positions 1 to 43, so a search from 45 finds the second row.
  // headerEnd is then the line feed that opens the first record.
  const size_t headerEnd = content.find(kDashes, kDashes.size() + 2) + kDashes.size();
  ASSERT_EQ("\n", content.substr(headerEnd, 1));
  const std::regex stamp(kTimePattern);
  std::vector<int> perThread(kThreads, 0);
  int records = 0;
  // pos stands on the line feed before a record. The last record has none after it, so next
  // becomes npos, the line runs to the end of the file and the loop stops.
  for (size_t pos = headerEnd; pos != std::string::npos;) {
    const size_t next = content.find('\n', pos + 1);
    const std::string line =
        content.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    // Guards the fixed positions used below: 19 characters of time, "GMT", a tab, "INFO", a tab
    // and 'T' put the thread's digit at index 29, followed by a tab and the opening quote at 31.
    // This works only while thread numbers have one digit.
    ASSERT_GT(line.size(), 31u);
    ASSERT_TRUE(std::regex_match(line.substr(0, 19), stamp)) << line.substr(0, 40);
    const int t = line[29] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    // The letter has to belong to the thread named in the tag, so text from another thread's
    // record would fail here.
    const std::string expected =
        "GMT\tINFO\tT" + std::to_string(t) + "\t\"" + std::string(9000, static_cast<char>('a' + t)) + "\"";
    ASSERT_EQ(expected, line.substr(19)) << "record " << records;
    ++perThread[t];
    ++records;
  }
  EXPECT_EQ(kThreads * kRecords, records);
  // Whole lines alone would not reveal a dropped record; the count for each thread does.
  for (int n : perThread) EXPECT_EQ(kRecords, n);
}

// A later Init replaces the file while other threads log and while components hold
// the earlier file as their ILog; neither may be left writing through a freed object.
TEST_F(LogTest, ReInitLeavesEarlierWritersSafe) {
  ASSERT_EQ(0, InitLog(LL_INFO, 1000000, "first.log"));
  ILog* first = wisplog::GetInstance()->GetILog();
  ASSERT_NE(nullptr, first);

  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&done] {
      while (!done) wisplog::GetInstance()->Log(LL_INFO, "w", "busy writer");
    });
  }
  // Even rounds switch to second.log and odd ones back, so the last, i = 199, leaves the facade on
  // first.log.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(0, InitLog(LL_INFO, 1000000, i % 2 ? "first.log" : "second.log"));
  done = true;
  for (auto& th : writers) th.join();

  // Read after the writers have been joined, so a later difference could come only from the held
  // pointer writing to the wrong file.
  const std::string secondBefore = Content("second.log");
  first->Log(LL_ERROR, "held since the first Init");
  EXPECT_NE(std::string::npos, Content("first.log").find("\tERROR\theld since the first Init"));
  EXPECT_EQ(secondBefore, Content("second.log"));
  for (const char* name : {"first.log", "second.log"}) {
    const std::string written = Written(name);
    // Each line must equal one of four complete forms, so a record torn or merged during a switch
    // matches none of them. For the last line find returns npos, and the length then reaches to
    // the end.
    for (size_t pos = written.find('\n'); pos != std::string::npos; pos = written.find('\n', pos + 1)) {
      const std::string line = written.substr(pos + 1, written.find('\n', pos + 1) - pos - 1);
      EXPECT_TRUE(line == kDashes || line == "LogFile file started:  <T>GMT" ||
                  line == "<T>GMT\tINFO\tw\t\"busy writer\"" ||
                  line == "<T>GMT\tERROR\theld since the first Init")
          << name << ": " << line;
    }
  }
}

TEST_F(LogTest, CopyLogFileCopiesAndOverwrites) {
  ASSERT_EQ(0, InitLog());
  wisplog* log = wisplog::GetInstance();
  log->Log(LL_INFO, "t", "to copy");
  // The "upload" folder does not exist yet; CopyLogFile has to create it.
  const fs::path dest = dir_ / "upload" / "copy.log";
  ASSERT_TRUE(log->CopyLogFile(dest.string()));
  // The log is read after the copy, so the two are equal only if a successful copy adds no record
  // of its own.
  EXPECT_EQ(Content(), readFile(dest));

  writeFile(dest, "stale");
  ASSERT_TRUE(log->CopyLogFile(dest.string()));
  EXPECT_EQ(Content(), readFile(dest));
}

TEST_F(LogTest, CopyLogFileFailsWhereAFileStandsForTheFolder) {
  ASSERT_EQ(0, InitLog());
  writeFile(dir_ / "blocker", "a file, not a folder");
  EXPECT_FALSE(wisplog::GetInstance()->CopyLogFile((dir_ / "blocker" / "copy.log").string()));
  // The failure is reported twice: by the return value and by a record in the log that could not
  // be copied.
  EXPECT_NE(std::string::npos, Content().find("failed to copy ["));
}

TEST_F(LogTest, UnwritableFolderDropsRecordsSilently) {
  writeFile(dir_ / "blocker", "a file, not a folder");
  const std::string path = (dir_ / "blocker" / "log" / "wisp.log").string();
  wisplog* log = wisplog::GetInstance();
  // Init returns 0 even though no file can be created there, so its result does not tell a caller
  // whether records will be kept. The name asked for is still reported.
  ASSERT_EQ(0, log->Init(path.c_str(), LL_INFO, 1000000));
  log->Log(LL_ERROR, "t", "dropped");
  EXPECT_EQ(path, log->GetLogFilename());
  EXPECT_EQ("a file, not a folder", readFile(dir_ / "blocker"));
}

}  // namespace
