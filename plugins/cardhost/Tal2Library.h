#pragma once

#include "tal2.h"

#include <mutex>

// Every call the plug-in makes into libtal2, one at a time: the library is
// driven from several request threads, and a status rebuild must never
// reconnect an adaptor in the middle of another call. Each wrapper holds the
// lock for exactly its one call and passes arguments and result through.
// The library's callbacks run inside a call and must not use this class.
class Tal2Library {
 public:
  TAL2_STATUS Initialize(int32_t* usbErr);
  TAL2_STATUS Terminate(int32_t* usbErr);
  TAL2_STATUS SetOperationCallback(TAL2_OPERATION_CALLBACK callback);
  TAL2_STATUS SetExtendedErrorCallback(TAL2_EXTENDED_ERROR_CALLBACK callback);
  TAL2_STATUS GetVersion(_GET_VERSION* version);
  const char* GetErrorText(TAL2_STATUS status);
  const char* GetlibusbErrorText(int32_t usbErr);

  TAL2_STATUS RefreshDeviceList(int32_t* usbErr);
  TAL2_STATUS GetDevices(uint32_t* count);
  TAL2_STATUS GetBus(uint32_t index, uint8_t* bus);
  TAL2_STATUS GetAddress(uint32_t index, uint8_t* address);
  TAL2_STATUS GetHandle(uint8_t bus, uint8_t address, void** handle);
  TAL2_STATUS Connect(uint8_t bus, uint8_t address, int32_t* usbErr);
  TAL2_STATUS Disconnect(uint8_t bus, uint8_t address, int32_t* usbErr);
  TAL2_STATUS Cancel(uint8_t bus, uint8_t address);
  TAL2_STATUS GetFirmwareVersion(uint8_t bus, uint8_t address, char* version, int32_t* usbErr);

  TAL2_STATUS Autodetect(uint8_t bus, uint8_t address, _GARMIN_CARD* card, int32_t* usbErr);
  TAL2_STATUS ReadIID(uint8_t bus, uint8_t address, uint32_t offset, uint32_t* iid, int32_t* usbErr);
  TAL2_STATUS GetCard(uint8_t bus, uint8_t address, _GARMIN_CARD* card);
  TAL2_STATUS GetCardMemoryType(_GARMIN_CARD card, _MEMORY_TYPE* memoryType);
  TAL2_STATUS GetCardSize(_GARMIN_CARD card, uint32_t* sizeMiB);
  TAL2_STATUS GetCardSectorSize(_GARMIN_CARD card, uint32_t* sectorKiB);

  TAL2_STATUS Erase(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, int32_t* usbErr);
  TAL2_STATUS Program(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, const uint8_t* data,
                      int32_t* usbErr);

 private:
  std::mutex libMutex_;
};
