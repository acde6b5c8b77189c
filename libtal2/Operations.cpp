// Erase, blank check, write, verify and read of a card range, and the program chain over them.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "AddressMap.h"
#include "DeviceTable.h"

using namespace tal2;

namespace {

// Erase and Write change the card, BlankCheck and Verify compare pages, and Read copies pages out;
// Operation branches on these groups.
enum class OpKind { Erase, BlankCheck, Write, Verify, Read };

struct OpTraits {
  const char* name;
  _OPERATION operation;
  const char* abortedText;
};

OpTraits Traits(OpKind kind) {
  switch (kind) {
    case OpKind::Erase:
      return {"TAL2_Erase", TAL2_OPERATION_ERASE, "TAL2_Erase - Operation aborted"};
    case OpKind::BlankCheck:
      return {"TAL2_BlankCheck", TAL2_OPERATION_BLANKCHECK, "TAL2_BlankCheck - Operation aborted"};
    case OpKind::Write:
      return {"TAL2_Write", TAL2_OPERATION_WRITE, "TAL2_Write - Operation aborted"};
    case OpKind::Verify:
      return {"TAL2_Verify", TAL2_OPERATION_VERIFY, "TAL2_Verify - Operation aborted."};
    case OpKind::Read:
      return {"TAL2_Read", TAL2_OPERATION_READ, "TAL2_Read - Operation aborted."};
  }
  // Reached only by a value outside the enum, since each enumerator returns above.
  return {"", 0, ""};
}

// What the card kind gives an operation.
struct CardGeometry {
  // RangeCheck::Card fills these one after another, so they are valid together only after it
  // returns success.
  _GARMIN_CARD card = 0;
  _MEMORY_TYPE memoryType = 0;
  uint64_t cardBytes = 0;
  uint32_t sectorBytes = 0;
};

bool NeedsVpp2(_MEMORY_TYPE memoryType) { return memoryType == 2 || memoryType == 3; }

// Steps shared by the single operations and the program chain: the handle, the card kind
// and the range. `name` prefixes the reports ("TAL2_Program" uses the erase's bounds text).
class RangeCheck {
 public:
  RangeCheck(uint8_t bus, uint8_t address, int32_t* usbErr) : bus_(bus), address_(address), usbErr_(usbErr) {}

  TAL2_STATUS Card(const char* name, UsbHandle*& handle, CardGeometry& geometry) {
    RecordView view;
    TAL2_STATUS status = ReadRecord(bus_, address_, view);
    if (status != TAL2_SUCCESS) return status;
    if (!view.handle) return Failed(name, " - Device not connected", TAL2_ERROR_DEVICE_NOT_CONNECTED);
    // Handed out before the card checks, so that a caller can still set the LED when the card
    // turns out to be undefined.
    handle = view.handle;
    if (view.card == 0) return Failed(name, " - Card not defined", TAL2_ERROR_CARD_NOT_DEFINED);
    uint32_t sizeMiB = 0, sectorKiB = 0;
    if ((status = TAL2_GetCardMemoryType(view.card, &geometry.memoryType)) != TAL2_SUCCESS) return status;
    if ((status = TAL2_GetCardSize(view.card, &sizeMiB)) != TAL2_SUCCESS) return status;
    if ((status = TAL2_GetCardSectorSize(view.card, &sectorKiB)) != TAL2_SUCCESS) return status;
    // Also protects Range, where a sector size of zero would mean a division by zero.
    if (geometry.memoryType == 0 || sizeMiB == 0 || sectorKiB == 0)
      return Failed(name, " - Card undefined", TAL2_ERROR_CARD_NOT_DEFINED);
    geometry.card = view.card;
    // Widened before multiplying, so that a large card's size is not cut to 32 bits. A sector size
    // of 128 KiB becomes 0x20000 bytes.
    geometry.cardBytes = uint64_t(sizeMiB) * kMiB;
    geometry.sectorBytes = sectorKiB * 0x400;
    return TAL2_SUCCESS;
  }

  TAL2_STATUS Range(const char* boundsName, const char* name, uint32_t start, uint32_t length, uint32_t unit,
                    uint64_t cardBytes) {
    // The sum needs 64 bits: start 0xFFFFF000 with length 0x2000 ends at 0x100001000, but would
    // wrap to 0x1000 in 32 bits and pass the bounds test.
    const uint64_t end = uint64_t(start) + length;
    if (end > cardBytes) return Failed(boundsName, " - Request out of bounds", TAL2_ERROR_OUT_OF_BOUNDS);
    if (start % unit != 0) return Failed(name, " - Invalid start address", TAL2_ERROR_INVALID_START);
    // The start is already aligned, so this tests the length. With a unit of 0x20000, start
    // 0x20000 and length 0x30000 end at 0x50000, which leaves 0x10000 and is refused. A length of
    // zero passes.
    if (end % unit != 0) return Failed(name, " - Invalid size", TAL2_ERROR_INVALID_SIZE);
    return TAL2_SUCCESS;
  }

  TAL2_STATUS Failed(const char* name, const char* what, TAL2_STATUS status) {
    // The joined string is a temporary that lives until Fail returns, so its text is valid only
    // during that call.
    return Fail(bus_, address_, (std::string(name) + what).c_str(), status, Current(usbErr_));
  }

 private:
  uint8_t bus_;
  uint8_t address_;
  int32_t* usbErr_;
};

// One run of one operation kind. Run handles the busy mark, the returned length and the closing
// commands, Body does the checks and the unit loop, and Unit and Compare hold what differs by
// kind. The handle and page buffer belong to that run, so each run gets its own object.
class Operation {
 public:
  Operation(OpKind kind, uint8_t bus, uint8_t address, int32_t* usbErr)
      : kind_(kind),
        traits_(Traits(kind)),
        bus_(bus),
        address_(address),
        usbErr_(usbErr),
        check_(bus, address, usbErr) {}

  // `marked`: the caller (the program chain) already holds the adaptor's busy mark.
  TAL2_STATUS Run(uint32_t start, uint32_t* length, const uint8_t* source, uint8_t* destination,
                  bool marked) {
    // A refused mark returns at once, leaving `*length` and the adaptor alone, because another
    // operation may be using it. After this point there is one exit, so a mark taken here is given
    // back.
    if (!marked) {
      TAL2_STATUS status = TAL2Prv_SetIsOperation(bus_, address_);
      if (status != TAL2_SUCCESS) return status;
    }
    uint32_t done = 0;
    bool counting = false;
    TAL2_STATUS status = Body(start, *length, source, destination, done, counting);
    // A failure before the loop leaves the caller's length as requested; one inside it stores the
    // bytes completed. A cancel seen before the third page therefore gives two pages' worth of
    // bytes.
    if (status != TAL2_SUCCESS && counting) *length = done;

    // Runs after success and failure alike once the handle is known. The separate error variable
    // keeps these commands from overwriting the USB error that ended the operation.
    if (handle_) {
      int32_t closingErr = 0;
      if (Changes()) TAL2Prv_SetVpp(handle_, bus_, address_, 1, &closingErr);
      closingErr = 0;
      TAL2Prv_SetDataLED(handle_, bus_, address_, 1, &closingErr);
    }
    // Comes last, so no other operation can claim the adaptor while the closing commands are still
    // going out.
    if (!marked) EndOperation(bus_, address_);
    return status;
  }

 private:
  bool Changes() const { return kind_ == OpKind::Erase || kind_ == OpKind::Write; }
  bool Compares() const { return kind_ == OpKind::BlankCheck || kind_ == OpKind::Verify; }

  // The order matters: record and range are checked before any USB traffic, and the card's
  // presence before the mode, voltage and address are set. `counting` turns true only when the
  // loop is about to start.
  TAL2_STATUS Body(uint32_t start, uint32_t requested, const uint8_t* source, uint8_t* destination,
                   uint32_t& done, bool& counting) {
    CardGeometry g;
    TAL2_STATUS status = check_.Card(traits_.name, handle_, g);
    if (status != TAL2_SUCCESS) return status;
    // Erase works in whole sectors and needs sector alignment; the other kinds work in pages.
    const uint32_t unit = kind_ == OpKind::Erase ? g.sectorBytes : kPageSize;
    if ((status = check_.Range(traits_.name, traits_.name, start, requested, unit, g.cardBytes)) !=
        TAL2_SUCCESS)
      return status;
    if (Compares()) {
      // The exception is turned into a status here, because the callers are C functions that
      // report by return value.
      try {
        page_.assign(kPageSize, 0);
      } catch (const std::bad_alloc&) {
        return check_.Failed(traits_.name, " - malloc failed", TAL2_ERROR_MEMORY_ALLOCATION);
      }
    }
    uint64_t present = 0;
    if ((status = TAL2Prv_GetCD(handle_, bus_, address_, &present, usbErr_)) != TAL2_SUCCESS) return status;
    if (!present) {
      if (kind_ == OpKind::Verify) return TAL2_ERROR_CARD_REMOVED;
      return check_.Failed(traits_.name, " - Card was removed", TAL2_ERROR_CARD_REMOVED);
    }
    status = Changes() ? TAL2Prv_Init8Write(handle_, bus_, address_, usbErr_)
                       : TAL2Prv_Init8Read(handle_, bus_, address_, usbErr_);
    if (status != TAL2_SUCCESS) return status;
    // Only changing operations on memory types 2 and 3 ask for this setting; Run goes back to 1
    // after each erase or write, whatever the type.
    if (Changes() && NeedsVpp2(g.memoryType) &&
        (status = TAL2Prv_SetVpp(handle_, bus_, address_, 2, usbErr_)) != TAL2_SUCCESS)
      return status;
    if ((status = TAL2Prv_SetAddress(handle_, bus_, address_, g.card, start, usbErr_)) != TAL2_SUCCESS)
      return status;

    TAL2Prv_UpdateProgress(bus_, address_, traits_.operation, 0, requested);
    counting = true;
    const uint64_t end = uint64_t(start) + requested;
    uint32_t units = 0;
    // The offset is 64 bits wide because a range may end at 0x100000000. A 32-bit counter would
    // wrap to 0 there and never reach the end.
    for (uint64_t offset = start; offset < end; offset += unit) {
      // A cancel is looked for between units, so a unit that has begun is completed first.
      status = TestOperation(bus_, address_);
      if (status == TAL2_ERROR_ABORTED)
        return Fail(bus_, address_, traits_.abortedText, status, Current(usbErr_));
      if (status != TAL2_SUCCESS) return status;
      // Alternates between 0 and 1 with each unit, which makes the LED blink while work goes on.
      if ((status = TAL2Prv_SetDataLED(handle_, bus_, address_, units % 2, usbErr_)) != TAL2_SUCCESS)
        return status;
      status = kind_ == OpKind::Erase
                   ? TAL2Prv_SetAddress(handle_, bus_, address_, g.card, uint32_t(offset), usbErr_)
                   : TAL2Prv_AdjustGarmin(handle_, bus_, address_, g.card, uint32_t(offset), usbErr_);
      if (status != TAL2_SUCCESS) return status;
      if ((status = Unit(g, done, source, destination)) != TAL2_SUCCESS) return status;
      // Checked after the unit and before `done` grows, so a unit during which the card left is
      // not counted. It also precedes Compare, so a page read from an empty slot is reported as a
      // removal and not as a mismatch.
      if ((status = TAL2Prv_GetCD(handle_, bus_, address_, &present, usbErr_)) != TAL2_SUCCESS) return status;
      if (!present) return check_.Failed(traits_.name, " - Card was removed", TAL2_ERROR_CARD_REMOVED);
      if (Compares() && (status = Compare(done, source)) != TAL2_SUCCESS) return status;
      // Must follow Unit and Compare, which both use `done` as the offset of the current page in
      // the caller's buffer.
      done += unit;
      ++units;
      TAL2Prv_UpdateProgress(bus_, address_, traits_.operation, units * unit, requested);
    }
    // Repeats the final value after a normal run, and is the only report after the opening one
    // when the length is zero.
    TAL2Prv_UpdateProgress(bus_, address_, traits_.operation, requested, requested);
    return TAL2_SUCCESS;
  }

  // The unit's own command; `done` is the unit's distance from the start of the range.
  TAL2_STATUS Unit(const CardGeometry& g, uint32_t done, const uint8_t* source, uint8_t* destination) {
    switch (kind_) {
      case OpKind::Erase:
        return TAL2Prv_Erase8(handle_, bus_, address_, g.memoryType, usbErr_);
      // The caller's buffers begin at the start of the range, so they are indexed by `done` and
      // not by the card address.
      case OpKind::Write:
        return TAL2Prv_Write8Page(handle_, bus_, address_, g.memoryType, source + done, usbErr_);
      case OpKind::Read:
        return TAL2Prv_Read8Page(handle_, bus_, address_, destination + done, usbErr_);
      case OpKind::BlankCheck:
      case OpKind::Verify:
        return TAL2Prv_Read8Page(handle_, bus_, address_, page_.data(), usbErr_);
    }
    return TAL2_SUCCESS;
  }

  // Finds the first bad byte of the page just read; `done` grows by the good bytes before it.
  TAL2_STATUS Compare(uint32_t& done, const uint8_t* source) {
    const bool blank = kind_ == OpKind::BlankCheck;
    // Built once on first use and shared by later runs; C++ makes this initialisation thread-safe.
    static const std::vector<uint8_t> blankPage(kPageSize, 0xFF);
    const uint8_t* expected = blank ? blankPage.data() : source + done;
    // Equal pages are settled by one comparison; the byte loop runs only to locate the first
    // difference.
    if (std::memcmp(page_.data(), expected, kPageSize) == 0) return TAL2_SUCCESS;
    for (uint32_t i = 0; i < kPageSize; ++i) {
      const uint8_t want = expected[i];
      if (page_[i] == want) continue;
      // With 0x2000 bytes done and a difference at index 0x10, `done` becomes 0x2010. That offset
      // from the start of the range goes into the report and, through Run, into `*length`.
      done += i;
      char text[256];
      if (blank) {
        std::snprintf(text, sizeof text, "TAL2_BlankCheck - Byte at 0x%08X is not blank [0x%02X]", done,
                      page_[i]);
        return Fail(bus_, address_, text, TAL2_ERROR_BLANKCHECK_FAILED, Current(usbErr_));
      }
      std::snprintf(text, sizeof text, "TAL2_Verify - Byte at 0x%08X is not valid [0x%02X]", done, want);
      return Fail(bus_, address_, text, TAL2_ERROR_VERIFY_FAILED, Current(usbErr_));
    }
    return TAL2_SUCCESS;
  }

  OpKind kind_;
  OpTraits traits_;
  uint8_t bus_;
  uint8_t address_;
  int32_t* usbErr_;
  RangeCheck check_;
  // Stays null until the record lookup yields a handle, which is how Run knows whether there is an
  // adaptor to send closing commands to.
  UsbHandle* handle_ = nullptr;
  std::vector<uint8_t> page_;
};

// The chain: compare, blank check, erase only when needed, write, compare again.
TAL2_STATUS ProgramChain(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, const uint8_t* data,
                         int32_t* usbErr, UsbHandle*& handle) {
  RangeCheck check(bus, address, usbErr);
  CardGeometry g;
  TAL2_STATUS status = check.Card("TAL2_Program", handle, g);
  if (status != TAL2_SUCCESS) return status;
  // Sector alignment is demanded even if no erase turns out to be needed, so a range that suits
  // TAL2_Write alone can be refused here.
  if ((status = check.Range("TAL2_Erase", "TAL2_Program", start, *length, g.sectorBytes, g.cardBytes)) !=
      TAL2_SUCCESS)
    return status;
  uint64_t present = 0;
  if ((status = TAL2Prv_GetCD(handle, bus, address, &present, usbErr)) != TAL2_SUCCESS) return status;
  if (!present) return check.Failed("TAL2_Program", " - Card was removed", TAL2_ERROR_CARD_REMOVED);

  // For probing steps. A mismatch here only decides what comes next, so it must not shorten
  // `*length`, which the following steps use as their range. Other failures end the chain and pass
  // their count on.
  auto step = [&](OpKind kind, const uint8_t* source) {
    uint32_t done = *length;
    TAL2_STATUS s = Operation(kind, bus, address, usbErr).Run(start, &done, source, nullptr, true);
    if (s != TAL2_SUCCESS && s != TAL2_ERROR_VERIFY_FAILED && s != TAL2_ERROR_BLANKCHECK_FAILED)
      *length = done;
    return s;
  };
  // For steps whose failure ends the chain, mismatches included, so the count of good bytes goes
  // to the caller.
  auto finalStep = [&](OpKind kind, const uint8_t* source) {
    uint32_t done = *length;
    TAL2_STATUS s = Operation(kind, bus, address, usbErr).Run(start, &done, source, nullptr, true);
    if (s != TAL2_SUCCESS) *length = done;
    return s;
  };

  status = step(OpKind::Verify, data);
  // Matching data ends the chain with a status of its own instead of success, and `*length` keeps
  // the requested value.
  if (status == TAL2_SUCCESS) return TAL2_ERROR_ALREADY_PROGRAMMED;
  if (status != TAL2_ERROR_VERIFY_FAILED) return status;
  status = step(OpKind::BlankCheck, nullptr);
  // Only a failed blank check leads to an erase; a blank range goes straight to the write.
  if (status == TAL2_ERROR_BLANKCHECK_FAILED) {
    if ((status = finalStep(OpKind::Erase, nullptr)) != TAL2_SUCCESS) return status;
  } else if (status != TAL2_SUCCESS) {
    return status;
  }
  if ((status = finalStep(OpKind::Write, data)) != TAL2_SUCCESS) return status;
  return finalStep(OpKind::Verify, data);
}

}  // namespace

extern "C" {

// In this and the following entries `*length` holds the request on entry and, after a failure
// inside the loop, the bytes completed. It is read unconditionally, so the pointer must be valid.
TAL2_STATUS TAL2_Erase(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, int32_t* usbErr) {
  return Operation(OpKind::Erase, bus, address, usbErr).Run(start, length, nullptr, nullptr, false);
}

TAL2_STATUS TAL2_BlankCheck(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, int32_t* usbErr) {
  return Operation(OpKind::BlankCheck, bus, address, usbErr).Run(start, length, nullptr, nullptr, false);
}

TAL2_STATUS TAL2_Write(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, const uint8_t* data,
                       int32_t* usbErr) {
  return Operation(OpKind::Write, bus, address, usbErr).Run(start, length, data, nullptr, false);
}

TAL2_STATUS TAL2_Verify(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, const uint8_t* data,
                        int32_t* usbErr) {
  return Operation(OpKind::Verify, bus, address, usbErr).Run(start, length, data, nullptr, false);
}

TAL2_STATUS TAL2_Read(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, uint8_t* data,
                      int32_t* usbErr) {
  return Operation(OpKind::Read, bus, address, usbErr).Run(start, length, nullptr, data, false);
}

TAL2_STATUS TAL2_Program(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, const uint8_t* data,
                         int32_t* usbErr) {
  // One mark covers the whole chain, so no other operation can slip in between the erase and the
  // write.
  TAL2_STATUS status = TAL2Prv_SetIsOperation(bus, address);
  if (status != TAL2_SUCCESS) return status;
  UsbHandle* handle = nullptr;
  status = ProgramChain(bus, address, start, length, data, usbErr, handle);
  // Needed for chains that fail before their first step, since each step sets the LED itself when
  // it ends.
  if (handle) {
    int32_t ledErr = 0;
    TAL2Prv_SetDataLED(handle, bus, address, 1, &ledErr);
  }
  EndOperation(bus, address);
  return status;
}

}  // extern "C"
