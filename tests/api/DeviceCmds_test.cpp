// The device commands over the process's device manager, made on folder-backed volumes.
#include "CoreNeighbours.h"
#include "GetDeviceDetailsCmd.h"
#include "GetDevicesCmd.h"
#include "GetDevicesMsgCmd.h"
#include "KelFixture.h"
#include "ManagerFixture.h"
#include "RunCmd.h"
#include "ejectCmd.h"

#include <json/json.h>

#include <sstream>

namespace {

// Malformed text makes jsoncpp's stream operator throw, so a broken body ends the test instead of
// passing as a null value.
Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream(text) >> v;
  return v;
}

// The session user's lines, as the program binds them.
class UserLines : public CoreNeighbours {
 public:
  // An unknown user gives an empty pointer, the same answer as for an id the user does not have.
  boost::shared_ptr<ServiceLine> userService(const std::string& userName, const std::string& id) override {
    const boost::shared_ptr<User> user = ActiveUserList::instance()->getUser(userName);
    return user ? user->getService(id) : boost::shared_ptr<ServiceLine>();
  }
};

class DeviceCmdsTest : public ManagerFixture {
 protected:
  // The binding is a plain pointer to lines_, which dies with the fixture, so it is taken back
  // before that.
  void TearDown() override { CoreNeighbours::bind(nullptr); }
  void SetUp() override {
    ManagerFixture::SetUp();
    CoreNeighbours::bind(&lines_);
    devices_ = getdevices::Instance(options_);
    ASSERT_EQ(0, wispdb().AddLogin("owner", "h", "sid", "C1", false) ? 0 : 1);
  }
  // A media rule that differs between tests only in format and required file. The size bounds of 0
  // set no limit: a card still becomes a target under such a rule.
  static void addRule(const std::string& uid, const std::string& format, const std::string& filepath = "") {
    insert("media", {{"unique_service_id", uid},
                     {"customer_number", "C1"},
                     {"required", "1"},
                     {"card_size_min", "0"},
                     {"card_size_max", "0"},
                     {"file_format", format},
                     {"card_type", "0"},
                     {"filepath", filepath},
                     {"media_not", "0"}});
  }
  // The manager learns of a new volume in a poll cycle, so one is run here before the path is
  // handed back. A test that must write to the card before the first poll calls media_->mount
  // itself.
  std::string mount(const std::string& name, VolumeStats st = FolderMediaLayer::fat32()) {
    const std::string path = media_->mount(name, st);
    devices_->pollCycle();
    return path;
  }

  UserLines lines_;
  getdevices* devices_ = nullptr;
  GetDevicesCmd list_;
  GetDevicesMsgCmd why_;
  ejectCmd eject_;
  GetDeviceDetailsCmd details_;
};

TEST_F(DeviceCmdsTest, TheDevicesListOffersTheNamedServicesOrTheUsersOwn) {
  Reply r = run(list_, "owner");
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("", r.header);
  // With no volume mounted the list is null, not an empty array, and the text ends in a line
  // break.
  EXPECT_EQ("{\"Devices\":null}\n", r.body);

  addService("A", "1");
  addService("B", "1");
  addRule("A", "2");
  addRule("B", "7");
  ActiveUserList::instance()->addUser("C1", "owner", "h");
  mount("CARD");
  r = run(list_, "owner");
  // Without an id the user's own services are tried. The FAT32 card meets A's rule of format 2 but
  // not B's of format 7, so A_1 is the target.
  EXPECT_EQ("A_1", parse(r.body)["Devices"][0]["program_target"].asString());
  r = run(list_, "owner", {{"id", "B_1"}});
  // A card that suits none of the named services is still listed, with an empty target.
  EXPECT_EQ("", parse(r.body)["Devices"][0]["program_target"].asString());
  // One unknown id fails the whole request, even beside the valid A_1.
  EXPECT_THROW(run(list_, "owner", {{"id", "A_1,Z_9"}}), std::runtime_error);
  EXPECT_THROW(run(list_, "intruder", {{"id", "A_1"}}), std::runtime_error) << "only the user's own lines";
}

TEST_F(DeviceCmdsTest, TheReasonIsAJsonStringWhateverItQuotes) {
  addService("A", "1");
  addRule("A", "0", "needs \"this\"\\file");
  ActiveUserList::instance()->addUser("C1", "owner", "h");
  const std::string card = mount("CARD");
  const std::string id = fatId(card);
  run(list_, "owner");
  // Both ways to name the service lead to A: id wins over the meaningless uid and version next to
  // it, and without id the uid and version are used.
  for (const QueryParams& q : {QueryParams{{"id", "A_1"}, {"uid", "x"}, {"version", "y"}, {"media_id", id}},
                               QueryParams{{"uid", "A"}, {"version", "1"}, {"media_id", id}}}) {
    const Reply r = run(why_, "owner", q);
    EXPECT_EQ(0, r.code);
    // The rule's file path holds quotes and a backslash. They come back unchanged after parsing
    // only if the command escaped them in the body.
    EXPECT_EQ("The device is missing the '" + card + "needs \"this\"\\file' file.",
              parse(r.body)["reason"].asString())
        << r.body;
  }
  // An unknown service or medium gives an empty body, not an exception as in the device list. It
  // is compared raw because empty text is no JSON to parse.
  EXPECT_EQ("", run(why_, "owner", {{"id", "Z_1"}, {"media_id", id}}).body);
  EXPECT_EQ("", run(why_, "owner", {{"id", "A_1"}, {"media_id", "nope"}}).body);
  EXPECT_EQ("", run(why_, "owner", {{"uid", "B"}, {"version", "1"}, {"media_id", id}}).body);
}

TEST_F(DeviceCmdsTest, EjectAnswersTheSameWhateverHappened) {
  const std::string card = mount("CARD");
  const std::string header =
      "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: "
      "inline\r\n";
  for (const QueryParams& q :
       {QueryParams{}, QueryParams{{"media_id", "unknown"}}, QueryParams{{"media_id", fatId(card)}}}) {
    const Reply r = run(eject_, "owner", q);
    EXPECT_EQ(0, r.code);
    EXPECT_EQ(header, r.header);
    EXPECT_EQ("", r.body);
  }
  // Three requests, one unmount: the missing and the unknown media_id touched no volume, though
  // their answers look the same.
  EXPECT_EQ(1, media_->unmounts());
  EXPECT_TRUE(logHas("ejected media: 'CARD'"));
  // The next poll notices that the volume is gone, and the list is null again.
  devices_->pollCycle();
  EXPECT_EQ("{\"Devices\":null}\n", run(list_, "owner").body);
}

TEST_F(DeviceCmdsTest, DetailsShowTheCustomersProgrammedServicesAndWhetherEachIsCurrent) {
  // The store offers version 2 while the card below carries version 1, which makes OLD out of
  // date.
  addService("OLD", "2");
  addService("CUR", "1", {{"version_start_date", "2020-01-01"}, {"version_end_date", "2999-01-01"}});
  addService("FUT", "1");
  // Category 8 marks a chart service. Its entry on the card starts in 2998 just like FUT's, yet it
  // is expected as current, not as a future cycle.
  addService("CHART", "1", {{"category", "8"}});
  ActiveUserList::instance()->addUser("C1", "owner", "h");
  // Mounted without the fixture's helper, as that would poll before the record is written. The
  // poll after writeKel then finds the card complete.
  const std::string card = media_->mount("CARD");
  const std::string doc = writeKel(card, {{"C1", "OLD", "1", "2020-01-01", "2999-01-01", {"/old.bin"}},
                                          {"C1", "CUR", "1", "2020-01-01", "2999-01-01", {"/cur.bin"}},
                                          {"C1", "FUT", "1", "2998-01-01", "2999-01-01", {"/fut.bin"}},
                                          {"C1", "CHART", "1", "2998-01-01", "2999-01-01", {"/chart.bin"}},
                                          {"C2", "CUR", "1", "2020-01-01", "2999-01-01", {"/c2.bin"}}});
  devices_->pollCycle();
  const std::string id = fatId(card);

  Reply r = run(details_, "owner", {{"media_id", id}});
  EXPECT_EQ(200, r.code);
  // Unlike the device list, this body has no line break at its end.
  ASSERT_NE('\n', r.body.back());
  const Json::Value d = parse(r.body)["DeviceDetail"];
  EXPECT_EQ("CARD", d["media"].asString());
  EXPECT_EQ(id, d["media_id"].asString());
  EXPECT_TRUE(d["ejectable"].isBool() && d["ejectable"].asBool());
  EXPECT_EQ("File System Device", d["devicetype"].asString());
  EXPECT_EQ("removable", d["cardtype"].asString());
  EXPECT_EQ("FAT32", d["fileformat"].asString());
  EXPECT_EQ("2.0 MB", d["freeSpace"].asString());
  EXPECT_EQ("4.1 MB", d["totalSpace"].asString());
  ASSERT_EQ(4u, d["srvs"].size()) << "the other customer's service is not shown";
  const std::pair<const char*, int> statuses[] = {{"OLD", 1}, {"CUR", 0}, {"FUT", 3}, {"CHART", 0}};
  // Indexed by the status number: OLD has 1 and reads "Out Of Date", FUT has 3 and reads "Future
  // Cycle". No service here has status 2, so its text is left empty.
  const char* texts[] = {"Up To Date", "Out Of Date", "", "Future Cycle"};
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    const Json::Value& s = d["srvs"][i];
    EXPECT_EQ(statuses[i].first, s["u"].asString());
    EXPECT_EQ(statuses[i].second, s["se"].asInt()) << statuses[i].first;
    EXPECT_EQ(texts[statuses[i].second], s["stat"].asString());
    // The size is that of the service's one file, whose content is "data of " and its path. For
    // OLD that is 9 + 3 + 4 = 16, shown as "16.0 B"; for CHART it is 9 + 5 + 4 = 18.
    EXPECT_EQ(std::to_string(std::string("data of /").size() + s["u"].asString().size() + 4) + ".0 B",
              s["fs"].asString());
    EXPECT_EQ(s["sc"], s["cd"]);
  }
  EXPECT_TRUE(logHas("Filtering out non-active customer number: 'C2'  must match active customer: 'C1'"));

  r = run(details_, "owner", {{"media_id", id}, {"showmeta", "1"}});
  EXPECT_EQ(200, r.code);
  // The raw record too shows only the session customer's entries.
  Json::Value own = parse(doc);
  // The expected record is built from the one written to the card by dropping the C2 entry and
  // keeping the order of the other four. Everything outside "ss" must come through unchanged.
  Json::Value entries(Json::arrayValue);
  for (const Json::Value& e : own["ss"])
    if (e["c"].asString() == "C1") entries.append(e);
  own["ss"] = entries;
  EXPECT_EQ(4u, entries.size());
  EXPECT_EQ(metaData::toCompactJson(own), r.body);
  ASSERT_EQ(0, wispdb().AddLogin("other", "h", "sid2", "C3", false) ? 0 : 1);
  // The session sid2 belongs to customer C3, who has no entry on the card, so no service list is
  // shown at all.
  r = run(details_, "other", {{"media_id", id}, {"showmeta", "1"}}, "sid2");
  EXPECT_TRUE(parse(r.body)["ss"].isNull()) << r.body;
  // The raw form tells two cases apart: "null" for an unknown medium and "false" for a known one
  // without a record. The value y switches it on just as 1 does.
  EXPECT_EQ("null", run(details_, "owner", {{"media_id", "nope"}, {"showmeta", "1"}}).body);
  const std::string blank = fatId(mount("BLANK"));
  EXPECT_EQ("false", run(details_, "owner", {{"media_id", blank}, {"showmeta", "y"}}).body);
  r = run(details_, "owner", {{"media_id", blank}});
  EXPECT_EQ(200, r.code);
  // A card without a record still has details, only without the services member. An unknown medium
  // gives 204 and an empty body instead.
  EXPECT_FALSE(parse(r.body)["DeviceDetail"].isMember("srvs"));
  r = run(details_, "owner", {{"media_id", "nope"}});
  EXPECT_EQ(204, r.code);
  EXPECT_EQ("", r.body);
}

}  // namespace
