// The command layer: the bytes each command puts on the wire, its time-outs, and the report
// of each failing transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Tal2Fixture.h"
#include "tal2prv.h"

namespace {

using tal2emu::EmuUsb;
using tal2test::Recorder;
using tal2test::Tal2Test;
using Strings = std::vector<std::string>;
using Command = std::function<TAL2_STATUS(void* handle, int32_t* usbErr)>;

// Same values as kBus and kAddr, the defaults of Connected(). They are repeated at namespace scope
// so that the lambdas in Commands() can use them.
constexpr uint8_t B = 1, A = 5;

// One command with the transfers it must cause. The name doubles as the key by which the failure
// test finds the command, so it must stay unique.
struct Golden {
  const char* name;
  Command run;
  // Written without the leading "1:5 ", which Prefixed() adds before the comparison. An empty list
  // means the command must send nothing.
  Strings transcript;
};

// In this order on one adaptor: each command sees the address the ones before it left.
std::vector<Golden> Commands() {
  // Static so that the lambdas can write to these without capturing them, and so that they outlive
  // this function. The commands share them: the page read fills the same buffer the page write
  // then sends.
  static uint8_t page[4096] = {};
  static uint8_t byte = 0;
  static uint32_t word = 0;
  static uint64_t flag = 0;
  static char text[9] = {};
  // The entries depend on one another. The adjustment at 1 MiB leaves 0x00F00000, the low address
  // makes it 0x00F01234 and the increment 0x00F01235, which the address reply returns as 35 12 F0
  // 00. Moving or adding a command that changes the address changes that reply. Commands wait 1000
  // ms and short replies 2500 ms, while page transfers get 5000 ms and an erase reply 20000 ms.
  return {
      {"led on", [](void* h, int32_t* e) { return TAL2Prv_SetDataLED(h, B, A, 1, e); }, {">02 1000ms 12"}},
      {"led off", [](void* h, int32_t* e) { return TAL2Prv_SetDataLED(h, B, A, 0, e); }, {">02 1000ms 13"}},
      {"vpp 1", [](void* h, int32_t* e) { return TAL2Prv_SetVpp(h, B, A, 1, e); }, {">02 1000ms 15"}},
      {"vpp 2", [](void* h, int32_t* e) { return TAL2Prv_SetVpp(h, B, A, 2, e); }, {">02 1000ms 16"}},
      {"card detect",
       [](void* h, int32_t* e) { return TAL2Prv_GetCD(h, B, A, &flag, e); },
       {">02 1000ms 18", "<81 2500ms 1: FE"}},
      {"address",
       [](void* h, int32_t* e) { return TAL2Prv_SetAddress(h, B, A, 9, 0x200000, e); },
       {">02 1000ms 30 00 00 E0 02"}},
      {"adjust at 1 MiB",
       [](void* h, int32_t* e) { return TAL2Prv_AdjustGarmin(h, B, A, 9, 0x100000, e); },
       {">02 1000ms 30 00 00 F0 00"}},
      {"adjust inside 1 MiB",
       [](void* h, int32_t* e) { return TAL2Prv_AdjustGarmin(h, B, A, 9, 0xFF000, e); },
       {}},
      {"address low",
       [](void* h, int32_t* e) { return TAL2Prv_SetAddressLow(h, B, A, 0x1234, e); },
       {">02 1000ms 30 34 12"}},
      {"increment",
       [](void* h, int32_t* e) { return TAL2Prv_IncrementAddress(h, B, A, e); },
       {">02 1000ms 31"}},
      {"get address",
       [](void* h, int32_t* e) { return TAL2Prv_GetAddress(h, B, A, &word, e); },
       {">02 1000ms 33", "<81 2500ms 4: 35 12 F0 00"}},
      {"read mode", [](void* h, int32_t* e) { return TAL2Prv_Init8Read(h, B, A, e); }, {">02 1000ms 40"}},
      {"write mode", [](void* h, int32_t* e) { return TAL2Prv_Init8Write(h, B, A, e); }, {">02 1000ms 42"}},
      {"read byte",
       [](void* h, int32_t* e) { return TAL2Prv_Read8(h, B, A, &byte, e); },
       {">02 1000ms 20", "<81 2500ms 1: FF"}},
      {"write byte",
       [](void* h, int32_t* e) { return TAL2Prv_Write8(h, B, A, 0x5A, e); },
       {">02 1000ms 22 5A"}},
      {"read page",
       [](void* h, int32_t* e) { return TAL2Prv_Read8Page(h, B, A, page, e); },
       {">02 1000ms 28", "<81 5000ms 4096: <4096 bytes>"}},
      {"write page",
       [](void* h, int32_t* e) { return TAL2Prv_Write8Page(h, B, A, 4, page, e); },
       {">02 1000ms 2A 04", ">02 5000ms <4096 bytes>", "<81 5000ms 4: 00 00 00 00"}},
      {"identification",
       [](void* h, int32_t* e) { return TAL2Prv_ReadIID8(h, B, A, 4, &word, e); },
       {">02 1000ms 50 04", "<81 2500ms 4: 00 7E 00 01"}},
      {"erase",
       [](void* h, int32_t* e) { return TAL2Prv_Erase8(h, B, A, 4, e); },
       {">02 1000ms 52 04", "<81 20000ms 1: 80"}},
      {"identification mode",
       [](void* h, int32_t* e) { return TAL2Prv_EnterReadIID8(h, B, A, 4, e); },
       {">02 1000ms 54 04"}},
      {"reset", [](void* h, int32_t* e) { return TAL2Prv_ResetCard8(h, B, A, 4, e); }, {">02 1000ms 56 04"}},
      {"firmware",
       [](void* h, int32_t* e) { return TAL2Prv_GetFirmwareVersion(h, B, A, text, e); },
       {">02 1000ms 60", "<81 2500ms 8: 32 2E 30 37 2E 31 31 33"}},
  };
}

// Calls the command layer directly, below the public functions that look up a record. These
// commands take the raw handle along with bus and address, so each test first connects through the
// public interface and borrows the handle the library opened.
class Tal2Commands : public Tal2Test {
 protected:
  // Needs a connected adaptor. The library keeps ownership of the handle, so tests must not close
  // it.
  void* Handle() {
    void* h = nullptr;
    EXPECT_EQ(TAL2_GetHandle(B, A, &h), TAL2_SUCCESS);
    return h;
  }
  // Puts the bus and address that the transcript prints before each transfer in front of the short
  // lines of the golden table.
  static Strings Prefixed(const Strings& lines) {
    Strings out;
    for (const auto& l : lines) out.push_back("1:5 " + l);
    return out;
  }
};

TEST_F(Tal2Commands, EachCommandPutsItsBytesOnTheWire) {
  // Connected() is enough here, because the commands get the card kind or memory type as an
  // argument and don't need one in the record.
  Connected(9);
  void* h = Handle();
  for (const Golden& g : Commands()) {
    // Cleared for each command, while the adaptor itself is kept so that its address carries over
    // to the next one.
    usb_.ClearTranscript();
    int32_t err = 0;
    EXPECT_EQ(g.run(h, &err), TAL2_SUCCESS) << g.name;
    EXPECT_EQ(usb_.Transcript(), Prefixed(g.transcript)) << g.name;
    EXPECT_EQ(err, 0) << g.name;
  }
  EXPECT_TRUE(Recorder::Reports().empty());
}

// Fails one chosen transfer of a command and checks that the command stops there, returns the
// libusb code and makes exactly one report.
TEST_F(Tal2Commands, EachFailingTransferStopsItsCommandWithItsReport) {
  struct Case {
    const char* name;  // a command of the golden table
    // Counted from 0 and passed on as the number of transfers to let through. For "write page", 0
    // is the command, 1 the page data and 2 the reply.
    int transfer;      // which of its transfers fails
    const char* text;
  };
  // Texts are compared whole, so a changed character in the library's message fails the test. Both
  // failures of "get address" share one text, so that text alone doesn't tell which transfer
  // broke.
  const Case cases[] = {
      {"led on", 0, "TAL2Prv_SetDataLED - libusb_bulk_transfer failed"},
      {"vpp 2", 0, "TAL2Prv_SetVpp - libusb_bulk_transfer failed"},
      {"card detect", 0, "TAL2Prv_GetCD - libusb_bulk_transfer failed"},
      {"card detect", 1, "TAL2Prv_GetCD - libusb_bulk_transfer failed (2)"},
      {"address", 0, "TAL2Prv_SetAddress - libusb_bulk_transfer failed"},
      {"address low", 0, "TAL2Prv_SetAddressLow - libusb_bulk_transfer failed"},
      {"increment", 0, "TAL2Prv_IncrementAddress - libusb_bulk_transfer failed"},
      {"get address", 0, "TAL2Prv_GetAddress - libusb_bulk_transfer failed"},
      {"get address", 1, "TAL2Prv_GetAddress - libusb_bulk_transfer failed"},
      {"read mode", 0, "TAL2Prv_Init8Read - libusb_bulk_transfer failed"},
      {"write mode", 0, "TAL2Prv_Init8Write - libusb_bulk_transfer failed"},
      {"read byte", 0, "TAL2Prv_Read8 - libusb_bulk_transfer failed"},
      {"read byte", 1, "TAL2Prv_Read8 - libusb_bulk_transfer failed (2)"},
      {"write byte", 0, "TAL2Prv_Write8 - libusb_bulk_transfer failed"},
      {"read page", 0, "TAL2Prv_Read8Page - libusb_bulk_transfer failed"},
      {"read page", 1, "TAL2Prv_Read8Page - libusb_bulk_transfer failed (2)"},
      {"write page", 0, "TAL2Prv_Write8Page - libusb_bulk_transfer failed"},
      {"write page", 1, "TAL2Prv_Write8Page - libusb_bulk_transfer failed (2)"},
      {"write page", 2, "TAL2Prv_Write8Page - libusb_bulk_transfer failed (3)"},
      {"identification", 0, "TAL2Prv_ReadIID8 - libusb_bulk_transfer failed"},
      {"identification", 1, "TAL2Prv_ReadIID8 - libusb_bulk_transfer failed (2)"},
      {"erase", 0, "TAL2Prv_Erase8 - libusb_bulk_transfer failed"},
      {"erase", 1, "TAL2Prv_Erase8 - libusb_bulk_transfer failed 92)"},
      {"identification mode", 0, "TAL2Prv_EnterReadIID8 - libusb_bulk_transfer failed"},
      {"reset", 0, "TAL2Prv_ResetCard8 - libusb_bulk_transfer failed"},
      {"firmware", 0, "TAL2Prv_GetFirmwareVersion - libusb_bulk_transfer failed"},
      {"firmware", 1, "TAL2Prv_GetFirmwareVersion - libusb_bulk_transfer failed (2)"},
  };
  Connected(9);
  void* h = Handle();
  const auto commands = Commands();
  // Taken in turn, so the cases run with -7, -9, -4, -7 and so on. A command that returned a fixed
  // code instead of the one from the transfer would be caught.
  const int codes[] = {-7, -9, -4};
  int n = 0;
  for (const Case& c : cases) {
    // Converting to std::string compares the characters; comparing the two const char pointers
    // would compare addresses.
    auto g = std::find_if(commands.begin(), commands.end(),
                          [&](const Golden& x) { return std::string(x.name) == c.name; });
    // Stops the test before the iterator is dereferenced if a case names a command that isn't in
    // the table.
    ASSERT_NE(g, commands.end());
    const int code = codes[n++ % 3];
    Recorder::Clear();
    usb_.ClearTranscript();
    usb_.FailNext(EmuUsb::Call::Bulk, code, c.transfer);
    int32_t err = 0;
    EXPECT_EQ(g->run(h, &err), TAL2_ERROR_LIBUSB) << c.text;
    EXPECT_EQ(err, code) << c.text;
    // ASSERT, because the next line indexes the first report.
    ASSERT_EQ(Recorder::Reports().size(), 1u) << c.text;
    const auto r = Recorder::Reports()[0];
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.status, TAL2_ERROR_LIBUSB);
    EXPECT_EQ(r.usbErr, code);
    EXPECT_EQ(r.bus, B);
    EXPECT_EQ(r.address, A);
    // Nothing is sent after the failing transfer.
    EXPECT_EQ(usb_.Transcript().size(), size_t(c.transfer + 1)) << c.text;
  }
}

// Bad arguments must be caught before any transfer, since a half-sent command would already have
// reached the adaptor.
TEST_F(Tal2Commands, RefusedArgumentsSendNothing) {
  Connected(9);
  void* h = Handle();
  usb_.ClearTranscript();
  uint8_t page[4096] = {};
  uint32_t iid = 0;
  // A value no call here produces, so it shows which refusals leave the error code alone.
  int32_t err = 3;
  EXPECT_EQ(TAL2Prv_SetVpp(h, B, A, 3, &err), TAL2_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TAL2Prv_SetAddress(h, B, A, 0, 0, &err), TAL2_ERROR_CARD_NOT_DEFINED);
  EXPECT_EQ(TAL2Prv_ReadIID8(h, B, A, 0, &iid, &err), TAL2_ERROR_INVALID_MEMORY_TYPE);
  EXPECT_EQ(TAL2Prv_Erase8(h, B, A, 0, &err), TAL2_ERROR_INVALID_MEMORY_TYPE);
  EXPECT_EQ(TAL2Prv_EnterReadIID8(h, B, A, 0, &err), TAL2_ERROR_INVALID_MEMORY_TYPE);
  EXPECT_EQ(TAL2Prv_ResetCard8(h, B, A, 0, &err), TAL2_ERROR_INVALID_MEMORY_TYPE);
  // Has to come before the page write, which sets the code to 0 even when it refuses its argument.
  EXPECT_EQ(err, 3);
  EXPECT_EQ(TAL2Prv_Write8Page(h, B, A, 0, page, &err), TAL2_ERROR_INVALID_MEMORY_TYPE);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(usb_.Transcript().empty());
  // Seven calls were refused but only four reported. The erase, identification mode and reset
  // commands return their status without calling the error callback.
  EXPECT_EQ(Recorder::Texts(),
            (Strings{"TAL2Prv_SetVpp - Invalid Vpp", "TAL2Prv_SetAddress - Card not defined",
                     "TAL2Prv_ReadIID8 - Card not defined", "TAL2Prv_Write8Page - Invalid memory type"}));
}

TEST_F(Tal2Commands, RepliesAreDecoded) {
  tal2emu::EmuAdaptor& a = Connected(9);
  void* h = Handle();
  int32_t err = 0;
  // With 4 MiB chips, 0x600000 is the second chip at offset 0x200000. The second chip has bit 23
  // clear and bits 21, 22 and 24 set, and the offset sets bit 25, which gives 0x3600000.
  ASSERT_EQ(TAL2Prv_SetAddress(h, B, A, 9, 0x600000, &err), TAL2_SUCCESS);
  uint32_t physical = 0;
  ASSERT_EQ(TAL2Prv_GetAddress(h, B, A, &physical, &err), TAL2_SUCCESS);
  EXPECT_EQ(physical, 0x3600000u);
  // Replaces the low 16 bits only: 0x3600000 becomes 0x3600010, and the increment makes it
  // 0x3600011.
  ASSERT_EQ(TAL2Prv_SetAddressLow(h, B, A, 0x0010, &err), TAL2_SUCCESS);
  ASSERT_EQ(TAL2Prv_IncrementAddress(h, B, A, &err), TAL2_SUCCESS);
  // Read from the emulated adaptor itself, so this checks the effect of the commands and not the
  // library's decoding.
  EXPECT_EQ(a.CurrentAddress(), 0x3600011u);
  uint32_t iid = 0;
  // The identification command carries no address, so the chip to be asked is chosen by setting
  // one first.
  ASSERT_EQ(TAL2Prv_SetAddress(h, B, A, 9, 0, &err), TAL2_SUCCESS);
  ASSERT_EQ(TAL2Prv_ReadIID8(h, B, A, 4, &iid, &err), TAL2_SUCCESS);
  EXPECT_EQ(iid, 0x01007E00u);
  // Eight characters fill the whole reply, which leaves the ninth byte of the buffer for the
  // terminator.
  a.SetFirmware("ABCDEFGH");
  char version[9] = {};
  ASSERT_EQ(TAL2Prv_GetFirmwareVersion(h, B, A, version, &err), TAL2_SUCCESS);
  EXPECT_STREQ(version, "ABCDEFGH");
}

}  // namespace
