// Card operations on the emulated adaptor: ranges, progress, the program chain, cancel,
// card removal, USB failures and the busy mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "Tal2Fixture.h"

namespace {

using tal2emu::EmuAdaptor;
using tal2emu::EmuCard;
using tal2emu::EmuUsb;
using tal2test::Progress;
using tal2test::Recorder;
using tal2test::Tal2Test;
using Strings = std::vector<std::string>;

// 0x1000000 bytes: 256 sectors or 4096 pages.
constexpr uint32_t kCard = 16u << 20;
// The unit in which write, verify, blank check and read advance, report progress and notice a
// cancel.
constexpr uint32_t kPage = 4096;
// The unit of an erase, 16 pages. TAL2_Program needs this alignment as well, because it may have
// to erase.
constexpr uint32_t kSector = 0x10000;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  // The page number goes into the value because i * 7 alone repeats every 256 bytes, which would
  // hide a swapped page. Page n starts with 31 * n + seed modulo 256: with seed 1, page 0 starts
  // with 1 and page 1 with 32. The pattern comes round again after 256 pages, 1 MiB.
  for (size_t i = 0; i < size; ++i) v[i] = uint8_t((i >> 12) * 31 + i * 7 + seed);
  return v;
}

// The progress one operation reports: 0, every unit, then the whole length again.
std::vector<Progress> ExpectedProgress(_OPERATION op, uint32_t length, uint32_t unit) {
  std::vector<Progress> p{{op, 0, length}};
  // A length of 0x2000 with a unit of 0x1000 gives 0, 0x1000, 0x2000 and 0x2000 again. The last
  // unit already reaches the whole length, so the final entry is a repeat; this holds only for a
  // length that is a multiple of the unit.
  for (uint32_t done = unit; done <= length; done += unit) p.push_back({op, done, length});
  p.push_back({op, length, length});
  return p;
}

class Tal2Operations : public Tal2Test {
 protected:
  // Called after successful, failed and cancelled operations alike: each way out has to put Vpp
  // and the LED back and clear the busy mark.
  void ExpectIdleAfterwards(const EmuAdaptor& a) {
    EXPECT_EQ(a.Vpp(), 1);
    EXPECT_TRUE(a.Led());
    // Starts as 1 so that a call that writes nothing fails the check below.
    uint64_t busy = 1;
    EXPECT_EQ(TAL2_GetIsOperation(kBus, kAddr, &busy), TAL2_SUCCESS);
    EXPECT_EQ(busy, 0u);
  }
  // GoogleTest builds a new fixture for each test, so this starts at 0 every time.
  int32_t err_ = 0;
};

TEST_F(Tal2Operations, EachOperationCoversAWholeSixteenMiBCard) {
  EmuAdaptor& a = Ready(9);
  // A whole card takes thousands of transfers, too many to keep as text. CommandCount goes on
  // counting with the log off.
  usb_.SetLogging(false);
  // Zeros everywhere, so the erase has to change every byte to reach 0xFF. The steps that follow
  // build on each other: the blank check needs this erase, and the verify and the read need the
  // write.
  std::fill(a.Card().Memory().begin(), a.Card().Memory().end(), 0x00);
  const auto image = Pattern(kCard, 1);

  uint32_t length = kCard;
  ASSERT_EQ(TAL2_Erase(kBus, kAddr, 0, &length, &err_), TAL2_SUCCESS);
  EXPECT_EQ(length, kCard);
  EXPECT_TRUE(
      std::all_of(a.Card().Memory().begin(), a.Card().Memory().end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(a.CommandCount(0x52), kCard / kSector);
  // Each sector is addressed; the start once more before the loop.
  EXPECT_EQ(a.CommandCount(0x30), kCard / kSector + 1);
  EXPECT_EQ(Recorder::ProgressCalls(), ExpectedProgress(TAL2_OPERATION_ERASE, kCard, kSector));
  ExpectIdleAfterwards(a);

  Recorder::Clear();
  ASSERT_EQ(TAL2_BlankCheck(kBus, kAddr, 0, &length, &err_), TAL2_SUCCESS);
  EXPECT_EQ(Recorder::ProgressCalls(), ExpectedProgress(TAL2_OPERATION_BLANKCHECK, kCard, kPage));

  Recorder::Clear();
  // CommandCount adds up over the whole test, and Recorder::Clear does not reset it. The sum
  // checked below is therefore 257 address commands from the erase, 17 from the blank check and 17
  // from this write. The 16 boundaries include address 0, which is sent again although it has just
  // gone out.
  ASSERT_EQ(TAL2_Write(kBus, kAddr, 0, &length, image.data(), &err_), TAL2_SUCCESS);
  EXPECT_TRUE(a.Card().Memory() == image);
  EXPECT_EQ(Recorder::ProgressCalls(), ExpectedProgress(TAL2_OPERATION_WRITE, kCard, kPage));
  // The address goes out at the start and at each 1 MiB boundary, never per page.
  EXPECT_EQ(a.CommandCount(0x30), kCard / kSector + 1 + 1 + 16 + 1 + 16);
  ExpectIdleAfterwards(a);

  Recorder::Clear();
  ASSERT_EQ(TAL2_Verify(kBus, kAddr, 0, &length, image.data(), &err_), TAL2_SUCCESS);
  EXPECT_EQ(Recorder::ProgressCalls(), ExpectedProgress(TAL2_OPERATION_VERIFY, kCard, kPage));

  Recorder::Clear();
  // Zero-filled, so the comparison passes only if the read delivers the whole image.
  std::vector<uint8_t> back(kCard);
  ASSERT_EQ(TAL2_Read(kBus, kAddr, 0, &length, back.data(), &err_), TAL2_SUCCESS);
  EXPECT_TRUE(back == image);
  EXPECT_EQ(Recorder::ProgressCalls(), ExpectedProgress(TAL2_OPERATION_READ, kCard, kPage));
  EXPECT_EQ(length, kCard);
  EXPECT_TRUE(Recorder::Reports().empty());
  EXPECT_EQ(err_, 0);
  ExpectIdleAfterwards(a);
}

// The start 0xFF000 is the last page below 1 MiB, so the second page begins exactly at 0x100000.
// That is why a second address command stands between the two page writes, while the first page
// needs none beyond the one sent before the loop.
TEST_F(Tal2Operations, GoldenTranscriptOfATwoPageWriteAcrossAChipOnAnIntelCard) {
  EmuAdaptor& a = Ready(1);
  const auto data = Pattern(2 * kPage, 9);
  uint32_t length = 2 * kPage;
  ASSERT_EQ(TAL2_Write(kBus, kAddr, 0xFF000, &length, data.data(), &err_), TAL2_SUCCESS);
  // Each line gives bus:address, direction and endpoint, timeout, and the bytes; for a reply,
  // their number comes first. 18 with its reply is the card detect, sent at the start and after
  // each page. In the 30 lines the first two bytes are the low 16 bits of the address, low byte
  // first, and the last byte counts whole MiB: 0, then 1. The timeouts are compared as well, so
  // changing one in the library fails this test.
  EXPECT_EQ(usb_.Transcript(), (Strings{
                                   "1:5 >02 1000ms 18",
                                   "1:5 <81 2500ms 1: FE",
                                   "1:5 >02 1000ms 42",
                                   "1:5 >02 1000ms 16",
                                   "1:5 >02 1000ms 30 00 F0 EF 00",
                                   "1:5 >02 1000ms 13",
                                   "1:5 >02 1000ms 2A 03",
                                   "1:5 >02 5000ms <4096 bytes>",
                                   "1:5 <81 5000ms 4: 00 00 00 00",
                                   "1:5 >02 1000ms 18",
                                   "1:5 <81 2500ms 1: FE",
                                   "1:5 >02 1000ms 12",
                                   "1:5 >02 1000ms 30 00 00 60 01",
                                   "1:5 >02 1000ms 2A 03",
                                   "1:5 >02 5000ms <4096 bytes>",
                                   "1:5 <81 5000ms 4: 00 00 00 00",
                                   "1:5 >02 1000ms 18",
                                   "1:5 <81 2500ms 1: FE",
                                   "1:5 >02 1000ms 15",
                                   "1:5 >02 1000ms 12",
                               }));
  // The Intel chips only took the data because Vpp was raised.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), a.Card().Memory().begin() + 0xFF000));
}

// One sector shows the double addressing behind the extra 1 in the whole-card count: 30 goes out
// before the loop and again for the sector itself. The closing 15 and 12 are the same two commands
// that end the write above.
TEST_F(Tal2Operations, GoldenTranscriptOfAOneSectorErase) {
  Ready(9);
  uint32_t length = kSector;
  // 0x210000 is 2 MiB plus one sector, hence the 02 at the end of the address commands and the 1
  // in the byte before it.
  ASSERT_EQ(TAL2_Erase(kBus, kAddr, 0x210000, &length, &err_), TAL2_SUCCESS);
  EXPECT_EQ(usb_.Transcript(), (Strings{
                                   "1:5 >02 1000ms 18",
                                   "1:5 <81 2500ms 1: FE",
                                   "1:5 >02 1000ms 42",
                                   "1:5 >02 1000ms 30 00 00 E1 02",
                                   "1:5 >02 1000ms 13",
                                   "1:5 >02 1000ms 30 00 00 E1 02",
                                   "1:5 >02 1000ms 52 04",
                                   "1:5 <81 20000ms 1: 80",
                                   "1:5 >02 1000ms 18",
                                   "1:5 <81 2500ms 1: FE",
                                   "1:5 >02 1000ms 15",
                                   "1:5 >02 1000ms 12",
                               }));
}

// On a mismatch the length parameter comes back as the offset of the first bad byte, counted from
// the start of the request and not of the card. It has to be set again before every further call.
TEST_F(Tal2Operations, BlankCheckAndVerifyNameTheFirstBadByte) {
  EmuAdaptor& a = Ready(9);
  auto& m = a.Card().Memory();
  m[0x20000 + 5] = 0x00;
  uint32_t length = 0x10000;
  EXPECT_EQ(TAL2_BlankCheck(kBus, kAddr, 0x20000, &length, &err_), TAL2_ERROR_BLANKCHECK_FAILED);
  EXPECT_EQ(length, 5u);
  // The first bad byte is made blank again, as the check stops at the first one it meets and would
  // not get to the next.
  m[0x20000 + 5] = 0xFF;
  // A fault in the second page shows that the offset counts on across pages: 0x1000 + 10 = 0x100A,
  // as in the report text.
  m[0x20000 + kPage + 10] = 0x7F;
  length = 0x10000;
  EXPECT_EQ(TAL2_BlankCheck(kBus, kAddr, 0x20000, &length, &err_), TAL2_ERROR_BLANKCHECK_FAILED);
  EXPECT_EQ(length, kPage + 10);

  auto expected = Pattern(0x10000, 3);
  std::copy(expected.begin(), expected.end(), m.begin() + 0x20000);
  // One flipped bit in the first byte of the third page, offset 0x2000, must be enough to fail the
  // verify.
  m[0x20000 + 2 * kPage] ^= 0x01;
  length = 0x10000;
  EXPECT_EQ(TAL2_Verify(kBus, kAddr, 0x20000, &length, expected.data(), &err_), TAL2_ERROR_VERIFY_FAILED);
  EXPECT_EQ(length, 2 * kPage);
  char verifyText[80];
  // The verify report quotes the byte that was expected, whereas the blank check quotes the byte
  // found on the card. Here Pattern gives 2 * 31 + 3 = 0x41 at this offset, while the card holds
  // 0x40.
  std::snprintf(verifyText, sizeof verifyText, "TAL2_Verify - Byte at 0x00002000 is not valid [0x%02X]",
                expected[2 * kPage]);
  EXPECT_EQ(Recorder::Texts(),
            (Strings{"TAL2_BlankCheck - Byte at 0x00000005 is not blank [0x00]",
                     "TAL2_BlankCheck - Byte at 0x0000100A is not blank [0x7F]", verifyText}));
  ExpectIdleAfterwards(a);
}

// TAL2_Program verifies first and ends there if the image is already on the card. Otherwise it
// blank checks, erases only if that fails, then writes and verifies again.
TEST_F(Tal2Operations, ProgramSkipsWhatItNeedNotDo) {
  struct Case {
    const char* name;
    uint8_t before;  // 0xFF: blank; 0x00: holding other data; 1: holding the image already
    TAL2_STATUS status;
    // The steps in the order they report progress: 1 erase, 2 blank check, 3 write, 4 verify.
    std::vector<_OPERATION> operations;
    size_t reports;
    uint64_t erases;
    uint64_t pageWrites;
  };
  // One sector is programmed, hence at most one erase and 16 page writes. The blank card yields
  // one report, from the first verify; other data yields a second one from the blank check.
  const Case cases[] = {
      {"already programmed", 1, TAL2_ERROR_ALREADY_PROGRAMMED, {4}, 0, 0, 0},
      {"blank", 0xFF, TAL2_SUCCESS, {4, 2, 3, 4}, 1, 0, 16},
      {"other data", 0x00, TAL2_SUCCESS, {4, 2, 1, 3, 4}, 2, 1, 16},
  };
  const auto image = Pattern(kSector, 5);
  for (const Case& c : cases) {
    EmuAdaptor& a = Ready(9);
    auto& m = a.Card().Memory();
    if (c.before == 1)
      std::copy(image.begin(), image.end(), m.begin() + kSector);
    else
      std::fill(m.begin() + kSector, m.begin() + 2 * kSector, c.before);
    uint32_t length = kSector;
    EXPECT_EQ(TAL2_Program(kBus, kAddr, kSector, &length, image.data(), &err_), c.status) << c.name;
    // A failing verify called by itself leaves an offset in the length, but the inner one that
    // fails here must not show through: the caller gets the full length back.
    EXPECT_EQ(length, kSector) << c.name;
    EXPECT_EQ(Recorder::Operations(), c.operations) << c.name;
    // The first verify's and the blank check's differences are reported although the call
    // goes on.
    EXPECT_EQ(Recorder::Reports().size(), c.reports) << c.name << ::testing::PrintToString(Recorder::Texts());
    EXPECT_EQ(a.CommandCount(0x52), c.erases) << c.name;
    EXPECT_EQ(a.CommandCount(0x2A), c.pageWrites) << c.name;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m.begin() + kSector)) << c.name;
    ExpectIdleAfterwards(a);
    // Unplugging and refreshing takes the adaptor off the list, so that the next case begins with
    // a new one. The counts and lists expected above cover a single case.
    usb_.Unplug(kBus, kAddr);
    ASSERT_EQ(TAL2_RefreshDeviceList(&err_), TAL2_SUCCESS);
  }
}

TEST_F(Tal2Operations, ProgramOfAWholeSixteenMiBCardHoldingOtherData) {
  EmuAdaptor& a = Ready(9);
  usb_.SetLogging(false);
  // 0x5A is neither blank nor the image's first byte, 0x0B, so the first verify and the blank
  // check both fail at offset 0 and the whole card gets erased.
  std::fill(a.Card().Memory().begin(), a.Card().Memory().end(), 0x5A);
  const auto image = Pattern(kCard, 11);
  uint32_t length = kCard;
  ASSERT_EQ(TAL2_Program(kBus, kAddr, 0, &length, image.data(), &err_), TAL2_SUCCESS);
  EXPECT_EQ(length, kCard);
  EXPECT_TRUE(a.Card().Memory() == image);
  // The starting 0 of the verify and of the blank check is listed twice, although each is reported
  // once. The recorded calls are padded below to match.
  std::vector<Progress> expected = {{4, 0, kCard}, {4, 0, kCard}, {2, 0, kCard}, {2, 0, kCard}};
  for (const auto& p : ExpectedProgress(1, kCard, kSector)) expected.push_back(p);
  for (const auto& p : ExpectedProgress(3, kCard, kPage)) expected.push_back(p);
  for (const auto& p : ExpectedProgress(4, kCard, kPage)) expected.push_back(p);
  // The first verify and the blank check fail on their first page, so they report only 0.
  EXPECT_EQ(Recorder::ProgressCalls().size(), expected.size() - 2);
  // The copy of calls[0] goes in at index 1, which moves the blank check's entry to index 2; its
  // copy then goes in at index 3. Now both lists begin with two verify and two blank check
  // entries.
  auto calls = Recorder::ProgressCalls();
  calls.insert(calls.begin() + 1, calls[0]);
  calls.insert(calls.begin() + 3, calls[2]);
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(Recorder::Texts(), (Strings{"TAL2_Verify - Byte at 0x00000000 is not valid [0x0B]",
                                        "TAL2_BlankCheck - Byte at 0x00000000 is not blank [0x5A]"}));
  ExpectIdleAfterwards(a);
}

// An empty range is valid. It reports 0 at the start and the whole length, again 0, at the end,
// with no unit between them.
TEST_F(Tal2Operations, LengthZero) {
  EmuAdaptor& a = Ready(9);
  // One-byte arrays give the calls a valid pointer although no byte is to be transferred.
  uint8_t none[1] = {};
  uint8_t out[1] = {};
  const std::vector<std::pair<_OPERATION, std::function<TAL2_STATUS(uint32_t*)>>> ops = {
      {1, [&](uint32_t* n) { return TAL2_Erase(kBus, kAddr, 0, n, &err_); }},
      {2, [&](uint32_t* n) { return TAL2_BlankCheck(kBus, kAddr, 0, n, &err_); }},
      {3, [&](uint32_t* n) { return TAL2_Write(kBus, kAddr, 0, n, none, &err_); }},
      {4, [&](uint32_t* n) { return TAL2_Verify(kBus, kAddr, 0, n, none, &err_); }},
      {5, [&](uint32_t* n) { return TAL2_Read(kBus, kAddr, 0, n, out, &err_); }},
  };
  for (const auto& [op, run] : ops) {
    Recorder::Clear();
    uint32_t length = 0;
    EXPECT_EQ(run(&length), TAL2_SUCCESS) << op;
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(Recorder::ProgressCalls(), (std::vector<Progress>{{op, 0, 0}, {op, 0, 0}})) << op;
  }
  uint32_t length = 0;
  // The first verify has nothing to compare and so succeeds, which TAL2_Program takes as the image
  // being there already.
  EXPECT_EQ(TAL2_Program(kBus, kAddr, 0, &length, none, &err_), TAL2_ERROR_ALREADY_PROGRAMMED);
  EXPECT_EQ(a.CommandCount(0x52) + a.CommandCount(0x2A) + a.CommandCount(0x28), 0u);
}

// The order is card kind, bounds, start, then end. A request that breaks several rules gets the
// error of the first: an erase at 0x8000 of 0x10000 bytes has both ends off a sector and is
// refused for its start.
TEST_F(Tal2Operations, RangesAreCheckedInOrder) {
  struct Case {
    const char* name;
    _GARMIN_CARD kind;
    std::function<TAL2_STATUS(uint32_t*, int32_t*)> run;
    uint32_t length;
    TAL2_STATUS status;
    const char* text;
  };
  // Static, so the lambdas can use it without a capture. They name the adaptor as bus 1, address
  // 5, which has to stay the same as kBus and kAddr.
  static uint8_t buffer[0x40000];
  // The wrapping row adds up to 0x1000 in 32 bits, which would look as if it fitted the card. The
  // row on bounds before alignment ends at 0x200F01, past 2 MiB, and also starts off a page.
  // TAL2_Program past the card is reported under the name TAL2_Erase, and it refuses 0x1000 as a
  // start because it works in sectors, though a write would accept it.
  const Case cases[] = {
      {"erase start off a sector", 9, [](uint32_t* n, int32_t* e) { return TAL2_Erase(1, 5, 0x8000, n, e); },
       0x10000, TAL2_ERROR_INVALID_START, "TAL2_Erase - Invalid start address"},
      {"erase end off a sector", 9, [](uint32_t* n, int32_t* e) { return TAL2_Erase(1, 5, 0, n, e); }, 0x1000,
       TAL2_ERROR_INVALID_SIZE, "TAL2_Erase - Invalid size"},
      {"write end off a page", 9, [](uint32_t* n, int32_t* e) { return TAL2_Write(1, 5, 0, n, buffer, e); },
       0x1800, TAL2_ERROR_INVALID_SIZE, "TAL2_Write - Invalid size"},
      {"read start off a page", 9,
       [](uint32_t* n, int32_t* e) { return TAL2_Read(1, 5, 0x10, n, buffer, e); }, 0x1000,
       TAL2_ERROR_INVALID_START, "TAL2_Read - Invalid start address"},
      {"past a 2 MiB card", 1, [](uint32_t* n, int32_t* e) { return TAL2_BlankCheck(1, 5, 0x1F0000, n, e); },
       0x20000, TAL2_ERROR_OUT_OF_BOUNDS, "TAL2_BlankCheck - Request out of bounds"},
      {"wrapping past 4 GiB", 1,
       [](uint32_t* n, int32_t* e) { return TAL2_Verify(1, 5, 0xFFFFF000, n, buffer, e); }, 0x2000,
       TAL2_ERROR_OUT_OF_BOUNDS, "TAL2_Verify - Request out of bounds"},
      {"bounds before alignment", 1,
       [](uint32_t* n, int32_t* e) { return TAL2_Write(1, 5, 0x1FFF01, n, buffer, e); }, 0x1000,
       TAL2_ERROR_OUT_OF_BOUNDS, "TAL2_Write - Request out of bounds"},
      {"program past the card", 1,
       [](uint32_t* n, int32_t* e) { return TAL2_Program(1, 5, 0x1F0000, n, buffer, e); }, 0x20000,
       TAL2_ERROR_OUT_OF_BOUNDS, "TAL2_Erase - Request out of bounds"},
      {"program start off a sector", 9,
       [](uint32_t* n, int32_t* e) { return TAL2_Program(1, 5, 0x1000, n, buffer, e); }, 0x10000,
       TAL2_ERROR_INVALID_START, "TAL2_Program - Invalid start address"},
      {"program end off a sector", 9,
       [](uint32_t* n, int32_t* e) { return TAL2_Program(1, 5, 0, n, buffer, e); }, 0x1000,
       TAL2_ERROR_INVALID_SIZE, "TAL2_Program - Invalid size"},
      {"no card kind", 0, [](uint32_t* n, int32_t* e) { return TAL2_Read(1, 5, 0, n, buffer, e); }, 0x1000,
       TAL2_ERROR_CARD_NOT_DEFINED, "TAL2_Read - Card not defined"},
      {"no card kind to program", 0,
       [](uint32_t* n, int32_t* e) { return TAL2_Program(1, 5, 0, n, buffer, e); }, 0x10000,
       TAL2_ERROR_CARD_NOT_DEFINED, "TAL2_Program - Card not defined"},
  };
  for (const Case& c : cases) {
    // Kind 0 stands for no card kind, so a kind 9 card is plugged in for those rows and the kind
    // is then set to 0 through TAL2_SetCard.
    EmuAdaptor& a = Ready(c.kind ? c.kind : 9);
    _GARMIN_CARD kind = c.kind;
    TAL2_SetCard(kBus, kAddr, &kind);
    uint32_t length = c.length;
    int32_t err = 0;
    EXPECT_EQ(c.run(&length, &err), c.status) << c.name;
    // A refused request leaves the length as it was, unlike an operation that fails on its way.
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(Recorder::Texts(), Strings{c.text}) << c.name;
    EXPECT_TRUE(Recorder::ProgressCalls().empty()) << c.name;
    // Not even the card detect, 18, may go out: the range is checked before the card is touched.
    EXPECT_EQ(a.CommandCount(0x18) + a.CommandCount(0x28) + a.CommandCount(0x2A) + a.CommandCount(0x52), 0u)
        << c.name;
    ExpectIdleAfterwards(a);
    usb_.Unplug(kBus, kAddr);
    ASSERT_EQ(TAL2_RefreshDeviceList(&err), TAL2_SUCCESS);
  }
}

// The adaptor is plugged in and listed but not connected. TAL2_Program gets a length of one page,
// which is no whole sector, and still answers that the device is not connected, so that check
// comes before the range.
TEST_F(Tal2Operations, OperationsNeedAConnection) {
  usb_.Plug(kBus, kAddr);
  ASSERT_EQ(TAL2_RefreshDeviceList(&err_), TAL2_SUCCESS);
  uint32_t length = kPage;
  uint8_t page[kPage] = {};
  EXPECT_EQ(TAL2_Erase(kBus, kAddr, 0, &length, &err_), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_BlankCheck(kBus, kAddr, 0, &length, &err_), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_Write(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_Verify(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_Read(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_Program(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  // Nothing is plugged in at bus 2, address 2, so the lookup in the device list fails first and
  // reports under its own name.
  EXPECT_EQ(TAL2_Read(2, 2, 0, &length, page, &err_), TAL2_ERROR_DEVICE_NOT_IN_LIST);
  EXPECT_EQ(Recorder::Texts(),
            (Strings{"TAL2_Erase - Device not connected", "TAL2_BlankCheck - Device not connected",
                     "TAL2_Write - Device not connected", "TAL2_Verify - Device not connected",
                     "TAL2_Read - Device not connected", "TAL2_Program - Device not connected",
                     "TAL2Prv_GetDeviceIndex - Device was not found in QUORLINK_DEVICES list"}));
  EXPECT_TRUE(usb_.Transcript().empty());
}

// A card pulled out mid-operation is noticed after the unit in progress.
TEST_F(Tal2Operations, CardRemovedMidOperation) {
  struct Case {
    const char* name;
    std::function<TAL2_STATUS(uint32_t*, const uint8_t*, int32_t*)> run;
    // The step that the returned length is counted in; for the program case this is the page of
    // its write.
    uint32_t unit;
    const char* text;
  };
  const Case cases[] = {
      {"write", [](uint32_t* n, const uint8_t* d, int32_t* e) { return TAL2_Write(1, 5, 0, n, d, e); }, kPage,
       "TAL2_Write - Card was removed"},
      {"erase", [](uint32_t* n, const uint8_t*, int32_t* e) { return TAL2_Erase(1, 5, 0, n, e); }, kSector,
       "TAL2_Erase - Card was removed"},
      {"verify", [](uint32_t* n, const uint8_t* d, int32_t* e) { return TAL2_Verify(1, 5, 0, n, d, e); },
       kPage, "TAL2_Verify - Card was removed"},
      {"program (in its write)",
       [](uint32_t* n, const uint8_t* d, int32_t* e) { return TAL2_Program(1, 5, 0, n, d, e); }, kPage,
       "TAL2_Write - Card was removed"},
  };
  // 1 MiB, which is 16 sectors or 256 pages, so each case is still far from its end when the card
  // goes.
  const auto image = Pattern(0x100000, 2);
  for (const Case& c : cases) {
    EmuAdaptor& a = Ready(9);
    usb_.SetLogging(false);
    // True if the name begins with "program"; rfind with position 0 looks at the start only.
    const bool program = std::string(c.name).rfind("program", 0) == 0;
    // Without the image on the card the verify would stop at a mismatch on its first page and
    // never get to the removal.
    if (std::string(c.name) == "verify") std::copy(image.begin(), image.end(), a.Card().Memory().begin());
    // The program chain first reads one page in each of its verify and blank check, then
    // erases 16 sectors.
    if (program) std::fill(a.Card().Memory().begin(), a.Card().Memory().end(), 0x00);
    a.RemoveCardAfterUnits(program ? 2 + 16 + 5 : 5);
    uint32_t length = uint32_t(image.size());
    EXPECT_EQ(c.run(&length, image.data(), &err_), TAL2_ERROR_CARD_REMOVED) << c.name;
    // The card is found missing after the fifth unit, which is then not counted: 4 pages, 0x4000
    // bytes, or 4 sectors for the erase. For the program the length covers its write alone.
    EXPECT_EQ(length, 4 * c.unit) << c.name;
    // back() on an empty vector is undefined, so an empty list has to end the test here. Only the
    // last text is compared, as the program case has reported its verify and blank check
    // differences before it.
    ASSERT_FALSE(Recorder::Texts().empty());
    EXPECT_EQ(Recorder::Texts().back(), c.text) << c.name;
    ExpectIdleAfterwards(a);
    usb_.Unplug(kBus, kAddr);
    ASSERT_EQ(TAL2_RefreshDeviceList(&err_), TAL2_SUCCESS);
  }
}

TEST_F(Tal2Operations, NoCardAtTheStart) {
  EmuAdaptor& a = Ready(9);
  a.RemoveCard();
  uint8_t page[kPage] = {};
  uint32_t length = kPage;
  EXPECT_EQ(TAL2_Read(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_CARD_REMOVED);
  EXPECT_EQ(TAL2_Verify(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_CARD_REMOVED);
  // TAL2_Program takes whole sectors only; one page would be refused for its size before the card
  // is looked for.
  length = kSector;
  EXPECT_EQ(TAL2_Program(kBus, kAddr, 0, &length, page, &err_), TAL2_ERROR_CARD_REMOVED);
  // The verify alone returns here without a report.
  EXPECT_EQ(Recorder::Texts(), (Strings{"TAL2_Read - Card was removed", "TAL2_Program - Card was removed"}));
  // The card detect comes before the first progress call, so not even the starting 0 is reported.
  EXPECT_TRUE(Recorder::ProgressCalls().empty());
}

// The failure hits one transfer only, so the commands that restore Vpp and the LED afterwards
// still get through.
TEST_F(Tal2Operations, AUsbFailureMidOperationStopsItAndStillRestoresTheAdaptor) {
  EmuAdaptor& a = Ready(1);
  usb_.SetLogging(false);
  // 32 pages starting at address 0, a 1 MiB boundary; this is why the first page takes 7 transfers
  // and the next two take 6. In all 26 transfers succeed and the 27th fails.
  const auto image = Pattern(0x20000, 4);
  // Transfers before the loop: card detect (2), mode, Vpp, address; then per page the LED,
  // the address at a 1 MiB boundary, the page write (3) and card detect (2). The fourth
  // page's data transfer fails.
  usb_.FailNext(EmuUsb::Call::Bulk, -9, 5 + 7 + 6 + 6 + 2);
  uint32_t length = uint32_t(image.size());
  EXPECT_EQ(TAL2_Write(kBus, kAddr, 0, &length, image.data(), &err_), TAL2_ERROR_LIBUSB);
  EXPECT_EQ(err_, -9);
  // The page whose transfer failed is not counted; the three before it are.
  EXPECT_EQ(length, 3 * kPage);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2Prv_Write8Page - libusb_bulk_transfer failed (2)"});
  ExpectIdleAfterwards(a);
}

// Adds nothing to the fixture but a suite name of its own, by which a test filter can select the
// threaded tests.
class Tal2Concurrency : public Tal2Operations {};

// TAL2_Cancel from a second thread stops the operation at its next unit; meanwhile the
// adaptor refuses every other operation and stays marked busy.
TEST_F(Tal2Concurrency, CancelFromAnotherThreadWhileOthersAreRefused) {
  struct Case {
    const char* name;
    // One signature for all five operations: the data to write or compare, then the buffer to read
    // into. Each lambda leaves unnamed what it does not use.
    std::function<TAL2_STATUS(uint32_t*, const uint8_t*, uint8_t*, int32_t*)> run;
    uint32_t unit;
    const char* text;
  };
  const Case cases[] = {
      {"erase", [](uint32_t* n, const uint8_t*, uint8_t*, int32_t* e) { return TAL2_Erase(1, 5, 0, n, e); },
       kSector, "TAL2_Erase - Operation aborted"},
      {"blank check",
       [](uint32_t* n, const uint8_t*, uint8_t*, int32_t* e) { return TAL2_BlankCheck(1, 5, 0, n, e); },
       kPage, "TAL2_BlankCheck - Operation aborted"},
      {"write",
       [](uint32_t* n, const uint8_t* d, uint8_t*, int32_t* e) { return TAL2_Write(1, 5, 0, n, d, e); },
       kPage, "TAL2_Write - Operation aborted"},
      {"verify",
       [](uint32_t* n, const uint8_t* d, uint8_t*, int32_t* e) { return TAL2_Verify(1, 5, 0, n, d, e); },
       kPage, "TAL2_Verify - Operation aborted."},
      {"read",
       [](uint32_t* n, const uint8_t*, uint8_t* o, int32_t* e) { return TAL2_Read(1, 5, 0, n, o, e); }, kPage,
       "TAL2_Read - Operation aborted."},
  };
  // All 0xFF serves every case: it is equal to a blank card, so neither the blank check nor the
  // verify finds a difference before the pause.
  std::vector<uint8_t> data(kCard, 0xFF), out(kCard);
  for (const Case& c : cases) {
    EmuAdaptor& a = Ready(9);
    usb_.SetLogging(false);
    // Set before the thread starts, or the operation could run past the unit. Units count from 0,
    // so this holds the eleventh.
    usb_.PauseAtUnit(a, 10);
    uint32_t length = kCard;
    int32_t err = 0;
    TAL2_STATUS status = 0;
    // The thread writes length, err and status through references, so this thread must leave them
    // alone until the join. Up to there only EXPECT is used: an ASSERT would return and destroy a
    // running std::thread, which ends the process.
    std::thread op([&] { status = c.run(&length, data.data(), out.data(), &err); });
    usb_.WaitUntilPaused();

    uint32_t other = kPage;
    int32_t otherErr = 0;
    // Not 0, so that the check below shows the refused autodetect clearing its result.
    _GARMIN_CARD card = 5;
    uint32_t iid = 0;
    EXPECT_EQ(TAL2_Write(kBus, kAddr, 0, &other, data.data(), &otherErr), TAL2_ERROR_DEVICE_BUSY) << c.name;
    EXPECT_EQ(TAL2_Program(kBus, kAddr, 0, &other, data.data(), &otherErr), TAL2_ERROR_DEVICE_BUSY) << c.name;
    EXPECT_EQ(TAL2_ReadIID(kBus, kAddr, 0, &iid, &otherErr), TAL2_ERROR_DEVICE_BUSY) << c.name;
    EXPECT_EQ(TAL2_Autodetect(kBus, kAddr, &card, &otherErr), TAL2_ERROR_DEVICE_BUSY) << c.name;
    EXPECT_EQ(card, 0u);
    EXPECT_EQ(other, kPage);
    // The refused calls leave length and error code untouched. They add no report either, since
    // the list compared after the join holds the abort text alone.
    EXPECT_EQ(otherErr, 0);
    // The cancel only asks for the stop and returns while the operation is still held; waiting for
    // it here would hang the test.
    EXPECT_EQ(TAL2_Cancel(kBus, kAddr), TAL2_SUCCESS);
    // Still busy until the operation has really stopped, so nothing can interleave with it.
    uint64_t busy = 0;
    TAL2_GetIsOperation(kBus, kAddr, &busy);
    EXPECT_EQ(busy, 1u) << c.name;
    EXPECT_EQ(TAL2_Write(kBus, kAddr, 0, &other, data.data(), &otherErr), TAL2_ERROR_DEVICE_BUSY) << c.name;
    // This has to come before the join, since the held operation cannot end without it.
    usb_.Resume();
    op.join();

    EXPECT_EQ(status, TAL2_ERROR_ABORTED) << c.name;
    // The unit in progress is finished and counted before the cancel takes effect, so unit 10
    // gives 11 units. A removed card differs: there the last unit is not counted.
    EXPECT_EQ(length, 11 * c.unit) << c.name;
    EXPECT_EQ(Recorder::Texts(), Strings{c.text}) << c.name;
    // The refused autodetect returned 0 to its caller, but the kind stored for the adaptor must
    // still be 9.
    _GARMIN_CARD kept = 0;
    TAL2_GetCard(kBus, kAddr, &kept);
    EXPECT_EQ(kept, 9u);
    ExpectIdleAfterwards(a);

    // A cancel with nothing running is not kept for the next operation.
    EXPECT_EQ(TAL2_Cancel(kBus, kAddr), TAL2_SUCCESS);
    other = kPage;
    EXPECT_EQ(TAL2_Read(kBus, kAddr, 0, &other, out.data(), &otherErr), TAL2_SUCCESS) << c.name;
    usb_.Unplug(kBus, kAddr);
    ASSERT_EQ(TAL2_RefreshDeviceList(&err), TAL2_SUCCESS);
  }
}

TEST_F(Tal2Concurrency, CancelStopsProgramInWhicheverStepItIs) {
  EmuAdaptor& a = Ready(9);
  usb_.SetLogging(false);
  // Zeros match neither the image, whose first byte is 8, nor a blank card, so all the steps up to
  // the write take place.
  std::fill(a.Card().Memory().begin(), a.Card().Memory().end(), 0x00);
  const auto image = Pattern(0x100000, 8);
  // Verify and blank check stop on their first page; then 16 sectors erased; pause in the write.
  usb_.PauseAtUnit(a, 2 + 16 + 3);
  uint32_t length = uint32_t(image.size());
  TAL2_STATUS status = 0;
  std::thread op([&] { status = TAL2_Program(kBus, kAddr, 0, &length, image.data(), &err_); });
  usb_.WaitUntilPaused();
  EXPECT_EQ(TAL2_Cancel(kBus, kAddr), TAL2_SUCCESS);
  usb_.Resume();
  op.join();
  EXPECT_EQ(status, TAL2_ERROR_ABORTED);
  // Units 0 to 17 are the verify page, the blank check page and the 16 erases, so unit 21 is the
  // fourth page of the write. The length counts those four pages and nothing of the earlier steps.
  EXPECT_EQ(length, 4 * kPage);
  EXPECT_EQ(Recorder::Texts().back(), "TAL2_Write - Operation aborted");
  ExpectIdleAfterwards(a);
}

TEST_F(Tal2Concurrency, OperationsOnTwoAdaptorsRunTogether) {
  EmuAdaptor& first = Ready(9, 1, 5);
  EmuAdaptor& second = Ready(8, 2, 9);
  usb_.SetLogging(false);
  // Different seeds, so data that reached the wrong adaptor would show in the comparisons at the
  // end.
  const auto one = Pattern(0x200000, 1), two = Pattern(0x200000, 2);
  // Hold the first adaptor mid-write until the second has finished its whole program.
  usb_.PauseAtUnit(first, 40);
  TAL2_STATUS s1 = 1, s2 = 1;
  // Each thread has its own length, status and error code, so the two calls share no variable of
  // the test.
  uint32_t n1 = uint32_t(one.size()), n2 = uint32_t(two.size());
  int32_t e1 = 0, e2 = 0;
  std::thread t1([&] { s1 = TAL2_Program(1, 5, 0, &n1, one.data(), &e1); });
  usb_.WaitUntilPaused();
  std::thread t2([&] { s2 = TAL2_Program(2, 9, 0x200000, &n2, two.data(), &e2); });
  // Joined while the first adaptor is still held. If one lock were kept for a whole operation on
  // any adaptor, the second program could not finish and the test would hang here.
  t2.join();
  usb_.Resume();
  t1.join();
  EXPECT_EQ(s1, TAL2_SUCCESS);
  EXPECT_EQ(s2, TAL2_SUCCESS);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), first.Card().Memory().begin()));
  EXPECT_TRUE(std::equal(two.begin(), two.end(), second.Card().Memory().begin() + 0x200000));
}

}  // namespace
