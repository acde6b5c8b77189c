/*
 * Keeps the process-wide adaptor list behind one mutex and serves single records to the library
 * and its C callers. A request takes the lock, finds its record by bus and address, and copies a
 * field in or out before the lock goes. The mark `operation` and the flag `cancelRequested` form a
 * handshake: TAL2Prv_SetIsOperation sets the mark, TAL2Prv_Cancel raises the flag, TestOperation
 * reports it to the running loop and EndOperation clears both. The mutex is not recursive, so code
 * that holds it must use FindRecord or TAL2Prv_GetDeviceIndex, not the locking functions.
 */
#include "DeviceTable.h"

#include <cstring>
#include <mutex>

namespace tal2 {

namespace {
// gcs_mutex: constant-initialised, so it is usable before any constructor runs.
std::mutex gcs_mutex;
DeviceTable gDevices{};
}  // namespace

DeviceTable& Devices() { return gDevices; }

// `record` is written on success only and points into the table itself, so it must not be used
// after the lock is released.
TAL2_STATUS FindRecord(uint8_t bus, uint8_t address, DeviceRecord*& record) {
  uint32_t index = 0;
  TAL2_STATUS status = TAL2Prv_GetDeviceIndex(bus, address, &index);
  if (status == TAL2_SUCCESS) record = &gDevices.records[index];
  return status;
}

// Copies the fields out, so the caller can run slow USB transfers without holding the table lock.
TAL2_STATUS ReadRecord(uint8_t bus, uint8_t address, RecordView& view) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) {
    view.handle = r->handle;
    view.card = r->card;
  }
  return status;
}

TAL2_STATUS SetRecordCard(uint8_t bus, uint8_t address, _GARMIN_CARD card) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) r->card = card;
  return status;
}

TAL2_STATUS TestOperation(uint8_t bus, uint8_t address) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status != TAL2_SUCCESS) return status;
  // A record without a mark counts as aborted too, so a loop that has lost its mark stops just
  // like a cancelled one.
  return (r->operation == 0 || r->cancelRequested) ? TAL2_ERROR_ABORTED : TAL2_SUCCESS;
}

// A failed lookup has no status to return here; FindRecord has already reported it.
void EndOperation(uint8_t bus, uint8_t address) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  if (FindRecord(bus, address, r) == TAL2_SUCCESS) {
    r->operation = 0;
    r->cancelRequested = false;
  }
}

}  // namespace tal2

using namespace tal2;

extern "C" {

// Both stay empty because the mutex needs no set-up or tear-down at run time.
void Sync_Initialize(void) {}
void Sync_Terminate(void) {}
void Sync_Enter(void) { gcs_mutex.lock(); }
void Sync_Exit(void) { gcs_mutex.unlock(); }

// Takes no lock, since FindRecord calls it with the lock held. The scan runs to the end of the
// list instead of stopping at the first hit, because duplicates must be detected: matches at 1 and
// 3 give an error and leave `*index` untouched.
TAL2_STATUS TAL2Prv_GetDeviceIndex(uint8_t bus, uint8_t address, uint32_t* index) {
  uint32_t found = 0;
  uint32_t matches = 0;
  for (uint32_t i = 0; i < gDevices.count; ++i) {
    if (gDevices.records[i].bus == bus && gDevices.records[i].address == address) {
      if (matches++ == 0) found = i;
    }
  }
  if (matches == 0)
    return Fail(bus, address, "TAL2Prv_GetDeviceIndex - Device was not found in QUORLINK_DEVICES list",
                TAL2_ERROR_DEVICE_NOT_IN_LIST, 0);
  if (matches > 1)
    return Fail(bus, address, "TAL2_GetDeviceIndex - Multiple devices found in QUORLINK_DEVICES list",
                TAL2_ERROR_MULTIPLE_DEVICES, 0);
  *index = found;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2Prv_SetIsOperation(uint8_t bus, uint8_t address) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status != TAL2_SUCCESS) return status;
  // The test and the mark happen under one lock, so of two simultaneous starts exactly one gets
  // the adaptor and the other is told it is busy.
  if (r->operation) return TAL2_ERROR_DEVICE_BUSY;
  r->operation = 1;
  r->cancelRequested = false;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2Prv_Cancel(uint8_t bus, uint8_t address) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  // Cancelling an idle adaptor succeeds without effect, so the request cannot abort an operation
  // started later.
  if (status == TAL2_SUCCESS && r->operation) r->cancelRequested = true;
  return status;
}

TAL2_STATUS TAL2Prv_SetIsCard(uint8_t bus, uint8_t address, uint64_t isCard) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) r->cardPresent = isCard;
  return status;
}

TAL2_STATUS TAL2_Cancel(uint8_t bus, uint8_t address) { return TAL2Prv_Cancel(bus, address); }

TAL2_STATUS TAL2_GetDevices(uint32_t* count) {
  TableLock lock;
  *count = gDevices.count;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_GetBus(uint32_t index, uint8_t* bus) {
  TableLock lock;
  // Indices start at 0: with a count of 2, index 1 passes and index 2 is refused.
  if (index >= gDevices.count)
    return Fail(kNoAdaptor, kNoAdaptor, "TAL2_GetBus - dwDevice is larger than QUORLINK_DEVICES list",
                TAL2_ERROR_INVALID_DEVICE_INDEX, 0);
  *bus = gDevices.records[index].bus;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_GetAddress(uint32_t index, uint8_t* address) {
  TableLock lock;
  if (index >= gDevices.count)
    return Fail(kNoAdaptor, kNoAdaptor, "TAL2_GetBus - dwDevice is larger than QUORLINK_DEVICES list",
                TAL2_ERROR_INVALID_DEVICE_INDEX, 0);
  *address = gDevices.records[index].address;
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_GetDeviceIndex(uint8_t bus, uint8_t address, uint32_t* index) {
  TableLock lock;
  return TAL2Prv_GetDeviceIndex(bus, address, index);
}

TAL2_STATUS TAL2_GetHandle(uint8_t bus, uint8_t address, void** handle) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) *handle = r->handle;
  return status;
}

TAL2_STATUS TAL2_GetIsCard(uint8_t bus, uint8_t address, uint64_t* isCard) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) *isCard = r->cardPresent;
  return status;
}

TAL2_STATUS TAL2_GetIsOperation(uint8_t bus, uint8_t address, uint64_t* isOperation) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) *isOperation = r->operation;
  return status;
}

TAL2_STATUS TAL2_GetCard(uint8_t bus, uint8_t address, _GARMIN_CARD* card) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) *card = r->card;
  return status;
}

TAL2_STATUS TAL2_SetCard(uint8_t bus, uint8_t address, const _GARMIN_CARD* card) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status == TAL2_SUCCESS) r->card = *card;
  return status;
}

TAL2_STATUS TAL2_GetService(uint8_t bus, uint8_t address, char* service) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  // The whole 65-byte field is copied whatever the text's length, so the caller's buffer needs
  // that much room.
  if (status == TAL2_SUCCESS) std::memcpy(service, r->service, sizeof r->service);
  return status;
}

TAL2_STATUS TAL2_SetService(uint8_t bus, uint8_t address, const char* service) {
  TableLock lock;
  DeviceRecord* r = nullptr;
  TAL2_STATUS status = FindRecord(bus, address, r);
  if (status != TAL2_SUCCESS) return status;
  // The search stops at the field size, so text without a terminator is not scanned further. 64
  // characters fit; 65 leave no room for the terminator and are refused.
  size_t length = strnlen(service, sizeof r->service);
  if (length >= sizeof r->service)
    return Fail(bus, address, "TAL2_SetService - Invalid service length failed", TAL2_ERROR_INVALID_PARAMETER,
                0);
  // Clearing first supplies the terminator and removes the tail of a longer earlier text, which
  // TAL2_GetService would otherwise hand out.
  std::memset(r->service, 0, sizeof r->service);
  std::memcpy(r->service, service, length);
  return TAL2_SUCCESS;
}

}  // extern "C"
