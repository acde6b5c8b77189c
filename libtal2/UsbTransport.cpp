/*
 * Picks the transport for USB calls: the installed one, or the default while the pointer is null.
 */
#include "UsbTransport.h"

#include <atomic>

namespace tal2 {

namespace {
std::atomic<UsbTransport*> installed_{nullptr};
}

UsbTransport& Transport() {
  UsbTransport* t = installed_.load(std::memory_order_acquire);
  return t ? *t : DefaultTransport();
}

void UseTransport(UsbTransport* transport) { installed_.store(transport, std::memory_order_release); }

}  // namespace tal2
