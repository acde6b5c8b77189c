// The current-generation card adaptor device over a scripted plug-in: the
// status poll and its change test, the adaptor's own entry, the texts of the
// devices list, the program request and the plug-in's errors.
#include "DeviceMk1.h"
#include "DeviceMk2.h"
#include "FreePort.h"
#include "LineupDb.h"
#include "stats.h"
#include "wispconfig.h"

#include <json/json.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>

namespace {

namespace pt = boost::posix_time;
using testsupport::readFile;
using testsupport::writeFile;

// The test and the scripted plug-in meet in the folder peer_: a case writes status.json and
// program-reply.json there, then reads back the calls made and the request in program.json. The
// status has to be written before a DeviceMk2 is made, because its construction already asks for
// it.
class CardAdaptorTest : public LineupDb {
 protected:
  CardAdaptorTest() {
    boost::filesystem::create_directories(peer_);
    // Both variables must be set before a plug-in is started, since a child process takes over its
    // environment at the start. The port is a free one picked for this case.
    setenv("MK2_PEER_DIR", peer_.c_str(), 1);
    setenv("KEL_TEST_PLUGIN_PORTS", std::to_string(testsupport::freePort()).c_str(), 1);
  }

  // One adaptor entry of a status reply; `extra` adds or replaces members.
  static Json::Value entry(const std::string& busAddr, const std::map<std::string, Json::Value>& extra = {}) {
    Json::Value e;
    e["bus_addr"] = busAddr;
    e["carddesc"] = "16 MB WAAS,silver label " + busAddr;
    e["cardsizebytes"] = "16777216";
    e["cardstyle"] = "Garmin";
    e["techsupportdesc"] = "tech " + busAddr;
    e["lastupdateGMT"] = "Sat Dec 26 10:00:00 2026";
    for (const auto& x : extra) e[x.first] = x.second;
    return e;
  }
  // Replaces the whole reply, one array element per adaptor. A device already running sees it only
  // at its next due poll.
  void status(const std::vector<Json::Value>& entries) {
    Json::Value reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = "0";
    reply["result"] = Json::Value(Json::arrayValue);
    for (const Json::Value& e : entries) reply["result"].append(e);
    writeFile(peer_ / "status.json", reply.toStyledString());
  }
  // Without status.json the plug-in answers with an error instead of a result; the older adaptor's
  // test finds its text, "status broke", in the device status.
  void statusFails() { boost::filesystem::remove(peer_ / "status.json"); }

  // The device for bus 20, address 5 (key 14_5) on a clock of the test's own.
  std::unique_ptr<DeviceMk2> device(int bus = 20, int address = 5) {
    // The key holds the bus in hexadecimal: 20 becomes 14, and with address 5 that gives 14_5.
    auto d = std::make_unique<DeviceMk2>(bus, address, MK2_PEER);
    // The lambda reads now_ at each call, so moving now_ is enough to age the last poll. It holds
    // the fixture's this, so the device must not outlive the test case.
    d->setClock([this] { return now_; });
    return d;
  }
  // Moves the test's clock on and polls.
  void pollAfter(CardAdaptor& d, int seconds) {
    now_ += pt::seconds(seconds);
    EXPECT_TRUE(d.update());
  }
  size_t calls(const std::string& method) const {
    const boost::filesystem::path file = peer_ / "calls";
    if (!boost::filesystem::exists(file)) return 0;
    const std::string text = readFile(file);
    size_t n = 0;
    // The line end is part of the search, so a longer method name that merely begins with this one
    // is not counted.
    for (size_t p = text.find(method + "\n"); p != std::string::npos; p = text.find(method + "\n", p + 1))
      ++n;
    return n;
  }
  size_t errorEvents() const {
    const std::string l = logText(), key = "[EV_SYS_GENERIC_ERROR] media_id:[14_5]";
    size_t n = 0;
    for (size_t p = l.find(key); p != std::string::npos; p = l.find(key, p + 1)) ++n;
    return n;
  }

  boost::filesystem::path peer_ = dir_ / "peer";
  pt::ptime now_ = pt::time_from_string("2026-12-26 10:00:00");
};

TEST_F(CardAdaptorTest, PollsAtMostEvery11SecondsAndReadsItsOwnEntry) {
  // The other adaptor comes first and has 8388608 bytes: a device that simply took the first entry
  // would fail the size check below.
  status({entry("1_5", {{"cardsizebytes", "8388608"}}), entry("14_5")});
  auto d = device();
  EXPECT_EQ(1u, calls("getstatus")) << "the construction reads the first status";
  EXPECT_EQ("14_5", d->media_id);
  EXPECT_EQ("14_5", d->getRootPath());
  EXPECT_EQ("4_14_5", d->getSortField());
  EXPECT_EQ(16777216u, d->getTotalSizeBytes());
  EXPECT_EQ("16 MB WAAS,silver label 14_5", d->getCardProperties());
  EXPECT_EQ("tech 14_5", d->getTechSupportProperties());
  EXPECT_EQ("Ferngate Mk2", d->getProperties());
  EXPECT_EQ("Ferngate Mk2", d->getDisplayLabel());
  EXPECT_EQ(Device::CT_GARMIN, d->getCardType());

  // After 5 seconds no poll is due; 6 more make 11 and the second one goes out. The count then
  // starts again, so another 10 seconds are one too few.
  pollAfter(*d, 5);
  EXPECT_EQ(1u, calls("getstatus"));
  pollAfter(*d, 6);
  EXPECT_EQ(2u, calls("getstatus"));
  pollAfter(*d, 10);
  EXPECT_EQ(2u, calls("getstatus"));
}

TEST_F(CardAdaptorTest, OnlyARealChangeOfTheStatusCountsAsAChange) {
  status({entry("14_5"), entry("14_6")});
  auto d = device();
  pollAfter(*d, 11);
  const pt::ptime first = d->lastUpdated();
  const struct {
    const char* name;
    std::vector<Json::Value> entries;
    bool changed;
  } cases[] = {
      {"own scan time",
       {entry("14_5", {{"lastupdateGMT", "Sat Dec 26 10:00:11 2026"}}), entry("14_6")},
       false},
      // Two adaptors would otherwise count as changed at every poll.
      {"other adaptor's scan time",
       {entry("14_5", {{"lastupdateGMT", "Sat Dec 26 10:00:22 2026"}}),
        entry("14_6", {{"lastupdateGMT", "Sat Dec 26 10:00:22 2026"}})},
       false},
      {"card pulled", {entry("14_5", {{"cardsizebytes", "0"}}), entry("14_6")}, true},
  };
  // Moves along with the cases, so each status is compared with the one before it. The pulled card
  // comes last and leaves the size 0 checked after the loop.
  pt::ptime last = first;
  for (const auto& c : cases) {
    status(c.entries);
    // 11 seconds make the poll due. With fewer the stamp would stay put because nothing was read,
    // and the unchanged cases would prove nothing.
    pollAfter(*d, 11);
    EXPECT_EQ(c.changed, d->lastUpdated() != last) << c.name;
    last = d->lastUpdated();
  }
  EXPECT_EQ(0u, d->getTotalSizeBytes());
}

// The two replies also differ in their id, 0 and 7, and the second entry of b has no scan time at
// all; they still have to compare equal. A different bus_addr, 1_7 for 1_6, has to survive the
// normalising.
TEST_F(CardAdaptorTest, ScanTimesAreCutFromEveryEntryBeforeTheChangeTest) {
  const std::string a =
      R"({"id":"0","jsonrpc":"2.0","result":[{"bus_addr":"1_5","lastupdateGMT":"X"},{"bus_addr":"1_6","lastupdateGMT":"Y"}]})";
  const std::string b =
      R"({"id":"7","jsonrpc":"2.0","result":[{"bus_addr":"1_5","lastupdateGMT":"Z"},{"bus_addr":"1_6"}]})";
  EXPECT_EQ(CardAdaptor::normalisedStatus(a), CardAdaptor::normalisedStatus(b));
  EXPECT_NE(CardAdaptor::normalisedStatus(a),
            CardAdaptor::normalisedStatus(R"({"result":[{"bus_addr":"1_5"},{"bus_addr":"1_7"}]})"));
  EXPECT_EQ("not json", CardAdaptor::normalisedStatus("not json"));
}

TEST_F(CardAdaptorTest, ACardItCannotProgramOrNoStatusLeavesNoCard) {
  status({entry("14_5", {{"cardstyle", "bad Mk2 driver"}})});
  auto d = device();
  Device::CARD_TYPE garmin = Device::CT_GARMIN, any = Device::CT_MISSING;
  std::string why = "old";
  EXPECT_EQ(Device::CT_MISSING, d->getCardType());
  EXPECT_FALSE(d->isChildCardTypeOK(garmin, why));
  EXPECT_EQ("Ferngate reader/writer is missing a card.", why);
  EXPECT_TRUE(d->isChildCardTypeOK(any, why));
  EXPECT_EQ("", why);

  status({entry("1_5")});  // no entry of its own
  // A port of its own: a device talks only to the plug-in it started.
  setenv("KEL_TEST_PLUGIN_PORTS", std::to_string(testsupport::freePort()).c_str(), 1);
  auto other = device();
  EXPECT_EQ(0u, other->getTotalSizeBytes());
  EXPECT_FALSE(other->isProgramCandidate(1, "U", "V", "C1", why));
  EXPECT_EQ("Ferngate Mk2 card not found.", why);
  EXPECT_EQ("", other->getTechSupportProperties());
}

TEST_F(CardAdaptorTest, AFailedStatusMakesTheDeviceInactiveForGood) {
  statusFails();
  auto d = device();
  EXPECT_EQ("", d->getProperties());
  EXPECT_EQ("Mk2 adapter was not found", d->getTechSupportProperties());
  EXPECT_EQ(1u, errorEvents()) << "the plug-in's message is reported once";
  std::string why;
  EXPECT_FALSE(d->isProgramCandidate(1, "U", "V", "C1", why));
  EXPECT_EQ("Ferngate Mk2 card not found.", why);
  const Json::Value child = [&] {
    Json::Value v;
    Json::Reader().parse(d->ChildtoJson("14_5", "", ""), v);
    return v;
  }();
  EXPECT_EQ("", child[0]["media"].asString());
  EXPECT_EQ("unknown", child[0]["isDataCurrent"].asString());
  // The failed first status leaves the device active, and only the failure at the next due poll
  // turns it off. A good status afterwards does not bring it back.
  EXPECT_TRUE(d->isActive());
  pollAfter(*d, 11);
  EXPECT_FALSE(d->isActive());
  status({entry("14_5")});
  pollAfter(*d, 11);
  EXPECT_FALSE(d->isActive());
  EXPECT_TRUE(logHas("Recycling the Mk2 plugin device now..."));
}

TEST_F(CardAdaptorTest, ProgramCandidatesByCategoryAndOrangeLabel) {
  // An orange card needs an adaptor that reports itself orange too; with neither key present the
  // card passes. An empty cardsizebytes counts as no card. The wrong category gets its own text,
  // although its entry holds a good card.
  const struct {
    const char* name;
    int category;
    std::map<std::string, Json::Value> extra;
    bool ok;
    const char* why;
  } cases[] = {
      {"other category",
       0,
       {},
       false,
       "Invalid attempt.  This service cannot be programmed to a Ferngate Mk2.  Please insert the correct "
       "media and "
       "try again."},
      {"orange card, older adaptor",
       1,
       {{"bCardisOrange", 1}, {"bMk2isOrange", 0}},
       false,
       "This data card requires a newer version of the Ferngate Mk2 adaptor.  Please contact Quorvane to "
       "upgrade."},
      {"orange card and adaptor", 1, {{"bCardisOrange", 1}, {"bMk2isOrange", 1}}, true, ""},
      {"no orange keys", 1, {}, true, ""},
      {"no card", 1, {{"cardsizebytes", ""}}, false, "Ferngate Mk2 card not found."},
  };
  for (const auto& c : cases) {
    status({entry("14_5", c.extra)});
    auto d = device();
    std::string why;
    EXPECT_EQ(c.ok, d->isProgramCandidate(c.category, "U", "V", "C1", why)) << c.name;
    EXPECT_EQ(c.why, why) << c.name;
  }
}

TEST_F(CardAdaptorTest, TheListEntryTellsWhetherTheCardsServiceIsCurrent) {
  addService("1234", "5");
  // This row names 5 as the next version of 4, and that sets 1234 apart from 77: a card holding
  // version 5 is future_current, while version 2 of 77, which no row announces, is current. 88 has
  // no row and stays unknown.
  addService("1234", "4", {{"next_version", "5"}});
  addService("77", "2");
  const struct {
    std::string uid, vers, current;
    bool hasVers;
  } cases[] = {{"1234", "5", "future_current", true},
               {"77", "2", "current", true},
               {"88", "1", "unknown", true},
               {"77", "", "", false}};
  for (const auto& c : cases) {
    status({entry("14_5", {{"uid_programmed", c.uid}, {"version_programmed", c.vers}})});
    auto d = device();
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(d->ChildtoJson("14_5", "", "1234_5"), v)) << c.uid;
    const Json::Value& e = v[0];
    EXPECT_EQ(c.uid, e["prog_uid"].asString());
    // An empty version_programmed leaves prog_vers out altogether. JsonCpp reads a missing member
    // as a null value, whose text is empty, so isDataCurrent compares as "" there whether or not
    // it is present.
    EXPECT_EQ(c.hasVers, e.isMember("prog_vers")) << c.uid;
    EXPECT_EQ(c.current, e["isDataCurrent"].asString()) << c.uid;
    EXPECT_EQ("1234_5", e["program_target"].asString());
    EXPECT_EQ("Ferngate Mk2", e["devicetype"].asString());
  }
}

TEST_F(CardAdaptorTest, TheProgramRequestAndThePluginsErrors) {
  status({entry("14_5")});
  addService("1234", "5", {{"abbr_prog_filesectors", "2"}});
  auto d = device();
  SvcInfo info;
  info.unique_service_id = "1234";
  info.version = "5";
  info.source_path = (dir_ / "data \"1\".bin").string();
  d->programFolder("ignored", info);
  Json::Value sent;
  ASSERT_TRUE(Json::Reader().parse(readFile(peer_ / "program.json"), sent));
  EXPECT_EQ("1234_5", sent["id"].asString());
  const Json::Value& p = sent["params"];
  EXPECT_EQ(info.source_path, p["datafile"].asString()) << "quotes in the path stay inside the value";
  EXPECT_EQ("2", p["abbrprog"].asString());
  // The version comes first here, {5~1234}, the reverse of the request's id 1234_5. The bus goes
  // out in decimal, 20, and not as the 14 of the key.
  EXPECT_EQ("{5~1234}", p["metadata"].asString());
  EXPECT_EQ("20", p["bus"].asString());
  EXPECT_EQ("5", p["addr"].asString());
  EXPECT_EQ("0", p["erasecard"].asString());

  writeFile(peer_ / "program-reply.json", R"({"error":{"code":109,"message":"Mk2 Programming failed."}})");
  const std::string generic = "Mk2 failure - Try replugging back in Ferngate Mk2...";
  // The same error reply is met twice. The first failure carries the plug-in's own message; the
  // second gets the generic text, because no success came in between to reset the reporting.
  const char* const expected[] = {"Mk2 Programming failed.", generic.c_str()};
  for (const char* text : expected) {
    try {
      d->programFolder("", info);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(text), e.what());
    }
  }
  EXPECT_EQ(1u, errorEvents()) << "only the first error since the last success is reported";
}

// The older generation: its plug-in answers for its own adaptor only, and it
// is started by the manager's StartPlugin, from a fixed place.
class OlderAdaptorTest : public CardAdaptorTest {
 protected:
  void SetUp() override {
    CardAdaptorTest::SetUp();
    const boost::filesystem::path app = dir_ / "app";
    boost::filesystem::create_directories(app / "plugins" / "Mk1_wdf");
    // The older device takes no program path, so the plug-in must lie at this exact name below
    // kel.AppPathDir before StartPlugin runs.
    boost::filesystem::copy_file(MK2_PEER, app / "plugins" / "Mk1_wdf" / "oldcardhost.exe");
    ASSERT_TRUE(wispconfig().setValue("kel.AppPathDir", app.string(), "", false));
  }
  void ownStatus(const std::map<std::string, Json::Value>& members) {
    Json::Value reply;
    reply["jsonrpc"] = "2.0";
    // An object where the newer generation has an array: with one adaptor there is no entry to
    // look up by bus_addr.
    reply["result"] = Json::Value(Json::objectValue);
    for (const auto& m : members) reply["result"][m.first] = m.second;
    writeFile(peer_ / "status.json", reply.toStyledString());
  }
  std::unique_ptr<DeviceMk1> started() {
    auto d = std::make_unique<DeviceMk1>(20, 5);
    d->setClock([this] { return now_; });
    EXPECT_EQ("3_", d->getSortField()) << "no key before the plug-in runs";
    d->StartPlugin();
    EXPECT_TRUE(d->pluginStarted());
    EXPECT_EQ("3_14_5", d->getSortField());
    return d;
  }
};

TEST_F(OlderAdaptorTest, CardKindsAndProgramCandidates) {
  const struct {
    const char* style;
    Device::CARD_TYPE kind;
  } kinds[] = {{"PCMCIA", Device::CT_PCMCIA},
               {"Edge", Device::CT_EDGE},
               {"Garmin", Device::CT_GARMIN},
               {"Other", Device::CT_MISSING}};
  for (const auto& k : kinds) {
    ownStatus({{"cardstyle", k.style}, {"cardsizebytes", "4194304"}});
    auto d = started();
    EXPECT_EQ(k.kind, d->getCardType()) << k.style;
    Device::CARD_TYPE asked = k.kind, garmin = Device::CT_GARMIN;
    std::string why = "old";
    EXPECT_TRUE(d->isChildCardTypeOK(asked, why)) << k.style;
    EXPECT_EQ(k.kind == Device::CT_GARMIN, d->isChildCardTypeOK(garmin, why)) << k.style;
    // The reason is cleared even when the kind does not match; the newer adaptor gives a text when
    // it has no card.
    EXPECT_EQ("", why);
  }
  // No cardsizebytes, so the size is 0 and the card is refused; here that happens without a text,
  // yet why must still be cleared. Only the wrong category is explained.
  ownStatus({{"cardstyle", "Garmin"}});
  auto d = started();
  std::string why = "old";
  EXPECT_EQ(0u, d->getTotalSizeBytes());
  EXPECT_FALSE(d->isProgramCandidate(1, "U", "V", "C1", why));
  EXPECT_EQ("", why);
  EXPECT_FALSE(d->isProgramCandidate(0, "U", "V", "C1", why));
  EXPECT_EQ(
      "Invalid attempt.  This service cannot be programmed to a Ferngate Mk1.  Please insert the correct "
      "media and "
      "try again.",
      why);
}

TEST_F(OlderAdaptorTest, AnErrorReplyStandsAsTheStatusAndTheDeviceStays) {
  ownStatus({{"cardstyle", "PCMCIA"}, {"cardsizebytes", "4194304"}, {"carddesc", "4 MB"}});
  auto d = started();
  // From here the plug-in answers with an error. A DeviceMk2 would go inactive at this poll; this
  // one keeps the old card data and takes the error text as its status.
  statusFails();
  pollAfter(*d, 11);
  EXPECT_NE(std::string::npos, d->getDeviceStatus().find("status broke"));
  EXPECT_EQ("Ferngate Mk1", d->getProperties());
  EXPECT_EQ(Device::CT_PCMCIA, d->getCardType()) << "the last document stays";
  EXPECT_EQ("4 MB", d->getCardProperties());
  EXPECT_TRUE(d->isActive());
  EXPECT_EQ(0u, errorEvents());
  EXPECT_EQ(
      "4 MB substyle:  vid_pid:     version on card:'' uid on card:'' raw metadata: '' status data last "
      "checked on: ",
      d->getTechSupportProperties());
}

TEST_F(OlderAdaptorTest, TheProgramRequestCarriesNoAdaptorAndNoText) {
  ownStatus({{"cardstyle", "PCMCIA"}, {"cardsizebytes", "4194304"}});
  auto d = started();
  SvcInfo info;
  info.unique_service_id = "1234";
  info.version = "5";
  info.source_path = "/data/1234.bin";
  d->programFolder("", info);
  Json::Value sent;
  ASSERT_TRUE(Json::Reader().parse(readFile(peer_ / "program.json"), sent));
  const Json::Value& p = sent["params"];
  EXPECT_EQ("", p["metadata"].asString());
  EXPECT_FALSE(p.isMember("bus"));
  EXPECT_FALSE(p.isMember("addr"));
  EXPECT_EQ("0", p["abbrprog"].asString());
  // The error has a code but no message, so even the first failure gives the generic text.
  writeFile(peer_ / "program-reply.json", R"({"error":{"code":1}})");
  // Two checks in one: the inner catch compares the text, and its rethrow lets EXPECT_THROW see
  // the type. Without the rethrow the statement would end normally and the test would fail.
  EXPECT_THROW(
      {
        try {
          d->programFolder("", info);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ("Mk1 failure - Try replugging back in Ferngate Mk1...", e.what());
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
