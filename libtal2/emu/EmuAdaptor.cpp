/*
 * Plays the adaptor's side of the command set against an in-memory card. Out receives either a
 * command or a page announced by 0x2A, Command acts on the first byte, and an answer waits in a
 * single slot until In collects it. Pages and erases count as units, and that count can trigger a
 * planned card removal.
 */
#include "EmuAdaptor.h"

#include <algorithm>
#include <cstring>

#include "UsbTransport.h"

namespace tal2emu {

namespace {
constexpr int kPage = 4096;

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
}  // namespace

uint64_t EmuAdaptor::CommandCount(uint8_t code) const {
  auto it = commands_.find(code);
  return it == commands_.end() ? 0 : it->second;
}

bool EmuAdaptor::IsUnitTransfer(uint8_t endpoint, const uint8_t* data, int length) const {
  // While a page is awaited only the length counts, since data may happen to begin with 0x52.
  if (endpoint == 0x02) return awaitingPage_ ? length == kPage : (length >= 1 && data[0] == 0x52);
  return replyIsPage_ && !reply_.empty();
}

void EmuAdaptor::Reply(std::vector<uint8_t> bytes, bool page) {
  // There is one slot, so a reply not yet collected is replaced.
  reply_ = std::move(bytes);
  replyIsPage_ = page;
}

void EmuAdaptor::UnitDone() {
  ++unitsDone_;
  // The limit is absolute: 2 more units asked for after 5 means removal at 7. It is then reset, so
  // a card inserted later stays.
  if (removeAt_ && unitsDone_ >= *removeAt_) {
    present_ = false;
    removeAt_.reset();
  }
}

void EmuAdaptor::Out(const uint8_t* data, int length) {
  if (length <= 0) return;
  if (awaitingPage_) {
    awaitingPage_ = false;
    // A transfer of another length ends the wait and is handled as a command.
    if (length == kPage) {
      if (CardPresent() && mode_ == Mode::Write) card_->ProgramBytes(current_, data, kPage, Vpp2());
      // The address advances even when nothing was programmed.
      current_ += kPage;
      Reply({0, 0, 0, 0});
      UnitDone();
      return;
    }
  }
  Command(data, length);
}

void EmuAdaptor::Command(const uint8_t* data, int length) {
  const uint8_t code = data[0];
  const uint8_t arg = length > 1 ? data[1] : 0;
  ++commands_[code];
  switch (code) {
    case 0x12:
      led_ = true;
      break;
    case 0x13:
      led_ = false;
      break;
    case 0x15:
      vpp_ = 1;
      break;
    case 0x16:
      vpp_ = 2;
      break;
    case 0x18:
      Reply({uint8_t(CardPresent() ? 0xFE : 0x01)});
      break;
    case 0x20: {
      uint8_t b = 0xFF;
      if (CardPresent()) card_->ReadBytes(current_, &b, 1);
      Reply({b});
      break;
    }
    case 0x22:
      if (CardPresent() && mode_ == Mode::Write) card_->ProgramBytes(current_, &arg, 1, Vpp2());
      break;
    case 0x28: {
      // Outside read mode the chips answer with their status, not with the array.
      std::vector<uint8_t> page(kPage, mode_ == Mode::Read ? 0xFF : 0x00);
      if (CardPresent() && mode_ == Mode::Read) card_->ReadBytes(current_, page.data(), kPage);
      current_ += kPage;
      Reply(std::move(page), true);
      break;
    }
    case 0x2A:
      awaitingPage_ = true;
      break;
    case 0x30:
      if (length >= 5) {
        current_ =
            uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
      } else if (length >= 3) {
        // The short form keeps the upper half: 0x00120000 with bytes 34 12 becomes 0x00121234.
        current_ = (current_ & 0xFFFF0000u) | uint32_t(data[1]) | uint32_t(data[2]) << 8;
      }
      break;
    case 0x31:
      ++current_;
      break;
    case 0x33:
      Reply(Le32(current_));
      break;
    case 0x40:
      mode_ = Mode::Read;
      break;
    case 0x42:
      mode_ = Mode::Write;
      break;
    case 0x50:
      Reply(Le32(CardPresent() ? card_->Identify(current_, arg) : 0xFFFFFFFF));
      break;
    case 0x52:
      if (CardPresent() && mode_ == Mode::Write) card_->EraseSector(current_, Vpp2());
      // The reply and the unit follow even if no sector was erased.
      Reply({0x80});
      UnitDone();
      break;
    case 0x60: {
      std::vector<uint8_t> text(8, 0);
      // An eight-character text fills the reply and leaves no terminator.
      std::memcpy(text.data(), firmware_.data(), std::min<size_t>(8, firmware_.size()));
      Reply(std::move(text));
      break;
    }
    default:
      break;  // 0x54, 0x56 and unknown codes change nothing the library can see
  }
}

int EmuAdaptor::In(uint8_t* data, int length, int* transferred) {
  if (reply_.empty()) return tal2::kUsbErrorTimeout;
  const int n = std::min<int>(length, int(reply_.size()));
  std::memcpy(data, reply_.data(), size_t(n));
  if (transferred) *transferred = n;
  const bool page = replyIsPage_;
  // A shorter read loses the remainder, because the whole reply is dropped.
  reply_.clear();
  replyIsPage_ = false;
  // A page read counts as a unit once collected, not when requested.
  if (page) UnitDone();
  return 0;
}

}  // namespace tal2emu
