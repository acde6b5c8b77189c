// The drop-in build of the library over the emulator: one adaptor on bus 1, address 5,
// holding a blank 16 MiB card, so a plug-in can be run against it without hardware.
//
// Test settings (environment), for tests that run the plug-in as a child process:
//   KEL_TEST_CARD_ADAPTOR="BUS:ADDRESS"  where the adaptor sits (the service's test bus
//                                        reads the same setting);
//   TAL2_EMU_CARD_FILE=PATH              the card's bytes are written there (whole, by
//                                        rename) whenever a handle closes after the card
//                                        was erased, read or written; each time adds a line
//                                        to PATH.writes;
//   TAL2_EMU_REMOVE_TRIGGER=PATH with TAL2_EMU_HOLD_AT_PAGE=N
//                                        the N-th page written is held until PATH exists;
//                                        from then on the card is out of the slot.
#include "EmuUsb.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tal2 {

namespace {

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void writeCard(tal2emu::EmuAdaptor& adaptor, const std::string& path) {
  const std::string part = path + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return;
  const auto& memory = adaptor.Card().Memory();
  const bool ok = std::fwrite(memory.data(), 1, memory.size(), f) == memory.size();
  if (std::fclose(f) != 0 || !ok || std::rename(part.c_str(), path.c_str()) != 0) return;
  if (std::FILE* log = std::fopen((path + ".writes").c_str(), "a")) {
    std::fputs("written\n", log);
    std::fclose(log);
  }
}

// Watches the one adaptor for the test settings; lives as long as the bus.
struct Watch {
  std::string cardFile = setting("TAL2_EMU_CARD_FILE");
  std::string trigger = setting("TAL2_EMU_REMOVE_TRIGGER");
  unsigned long holdAtPage = std::strtoul(setting("TAL2_EMU_HOLD_AT_PAGE").c_str(), nullptr, 10);
  uint64_t writtenUnits = 0;
  unsigned long pages = 0;
  bool removed = false;

  void onUnit(tal2emu::EmuAdaptor& adaptor) {
    if (trigger.empty() || removed) return;
    if (adaptor.CurrentMode() == tal2emu::EmuAdaptor::Mode::Write && ++pages == holdAtPage) {
      // Bounded, so that a test that never pulls the card cannot hang the plug-in.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!exists(trigger) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (exists(trigger)) {
      adaptor.RemoveCard();
      removed = true;
    }
  }
  void onClose(tal2emu::EmuAdaptor& adaptor) {
    if (cardFile.empty() || adaptor.UnitsDone() == writtenUnits) return;
    writtenUnits = adaptor.UnitsDone();
    writeCard(adaptor, cardFile);
  }
};

}  // namespace

UsbTransport& DefaultTransport() {
  static tal2emu::EmuUsb& usb = []() -> tal2emu::EmuUsb& {
    static tal2emu::EmuUsb bus;
    static Watch watch;
    unsigned busNumber = 1, address = 5;
    char rest = 0;
    const std::string where = setting("KEL_TEST_CARD_ADAPTOR");
    if (!where.empty() && (std::sscanf(where.c_str(), "%u:%u%c", &busNumber, &address, &rest) != 2 ||
                           busNumber > 255 || address > 255)) {
      busNumber = 1;
      address = 5;
    }
    bus.SetLogging(false);
    bus.Plug(static_cast<uint8_t>(busNumber), static_cast<uint8_t>(address))
        .Insert(tal2emu::EmuCard::OfKind(9));
    bus.SetUnitHook([](tal2emu::EmuAdaptor& a) { watch.onUnit(a); });
    bus.SetCloseHook([](tal2emu::EmuAdaptor& a) { watch.onClose(a); });
    return bus;
  }();
  return usb;
}

}  // namespace tal2
