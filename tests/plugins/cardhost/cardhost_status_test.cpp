// The adaptor status and the card descriptions, over emulated adaptors and cards.
#include "CardTexts.h"
#include "CardhostFixture.h"

#include <gmock/gmock.h>

namespace cardhosttest {
namespace {

using ::testing::HasSubstr;

// Checks the texts worked out from a card and its firmware on their own, then the status replies
// of a plug-in running over emulated adaptors. Adaptors and faults are set up before start(),
// because the replies and the log are judged by what the plug-in found from then on. Queries then
// go through rpc() or get(), and replies are mostly compared as whole strings, so key order and
// spacing count. This constant is the fixed head of the support text, up to where the firmware
// version begins.
const std::string kTech = "cardhost v:3.2.0.0 Mk2 firmware v:";

// Kind 9 has three rows because its description also depends on the two flags: orange picks the
// label, and an incompatible card gets a prefix. The part text depends on the kind alone. Kinds 3,
// 4 and 5 share the description "4 MB" and differ only in the part text. Kind 10 lies past the
// known ones and falls back to "Unknown".
TEST(CardTextsTest, DescribesEveryCardKind) {
  struct Case {
    _GARMIN_CARD card;
    bool orange, compatible;
    const char* description;
    const char* part;
  } cases[] = {
      {0, false, true, "Card not found", "undefined"},
      {1, false, true, "2 MB", "032: 2 MB Intel Series 2 (1 MB x 2)"},
      {2, false, true, "3 MB", "033: 3 MB Intel Series 2 (1 MB x 3)"},
      {3, false, true, "4 MB", "034: 4 MB Intel Series 2 (1 MB x 4)"},
      {4, false, true, "4 MB", "420: 4 MB Intel Series 2 (2 MB x 2)"},
      {5, false, true, "4 MB", "421: 4 MB AMD Series C/D (2 MB x 2)"},
      {6, false, true, "6 MB", "430: 6 MB Intel Series 2 (2 MB x 3)"},
      {7, false, true, "6 MB", "431: 6 MB AMD Series C/D (2 MB x 3)"},
      {8, false, true, "8 MB", "441: 8 MB AMD Series C/D (2 MB x 4)"},
      {9, false, true, "16 MB WAAS,silver label", "451: 16 MB AMD Series C/D (4 MB x 4)"},
      {9, true, true, "16 MB WAAS,orange label", "451: 16 MB AMD Series C/D (4 MB x 4)"},
      {9, true, false, "** INCOMPATIBLE **16 MB WAAS,orange label", "451: 16 MB AMD Series C/D (4 MB x 4)"},
      {10, false, true, "Unknown", "undefined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.description, mk2texts::cardDescription(c.card, c.orange, c.compatible)) << c.card;
    EXPECT_EQ(c.part, mk2texts::cardPartText(c.card)) << c.card;
  }
}

// Only dates from 20070307 to 20140529, both included, count as not orange. Text that is not an
// eight-digit date, such as an empty string, "2.07.113" or nine digits, counts as orange.
TEST(CardTextsTest, FirmwareDatesThatProgramOrangeCards) {
  struct Case {
    const char* firmware;
    bool orange;
  } cases[] = {
      {"20070306", true}, {"20070307", false}, {"20100101", false}, {"20140529", false},
      {"20140530", true}, {"20200101", true},  {"2014053", true},   {"", true},
      {"2.07.113", true}, {"ABCDEFGH", true},  {"201405301", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.orange, mk2texts::isOrangeFirmwareDate(mk2texts::firmwareDate(c.firmware))) << c.firmware;
  // The table cannot show this by itself: read as a plain number, 2014053 is below 20070307 and
  // would count as orange too. This pins down that seven digits are rejected as 0.
  EXPECT_EQ(0, mk2texts::firmwareDate("2014053"));
}

// The data is rounded up to whole sectors, the extra sectors are added, and the sum is capped at
// the card size. So 100 bytes with 2 extra give 1 + 2 = 3 sectors, one byte over a sector gives 2,
// and a nearly full 2 MB card with 9 extra stays at 2 MB.
TEST(CardTextsTest, ProgramSizeCoversTheDataInSectorsPlusTheExtraOnes) {
  struct Case {
    uint64_t data;
    uint32_t card;
    uint64_t abbrprog;
    uint32_t expected;
  } cases[] = {
      {100, 16 * kMiB, 2, 3 * kSector},         {kSector, 16 * kMiB, 0, kSector},
      {kSector + 1, 16 * kMiB, 0, 2 * kSector}, {16 * kMiB, 16 * kMiB, 1, 16 * kMiB},
      {2 * kMiB - 1, 2 * kMiB, 9, 2 * kMiB},    {1, 2 * kMiB, 0, kSector},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, mk2texts::programSizeBytes(c.data, c.card, kSector, c.abbrprog)) << c.data;
  // With a card size of 0 the cap wins over the 3 sectors that the data and extras would need.
  EXPECT_EQ(0u, mk2texts::programSizeBytes(100, 0, 0, 2));
  // Both numbers are written in lower-case hex without padding, so decimal 255 becomes "ff".
  EXPECT_EQ("14_5", mk2texts::deviceKey(0x14, 5));
  EXPECT_EQ("ff_0", mk2texts::deviceKey(255, 0));
}

// The default firmware "2.07.113" is not a date and so reports isMk2Orange 1, while 20100101 falls
// in the older range and reports 0. The empty slot still gets an entry, but its support text stops
// before the IID and isOrangeCard parts.
TEST_F(CardhostTest, StatusOfEachAdaptorInListOrderWithItsOwnId) {
  plug(9, 1, 5);
  plug(1, 0x14, 0x1f).SetFirmware("20100101");
  plug(0, 3, 2);
  start();
  // The request id 517 does not come back: the status reply carries the id "0".
  const std::string reply = rpc("getstatus", "517");
  EXPECT_EQ(
      std::string(R"({"id":"0","jsonrpc":"2.0","result":[)") +
          R"({"bus_addr":"1_5","carddesc":"16 MB WAAS,silver label","cardsizebytes":"16777216","cardstyle":"Garmin",)"
          R"("lastupdateGMT":"T","memorytype":4,"quorlinkdll":"2.07.113","techsupportdesc":")" +
          kTech +
          R"(2.07.113 isMk2Orange: 1 Card:451: 16 MB AMD Series C/D (4 MB x 4)  TAL version:1.0.0.6 IID:0x1007E00 isOrangeCard: 0"},)"
          R"({"bus_addr":"14_1f","carddesc":"2 MB","cardsizebytes":"2097152","cardstyle":"Garmin",)"
          R"("lastupdateGMT":"T","memorytype":3,"quorlinkdll":"20100101","techsupportdesc":")" +
          kTech +
          R"(20100101 isMk2Orange: 0 Card:032: 2 MB Intel Series 2 (1 MB x 2)  TAL version:1.0.0.6 IID:0x8900A200 isOrangeCard: 0"},)"
          R"({"bus_addr":"3_2","carddesc":"Card not found","cardsizebytes":"0","cardstyle":"Garmin",)"
          R"("lastupdateGMT":"T","memorytype":0,"quorlinkdll":"2.07.113","techsupportdesc":")" +
          kTech + R"(2.07.113 isMk2Orange: 1 Card:undefined  TAL version:1.0.0.6"}]})" + "\n",
      withoutScanTimes(reply));
  // An empty slot is not a failure: nothing was logged at level 0.
  for (const std::string& line : logLines()) EXPECT_NE('0', line[0]) << line;
}

TEST_F(CardhostTest, OrangeCardsAgainstTheAdaptorsFirmwareDate) {
  struct Case {
    const char* firmware;
    bool compatible;
  } cases[] = {{"20100101", false}, {"20140530", true}, {"20070306", true}, {"2014053", true}};
  // Each adaptor gets an address of its own, 1 to 4, so that the four stay distinct entries.
  uint8_t address = 1;
  for (const Case& c : cases) plugOrange(c.firmware, 2, address++);
  start();
  Json::Value status;
  ASSERT_TRUE(Json::Reader().parse(rpc("getstatus", "1"), status));
  ASSERT_EQ(4u, status["result"].size());
  // Entries come back in the order the adaptors were plugged in, which is what lets index i pick
  // both the entry and its case.
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    const Json::Value& entry = status["result"][i];
    EXPECT_EQ(std::string(c.compatible ? "" : "** INCOMPATIBLE **") + "16 MB WAAS,orange label",
              entry["carddesc"].asString())
        << c.firmware;
    const std::string tech = entry["techsupportdesc"].asString();
    EXPECT_THAT(tech, HasSubstr(" IID:0x89007E00 isOrangeCard: 1")) << c.firmware;
    const std::string incompatible =
        " >>Incompatible<< you have newer 3.3v card with older Mk2 firmware.  Upgrade Mk2 to the orange "
        "label "
        "version.";
    // The hint must end the text exactly when the pair is incompatible, so the comparison also
    // catches a hint that appears wrongly. The size test comes first because the subtraction would
    // wrap around on a shorter text and compare() would then throw.
    EXPECT_EQ(!c.compatible,
              tech.size() > incompatible.size() &&
                  tech.compare(tech.size() - incompatible.size(), incompatible.size(), incompatible) == 0)
        << tech;
  }
}

TEST_F(CardhostTest, StatusIsCachedBetweenRebuildsAndIsStyledOnStatusPage) {
  tal2emu::EmuAdaptor& adaptor = plug(3);
  start();
  // Taken after start(), so commands sent while starting do not count against the two calls below.
  const uint64_t firmwareReads = adaptor.CommandCount(0x60);
  const std::string first = rpc("getstatus", "1");
  const std::string second = rpc("getstatus", "2");
  // The requests have different ids, yet the replies match to the byte, update time included.
  EXPECT_EQ(first, second);
  EXPECT_EQ(firmwareReads, adaptor.CommandCount(0x60)) << "no adaptor was asked again";
  EXPECT_THAT(first, HasSubstr(R"("carddesc":"4 MB")"));

  // /status rebuilds and shows the same object styled.
  const std::string page = get("/status");
  EXPECT_GT(adaptor.CommandCount(0x60), firmwareReads);
  Json::Value fromPage, fromRpc;
  ASSERT_TRUE(Json::Reader().parse(page, fromPage));
  ASSERT_TRUE(Json::Reader().parse(first, fromRpc));
  EXPECT_THAT(page, HasSubstr("\n"));
  // The rebuild may stamp a new time, so that one field is copied over before everything else is
  // compared.
  fromPage["result"][0]["lastupdateGMT"] = fromRpc["result"][0]["lastupdateGMT"];
  EXPECT_EQ(fromRpc, fromPage);
}

// With no adaptor the reply has neither "id" nor "jsonrpc", and the page shows the same object in
// styled form.
TEST_F(CardhostTest, NoAdaptorGivesOnlyAnEmptyResult) {
  start();
  EXPECT_EQ("{\"result\":[]}\n", rpc("getstatus", "9"));
  EXPECT_EQ("{\n\t\"result\" : []\n}\n", get("/status"));
}

TEST_F(CardhostTest, WithoutTheLibraryNothingReachesAnAdaptor) {
  plug(9);
  // Armed before start(), since the library is initialized during the start and the fault hits the
  // next Init call.
  usb_.FailNext(tal2emu::EmuUsb::Call::Init, -1);
  start();
  EXPECT_FALSE(plugin_->libInitialized());
  const std::string talk =
      "Failure talking with Mk2 programmer - possible fixes include: unplug usb, verify using powered hub, "
      "try "
      "again...";
  // No status was ever built, so the call returns a JSON null and the page below falls back to a
  // fixed HTML text.
  EXPECT_EQ("null\n", rpc("getstatus", "1"));
  EXPECT_EQ(
      "<html><body bgcolor='#EEECE1' lang=EN-US><h1>Mk2 plugin</h1><br>Hardware status in "
      "process...</body></html>",
      get("/status"));
  // The three card operations share code 105 and the message; only the number in brackets tells
  // them apart: 1 for program, 3 for verify and 4 for read. Unlike getstatus, these errors echo
  // the request id.
  EXPECT_EQ(R"({"error":{"code":105,"message":")" + talk +
                R"([1]"},"id":"2","jsonrpc":"2.0"})"
                "\n",
            rpc("program", "2", programParams(dataFile("d.bin", "x"), "1", "{V1~U1}")));
  EXPECT_EQ(R"({"error":{"code":105,"message":")" + talk +
                R"([3]"},"id":"3","jsonrpc":"2.0"})"
                "\n",
            rpc("verify", "3"));
  EXPECT_EQ(R"({"error":{"code":105,"message":")" + talk +
                R"([4]"},"id":"4","jsonrpc":"2.0"})"
                "\n",
            rpc("read", "4"));
  // Read after the calls above, because some of the expected lines come from them.
  const std::vector<std::string> lines = logLines();
  EXPECT_THAT(lines,
              ::testing::Contains(
                  "0 cardhost failed. [-1]'Mk2 initialize libusb error [USB error 'Input/output error']'"));
  EXPECT_THAT(lines, ::testing::Contains("0 cardhost status failed. Library isn't initialized."));
  EXPECT_THAT(lines, ::testing::Contains("0 cardhost connect failed. Library isn't initialized."));
  EXPECT_THAT(lines,
              ::testing::Not(::testing::Contains("2 cardhost watchdog set to 2 minutes before timeout")));
}

// The entry looks just like an empty slot, so the level 0 log line is what tells a failed
// detection from a missing card.
TEST_F(CardhostTest, AFailedDetectionIsLoggedWithTheHubHintAndTheEntryStillListed) {
  tal2emu::EmuCard card = tal2emu::EmuCard::OfKind(9);
  for (tal2emu::EmuChip& chip : card.Chips()) chip.iid = 0x89000000;  // both makers answer
  // The chips are altered before this line because the card is moved into the adaptor here.
  plug(0).Insert(std::move(card));
  start();
  const std::string reply = withoutScanTimes(rpc("getstatus", "1"));
  EXPECT_THAT(reply, HasSubstr(R"({"bus_addr":"1_5","carddesc":"Card not found","cardsizebytes":"0")"));
  EXPECT_THAT(logLines(),
              ::testing::IsSupersetOf(
                  {"0 cardhost failed. [0]'Autodetect Autodetect Intel/AMD'",
                   "2 Please verify that you are using a POWERED USB hub for this Mk2 programming."}));
}

}  // namespace
}  // namespace cardhosttest
