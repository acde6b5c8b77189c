/*
 * Checks what Device itself does, through TestDevice, whose answers are set by hand. The text
 * cases need no database; the others add service and media rows, offer service lines to a device,
 * and read back either the program_target list in its JSON or the reasons for a refusal. Reasons
 * are kept by uid, version and media id, so a case must ask with the same three to find them.
 */
#include "LineupDb.h"
#include "ServiceLine.h"
#include "TestDevice.h"
#include "User.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <regex>
#include <thread>

namespace fs = boost::filesystem;

namespace {

class DeviceTest : public LineupDb {
 protected:
  // medium_ is declared before dev, so its folder exists when its path is handed over here. Format
  // 2 is FAT32, which the rule cases compare against.
  DeviceTest() : dev(medium_.str()) {
    dev.setMediaId("42");
    dev.fileSystemFormat = 2;
  }
  boost::shared_ptr<ServiceLine> line(const std::string& uid, const std::string& version) {
    return boost::make_shared<ServiceLine>(uid, version, *owner_);
  }
  // A required rule of customer C1; `cols` replaces or adds columns.
  static void addRule(const std::string& uid, const Row& cols = {}) {
    // The defaults restrict nothing: 0 in the sizes, card type and format and an empty filepath
    // each switch their check off, so a case names only the columns it is about.
    Row row = {{"unique_service_id", uid}, {"customer_number", "C1"}, {"required", "1"},
               {"card_size_min", "0"},     {"card_size_max", "0"},    {"file_format", "0"},
               {"card_type", "0"},         {"filepath", ""},          {"media_not", "0"}};
    for (const auto& c : cols) row[c.first] = c.second;
    insert("media", row);
  }

  boost::shared_ptr<User> owner_ = boost::make_shared<User>("C1", "owner", "h");
  testsupport::TempDir medium_;
  TestDevice dev;
};

}  // namespace

TEST(DeviceTexts, KindsCardsAndFormatsHaveTheirTexts) {
  TestDevice d;
  const std::pair<Device::DT_TYPE, const char*> kinds[] = {{Device::DT_FILESYSTEM, "File System Device"},
                                                           {Device::DT_OPTICAL, "Optical"},
                                                           {Device::DT_MK1, "Ferngate Mk1"},
                                                           {Device::DT_MK2, "Ferngate Mk2"},
                                                           {static_cast<Device::DT_TYPE>(5), "unknown"},
                                                           {Device::DT_UNKNOWN, "unknown"}};
  for (const auto& k : kinds) {
    d.deviceType = k.first;
    EXPECT_EQ(k.second, d.getDeviceTypeString()) << k.first;
  }
  const std::pair<int, const char*> cards[] = {
      {0, "missing card"},  {1, "not supported"}, {2, "removable"},     {3, "hard disk"},
      {4, "PCMCIA"},        {5, "CDROM"},         {6, "edge"},          {7, "Garmin"},
      {8, "not supported"}, {9, "remote"},        {10, "not supported"}};
  for (const auto& c : cards)
    EXPECT_EQ(c.second, d.getCardTypeString(static_cast<Device::CARD_TYPE>(c.first))) << c.first;
  const char* formats[] = {"", "NTFS", "FAT32", "FAT16", "FAT12", "UDF", "CDFS", "EXFAT", "CD9660", ""};
  for (int f = 0; f < 10; ++f) EXPECT_EQ(formats[f], d.getFileFormatString(f)) << f;
  EXPECT_EQ("", d.getFileFormatString(-1));
}

TEST(DeviceTexts, FileSystemTextsPickTheFirstMatchingFormat) {
  // The text is searched for known names in a set order. EXFAT gives 7 although it contains FAT,
  // while plain FAT falls back to 3; NTFS FAT32 gives 1. Case counts, so exfat is not recognised
  // and gives 0.
  const std::pair<const char*, int> cases[] = {
      {"NTFS", 1}, {"FAT32", 2}, {"msdos FAT16", 3}, {"FAT12", 4},    {"UDF", 5},
      {"CDFS", 6}, {"EXFAT", 7}, {"FAT", 3},         {"CD9660", 8},   {"exfat", 0},
      {"", 0},     {"hfs", 0},   {"NTFS FAT32", 1},  {"UDF EXFAT", 5}};
  TestDevice d;
  for (const auto& c : cases) {
    // A value no case expects, so a result of 0 must have been written and is not left over from
    // before.
    d.fileSystemFormat = 99;
    d.setFileSystemFormat(c.first);
    EXPECT_EQ(c.second, d.fileSystemFormat) << c.first;
  }
}

TEST(DeviceTexts, SystemDriveIsTheRootOrTheStartUpDisk) {
  const std::pair<const char*, bool> cases[] = {{"/", true},
                                                {"/Volumes/Macintosh HD", true},
                                                {"/Volumes/old Macintosh HD copy", true},
                                                {"/Volumes/CARD", false},
                                                {"", false}};
  for (const auto& c : cases) EXPECT_EQ(c.second, TestDevice(c.first).isSystemDrive()) << c.first;
}

TEST(DeviceTexts, TimeStampMovesForward) {
  TestDevice d;
  const auto first = d.lastUpdated();
  d.updateTimeStamp();
  EXPECT_GE(d.lastUpdated(), first);
}

TEST_F(DeviceTest, UnknownDeviceTypeIsLoggedWithTheMediaId) {
  dev.deviceType = Device::DT_UNKNOWN;
  EXPECT_EQ("unknown", dev.getDeviceTypeString());
  EXPECT_TRUE(logHas("The deviceType hasn't been set yet for this device.  media_id: 42"));
}

TEST_F(DeviceTest, DevicesListEntryIsCompactAndSorted) {
  dev.label = "NAV \"1\"";
  EXPECT_EQ(
      "{\"cardtype\":\"removable\",\"devicetype\":\"File System Device\",\"ejectable\":\"yes\","
      "\"media\":\"NAV \\\"1\\\"\",\"media_id\":\"42\",\"program_target\":\"\",\"properties\":\"FAT32\","
      "\"sub\":\"\"}\n",
      dev.toJson());

  // A device with a child entry drops cardtype, and the child goes in as parsed JSON under sub,
  // its keys sorted: b, a comes out as a, b.
  dev.ejectable = false;
  dev.child = "{\"b\": 1, \"a\": [true]}";
  EXPECT_EQ(
      "{\"devicetype\":\"File System Device\",\"ejectable\":\"no\",\"media\":\"NAV \\\"1\\\"\","
      "\"media_id\":\"42\",\"program_target\":\"\",\"properties\":\"FAT32\",\"sub\":{\"a\":[true],\"b\":1}}"
      "\n",
      dev.toJson());

  // A child that does not parse becomes null, which keeps the entry itself valid JSON.
  dev.child = "not json";
  EXPECT_NE(std::string::npos, dev.toJson().find("\"sub\":null}"));
}

TEST_F(DeviceTest, HiddenDevicesHaveNoEntryAndTakeNoTargets) {
  addService("A1", "2011");
  addRule("A1");
  // A media id of -1 or an inactive device refuses targets with a reason. An active device that is
  // merely invisible has no list entry either, yet it still accepts the line.
  struct Case {
    const char* id;
    bool active;
    bool visible;
    bool refused;
  } cases[] = {{"-1", true, true, true}, {"42", false, true, true}, {"42", true, false, false}};
  for (const Case& c : cases) {
    TestDevice d(medium_.str());
    d.setMediaId(c.id);
    d.active = c.active;
    d.visible = c.visible;
    EXPECT_EQ("", d.toJson()) << c.id << c.active << c.visible;
    EXPECT_EQ(!c.refused, d.addTarget(line("A1", "2011")));
    if (c.refused) {
      EXPECT_EQ("Device not ready. Please try again.", d.getTargetErrorMsgs("A1", "2011"));
    }
  }
  EXPECT_TRUE(logHas("Device not ready File System Device."));
}

TEST_F(DeviceTest, AcceptedTargetsAreListedInOrderUntilCleared) {
  addService("A1", "2011");
  addService("B2", "7");
  addRule("A1");
  addRule("B2");
  EXPECT_TRUE(dev.addTarget(line("A1", "2011")));
  EXPECT_TRUE(dev.addTarget(line("B2", "7")));
  EXPECT_TRUE(dev.addTarget(line("A1", "2011")));
  EXPECT_NE(std::string::npos, dev.toJson().find("\"program_target\":\"A1_2011,B2_7,A1_2011\""));

  // Puts a reason in place, so the last check shows that clearTargets drops reasons as well as
  // targets.
  dev.addWhyFailedDropMsg("B2", "7", "x");
  dev.clearTargets();
  EXPECT_NE(std::string::npos, dev.toJson().find("\"program_target\":\"\""));
  EXPECT_EQ("", dev.getTargetErrorMsgs("B2", "7"));
}

TEST_F(DeviceTest, RefusedLinesRecordTheFirstReason) {
  addService("A1", "2011");
  // D1 has a row but is disabled, NOROW has none; both end in the same reason. F1 is in category
  // 1, which a volume does not take, though its media rule would pass.
  addService("D1", "5", {{"why_disabled", "expired"}});
  addService("F1", "3", {{"category", "1"}});
  addRule("A1");
  addRule("D1");
  addRule("F1");
  EXPECT_FALSE(dev.addTarget(nullptr));
  EXPECT_TRUE(logHas("addTarget did not find service"));

  EXPECT_FALSE(dev.addTarget(line("D1", "5")));
  EXPECT_EQ("Service not available.", dev.getTargetErrorMsgs("D1", "5"));
  EXPECT_FALSE(dev.addTarget(line("NOROW", "1")));
  EXPECT_EQ("Service not available.", dev.getTargetErrorMsgs("NOROW", "1"));

  EXPECT_FALSE(dev.addTarget(line("F1", "3")));
  EXPECT_EQ(
      "Invalid attempt. A Ferngate service cannot be programmed to this media.  Please insert the correct "
      "media and try again.",
      dev.getTargetErrorMsgs("F1", "3"));

  dev.readOnly = true;
  EXPECT_FALSE(dev.addTarget(line("A1", "2011")));
  EXPECT_EQ("Invalid media.  This is a read-only media.  Please insert a read-write media and try again.",
            dev.getTargetErrorMsgs("A1", "2011"));
  EXPECT_NE(std::string::npos, dev.toJson().find("\"program_target\":\"\""));
}

TEST_F(DeviceTest, ReasonsAreKeptOnceAndJoined) {
  dev.addWhyFailedDropMsg("A1", "1", "first");
  dev.addWhyFailedDropMsg("A1", "1", "first");
  dev.addWhyFailedDropMsg("A1", "1", "second");
  dev.addWhyFailedDropMsg("A1", "1", "");
  dev.addWhyFailedDropMsg("A1", "", "third");
  dev.addWhyFailedDropMsg("", "1", "third");
  EXPECT_EQ("first,<br> second", dev.getTargetErrorMsgs("A1", "1"));
  EXPECT_EQ("", dev.getTargetErrorMsgs("A1", "2"));
  EXPECT_EQ("", dev.getTargetErrorMsgs("A1", ""));
  // Reasons belong to the medium they were recorded for.
  dev.setMediaId("43");
  EXPECT_EQ("", dev.getTargetErrorMsgs("A1", "1"));
}

TEST_F(DeviceTest, MediaRulesRecordEveryFailingRule) {
  fs::create_directories(medium_ / "Garmin");
  // Sizes are compared in bytes and shown in units of 1000000: 2000000 against a minimum of
  // 5000000 reads 2.0 MB and 5.0 MB. A total of 0 means unknown and passes both limits. Format 0
  // fails without a reason. With media_not set the format is forbidden instead of demanded, and
  // the card type of that row adds no reason, while ordinary rules join all theirs.
  struct Case {
    const char* name;
    Row rule;
    uint64_t totalSize;
    int format;
    bool met;
    std::string reasons;
  } cases[] = {
      {"no limits", {}, 0, 2, true, ""},
      {"card type",
       {{"card_type", "7"}},
       0,
       2,
       false,
       "Wrong type of device: expected: Garmin but the actual card type is: removable"},
      {"unknown size passes both sizes",
       {{"card_size_min", "5000000"}, {"card_size_max", "6000000"}},
       0,
       2,
       true,
       ""},
      {"too small",
       {{"card_size_min", "5000000"}},
       2000000,
       2,
       false,
       "Media is not large enough. The current card is 2.0 MB. Please insert a card that is at least 5.0 MB "
       "and "
       "try again."},
      {"too large",
       {{"card_size_max", "5000000"}},
       8000000,
       2,
       false,
       "Media is too large. The current card is 8.0 MB.  Please insert a card that is no larger than 5.0 MB "
       "and "
       "try again."},
      {"wrong format",
       {{"file_format", "7"}},
       0,
       2,
       false,
       "File format is incorrect. The current format is 'FAT32'.  Please insert media that has a file format "
       "of "
       "'EXFAT'"},
      {"unidentified format fails silently", {{"file_format", "7"}}, 0, 0, false, ""},
      {"format forbidden",
       {{"file_format", "2"}, {"media_not", "1"}, {"card_type", "7"}},
       0,
       2,
       false,
       "File format is not supported:'FAT32'"},
      {"other format not forbidden", {{"file_format", "7"}, {"media_not", "1"}}, 0, 2, true, ""},
      {"file present", {{"filepath", "\\/Garmin"}}, 0, 2, true, ""},
      {"file missing",
       {{"filepath", "/Garmin/gmapsupp.img"}},
       0,
       2,
       false,
       "The device is missing the '" + medium_.str() + "/Garmin/gmapsupp.img' file."},
      {"several at once",
       {{"card_type", "7"}, {"card_size_min", "5000000"}},
       2000000,
       2,
       false,
       "Wrong type of device: expected: Garmin but the actual card type is: removable,<br> Media is not "
       "large "
       "enough. The current card is 2.0 MB. Please insert a card that is at least 5.0 MB and try again."},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs a uid of its own, S1, S2 and so on: the rules and reasons stay behind, and
    // rows of an earlier case would otherwise apply too.
    const std::string uid = "S" + std::to_string(++n);
    addRule(uid, c.rule);
    dev.totalSize = c.totalSize;
    dev.fileSystemFormat = c.format;
    EXPECT_EQ(c.met, dev.areMediaConstraintsMet(uid, "1", "C1")) << c.name;
    EXPECT_EQ(c.reasons, dev.getTargetErrorMsgs(uid, "1")) << c.name;
  }
}

TEST_F(DeviceTest, OnlyRequiredRowsOfTheCustomerApply) {
  // For C1 neither row counts: one is not required and the other belongs to C2. Without a row that
  // counts the answer is no, not a free pass. 1234 is refused likewise but leaves no log line.
  addRule("A1", {{"required", "0"}});
  addRule("A1", {{"customer_number", "C2"}});
  addRule("1234", {{"required", "0"}});
  EXPECT_FALSE(dev.areMediaConstraintsMet("A1", "1", "C1"));
  EXPECT_TRUE(logHas("bad media table - missing required constraint for: uid: A1"));
  EXPECT_FALSE(dev.areMediaConstraintsMet("1234", "1", "C1"));
  EXPECT_FALSE(logHas("uid: 1234"));

  // Every row applies; one failing row is enough.
  addRule("M1");
  // Card type 9 is remote while the device is removable, so this second row fails although the
  // first restricts nothing.
  addRule("M1", {{"card_type", "9"}});
  EXPECT_FALSE(dev.areMediaConstraintsMet("M1", "1", "C1"));
  EXPECT_TRUE(dev.areMediaConstraintsMet("A1", "1", "C2"));
}

TEST_F(DeviceTest, RulePathsStayOnTheMedium) {
  fs::create_directories(dir_ / "medium");
  // The file really exists one level above the medium's root, so the refusal shows that the path
  // was not followed out of the volume.
  testsupport::writeFile(dir_ / "beside", "x");
  TestDevice vol((dir_ / "medium").string());
  vol.setMediaId("7");
  addRule("A1", {{"filepath", "../beside"}});
  EXPECT_FALSE(vol.areMediaConstraintsMet("A1", "1", "C1"));
  EXPECT_NE(std::string::npos, vol.getTargetErrorMsgs("A1", "1").find("The device is missing the '"));
}

TEST_F(DeviceTest, AnAdaptorSkipsTheFileRule) {
  // Its root is a key, not a folder, so the file in the rule cannot be found there; passing shows
  // that the check was left out.
  TestDevice card("1_2", Device::DT_MK2);
  card.setMediaId("1_2");
  addRule("A1", {{"filepath", "Garmin/gmapsupp.img"}});
  EXPECT_TRUE(card.areMediaConstraintsMet("A1", "1", "C1"));
}

TEST_F(DeviceTest, DatabaseErrorReachesTheCaller) {
  addService("A1", "2011");
  // Without the table the rule query throws, and the exception passes through addTarget before the
  // line is listed.
  exec("DROP TABLE media");
  EXPECT_THROW(dev.addTarget(line("A1", "2011")), sqlite3pp::database_error);
  EXPECT_NE(std::string::npos, dev.toJson().find("\"program_target\":\"\""));
}

TEST_F(DeviceTest, ListEntriesStayWholeWhileTargetsChange) {
  addService("A1", "2011");
  addRule("A1");
  const auto l = line("A1", "2011");
  // Matches an empty list or whole A1_2011 items joined by commas; a list caught halfway through a
  // change would not fit.
  const std::regex whole("\"program_target\":\"(A1_2011(,A1_2011)*)?\"");
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      // Clearing at each tenth round keeps the list between 0 and 10 items, so the reader can meet
      // empty, short and longer lists.
      if (i % 10 == 0) dev.clearTargets();
      dev.addTarget(l);
      dev.addWhyFailedDropMsg("A1", "2011", "r" + std::to_string(i % 3));
    }
  });
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    if (!std::regex_search(dev.toJson(), whole)) ++torn;
    dev.getTargetErrorMsgs("A1", "2011");
  }
  // The join comes before the check and before dev and l go away: the thread uses both by
  // reference, and destroying a std::thread that is still joinable ends the program.
  writer.join();
  EXPECT_EQ(0, torn);
}
