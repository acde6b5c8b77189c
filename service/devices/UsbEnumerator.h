#pragma once

#include <cstdint>
#include <vector>

struct UsbDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t bus = 0;
  uint8_t address = 0;
};

// The devices on the USB bus. The libusb implementation is the live one;
// tests list the adaptors they plug in.
class UsbEnumerator {
 public:
  virtual ~UsbEnumerator() = default;
  // False when the bus cannot be reached at all (no context).
  virtual bool ready() const = 0;
  // The devices in enumeration order; false when the list is not available.
  virtual bool list(std::vector<UsbDeviceInfo>& devices) = 0;
};
