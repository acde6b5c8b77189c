/*
 * Puts libusb behind UsbEnumerator, with ready() telling whether the context was made.
 */
#pragma once

#include "UsbEnumerator.h"

struct libusb_context;

// Owns one libusb context from construction to destruction.
class LibusbEnumerator : public UsbEnumerator {
 public:
  LibusbEnumerator();
  ~LibusbEnumerator() override;
  // A copy would hold the same context and exit it twice.
  LibusbEnumerator(const LibusbEnumerator&) = delete;
  LibusbEnumerator& operator=(const LibusbEnumerator&) = delete;

  bool ready() const override { return ctx_ != nullptr; }
  bool list(std::vector<UsbDeviceInfo>& devices) override;

 private:
  libusb_context* ctx_ = nullptr;
};
