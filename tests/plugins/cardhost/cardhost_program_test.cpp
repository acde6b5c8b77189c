// Programming a card, its progress, and the request dispatch, over emulated adaptors.
#include "CardhostFixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

namespace cardhosttest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kPassed =
    R"({"id":"p","jsonrpc":"2.0","result":{"code":108,"message":"Mk2 Programming has passed."}})"
    "\n";
const std::string kFailed =
    R"({"error":{"code":109,"message":"Mk2 Programming failed."},"id":"p","jsonrpc":"2.0"})"
    "\n";

// The refusals before programming share this message and differ in code: 110 for a file that
// cannot be opened, 112 for a wrong size, 113 for a parameter out of range.
std::string setupFailed(int code) {
  return R"({"error":{"code":)" + std::to_string(code) +
         R"(,"message":"Mk2 Programming setup has failed."},"id":"p","jsonrpc":"2.0"})" + "\n";
}

// The remainder lies between 0 and 250, so the data never holds 0xFF and cannot be mistaken for
// erased memory. With seed 3 the bytes start 3, 10, 17; another seed gives other data.
std::string pattern(std::size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

// The range is half open: the byte at to is not looked at, and an empty range counts as a match.
bool allBytes(const std::vector<uint8_t>& memory, std::size_t from, std::size_t to, uint8_t value) {
  return std::all_of(memory.begin() + from, memory.begin() + to, [value](uint8_t b) { return b == value; });
}

// Sectors 0, 1, 5 and the last one hold zeros, as left by an older service.
void dirty(tal2emu::EmuAdaptor& adaptor) {
  // The zeros make an erase visible, since a blank card already reads 0xFF. A card must be in the
  // adaptor. On 16 MiB the last sector is number 255.
  std::vector<uint8_t>& memory = adaptor.Card().Memory();
  for (std::size_t sector : {std::size_t(0), std::size_t(1), std::size_t(5), memory.size() / kSector - 1})
    std::fill_n(memory.begin() + sector * kSector, kSector, 0);
}

TEST_F(CardhostTest, ProgramsTheImageAndWritesTheTextIntoTheLastSector) {
  // The two cards get the same data, one with a partial erase and one erased whole. Both start
  // dirty so that untouched sectors can be told apart.
  tal2emu::EmuAdaptor& partly = plug(9, 1, 5);
  tal2emu::EmuAdaptor& whole = plug(9, 1, 6);
  dirty(partly);
  dirty(whole);
  start();
  const std::string data = pattern(100, 3);
  const std::string file = dataFile("data.bin", data);
  // Throws away the lines of the start, because ElementsAre below accepts no extra ones.
  logLines();

  // The 100 bytes take one sector and abbrprog adds two, so the range is 3 * 65536 = 196608 bytes.
  EXPECT_EQ(kPassed, rpc("program", "p", programParams(file, "2", "{V1~U1}")));
  EXPECT_THAT(logLines(), ElementsAre("2 cardhost programming has started.",
                                      "3 cardhost - starting programming of Mk2 1_5",
                                      "2 Mk2 data size: 100    program size: 196608",
                                      "2 cardhost programming has successfully completed. \"U1\"_\"V1\""));
  const std::vector<uint8_t>& memory = partly.Card().Memory();
  EXPECT_EQ(data, std::string(memory.begin(), memory.begin() + 100));
  EXPECT_TRUE(allBytes(memory, 100, 3 * kSector, 0xFF));
  EXPECT_TRUE(allBytes(memory, 5 * kSector, 6 * kSector, 0x00)) << "outside the range and not erased";
  // The text goes to the start of the last sector, at 16777216 - 65536 = 16711680, far outside the
  // range. That sector held zeros, so the 0xFF behind the seven characters shows it was erased
  // first.
  const std::size_t last = 16 * kMiB - kSector;
  EXPECT_EQ("{V1~U1}", std::string(memory.begin() + last, memory.begin() + last + 7));
  EXPECT_TRUE(allBytes(memory, last + 7, 16 * kMiB, 0xFF));

  // The end of the final comparison is reported once, then the record is reset.
  const std::regex done(
      R"(\{"id":"7","jsonrpc":"2.0","lastupdate":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","media_id":"",)"
      R"("operation":"Verifying","perc":100,"uid":"U1","vers":"V1"\}\n)");
  EXPECT_TRUE(std::regex_match(rpc("getprogress", "7"), done));
  EXPECT_EQ("{\"id\":\"8\",\"jsonrpc\":\"2.0\"}\n", rpc("getprogress", "8"));

  // Erasing the whole card, with the longest text.
  const std::string text = "{" + std::string(198, 'M') + "}";
  // The text has 1 + 198 + 1 = 200 characters; the pre-check refuses 201.
  EXPECT_EQ(kPassed, rpc("program", "p", programParams(file, "1", text, "1", "1", "6")));
  const std::vector<uint8_t>& erased = whole.Card().Memory();
  EXPECT_EQ(data, std::string(erased.begin(), erased.begin() + 100));
  EXPECT_TRUE(allBytes(erased, 100, last, 0xFF));
  EXPECT_EQ(text, std::string(erased.begin() + last, erased.begin() + last + 200));
  EXPECT_TRUE(allBytes(erased, last + 200, 16 * kMiB, 0xFF));
}

TEST_F(CardhostTest, TheTextIsSkippedWithoutExtraSectorsRoomOrText) {
  // Three reasons to leave the text out, one to a case: abbrprog 0, an empty text, and data that
  // fills the card to its last byte. The programming still passes.
  struct Case {
    uint8_t address;
    std::size_t size;
    const char* abbrprog;
    const char* metadata;
    const char* skipLine;
  } cases[] = {
      {5, 100, "0", "{V1~U1}",
       "3 cardhost metadata writing skipped for metadata:'{V1~U1}'  abbrprog:0   enoughroomoncard:1"},
      {6, 100, "2", "",
       "3 cardhost metadata writing skipped for metadata:''  abbrprog:2   enoughroomoncard:1"},
      {7, 16 * kMiB, "1", "{V1~U1}",
       "3 cardhost metadata writing skipped for metadata:'{V1~U1}'  abbrprog:1   enoughroomoncard:0"},
  };
  // The adaptors are kept by pointer for the checks after programming, so they must stay in place
  // while further ones are plugged in.
  std::vector<tal2emu::EmuAdaptor*> adaptors;
  for (const Case& c : cases) {
    adaptors.push_back(&plug(9, 1, c.address));
    dirty(*adaptors.back());
  }
  start();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string data = pattern(c.size, c.address);
    const std::string params = programParams(dataFile("d" + std::to_string(c.address), data), c.abbrprog,
                                             c.metadata, "0", "1", std::to_string(c.address));
    logLines();
    EXPECT_EQ(kPassed, rpc("program", "p", params)) << c.skipLine;
    EXPECT_THAT(logLines(), Contains(c.skipLine));
    // The last sector as the preparation (or the data, on a full card) left it.
    const std::vector<uint8_t>& memory = adaptors[i]->Card().Memory();
    // On the full card the data itself reaches the last sector. In the other cases that sector was
    // dirtied and must be 0xFF, so it is erased even when no text follows.
    if (c.size == 16 * kMiB)
      EXPECT_EQ(data, std::string(memory.begin(), memory.end()));
    else
      EXPECT_TRUE(allBytes(memory, 16 * kMiB - kSector, 16 * kMiB, 0xFF)) << c.skipLine;
  }
}

TEST_F(CardhostTest, ThePreCheckRefusesBeforeTheCardIsTouched) {
  tal2emu::EmuAdaptor& adaptor = plug(9);
  dirty(adaptor);
  start();
  const std::string good = dataFile("good.bin", "data");
  const std::string empty = dataFile("empty.bin", "");
  // One byte more than the card holds; exactly 16 MiB is accepted in the test above.
  const std::string large = dataFile("large.bin", std::string(16 * kMiB + 1, 'x'));
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for reading normally waits for a writer, so the refusal has to come without
  // such a wait.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string missing = (dir_ / "missing.bin").string();
  // The limits are tried from just outside, such as abbrprog -1 and a text of 201 characters;
  // abbrprog 10 is refused too. Bus 257 would turn into 1 if cut to eight bits, which is the bus
  // of the plugged adaptor, so the range has to be checked on the full number.
  struct Case {
    std::string datafile, abbrprog, metadata, bus;
    int code;
    std::string logLine;
  } cases[] = {
      {missing, "1", "{}", "1", 110, "0 Cannot open file: '" + missing + "' for reading."},
      {fifo, "1", "{}", "1", 110, "0 Cannot open file: '" + fifo + "' for reading."},
      {dir_.str(), "1", "{}", "1", 110, "0 Cannot open file: '" + dir_.str() + "' for reading."},
      {empty, "1", "{}", "1", 112, "0 File size is wrong for: '" + empty + "'. size found: 0 bytes"},
      {large, "1", "{}", "1", 112, "0 File size is wrong for: '" + large + "'. size found: 16777217 bytes"},
      {good, "10", "{}", "1", 113,
       "0 The fast programming option has a configurable parameter outside of expected range{0-10}: 10. This "
       "will require Quorvane Technical support to correct."},
      {good, "-1", "{}", "1", 113,
       "0 The fast programming option has a configurable parameter outside of expected range{0-10}: -1. This "
       "will require Quorvane Technical support to correct."},
      {good, "1", std::string(201, 'm'), "1", 113,
       "0 A configurable parameter appears wrong. Header information length:201 This will require Quorvane "
       "Technical support to correct."},
      {good, "1", "{}", "257", 113,
       "0 The adaptor's bus or address is outside 0 to 255. This will require Quorvane Technical support to "
       "correct."},
  };
  for (const Case& c : cases) {
    logLines();
    EXPECT_EQ(setupFailed(c.code),
              rpc("program", "p", programParams(c.datafile, c.abbrprog, c.metadata, "0", c.bus)))
        << c.logLine;
    EXPECT_THAT(logLines(), Contains(c.logLine));
  }
  EXPECT_TRUE(allBytes(adaptor.Card().Memory(), 0, kSector, 0x00)) << "nothing was erased";
  // A refused request leaves no progress record behind, so the reply is the idle one.
  EXPECT_EQ("{\"id\":\"g\",\"jsonrpc\":\"2.0\"}\n", rpc("getprogress", "g"));
}

TEST_F(CardhostTest, CardsThatCannotTakeTheImageFail) {
  plug(1, 1, 5);                 // 2 MiB
  plugOrange("20100101", 1, 6);  // adaptor too old for the card
  plug(9, 1, 7);                 // blank, and the image is blank too
  plug(0, 1, 8);                 // empty slot
  start();
  const std::string big = dataFile("big.bin", pattern(3 * kMiB, 1));
  const std::string small = dataFile("small.bin", pattern(100, 2));
  const std::string blank = dataFile("blank.bin", std::string(100, '\xFF'));
  const std::string tooLarge = "0 cardhost program failed. The data size is larger than physical card size.";
  // These requests pass the pre-check and fail at the card, so the code is 109 and the log tells
  // the reasons apart. An image of 0xFF equals the blank card and is reported as a failure,
  // already programmed. The empty slot at 8 gets the same line as a card too small, and at 9 there
  // is no adaptor.
  struct Case {
    std::string file, address, line;
  } cases[] = {
      {big, "5", tooLarge},
      {small, "6",
       "0 cardhost program failed. Your card requires an Orange label Mk2 adapter in order to program "
       "correctly."},
      {blank, "7", "0 cardhost failed. [0]'Mk2 program Data is already programmed'"},
      {small, "8", tooLarge},
      {small, "9", "0 cardhost failed. [0]'Autodetect - Device not in provided list'"},
  };
  for (const Case& c : cases) {
    logLines();
    EXPECT_EQ(kFailed, rpc("program", "p", programParams(c.file, "1", "{V1~U1}", "0", "1", c.address)))
        << c.line;
    // Taking the lines empties the buffer, so both checks share one copy.
    const std::vector<std::string> lines = logLines();
    EXPECT_THAT(lines, Contains(c.line));
    EXPECT_THAT(lines, Contains("0 cardhost (0x1_0x" + c.address + ") programming has failed. U1_V1"));
  }
}

// The library does not count a pulled card as its own failure; the card is not programmed all the same.
TEST_F(CardhostTest, ACardPulledOutMidWriteFailsTheProgramming) {
  const std::string data = pattern(300000, 3);
  for (uint64_t afterUnits : {uint64_t(3), uint64_t(40), uint64_t(120)}) {
    SCOPED_TRACE(afterUnits);
    tal2emu::EmuAdaptor& a = plug(9);
    start();
    a.RemoveCardAfterUnits(afterUnits);
    logLines();
    EXPECT_EQ(kFailed, rpc("program", "p", programParams(dataFile("d.bin", data), "1", "{V1~U1}")));
    EXPECT_THAT(logLines(), Contains("0 cardhost (0x1_0x5) programming has failed. U1_V1"));
    EXPECT_FALSE(a.CardPresent());
    plugin_.reset();
    usb_.Unplug(1, 5);
    // TearDown unplugs what is listed here, so the adaptor already gone is dropped. The next round
    // plugs a new one at the same address.
    plugged_.clear();
  }
}

TEST_F(CardhostTest, ProgressIsReportedWhileTheProgrammingRunsAndOthersWait) {
  tal2emu::EmuAdaptor& adaptor = plug(9);
  start();
  // Compared later as it stands, scan time included: an equal text shows that the status was not
  // built anew.
  const std::string statusBefore = rpc("getstatus", "s");
  // 3 sectors: 2 sector erases, the first comparison stops on its first page, 48 pages
  // blank checked, then the writing; held at its eleventh page.
  usb_.PauseAtUnit(adaptor, adaptor.UnitsDone() + 2 + 1 + 48 + 10);
  const std::string params = programParams(dataFile("data.bin", pattern(100, 9)), "2", "{V1~U1}");
  std::string reply;
  // rpc blocks until the programming ends, so it needs its own thread; the calls below go in while
  // it is held.
  std::thread programming([&] { reply = rpc("program", "p", params); });
  usb_.WaitUntilPaused();

  // Ten of the 48 pages are written when the pause holds: 20.8 percent, reported as 20.
  const std::regex writing(
      R"(\{"id":"1","jsonrpc":"2.0","lastupdate":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","media_id":"",)"
      R"("operation":"Writing","perc":20,"uid":"U1","vers":"V1"\}\n)");
  const std::string progress = rpc("getprogress", "1");
  EXPECT_TRUE(std::regex_match(progress, writing)) << progress;
  EXPECT_EQ(statusBefore, rpc("getstatus", "s")) << "no rebuild during a card operation";
  const std::string busy =
      R"("error":{"code":105,"message":"Mk2 programmer is busy with another card operation - try again when it has finished."})";
  // Methods that work on a card are refused with 105 in the meantime, while status, progress and
  // logs are still answered. The busy reply carries the id of its own request.
  EXPECT_EQ("{" + busy + ",\"id\":\"q\",\"jsonrpc\":\"2.0\"}\n", rpc("reprogram", "q", params));
  EXPECT_EQ("{" + busy + ",\"id\":\"v\",\"jsonrpc\":\"2.0\"}\n", rpc("verify", "v"));
  EXPECT_THAT(rpc("getprogress", "2"), HasSubstr(R"("operation":"Writing","perc":20)")) << "still reported";
  EXPECT_THAT(rpc("getlogs", "3"), HasSubstr("cardhost - starting programming of Mk2 1_5"));

  // Without the resume the join would wait forever. reply may be read after the join, not before.
  usb_.Resume();
  programming.join();
  EXPECT_EQ(kPassed, reply);
}

TEST_F(CardhostTest, MethodsMatchBySubstringInTheirOrder) {
  plug(9);
  start();
  // A method needs to contain a known word: reprogram runs as program, while erase matches nothing
  // and gets 118. A number as id comes back as text. An object or array where a plain value
  // belongs cannot be read as text and ends in 113.
  struct Case {
    std::string body, reply;
  } cases[] = {
      // Without parameters the data file is the empty path.
      {R"({"jsonrpc":"2.0","method":"reprogram","id":"1"})",
       R"({"error":{"code":110,"message":"Mk2 Programming setup has failed."},"id":"1","jsonrpc":"2.0"})"
       "\n"},
      {R"({"jsonrpc":"2.0","method":"readall","id":"2"})",
       R"({"error":{"code":101,"message":"Mk2 read has failed."},"id":"2","jsonrpc":"2.0"})"
       "\n"},
      {R"({"jsonrpc":"2.0","method":"verify","id":"3"})",
       R"({"id":"3","jsonrpc":"2.0","result":{"code":116,"message":"Mk2 verify was successful."}})"
       "\n"},
      {R"({"jsonrpc":"2.0","method":"erase","id":"1"})",
       R"({"error":{"code":118,"message":"Unknown command"},"id":"1","jsonrpc":"2.0"})"
       "\n"},
      {R"({"jsonrpc":"2.0","method":"getprogress","id":7})", "{\"id\":\"7\",\"jsonrpc\":\"2.0\"}\n"},
      {R"({"jsonrpc":"2.0","method":"getstatus","id":"5","params":{"bus":{"a":1}}})",
       R"({"error":{"code":113,"message":"Bad parameters exception caught.  Look at Log file for details on the failure."},"id":"5","jsonrpc":"2.0"})"
       "\n"},
      {R"({"jsonrpc":"2.0","method":"program","id":"6","params":{"uid":[1]}})",
       R"({"error":{"code":113,"message":"Bad parameters exception caught.  Look at Log file for details on the failure."},"id":"6","jsonrpc":"2.0"})"
       "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply, call(c.body)) << c.body;
  // A card operation that failed on its parameters does not stay busy.
  EXPECT_THAT(rpc("verify", "8"), HasSubstr("\"code\":116"));
  EXPECT_EQ("<html>version: 3.2.0.0 cardhost</html>", get("/getversion"));
}

TEST(CardhostParamsTest, ReadsEveryValueThroughItsText) {
  Json::Value request;
  ASSERT_TRUE(Json::Reader().parse(
      R"({"params":{"bus":"20","addr":5,"uid":"U","vers":"V","media_id":"M","datafile":"/d","abbrprog":"2","metadata":"{V~U}"}})",
      request));
  const cardhost::Params p = cardhost::readParams(request);
  EXPECT_EQ(20, p.bus);
  EXPECT_EQ(5, p.addr);
  EXPECT_TRUE(p.busAddrInRange);
  EXPECT_EQ("U", p.uid);
  EXPECT_EQ("M", p.media_id);
  EXPECT_EQ("/d", p.datafile);
  // erasecard is missing from the request and falls back to 0. With no params object at all it
  // stays empty, as the next call shows.
  EXPECT_EQ("0", p.erasecard);
  const cardhost::Params none = cardhost::readParams(Json::Value());
  EXPECT_EQ("", none.erasecard);
  EXPECT_EQ(0, none.bus);
  // -1 falls outside 0 to 255 and clears the flag. 7x is read up to its first non-digit and gives
  // 7.
  ASSERT_TRUE(Json::Reader().parse(R"({"params":{"bus":"-1","addr":"7x"}})", request));
  const cardhost::Params bad = cardhost::readParams(request);
  EXPECT_FALSE(bad.busAddrInRange);
  EXPECT_EQ(7, bad.addr);
}

}  // namespace
}  // namespace cardhosttest
