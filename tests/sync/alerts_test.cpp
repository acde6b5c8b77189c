/*
 * Drives the alerts module against a fake server and the wispdb database. A test registers an XML
 * reply for a user name, calls updateLocal with that name, and then checks the stored rows, the
 * unpacked files and the drained events. Since the fake chooses its reply by user name, a test
 * gives one customer a new list by passing another user. Draining takes the events away, so a
 * later drain shows what happened since the one before. The JSON tests insert rows by SQL instead,
 * and the date and XML tests need neither server nor database.
 */
#include "alerts.h"

#include "SupportFixture.h"
#include "wispdb.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <tinyxml.h>

#include <map>
#include <vector>

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// The fields are pasted into the reply unescaped, so a special character must be given as XML
// text: a&amp;b=c stands for the id a&b=c.
struct Alert {
  std::string id, type, start, extra;  // `extra`: more child elements as XML
};

std::string reply(const std::vector<Alert>& list) {
  std::string x = "<?xml version=\"1.0\"?>\n<get_alerts><count>" + std::to_string(list.size()) + "</count>";
  for (const Alert& a : list) {
    x += "<alert><id>" + a.id + "</id><label>L " + a.id + "</label><type>" + a.type +
         "</type><description>D " + a.id + "</description>";
    // With no start the element is left out entirely, not sent empty.
    if (!a.start.empty()) x += "<start_date>" + a.start + "</start_date>";
    x += a.extra + "</alert>";
  }
  return x + "</get_alerts>";
}

void makeZip(const fs::path& file, const std::map<std::string, std::string>& entries,
             int method = Z_DEFLATED) {
  fs::create_directories(file.parent_path());
  // Create mode replaces an archive already at this path, which the test that rebuilds c.zip
  // relies on.
  zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(nullptr, zf);
  for (const auto& e : entries) {
    zip_fileinfo zi = {};
    ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(zf, e.first.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method,
                                          Z_DEFAULT_COMPRESSION));
    ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zf, e.second.data(), static_cast<unsigned>(e.second.size())));
    ASSERT_EQ(ZIP_OK, zipCloseFileInZip(zf));
  }
  // Closing writes the central directory, without which no reader could open the archive.
  ASSERT_EQ(ZIP_OK, zipClose(zf, nullptr));
}

// The flag comes back as text, hence the comparisons with "0" and "1". The id alone would not do,
// because two customers may hold the same one.
std::string readFlag(const std::string& custnum, const std::string& id) {
  wispdb db;
  return db.getValue1<std::string>("SELECT read FROM alerts WHERE customer_number=? AND id=?", custnum, id);
}

int alertCount(const std::string& custnum) {
  wispdb db;
  return db.getValue1<int>("SELECT COUNT(*) FROM alerts WHERE customer_number=?", custnum);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AlertsTest : public SupportFixture {
 protected:
  // The reply that the fake gives to requests of that user name.
  void serveAlerts(const std::string& user, const std::string& xml) {
    // Each reply gets a file of its own (reply_0.xml, reply_1.xml and so on), because the fake
    // reads a file when it is asked for, and a reused path would change an earlier user's reply.
    const fs::path file = tmp_ / ("reply_" + std::to_string(replies_++) + ".xml");
    writeFile(file, xml);
    fake_->serveFile("/getalerts", file, {{"username", user}});
  }
  fs::path alertDir() const { return writeDir() / "htdocsrw" / "alerts"; }
  int replies_ = 0;
};

}  // namespace

TEST_F(AlertsTest, RefreshKeepsReadFlagsPerCustomerAndRaisesNewAlertOnlyForTypeAlert) {
  serveAlerts("ann & co", reply({{"A1", "alert", "2023-12-07 13:25:00", ""}, {"A2", "info", "", ""}}));
  // The user name is passed plain and must be encoded for the query, while the hash is passed
  // already encoded. h%2Bsh has to arrive as h+sh; encoding it again would make it arrive as
  // h%2Bsh.
  alerts::updateLocal("C1", "ann & co", "h%2Bsh");

  const auto rq = fake_->requests("/getalerts");
  ASSERT_EQ(1u, rq.size());
  EXPECT_TRUE(rq[0].covCheckOk);
  EXPECT_EQ("ann & co", rq[0].params.at("username"));
  EXPECT_EQ("h+sh", rq[0].params.at("pwhash"));
  EXPECT_EQ(1u, rq[0].params.count("tova_version"));
  EXPECT_EQ(1u, rq[0].params.count("client_type"));
  EXPECT_EQ(2, alerts::numUnread("C1"));
  std::string events = drainEvents("C1");
  EXPECT_TRUE(has(events, "EV_NEW_ALERT")) << events;
  EXPECT_TRUE(has(events, "EV_ALERTS_BADGE_CHANGED")) << events;

  alerts::setRead("C1", "A1", true);
  EXPECT_EQ(1, alerts::numUnread("C1"));

  // A1 repeated stays read, A2 is gone, A3 arrives unread without EV_NEW_ALERT.
  serveAlerts("ann2", reply({{"A1", "alert", "2023-12-07 13:25:00", ""}, {"A3", "notice", "", ""}}));
  alerts::updateLocal("C1", "ann2", "h");
  EXPECT_EQ("1", readFlag("C1", "A1"));
  EXPECT_EQ("0", readFlag("C1", "A3"));
  EXPECT_EQ(2, alertCount("C1"));
  events = drainEvents("C1");
  EXPECT_FALSE(has(events, "EV_NEW_ALERT")) << events;
  // The badge event does not depend on a changed number: one alert was unread before this refresh
  // (A2) and one is unread after it (A3).
  EXPECT_TRUE(has(events, "EV_ALERTS_BADGE_CHANGED")) << events;

  // Another customer with the same id keeps a row and a flag of its own.
  alerts::updateLocal("C2", "ann2", "h");
  drainEvents("C2");
  EXPECT_EQ("0", readFlag("C2", "A1"));
  EXPECT_EQ("1", readFlag("C1", "A1"));
  // The two flags swap values here. If setRead went by id alone, the second call would also clear
  // the flag of C2, and the next check would fail.
  alerts::setRead("C2", "A1", true);
  alerts::setRead("C1", "A1", false);
  EXPECT_EQ("1", readFlag("C2", "A1"));
  EXPECT_EQ("0", readFlag("C1", "A1"));

  // An empty list removes all of the customer's alerts and only moves the badge.
  serveAlerts("ann3", "<get_alerts/>");
  // A get_alerts root without children is a valid empty list, so it deletes rows. The unusable
  // replies of the next test must leave them alone.
  alerts::updateLocal("C1", "ann3", "h");
  EXPECT_EQ(0, alertCount("C1"));
  EXPECT_EQ(2, alertCount("C2"));
  events = drainEvents("C1");
  EXPECT_FALSE(has(events, "EV_NEW_ALERT")) << events;
  EXPECT_TRUE(has(events, "EV_ALERTS_BADGE_CHANGED")) << events;
}

TEST_F(AlertsTest, UnusableRepliesChangeNothingAndRaiseNothing) {
  serveAlerts("seed", reply({{"A1", "alert", "", ""}}));
  alerts::updateLocal("C1", "seed", "h");
  // Marked read so that deleting A1 and inserting it again would show: the new row would carry 0.
  alerts::setRead("C1", "A1", true);
  // Takes away the events of the seeding, so the empty results below speak for the later refreshes
  // alone.
  drainEvents("C1");

  serveAlerts("notxml", "this is < not xml");
  // Well-formed XML with an alert inside, but under the wrong root. Code that looked for alert
  // elements alone would replace A1 with B.
  serveAlerts("otherroot", "<services><alert><id>B</id></alert></services>");
  testsupport::FakeFailure refuse;
  refuse.status = 500;
  refuse.times = -1;
  for (const char* user : {"notxml", "otherroot", "missing"}) {
    SCOPED_TRACE(user);
    alerts::updateLocal("C1", user, "h");  // "missing" has no reply: 404
    EXPECT_EQ(1, alertCount("C1"));
    EXPECT_EQ("1", readFlag("C1", "A1"));
    EXPECT_EQ("", drainEvents("C1"));
  }
  // This failure is tied to the path and to no user, so it is added after the loop; earlier it
  // would have answered the loop's requests as well.
  fake_->addFailure("/getalerts", refuse);
  alerts::updateLocal("C1", "seed", "h");
  EXPECT_EQ(1, alertCount("C1"));
  EXPECT_EQ("", drainEvents("C1"));
}

TEST_F(AlertsTest, AttachmentsUnpackIntoTheAlertFolderAndAreFetchedOnlyWhenMissing) {
  makeZip(tmp_ / "a1.zip", {{"notice.txt", "first"}, {"docs/chart.pdf", "second"}});
  fake_->serveFile("/DownloadAlertAttachment", tmp_ / "a1.zip", {{"alert_id", "A-1_x"}});
  // The two entries sit in differently named elements, file and item, and both must be taken: the
  // list is read by position under file_list, not by element name.
  const std::string files =
      "<file_list><file><name>notice.txt</name><description>Notice</description></file>"
      "<item><name>docs/chart.pdf</name><description>Chart</description></item></file_list>";
  serveAlerts("u", reply({{"A-1_x", "alert", "", files}}));

  alerts::updateLocal("C1", "u", "h");
  EXPECT_EQ("first", readFile(alertDir() / "notice.txt"));
  EXPECT_EQ("second", readFile(alertDir() / "docs" / "chart.pdf"));
  // The first fetch brought both files, so the second name needs none.
  EXPECT_EQ(1u, fake_->requests("/DownloadAlertAttachment").size());
  // The working entry in temp, named after the alert id, must be gone once the files are in place.
  EXPECT_FALSE(fs::exists(writeDir() / "temp" / "alert_A-1_x"));

  // Names are given relative to the write folder, so docs/chart.pdf becomes
  // htdocsrw/alerts/docs/chart.pdf. The files keep the order of the reply.
  const std::string json = alerts::alertsJson("C1");
  EXPECT_TRUE(has(json,
                  "\"files\":[{\"description\":\"Notice\",\"name\":\"htdocsrw/alerts/notice.txt\"},"
                  "{\"description\":\"Chart\",\"name\":\"htdocsrw/alerts/docs/chart.pdf\"}]"))
      << json;

  alerts::updateLocal("C1", "u", "h");
  // The fake's request list keeps growing, so a count still at 1 means that this refresh fetched
  // nothing.
  EXPECT_EQ(1u, fake_->requests("/DownloadAlertAttachment").size());

  // A removed file is fetched again by the next refresh.
  fs::remove(alertDir() / "notice.txt");
  alerts::updateLocal("C1", "u", "h");
  EXPECT_EQ(2u, fake_->requests("/DownloadAlertAttachment").size());
  EXPECT_TRUE(fs::exists(alertDir() / "notice.txt"));
}

// The first three cases pair a refused id with a plain name, the last three an accepted id with a
// refused name, so the two checks are shown separately. After XML parsing the second id is a&b=c,
// which would add a parameter if it were put into a query unencoded.
TEST_F(AlertsTest, IdsAndNamesThatCouldLeaveTheFolderOrQueryAreNeverFetched) {
  struct Case {
    const char* id;
    const char* name;
  } cases[] = {{"../up", "a.txt"},    {"a&amp;b=c", "b.txt"},  {"x y", "c.txt"},
               {"ok", "../evil.txt"}, {"ok", "/etc/evil.txt"}, {"ok", "dir\\evil.txt"}};
  std::vector<Alert> list;
  for (const Case& c : cases) {
    list.push_back({c.id, "info", "",
                    std::string("<file_list><f><name>") + c.name +
                        "</name><description>d</description></f></file_list>"});
  }
  serveAlerts("u", reply(list));
  alerts::updateLocal("C1", "u", "h");
  EXPECT_EQ(0u, fake_->requests("/DownloadAlertAttachment").size());
  // The alerts themselves are kept; only their files are not fetched.
  EXPECT_EQ(4, alertCount("C1"));  // "ok" three times
  EXPECT_FALSE(fs::exists(tmp_ / "evil.txt"));
}

TEST_F(AlertsTest, AFailedOrBrokenDownloadLeavesTheFileMissingAndNoTemporaryFile) {
  // The download itself succeeds here and the failure comes at unpacking, whereas alert A has no
  // archive to fetch at all.
  writeFile(tmp_ / "broken.zip", "not a zip archive");
  fake_->serveFile("/DownloadAlertAttachment", tmp_ / "broken.zip", {{"alert_id", "B"}});
  serveAlerts("u", reply({{"A", "info", "", "<file_list><f><name>a.txt</name></f></file_list>"},
                          {"B", "info", "", "<file_list><f><name>b.txt</name></f></file_list>"}}));
  alerts::updateLocal("C1", "u", "h");
  EXPECT_EQ(2u, fake_->requests("/DownloadAlertAttachment").size());  // A: 404, B: not a zip
  EXPECT_FALSE(fs::exists(alertDir() / "a.txt"));
  EXPECT_FALSE(fs::exists(alertDir() / "b.txt"));
  // is_empty throws for a missing path, so the temp folder must exist as well as be empty.
  EXPECT_TRUE(fs::is_empty(writeDir() / "temp"));
  EXPECT_EQ(2, alertCount("C1"));
}

TEST_F(AlertsTest, AnArchiveThatFailsToUnpackLeavesNoFileBehindAndIsFetchedAgain) {
  const std::string data(3000, 'x');
  // Stored without compression, so that the 3000 bytes stand in the archive as they are and can be
  // found and altered below.
  makeZip(tmp_ / "c.zip", {{"a.txt", "fine"}, {"b.txt", data}}, 0);
  std::string bytes = readFile(tmp_ / "c.zip");
  const size_t at = bytes.find(data);
  ASSERT_NE(std::string::npos, at);
  // One byte at offset 1500 of the data changes while all lengths and headers stay valid, which
  // leaves the checksum as the thing that fails.
  bytes[at + data.size() / 2] = 'y';  // b.txt no longer matches its CRC
  writeFile(tmp_ / "c.zip", bytes);
  fake_->serveFile("/DownloadAlertAttachment", tmp_ / "c.zip", {{"alert_id", "C"}});
  serveAlerts("u", reply({{"C", "info", "",
                           "<file_list><f><name>a.txt</name></f><f><name>b.txt</name></f></file_list>"}}));

  alerts::updateLocal("C1", "u", "h");
  EXPECT_FALSE(fs::exists(alertDir() / "b.txt")) << "a corrupt attachment would be served for good";
  // a.txt comes first in the archive and is intact, yet it must not stay: one bad entry rejects
  // the whole archive.
  EXPECT_FALSE(fs::exists(alertDir() / "a.txt"));
  // Two fetches in one refresh: after the first fails, b.txt is still missing and asks for the
  // archive again.
  EXPECT_EQ(2u, fake_->requests("/DownloadAlertAttachment").size());

  makeZip(tmp_ / "c.zip", {{"a.txt", "fine"}, {"b.txt", data}}, 0);
  alerts::updateLocal("C1", "u", "h");
  // One more fetch, not two, since the good archive brings both files at once.
  EXPECT_EQ(3u, fake_->requests("/DownloadAlertAttachment").size());
  EXPECT_EQ("fine", readFile(alertDir() / "a.txt"));
  EXPECT_EQ(data, readFile(alertDir() / "b.txt"));
}

TEST_F(AlertsTest, JsonListIsNewestFirstWithOptionalMembersOnlyWhenSet) {
  // Without rows the list is null, not an empty array, and the text ends with a newline.
  EXPECT_EQ("{\"Alerts\":null}\n", alerts::alertsJson("C1"));
  EXPECT_EQ("{\"count\":0}\n", alerts::numUnreadJson("C1"));

  wispdb db;
  const char* sql =
      "INSERT INTO alerts (id, customer_number, label, type, description, sub_header, start_date, url, "
      "url_description, read) VALUES (?, 'C1', ?, 't', ?, ?, ?, ?, ?, ?)";
  ASSERT_EQ(0, db.execute(sql, "old", "Old", "say \"hi\"", "", "2022-01-02 03:04:05", "", "", 1));
  ASSERT_EQ(0, db.execute(sql, "new", "New", "d", "Sub", "2024-02-29 23:59:59", "https://x/y", "More", 0));
  // same1 and same2 share a start date; the expected list puts the one inserted later first.
  ASSERT_EQ(0, db.execute(sql, "same1", "S1", "d", "", "2023-05-05 10:00:00", "", "", 0));
  ASSERT_EQ(0, db.execute(sql, "same2", "S2", "d", "", "2023-05-05 10:00:00", "", "", 0));
  ASSERT_EQ(0, db.execute(sql, "nodate", "N", "d", "", "", "", "", 0));
  // A row of another customer, which must show up neither in the list nor in the count.
  ASSERT_EQ(
      0, db.execute("INSERT INTO alerts (id, customer_number, label, read) VALUES ('other', 'C2', 'O', 0)"));

  // Empty sub_header and url values leave their members out, and so does an empty date, whose row
  // comes last. Seconds are dropped: 23:59:59 shows as 23:59.
  EXPECT_EQ(
      "{\"Alerts\":["
      "{\"date\":\"29 FEB 2024 23:59 "
      "UTC\",\"description\":\"d\",\"id\":\"new\",\"label\":\"New\",\"read\":\"no\","
      "\"sub_header\":\"Sub\",\"type\":\"t\",\"url\":\"https://x/y\",\"url_description\":\"More\"},"
      "{\"date\":\"05 MAY 2023 10:00 "
      "UTC\",\"description\":\"d\",\"id\":\"same2\",\"label\":\"S2\",\"read\":\"no\","
      "\"type\":\"t\"},"
      "{\"date\":\"05 MAY 2023 10:00 "
      "UTC\",\"description\":\"d\",\"id\":\"same1\",\"label\":\"S1\",\"read\":\"no\","
      "\"type\":\"t\"},"
      "{\"date\":\"02 JAN 2022 03:04 UTC\",\"description\":\"say "
      "\\\"hi\\\"\",\"id\":\"old\",\"label\":\"Old\","
      "\"read\":\"yes\",\"type\":\"t\"},"
      "{\"description\":\"d\",\"id\":\"nodate\",\"label\":\"N\",\"read\":\"no\",\"type\":\"t\"}]}\n",
      alerts::alertsJson("C1"));
  // Five rows belong to C1 and "old" is already read, which leaves 4. Marking an unknown id below
  // changes nothing.
  EXPECT_EQ("{\"count\":4}\n", alerts::numUnreadJson("C1"));
  alerts::setRead("C1", "no-such-id", true);
  EXPECT_EQ("{\"count\":4}\n", alerts::numUnreadJson("C1"));
}

TEST_F(AlertsTest, JsonListEscapesNonAsciiTextAsTheFastWriterDoes) {
  wispdb db;
  ASSERT_EQ(0, db.execute("INSERT INTO alerts (id, customer_number, label, type, description, read) "
                          "VALUES ('a', 'C1', ?, 'info', ?, 0)",
                          "Caf\xc3\xa9 \xe2\x80\x93 1\xc2\xb0", "<b>x</b>/\t"));
  EXPECT_EQ(
      "{\"Alerts\":[{\"description\":\"<b>x</b>/\\t\",\"id\":\"a\",\"label\":\"Caf\\u00e9 \\u2013 "
      "1\\u00b0\",\"read\":\"no\",\"type\":\"info\"}]}\n",
      alerts::alertsJson("C1"));
}

// A full date and time with seconds is required; anything else gives an empty string. Month 13 and
// 30 February fail too, so the shape alone is not enough. Seconds are cut, not rounded: 00:00:59
// gives 00:00.
TEST(AlertsDate, DisplayFormAndFailures) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2023-12-07 13:25:00", "07 DEC 2023 13:25 UTC"},
      {"2024-01-31 00:00:59", "31 JAN 2024 00:00 UTC"},
      {"2023-12-07 23:30:00.250", "07 DEC 2023 23:30 UTC"},
      {"2023-12-07", ""},
      {"2023-12-07 ", ""},
      {"", ""},
      {"2023-13-01 10:00:00", ""},
      {"2023-02-30 10:00:00", ""},
      {"07-12-2023 10:00:00", ""},
      {"2023-12-07 10:xx:00", ""},
      {"2023-12-07 10:00", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, alerts::dateFormat(c.in)) << c.in;
}

TEST(AlertsXml, ChildTextIsTheFirstElementsLeadingText) {
  TiXmlDocument doc;
  // Only text that comes before any child element counts, so "after" in mixed is ignored while the
  // "t" of lead is found.
  doc.Parse("<a><x>one</x><x>two</x><empty/><mixed><b>t</b>after</mixed><lead>t<b/></lead></a>");
  const TiXmlElement* a = doc.RootElement();
  EXPECT_EQ("one", alerts::childElemText(a, "x"));
  EXPECT_EQ("", alerts::childElemText(a, "empty"));
  EXPECT_EQ("", alerts::childElemText(a, "mixed"));
  EXPECT_EQ("t", alerts::childElemText(a, "lead"));
  EXPECT_EQ("", alerts::childElemText(a, "missing"));
  // A null parent gives an empty string, so the result of a failed look-up may be passed straight
  // in.
  EXPECT_EQ("", alerts::childElemText(nullptr, "x"));
}
