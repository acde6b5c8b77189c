// Card identification: reading a chip's identification and telling the card kind.
#include <gtest/gtest.h>

#include "Tal2Fixture.h"

namespace {

using tal2emu::EmuCard;
using tal2emu::EmuChip;
using tal2emu::EmuUsb;
using tal2test::Recorder;
using tal2test::Tal2Test;
using Strings = std::vector<std::string>;

// Plugs an adaptor, connects it while empty and only then inserts the card, so each test sees the
// traffic and reports of the detection alone. Detect() leaves the adaptor plugged and connected. A
// test that detects more than once must therefore call Replug() in between, or the next Detect()
// would plug a second adaptor under the same bus and address. The found kind is checked twice, in
// the out parameter and in the library's record.
class Tal2Autodetect : public Tal2Test {
 protected:
  // Plugs an adaptor holding `card`, connects it and runs a detection.
  TAL2_STATUS Detect(EmuCard card, _GARMIN_CARD& found) {
    // Connected without a card, because connecting also lights the LED and sends commands. These
    // are wiped below, before the detection starts.
    tal2emu::EmuAdaptor& a = Connected(0);
    a.Insert(std::move(card));
    usb_.ClearTranscript();
    Recorder::Clear();
    // 77 is no card kind, so a detection that never writes the out parameter can't pass as one
    // that found 0.
    found = 77;
    int32_t err = 0;
    TAL2_STATUS status = TAL2_Autodetect(kBus, kAddr, &found, &err);
    // Kept in a member because the adaptor reference doesn't leave this method.
    led_ = a.Led();
    return status;
  }
  // Asks the library for the kind it stored for the adaptor, which later card operations depend
  // on. The 77 shows up if the call leaves the variable unwritten.
  _GARMIN_CARD RecordedCard() {
    _GARMIN_CARD card = 77;
    EXPECT_EQ(TAL2_GetCard(kBus, kAddr, &card), TAL2_SUCCESS);
    return card;
  }
  // Only unplugs and refreshes, which drops the record and closes its handle; the next Detect()
  // does the plugging. ASSERT in a helper returns from the helper alone, so the calling test goes
  // on after a failure here.
  void Replug() {
    usb_.Unplug(kBus, kAddr);
    int32_t err = 0;
    ASSERT_EQ(TAL2_RefreshDeviceList(&err), TAL2_SUCCESS);
  }
  bool led_ = false;
};

// Each kind from 1 to 9 must come back as itself, both to the caller and in the record, with the
// LED lit at the end and nothing reported.
TEST_F(Tal2Autodetect, EveryCardOfTheTableIsRecognised) {
  for (_GARMIN_CARD kind = 1; kind <= 9; ++kind) {
    _GARMIN_CARD found = 0;
    EXPECT_EQ(Detect(EmuCard::OfKind(kind), found), TAL2_SUCCESS) << kind;
    EXPECT_EQ(found, kind);
    EXPECT_EQ(RecordedCard(), kind);
    EXPECT_TRUE(led_);
    EXPECT_TRUE(Recorder::Reports().empty()) << ::testing::PrintToString(Recorder::Texts());
    Replug();
  }
}

// The kind follows from three things: which identification sequence gets a maker's answer, the
// device code, and how many chips answer. Failed detections must give kind 0 and exactly one
// report.
TEST_F(Tal2Autodetect, ChipsAndDeviceCodesDecideTheKind) {
  struct Case {
    const char* name;
    EmuCard card;
    TAL2_STATUS status;
    _GARMIN_CARD kind;
    const char* report;  // nullptr: none
  };
  // Changes the fourth chip only, so the card passed in needs at least four. The card is taken by
  // value and the caller's copy stays as it was.
  auto withChip3 = [](EmuCard c, uint32_t iid) {
    c.Chips()[3].iid = iid;
    return c;
  };
  // Chips that answer the AMD sequence with 0x89 in the top byte, where other AMD chips here give
  // 0x01. The device code AD still makes them AMD: four give kind 8, three give 7 and two give 5.
  auto amdAnswering89 = [](size_t chips) {
    EmuChip chip;
    chip.iidAmdMode = 0x8900AD00;
    return EmuCard(std::vector<EmuChip>(chips, chip), 0x200000);
  };
  // Chips that answer both sequences with a known code, so neither maker can be ruled out and the
  // detection must give up.
  auto both = [] {
    EmuChip chip;
    chip.iid = 0x8900A200;
    chip.iidAmdMode = 0x0100AD00;
    return EmuCard(std::vector<EmuChip>(2, chip), 0x100000);
  };
  // Intel A2 with two, three or four chips is kind 1, 2 or 3, and AA with two or three is 4 or 6.
  // AMD AD with two, three or four is 5, 7 or 8, while 7E, 41 and A3 are accepted with four chips
  // only, as kind 9. A single chip is refused for either maker.
  Case cases[] = {
      {"intel a2 x4", EmuCard::Intel(0xA2, 4, 0x100000), 0, 3, nullptr},
      {"intel a2 x3", EmuCard::Intel(0xA2, 3, 0x100000), 0, 2, nullptr},
      {"intel a2 x2", EmuCard::Intel(0xA2, 2, 0x100000), 0, 1, nullptr},
      {"intel aa x3", EmuCard::Intel(0xAA, 3, 0x200000), 0, 6, nullptr},
      {"intel aa x2", EmuCard::Intel(0xAA, 2, 0x200000), 0, 4, nullptr},
      {"amd ad x4", EmuCard::Amd(0xAD, 4, 0x200000), 0, 8, nullptr},
      {"amd ad x3", EmuCard::Amd(0xAD, 3, 0x200000), 0, 7, nullptr},
      {"amd ad x2", EmuCard::Amd(0xAD, 2, 0x200000), 0, 5, nullptr},
      {"amd 7e x4", EmuCard::Amd(0x7E, 4, 0x400000), 0, 9, nullptr},
      {"amd 41 x4", EmuCard::Amd(0x41, 4, 0x400000), 0, 9, nullptr},
      {"amd a3 x4", EmuCard::Amd(0xA3, 4, 0x400000), 0, 9, nullptr},
      {"amd chips answering 0x89 to the amd sequence", amdAnswering89(4), 0, 8, nullptr},
      {"amd ad x3 answering 0x89", amdAnswering89(3), 0, 7, nullptr},
      {"amd ad x2 answering 0x89", amdAnswering89(2), 0, 5, nullptr},
      {"amd 7e x3", EmuCard::Amd(0x7E, 3, 0x400000), 0x80000048, 0,
       "TAL2_Autodetect - Invalid AMD IID for 3 devices"},
      {"amd 7e x2", EmuCard::Amd(0x7E, 2, 0x400000), 0x80000048, 0,
       "TAL2_Autodetect - Invalid AMD IID for 2 devices"},
      {"amd ad x1", EmuCard::Amd(0xAD, 1, 0x200000), 0x80000048, 0, "TAL2_Autodetect - One AMD device"},
      {"intel a2 x1", EmuCard::Intel(0xA2, 1, 0x100000), 0x80000048, 0, "TAL2_Autodetect - One Intel device"},
      {"intel fourth chip aa", withChip3(EmuCard::Intel(0xA2, 4, 0x100000), 0x8900AA00), 0x80000048, 0,
       "TAL2_Autodetect - Four Intel devices"},
      {"intel third chip a2", EmuCard::Intel(0xAA, 3, 0x200000), 0, 6, nullptr},
      {"unknown intel code", EmuCard::Intel(0xB0, 2, 0x100000), 0x80000048, 0,
       "TAL2_Autodetect - Unknown Intel IID"},
      {"unknown amd code", EmuCard::Amd(0x22, 2, 0x200000), 0x80000048, 0,
       "TAL2_Autodetect - Unknown AMD IID"},
      {"both makers", both(), 0x80000047, 0, "TAL2_Autodetect - Intel/AMD"},
      {"no maker", EmuCard(std::vector<EmuChip>(2), 0x100000), 0x80000047, 0, "TAL2_Autodetect - Intel/AMD"},
  };
  // Not const, because each card is moved into Detect() and can be used once.
  for (Case& c : cases) {
    _GARMIN_CARD found = 0;
    EXPECT_EQ(Detect(std::move(c.card), found), c.status) << c.name;
    EXPECT_EQ(found, c.kind) << c.name;
    EXPECT_EQ(RecordedCard(), c.kind) << c.name;
    // The LED must be lit after failed detections too, not just after successful ones.
    EXPECT_TRUE(led_) << c.name;
    EXPECT_EQ(Recorder::Texts(), c.report ? Strings{c.report} : Strings{}) << c.name;
    Replug();
  }
}

// Pins the full exchange for a two-chip card, byte by byte and in order. Replies are
// little-endian: 00 A2 00 89 reads as 0x8900A200, maker 89 and device A2.
TEST_F(Tal2Autodetect, GoldenTranscriptOfATwoChipIntelCard) {
  _GARMIN_CARD found = 0;
  ASSERT_EQ(Detect(EmuCard::OfKind(1), found), TAL2_SUCCESS);
  const Strings probe = {">02 1000ms 40", ">02 1000ms 50 03"};
  // In the four-chip pass, one of address bits 21 to 24 is clear and picks the chip: 0x00E00000,
  // 0x01600000, 0x01A00000, 0x01C00000. The first two answer and the last two give FF, so two
  // chips of A2 make kind 1. The fourth is read even though the third was silent.
  EXPECT_EQ(usb_.Transcript(), (Strings{
                                   "1:5 >02 1000ms 13",
                                   "1:5 >02 1000ms 18",
                                   "1:5 <81 2500ms 1: FE",
                                   // probe as kind 6, Intel sequence
                                   "1:5 >02 1000ms 30 00 00 E0 00",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 03",
                                   "1:5 <81 2500ms 4: 00 A2 00 89",
                                   // probe as kind 9, AMD sequence
                                   "1:5 >02 1000ms 30 00 00 E0 00",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 04",
                                   "1:5 <81 2500ms 4: FF FF FF FF",
                                   // the family's kind
                                   "1:5 >02 1000ms 30 00 00 E0 00",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 03",
                                   "1:5 <81 2500ms 4: 00 A2 00 89",
                                   // four chips of 1 MiB as kind 3
                                   "1:5 >02 1000ms 30 00 00 E0 00",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 03",
                                   "1:5 <81 2500ms 4: 00 A2 00 89",
                                   "1:5 >02 1000ms 30 00 00 60 01",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 03",
                                   "1:5 <81 2500ms 4: 00 A2 00 89",
                                   "1:5 >02 1000ms 30 00 00 A0 01",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 03",
                                   "1:5 <81 2500ms 4: FF FF FF FF",
                                   "1:5 >02 1000ms 30 00 00 C0 01",
                                   "1:5 >02 1000ms 40",
                                   "1:5 >02 1000ms 50 03",
                                   "1:5 <81 2500ms 4: FF FF FF FF",
                                   "1:5 >02 1000ms 12",
                               }));
}

TEST_F(Tal2Autodetect, NoCardOrNoConnectionOrAFailingRead) {
  _GARMIN_CARD found = 5;
  int32_t err = 0;
  tal2emu::EmuAdaptor& a = Connected(0);
  // An empty adaptor is an error, yet the old 5 in the out parameter is still replaced by 0 and
  // the LED ends up lit.
  EXPECT_EQ(TAL2_Autodetect(kBus, kAddr, &found, &err), TAL2_ERROR_CARD_REMOVED);
  EXPECT_EQ(found, 0u);
  EXPECT_TRUE(a.Led());
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_Autodetect - Card was removed"});

  a.Insert(EmuCard::OfKind(8));
  Recorder::Clear();
  // Lets ten transfers pass and fails the eleventh. LED, card detect and its reply are three, the
  // first probe takes four, and the second probe's three commands make ten, so the failure hits
  // the second identification reply.
  usb_.FailNext(EmuUsb::Call::Bulk, -7, 10);
  EXPECT_EQ(TAL2_Autodetect(kBus, kAddr, &found, &err), TAL2_ERROR_LIBUSB);
  EXPECT_EQ(err, -7);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(RecordedCard(), 0u);
  EXPECT_TRUE(a.Led());
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2Prv_ReadIID8 - libusb_bulk_transfer failed (2)"});

  // Every card operation is refused until a detection succeeds.
  uint32_t length = 4096;
  EXPECT_EQ(TAL2_Erase(kBus, kAddr, 0, &length, &err), TAL2_ERROR_CARD_NOT_DEFINED);

  err = 0;
  ASSERT_EQ(TAL2_Disconnect(kBus, kAddr, &err), TAL2_SUCCESS);
  Recorder::Clear();
  found = 5;
  // The connection check also clears the out parameter before returning.
  EXPECT_EQ(TAL2_Autodetect(kBus, kAddr, &found, &err), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_Autodetect - Device not connected"});
}

TEST_F(Tal2Autodetect, ReadIIDReadsTheChipAtAnOffset) {
  // Sets the kind directly, with no detection, so the transcript below starts with the read
  // itself.
  Ready(9);
  uint32_t iid = 0;
  int32_t err = 0;
  ASSERT_EQ(TAL2_ReadIID(kBus, kAddr, 0, &iid, &err), TAL2_SUCCESS);
  EXPECT_EQ(iid, 0x01007E00u);
  EXPECT_EQ(usb_.Transcript(), (Strings{"1:5 >02 1000ms 30 00 00 E0 00", "1:5 >02 1000ms 40",
                                        "1:5 >02 1000ms 50 04", "1:5 <81 2500ms 4: 00 7E 00 01"}));
  // 0xC00000 is 12 MiB, the start of the fourth chip of 4 MiB, which must identify itself just
  // like the first.
  ASSERT_EQ(TAL2_ReadIID(kBus, kAddr, 0xC00000, &iid, &err), TAL2_SUCCESS);
  EXPECT_EQ(iid, 0x01007E00u);
  // Starts at 1 so that the 0 below has to come from the library: a finished read leaves no
  // operation marked as running.
  uint64_t busy = 1;
  TAL2_GetIsOperation(kBus, kAddr, &busy);
  EXPECT_EQ(busy, 0u);

  // Kind 0 undefines the card, and without a kind there is no chip layout or sequence to read
  // with.
  _GARMIN_CARD none = 0;
  ASSERT_EQ(TAL2_SetCard(kBus, kAddr, &none), TAL2_SUCCESS);
  EXPECT_EQ(TAL2_ReadIID(kBus, kAddr, 0, &iid, &err), TAL2_ERROR_CARD_NOT_DEFINED);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_ReadIID - Card not defined"});
}

}  // namespace
