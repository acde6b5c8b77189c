// The product's transport: libusb-1.0's default context. The only code that calls libusb.
#include <libusb.h>

#include "UsbTransport.h"

namespace tal2 {

namespace {

// UsbDevice and UsbHandle pointers given out here are libusb pointers under another type, so they
// must come from this transport and never be dereferenced as they stand.
libusb_device* Dev(UsbDevice* d) { return reinterpret_cast<libusb_device*>(d); }
libusb_device_handle* Hdl(UsbHandle* h) { return reinterpret_cast<libusb_device_handle*>(h); }

class LibusbTransport final : public UsbTransport {
 public:
  int Init() override {
    int rc = libusb_init(nullptr);
    // The option needs the default context, so it follows a successful init; a failure code goes
    // back as libusb gave it.
    if (rc == 0) libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    return rc;
  }

  void Exit() override { libusb_exit(nullptr); }

  int GetDeviceList(std::vector<UsbDevice*>& devices) override {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(nullptr, &list);
    // A negative count is a libusb error code; the caller's vector is then untouched.
    if (n < 0) return int(n);
    // This drops old pointers without releasing their references, so a filled vector must go
    // through FreeDeviceList first.
    devices.clear();
    // Each device keeps a reference of its own, so the list itself can go at once.
    for (ssize_t i = 0; i < n; ++i)
      devices.push_back(reinterpret_cast<UsbDevice*>(libusb_ref_device(list[i])));
    // The 1 gives up the list's own reference on each device; the one taken in the loop keeps it
    // valid until FreeDeviceList.
    libusb_free_device_list(list, 1);
    return 0;
  }

  void FreeDeviceList(std::vector<UsbDevice*>& devices) override {
    // An open handle holds its own device reference, so it outlives this release.
    for (UsbDevice* d : devices) libusb_unref_device(Dev(d));
    devices.clear();
  }

  int GetIds(UsbDevice* device, UsbIds& ids) override {
    libusb_device_descriptor desc{};
    int rc = libusb_get_device_descriptor(Dev(device), &desc);
    // The output is written on success only, as in Open.
    if (rc == 0) ids = UsbIds{desc.idVendor, desc.idProduct};
    return rc;
  }

  uint8_t GetBusNumber(UsbDevice* device) override { return libusb_get_bus_number(Dev(device)); }
  uint8_t GetDeviceAddress(UsbDevice* device) override { return libusb_get_device_address(Dev(device)); }

  int Open(UsbDevice* device, UsbHandle*& handle) override {
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(Dev(device), &h);
    if (rc == 0) handle = reinterpret_cast<UsbHandle*>(h);
    return rc;
  }

  void Close(UsbHandle* handle) override { libusb_close(Hdl(handle)); }
  int ClaimInterface(UsbHandle* handle, int n) override { return libusb_claim_interface(Hdl(handle), n); }
  int ReleaseInterface(UsbHandle* handle, int n) override { return libusb_release_interface(Hdl(handle), n); }

  int BulkTransfer(UsbHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned int timeoutMs) override {
    // After a time-out, part of the data may have moved, so `transferred` matters even with an
    // error code.
    return libusb_bulk_transfer(Hdl(handle), endpoint, data, length, transferred, timeoutMs);
  }
};

}  // namespace

UsbTransport& DefaultTransport() {
  static LibusbTransport transport;
  return transport;
}

}  // namespace tal2
