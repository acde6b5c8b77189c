// Reading a chip's identification and telling the card kind from the chips that answer.
#include "AddressMap.h"
#include "DeviceTable.h"

using namespace tal2;

namespace {

constexpr uint8_t kIntel = 0x89;
constexpr uint8_t kAmd = 0x01;

// The adaptor's four reply bytes are assembled low byte first, so the maker is the top byte and
// the device code sits in bits 8 to 15: 0x8900A200 gives maker 0x89 and device code 0xA2.
uint8_t Maker(uint32_t iid) { return uint8_t(iid >> 24); }
uint8_t DeviceCode(uint32_t iid) { return uint8_t(iid >> 8); }
bool IsAmd4MiB(uint8_t code) { return code == 0x7E || code == 0x41 || code == 0xA3; }

// The identification read at `offset` with the record's card kind: address, 8-bit read mode,
// identification command.
TAL2_STATUS ReadIIDBody(uint8_t bus, uint8_t address, uint32_t offset, uint32_t* iid, int32_t* usbErr) {
  RecordView view;
  TAL2_STATUS status = ReadRecord(bus, address, view);
  if (status != TAL2_SUCCESS) return status;
  if (!view.handle)
    return Fail(bus, address, "TAL2_ReadIID - Device not connected", TAL2_ERROR_DEVICE_NOT_CONNECTED,
                Current(usbErr));
  // Kind 0 has neither an address mapping nor a memory type, so the read stops here before
  // anything is sent.
  if (view.card == 0)
    return Fail(bus, address, "TAL2_ReadIID - Card not defined", TAL2_ERROR_CARD_NOT_DEFINED,
                Current(usbErr));
  _MEMORY_TYPE memoryType = 0;
  // The memory type goes out with the identification command, so the kind stored in the record
  // decides how the chip is asked.
  status = TAL2_GetCardMemoryType(view.card, &memoryType);
  if (status != TAL2_SUCCESS) return status;
  // The address goes first because it selects the chip whose identification is read.
  status = TAL2Prv_SetAddress(view.handle, bus, address, view.card, offset, usbErr);
  if (status != TAL2_SUCCESS) return status;
  status = TAL2Prv_Init8Read(view.handle, bus, address, usbErr);
  if (status != TAL2_SUCCESS) return status;
  return TAL2Prv_ReadIID8(view.handle, bus, address, memoryType, iid, usbErr);
}

// Finds the card kind in three stages: it settles the maker by trying two kinds on chip 0, picks a
// provisional kind from that chip's device code, then scans the chip bases and lets Decide judge
// by the highest one that answers. Trial kinds are handed to ReadIIDBody through the device
// record, so a failed Run can leave one there for the caller to clear.
class Detection {
 public:
  Detection(uint8_t bus, uint8_t address, int32_t* usbErr) : bus_(bus), address_(address), usbErr_(usbErr) {}

  // Leaves the found card kind in `card`; `handle` is set once the adaptor's handle is known.
  TAL2_STATUS Run(UsbHandle*& handle, _GARMIN_CARD& card) {
    RecordView view;
    TAL2_STATUS status = ReadRecord(bus_, address_, view);
    if (status != TAL2_SUCCESS) return status;
    if (!view.handle)
      return Failed("TAL2_Autodetect - Device not connected", TAL2_ERROR_DEVICE_NOT_CONNECTED);
    // Set before the first command, so that TAL2_Autodetect can switch the LED back on even when a
    // later step fails.
    handle = view.handle;
    status = TAL2Prv_SetDataLED(handle, bus_, address_, 0, usbErr_);
    if (status != TAL2_SUCCESS) return status;
    uint64_t present = 0;
    status = TAL2Prv_GetCD(handle, bus_, address_, &present, usbErr_);
    if (status != TAL2_SUCCESS) return status;
    if (!present) return Failed("TAL2_Autodetect - Card was removed", TAL2_ERROR_CARD_REMOVED);

    uint32_t iid = 0;
    // Kind 6 has memory type 3 and kind 9 has type 4, so these two probes ask the same chip with
    // two different memory types.
    if ((status = Probe(6, 0, iid)) != TAL2_SUCCESS) return status;
    const bool intel = Maker(iid) == kIntel;
    if ((status = Probe(9, 0, iid)) != TAL2_SUCCESS) return status;
    // A 0x89 maker code counts for the AMD side only if the first probe did not return it. With
    // 0x89 from both probes, intel is true and amd is false.
    const bool amd = Maker(iid) == kAmd || (Maker(iid) == kIntel && !intel);
    // Equal flags mean that neither probe was recognised or that both were, and neither case
    // identifies one side.
    if (intel == amd) return Failed("TAL2_Autodetect - Intel/AMD", TAL2_ERROR_AUTODETECT_INTEL_AMD);
    intel_ = intel;

    // The last probe left kind 9 in the record and its answer in iid, so chip 0 is read again with
    // the kind of the chosen side before its device code is used.
    if ((status = Probe(intel_ ? 6 : 9, 0, iid)) != TAL2_SUCCESS) return status;
    _GARMIN_CARD provisional = 0;
    uint32_t chips = 0, chipSize = 0;
    const uint8_t code = DeviceCode(iid);
    if (intel_) {
      // The provisional kind is the largest one built from this chip size, so the scan reaches
      // every position a smaller card could fill. Code 0xA2 gives four chips of 1 MiB, which is
      // kind 3.
      if (code == 0xA2) {
        provisional = 3, chips = 4, chipSize = 0x100000;
      } else if (code == 0xAA) {
        provisional = 6, chips = 3, chipSize = 0x200000;
      } else {
        return Failed("TAL2_Autodetect - Unknown Intel IID", TAL2_ERROR_AUTODETECT_UNKNOWN_IID);
      }
    } else {
      if (IsAmd4MiB(code)) {
        provisional = 9, chips = 4, chipSize = 0x400000;
      } else if (code == 0xAD) {
        provisional = 8, chips = 4, chipSize = 0x200000;
      } else {
        return Failed("TAL2_Autodetect - Unknown AMD IID", TAL2_ERROR_AUTODETECT_UNKNOWN_IID);
      }
    }

    // The scan's offsets are mapped with the kind in the record, so this must come before it. For
    // kind 6, chip 2 is offset 0x400000 and maps to 0x1A00000.
    if ((status = SetRecordCard(bus_, address_, provisional)) != TAL2_SUCCESS) return status;
    int highest = -1;
    uint8_t highestCode = 0;
    // A position without a matching maker is passed over and the scan goes on, while a failed
    // transfer ends the detection.
    for (uint32_t chip = 0; chip < chips; ++chip) {
      status = ReadIIDBody(bus_, address_, chip * chipSize, &iid, usbErr_);
      if (status != TAL2_SUCCESS) return status;
      const uint8_t maker = Maker(iid);
      if (intel_ ? maker == kIntel : (maker == kAmd || maker == kIntel)) {
        highest = int(chip);
        highestCode = DeviceCode(iid);
      }
    }

    card = provisional;
    // When no position matched, highest is still -1, Decide is skipped and the provisional kind
    // stands.
    if (highest >= 0 && (status = Decide(highest, highestCode, card)) != TAL2_SUCCESS) return status;
    return SetRecordCard(bus_, address_, card);
  }

 private:
  TAL2_STATUS Probe(_GARMIN_CARD kind, uint32_t offset, uint32_t& iid) {
    TAL2_STATUS status = SetRecordCard(bus_, address_, kind);
    if (status != TAL2_SUCCESS) return status;
    return ReadIIDBody(bus_, address_, offset, &iid, usbErr_);
  }

  // `highest` is a zero-based chip index, so 2 stands for three chips: with code 0xA2 that is kind
  // 2, a 3 MiB card. `card` changes only when a combination is found.
  TAL2_STATUS Decide(int highest, uint8_t code, _GARMIN_CARD& card) {
    if (intel_) {
      switch (highest) {
        case 3:
          if (code == 0xA2) return Found(3, card);
          return Unknown("TAL2_Autodetect - Four Intel devices");
        case 2:
          if (code == 0xA2) return Found(2, card);
          if (code == 0xAA) return Found(6, card);
          return Unknown("TAL2_Autodetect - Invalid Intel IID for 3 devices");
        case 1:
          if (code == 0xA2) return Found(1, card);
          if (code == 0xAA) return Found(4, card);
          return Unknown("TAL2_Autodetect - Invalid Intel IID for 2 devices");
        default:
          return Unknown("TAL2_Autodetect - One Intel device");
      }
    }
    switch (highest) {
      case 3:
        if (IsAmd4MiB(code)) return Found(9, card);
        if (code == 0xAD) return Found(8, card);
        return Unknown("TAL2_Autodetect - Four AMD devices");
      case 2:
        if (code == 0xAD) return Found(7, card);
        return Unknown("TAL2_Autodetect - Invalid AMD IID for 3 devices");
      case 1:
        if (code == 0xAD) return Found(5, card);
        return Unknown("TAL2_Autodetect - Invalid AMD IID for 2 devices");
      default:
        return Unknown("TAL2_Autodetect - One AMD device");
    }
  }

  static TAL2_STATUS Found(_GARMIN_CARD kind, _GARMIN_CARD& card) {
    card = kind;
    return TAL2_SUCCESS;
  }
  TAL2_STATUS Unknown(const char* text) { return Failed(text, TAL2_ERROR_AUTODETECT_UNKNOWN_IID); }
  TAL2_STATUS Failed(const char* text, TAL2_STATUS status) {
    return Fail(bus_, address_, text, status, Current(usbErr_));
  }

  uint8_t bus_;
  uint8_t address_;
  int32_t* usbErr_;
  bool intel_ = false;
};

}  // namespace

extern "C" {

TAL2_STATUS TAL2_ReadIID(uint8_t bus, uint8_t address, uint32_t offset, uint32_t* iid, int32_t* usbErr) {
  TAL2_STATUS status = TAL2Prv_SetIsOperation(bus, address);
  if (status != TAL2_SUCCESS) return status;
  status = ReadIIDBody(bus, address, offset, iid, usbErr);
  // Reached whether or not the read succeeded, but not when the operation could not be started.
  EndOperation(bus, address);
  return status;
}

TAL2_STATUS TAL2_Autodetect(uint8_t bus, uint8_t address, _GARMIN_CARD* card, int32_t* usbErr) {
  TAL2_STATUS status = TAL2Prv_SetIsOperation(bus, address);
  if (status != TAL2_SUCCESS) {
    *card = 0;
    return status;
  }
  UsbHandle* handle = nullptr;
  _GARMIN_CARD found = 0;
  status = Detection(bus, address, usbErr).Run(handle, found);
  if (status != TAL2_SUCCESS) {
    found = 0;
    // Detection may have stopped with a trial kind in the record. Kind 0 makes later
    // identification reads report an undefined card instead of using it.
    SetRecordCard(bus, address, 0);
  }
  *card = found;
  if (handle) {
    // The LED command gets an error variable of its own, so it cannot overwrite the detection's
    // code in usbErr.
    int32_t ledErr = 0;
    TAL2Prv_SetDataLED(handle, bus, address, 1, &ledErr);
  }
  EndOperation(bus, address);
  return status;
}

}  // extern "C"
