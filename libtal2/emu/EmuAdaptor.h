#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EmuCard.h"

namespace tal2emu {

// The adaptor's side of the command set: commands arrive on OUT 0x02, replies wait for
// an IN on 0x81. Not thread-safe by itself; EmuUsb serialises every call.
class EmuAdaptor {
 public:
  enum class Mode { Idle, Read, Write };

  EmuAdaptor(uint8_t bus, uint8_t address) : bus_(bus), address_(address) {}

  uint8_t Bus() const { return bus_; }
  uint8_t Address() const { return address_; }

  void Insert(EmuCard card) {
    card_ = std::move(card);
    present_ = true;
  }
  // The card leaves the slot; its memory stays readable through Card().
  void RemoveCard() { present_ = false; }
  bool CardPresent() const { return present_ && card_.has_value(); }
  EmuCard& Card() { return *card_; }

  void SetFirmware(std::string text) { firmware_ = std::move(text); }
  // A unit is one page moved in either direction or one sector erased, as the card
  // operations count them. The card is pulled out once `units` more units have completed.
  void RemoveCardAfterUnits(uint64_t units) { removeAt_ = unitsDone_ + units; }

  bool Led() const { return led_; }
  int Vpp() const { return vpp_; }
  Mode CurrentMode() const { return mode_; }
  uint32_t CurrentAddress() const { return current_; }
  uint64_t UnitsDone() const { return unitsDone_; }
  // How often a command code arrived.
  uint64_t CommandCount(uint8_t code) const;

  // True when this transfer carries a unit: a page of data, or an erase command.
  bool IsUnitTransfer(uint8_t endpoint, const uint8_t* data, int length) const;

  void Out(const uint8_t* data, int length);
  // Gives the pending reply; a time-out when none waits.
  int In(uint8_t* data, int length, int* transferred);

 private:
  void Command(const uint8_t* data, int length);
  void UnitDone();
  void Reply(std::vector<uint8_t> bytes, bool page = false);
  bool Vpp2() const { return vpp_ == 2; }

  uint8_t bus_;
  uint8_t address_;
  std::optional<EmuCard> card_;
  bool present_ = false;
  std::string firmware_ = "2.07.113";
  bool led_ = false;
  int vpp_ = 1;
  Mode mode_ = Mode::Idle;
  uint32_t current_ = 0;
  std::vector<uint8_t> reply_;
  bool replyIsPage_ = false;
  bool awaitingPage_ = false;
  uint64_t unitsDone_ = 0;
  std::optional<uint64_t> removeAt_;
  std::map<uint8_t, uint64_t> commands_;
};

}  // namespace tal2emu
