/*
 * Downloads service files from a fake server and checks the result through the line's state, the
 * files on disk, the recorded events and the requests the server received. Table-driven tests give
 * each row its own id, so files and events of one row don't count for another; the request list
 * keeps growing, so rows compare it with a count taken beforehand. Tests that step in during a
 * transfer run it on a thread or through the process queue, wait for a visible sign of progress,
 * act, and let the job end before they check. A line starts at state 2, reaches 3 when the file is
 * complete, and falls back to 2 on failure or cancel.
 */
#include "ChartConversion.h"
#include "ChartGen.h"
#include "DownloadFixture.h"
#include "MergeSetLock.h"

#include <boost/filesystem.hpp>

#include <future>

#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::FakeFailure;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class Download : public DownloadFixture {
 protected:
  // The whole-file CRC logs each file it read as "crc [<value>] [<path>]".
  bool wholeFileCrcRead(const fs::path& file) const {
    // Both parts must stand in the same log line. The closing bracket after the path makes the
    // match exact, so a read of the ".part" file does not count as a read of the final file, or
    // the reverse.
    std::istringstream log(logText());
    for (std::string line; std::getline(log, line);) {
      const size_t at = line.find("crc [");
      if (at != std::string::npos && line.find("] [" + file.string() + "]", at) != std::string::npos)
        return true;
    }
    return false;
  }
};

}  // namespace

TEST_F(Download, FetchesTheFileReportsStatsAndCompletes) {
  const std::string data = randomBytes(300000, 1);
  serveService("A1", "2011", data);
  auto l = line("A1", "2011");
  ASSERT_EQ(2, l->currentState());

  EXPECT_TRUE(l->download());
  EXPECT_EQ(3, l->currentState());
  EXPECT_TRUE(l->isDownloaded());
  EXPECT_TRUE(l->hasHistory());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 random bytes, which
  // EXPECT_EQ on the strings would do.
  EXPECT_TRUE(readFile(dataFile("A1", "2011")) == data);
  EXPECT_FALSE(fs::exists(partFile("A1", "2011")));
  EXPECT_EQ(1, events("A1", "2011", "EV_DOWNLOAD_STARTED"));
  EXPECT_EQ(1, events("A1", "2011", "EV_DOWNLOAD_COMPLETED"));

  const auto got = fetches();
  // An ASSERT, because got[0] is read next and would be out of range if no request had arrived.
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("owner", got[0].params.at("username"));
  EXPECT_EQ("secret-hash", got[0].params.at("pwhash"));
  EXPECT_EQ("SC-A1", got[0].params.at("service_code"));
  EXPECT_EQ("2011", got[0].params.at("from_version"));
  // With no partial file on disk the request carries no range, so the whole file is asked for.
  EXPECT_EQ("", got[0].header("Range"));
  const auto reported = fake_.requests("/SetKELStats");
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ("0", reported[0].params.at("auto"));
  EXPECT_EQ("2011", reported[0].params.at("version"));
  EXPECT_EQ("A1", reported[0].params.at("unique_service_id"));
  // The pass hash never reaches the log in clear.
  EXPECT_FALSE(logHas("secret-hash"));
  EXPECT_TRUE(logHas("Completed downloading: "));
}

TEST_F(Download, AFileAlreadyOnDiskIsNotFetchedAgainUnlessItsCrcIsWrong) {
  const std::string data = randomBytes(5000, 2);
  struct Case {
    const char* name;
    bool corrupt;
    size_t fetches;
  } cases[] = {{"intact", false, 0}, {"same size, wrong bytes", true, 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "B" + std::to_string(++n);
    serveService(uid, "2011", data);
    std::string onDisk = data;
    // XOR with a non-zero value always changes the byte and leaves the length at 5000, so a size
    // comparison alone could not tell this file from the good one.
    if (c.corrupt) onDisk[100] ^= 0x55;
    writeFile(dataFile(uid, "2011"), onDisk);
    auto l = line(uid, "2011");
    const size_t before = fetches().size();
    EXPECT_TRUE(l->download());
    EXPECT_EQ(c.fetches, fetches().size() - before);
    EXPECT_TRUE(readFile(dataFile(uid, "2011")) == data);
    EXPECT_EQ(3, l->currentState());
    EXPECT_EQ(1, events(uid, "2011", "EV_DOWNLOAD_COMPLETED"));
  }
  // Both rows record a completed event, but only the row that really fetched reports statistics,
  // hence one report and not two.
  EXPECT_EQ(1u, fake_.requests("/SetKELStats").size());
}

TEST_F(Download, ResumesByteExactFromWhatIsOnDisk) {
  const std::string data = randomBytes(5000, 3);
  struct Case {
    const char* name;
    std::string part;  // partial file before the download
    FakeFailure failure;
    // Set apart from the failure itself, since a default FakeFailure gives no sign of whether it
    // should be armed.
    bool withFailure;
    std::vector<std::string> ranges;  // the Range header of each request
    const char* logged;
  };
  FakeFailure ignore;
  ignore.ignoreRange = true;
  FakeFailure cut;
  // The first answer ends after 2000 of 5000 bytes. The retry must then ask for "bytes=2000-",
  // continuing from what was kept instead of starting over.
  cut.cutAfter = 2000;
  std::string wrongBytes = data;
  wrongBytes[4000] ^= 0x55;
  // An empty part means no partial file is written, and an empty log text skips the log check. The
  // too-long part is 5000 + 10 + 990 = 6000 bytes, the size named in its message; it can't be
  // continued, so the file is fetched whole. A complete partial with the right CRC needs no
  // request at all, so its range list is empty.
  const Case cases[] = {
      // Left whole by a run that ended before its check: checked now.
      {"whole partial", data, {}, false, {}, ""},
      {"whole partial, wrong bytes", wrongBytes, {}, false, {""}, "Verify failed. File crc on disk"},
      {"partial of 1000",
       data.substr(0, 1000),
       {},
       false,
       {"bytes=1000-"},
       "Starting file download at 1000."},
      {"partial too long",
       data + "junk-junk-" + std::string(990, 'j'),
       {},
       false,
       {""},
       "Invalid file size (6000) does not match 5000"},
      {"server ignores range", data.substr(0, 1000), ignore, true, {"bytes=1000-"}, ""},
      {"cut after a 200", "", cut, true, {"", "bytes=2000-"}, "retrying svc download (2 of 4): (http 200)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "R" + std::to_string(++n);
    serveService(uid, "2011", data);
    if (!c.part.empty()) writeFile(partFile(uid, "2011"), c.part);
    if (c.withFailure) fake_.addFailure("/DownloadKELService", c.failure);
    const size_t before = fetches().size();
    auto l = line(uid, "2011");
    EXPECT_TRUE(l->download());
    EXPECT_EQ(3, l->currentState());
    EXPECT_TRUE(readFile(dataFile(uid, "2011")) == data);
    EXPECT_FALSE(fs::exists(partFile(uid, "2011")));
    const auto got = fetches();
    // Ends the test on a wrong count, since the loop below indexes one entry of got per expected
    // range. Requests of earlier rows come first in got, so this row's begin at index before.
    ASSERT_EQ(c.ranges.size(), got.size() - before);
    for (size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(c.ranges[i], got[before + i].header("Range")) << i;
    if (*c.logged) {
      EXPECT_TRUE(logHas(c.logged));
    }
  }
}

TEST_F(Download, AFailedFileFailsTheLineAndLeavesNoPartialData) {
  const std::string data = randomBytes(5000, 4);
  FakeFailure notFound;
  notFound.status = 404;
  FakeFailure cutEveryTime;
  cutEveryTime.cutAfter = 1000;
  // The log counts up to "4 of 4" attempts, so each of the four must be cut; with a smaller number
  // a later attempt would complete the file. The message for the fourth shows 206 because the
  // attempt before it was already a range request.
  cutEveryTime.times = 4;
  struct Case {
    const char* name;
    FakeFailure failure;
    std::string crc;  // overrides the row's CRC when set
    size_t fetches;
    const char* logged;
  } cases[] = {
      {"404", notFound, "", 1, "Failed to download file: F1_2011.bin.part"},
      {"cut four times", cutEveryTime, "", 4, "retrying svc download (4 of 4): (http 206)"},
      {"wrong crc", {}, "12345678", 1, "Verify failed. File crc on disk"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "F" + std::to_string(++n);
    Row cols;
    if (!c.crc.empty()) cols["file_crc"] = c.crc;
    serveService(uid, "2011", data, cols);
    // Only a row with a status or a cut arms the server. The wrong-CRC row gets a normal answer
    // and fails in the check after the transfer.
    if (c.failure.status != 0 || c.failure.cutAfter >= 0) fake_.addFailure("/DownloadKELService", c.failure);
    const size_t before = fetches().size();
    auto l = line(uid, "2011");
    // download() returns true for a failed file too, so the return value does not tell success;
    // the state, the stop flag and the error event do.
    EXPECT_TRUE(l->download());
    EXPECT_EQ(c.fetches, fetches().size() - before);
    EXPECT_EQ(2, l->currentState());
    EXPECT_FALSE(l->isDownloaded());
    EXPECT_TRUE(l->stopRequested());
    EXPECT_FALSE(fs::exists(dataFile(uid, "2011")));
    EXPECT_FALSE(fs::exists(partFile(uid, "2011")));
    EXPECT_EQ(1, events(uid, "2011", "EV_DOWNLOAD_ERROR"));
    EXPECT_EQ(0, events(uid, "2011", "EV_DOWNLOAD_COMPLETED"));
    EXPECT_TRUE(logHas(c.logged));
  }
  EXPECT_TRUE(logHas("Caught download exception: File download failed."));
  // Covers all three rows: a failed download must not report statistics.
  EXPECT_TRUE(fake_.requests("/SetKELStats").empty());
}

TEST_F(Download, PauseAndCancelKeepThePartialFileForAResume) {
  const std::string data = randomBytes(400000, 5);
  struct Case {
    const char* name;
    bool pause;
    int state;
    const char* event;
  } cases[] = {{"pause", true, 7, "EV_DOWNLOAD_PAUSED"}, {"cancel", false, 2, "EV_DOWNLOAD_CANCELED"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "P" + std::to_string(++n);
    serveService(uid, "2011", data);
    FakeFailure hold;
    hold.stall = true;
    // The server sends 100000 of 400000 bytes and then holds the connection, which leaves the
    // transfer open for the pause or cancel to hit it midway.
    hold.stallAfter = 100000;
    fake_.addFailure("/DownloadKELService", hold);
    auto l = line(uid, "2011");
    l->setPause(false);
    // The thread uses l by reference and must be joined before the scope ends. No ASSERT may stand
    // between here and the join: it would return from the test and destroy a joinable thread,
    // which terminates the program. That is why arrived is kept and checked afterwards.
    std::thread job([&] { l->download(); });
    const fs::path part = partFile(uid, "2011");
    // The client's file buffer holds back the last few kilobytes until the request ends.
    const bool arrived = await([&] { return ServiceLine::checkForDownload(dataFile(uid, "2011")) >= 90000; });
    if (c.pause)
      l->downloadPause();
    else
      l->stopProccess();
    job.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(c.state, l->currentState());
    EXPECT_EQ(1, events(uid, "2011", c.event));
    ASSERT_TRUE(fs::exists(part));
    // While the transfer ran, only 90000 bytes could be relied on; once the job has ended,
    // everything received must be in the file, since the resume offset below is its size.
    EXPECT_EQ(100000, static_cast<int64_t>(fs::file_size(part)));
    EXPECT_FALSE(fs::exists(dataFile(uid, "2011")));

    // The next start resumes from the partial file.
    l->setPause(false);
    EXPECT_TRUE(l->download());
    EXPECT_EQ(3, l->currentState());
    EXPECT_TRUE(readFile(dataFile(uid, "2011")) == data);
    EXPECT_EQ("bytes=100000-", fetches().back().header("Range"));
  }
}

TEST_F(Download, StartAnswersWhyALineCannotBeQueued) {
  serveService("S1", "2011", "0123456789");
  auto l = line("S1", "2011");
  struct Case {
    int state;
    const char* answer;
  } cases[] = {{0, "Update not available"},
               {1, "Update not available"},
               {6, "Service busy transferring."},
               {11, "Service busy transferring."}};
  for (const Case& c : cases) {
    l->setState(c.state);
    EXPECT_EQ(c.answer, l->downloadStart()) << c.state;
    // A refused start must leave nothing behind in the queue, which is static and so shared by all
    // lines.
    EXPECT_TRUE(ServiceLine::m_processQueue.downloadQueueEmpty());
  }
  // State 2 would otherwise allow a start, so here the refusal comes from the complete file on
  // disk and not from the state.
  writeFile(dataFile("S1", "2011"), "0123456789");
  l->setState(2);
  EXPECT_EQ("Service is already downloaded.", l->downloadStart());
  EXPECT_TRUE(ServiceLine::m_processQueue.downloadQueueEmpty());
}

// The code is the text before the "_TCL" or "_TCR" marker. When a name has both, as in the third
// row, the cut is at "_TCL" even though "_TCR" comes first; a name with neither gives an empty
// code. The function is static and needs no line or server, so the fixture is left out.
TEST(DownloadNames, SetCodeOfAChartUpdateFile) {
  struct Case {
    const char* name;
    const char* code;
  } cases[] = {{"094IO24301_TCL_201611.1_201611.1.zip", "094IO24301"},
               {"ABC_TCR_2016.zip", "ABC"},
               {"X_TCR_Y_TCL_Z.zip", "X_TCR_Y"},
               {"plain.zip", ""}};
  for (const Case& c : cases) EXPECT_EQ(c.code, ServiceLine::Filename2Code(c.name)) << c.name;
}

TEST_F(Download, AFileHeldByAnotherDownloadIsWaitedForUnlessTheLineStops) {
  const std::string data = randomBytes(5000, 6);
  struct Case {
    const char* name;
    bool stop;
    int state;
    size_t fetches;
  } cases[] = {{"released", false, 3, 1}, {"stopped while waiting", true, 2, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "L" + std::to_string(++n);
    serveService(uid, "2011", data);
    // Takes the lock under the final file's path before the job starts, so the download finds it
    // held and has to wait.
    auto held = ActiveUserList::instance()->getFileLock(dataFile(uid, "2011"));
    ASSERT_TRUE(held);
    auto l = line(uid, "2011");
    l->setPause(false);
    const size_t before = fetches().size();
    std::thread job([&] { l->download(); });
    // State 8 is set after the stop flag is cleared, so a stop from here on counts.
    const bool started = await([&] { return l->currentState() == 8; });
    // A stopped line gives up the wait while the lock is still held.
    if (c.stop)
      l->stopProccess();
    else
      held.reset();
    job.join();
    // Frees the lock in the stop case, where it was kept through the join to show that the line
    // did not need it to finish. In the other case the pointer is already empty and this does
    // nothing.
    held.reset();
    ASSERT_TRUE(started);
    EXPECT_EQ(c.state, l->currentState());
    // A line stopped while waiting has sent no request, so the wait must come before the fetch.
    EXPECT_EQ(c.fetches, fetches().size() - before);
  }
}

// A shutdown used to cancel the transfer without stopping the line, so the job
// went on as if the file had arrived (an error event, or statistics for it).
TEST_F(Download, AShutdownEndsTheDownloadAsCancelledAndTheNextStartResumes) {
  // Unlike the pause test, this one goes through the process queue: start the queue, queue the
  // line, wait until it is busy, stop the queue, then do the same again and let it finish.
  const std::string data = randomBytes(400000, 7);
  struct Case {
    const char* name;
    bool crc;
    bool lockHeld;  // the shutdown comes while the line waits for its file
  } cases[] = {
      {"with a crc", true, false}, {"without a crc", false, false}, {"waiting for the file", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "Q" + std::to_string(++n);
    // An empty file_crc leaves no checksum to catch an incomplete file, so this row shows that the
    // cancel itself keeps it from counting as downloaded.
    serveService(uid, "2011", data, c.crc ? Row{} : Row{{"file_crc", ""}});
    FakeFailure hold;
    hold.stall = true;
    hold.stallAfter = 100000;
    // The waiting row sends no request in its first run. A stall armed for it would still be
    // pending in the second run and would hold up the transfer that has to complete.
    if (!c.lockHeld) fake_.addFailure("/DownloadKELService", hold);
    auto held = c.lockHeld ? ActiveUserList::instance()->getFileLock(dataFile(uid, "2011")) : nullptr;
    auto l = line(uid, "2011");
    const size_t fetched = fetches().size();
    const size_t reported = fake_.requests("/SetKELStats").size();
    ServiceLine::m_processQueue.start();
    // An empty answer means the line was queued; any other text is the reason for a refusal.
    ASSERT_EQ("", l->downloadStart());
    ASSERT_TRUE(await([&] {
      return c.lockHeld ? l->currentState() == 8
                        : ServiceLine::checkForDownload(dataFile(uid, "2011")) >= 90000;
    }));
    // The queue is stopped while the lock is still held; releasing it first could let the line go
    // on and fetch. The checks below read the state without waiting, so they rely on the job
    // having ended when stop() returns.
    ServiceLine::m_processQueue.stop();
    held.reset();

    EXPECT_EQ(2, l->currentState());
    EXPECT_EQ(1, events(uid, "2011", "EV_DOWNLOAD_CANCELED"));
    EXPECT_EQ(0, events(uid, "2011", "EV_DOWNLOAD_ERROR"));
    EXPECT_EQ(0, events(uid, "2011", "EV_DOWNLOAD_COMPLETED"));
    // Compared with the count from before this row, because the second run of each earlier row
    // completed and reported statistics.
    EXPECT_EQ(reported, fake_.requests("/SetKELStats").size());
    EXPECT_FALSE(fs::exists(dataFile(uid, "2011")));
    // checkForDownload takes the final path but counts the bytes of the partial file: 100000 after
    // the stall, 0 when nothing was fetched.
    EXPECT_EQ(c.lockHeld ? 0 : 100000, ServiceLine::checkForDownload(dataFile(uid, "2011")));

    ServiceLine::m_processQueue.start();
    ASSERT_EQ("", l->downloadStart());
    ASSERT_TRUE(await([&] { return l->currentState() == 3; }));
    ServiceLine::m_processQueue.stop();
    EXPECT_TRUE(readFile(dataFile(uid, "2011")) == data);
    EXPECT_EQ(c.lockHeld ? "" : "bytes=100000-", fetches().back().header("Range"));
    // The waiting line fetches once, in the second run. The others fetch twice: the stalled
    // request and the one that resumes at 100000.
    EXPECT_EQ(c.lockHeld ? 1u : 2u, fetches().size() - fetched);
  }
}

// The CRC of a fetched file is folded in as the bytes arrive, so the file is
// not read again to check it; only a file the server restarted is.
TEST_F(Download, TheCrcOfAFetchedFileIsTakenAsItArrives) {
  const std::string data = randomBytes(300000, 8);
  std::string badPrefix = data.substr(0, 1000);
  // One flipped bit inside the first 1000 bytes. Resuming at 1000 gives a file of the right size
  // with a wrong CRC, so the row fails; when the server ignores the range and sends everything
  // again, the bad bytes are replaced and the row succeeds.
  badPrefix[10] ^= 0x01;
  FakeFailure ignore;
  ignore.ignoreRange = true;
  FakeFailure cut;
  // Splits the file over two requests, so the running CRC must carry over from the first to the
  // second.
  cut.cutAfter = 150000;
  struct Case {
    const char* name;
    std::string part;
    const FakeFailure* failure;
    bool ok;
    bool reread;  // the CRC is taken from the file at the end
  } cases[] = {{"fresh", "", nullptr, true, false},
               {"resumed", data.substr(0, 1000), nullptr, true, false},
               {"cut and resumed", "", &cut, true, false},
               {"resumed on a corrupt part", badPrefix, nullptr, false, false},
               {"restarted by the server", badPrefix, &ignore, true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "C" + std::to_string(++n);
    serveService(uid, "2011", data);
    if (!c.part.empty()) writeFile(partFile(uid, "2011"), c.part);
    if (c.failure != nullptr) fake_.addFailure("/DownloadKELService", *c.failure);
    auto l = line(uid, "2011");
    l->setPause(false);
    EXPECT_TRUE(l->download());
    EXPECT_EQ(c.ok ? 3 : 2, l->currentState());
    EXPECT_EQ(c.ok, fs::exists(dataFile(uid, "2011")));
    EXPECT_FALSE(fs::exists(partFile(uid, "2011")));
    if (c.ok) {
      EXPECT_TRUE(readFile(dataFile(uid, "2011")) == data);
    }
    EXPECT_EQ(c.ok ? 0 : 1, events(uid, "2011", "EV_DOWNLOAD_ERROR"));
    // Asks for the partial file's path, because the check runs before the file gets its final
    // name.
    EXPECT_EQ(c.reread, wholeFileCrcRead(partFile(uid, "2011")));
  }
  EXPECT_TRUE(logHas("Verify failed. File crc on disk"));
}

// Charts with the 200-chart limit: the airports the conversion tools name are
// kept, comma-separated, on the line and in the store.
TEST_F(Download, AChartLineRecordsItsAirportsOverTwoHundredCharts) {
  struct Tools : ChartConversion {
    std::string folder;
    bool setHeld = false;
    std::string AirportsWithMoreThan200Charts(const std::string& chartFolder, bool* failed) override {
      folder = chartFolder;
      // Counted while no merge of another version rewrites the set: asked from
      // a thread of its own, the caller's turn is seen.
      setHeld = !std::async(std::launch::async, [&] {
                   // The probe lock is a temporary, so if it is obtained it is released again at
                   // the end of this statement and does not block the merge.
                   return MergeSetLock(chartFolder, std::try_to_lock).owns_lock();
                 }).get();
      if (failed != nullptr) *failed = false;
      return "KJFK KLAX";
    }
  } tools;
  // Registers a pointer to a local object, so it must be unbound before the test returns. An
  // ASSERT before that point could leave it dangling for later tests.
  ChartConversion::bind(&tools);
  // A real pack, so that the merge before the step succeeds.
  chartgen::DbParams p;
  p.airports = 6;
  p.memberBytes = 200;
  p.cutTables = true;
  const auto pack = chartgen::WriteFullServicePack(chartgen::GenerateChartDb(dir_ / "gen", p), "001AB00001",
                                                   "2011", dir_ / "packs");
  // The category makes this a chart line and the serial number names its merge folder, which is
  // the folder the tools are expected to receive below.
  serveService("CH", "2011", readFile(pack),
               {{"category", "8"},
                {"serial_number", "SN-1"},
                {"filename", pack.filename().string()},
                {"chart_product_code", "IFR"}});
  addProcess("CH", "2011", "oem_rockwell_200_chartfilter_fix");
  auto l = line("CH", "2011");
  l->setPause(false);
  EXPECT_TRUE(l->download());
  ChartConversion::bind(nullptr);
  EXPECT_EQ((fs::path(ActiveUserList::instance()->getUpdateDirectory()) / "SN-1").string(), tools.folder);
  EXPECT_TRUE(tools.setHeld);
  // The tools answer with a space between the airports; the line and the table both hold them with
  // a comma.
  EXPECT_EQ("KJFK,KLAX", l->rw200Airports());
  EXPECT_EQ("KJFK,KLAX", wispdb().getValue1<std::string>(
                             "SELECT airports FROM rw200charts WHERE unique_service_id=? AND version=?",
                             std::string("CH"), std::string("2011")));
  // Only a chart line has a merge folder, and only under a plain serial number.
  addService("NC", "2011", {{"serial_number", "SN-2"}});
  EXPECT_TRUE(line("NC", "2011")->getChartMergeDirectory().empty());
  // This is a chart line, but its serial number contains a parent step that would lead out of the
  // update directory, so it gets no merge folder.
  addService("UP", "2011", {{"category", "8"}, {"serial_number", "../SN"}});
  EXPECT_TRUE(line("UP", "2011")->getChartMergeDirectory().empty());
  // Until the tools are bound, no airport has more than 200 charts.
  EXPECT_EQ("", ChartConversion::current().AirportsWithMoreThan200Charts(tools.folder));
}
