// Programming a data card: the `program` request, its pre-check and the
// library steps with the last-sector text.
#include "CardTexts.h"
#include "DataFile.h"
#include "RequestChecks.h"
#include "cardhost.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// 16 MiB, as large as the biggest card kind in CardTexts.cpp; a file of exactly this size passes.
constexpr uint64_t kMaxDataFile = 16777216;
constexpr std::size_t kMaxMetadata = 200;

std::string cut(const std::string& text) { return requestchecks::cutForLog(text); }

// atoi's reading of the text without its undefined overflow.
int leadingInt(const std::string& text) {
  // Text without a leading number gives 0 and "3x" gives 3. A number too large for int ends as
  // INT_MAX, which fern_preprogram then refuses.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

}  // namespace

// Passes three gates in order: reconnecting the adaptors, the pre-check, and the programming
// itself. Each failure fills reply["error"], and only a full pass fills reply["result"].
void cardhost::program(const Params& params, Json::Value& reply) {
  if (!fern_connectAllMk2s()) {
    reply["error"]["code"] = Mk2_INIT_FAILED;
    reply["error"]["message"] =
        "Failure talking with Mk2 programmer - possible fixes include: unplug usb, verify using powered hub, "
        "try "
        "again...[1]";
    ClearProgressInfo();
    return;
  }
  const int abbrprog = leadingInt(params.abbrprog);
  // The letter decides what follows: 'd' goes on, 'n' means the file did not open, 'p' a wrong
  // file size and 'q' a bad parameter.
  char check = fern_preprogram(params.datafile, abbrprog, params.metadata);
  // fern_program_ch takes bus and address as one byte each, so a number outside that range cannot
  // be carried to it and has to stop here.
  if (check == 'd' && !params.busAddrInRange) {
    Log(0,
        "The adaptor's bus or address is outside 0 to 255. This will require Quorvane Technical support to "
        "correct.");
    check = 'q';
  }
  if (check != 'd') {
    const int code = check == 'n' ? Mk2_DATAFILEMISSING : check == 'p' ? Mk2_DATAFILESIZE : Mk2_PARAMS_BAD;
    reply["error"]["code"] = code;
    reply["error"]["message"] = "Mk2 Programming setup has failed.";
    ClearProgressInfo();
    return;
  }
  Log(2, "cardhost programming has started.");
  // Any `erasecard` text other than "0", an empty one included, asks for the whole card to be
  // erased.
  const int result = fern_program_ch(params.bus, params.addr, params.datafile, abbrprog, params.metadata,
                                     params.uid, params.vers, params.media_id, params.erasecard != "0");
  if (result == Mk2_OK) {
    reply["result"]["code"] = Mk2_PROGRAMMING_PASSED;
    reply["result"]["message"] = "Mk2 Programming has passed.";
    Log(2, "cardhost programming has successfully completed. " +
               Json::valueToQuotedString(cut(params.uid).c_str()) + "_" +
               Json::valueToQuotedString(cut(params.vers).c_str()));
  } else {
    reply["error"]["code"] = Mk2_PROGRAMMING_FAILED;
    reply["error"]["message"] = "Mk2 Programming failed.";
    char adaptor[32];
    std::snprintf(adaptor, sizeof adaptor, "(0x%x_0x%x)", params.bus, params.addr);
    Log(0, std::string("cardhost ") + adaptor + " programming has failed. " + cut(params.uid) + "_" +
               cut(params.vers));
  }
}

// Tests what can be judged without the adaptor and returns the letter that program() maps to an
// error code. The file is closed again on return, so fern_program_ch opens it anew and repeats the
// checks that may have changed.
char cardhost::fern_preprogram(const std::string& datafile, int abbrprog, const std::string& metadata) {
  const DataFile file(datafile);
  if (!file.isOpen()) {
    Log(0, "Cannot open file: '" + cut(datafile) + "' for reading.");
    return 'n';
  }
  if (file.size() == 0 || file.size() > kMaxDataFile) {
    Log(0, "File size is wrong for: '" + cut(datafile) + "'. size found: " + std::to_string(file.size()) +
               " bytes");
    return 'p';
  }
  // The cast turns a negative number into a huge one, so one comparison refuses both ends: -1
  // becomes 4294967295, and 0 to 9 pass.
  if (static_cast<unsigned>(abbrprog) >= 10) {
    Log(0, "The fast programming option has a configurable parameter outside of expected range{0-10}: " +
               std::to_string(abbrprog) + ". This will require Quorvane Technical support to correct.");
    return 'q';
  }
  if (metadata.size() > kMaxMetadata) {
    Log(0, "A configurable parameter appears wrong. Header information length:" +
               std::to_string(metadata.size()) + " This will require Quorvane Technical support to correct.");
    return 'q';
  }
  return 'd';
}

// Detects the card, works out the sizes, and runs every refusing test before the first erase, so a
// refused request leaves the card's contents alone. From the image on, success and failure both
// run through the Disconnect at the end.
int cardhost::fern_program_ch(uint8_t bus, uint8_t address, const std::string& datafile, int abbrprog,
                              const std::string& metadata, const std::string& uid, const std::string& vers,
                              const std::string& mediaId, bool eraseWholeCard) {
  Log(3, "cardhost - starting programming of Mk2 " + CreateDeviceIDStr(bus, address));
  // Opened once: the size and the bytes written come from the same file.
  const DataFile file(datafile);
  if (!file.isOpen()) {
    Log(0, "cardhost program failed. Cannot open data file:'" + cut(datafile) + "' for reading.");
    return Mk2_FAILED;
  }
  int32_t usbErr = 0;
  _GARMIN_CARD card = 0;
  if (isErrorandLog(lib_.Autodetect(bus, address, &card, &usbErr), usbErr, "Autodetect -")) return Mk2_FAILED;
  uint32_t sectorKiB = 0, sizeMiB = 0;
  if (isErrorandLog(lib_.GetCardSectorSize(card, &sectorKiB), 0, "Mk2 card sectors")) return Mk2_FAILED;
  if (isErrorandLog(lib_.GetCardSize(card, &sizeMiB), 0, "Mk2 card size")) return Mk2_FAILED;
  // The library gives sectors in KiB and cards in MiB; from here on everything is in bytes, so 64
  // becomes 65536 and 8 becomes 8388608.
  const uint32_t sectorSize = sectorKiB * 1024;
  const uint32_t cardSize = sizeMiB * 1048576;
  const uint64_t dataSize = file.size();
  const uint32_t programSize =
      mk2texts::programSizeBytes(dataSize, cardSize, sectorSize, static_cast<unsigned>(abbrprog));
  Log(2, "Mk2 data size: " + std::to_string(dataSize) + "    program size: " + std::to_string(programSize));
  // `programSize` is already capped at the card, so it cannot show that the data is too long; the
  // uncapped size has to be compared.
  if (dataSize > cardSize) {
    Log(0, "cardhost program failed. The data size is larger than physical card size.");
    return Mk2_FAILED;
  }
  if (dataSize == 0) {
    // Emptied since the pre-check: programming blank bytes would only wipe the card.
    Log(0, "File size is wrong for: '" + cut(datafile) + "'. size found: 0 bytes");
    return Mk2_FAILED;
  }
  // Tested before any erase, because an orange-label card on an adaptor with unsuitable firmware
  // cannot be programmed correctly.
  if (!isMk2_OrangeCheckOK(card, bus, address)) {
    Log(0,
        "cardhost program failed. Your card requires an Orange label Mk2 adapter in order to program "
        "correctly.");
    return Mk2_FAILED;
  }

  bool passed = false;
  // Erased flash reads as 0xFF, so the part behind the data stays blank: 100000 bytes in an image
  // of 196608 leave 96608 bytes of 0xFF.
  std::vector<uint8_t> image(programSize, 0xFF);
  // The whole file is in memory before the card is touched; a short read skips the erases and
  // leaves `passed` false.
  if (file.readInto(image)) {
    last_prog().start(uid, vers, mediaId, programSize);
    // The erases only prepare: TAL2_Program finds and erases what is not blank.
    // Their done counts go to lengths of their own, so a failed erase cannot
    // move where the text goes.
    if (eraseWholeCard) {
      uint32_t length = cardSize;
      int32_t err = 0;
      lib_.Erase(bus, address, 0, &length, &err);
    } else {
      // The last sector is where the metadata text goes and the first is where the data begins;
      // the ones between are left to the Program step.
      uint32_t last = sectorSize, first = sectorSize;
      int32_t err = 0;
      lib_.Erase(bus, address, cardSize - sectorSize, &last, &err);
      err = 0;
      lib_.Erase(bus, address, 0, &first, &err);
    }
    uint32_t length = programSize;
    usbErr = 0;
    const TAL2_STATUS status = lib_.Program(bus, address, 0, &length, image.data(), &usbErr);
    // A card pulled out mid-write is no failure of the adaptor, but the card is not programmed.
    passed = !isErrorandLog(status, usbErr, "Mk2 program") && status == TAL2_SUCCESS;
    if (status == TAL2_ERROR_CARD_REMOVED) Log(0, "cardhost program failed. The card was removed.");

    // `programSize` never exceeds `cardSize`, so this cannot wrap. On a card of 8388608 bytes with
    // 65536-byte sectors, 8323072 programmed bytes leave just enough room; one sector more would
    // let the text overwrite data.
    const bool room = cardSize - programSize >= sectorSize;
    if (passed && !metadata.empty() && abbrprog >= 1 && room && metadata.size() <= sectorSize) {
      std::vector<uint8_t> sector(sectorSize, 0xFF);
      std::copy(metadata.begin(), metadata.end(), sector.begin());
      uint32_t sectorLength = sectorSize;
      usbErr = 0;
      // The result is logged but not put into `passed`: the data is already on the card, so a
      // failed text write does not fail the programming.
      isErrorandLog(lib_.Program(bus, address, cardSize - sectorSize, &sectorLength, sector.data(), &usbErr),
                    usbErr, "Mk2 write metadata");
    } else {
      Log(3, "cardhost metadata writing skipped for metadata:'" + metadata +
                 "'  abbrprog:" + std::to_string(abbrprog) + "   enoughroomoncard:" + (room ? "1" : "0"));
    }
  }
  usbErr = 0;
  // Runs after a failed programming too; a failed close turns a pass into a failure.
  if (isErrorandLog(lib_.Disconnect(bus, address, &usbErr), usbErr, "Mk2 close")) passed = false;
  return passed ? Mk2_OK : Mk2_FAILED;
}
