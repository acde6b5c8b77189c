#pragma once

#include <cstdint>
#include <vector>

namespace tal2 {

// Opaque to the library: each transport gives them its own meaning.
struct UsbDevice;
struct UsbHandle;

// libusb's return codes, so that code outside the libusb transport never needs its header.
enum UsbCode : int {
  kUsbSuccess = 0,
  kUsbErrorIo = -1,
  kUsbErrorInvalidParam = -2,
  kUsbErrorAccess = -3,
  kUsbErrorNoDevice = -4,
  kUsbErrorNotFound = -5,
  kUsbErrorBusy = -6,
  kUsbErrorTimeout = -7,
  kUsbErrorOverflow = -8,
  kUsbErrorPipe = -9,
  kUsbErrorInterrupted = -10,
  kUsbErrorNoMem = -11,
  kUsbErrorNotSupported = -12,
  kUsbErrorOther = -99,
};

struct UsbIds {
  uint16_t vendor = 0;
  uint16_t product = 0;
};

// Every USB call of the library goes through this seam: libusb in the product, an emulated
// adaptor in tests. Calls return 0 or a negative libusb code.
class UsbTransport {
 public:
  virtual ~UsbTransport() = default;

  virtual int Init() = 0;
  virtual void Exit() = 0;

  // The devices now on the buses; each stays valid until FreeDeviceList of the same vector.
  virtual int GetDeviceList(std::vector<UsbDevice*>& devices) = 0;
  virtual void FreeDeviceList(std::vector<UsbDevice*>& devices) = 0;
  virtual int GetIds(UsbDevice* device, UsbIds& ids) = 0;
  virtual uint8_t GetBusNumber(UsbDevice* device) = 0;
  virtual uint8_t GetDeviceAddress(UsbDevice* device) = 0;

  virtual int Open(UsbDevice* device, UsbHandle*& handle) = 0;
  virtual void Close(UsbHandle* handle) = 0;
  virtual int ClaimInterface(UsbHandle* handle, int interfaceNumber) = 0;
  virtual int ReleaseInterface(UsbHandle* handle, int interfaceNumber) = 0;
  // `transferred` gets the bytes moved; the library does not look at it.
  virtual int BulkTransfer(UsbHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                           unsigned int timeoutMs) = 0;
};

// The transport in use: the one a test installed, else DefaultTransport().
UsbTransport& Transport();

// Defined once per build of the library: libusb for the product, the emulator for its
// drop-in variant.
UsbTransport& DefaultTransport();

// Test hook, never exported: routes every USB call to `transport` (nullptr goes back to the
// default). The caller keeps `transport` alive while it is installed.
void UseTransport(UsbTransport* transport);

}  // namespace tal2
