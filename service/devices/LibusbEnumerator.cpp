/*
 * Lists the USB devices on the bus as plain ids and positions, using a libusb context made once in
 * the constructor. If that fails, the object stays usable but list returns false.
 */
#include "LibusbEnumerator.h"

#include "wisplog.h"

#include <libusb.h>

#include <memory>

LibusbEnumerator::LibusbEnumerator() {
  if (libusb_init(&ctx_) < 0) {
    ctx_ = nullptr;
    wisplog::GetInstance()->Log(LL_ERROR, "", "Unable to initialize usb context: \n");
    return;
  }
  const libusb_version* v = libusb_get_version();
  wisplog::GetInstance()->LogFmt(LL_INFO, "", "LIBUSB_API_VERSION: %d.%d.%d.%d", v->major, v->minor, v->micro,
                                 v->nano);
}

LibusbEnumerator::~LibusbEnumerator() {
  if (ctx_) libusb_exit(ctx_);
}

bool LibusbEnumerator::list(std::vector<UsbDeviceInfo>& devices) {
  devices.clear();
  if (!ctx_) return false;
  libusb_device** raw = nullptr;
  const ssize_t count = libusb_get_device_list(ctx_, &raw);
  if (count < 0) return false;
  const auto freeList = [](libusb_device** l) { libusb_free_device_list(l, 1); };
  // Frees the list on every way out, and the 1 passed to libusb also drops its reference on each
  // device. The results are copied values, so they outlive it.
  std::unique_ptr<libusb_device*, decltype(freeList)> owned(raw, freeList);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(raw[i], &desc) != 0) continue;
    UsbDeviceInfo info;
    info.vendorId = desc.idVendor;
    info.productId = desc.idProduct;
    info.bus = libusb_get_bus_number(raw[i]);
    info.address = libusb_get_device_address(raw[i]);
    devices.push_back(info);
  }
  return true;
}
