#pragma once

#include <cstdint>

#include "UsbTransport.h"
#include "tal2prv.h"

namespace tal2 {

constexpr uint32_t kMaxDevices = 16;
constexpr uint16_t kAdaptorVendor = 0x0E39;
constexpr uint16_t kAdaptorProduct = 0x1250;
constexpr uint8_t kNoAdaptor = 255;  // bus and address of reports that name no known adaptor

// One adaptor's record, in the field order the interface describes.
struct DeviceRecord {
  uint8_t bus;
  uint8_t address;
  UsbHandle* handle;
  uint64_t interfaceClaimed;
  uint64_t cardPresent;
  _GARMIN_CARD card;
  char service[65];
  uint64_t operation;
  // Set by a cancel request while `operation` is set; the running operation ends at its next
  // unit and only then clears `operation`, so no second operation can start in between.
  bool cancelRequested;
};

// QUORLINK_DEVICES: records 0 to count-1 are valid, the rest are zero.
struct DeviceTable {
  DeviceRecord records[kMaxDevices];
  uint32_t count;
};

// The process-wide table; touch it only while holding TableLock.
DeviceTable& Devices();

class TableLock {
 public:
  TableLock() { Sync_Enter(); }
  ~TableLock() { Sync_Exit(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// Looks the adaptor up (reporting a failure); the caller holds the lock.
TAL2_STATUS FindRecord(uint8_t bus, uint8_t address, DeviceRecord*& record);

// What an operation needs of its adaptor's record, read in one locked access.
struct RecordView {
  UsbHandle* handle = nullptr;
  _GARMIN_CARD card = 0;
};
TAL2_STATUS ReadRecord(uint8_t bus, uint8_t address, RecordView& view);
TAL2_STATUS SetRecordCard(uint8_t bus, uint8_t address, _GARMIN_CARD card);
// TAL2_SUCCESS while the operation may go on, TAL2_ERROR_ABORTED after a cancel request.
TAL2_STATUS TestOperation(uint8_t bus, uint8_t address);
// Ends the operation that TAL2Prv_SetIsOperation marked.
void EndOperation(uint8_t bus, uint8_t address);

// Reports a failure through the extended-error callback and hands `status` back.
TAL2_STATUS Fail(uint8_t bus, uint8_t address, const char* text, TAL2_STATUS status, int32_t usbErr);
// The same for a failing libusb call: stores `code` in `usbErr` first.
TAL2_STATUS FailUsb(uint8_t bus, uint8_t address, const char* text, int code, int32_t* usbErr);

inline int32_t Current(const int32_t* usbErr) { return usbErr ? *usbErr : 0; }

}  // namespace tal2
