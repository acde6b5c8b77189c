/* Card adaptor library: the C interface to the USB flash-card adaptor.
 *
 * Every function returns a TAL2_STATUS (0 success, bit 31 set for a failure) unless noted.
 * An adaptor is named by its USB bus number and device address, never by a table index.
 * `usbErr` receives libusb's return code when a libusb call fails and is left alone
 * otherwise, so callers set it to 0 first. Every buffer belongs to the caller; the library
 * keeps no caller pointer beyond the call and returns only constant texts. */
#ifndef TAL2_H
#define TAL2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAL2_API __attribute__((visibility("default")))

typedef uint32_t TAL2_STATUS;

#define TAL2_SUCCESS 0x00000000u
#define TAL2_ERROR_MEMORY_ALLOCATION 0x80000001u
#define TAL2_ERROR_INVALID_PARAMETER 0x80000002u
#define TAL2_ERROR_INVALID_HANDLE 0x80000003u
#define TAL2_ERROR_INVALID_DEVICE_INDEX 0x80000021u
#define TAL2_ERROR_DEVICE_NOT_IN_LIST 0x80000022u
#define TAL2_ERROR_MULTIPLE_DEVICES 0x80000023u
#define TAL2_ERROR_DEVICE_NOT_IN_NEW_LIST 0x80000024u
#define TAL2_ERROR_DEVICE_NOT_CONNECTED 0x80000025u
#define TAL2_ERROR_DEVICE_BUSY 0x80000026u
#define TAL2_ERROR_INVALID_CARD 0x80000040u
#define TAL2_ERROR_INVALID_MEMORY_TYPE 0x80000041u
#define TAL2_ERROR_CARD_NOT_DEFINED 0x80000042u
#define TAL2_ERROR_OUT_OF_BOUNDS 0x80000043u
#define TAL2_ERROR_INVALID_START 0x80000044u
#define TAL2_ERROR_INVALID_SIZE 0x80000045u
#define TAL2_ERROR_CARD_REMOVED 0x80000046u
#define TAL2_ERROR_AUTODETECT_INTEL_AMD 0x80000047u
#define TAL2_ERROR_AUTODETECT_UNKNOWN_IID 0x80000048u
#define TAL2_ERROR_ABORTED 0x80000080u
#define TAL2_ERROR_BLANKCHECK_FAILED 0x80000081u
#define TAL2_ERROR_VERIFY_FAILED 0x80000082u
#define TAL2_ERROR_ALREADY_PROGRAMMED 0x80000083u
#define TAL2_ERROR_LIBUSB 0x80000100u

/* Card kind 0 (none) to 9, the card layouts of the card table. */
typedef uint32_t _GARMIN_CARD;

/* Flash memory type 0 to 5: "Unknown", "SRAM", "Intel Series 1", "Intel Series 2",
 * "AMD Series C/D", "Intel Strata". */
typedef uint32_t _MEMORY_TYPE;

/* The operation reported to the progress callback. */
typedef uint32_t _OPERATION;
#define TAL2_OPERATION_ERASE 1u
#define TAL2_OPERATION_BLANKCHECK 2u
#define TAL2_OPERATION_WRITE 3u
#define TAL2_OPERATION_VERIFY 4u
#define TAL2_OPERATION_READ 5u

/* Library version, most significant first. */
typedef struct _GET_VERSION {
  uint32_t dwMajor;
  uint32_t dwMinor;
  uint32_t dwRelease;
  uint32_t dwBuild;
} _GET_VERSION;

/* Progress of the running operation; done and total count bytes. */
typedef void (*TAL2_OPERATION_CALLBACK)(uint8_t bus, uint8_t address, _OPERATION operation, uint32_t done,
                                        uint32_t total);

/* A failure report; `text` is the library's and valid only during the call. Runs on the
 * calling thread, sometimes while the library holds its lock: it must not call a function
 * that takes the lock (anything but the texts, the version and the card tables). */
typedef void (*TAL2_EXTENDED_ERROR_CALLBACK)(uint8_t bus, uint8_t address, const char* text,
                                             TAL2_STATUS status, int32_t usbErr);

/* Set-up, tear-down and callbacks. */
TAL2_API TAL2_STATUS TAL2_Initialize(int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Terminate(int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_GetVersion(_GET_VERSION* version);
TAL2_API TAL2_STATUS TAL2_SetOperationCallback(TAL2_OPERATION_CALLBACK callback);
TAL2_API TAL2_STATUS TAL2_SetExtendedErrorCallback(TAL2_EXTENDED_ERROR_CALLBACK callback);
/* Constant text of a status; "Unknown" for a value outside the table. */
TAL2_API const char* TAL2_GetErrorText(TAL2_STATUS status);
/* Constant text of a libusb code, or NULL for a code the library does not know. */
TAL2_API const char* TAL2_GetlibusbErrorText(int32_t usbErr);

/* Device list and records. */
TAL2_API TAL2_STATUS TAL2_RefreshDeviceList(int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_GetDevices(uint32_t* count);
TAL2_API TAL2_STATUS TAL2_GetBus(uint32_t index, uint8_t* bus);
TAL2_API TAL2_STATUS TAL2_GetAddress(uint32_t index, uint8_t* address);
TAL2_API TAL2_STATUS TAL2_GetDeviceIndex(uint8_t bus, uint8_t address, uint32_t* index);
TAL2_API TAL2_STATUS TAL2_GetHandle(uint8_t bus, uint8_t address, void** handle);
TAL2_API TAL2_STATUS TAL2_GetIsCard(uint8_t bus, uint8_t address, uint64_t* isCard);
TAL2_API TAL2_STATUS TAL2_GetIsOperation(uint8_t bus, uint8_t address, uint64_t* isOperation);
TAL2_API TAL2_STATUS TAL2_GetCard(uint8_t bus, uint8_t address, _GARMIN_CARD* card);
TAL2_API TAL2_STATUS TAL2_SetCard(uint8_t bus, uint8_t address, const _GARMIN_CARD* card);
/* `service` holds at least 65 bytes. */
TAL2_API TAL2_STATUS TAL2_GetService(uint8_t bus, uint8_t address, char* service);
/* At most 64 characters. */
TAL2_API TAL2_STATUS TAL2_SetService(uint8_t bus, uint8_t address, const char* service);

/* Connection and adaptor-level commands. */
TAL2_API TAL2_STATUS TAL2_Connect(uint8_t bus, uint8_t address, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Disconnect(uint8_t bus, uint8_t address, int32_t* usbErr);
/* `version` holds at least 9 bytes. */
TAL2_API TAL2_STATUS TAL2_GetFirmwareVersion(uint8_t bus, uint8_t address, char* version, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_GetCD(uint8_t bus, uint8_t address, uint64_t* isCard, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_SetDataLED(uint8_t bus, uint8_t address, uint32_t on, int32_t* usbErr);

/* Card identification and card tables. Sizes are in MiB, sector sizes in KiB. */
TAL2_API TAL2_STATUS TAL2_GetCardMemoryType(_GARMIN_CARD card, _MEMORY_TYPE* memoryType);
TAL2_API TAL2_STATUS TAL2_GetCardSize(_GARMIN_CARD card, uint32_t* sizeMiB);
TAL2_API TAL2_STATUS TAL2_GetCardSectorSize(_GARMIN_CARD card, uint32_t* sectorKiB);
/* `name` holds at least 15 bytes. */
TAL2_API TAL2_STATUS TAL2_GetMemoryType(_MEMORY_TYPE memoryType, char* name);
TAL2_API TAL2_STATUS TAL2_ReadIID(uint8_t bus, uint8_t address, uint32_t offset, uint32_t* iid,
                                  int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Autodetect(uint8_t bus, uint8_t address, _GARMIN_CARD* card, int32_t* usbErr);

/* Card operations. `length` is the requested length on entry and the bytes done on return. */
TAL2_API TAL2_STATUS TAL2_Erase(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                                int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_BlankCheck(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                                     int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Write(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                                const uint8_t* data, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Verify(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                                 const uint8_t* data, int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Read(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length, uint8_t* data,
                               int32_t* usbErr);
TAL2_API TAL2_STATUS TAL2_Program(uint8_t bus, uint8_t address, uint32_t start, uint32_t* length,
                                  const uint8_t* data, int32_t* usbErr);
/* Asks the operation running on the adaptor to stop at its next unit; does not wait. */
TAL2_API TAL2_STATUS TAL2_Cancel(uint8_t bus, uint8_t address);

#ifdef __cplusplus
}
#endif

#endif /* TAL2_H */
