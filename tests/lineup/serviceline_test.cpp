/*
 * Tests ServiceLine, one service of a customer's line-up, against rows in a test database and
 * files in a download folder. A test first puts its rows in place and then builds a line, which
 * loads itself in its constructor; later changes to the rows reach the line through a refresh. The
 * state, texts, sizes and flags are then compared with what the rows and files imply. The later
 * tests bring in locks and threads, to show that a refresh gives way to a running job, to another
 * refresh and to a busy merge set.
 */
#include "ServiceLine.h"
#include "LineupDb.h"
#include "MergeSetLock.h"
#include "User.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <mutex>
#include <shared_mutex>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = boost::filesystem;

namespace {

class LineTest : public LineupDb {
 protected:
  boost::shared_ptr<ServiceLine> line(const std::string& uid, const std::string& version) {
    return boost::make_shared<ServiceLine>(uid, version, *owner_);
  }
  // The length is what counts: a file is held against the size in the service's row, which is 10
  // unless a test gives another, and the content is mere filler.
  static void sizedFile(const fs::path& p, size_t size) {
    std::ofstream(p.string(), std::ios::binary) << std::string(size, 'x');
  }
  // Made before the rows, so that it holds no lines of its own.
  boost::shared_ptr<User> owner_ = boost::make_shared<User>("C1", "owner", "h");
};

}  // namespace

TEST(ServiceLineStates, TextsAndProgressFollowTheStateTable) {
  struct Case {
    int state;
    const char* text;
    bool progress;
  } cases[] = {{0, "Expired", false},
               {1, "No more updates available this cycle", false},
               {2, "Available for update", false},
               {3, "Downloaded. Ready to transfer", false},
               {4, "Unknown", false},
               {5, "Waiting to download", false},
               {6, "Waiting to transfer", false},
               {7, "Download Paused", true},
               {8, "Downloading", true},
               {9, "Available for update", false},
               {10, "Unpacking", true},
               {11, "Transferring", true},
               {12, "Preparing media", true},
               {13, "Writing to media", true},
               {14, "Unknown", false},
               {-1, "Unknown", false}};
  // Several states share a text, such as 2 and 9 or 4 and 14, so a failure also prints the state
  // to tell the rows apart.
  for (const Case& c : cases) EXPECT_STREQ(c.text, ServiceLine::stateString(c.state)) << c.state;
}

// One bad character voids the whole text: "1g" and "ff " give 0, not 1 or 255. Leading blanks and
// a 0x prefix are accepted. Of nine digits the low 32 bits remain, so 1DEADBEEF reads as
// 0xdeadbeef.
TEST(ServiceLineStates, CrcTextsReadAsHexadecimal) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"", 0},   {"ff", 255}, {"1g", 0}, {"  0x1A", 26}, {"DEADBEEF", 0xdeadbeef}, {"1DEADBEEF", 0xdeadbeef},
      {"0x", 0}, {"ff ", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.value, ServiceLine::crcStringToNum(c.text)) << c.text;
}

TEST_F(LineTest, ProgressFollowsTheLiveState) {
  addService("A1", "2011");
  auto l = line("A1", "2011");
  // setState replaces the state computed by the load, so no download has to run to reach 7 or 8.
  for (int s : {7, 8, 9, 14}) {
    l->setState(s);
    EXPECT_EQ(s == 7 || s == 8, l->currentStateHasProgress()) << s;
  }
}

TEST_F(LineTest, LoadsItsRowWithCustomProcessesHistoryAndDates) {
  addService("A1", "2011",
             {{"version_start_date", "2023-01-05 00:00:00"},
              {"version_end_date", "2023-2-1 10:00:00"},
              {"why_disabled", kNull},
              {"oem_package_filesize", "0"},
              {"file_crc", "ab12"}});
  addProcess("A1", "2011", "oem_metadata");
  // This row fits the service and version but belongs to customer C2. The line is C1's, so it must
  // not take the process.
  insert("customprocess", {{"product_item", "P-A1"},
                           {"process_name", "other_customer"},
                           {"customer_number", "C2"},
                           {"unique_service_id", "A1"},
                           {"version", "2011"}});
  insert("log", {{"unique_service_id", "A1"}, {"version", "2011"}, {"event", "x"}, {"message", "m"}});

  auto l = line("A1", "2011");
  EXPECT_EQ("A1_2011", l->getID());
  EXPECT_EQ(2, l->currentState());
  EXPECT_EQ("C1", l->customer_number);
  EXPECT_EQ(10, l->category);
  EXPECT_EQ("", l->why_disabled);
  EXPECT_EQ("05 JAN 2023", l->displayStartDate());
  EXPECT_EQ("01 FEB 2023", l->displayEndDate());
  EXPECT_TRUE(l->hasCustomProcess("oem_metadata"));
  EXPECT_FALSE(l->hasCustomProcess("OEM_METADATA"));
  EXPECT_FALSE(l->hasCustomProcess("other_customer"));
  EXPECT_TRUE(l->hasHistory());
  ASSERT_EQ(1u, l->coverages().size());
  EXPECT_EQ("ab12", l->coverages().front().file_crc);
  EXPECT_EQ(10u, l->totalDownloadSize());
  EXPECT_TRUE(l->isUidVersion("A1", "2011"));
  EXPECT_FALSE(l->isUidVersion("A1", "2012"));

  // A line without a row ends in state 0 and matches nothing: not the very names it was built
  // with, and not itself. Code that compares lines cannot count on a line being equal to itself.
  auto missing = line("NOPE", "1");
  EXPECT_EQ(0, missing->currentState());
  EXPECT_FALSE(missing->isUidVersion("NOPE", "1"));
  EXPECT_FALSE(*missing == *missing);
}

TEST_F(LineTest, AChartLineGathersEveryRowOfItsSerialNumber) {
  // Rows of category 8 with the same serial number form one line.
  const Row chart = {{"category", "8"}, {"serial_number", "SN1"}};
  Row a = chart;
  // Four deltas go in and one comes out. The first entry for cycle 2301 wins, so its size stays 5
  // and not 7; the third has no cycle and the fourth has size 0, and both are left out.
  a["delta1_cycle"] = "2301";
  a["delta1_filesize"] = "5";
  a["delta2_cycle"] = "2301";
  a["delta2_filesize"] = "7";
  a["delta3_cycle"] = "";
  a["delta3_filesize"] = "9";
  a["delta4_cycle"] = "2302";
  a["delta4_filesize"] = "0";
  addService("CH1", "2301", a);
  Row b = chart;
  // Neither another customer nor another version keeps a row out of the set: CH2 is gathered by
  // its serial number alone.
  b["customer_number"] = "C9";
  addService("CH2", "2212", b);
  addService("CH3", "2301", chart);
  // Same serial number, but the default category 10: this row stays a line of its own, and its
  // deltas are not read.
  addService("NAV", "2301", {{"serial_number", "SN1"}});

  auto l = line("CH1", "2301");
  ASSERT_EQ(3u, l->coverages().size());
  EXPECT_EQ("CH1", l->coverages().front().unique_service_id);
  EXPECT_EQ((std::map<std::string, int64_t>{{"2301", 5}}), l->coverages().front().deltas);
  // The version compared is the line's, 2301, and so CH2 matches with it although its own row says
  // 2212.
  for (const char* uid : {"CH1", "CH2", "CH3"}) EXPECT_TRUE(l->isUidVersion(uid, "2301")) << uid;
  EXPECT_EQ("CH1_2301", l->getID());
  // The chart data lives in the merge set, which is not read yet: never downloaded.
  EXPECT_FALSE(l->isDownloaded());

  auto nav = line("NAV", "2301");
  ASSERT_EQ(1u, nav->coverages().size());
  EXPECT_TRUE(nav->coverages().front().deltas.empty());
}

// A partial file of full size was never checked: a run may have ended between
// its last byte and its check. The next download checks it.
TEST_F(LineTest, DownloadedWhenTheFilesHoldTheFullSize) {
  addService("A1", "1");
  addService("D1", "1", {{"why_disabled", "Expired Service"}});
  struct Case {
    const char* what;
    const char* suffix;
    size_t size;
    bool downloaded;
  } cases[] = {{"missing", nullptr, 0, false},
               {"part short", ".part", 9, false},
               {"part full", ".part", 10, false},
               {"file", "", 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder. Otherwise the full .part file of one case would still
    // lie beside the finished file of the next.
    fs::remove_all(downloads());
    fs::create_directory(downloads());
    if (c.suffix) sizedFile(downloads() / (std::string("A1_1.bin") + c.suffix), c.size);
    auto l = line("A1", "1");
    EXPECT_EQ(c.downloaded, l->isDownloaded());
    EXPECT_EQ(c.downloaded ? 3 : 2, l->currentState());
  }
  // Disabled wins over downloaded: the file is complete and isDownloaded says so, yet the state is
  // 1 and not 3.
  sizedFile(downloads() / "D1_1.bin", 10);
  auto disabled = line("D1", "1");
  EXPECT_TRUE(disabled->isDownloaded());
  EXPECT_EQ(1, disabled->currentState());
  EXPECT_FALSE(disabled->enabled());
}

TEST_F(LineTest, ARefreshKeepsWhatTheRowNoLongerGives) {
  addService("A1", "1", {{"version_start_date", "2023-01-05 00:00:00"}});
  addProcess("A1", "1", "oem_metadata");
  auto l = line("A1", "1");
  l->setState(7);
  // The three emptied columns are not treated alike. The start date keeps its earlier value and
  // the custom process survives the empty product_item, while a NULL avionics_desc does clear the
  // text.
  exec("UPDATE services SET product_item='', version_start_date='', avionics_desc=NULL");
  l->update();
  // The refresh computes the state anew from row and files, so the 7 set by hand is gone.
  EXPECT_EQ(2, l->currentState());
  EXPECT_TRUE(l->hasCustomProcess("oem_metadata"));
  EXPECT_EQ("05 JAN 2023", l->displayStartDate());
  EXPECT_EQ("", l->avionics_desc);

  // With its row gone the line turns to state 0 but keeps its coverage, so its file name can still
  // be asked for.
  exec("DELETE FROM services");
  l->update();
  EXPECT_EQ(0, l->currentState());
  EXPECT_EQ(1u, l->coverages().size());
  EXPECT_EQ("A1_1.bin", l->coverages().front().filename);
}

TEST_F(LineTest, ARefreshPassesOverABusyLine) {
  addService("A1", "1");
  auto l = line("A1", "1");
  l->setState(5);
  exec("UPDATE services SET avionics_desc='NEW'");
  {
    // A job holds its line with a shared lock. That is enough to shut out a refresh, which needs
    // the line exclusively.
    std::shared_lock<std::shared_mutex> job(l->lineLock());
    EXPECT_TRUE(l->isWorking());
    // The refresh does not give up at the first failed try. It keeps trying for at least three
    // seconds, then logs the line and leaves its fields and state as they were.
    const auto start = std::chrono::steady_clock::now();
    l->update();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  }
  EXPECT_TRUE(logHas("Unable to get exclusive access to service GNS Nav (P-A1) World A1"));
  EXPECT_EQ("GNS", l->avionics_desc);
  EXPECT_EQ(5, l->currentState());
  EXPECT_FALSE(l->isWorking());

  // A running download or transfer is not even tried.
  for (int s : {8, 11}) {
    // The lock is free by now, so it is the state alone that turns the refresh away and keeps the
    // text at GNS.
    l->setState(s);
    l->update();
    EXPECT_EQ(s, l->currentState());
    EXPECT_EQ("GNS", l->avionics_desc);
  }
}

// A refresh that passes over a busy line names it in the log: the text is read
// under the line's lock, after the refresh that holds the line (held inside its
// window here, so that ThreadSanitizer meets an unlocked read every time).
TEST_F(LineTest, ARefreshPassingOverABusyLineReadsItsTextUnderTheLock) {
  const struct Case {
    const char* name;
    int state;
    const char* log;
  } cases[] = {
      {"a job runs", 8, "Not updating downloading service GNS Nav (P-H1) World H1"},
      {"another refresh holds it", 2, "Unable to get exclusive access to service GNS Nav (P-H1) World H1"}};
  addService("H1", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = line("H1", "1");
    // Armed before the thread starts, so that its refresh stops inside the window with the line's
    // lock held.
    l->refreshHoldForTest().arm();
    std::thread held([&] { l->update(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!l->refreshHoldForTest().holding() && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    // An expectation and not an assertion: returning from here would destroy a thread that is
    // still joinable, which ends the whole program.
    EXPECT_TRUE(l->refreshHoldForTest().holding());
    // The state picks the branch of the second refresh: 8 turns it away at once, while 2 lets it
    // try for the lock that the first one holds.
    l->setState(c.state);
    l->update();
    // The release has to come before the join, or the held refresh would never end.
    l->refreshHoldForTest().release();
    held.join();
    EXPECT_TRUE(logHas(c.log));
  }
}

TEST_F(LineTest, SubsetRowsDecideTheSubsetFlag) {
  // The flag is on when the row is enabled or gives a usable runway length: "0" with 5000 sets it,
  // and so does "1" with 0. A length out of range, such as 40000 or -5, counts as 0 and so cannot
  // set the flag by itself.
  struct Case {
    const char* enabled;
    const char* rwylen;
    bool flag;
    uint32_t length;
    bool warned;
  } cases[] = {{"0", "5000", true, 5000, false}, {"1", "0", true, 0, false},  {"0", "40000", false, 0, true},
               {"1", "40000", true, 0, true},    {"0", "-5", false, 0, true}, {"0", "0", false, 0, false}};
  addService("CH", "1", {{"category", "8"}, {"serial_number", "SN"}, {"can_subset", "1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.enabled) + " " + c.rwylen);
    exec("DELETE FROM subset");
    insert("subset", {{"serial_number", "SN"},
                      {"x1", ""},
                      {"y1", ""},
                      {"x2", ""},
                      {"y2", ""},
                      {"rwylen", c.rwylen},
                      {"enabled", c.enabled},
                      {"icao", "KXYZ"}});
    auto l = line("CH", "1");
    EXPECT_EQ(c.flag, l->subsetEnabled());
    EXPECT_EQ(c.length, l->subsetRunwayLength());
    EXPECT_EQ("KXYZ", l->subsetIcao());
  }
  EXPECT_TRUE(logHas("out of range -5 feet  reset to 0"));

  // Without can_subset the flag is off and the earlier values stay.
  exec("UPDATE services SET can_subset=0");
  exec("UPDATE subset SET rwylen=5000, enabled=1");
  auto l = line("CH", "1");
  EXPECT_FALSE(l->subsetEnabled());
  // This refresh reads the subset row and takes the length 5000. The next one, with can_subset off
  // again, clears the flag and leaves that length in place.
  exec("UPDATE services SET can_subset=1");
  l->update();
  EXPECT_TRUE(l->subsetEnabled());
  exec("UPDATE services SET can_subset=0");
  l->update();
  EXPECT_FALSE(l->subsetEnabled());
  EXPECT_EQ(5000u, l->subsetRunwayLength());
}

TEST_F(LineTest, TheOver200AirportsListComesWithItsCustomProcess) {
  addService("R1", "1", {{"category", "8"}});
  addProcess("R1", "1", "oem_rockwell_200_chartfilter_fix");
  insert("rw200charts", {{"unique_service_id", "R1"}, {"version", "1"}, {"airports", "KJFK KLAX"}});
  // R2 has a list row too, but not the custom process, so its list stays empty.
  addService("R2", "1");
  insert("rw200charts", {{"unique_service_id", "R2"}, {"version", "1"}, {"airports", "EGLL"}});
  EXPECT_EQ("KJFK KLAX", line("R1", "1")->rw200Airports());
  EXPECT_EQ("", line("R2", "1")->rw200Airports());
}

TEST_F(LineTest, ADatabaseErrorLeavesTheLineExpired) {
  addService("CH", "1", {{"category", "8"}, {"serial_number", "SN"}, {"can_subset", "1"}});
  // can_subset makes the load query this table, so the load fails partway. The constructor must
  // catch the error, log it and leave a line in state 0 instead of throwing.
  exec("DROP TABLE subset");
  auto l = line("CH", "1");
  EXPECT_EQ(0, l->currentState());
  EXPECT_TRUE(logHas("Unable to construct service CH_1: "));
  // The lock was given back.
  EXPECT_FALSE(l->isWorking());
}

// A refresh passed over while the set was busy runs once the set is free. The
// set is given up here while the line's own job holds the line: the one who
// gives it up goes on at once, and the refresh waits for the job, not lost.
TEST_F(LineTest, ARefreshLeftForTheSetRunsAfterTheLinesJobWithoutHoldingWhoFreesTheSet) {
  addService("C1", "1", {{"category", "8"}, {"serial_number", "SNR"}});
  auto l = line("C1", "1");
  ASSERT_EQ("GNS", l->avionics_desc);
  exec("UPDATE services SET avionics_desc='NEW'");
  // Held through a pointer so that the set can be given up at a chosen moment, while the line's
  // lock is still held.
  auto turn = std::make_unique<MergeSetLock>(l->getChartMergeDirectory());
  l->update();
  EXPECT_TRUE(logHas("The merged set of SNR is busy; GNS Nav (P-C1) World C1 is refreshed once it is free."));
  // The late refresh runs on another thread and may be writing the text at this moment, hence the
  // read lock.
  const auto loaded = [&] {
    const auto lock = l->readLock();
    return l->avionics_desc == "NEW";
  };
  EXPECT_FALSE(loaded());
  {
    std::shared_lock<std::shared_mutex> job(l->lineLock());
    // Must return at once. Had it run the refresh itself, that refresh would have tried for the
    // line in vain and logged so.
    turn.reset();
    EXPECT_FALSE(logHas("Unable to get exclusive access")) << "the set's release waited for the line";
    // The shared lock held here keeps the refresh from writing, so the old text is still there and
    // can be read directly.
    EXPECT_EQ("GNS", l->avionics_desc);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!loaded() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(loaded()) << "the refresh left for the set was lost";
}
