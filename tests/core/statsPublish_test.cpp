/*
 * Raises events and progress reports in a hub, then compares what a publishing pass returns for a
 * customer with the expected JSON. A pass changes the hub: it hands out what is waiting and purges
 * what an earlier pass has published, so the number and order of passes in a test matter. Time
 * comes from the fixture's clock, which the tests advance by hand to make rates and due times
 * exact. Where the order of fields counts, the raw text is compared; elsewhere the reply is parsed
 * first.
 */
#include "HubFixture.h"

#include "wispconfig.h"

#include <json/json.h>

namespace pt = boost::posix_time;

namespace {

// The total is written as a quoted string, so tests that parse a reply compare it with "2" and not
// with the number 2.
std::string frame(const std::string& items, int n) {
  return "{\"total\": \"" + std::to_string(n) + "\",\"updates\": [" + items + "]}";
}

// A parse failure is recorded together with the parser's errors and the text, but the test carries
// on with whatever value was built, so later checks may fail as a consequence.
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs << "\n" << text;
  return v;
}

}  // namespace

class Publish : public HubFixture {
 protected:
  // This is no plain read: a second call without a new change gives an empty string, because the
  // first one has already published the items.
  std::string pass(const std::string& custnum, bool due = false) {
    return hub().getdata(custnum, "sid", stats::JSON, due);
  }
  // A download bar of service 1234/7 for customer 55 that moves at 1.5 MiB/s
  // and is 40 % done after ten reports.
  void runDownload() {
    // The services row gets size 0, so the total of the bar has to come from INIT_DATA below.
    addService("1234", "7", "55", 0, "G1000", "Charts");
    stats::INIT_DATA d;
    // This is 25 times 1572864, so at one such step per second 15 of the 25 seconds remain after
    // ten reports.
    d.totalsize = 39321600;
    d.mediaID = "0";
    d.state = 1;
    hub().InitProgBar("1234", "7", d, stats::EV_DOWNLOAD_STARTED, false);
    // The zero report is made before the clock moves and gives the rate its starting point; the
    // ten reports that follow are one second and 1572864 bytes apart.
    hub().setEvent(0, "1234", "7", "", "");
    for (uint64_t i = 1; i <= 10; ++i) {
      clock_.advance(pt::seconds(1));
      hub().setEvent(i * 1572864, "1234", "7", "", "");
    }
  }
};

TEST_F(Publish, DownloadBarItemHasEveryFieldInOrder) {
  runDownload();
  // Ten seconds have passed and (39321600 - 15728640) / 1572864 leaves 15, which puts the
  // completion at 12:00:25. The text is compared whole, so a renamed, moved or added field fails
  // here.
  EXPECT_EQ(
      frame("{\"event\":\"EV_PROGBAR\",\"perc\":\"40.0\",\"rate\":\"1.5\",\"rate_units\":\"MB/Sec\","
            "\"status\":\"Downloading to Local Hard Drive\",\"time_remain\":\"15\","
            "\"est_complete_time\":\"2024-Mar-01 12:00:25\",\"media_id\":\"0\","
            "\"processed_bytes\":\"15728640\",\"totalsize\":\"39321600\",\"unique_service_id\":\"1234\","
            "\"version\":\"7\",\"customer_number\":\"55\",\"avionics_servicetype\":\"G1000 Charts\","
            "\"last_event\":\"EV_DOWNLOAD_STARTED\"}",
            1),
      pass("55"));
  EXPECT_EQ("", pass("55")) << "published once";

  // Another phase: no rate, no remaining time.
  hub().ChangeBracketInfo("1234", "7", 7, "charts.bin", "Converting", 200, 0);
  // 150 of the new total of 200 gives 75.0; the 39321600 of the download no longer counts.
  hub().setEvent(150, "1234", "7", "", "");
  const Json::Value item = parse(pass("55"))["updates"][0];
  EXPECT_EQ("75.0", item["perc"].asString());
  EXPECT_EQ("Converting", item["status"].asString());
  for (const char* absent : {"rate", "rate_units", "time_remain", "est_complete_time"})
    EXPECT_FALSE(item.isMember(absent)) << absent;
}

TEST_F(Publish, RemainingTimeIsHiddenForIndsClients) {
  wispconfig().setClientType("riri_inds");
  runDownload();
  const Json::Value item = parse(pass("55"))["updates"][0];
  EXPECT_TRUE(item.isMember("rate"));
  EXPECT_FALSE(item.isMember("time_remain"));
  EXPECT_FALSE(item.isMember("est_complete_time"));
}

// Both counts appear or vanish together. They are left out up to 100 bytes and, after
// EV_PROGRAM_STARTED, even at 500 of 1000 bytes. The first case has a total that does not fit into
// 32 bits.
TEST_F(Publish, ByteCountsAreShownOnlyWhenTheyMeanSomething) {
  struct Case {
    const char* what;
    stats::EVENT last;
    uint64_t total, done;
    bool shown;
  } cases[] = {
      {"above 4 GiB", stats::EV_DOWNLOAD_STARTED, 5ULL << 30, 3ULL << 30, true},
      {"100 bytes or less", stats::EV_DOWNLOAD_STARTED, 1000, 100, false},
      {"101 bytes", stats::EV_DOWNLOAD_STARTED, 1000, 101, true},
      {"while a transfer runs", stats::EV_PROGRAM_STARTED, 1000, 500, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A version of its own gives each case a separate bar, so the first update in the reply
    // belongs to the case at hand.
    const std::string vers = std::to_string(++n);
    addService("1234", vers, "55", 0);
    stats::INIT_DATA d;
    d.totalsize = c.total;
    hub().InitProgBar("1234", vers, d, c.last, false);
    hub().setEvent(c.done, "1234", vers, "", "");
    const Json::Value item = parse(pass("55"))["updates"][0];
    EXPECT_EQ(c.shown, item.isMember("processed_bytes")) << c.what;
    EXPECT_EQ(c.shown, item.isMember("totalsize")) << c.what;
    if (c.shown) {
      EXPECT_EQ(std::to_string(c.done), item["processed_bytes"].asString()) << c.what;
      EXPECT_EQ(std::to_string(c.total), item["totalsize"].asString()) << c.what;
    }
  }
}

TEST_F(Publish, TwoItemsShareOneFrame) {
  hub().DoSetEvent("55", stats::EV_SYS_GENERIC_ERROR, "", "", "", "a");
  hub().DoSetEvent("55", stats::EV_SYS_GENERIC_ERROR, "", "", "", "b");
  const std::string a = "{\"event\":\"EV_SYS_GENERIC_ERROR\",\"error_msg\":\"a\",\"customer_number\":\"55\"}";
  const std::string b = "{\"event\":\"EV_SYS_GENERIC_ERROR\",\"error_msg\":\"b\",\"customer_number\":\"55\"}";
  const std::string reply = pass("55");
  // The test leaves the order of the two items open, but both must be in one frame with a total of
  // 2.
  EXPECT_TRUE(reply == frame(a + "," + b, 2) || reply == frame(b + "," + a, 2)) << reply;
}

// The message that is not sticky carries a display time of 4000, while the sticky one has no such
// field at all. The quotes are escaped in the reply but stand as they are in the log.
TEST_F(Publish, UserMessagesAreTheirFieldsInByteOrder) {
  hub().sendUserMessage("Card \"A\" ready", false, "55", true);
  EXPECT_EQ(frame("{\"event\":\"EV_GROWLER\",\"message\":\"Card \\\"A\\\" ready\",\"miliseconds\":\"4000\","
                  "\"sticky\":\"no\"}",
                  1),
            pass("55"));
  hub().sendUserMessage("Stay", true, "55", false);
  EXPECT_EQ(frame("{\"event\":\"EV_GROWLER\",\"message\":\"Stay\",\"sticky\":\"yes\"}", 1), pass("55"));
  EXPECT_NE(std::string::npos, logText().find("Message: Card \"A\" ready Sticky: 0 User: 55"));
}

TEST_F(Publish, ADialogWithoutCustomerGoesToTheFirstCustomerThatPublishes) {
  hub().setEvent(stats::EV_MODAL_DIALOG, stats::MODAL_WARN, "Full \"disk\"", "Free\nspace");
  // This empty pass must not use up the dialog: it stays queued until customer 55 has a change of
  // its own.
  EXPECT_EQ("", pass("55")) << "a dialog alone is no change for anybody";
  hub().DoSetEvent("55", stats::EV_DEVICES_CHANGED, "", "", "", "");
  const Json::Value reply = parse(pass("55"));
  ASSERT_EQ("2", reply["total"].asString());
  bool sawDialog = false;
  for (const auto& item : reply["updates"]) {
    if (item["event"].asString() != "EV_MODAL_DIALOG") continue;
    sawDialog = true;
    // The dialog travels as JSON text inside the error_msg string, so it needs a second parse.
    // Quotes and line breaks in it are therefore escaped twice on the way out.
    const Json::Value dialog = parse(item["error_msg"].asString());
    EXPECT_EQ("Full \"disk\"", dialog["title"].asString());
    EXPECT_EQ("Free\nspace", dialog["content"].asString());
    EXPECT_EQ("MODAL_WARN", dialog["type"].asString());
    EXPECT_EQ("55", item["customer_number"].asString());
  }
  EXPECT_TRUE(sawDialog);
  hub().DoSetEvent("66", stats::EV_NEW_ALERT, "", "", "", "");
  EXPECT_EQ("1", parse(pass("66"))["total"].asString()) << "the dialog went to 55 only";
}

TEST_F(Publish, AStatusWithQuotesStaysValidJson) {
  // The text of the services row becomes the status of the bar. Without escaping, its first quote
  // would end the JSON string early.
  addService("9", "1", "55", 100, "", "", "Renew \"now\" \\ please");
  stats::INIT_DATA d;
  hub().InitProgBar("9", "1", d, stats::EV_DOWNLOAD_STARTED, false);
  hub().setEvent(50, "9", "1", "", "");
  EXPECT_EQ("Renew \"now\" \\ please", parse(pass("55"))["updates"][0]["status"].asString());
}

// An event is due as soon as its delay has fully passed: nothing comes at 999 ms, and it is
// published at exactly 1000 ms.
TEST_F(Publish, FutureEventsWaitForTheirTime) {
  hub().addFutureEvt("55", "", "", stats::EV_NO_SERVICES, 1000);
  EXPECT_EQ("", pass("55"));
  clock_.advance(pt::milliseconds(999));
  EXPECT_EQ("", pass("55", true));
  clock_.advance(pt::milliseconds(1));
  EXPECT_EQ(frame("{\"event\":\"EV_NO_SERVICES\",\"customer_number\":\"55\"}", 1), pass("55", true));

  // No delay is given here; EV_PROGRAM_NEEDED brings its own 3000 ms, so it is still held back at
  // 2999.
  hub().DoSetEvent("55", stats::EV_PROGRAM_NEEDED, "1234", "7", "disk1", "");
  clock_.advance(pt::milliseconds(2999));
  EXPECT_EQ("", pass("55"));
  clock_.advance(pt::milliseconds(1));
  EXPECT_NE(std::string::npos, pass("55").find("EV_PROGRAM_NEEDED"));
}

TEST_F(Publish, ADownloadEventAndItsRefreshGoOutTogether) {
  addService("1234", "7", "55", 100);
  hub().DoSetEvent("55", stats::EV_DOWNLOAD_ERROR, "1234", "7", "0", "No space");
  // The clock has not moved since the event was raised, yet the refresh comes out in the same
  // pass. A total of 2 also shows that the cleared bar adds no item.
  const Json::Value reply = parse(pass("55"));
  ASSERT_EQ("2", reply["total"].asString());
  std::set<std::string> events;
  for (const auto& item : reply["updates"]) events.insert(item["event"].asString());
  EXPECT_EQ((std::set<std::string>{"EV_DOWNLOAD_ERROR", "EV_REFRESH_NEEDED"}), events);
}

TEST_F(Publish, PublishedEntriesArePurgedByTheNextPass) {
  hub().DoSetEvent("55", stats::EV_NEW_ALERT, "", "", "", "x");
  hub().DoSetEvent("66", stats::EV_NEW_ALERT, "", "", "", "y");
  ASSERT_NE("", pass("55"));
  // The entry just published is still stored after its own pass; the following pass removes it
  // while it finds nothing new for 55.
  EXPECT_EQ(2u, hub().entryCount());
  EXPECT_EQ("", pass("55"));
  EXPECT_EQ(1u, hub().entryCount()) << "only 66's entry is left";
}

TEST_F(Publish, NoCustomerOrOtherFormatGivesNothing) {
  // An entry is waiting for 55, so the empty replies below come from the arguments and not from a
  // lack of news.
  hub().DoSetEvent("55", stats::EV_NEW_ALERT, "", "", "", "x");
  EXPECT_EQ("", pass(""));
  EXPECT_EQ("", hub().getdata("55", "sid", static_cast<stats::OUT_FORMAT>(1), false));
}

TEST_F(Publish, JsonFieldsOfARecord) {
  progress r;
  r.uid = "1234";
  r.vers = "7";
  r.custnum = "55";
  r.perc = 12.25;
  r.errorMsg = "tab\there";
  // 12.25 lies exactly halfway and is rounded to the even digit, giving 12.2. There is no
  // last_event yet, because the log has no row for this service.
  EXPECT_EQ(
      "\"perc\":\"12.2\",\"error_msg\":\"tab\\there\",\"unique_service_id\":\"1234\",\"version\":\"7\","
      "\"customer_number\":\"55\"",
      hub().getjsondata(r, false, true));
  // With the last argument false, the percentage, the service id and the version are dropped,
  // while the message and the customer remain.
  EXPECT_EQ("\"error_msg\":\"tab\\there\",\"customer_number\":\"55\"", hub().getjsondata(r, false, false));
  wispdb db;
  ASSERT_EQ(0, db.execute("insert into log (unique_service_id, version, event, message) values "
                          "('1234', '7', 'EV_DOWNLOAD_PAUSED', 'Download paused')"));
  EXPECT_NE(std::string::npos,
            hub().getjsondata(r, false, true).find("\"last_event\":\"EV_DOWNLOAD_PAUSED\""));
}

// The end event clears the bar, and the pass purges the cleared bar before it
// publishes: the last event then comes from the service's history.
TEST_F(Publish, AFinishedDownloadNamesItsLastEventFromTheHistory) {
  runDownload();
  // This pass publishes the running bar, so the next reply holds just the end event and its
  // refresh.
  ASSERT_NE("", pass("55"));
  hub().DoSetEvent("55", stats::EV_DOWNLOAD_COMPLETED, "1234", "7", "0", "");
  const Json::Value reply = parse(pass("55"));
  ASSERT_EQ("2", reply["total"].asString());
  bool sawCompleted = false;
  for (const auto& item : reply["updates"]) {
    if (item["event"].asString() != "EV_DOWNLOAD_COMPLETED") continue;
    sawCompleted = true;
    EXPECT_EQ("Data transfer queued", item["status"].asString());
    EXPECT_EQ("EV_DOWNLOAD_COMPLETED", item["last_event"].asString()) << reply.toStyledString();
  }
  EXPECT_TRUE(sawCompleted);
}
