// The device table, refresh, connect and disconnect, and the adaptor-level commands.
#include <gtest/gtest.h>

#include <cstring>

#include "Tal2Fixture.h"

namespace {

using tal2emu::EmuUsb;
using tal2test::Recorder;
using tal2test::Tal2Test;
using Strings = std::vector<std::string>;

// Reads the table back through the public index functions, so tests compare the list a caller
// would see. The table changes only when a refresh runs: plugging or unplugging on the emulated
// bus has no effect on it before that. Records are found by bus and address, while their index can
// move when an earlier adaptor leaves.
class Tal2Devices : public Tal2Test {
 protected:
  // Returns the keys in table order, so comparisons check the order as well as the contents. The
  // pairs hold int because gtest would print uint8_t values as characters.
  std::vector<std::pair<int, int>> Listed() {
    uint32_t count = 0;
    EXPECT_EQ(TAL2_GetDevices(&count), TAL2_SUCCESS);
    std::vector<std::pair<int, int>> keys;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t bus = 0, address = 0;
      EXPECT_EQ(TAL2_GetBus(i, &bus), TAL2_SUCCESS);
      EXPECT_EQ(TAL2_GetAddress(i, &address), TAL2_SUCCESS);
      keys.emplace_back(bus, address);
    }
    return keys;
  }
  // For tests that only care about the status; those that check the libusb code call the library
  // directly.
  TAL2_STATUS Refresh() {
    int32_t err = 0;
    return TAL2_RefreshDeviceList(&err);
  }
};

TEST_F(Tal2Devices, RefreshListsOnlyAdaptors) {
  // An empty bus is not an error, it just gives an empty table, in which even index 0 is out of
  // range.
  EXPECT_EQ(Refresh(), TAL2_SUCCESS);
  EXPECT_TRUE(Listed().empty());
  uint8_t bus = 0;
  EXPECT_EQ(TAL2_GetBus(0, &bus), TAL2_ERROR_INVALID_DEVICE_INDEX);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_GetBus - dwDevice is larger than QUORLINK_DEVICES list"});

  // A device with other identifiers shares the bus and must not take up an index. The second one
  // below, on bus 2, differs in both numbers from this one and is skipped too.
  usb_.PlugOther(1, 2, 0x0E39, 0x1251);
  usb_.Plug(1, 3);
  EXPECT_EQ(Refresh(), TAL2_SUCCESS);
  EXPECT_EQ(Listed(), (std::vector<std::pair<int, int>>{{1, 3}}));

  usb_.PlugOther(2, 1, 0x1D6B, 0x1250);
  usb_.Plug(2, 7);
  usb_.Plug(3, 1);
  EXPECT_EQ(Refresh(), TAL2_SUCCESS);
  EXPECT_EQ(Listed(), (std::vector<std::pair<int, int>>{{1, 3}, {2, 7}, {3, 1}}));
  uint8_t address = 0;
  // With three records the valid indexes are 0 to 2, so 3 is the first one refused.
  EXPECT_EQ(TAL2_GetAddress(3, &address), TAL2_ERROR_INVALID_DEVICE_INDEX);
}

// A refresh has to carry over the state of adaptors that are still attached, because callers may
// be holding their handles, and must close the handles of those that have gone.
TEST_F(Tal2Devices, RefreshKeepsAttachedRecordsAndDropsVanishedOnes) {
  usb_.Plug(1, 2);
  // Already refreshes once, so 1:2 and 1:3 are listed before 1:4 is plugged.
  Connected(9, 1, 3);
  usb_.Plug(1, 4);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  ASSERT_EQ(TAL2_Connect(1, 4, nullptr), TAL2_SUCCESS);
  // Differs from the inserted card of kind 9, so finding 7 later shows that the record was kept
  // and not detected anew.
  _GARMIN_CARD card = 7;
  ASSERT_EQ(TAL2_SetCard(1, 3, &card), TAL2_SUCCESS);
  ASSERT_EQ(TAL2_SetService(1, 3, "service 42"), TAL2_SUCCESS);
  void* handle = nullptr;
  ASSERT_EQ(TAL2_GetHandle(1, 3, &handle), TAL2_SUCCESS);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(usb_.OpenHandles(), 2u);

  // 1:2 leaves, so 1:3 moves to index 0 and keeps everything it had.
  usb_.Unplug(1, 2);
  usb_.Unplug(1, 4);
  usb_.ClearTranscript();
  // Repeated to show that the vanished adaptor is released and closed once, by the first refresh,
  // and that the later ones touch nothing.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  EXPECT_EQ(Listed(), (std::vector<std::pair<int, int>>{{1, 3}}));
  void* kept = nullptr;
  _GARMIN_CARD keptCard = 0;
  char service[65] = {};
  EXPECT_EQ(TAL2_GetHandle(1, 3, &kept), TAL2_SUCCESS);
  EXPECT_EQ(TAL2_GetCard(1, 3, &keptCard), TAL2_SUCCESS);
  EXPECT_EQ(TAL2_GetService(1, 3, service), TAL2_SUCCESS);
  // The same pointer proves that the connection was never closed and reopened.
  EXPECT_EQ(kept, handle);
  EXPECT_EQ(keptCard, 7u);
  EXPECT_STREQ(service, "service 42");

  // The vanished, connected 1:4 was released (failing: it is gone) and closed.
  EXPECT_EQ(usb_.Transcript(), (Strings{"release 1:4 0 FAIL -4", "close 1:4"}));
  EXPECT_EQ(usb_.OpenHandles(), 1u);
  Recorder::Clear();
  // The failed lookup reports the bus and address that were asked for, although no record has them
  // any more.
  EXPECT_EQ(TAL2_GetHandle(1, 4, &kept), TAL2_ERROR_DEVICE_NOT_IN_LIST);
  ASSERT_EQ(Recorder::Reports().size(), 1u);
  EXPECT_EQ(Recorder::Reports()[0].text,
            "TAL2Prv_GetDeviceIndex - Device was not found in QUORLINK_DEVICES list");
  EXPECT_EQ(Recorder::Reports()[0].bus, 1);
  EXPECT_EQ(Recorder::Reports()[0].address, 4);
}

// A refresh must succeed as a whole or change nothing. 1:3 is plugged but not yet listed, so it
// would show up in the table if a failing refresh applied part of its result.
TEST_F(Tal2Devices, FailedRefreshLeavesTheTableAsItWas) {
  usb_.Plug(1, 2);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  usb_.Plug(1, 3);
  struct Case {
    EmuUsb::Call call;
    // How many calls of that kind succeed before the failing one. With two devices on the bus, 1
    // fails the second descriptor read and 2 fails a third, which comes from a further pass over
    // the devices and has a text of its own.
    int skip;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {EmuUsb::Call::GetDeviceList, 0, -11, "TAL2Prv_GetDeviceList - libusb_get_device_list failed"},
      {EmuUsb::Call::GetIds, 1, -1, "TAL2_GetDeviceList - libusb_get_device_descriptor failed"},
      {EmuUsb::Call::GetIds, 2, -99, "TAL2_Initialize - libusb_get_device_descriptor failed"},
  };
  for (const Case& c : cases) {
    Recorder::Clear();
    usb_.FailNext(c.call, c.code, c.skip);
    int32_t err = 0;
    EXPECT_EQ(TAL2_RefreshDeviceList(&err), TAL2_ERROR_LIBUSB);
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(Listed(), (std::vector<std::pair<int, int>>{{1, 2}})) << c.text;
    ASSERT_EQ(Recorder::Reports().size(), 1u);
    EXPECT_EQ(Recorder::Reports()[0].text, c.text);
    // 255 stands for no particular adaptor, as these failures concern the whole list.
    EXPECT_EQ(Recorder::Reports()[0].bus, 255);
    EXPECT_EQ(Recorder::Reports()[0].usbErr, c.code);
  }
}

// The table holds sixteen records. Of eighteen adaptors the first sixteen are listed, the last
// being 4:16, and the refresh still succeeds without saying that two were left out.
TEST_F(Tal2Devices, AtMostSixteenRecords) {
  for (uint8_t a = 1; a <= 18; ++a) usb_.Plug(4, a);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  auto listed = Listed();
  ASSERT_EQ(listed.size(), 16u);
  EXPECT_EQ(listed.back(), (std::pair<int, int>{4, 16}));
}

TEST_F(Tal2Devices, ConnectOpensClaimsAndLightsTheLedThenFirmwareIsRead) {
  tal2emu::EmuAdaptor& a = usb_.Plug(kBus, kAddr);
  a.SetFirmware("QL2v1.06");
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  int32_t err = 0;
  ASSERT_EQ(TAL2_Connect(kBus, kAddr, &err), TAL2_SUCCESS);
  // Filled with other characters so that a text written without its terminator, or not written at
  // all, is noticed.
  char version[9] = "xxxxxxxx";
  ASSERT_EQ(TAL2_GetFirmwareVersion(kBus, kAddr, version, &err), TAL2_SUCCESS);
  EXPECT_STREQ(version, "QL2v1.06");
  // The transcript is not cleared after connecting, so it shows the order: the handle is opened,
  // the interface claimed, and only then can the LED command be sent. The firmware reply is always
  // asked for as 8 bytes.
  EXPECT_EQ(usb_.Transcript(), (Strings{
                                   "open 1:5",
                                   "claim 1:5 0",
                                   "1:5 >02 1000ms 12",
                                   "1:5 >02 1000ms 60",
                                   "1:5 <81 2500ms 8: 51 4C 32 76 31 2E 30 36",
                               }));
  EXPECT_TRUE(a.Led());
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(Recorder::Reports().empty());

  // A short firmware text ends at its NUL.
  a.SetFirmware("2.1");
  ASSERT_EQ(TAL2_GetFirmwareVersion(kBus, kAddr, version, &err), TAL2_SUCCESS);
  // The buffer still holds the previous text, so this matches only if the terminator was written
  // after the third character.
  EXPECT_STREQ(version, "2.1");
}

// Commands on a listed but unconnected adaptor are refused with a report and without touching the
// bus, the out parameter or the error code.
TEST_F(Tal2Devices, CommandsNeedAConnection) {
  usb_.Plug(kBus, kAddr);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  int32_t err = 17;
  char version[9] = "";
  uint64_t present = 5;
  EXPECT_EQ(TAL2_GetFirmwareVersion(kBus, kAddr, version, &err), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_GetCD(kBus, kAddr, &present, &err), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_SetDataLED(kBus, kAddr, 1, &err), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(TAL2_Disconnect(kBus, kAddr, &err), TAL2_ERROR_DEVICE_NOT_CONNECTED);
  // 9:9 is not in the table. The lookup comes before the connection check, so the status differs
  // from that of the calls above.
  EXPECT_EQ(TAL2_GetFirmwareVersion(9, 9, version, &err), TAL2_ERROR_DEVICE_NOT_IN_LIST);
  EXPECT_EQ(present, 5u);
  EXPECT_EQ(Recorder::Texts(),
            (Strings{"TAL2_GetFirmwareVersion - Device not connected", "TAL2_GetCD - Device not connected",
                     "TAL2_SetDataLED - Device not connected", "TAL2_Disconnect - Device not connected",
                     "TAL2Prv_GetDeviceIndex - Device was not found in QUORLINK_DEVICES list"}));
  // Failures that are not libusb's carry usbErr as it was.
  EXPECT_EQ(Recorder::Reports()[0].usbErr, 17);
  EXPECT_EQ(err, 17);
  EXPECT_TRUE(usb_.Transcript().empty());
}

// Breaks each step of a connect in turn. Whatever was opened by then must be closed again and the
// record left without a handle, so that a later attempt can start over.
TEST_F(Tal2Devices, ConnectFailuresLeaveNothingOpen) {
  struct Case {
    const char* name;
    EmuUsb::Call call;
    int skip;
    int code;
    const char* text;
    // An int, so that gtest prints it as a number when a case fails.
    int reportedBus;
  };
  // Listing and opening name no known adaptor yet (255); the LED command does.
  const Case cases[] = {
      {"list", EmuUsb::Call::GetDeviceList, 0, -1, "TAL2Prv_GetDeviceList - libusb_get_device_list failed",
       255},
      {"descriptor", EmuUsb::Call::GetIds, 0, -5, "TAL2_Connect - libusb failed", 255},
      {"open", EmuUsb::Call::Open, 0, -3, "TAL2Prv_Connect - libusb_open failed", 255},
      {"claim", EmuUsb::Call::Claim, 0, -6, "TAL2Prv_Connect - libusb_claim_interface failed", 255},
      {"led", EmuUsb::Call::Bulk, 0, -7, "TAL2Prv_SetDataLED - libusb_bulk_transfer failed", kBus},
  };
  usb_.Plug(kBus, kAddr);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  // All cases use the same record, so each one also depends on the case before it having left the
  // adaptor unconnected.
  for (const Case& c : cases) {
    Recorder::Clear();
    usb_.FailNext(c.call, c.code, c.skip);
    int32_t err = 0;
    EXPECT_EQ(TAL2_Connect(kBus, kAddr, &err), TAL2_ERROR_LIBUSB) << c.name;
    EXPECT_EQ(err, c.code) << c.name;
    ASSERT_EQ(Recorder::Reports().size(), 1u) << c.name;
    EXPECT_EQ(Recorder::Reports()[0].text, c.text);
    EXPECT_EQ(Recorder::Reports()[0].usbErr, c.code);
    EXPECT_EQ(Recorder::Reports()[0].bus, c.reportedBus) << c.name;
    // Any non-null pointer will do. It makes sure that the null checked below was written by the
    // library.
    void* handle = &err;
    EXPECT_EQ(TAL2_GetHandle(kBus, kAddr, &handle), TAL2_SUCCESS);
    EXPECT_EQ(handle, nullptr) << c.name;
    // Matters most for the claim and LED cases, which fail after the handle has been opened.
    EXPECT_EQ(usb_.OpenHandles(), 0u) << c.name;
  }
  // After five failures the same record still connects, without a refresh in between.
  EXPECT_EQ(TAL2_Connect(kBus, kAddr, nullptr), TAL2_SUCCESS);
}

TEST_F(Tal2Devices, ConnectToAnAdaptorUnpluggedSinceTheRefresh) {
  usb_.Plug(kBus, kAddr);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  usb_.Unplug(kBus, kAddr);
  int32_t err = 0;
  // Connecting searches the current bus and not just the table, so a stale record is noticed. This
  // isn't a libusb failure: the error code stays 0 and the report names the real bus.
  EXPECT_EQ(TAL2_Connect(kBus, kAddr, &err), TAL2_ERROR_DEVICE_NOT_IN_NEW_LIST);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_Connect - Device was not in passed list"});
  EXPECT_EQ(Recorder::Reports()[0].bus, kBus);
  EXPECT_EQ(err, 0);
}

TEST_F(Tal2Devices, ConnectTwiceKeepsTheOneHandle) {
  Connected(9);
  usb_.ClearTranscript();
  // A second open would replace the stored handle and leak the first, so the call succeeds without
  // any traffic.
  EXPECT_EQ(TAL2_Connect(kBus, kAddr, nullptr), TAL2_SUCCESS);
  EXPECT_TRUE(usb_.Transcript().empty());
  EXPECT_EQ(usb_.OpenHandles(), 1u);
}

// The LED and Vpp commands need the claimed interface, so they have to go out before the release,
// and the release before the close.
TEST_F(Tal2Devices, DisconnectSendsLedOffAndVppThenReleasesClosesAndClearsTheRecord) {
  tal2emu::EmuAdaptor& a = Ready(9);
  ASSERT_EQ(TAL2_SetService(kBus, kAddr, "svc"), TAL2_SUCCESS);
  uint64_t present = 0;
  int32_t err = 0;
  // Records a card as present, so that the cleared flag checked below is a real change.
  ASSERT_EQ(TAL2_GetCD(kBus, kAddr, &present, &err), TAL2_SUCCESS);
  usb_.ClearTranscript();
  ASSERT_EQ(TAL2_Disconnect(kBus, kAddr, &err), TAL2_SUCCESS);
  EXPECT_EQ(usb_.Transcript(),
            (Strings{"1:5 >02 1000ms 13", "1:5 >02 1000ms 15", "release 1:5 0", "close 1:5"}));
  EXPECT_FALSE(a.Led());
  // This and the next three variables start with values a cleared record can't give. That is why
  // the statuses of the getters can be ignored.
  void* handle = &a;
  uint64_t flag = 9;
  _GARMIN_CARD card = 9;
  char service[65] = "x";
  TAL2_GetHandle(kBus, kAddr, &handle);
  TAL2_GetIsCard(kBus, kAddr, &flag);
  TAL2_GetCard(kBus, kAddr, &card);
  TAL2_GetService(kBus, kAddr, service);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(card, 0u);
  EXPECT_STREQ(service, "");
  EXPECT_EQ(usb_.OpenHandles(), 0u);
}

// A disconnect that fails part-way still closes the handle and clears the record, and
// returns the first failure.
TEST_F(Tal2Devices, DisconnectFailingPartWayStillClosesAndClears) {
  struct Case {
    const char* name;
    EmuUsb::Call call;
    int skip;
    int code;
    Strings transcript;
  };
  // Each transcript marks the step that fails and lists all the later ones as well: a failed LED
  // command doesn't skip the Vpp command, the release or the close.
  const Case cases[] = {
      {"led off",
       EmuUsb::Call::Bulk,
       0,
       -9,
       {"1:5 >02 1000ms 13 FAIL -9", "1:5 >02 1000ms 15", "release 1:5 0", "close 1:5"}},
      {"vpp",
       EmuUsb::Call::Bulk,
       1,
       -7,
       {"1:5 >02 1000ms 13", "1:5 >02 1000ms 15 FAIL -7", "release 1:5 0", "close 1:5"}},
      {"release",
       EmuUsb::Call::Release,
       0,
       -4,
       {"1:5 >02 1000ms 13", "1:5 >02 1000ms 15", "release 1:5 0 FAIL -4", "close 1:5"}},
  };
  for (const Case& c : cases) {
    // Plugs a new adaptor on every pass, which is why the loop ends by unplugging it and
    // refreshing. Otherwise two records would share one key.
    Ready(9);
    ASSERT_EQ(TAL2_SetService(kBus, kAddr, "svc"), TAL2_SUCCESS);
    usb_.ClearTranscript();
    usb_.FailNext(c.call, c.code, c.skip);
    int32_t err = 0;
    EXPECT_EQ(TAL2_Disconnect(kBus, kAddr, &err), TAL2_ERROR_LIBUSB) << c.name;
    // Later steps succeed in these cases, and their success must not overwrite the code of the one
    // that failed.
    EXPECT_EQ(err, c.code) << c.name;
    EXPECT_EQ(usb_.Transcript(), c.transcript) << c.name;
    EXPECT_EQ(usb_.OpenHandles(), 0u) << c.name;
    void* handle = &err;
    _GARMIN_CARD card = 1;
    char service[65] = "x";
    TAL2_GetHandle(kBus, kAddr, &handle);
    TAL2_GetCard(kBus, kAddr, &card);
    TAL2_GetService(kBus, kAddr, service);
    EXPECT_EQ(handle, nullptr) << c.name;
    EXPECT_EQ(card, 0u) << c.name;
    EXPECT_STREQ(service, "") << c.name;
    // The adaptor can be connected again at once.
    EXPECT_EQ(TAL2_Connect(kBus, kAddr, &err), TAL2_SUCCESS) << c.name;
    EXPECT_EQ(TAL2_Disconnect(kBus, kAddr, &err), TAL2_SUCCESS) << c.name;
    usb_.Unplug(kBus, kAddr);
    ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  }
}

TEST_F(Tal2Devices, AnUnpluggedAdaptorFailsItsNextCommandAndDisconnectStillCloses) {
  Ready(9);
  // No refresh follows, so the record and its handle are still there and the next command goes as
  // far as the transfer before it fails.
  usb_.Unplug(kBus, kAddr);
  int32_t err = 0;
  uint64_t present = 0;
  EXPECT_EQ(TAL2_GetCD(kBus, kAddr, &present, &err), TAL2_ERROR_LIBUSB);
  EXPECT_EQ(err, -4);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2Prv_GetCD - libusb_bulk_transfer failed"});
  err = 0;
  // With the device gone more than one step can fail, but the caller gets a single code and the
  // handle is closed all the same.
  EXPECT_EQ(TAL2_Disconnect(kBus, kAddr, &err), TAL2_ERROR_LIBUSB);
  EXPECT_EQ(err, -4);
  EXPECT_EQ(usb_.OpenHandles(), 0u);
}

// Buffers are 65 bytes long: 64 characters and the terminator. A longer text is refused whole, not
// cut, and the stored one stays in place.
TEST_F(Tal2Devices, ServiceTextHoldsAtMostSixtyFourCharacters) {
  usb_.Plug(kBus, kAddr);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  char service[65] = "x";
  ASSERT_EQ(TAL2_GetService(kBus, kAddr, service), TAL2_SUCCESS);
  EXPECT_STREQ(service, "");
  const std::string longest(64, 'a');
  ASSERT_EQ(TAL2_SetService(kBus, kAddr, longest.c_str()), TAL2_SUCCESS);
  EXPECT_EQ(TAL2_SetService(kBus, kAddr, std::string(65, 'b').c_str()), TAL2_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_SetService - Invalid service length failed"});
  ASSERT_EQ(TAL2_GetService(kBus, kAddr, service), TAL2_SUCCESS);
  EXPECT_EQ(std::string(service), longest);
  ASSERT_EQ(TAL2_SetService(kBus, kAddr, "short"), TAL2_SUCCESS);
  ASSERT_EQ(TAL2_GetService(kBus, kAddr, service), TAL2_SUCCESS);
  EXPECT_STREQ(service, "short");
  // "short" and its terminator take bytes 0 to 5. The other 58, from 6 to 63, must be zero, so
  // nothing of the earlier 64 characters is handed to the caller.
  EXPECT_EQ(std::string(service + 6, service + 64), std::string(58, '\0'));
}

// The bit is inverted: the reply FE has bit 0 clear and means a card is present, 01 has it set and
// means there is none.
TEST_F(Tal2Devices, CardDetectReadsBitZeroAndRecordsIt) {
  tal2emu::EmuAdaptor& a = Connected(1);
  usb_.ClearTranscript();
  uint64_t present = 7;
  int32_t err = 0;
  ASSERT_EQ(TAL2_GetCD(kBus, kAddr, &present, &err), TAL2_SUCCESS);
  EXPECT_EQ(present, 1u);
  a.RemoveCard();
  ASSERT_EQ(TAL2_GetCD(kBus, kAddr, &present, &err), TAL2_SUCCESS);
  EXPECT_EQ(present, 0u);
  // Reads the stored flag without asking the adaptor; it must follow the latest detection and not
  // the first one.
  uint64_t recorded = 7;
  TAL2_GetIsCard(kBus, kAddr, &recorded);
  EXPECT_EQ(recorded, 0u);
  EXPECT_EQ(usb_.Transcript(), (Strings{"1:5 >02 1000ms 18", "1:5 <81 2500ms 1: FE", "1:5 >02 1000ms 18",
                                        "1:5 <81 2500ms 1: 01"}));
}

TEST_F(Tal2Devices, DataLedCommands) {
  tal2emu::EmuAdaptor& a = Connected(0);
  int32_t err = 0;
  ASSERT_EQ(TAL2_SetDataLED(kBus, kAddr, 0, &err), TAL2_SUCCESS);
  EXPECT_FALSE(a.Led());
  // Any value but 0 is meant to light the LED; 7 checks that the argument isn't compared with 1.
  ASSERT_EQ(TAL2_SetDataLED(kBus, kAddr, 7, &err), TAL2_SUCCESS);
  EXPECT_TRUE(a.Led());
}

// Two records with the same bus and address can't be told apart, so the lookup refuses to pick one
// and leaves the index unwritten.
TEST_F(Tal2Devices, TwoRecordsWithOneKeyAreReported) {
  usb_.Plug(kBus, kAddr);
  usb_.Plug(kBus, kAddr);
  ASSERT_EQ(Refresh(), TAL2_SUCCESS);
  uint32_t index = 99;
  EXPECT_EQ(TAL2_GetDeviceIndex(kBus, kAddr, &index), TAL2_ERROR_MULTIPLE_DEVICES);
  EXPECT_EQ(index, 99u);
  EXPECT_EQ(Recorder::Texts(),
            Strings{"TAL2_GetDeviceIndex - Multiple devices found in QUORLINK_DEVICES list"});
}

TEST_F(Tal2Devices, InitialisationFailureIsALibusbError) {
  // SetUp() has already initialised the library once, so this makes a second initialisation fail.
  usb_.FailNext(EmuUsb::Call::Init, -99);
  int32_t err = 0;
  EXPECT_EQ(TAL2_Initialize(&err), TAL2_ERROR_LIBUSB);
  EXPECT_EQ(err, -99);
  EXPECT_EQ(Recorder::Texts(), Strings{"TAL2_Initialize - libusb_init failed"});
  err = 5;
  // Terminating after the failure succeeds and leaves the error code as the caller set it.
  EXPECT_EQ(TAL2_Terminate(&err), TAL2_SUCCESS);
  EXPECT_EQ(err, 5);
  EXPECT_FALSE(usb_.Initialized());
  // TearDown() refreshes and terminates, so the library has to be initialised again before the
  // test ends.
  ASSERT_EQ(TAL2_Initialize(&err), TAL2_SUCCESS);
}

// With both callbacks cleared, a failing call must still return its status. Index 3 in an empty
// table gives an error that would otherwise be reported.
TEST_F(Tal2Devices, NullCallbacksAreNotCalled) {
  TAL2_SetExtendedErrorCallback(nullptr);
  TAL2_SetOperationCallback(nullptr);
  uint8_t bus = 0;
  EXPECT_EQ(TAL2_GetBus(3, &bus), TAL2_ERROR_INVALID_DEVICE_INDEX);
  EXPECT_TRUE(Recorder::Reports().empty());
}

}  // namespace
