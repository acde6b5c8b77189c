// The adaptor's command set: one bulk OUT per command on 0x02, replies on 0x81.
#include <cstring>

#include "AddressMap.h"
#include "DeviceTable.h"

using namespace tal2;

namespace {

// Bit 7 of a USB endpoint address gives the direction: it is clear in 0x02 for OUT and set in 0x81
// for IN.
constexpr uint8_t kEndpointOut = 0x02;
constexpr uint8_t kEndpointIn = 0x81;
constexpr unsigned kCommandTimeoutMs = 1000;
constexpr unsigned kReplyTimeoutMs = 2500;
constexpr unsigned kPageTimeoutMs = 5000;
// Limits the wait for the one-byte erase reply, at eight times the ordinary reply limit of 2500
// ms.
constexpr unsigned kEraseTimeoutMs = 20000;

UsbHandle* H(void* handle) { return static_cast<UsbHandle*>(handle); }

// The command functions below reach the transport through here. A nonzero result becomes
// TAL2_ERROR_LIBUSB, with the raw code stored in usbErr and `text` naming the step that failed.
TAL2_STATUS Transfer(void* handle, uint8_t bus, uint8_t address, uint8_t endpoint, uint8_t* data, int length,
                     unsigned timeoutMs, const char* text, int32_t* usbErr) {
  int transferred = 0;
  int rc = Transport().BulkTransfer(H(handle), endpoint, data, length, &transferred, timeoutMs);
  if (rc != 0) return FailUsb(bus, address, text, rc, usbErr);
  return TAL2_SUCCESS;
}

TAL2_STATUS Send(void* handle, uint8_t bus, uint8_t address, const uint8_t* data, int length,
                 unsigned timeoutMs, const char* text, int32_t* usbErr) {
  // libusb takes a mutable buffer even for OUT transfers; the data is not changed.
  return Transfer(handle, bus, address, kEndpointOut, const_cast<uint8_t*>(data), length, timeoutMs, text,
                  usbErr);
}

TAL2_STATUS Receive(void* handle, uint8_t bus, uint8_t address, uint8_t* data, int length, unsigned timeoutMs,
                    const char* text, int32_t* usbErr) {
  return Transfer(handle, bus, address, kEndpointIn, data, length, timeoutMs, text, usbErr);
}

TAL2_STATUS SendByte(void* handle, uint8_t bus, uint8_t address, uint8_t code, const char* text,
                     int32_t* usbErr) {
  return Send(handle, bus, address, &code, 1, kCommandTimeoutMs, text, usbErr);
}

// A one-byte command followed by a reply of `length` bytes.
TAL2_STATUS Query(void* handle, uint8_t bus, uint8_t address, uint8_t code, uint8_t* reply, int length,
                  unsigned replyTimeoutMs, const char* text, const char* replyText, int32_t* usbErr) {
  // The reply is awaited only once the command has gone out. The separate texts let a report tell
  // a failed command from a failed reply.
  TAL2_STATUS status = SendByte(handle, bus, address, code, text, usbErr);
  if (status != TAL2_SUCCESS) return status;
  return Receive(handle, bus, address, reply, length, replyTimeoutMs, replyText, usbErr);
}

uint32_t Le32(const uint8_t* b) {
  // The bytes are widened before shifting, because a shift by 24 in int could run into the sign
  // bit. The bytes 00 A2 00 89 give 0x8900A200.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

TAL2_STATUS ChipCommand(void* handle, uint8_t bus, uint8_t address, uint8_t code, _MEMORY_TYPE memoryType,
                        const char* text, int32_t* usbErr) {
  // Type 0 is refused before anything is sent, and only the status tells the caller, since no
  // report goes to the error callback.
  if (memoryType == 0) return TAL2_ERROR_INVALID_MEMORY_TYPE;
  const uint8_t request[2] = {code, uint8_t(memoryType)};
  return Send(handle, bus, address, request, 2, kCommandTimeoutMs, text, usbErr);
}

}  // namespace

extern "C" {

TAL2_STATUS TAL2Prv_SetDataLED(void* handle, uint8_t bus, uint8_t address, uint32_t on, int32_t* usbErr) {
  // Any nonzero `on` lights the LED.
  return SendByte(handle, bus, address, on ? 0x12 : 0x13, "TAL2Prv_SetDataLED - libusb_bulk_transfer failed",
                  usbErr);
}

TAL2_STATUS TAL2Prv_SetVpp(void* handle, uint8_t bus, uint8_t address, uint32_t level, int32_t* usbErr) {
  // Only levels 1 and 2 have a command. TAL2_Disconnect sends level 1 before it closes the handle.
  if (level != 1 && level != 2)
    return Fail(bus, address, "TAL2Prv_SetVpp - Invalid Vpp", TAL2_ERROR_INVALID_PARAMETER, Current(usbErr));
  return SendByte(handle, bus, address, level == 1 ? 0x15 : 0x16,
                  "TAL2Prv_SetVpp - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_GetCD(void* handle, uint8_t bus, uint8_t address, uint64_t* isCard, int32_t* usbErr) {
  uint8_t reply = 0;
  TAL2_STATUS status = Query(handle, bus, address, 0x18, &reply, 1, kReplyTimeoutMs,
                             "TAL2Prv_GetCD - libusb_bulk_transfer failed",
                             "TAL2Prv_GetCD - libusb_bulk_transfer failed (2)", usbErr);
  if (status != TAL2_SUCCESS) return status;
  // Bit 0 of the reply is active low: 0x00 gives present = 1 and 0x01 gives present = 0. The other
  // bits are ignored.
  const uint64_t present = (reply & 0x01) ? 0 : 1;
  // The result goes into the device record first, and the caller's value is written only if that
  // succeeded, so a success means both agree.
  status = TAL2Prv_SetIsCard(bus, address, present);
  if (status == TAL2_SUCCESS) *isCard = present;
  return status;
}

TAL2_STATUS TAL2Prv_SetAddress(void* handle, uint8_t bus, uint8_t address, _GARMIN_CARD card, uint32_t offset,
                               int32_t* usbErr) {
  // PhysicalAddress would pass the offset of an undefined card through unmapped, so kind 0 is
  // stopped here.
  if (card == 0)
    return Fail(bus, address, "TAL2Prv_SetAddress - Card not defined", TAL2_ERROR_CARD_NOT_DEFINED,
                Current(usbErr));
  const uint32_t physical = PhysicalAddress(card, offset);
  // The physical address follows the command code, low byte first. For kind 9, offset 0x600000
  // lies in the upper half of chip 1 and maps to 0x3600000, which goes out as 30 00 00 60 03.
  const uint8_t request[5] = {0x30, uint8_t(physical), uint8_t(physical >> 8), uint8_t(physical >> 16),
                              uint8_t(physical >> 24)};
  return Send(handle, bus, address, request, 5, kCommandTimeoutMs,
              "TAL2Prv_SetAddress - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_AdjustGarmin(void* handle, uint8_t bus, uint8_t address, _GARMIN_CARD card,
                                 uint32_t offset, int32_t* usbErr) {
  // For the known kinds, chips and the half-chip windows of kind 9 begin on whole MiB, so the
  // mapping can jump only there and runs on evenly in between. Offset 0x100000 sends an address,
  // while 0x101000 returns success without sending.
  if (offset % kMiB != 0) return TAL2_SUCCESS;
  return TAL2Prv_SetAddress(handle, bus, address, card, offset, usbErr);
}

TAL2_STATUS TAL2Prv_SetAddressLow(void* handle, uint8_t bus, uint8_t address, uint16_t low, int32_t* usbErr) {
  // Uses the same command code as TAL2Prv_SetAddress, but with two address bytes instead of four.
  // The value is sent as given, without the card mapping.
  const uint8_t request[3] = {0x30, uint8_t(low), uint8_t(low >> 8)};
  return Send(handle, bus, address, request, 3, kCommandTimeoutMs,
              "TAL2Prv_SetAddressLow - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_IncrementAddress(void* handle, uint8_t bus, uint8_t address, int32_t* usbErr) {
  return SendByte(handle, bus, address, 0x31, "TAL2Prv_IncrementAddress - libusb_bulk_transfer failed",
                  usbErr);
}

TAL2_STATUS TAL2Prv_GetAddress(void* handle, uint8_t bus, uint8_t address, uint32_t* physical,
                               int32_t* usbErr) {
  uint8_t reply[4] = {};
  TAL2_STATUS status = Query(handle, bus, address, 0x33, reply, 4, kReplyTimeoutMs,
                             "TAL2Prv_GetAddress - libusb_bulk_transfer failed",
                             "TAL2Prv_GetAddress - libusb_bulk_transfer failed", usbErr);
  // This is the physical address, not a card offset, so it can differ from the offset given to
  // TAL2Prv_SetAddress. The output is left unchanged on failure.
  if (status == TAL2_SUCCESS) *physical = Le32(reply);
  return status;
}

// ReadIIDBody sends this after the address and before TAL2Prv_ReadIID8.
TAL2_STATUS TAL2Prv_Init8Read(void* handle, uint8_t bus, uint8_t address, int32_t* usbErr) {
  return SendByte(handle, bus, address, 0x40, "TAL2Prv_Init8Read - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_Init8Write(void* handle, uint8_t bus, uint8_t address, int32_t* usbErr) {
  return SendByte(handle, bus, address, 0x42, "TAL2Prv_Init8Write - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_Read8(void* handle, uint8_t bus, uint8_t address, uint8_t* value, int32_t* usbErr) {
  uint8_t reply = 0;
  TAL2_STATUS status = Query(handle, bus, address, 0x20, &reply, 1, kReplyTimeoutMs,
                             "TAL2Prv_Read8 - libusb_bulk_transfer failed",
                             "TAL2Prv_Read8 - libusb_bulk_transfer failed (2)", usbErr);
  // The byte is received into a local first, so a failed read leaves the caller's value alone.
  if (status == TAL2_SUCCESS) *value = reply;
  return status;
}

TAL2_STATUS TAL2Prv_Write8(void* handle, uint8_t bus, uint8_t address, uint8_t value, int32_t* usbErr) {
  const uint8_t request[2] = {0x22, value};
  return Send(handle, bus, address, request, 2, kCommandTimeoutMs,
              "TAL2Prv_Write8 - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_Read8Page(void* handle, uint8_t bus, uint8_t address, uint8_t* page, int32_t* usbErr) {
  TAL2_STATUS status =
      SendByte(handle, bus, address, 0x28, "TAL2Prv_Read8Page - libusb_bulk_transfer failed", usbErr);
  if (status != TAL2_SUCCESS) return status;
  // The data goes straight into the caller's buffer, which must hold 4096 bytes. A failed transfer
  // may leave it partly filled.
  return Receive(handle, bus, address, page, kPageSize, kPageTimeoutMs,
                 "TAL2Prv_Read8Page - libusb_bulk_transfer failed (2)", usbErr);
}

TAL2_STATUS TAL2Prv_Write8Page(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                               const uint8_t* page, int32_t* usbErr) {
  // Checked before the command goes out, so the adaptor is not left waiting for a page. usbErr is
  // set to 0 because no libusb call was involved.
  if (memoryType == 0) {
    if (usbErr) *usbErr = 0;
    return Fail(bus, address, "TAL2Prv_Write8Page - Invalid memory type", TAL2_ERROR_INVALID_MEMORY_TYPE, 0);
  }
  const uint8_t request[2] = {0x2A, uint8_t(memoryType)};
  TAL2_STATUS status = Send(handle, bus, address, request, 2, kCommandTimeoutMs,
                            "TAL2Prv_Write8Page - libusb_bulk_transfer failed", usbErr);
  if (status != TAL2_SUCCESS) return status;
  // The page is a transfer of its own, sent only after its command was accepted. The caller must
  // supply a full 4096 bytes, even when it has less to store.
  status = Send(handle, bus, address, page, kPageSize, kPageTimeoutMs,
                "TAL2Prv_Write8Page - libusb_bulk_transfer failed (2)", usbErr);
  if (status != TAL2_SUCCESS) return status;
  uint8_t reply[4] = {};
  // Replies share one IN endpoint, so this one has to be read here, or the next command that
  // expects a reply could receive these bytes instead.
  return Receive(handle, bus, address, reply, 4, kPageTimeoutMs,
                 "TAL2Prv_Write8Page - libusb_bulk_transfer failed (3)", usbErr);
}

TAL2_STATUS TAL2Prv_ReadIID8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                             uint32_t* iid, int32_t* usbErr) {
  // Type 0 is what the card table gives for an undefined card, so it is refused before the command
  // is sent.
  if (memoryType == 0)
    return Fail(bus, address, "TAL2Prv_ReadIID8 - Card not defined", TAL2_ERROR_INVALID_MEMORY_TYPE,
                Current(usbErr));
  const uint8_t request[2] = {0x50, uint8_t(memoryType)};
  TAL2_STATUS status = Send(handle, bus, address, request, 2, kCommandTimeoutMs,
                            "TAL2Prv_ReadIID8 - libusb_bulk_transfer failed", usbErr);
  if (status != TAL2_SUCCESS) return status;
  uint8_t reply[4] = {};
  status = Receive(handle, bus, address, reply, 4, kReplyTimeoutMs,
                   "TAL2Prv_ReadIID8 - libusb_bulk_transfer failed (2)", usbErr);
  // Le32 puts the fourth reply byte on top, which is where the detection code looks for the maker.
  if (status == TAL2_SUCCESS) *iid = Le32(reply);
  return status;
}

TAL2_STATUS TAL2Prv_Erase8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                           int32_t* usbErr) {
  TAL2_STATUS status = ChipCommand(handle, bus, address, 0x52, memoryType,
                                   "TAL2Prv_Erase8 - libusb_bulk_transfer failed", usbErr);
  if (status != TAL2_SUCCESS) return status;
  uint8_t reply = 0;
  // Success requires the one-byte reply, so the call can block for up to 20 seconds while it
  // waits.
  return Receive(handle, bus, address, &reply, 1, kEraseTimeoutMs,
                 "TAL2Prv_Erase8 - libusb_bulk_transfer failed 92)", usbErr);
}

// Only sends the command and reads nothing back, unlike TAL2Prv_ReadIID8, which also fetches the
// identification.
TAL2_STATUS TAL2Prv_EnterReadIID8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                                  int32_t* usbErr) {
  return ChipCommand(handle, bus, address, 0x54, memoryType,
                     "TAL2Prv_EnterReadIID8 - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_ResetCard8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                               int32_t* usbErr) {
  return ChipCommand(handle, bus, address, 0x56, memoryType,
                     "TAL2Prv_ResetCard8 - libusb_bulk_transfer failed", usbErr);
}

TAL2_STATUS TAL2Prv_GetFirmwareVersion(void* handle, uint8_t bus, uint8_t address, char* version,
                                       int32_t* usbErr) {
  // One byte more than the eight requested, zeroed beforehand, so the text is terminated even if
  // the adaptor fills all eight. The caller's buffer therefore needs room for nine bytes.
  uint8_t reply[9] = {};
  TAL2_STATUS status = Query(handle, bus, address, 0x60, reply, 8, kReplyTimeoutMs,
                             "TAL2Prv_GetFirmwareVersion - libusb_bulk_transfer failed",
                             "TAL2Prv_GetFirmwareVersion - libusb_bulk_transfer failed (2)", usbErr);
  if (status == TAL2_SUCCESS) std::strcpy(version, reinterpret_cast<const char*>(reply));
  return status;
}

}  // extern "C"
