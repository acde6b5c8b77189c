#include "ChartConversion.h"
#include "ChartGen.h"
#include "DownloadFixture.h"
#include "LineupNeighbours.h"
#include "urlUtils.h"

#include <boost/filesystem.hpp>

#include <atomic>
#include <thread>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

class Queues : public DownloadFixture {
 protected:
  ServiceLine::processQueue& queue() { return ServiceLine::m_processQueue; }
  static bool settled(const boost::shared_ptr<ServiceLine>& l) {
    return l->currentState() == 3 && ServiceLine::m_processQueue.downloadQueueEmpty() &&
           ServiceLine::m_processQueue.transferQueueEmpty();
  }
};

}  // namespace

TEST_F(Queues, AStartedLineWaitsOnceInTheQueueUntilAThreadDownloadsIt) {
  const std::string a = randomBytes(20000, 1), b = randomBytes(30000, 2);
  serveService("A1", "2011", a);
  serveService("B1", "2011", b);
  auto la = line("A1", "2011");
  auto lb = line("B1", "2011");

  EXPECT_EQ("", la->downloadStart());
  EXPECT_EQ(5, la->currentState());
  EXPECT_EQ("", la->downloadStart());
  EXPECT_TRUE(logHas("already in download queue"));
  EXPECT_EQ(1, events("A1", "2011", "EV_PROGRAM_QUEUED"));
  // Cancelling a waiting line only takes it out of the queue.
  la->stopProccess();
  EXPECT_TRUE(queue().downloadQueueEmpty());
  EXPECT_EQ(0, events("A1", "2011", "EV_DOWNLOAD_CANCELED"));

  EXPECT_EQ("", la->downloadStart());
  EXPECT_EQ("", lb->downloadStart());
  queue().start();
  ASSERT_TRUE(await([&] { return settled(la) && settled(lb); }));
  EXPECT_TRUE(readFile(dataFile("A1", "2011")) == a);
  EXPECT_TRUE(readFile(dataFile("B1", "2011")) == b);
  EXPECT_EQ(1, events("A1", "2011", "EV_DOWNLOAD_COMPLETED"));
  EXPECT_EQ(1, events("B1", "2011", "EV_DOWNLOAD_COMPLETED"));
  // Downloaded without a transfer asked for: not queued again.
  EXPECT_TRUE(logHas(la->toString() + " not added to queue"));
  queue().stop();
  EXPECT_TRUE(logHas("Shut down process queue."));
  EXPECT_TRUE(logHas("Download thread exiting."));
  EXPECT_TRUE(logHas("transfer thread exiting."));
}

TEST_F(Queues, ALineAskedToTransferGoesOnToTheTransferQueue) {
  const std::string data = randomBytes(10000, 3);
  struct Case {
    const char* name;
    bool onDisk;
    int queuedEvents;  // download queue, then transfer queue
  } cases[] = {{"downloaded", true, 1}, {"not yet downloaded", false, 2}};
  queue().start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uid = "T" + std::to_string(++n);
    serveService(uid, "2011", data);
    if (c.onDisk) writeFile(dataFile(uid, "2011"), data);
    auto l = line(uid, "2011");
    l->dataStoreChanged();
    l->setTransfer(true);
    l->setPause(false);
    queue().addService(l);
    ASSERT_TRUE(
        await([&] { return settled(l) && events(uid, "2011", "EV_PROGRAM_QUEUED") == c.queuedEvents; }));
    EXPECT_TRUE(readFile(dataFile(uid, "2011")) == data);
  }
}

TEST_F(Queues, TheAutomaticDownloadTakesTheSmallestLineAndStaysSilent) {
  serveService("Z1", "2011", randomBytes(9000, 4));
  serveService("Z2", "2011", randomBytes(3000, 5));
  wispconfig().setValue("C1_autodl", "1", "", false);
  auto user = boost::make_shared<User>("C1", "owner", "secret-hash");
  ActiveUserList::instance()->addUser(user);
  const auto small = user->getService("Z2", "2011");
  ASSERT_TRUE(small);

  queue().setIdleWait(std::chrono::milliseconds(10));
  queue().start();
  ASSERT_TRUE(await([&] { return small->isDownloaded() && events("Z2", "2011", "EV_AUTO_COMPLETED") == 1; }));
  queue().stop();
  EXPECT_FALSE(small->automatic());
  EXPECT_EQ(1, events("Z2", "2011", "EV_AUTO_STARTED"));
  EXPECT_GE(events("Z2", "2011", "EV_REFRESH_NEEDED"), 1);
  EXPECT_EQ(0, events("Z2", "2011", "EV_DOWNLOAD_STARTED"));
  EXPECT_EQ(0, events("Z2", "2011", "EV_DOWNLOAD_COMPLETED"));
  EXPECT_TRUE(logHas("Completed auto downloading: "));
  const auto reported = fake_.requests("/SetKELStats");
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ("Z2", reported.front().params.at("unique_service_id"));
  EXPECT_EQ("2", reported.front().params.at("auto"));
}

TEST_F(Queues, AnAutomaticLinePublishesOnlyItsOwnEvents) {
  serveService("E1", "2011", "0123456789");
  auto l = line("E1", "2011");
  l->setAutomatic(true);
  for (auto ev : {stats::EV_DOWNLOAD_STARTED, stats::EV_DOWNLOAD_COMPLETED, stats::EV_DOWNLOAD_ERROR,
                  stats::EV_REFRESH_NEEDED, stats::EV_AUTO_STARTED}) {
    l->sendEvent(ev, "");
  }
  EXPECT_EQ(0, events("E1", "2011", "EV_DOWNLOAD_STARTED"));
  EXPECT_EQ(0, events("E1", "2011", "EV_DOWNLOAD_COMPLETED"));
  EXPECT_EQ(0, events("E1", "2011", "EV_DOWNLOAD_ERROR"));
  EXPECT_EQ(1, events("E1", "2011", "EV_REFRESH_NEEDED"));
  EXPECT_EQ(1, events("E1", "2011", "EV_AUTO_STARTED"));
  l->setAutomatic(false);
  l->sendEvent(stats::EV_DOWNLOAD_STARTED, "");
  EXPECT_EQ(1, events("E1", "2011", "EV_DOWNLOAD_STARTED"));
}

// A line dropped by a sync used to stay in the queues and could be downloaded,
// and its user could be destroyed while a job still held the line.
TEST_F(Queues, ALineWhoseRowIsGoneIsStoppedAndOutlivedByItsUser) {
  // A customer of its own: the registry outlives the tests of one program.
  const Row customer = {{"customer_number", "C7"}};
  serveService("K1", "2011", randomBytes(20000, 6), customer);
  serveService("D1", "2011", randomBytes(20000, 7), customer);
  serveService("D2", "2011", randomBytes(20000, 8), customer);
  ActiveUserList* registry = ActiveUserList::instance();
  auto user = boost::make_shared<User>("C7", "owner7", "secret-hash");
  registry->addUser(user);
  auto queued = user->getService("D1_2011");
  // A job's hold on a line, as the transfer thread or a device target has it.
  auto held = user->getService("D2_2011");
  ASSERT_TRUE(queued && held);
  EXPECT_EQ("", queued->downloadStart());
  EXPECT_EQ("", held->downloadStart());
  exec("DELETE FROM services WHERE unique_service_id IN ('D1', 'D2')");

  user->update();
  EXPECT_FALSE(user->getService("D1_2011"));
  EXPECT_FALSE(user->getService("D2_2011"));
  EXPECT_TRUE(queued->stopRequested());
  EXPECT_TRUE(held->stopRequested());
  EXPECT_TRUE(queue().downloadQueueEmpty());
  queued.reset();
  // Another sign-in leaves the user inactive; it stays while a dropped line is held.
  registry->addUser("C8", "other", "other-hash");
  registry->removeInactiveUsers();
  EXPECT_EQ(user, registry->getUser("C7"));
  held.reset();
  registry->removeInactiveUsers();
  EXPECT_FALSE(registry->getUser("C7"));
  EXPECT_EQ(1, user.use_count());

  // Nothing of the dropped lines is fetched.
  queue().start();
  queue().stop();
  EXPECT_TRUE(fetches().empty());
}

TEST_F(Queues, NoThreadTakesALineInState0) {
  serveService("X1", "2011", randomBytes(10000, 9));
  auto l = line("X1", "2011");
  EXPECT_EQ("", l->downloadStart());
  l->setState(0);
  queue().setIdleWait(std::chrono::milliseconds(10));
  queue().start();
  ASSERT_TRUE(await([&] { return queue().downloadQueueEmpty(); }));
  queue().stop();
  EXPECT_TRUE(fetches().empty());
  EXPECT_TRUE(logHas(l->toString() + " dropped from queue"));
  // Nor is it queued again.
  l->setTransfer(true);
  queue().addService(l);
  EXPECT_TRUE(queue().downloadQueueEmpty());
  EXPECT_TRUE(queue().transferQueueEmpty());
}

// The automatic download may end by an exception, as by the interruption at
// shutdown while it waits for its file; its end is still published.
TEST_F(Queues, AnAutomaticDownloadEndedByAnExceptionStillPublishesItsEnd) {
  serveService("Z3", "2011", randomBytes(3000, 10));
  wispconfig().setValue("C1_autodl", "1", "", false);
  auto user = boost::make_shared<User>("C1", "owner", "secret-hash");
  ActiveUserList::instance()->addUser(user);
  // Another download holds the file: the automatic one sleeps until the stop interrupts it.
  const auto held = ActiveUserList::instance()->getFileLock(dataFile("Z3", "2011"));
  ASSERT_TRUE(held);
  ServiceLine::setWaitUnit(std::chrono::seconds(60));
  queue().setIdleWait(std::chrono::milliseconds(10));
  queue().start();
  ASSERT_TRUE(await([&] { return events("Z3", "2011", "EV_AUTO_STARTED") == 1; }));
  queue().stop();
  EXPECT_TRUE(logHas("Stopped auto downloading: "));
  EXPECT_EQ(1, events("Z3", "2011", "EV_AUTO_COMPLETED"));
  EXPECT_FALSE(user->getService("Z3", "2011")->automatic());
  EXPECT_FALSE(queue().automaticLine());
  EXPECT_TRUE(fetches().empty());
}

// A services sync refreshes a line while the queues take it in, a worker
// downloads it and the transfer thread takes it on. ThreadSanitizer reports any
// read of the line's texts or coverages made outside its lock: beside the
// syncs by chance, each job meets a refresh held inside its window until the
// job comes for the line's lock, so such a read meets the refresh's writes in
// every run.
TEST_F(Queues, ARefreshMeetsTheQueuesAndTheJobsOfItsLine) {
  serveService("Q1", "2011", randomBytes(2000, 11));
  auto l = line("Q1", "2011");
  std::atomic<bool> syncing{true};
  std::thread sync([&] {
    while (syncing.load()) l->update();
  });
  queue().start();
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove(dataFile("Q1", "2011"));
    l->dataStoreChanged();
    const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
    // No writer is bound: the transfer fails at once, after the download.
    EXPECT_EQ("", l->programStart("M1", counter, ""));
    // Queued while a refresh had it, the line used to be taken for expired and left out.
    const bool done = await([&] { return counter->load() == 0 && settled(l); });
    EXPECT_TRUE(done);
    if (!done) break;
    EXPECT_EQ(round, events("Q1", "2011", "EV_PROGRAM_ERROR"));
  }
  syncing.store(false);
  sync.join();
  EXPECT_EQ(10u, fetches().size());
  EXPECT_FALSE(logHas("not added to queue"));
  EXPECT_FALSE(logHas("dropped from queue"));

  const struct Held {
    const char* job;  // the first to come for the lock while the refresh is held
    bool downloaded;
    bool queuedFirst;  // the line waits in its queue before the threads run
  } held[] = {{"the queue taking the line in", false, false},
              {"the download", false, true},
              {"the transfer", true, true}};
  int errors = 10;
  for (const Held& h : held) {
    SCOPED_TRACE(h.job);
    queue().stop();
    const std::string data = randomBytes(2000, 11);
    if (h.downloaded)
      writeFile(dataFile("Q1", "2011"), data);
    else
      fs::remove(dataFile("Q1", "2011"));
    l->dataStoreChanged();
    const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
    if (h.queuedFirst) {
      EXPECT_EQ("", l->programStart("M1", counter, ""));
    }
    l->refreshHoldForTest().arm();
    std::thread refresh([&] { l->update(); });
    const bool holding = await([&] { return l->refreshHoldForTest().holding(); });
    EXPECT_TRUE(holding);
    if (h.queuedFirst) {
      queue().start();
    } else {
      queue().start();
      EXPECT_EQ("", l->programStart("M1", counter, ""));
    }
    const bool done = await([&] { return counter->load() == 0 && settled(l); });
    l->refreshHoldForTest().release();
    refresh.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(++errors, events("Q1", "2011", "EV_PROGRAM_ERROR"));
  }
}

// The over-200 airports question names the folder the line's own transfer was
// asked for, not the one the device's latest transfer picked.
TEST_F(Queues, TheOverTwoHundredAirportsQuestionNamesTheLinesOwnFolder) {
  struct Tools : ChartConversion {
    std::string AirportsWithMoreThan200Charts(const std::string&, bool* failed) override {
      if (failed != nullptr) *failed = false;
      return "KJFK KLAX";
    }
  } tools;
  struct Volume : LineupNeighbours {
    std::string stageDir(const std::string& id) override { return "/media/" + id + "/latest pick"; }
    std::string stageDirFor(const std::string& id, const std::string& pick) override {
      return "/media/" + id + "/" + pick;
    }
  } volume;
  ChartConversion::bind(&tools);
  LineupNeighbours::bind(&volume);
  chartgen::DbParams p;
  p.airports = 6;
  p.memberBytes = 200;
  p.cutTables = true;
  const auto pack = chartgen::WriteFullServicePack(chartgen::GenerateChartDb(dir_ / "gen", p), "001AB00001",
                                                   "202301.1", dir_ / "packs");
  serveService("RW", "202301.1", readFile(pack),
               {{"category", "8"},
                {"serial_number", "SN-RW"},
                {"service_code", "USIFR1-A"},
                {"filename", pack.filename().string()},
                {"chart_product_code", "IFR"}});
  addProcess("RW", "202301.1", "oem_rockwell_200_chartfilter_fix");
  auto l = line("RW", "202301.1");
  const TargetCounter counter = boost::make_shared<std::atomic<int16_t>>(0);
  EXPECT_EQ("", l->programStart("M1", counter, "", "Charts A"));
  queue().start();
  const bool asked = await([&] { return events("", "", "EV_RW200CHARTS") == 1; });
  queue().stop();
  ChartConversion::bind(nullptr);
  LineupNeighbours::bind(nullptr);
  ASSERT_TRUE(asked) << logText();
  const std::string published = stats::Instance()->getdata("C1", "test", stats::JSON, false);
  EXPECT_NE(std::string::npos, published.find(url_encode("/media/M1/Charts A"))) << published;
  EXPECT_EQ(std::string::npos, published.find(url_encode("/media/M1/latest pick"))) << published;
}
