/* The library's command layer and lock. Exported beside the public interface, but only the
 * library itself calls them: the public functions are the caller's interface. */
#ifndef TAL2PRV_H
#define TAL2PRV_H

#include "tal2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one lock of the device table (a plain mutex: never taken twice on one thread). */
TAL2_API void Sync_Initialize(void);
TAL2_API void Sync_Terminate(void);
TAL2_API void Sync_Enter(void);
TAL2_API void Sync_Exit(void);

/* Record access; the caller holds the lock for TAL2Prv_GetDeviceIndex, the others take it. */
TAL2_API TAL2_STATUS TAL2Prv_GetDeviceIndex(uint8_t bus, uint8_t address, uint32_t* index);
/* Busy test: refuses with TAL2_ERROR_DEVICE_BUSY when an operation runs, else marks one. */
TAL2_API TAL2_STATUS TAL2Prv_SetIsOperation(uint8_t bus, uint8_t address);
/* Asks the running operation to stop; nothing happens when none runs. */
TAL2_API TAL2_STATUS TAL2Prv_Cancel(uint8_t bus, uint8_t address);
TAL2_API TAL2_STATUS TAL2Prv_SetIsCard(uint8_t bus, uint8_t address, uint64_t isCard);

/* The USB device list; free every list that TAL2Prv_GetDeviceList gave. */
typedef struct TAL2Prv_DeviceList TAL2Prv_DeviceList;
TAL2_API TAL2_STATUS TAL2Prv_GetDeviceList(TAL2Prv_DeviceList** list, uint32_t* count, int32_t* usbErr);
TAL2_API void TAL2Prv_FreeDeviceList(TAL2Prv_DeviceList* list);
/* Opens device `index` of `list` and claims interface 0; on failure nothing stays open. */
TAL2_API TAL2_STATUS TAL2Prv_Connect(TAL2Prv_DeviceList* list, uint32_t index, void** handle,
                                     int32_t* usbErr);
/* Releases interface 0 when claimed and always closes the handle; gives the release's status. */
TAL2_API TAL2_STATUS TAL2Prv_Disconnect(void* handle, uint64_t claimed, int32_t* usbErr);

/* The two callbacks, called only when set. */
TAL2_API void TAL2Prv_UpdateProgress(uint8_t bus, uint8_t address, _OPERATION operation, uint32_t done,
                                     uint32_t total);
TAL2_API void TAL2Prv_LogExtendedError(uint8_t bus, uint8_t address, const char* text, TAL2_STATUS status,
                                       int32_t usbErr);

/* Adaptor commands. `bus` and `address` serve the reports only; none takes the lock except
 * card detect, which records its result. */
TAL2_API TAL2_STATUS TAL2Prv_SetDataLED(void* handle, uint8_t bus, uint8_t address, uint32_t on,
                                        int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_SetVpp(void* handle, uint8_t bus, uint8_t address, uint32_t level,
                                    int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_GetCD(void* handle, uint8_t bus, uint8_t address, uint64_t* isCard,
                                   int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_SetAddress(void* handle, uint8_t bus, uint8_t address, _GARMIN_CARD card,
                                        uint32_t offset, int32_t* usbErr);
/* Sends the address only when `offset` is on a 1 MiB boundary. */
TAL2_API TAL2_STATUS TAL2Prv_AdjustGarmin(void* handle, uint8_t bus, uint8_t address, _GARMIN_CARD card,
                                          uint32_t offset, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_SetAddressLow(void* handle, uint8_t bus, uint8_t address, uint16_t low,
                                           int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_IncrementAddress(void* handle, uint8_t bus, uint8_t address, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_GetAddress(void* handle, uint8_t bus, uint8_t address, uint32_t* physical,
                                        int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_Init8Read(void* handle, uint8_t bus, uint8_t address, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_Init8Write(void* handle, uint8_t bus, uint8_t address, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_Read8(void* handle, uint8_t bus, uint8_t address, uint8_t* value,
                                   int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_Write8(void* handle, uint8_t bus, uint8_t address, uint8_t value,
                                    int32_t* usbErr);
/* `page` holds 4096 bytes. */
TAL2_API TAL2_STATUS TAL2Prv_Read8Page(void* handle, uint8_t bus, uint8_t address, uint8_t* page,
                                       int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_Write8Page(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                                        const uint8_t* page, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_ReadIID8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                                      uint32_t* iid, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_Erase8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                                    int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_EnterReadIID8(void* handle, uint8_t bus, uint8_t address,
                                           _MEMORY_TYPE memoryType, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2Prv_ResetCard8(void* handle, uint8_t bus, uint8_t address, _MEMORY_TYPE memoryType,
                                        int32_t* usbErr);
/* `version` holds at least 9 bytes. */
TAL2_API TAL2_STATUS TAL2Prv_GetFirmwareVersion(void* handle, uint8_t bus, uint8_t address, char* version,
                                                int32_t* usbErr);

#ifdef __cplusplus
}
#endif

#endif /* TAL2PRV_H */
