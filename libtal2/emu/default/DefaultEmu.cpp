// The drop-in build of the library over the emulator: one adaptor on bus 1, address 5,
// holding a blank 16 MiB card, so a plug-in can be run against it without hardware.
#include "EmuUsb.h"

namespace tal2 {

UsbTransport& DefaultTransport() {
  static tal2emu::EmuUsb& usb = []() -> tal2emu::EmuUsb& {
    static tal2emu::EmuUsb bus;
    bus.SetLogging(false);
    bus.Plug(1, 5).Insert(tal2emu::EmuCard::OfKind(9));
    return bus;
  }();
  return usb;
}

}  // namespace tal2
