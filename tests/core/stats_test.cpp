/*
 * Checks the event table and the state the hub keeps, without going through a publishing pass.
 * Tests raise events or report progress, then look at the stored entries, the bars, the rows of
 * the log table and the log text. The fixture supplies a clock that the tests advance, the media
 * labels and the set of services in progress. Entries are found by keys built from service,
 * version and event name, so most loops use a fresh version per case to keep cases apart.
 */
#include "HubFixture.h"
#include "wispconfig.h"

#include <chrono>
#include <future>
#include <thread>

namespace pt = boost::posix_time;

using Hub = HubFixture;

// Codes without an event, such as 6, 41 and -1, must give an empty name, false for every class and
// no delay. Being a bar event does not imply clearing: 12 belongs to a bar but leaves it alone,
// while 11 clears it.
TEST(EventTable, NamesAndClasses) {
  struct Case {
    int code;
    const char* name;
    bool bar, clearAll, delayedRefresh;
    int delay;
  } cases[] = {
      {0, "EV_NONE", false, false, false, 0},
      {1, "EV_PROGBAR", true, false, false, 0},
      {2, "EV_DOWNLOAD_PAUSED", true, false, true, 0},
      {3, "EV_DOWNLOAD_CANCELED", true, true, true, 0},
      {4, "EV_DOWNLOAD_STARTED", true, false, false, 0},
      {5, "EV_DOWNLOAD_COMPLETED", true, true, true, 0},
      {6, "", false, false, false, 0},
      {7, "EV_DOWNLOAD_ERROR", true, true, true, 0},
      {8, "EV_PROGRAM_QUEUED", true, false, false, 0},
      {11, "EV_PROGRAM_ERROR", true, true, true, 0},
      {12, "EV_PROGRAM_CANCELED", true, false, false, 0},
      {13, "EV_PROGRAM_NEEDED", false, false, false, 3000},
      {14, "EV_CD_ERASE_STARTED", true, false, false, 0},
      {17, "EV_CD_WRITE_COMPLETED", true, false, false, 0},
      {18, "EV_APP_UPDATE_READY", false, false, false, 0},
      {22, "EV_REFRESH_NEEDED", false, false, false, 0},
      {38, "EV_GROWLER", false, false, false, 0},
      {40, "EV_FULLDISKACCESSSET", false, false, false, 0},
      {41, "", false, false, false, 0},
      {-1, "", false, false, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, stats::GetEventName(c.code)) << c.code;
    EXPECT_EQ(c.bar, stats::isProgBarEvt(c.code)) << c.code;
    EXPECT_EQ(c.clearAll, stats::isClearAllEvt(c.code)) << c.code;
    EXPECT_EQ(c.delayedRefresh, stats::isDelayedRefresh(c.code)) << c.code;
    EXPECT_EQ(c.delay, stats::getFutureEventDelay(c.code)) << c.code;
  }
  EXPECT_EQ("MODAL_WARN", stats::modalTypeName(stats::MODAL_WARN));
  // A type outside the known ones falls back to MODAL_ERROR instead of giving an empty name.
  EXPECT_EQ("MODAL_ERROR", stats::modalTypeName(7));
}

// The order of the parts counts but their position does not: "a" and "b" give the same key
// wherever the empty part stands. Callers must therefore not rely on an empty argument to tell two
// keys apart. The expected keys are fixed numbers, so any change to the hashing shows up here.
TEST(EventTable, MapKeySkipsEmptyPartsAndSignExtendsBytes) {
  EXPECT_EQ("9326920500312934900", stats::getMapKey("1234", "1", "EV_PROGBAR"));
  EXPECT_EQ("350495528539", stats::getMapKey("a", "b", ""));
  EXPECT_EQ(stats::getMapKey("a", "b", ""), stats::getMapKey("", "a", "b"));
  EXPECT_EQ(stats::getMapKey("a", "b", ""), stats::getMapKey("a", "", "b"));
  EXPECT_NE(stats::getMapKey("a", "b", ""), stats::getMapKey("b", "a", ""));
  // As a signed char the byte 0xe9 is -23, as an unsigned one 233. This key holds for the signed
  // reading, so a switch to unsigned bytes would change the keys of non-ASCII text.
  EXPECT_EQ("5308871515", stats::getMapKey("\xe9", "", ""));
  EXPECT_EQ("0", stats::getMapKey("", "", ""));
}

TEST_F(Hub, StatusTextsComeFromTheConfigurationWithTheirDefaults) {
  wispconfig cfg;
  ASSERT_TRUE(cfg.setValue("status_programming", "Writing now", "", false));
  // The value was set through a separate wispconfig object, and the hub still sees it. The texts
  // below have no setting here and fall back to their defaults.
  EXPECT_EQ("Writing now", hub().getverbiage(stats::EV_PROGRAM_STARTED));
  EXPECT_EQ("Data transfer queued", hub().getverbiage(stats::EV_DOWNLOAD_COMPLETED));
  EXPECT_EQ("Data transfer queued", hub().getverbiage(stats::EV_PROGRAM_QUEUED));
  EXPECT_EQ("Available for update", hub().getverbiage(stats::EV_PROGRAM_CANCELED));
  EXPECT_EQ("Available for update", hub().getverbiage(stats::EV_GROWLER));
  EXPECT_EQ("CD writing completed", hub().getverbiage(stats::EV_CD_WRITE_COMPLETED));
  // Code 6 is no event, so it has no text, not even the default that EV_GROWLER gets.
  EXPECT_EQ("", hub().getverbiage(6));
}

TEST_F(Hub, MinPublishSecondsOutsideItsRangeIsErased) {
  struct Case {
    const char* value;
    bool kept;
  } cases[] = {{"0", false}, {"61", false}, {"30", true}, {"1", true}};
  for (const auto& c : cases) {
    wispconfig cfg;
    ASSERT_TRUE(cfg.setValue("progbar.min_publish_secs", c.value, "", false));
    // Constructing a stats object is what checks the setting and erases a bad value. After that
    // getValue returns its fallback, so "absent" means erased; 1 and 30 stay, 0 and 61 go.
    stats fresh;
    EXPECT_EQ(c.kept ? c.value : "absent", cfg.getValue("progbar.min_publish_secs", "absent")) << c.value;
  }
  EXPECT_NE(std::string::npos, logText().find("progbar.min_publish_secs configuration setting is outside"));
}

// The match ignores case and may lie anywhere in the type: "WINDS_X" contains "inds" and hides the
// times, whereas "riri_win" does not.
TEST_F(Hub, RemainingTimesAreHiddenForClientTypesWithInds) {
  struct Case {
    const char* type;
    bool shown;
  } cases[] = {{"riri_win", true}, {"riri_apple", true}, {"WINDS_X", false}, {"inds", false}};
  for (const auto& c : cases) {
    wispconfig().setClientType(c.type);
    EXPECT_EQ(c.shown, stats().showTimes()) << c.type;
  }
}

// Repeating an event replaces its entry under the same key, but the generation still goes up by
// one and a log row is written for each raise. Two raises thus give two entries, two rows and a
// generation of before + 2.
TEST_F(Hub, ARepeatedEventIsOneEntryButEveryRaiseIsRecordedAndWakes) {
  const uint64_t before = hub().generation();
  hub().DoSetEvent("55", stats::EV_DOWNLOAD_STARTED, "1234", "7", "0", "");
  hub().DoSetEvent("55", stats::EV_DOWNLOAD_STARTED, "1234", "7", "0", "");
  EXPECT_EQ(before + 2, hub().generation());
  EXPECT_EQ(2u, hub().entryCount()) << "the event and the bar";
  EXPECT_EQ(2, logRows("event = 'EV_DOWNLOAD_STARTED' and message = 'Download started' and log_level = 2 and "
                       "customer_number = '55' and unique_service_id = '1234' and version = '7'"));
  EXPECT_EQ(stats::EV_DOWNLOAD_STARTED, barOf("1234", "7").last_evt);
}

TEST_F(Hub, CodesOutsideTheRangeChangeNothing) {
  const uint64_t before = hub().generation();
  // Code 1 is a valid event name, but a bar update cannot be raised this way. Codes 0 and 41 lie
  // just outside the named events.
  for (int code : {0, 1, 41}) hub().DoSetEvent("55", static_cast<stats::EVENT>(code), "1234", "7", "", "x");
  EXPECT_EQ(0u, hub().entryCount());
  EXPECT_EQ(0, logRows());
  EXPECT_EQ(before, hub().generation());
}

// With no service and no version, the message keeps errors apart: the second "disk full" falls on
// the first, leaving two entries for three raises. Without a service nothing is written to the
// history.
TEST_F(Hub, EventsWithoutServiceAreKeyedByTheirMessage) {
  hub().DoSetEvent("55", stats::EV_SYS_GENERIC_ERROR, "", "", "", "disk full");
  hub().DoSetEvent("55", stats::EV_SYS_GENERIC_ERROR, "", "", "", "card missing");
  hub().DoSetEvent("55", stats::EV_SYS_GENERIC_ERROR, "", "", "", "disk full");
  EXPECT_EQ(2u, hub().entryCount());
  EXPECT_EQ(0, logRows());
}

// A message is appended to the history text after a dash; with an empty message the dash is left
// out too. Errors are logged at level 0 and the other events here at level 2.
TEST_F(Hub, HistoryRowsOfErrorsCarryTheirMessageAndLevel) {
  struct Case {
    stats::EVENT ev;
    const char* message;
    const char* row;
    int level;
  } cases[] = {
      {stats::EV_DOWNLOAD_ERROR, "disk full", "Error downloading service-disk full", 0},
      {stats::EV_DOWNLOAD_ERROR, "", "Error downloading service", 0},
      {stats::EV_PROGRAM_ERROR, "", "Error transferring service", 0},
      {stats::EV_PROGRAM_COMPLETED, "", "Transfer complete", 2},
      {stats::EV_CD_ERASE_COMPLETED, "", "CD Erased", 2},
      {stats::EV_INSTALLER_READY, "", "Installing Update", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The queries below select by version alone, so each case needs one that no other row has.
    const std::string vers = std::to_string(++n);
    hub().DoSetEvent("55", c.ev, "1234", vers, "", c.message);
    wispdb db;
    EXPECT_EQ(c.row, db.getValue1<std::string>("select message from log where version = ?", vers));
    EXPECT_EQ(c.level, db.getValue1<int>("select log_level from log where version = ?", vers));
  }
  hub().DoSetEvent("55", stats::EV_CD_ERASE_STARTED, "1234", "x", "", "");
  EXPECT_EQ(0, logRows("version = 'x'")) << "no history text, no row";
}

TEST_F(Hub, AFinishedDownloadClearsTheBarAndQueuesARefresh) {
  addService("1234", "7", "55", 1000, "G1000", "Charts");
  stats::INIT_DATA d;
  d.state = 1;
  hub().InitProgBar("1234", "7", d, stats::EV_DOWNLOAD_STARTED, false);
  // 400 of 1000 puts the bar at a percentage above zero, so that the reset to 0 checked further
  // down means something.
  hub().setEvent(400, "1234", "7", "", "");
  EXPECT_EQ(1000u, barOf("1234", "7").prog.totalsize) << "from the services row";
  EXPECT_EQ("G1000", barOf("1234", "7").prog.avionicsDesc);

  hub().DoSetEvent("55", stats::EV_DOWNLOAD_COMPLETED, "1234", "7", "0", "");
  // The cleared bar keeps its place in the map and its last event, but its service and version are
  // emptied. It is still found, because the lookup goes by key and not by those fields.
  const auto bar = barOf("1234", "7");
  EXPECT_EQ(stats::EV_DOWNLOAD_COMPLETED, bar.last_evt);
  EXPECT_TRUE(bar.prog.uid.empty() && bar.prog.vers.empty());
  EXPECT_EQ(0, bar.prog.perc);
  EXPECT_EQ(1, logRows("message = 'Download complete'"));
  const auto refresh = entry(stats::getMapKey("1234", "7", "EV_REFRESH_NEEDED"));
  EXPECT_EQ(stats::EV_REFRESH_NEEDED, refresh.evt);
  EXPECT_EQ("55", refresh.prog.custnum);
  // The clock has not moved since the end event, so the refresh is due exactly 3000 ms after it.
  EXPECT_EQ(clock_.now() + pt::milliseconds(3000), refresh.pub_time);
  EXPECT_TRUE(refresh.prog.changed);
}

// Medium "0" is named as the local hard drive and others by their label. For a medium without a
// label the " to ..." part is dropped, and a paused download names no medium even when the label
// is known.
TEST_F(Hub, StatusOfAStartedBarNamesItsMedium) {
  labels["disk1"] = "PILOT CARD";
  struct Case {
    stats::EVENT ev;
    const char* media;
    const char* status;
  } cases[] = {
      {stats::EV_DOWNLOAD_STARTED, "0", "Downloading to Local Hard Drive"},
      {stats::EV_PROGRAM_STARTED, "disk1", "Transferring to PILOT CARD"},
      {stats::EV_PROGRAM_STARTED, "gone", "Transferring"},
      {stats::EV_DOWNLOAD_PAUSED, "disk1", "Download Paused"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string vers = std::to_string(++n);
    hub().DoSetEvent("55", c.ev, "1234", vers, c.media, "");
    EXPECT_EQ(c.status, barOf("1234", vers).prog.progMsg) << c.media;
  }
  // A text in the services row takes precedence over the one built from event and medium, although
  // disk1 has a label.
  addService("9", "1", "55", 0, "", "", "Subscription expired");
  hub().DoSetEvent("55", stats::EV_PROGRAM_STARTED, "9", "1", "disk1", "");
  EXPECT_EQ("Subscription expired", barOf("9", "1").prog.progMsg);
}

// The device manager may raise events from its own thread while it holds its
// device list; the hub must not ask it for a label while holding its map.
TEST_F(Hub, LabelsAreFetchedWithoutHoldingTheMap) {
  labels["disk1"] = "PILOT CARD";
  bool otherThreadGotIn = false;
  // This runs inside the hub's request for a label, in the middle of the DoSetEvent call below. If
  // the hub held its map lock at that point, the other thread could not finish its own event.
  onLabel = [&] {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // The promise is moved into the thread, so the thread owns the object it signals through; the
    // lambda is mutable because set_value changes that object.
    std::thread other([&, d = std::move(done)]() mutable {
      hub().DoSetEvent("55", stats::EV_DEVICES_CHANGED, "", "", "", "");
      d.set_value();
    });
    otherThreadGotIn = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A thread stuck on the map lock cannot be joined here: the test has failed already.
    if (otherThreadGotIn)
      other.join();
    else
      other.detach();
  };
  hub().DoSetEvent("55", stats::EV_PROGRAM_STARTED, "1234", "7", "disk1", "");
  EXPECT_TRUE(otherThreadGotIn);
  // The callback refers to a local variable of this test, so it is removed before that variable
  // goes away.
  onLabel = nullptr;
  EXPECT_EQ("Transferring to PILOT CARD", barOf("1234", "7").prog.progMsg);
}

TEST_F(Hub, BarStartsFromTheHistoryOfItsService) {
  wispdb db;
  ASSERT_EQ(0,
            db.execute("insert into log (customer_number, unique_service_id, version, event, message) values "
                       "('55', '1234', '7', 'EV_DOWNLOAD_COMPLETED', 'Download complete')"));
  stats::INIT_DATA d;
  // EV_NONE tells the hub to look up the last event in the log. The second call, made after
  // another row was added, must pick the newer row, which also shows that a bar that is not moving
  // may be initialized again.
  hub().InitProgBar("1234", "7", d, stats::EV_NONE, false);
  EXPECT_EQ(stats::EV_DOWNLOAD_COMPLETED, barOf("1234", "7").last_evt);
  ASSERT_EQ(0,
            db.execute("insert into log (customer_number, unique_service_id, version, event, message) values "
                       "('55', '1234', '7', 'EV_PROGRAM_QUEUED', 'Queued for transfer')"));
  hub().InitProgBar("1234", "7", d, stats::EV_NONE, false);
  EXPECT_EQ(stats::EV_PROGRAM_QUEUED, barOf("1234", "7").last_evt);
}

TEST_F(Hub, ARunningBarIsNotRestarted) {
  stats::INIT_DATA d;
  d.totalsize = 1 << 30;
  d.state = 1;
  hub().InitProgBar("1234", "7", d, stats::EV_DOWNLOAD_STARTED, false);
  // The first report, of zero bytes, is the starting point; ten more follow at 1 MiB per second.
  for (int i = 0; i <= 10; ++i) {
    clock_.advance(pt::seconds(1));
    hub().setEvent(static_cast<uint64_t>(i) << 20, "1234", "7", "", "");
  }
  // The bar has to be moving before the second InitProgBar, since that is the case in which the
  // call must be skipped. The state then stays 1 and the new value 3 is ignored.
  ASSERT_GT(barOf("1234", "7").prog.rate, 1);
  d.state = 3;
  hub().InitProgBar("1234", "7", d, stats::EV_DOWNLOAD_STARTED, false);
  EXPECT_EQ(1, barOf("1234", "7").prog.curProgState);
  EXPECT_NE(std::string::npos, logText().find("InitProgBar skipped because already initialized"));
}

// 250 of 1000 bytes gives 25 percent before any report arrives. The medium of a download is set to
// "0" whatever INIT_DATA says, and the last argument makes the hub schedule the bar for publishing
// 2000 ms later.
TEST_F(Hub, ResumedDownloadStartsWithTheBytesAlreadyThere) {
  stats::INIT_DATA d;
  d.totalsize = 1000;
  d.bytesDone = 250;
  d.mediaID = "disk1";
  hub().InitProgBar("1234", "7", d, stats::EV_DOWNLOAD_STARTED, true);
  const auto bar = barOf("1234", "7");
  EXPECT_EQ(250u, bar.prog.processedBytes);
  EXPECT_DOUBLE_EQ(25.0, bar.prog.perc);
  EXPECT_EQ("0", bar.prog.mediaID);
  EXPECT_EQ(stats::EV_PROGBAR, bar.evt);
  EXPECT_EQ(clock_.now() + pt::milliseconds(2000), bar.pub_time) << "announced";
}

TEST_F(Hub, QueuedTransferBecomesStartedWithItsFirstReport) {
  stats::INIT_DATA d;
  d.totalsize = 100;
  hub().InitProgBar("1234", "7", d, stats::EV_PROGRAM_QUEUED, false);
  hub().setEvent(10, "1234", "7", "", "");
  EXPECT_EQ(stats::EV_PROGRAM_STARTED, barOf("1234", "7").last_evt);
  // The percentage is set directly, without byte counts: both stay 0 and the rate is fixed at 1.
  // The bar of version 8 did not exist before, so the call also creates it.
  hub().manualSetProgress(42.5, "1234", "8", "disk1", "Writing card");
  const auto bar = barOf("1234", "8");
  EXPECT_DOUBLE_EQ(42.5, bar.prog.perc);
  EXPECT_EQ(1, bar.prog.rate);
  EXPECT_EQ(1, bar.prog.rateScaled);
  EXPECT_EQ(0u, bar.prog.processedBytes);
  EXPECT_EQ(0u, bar.prog.totalsize);
  EXPECT_EQ("disk1", bar.prog.mediaID);
  EXPECT_EQ("Writing card", bar.prog.progMsg);
}

// Each call must leave the map empty. An incomplete service is refused, and so is a bracket whose
// third argument is 0 even though its service is complete.
TEST_F(Hub, BarOperationsWithoutServiceAreRefused) {
  stats::INIT_DATA d;
  hub().InitProgBar("", "7", d, stats::EV_NONE, false);
  hub().ChangeBracketInfo("1234", "", 3, "f", "m", 1, 0);
  hub().ClearProgBar("", "");
  hub().AddBracket("1234", "", 3, 0, 10);
  hub().AddBracket("1234", "7", 0, 0, 10);
  EXPECT_EQ(0u, hub().entryCount());
  EXPECT_NE(std::string::npos,
            logText().find("Progress bar initialization failed.  Required fields are empty..."));
  // A bar update cannot be scheduled as a future event, nor can a code beyond the event table.
  hub().addFutureEvt("55", "", "", stats::EV_PROGBAR, 100);
  hub().addFutureEvt("55", "1", "2", static_cast<stats::EVENT>(41), 100);
  EXPECT_EQ(0u, hub().entryCount());
}

// A bar is republished when its service is in progress and belongs to the customer or to nobody.
// The four bars differ in just these points: "other" fails on the customer and "idle" on the
// progress.
TEST_F(Hub, RefreshRepublishesOnlyTheCustomersOwnBarsAndThoseOfNoCustomer) {
  struct Bar {
    const char* uid;
    const char* custnum;
    bool inProgress;
    bool republished;
  } bars[] = {{"own", "55", true, true},
              {"other", "66", true, false},
              {"nobody", "", true, true},
              {"idle", "55", false, false}};
  for (const auto& b : bars) {
    // Without a services row the bar has no customer, which is what the "nobody" case needs.
    if (b.custnum[0] != '\0') addService(b.uid, "1", b.custnum, 100);
    stats::INIT_DATA d;
    hub().InitProgBar(b.uid, "1", d, stats::EV_DOWNLOAD_STARTED, false);
    if (b.inProgress) inProgress.insert(std::string(b.uid) + "_1");
  }
  hub().DoSetEvent("55", stats::EV_REFRESH_NEEDED, "", "", "", "");
  for (const auto& b : bars) {
    const auto bar = barOf(b.uid, "1");
    // The bars were initialized without being announced, so a publishing time can only come from
    // the refresh.
    EXPECT_EQ(b.republished, !bar.pub_time.is_not_a_date_time()) << b.uid;
    if (b.republished) {
      EXPECT_EQ(clock_.now() + pt::milliseconds(100), bar.pub_time) << b.uid;
      // The bar that belonged to nobody is now assigned to 55, the customer who asked for the
      // refresh.
      EXPECT_EQ("55", bar.prog.custnum) << b.uid;
    } else {
      EXPECT_EQ(b.custnum, bar.prog.custnum) << b.uid;
    }
  }
  const size_t before = hub().entryCount();
  // An empty customer must not be taken for the bars of no customer: the call is refused and adds
  // no entry.
  hub().resendProgBar("");
  EXPECT_EQ(before, hub().entryCount());
  EXPECT_NE(std::string::npos, logText().find("resendProgBar failed - missing information"));
}
