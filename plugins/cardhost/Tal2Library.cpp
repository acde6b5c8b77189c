/*
 * Each method here takes libMutex_, makes one call into the C library and hands back its status or
 * text unchanged. The lock ends with the method, so a sequence such as refresh, count, then bus
 * and address by index is not one atomic step; callers that need that must keep others out
 * themselves. The mutex belongs to the object, so calls are serialised only among threads that
 * share the same Tal2Library. It is not recursive, so a call made from inside a library callback
 * would block on itself.
 */
#include "Tal2Library.h"

namespace {
using Lock = std::lock_guard<std::mutex>;
}

TAL2_STATUS Tal2Library::Initialize(int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Initialize(usbErr);
}

TAL2_STATUS Tal2Library::Terminate(int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Terminate(usbErr);
}

TAL2_STATUS Tal2Library::SetOperationCallback(TAL2_OPERATION_CALLBACK callback) {
  Lock lock(libMutex_);
  return TAL2_SetOperationCallback(callback);
}

TAL2_STATUS Tal2Library::SetExtendedErrorCallback(TAL2_EXTENDED_ERROR_CALLBACK callback) {
  Lock lock(libMutex_);
  return TAL2_SetExtendedErrorCallback(callback);
}

TAL2_STATUS Tal2Library::GetVersion(_GET_VERSION* version) {
  Lock lock(libMutex_);
  return TAL2_GetVersion(version);
}

// The lock covers the lookup only; the caller reads the returned text after it has been released.
const char* Tal2Library::GetErrorText(TAL2_STATUS status) {
  Lock lock(libMutex_);
  return TAL2_GetErrorText(status);
}

const char* Tal2Library::GetlibusbErrorText(int32_t usbErr) {
  Lock lock(libMutex_);
  return TAL2_GetlibusbErrorText(usbErr);
}

// cardhost calls this before GetDevices, whose count then bounds the indexes passed to GetBus and
// GetAddress.
TAL2_STATUS Tal2Library::RefreshDeviceList(int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_RefreshDeviceList(usbErr);
}

TAL2_STATUS Tal2Library::GetDevices(uint32_t* count) {
  Lock lock(libMutex_);
  return TAL2_GetDevices(count);
}

TAL2_STATUS Tal2Library::GetBus(uint32_t index, uint8_t* bus) {
  Lock lock(libMutex_);
  return TAL2_GetBus(index, bus);
}

TAL2_STATUS Tal2Library::GetAddress(uint32_t index, uint8_t* address) {
  Lock lock(libMutex_);
  return TAL2_GetAddress(index, address);
}

TAL2_STATUS Tal2Library::GetHandle(uint8_t bus, uint8_t address, void** handle) {
  Lock lock(libMutex_);
  return TAL2_GetHandle(bus, address, handle);
}

TAL2_STATUS Tal2Library::Connect(uint8_t bus, uint8_t address, int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Connect(bus, address, usbErr);
}

TAL2_STATUS Tal2Library::Disconnect(uint8_t bus, uint8_t address, int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Disconnect(bus, address, usbErr);
}

// Waits for the same mutex as the other calls: while Program is inside the library on another
// thread, this blocks until that call returns.
TAL2_STATUS Tal2Library::Cancel(uint8_t bus, uint8_t address) {
  Lock lock(libMutex_);
  return TAL2_Cancel(bus, address);
}

TAL2_STATUS Tal2Library::GetFirmwareVersion(uint8_t bus, uint8_t address, char* version, int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_GetFirmwareVersion(bus, address, version, usbErr);
}

TAL2_STATUS Tal2Library::Autodetect(uint8_t bus, uint8_t address, _GARMIN_CARD* card, int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Autodetect(bus, address, card, usbErr);
}

TAL2_STATUS Tal2Library::ReadIID(uint8_t bus, uint8_t address, uint32_t offset, uint32_t* iid,
                                 int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_ReadIID(bus, address, offset, iid, usbErr);
}

TAL2_STATUS Tal2Library::GetCard(uint8_t bus, uint8_t address, _GARMIN_CARD* card) {
  Lock lock(libMutex_);
  return TAL2_GetCard(bus, address, card);
}

TAL2_STATUS Tal2Library::GetCardMemoryType(_GARMIN_CARD card, _MEMORY_TYPE* memoryType) {
  Lock lock(libMutex_);
  return TAL2_GetCardMemoryType(card, memoryType);
}

TAL2_STATUS Tal2Library::GetCardSize(_GARMIN_CARD card, uint32_t* sizeMiB) {
  Lock lock(libMutex_);
  return TAL2_GetCardSize(card, sizeMiB);
}

TAL2_STATUS Tal2Library::GetCardSectorSize(_GARMIN_CARD card, uint32_t* sectorKiB) {
  Lock lock(libMutex_);
  return TAL2_GetCardSectorSize(card, sectorKiB);
}

TAL2_STATUS Tal2Library::Erase(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                               int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Erase(bus, address, start, length, usbErr);
}

// The mutex stays held for the whole library call, so every other wrapper waits that long.
// Progress reports arrive during this time, which is why the callback may touch the progress
// record but none of these methods.
TAL2_STATUS Tal2Library::Program(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                                 const uint8_t* data, int32_t* usbErr) {
  Lock lock(libMutex_);
  return TAL2_Program(bus, address, start, length, data, usbErr);
}
