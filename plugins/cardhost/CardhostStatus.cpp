// Adaptor status (`getstatus`, /status) and the card descriptions in it.
#include "CardTexts.h"
#include "cardhost.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

const char* const kStatusPending =
    "<html><body bgcolor='#EEECE1' lang=EN-US><h1>Mk2 plugin</h1><br>Hardware status in "
    "process...</body></html>";

const char* const kIncompatible =
    " >>Incompatible<< you have newer 3.3v card with older Mk2 firmware.  Upgrade Mk2 to the orange label "
    "version.";

// The steady clock does not jump when the system time is set, so differences between two readings
// stay valid; a reading is no calendar time.
int64_t monotonicSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void cardhost::getstatus(Json::Value& reply) {
  // Must be read before taking the lock. If it reads 7 and a scan makes it 8 during the wait, the
  // two differ; read under the lock, they would always match.
  const uint64_t scansBefore = statusScans_;
  std::lock_guard<std::mutex> lock(statusMutex_);
  // A request that waited while another one scanned takes that scan's result, so
  // that no request waits for more than one scan however many queue up: with
  // adaptors that do not answer, each scan spends seconds on USB time-outs.
  const bool scannedMeanwhile = statusScans_ != scansBefore;
  // A rebuild reconnects every adaptor, which would cancel a running card operation.
  if (!scannedMeanwhile && !busy_ && (jsonStatus_.empty() || isHWQueryOKTooDo())) fern_allstatus();
  // Copied while the lock is held. During a card operation this is the last status kept, which may
  // still be empty.
  reply = jsonStatus_;
}

// Unlike getstatus, this ignores the age of the last scan: each call scans unless a card operation
// runs, and the pending page appears only when no status is kept.
void cardhost::getStatusJSON(std::string& text) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  if (!busy_) fern_allstatus();
  text = jsonStatus_.empty() ? std::string(kStatusPending) : jsonStatus_.toStyledString();
}

bool cardhost::isHWQueryOKTooDo() const {
  // Zero means that no scan has completed. With a last scan at second 100, second 105 is still too
  // early and 106 is the first to allow another.
  return lastStatusTime_ == 0 || lastStatusTime_ < monotonicSeconds() - 5;
}

// Rebuilds `jsonStatus_`; both callers hold `statusMutex_`, and a new caller must too.
void cardhost::fern_allstatus() {
  // The destructor counts the scan on every way out, early returns included, so requests that
  // waited behind a failed scan do not each repeat it.
  struct Counted {
    std::atomic<uint64_t>& scans;
    ~Counted() { ++scans; }
  } counted{statusScans_};
  if (!libInitialized_) {
    Log(0, "cardhost status failed. Library isn't initialized.");
    return;
  }
  // A failed connect returns before the clear, so the previous status survives.
  if (!fern_connectAllMk2s()) return;
  jsonStatus_.clear();
  uint32_t count = 0;
  if (isErrorandLog(lib_.GetDevices(&count), 0, "device count")) return;
  // With no adaptor, the status holds just an empty "result" array.
  if (count != 0) {
    jsonStatus_["jsonrpc"] = "2.0";
    jsonStatus_["id"] = "0";
  }
  Json::Value result(Json::arrayValue);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bus = 0, address = 0;
    if (isErrorandLog(lib_.GetBus(i, &bus), 0, "Mk2 bus lookup")) return;
    if (isErrorandLog(lib_.GetAddress(i, &address), 0, "Mk2 address lookup")) return;
    Json::Value entry(Json::objectValue);
    fern_status_ch(bus, address, entry);
    result.append(entry);
  }
  jsonStatus_["result"] = result;
  // Set only at the end, so a scan that broke off does not start the waiting time of
  // isHWQueryOKTooDo.
  lastStatusTime_ = monotonicSeconds();
}

// Fills what it can and carries on after each failure, so one unreadable value does not hide the
// others. A later failure replaces an earlier code; fern_allstatus uses only the entry.
int cardhost::fern_status_ch(uint8_t bus, uint8_t address, Json::Value& entry) {
  int result = Mk2_OK;
  int32_t usbErr = 0;
  _GARMIN_CARD card = 0;
  isErrorandLog(lib_.Autodetect(bus, address, &card, &usbErr), usbErr, "Autodetect");
  // A failed Autodetect is logged and no more; the kind used from here on is the one GetCard
  // gives.
  if (isErrorandLog(lib_.GetCard(bus, address, &card), 0, "Mk2 get card type"))
    result = Mk2_NO_CARD_FOUND;
  else
    entry["bus_addr"] = CreateDeviceIDStr(bus, address);
  uint32_t sizeMiB = 0;
  if (isErrorandLog(lib_.GetCardSize(card, &sizeMiB), 0, "Mk2 card size")) {
    result = Mk2_CARD_FAILED;
  } else {
    entry["carddesc"] = GetCardDesc(card, bus, address);
    entry["cardstyle"] = getFWversion(bus, address).empty() ? "bad Mk2 driver" : "Garmin";
  }
  _MEMORY_TYPE memoryType = 0;
  if (isErrorandLog(lib_.GetCardMemoryType(card, &memoryType), 0, "Mk2 get memory type")) {
    result = Mk2_CARD_FAILED;
  } else {
    entry["memorytype"] = Json::UInt(memoryType);
    // Widened before multiplying and sent as decimal text: 16 MiB becomes "16777216".
    entry["cardsizebytes"] = std::to_string(uint64_t(sizeMiB) * 1048576);
  }
  char firmware[20] = {};
  usbErr = 0;
  if (lib_.GetFirmwareVersion(bus, address, firmware, &usbErr) == TAL2_SUCCESS) {
    entry["quorlinkdll"] = std::string(firmware);
    entry["techsupportdesc"] = GetTechSupportCardDesc(card, bus, address);
  }
  entry["lastupdateGMT"] = mk2texts::ctimeText(std::time(nullptr));
  return result;
}

std::string cardhost::GetCardDesc(_GARMIN_CARD card, uint8_t bus, uint8_t address) {
  // Only the text of kind 9 depends on label and compatibility, so other kinds skip the firmware
  // and IID queries.
  if (card != 9) return mk2texts::cardDescription(card, false, true);
  return mk2texts::cardDescription(card, isOrangeCard(card, bus, address),
                                   isMk2_OrangeCheckOK(card, bus, address));
}

std::string cardhost::getCardString(_GARMIN_CARD card) { return mk2texts::cardPartText(card); }

// The helpers keep no results: with a card present, the IID is read three times for one text, so
// this is costly on a slow adaptor.
std::string cardhost::GetTechSupportCardDesc(_GARMIN_CARD card, uint8_t bus, uint8_t address) {
  std::string text = getPluginName() + " v:" + getVersion();
  text += " Mk2 firmware v:" + getFWversion(bus, address);
  text += std::string(" isMk2Orange: ") + (isOrangeMk2(bus, address) ? "1" : "0");
  text += " Card:" + getCardString(card) + "  TAL version:" + getVersionTAL();
  if (card != 0) {
    char iid[32];
    std::snprintf(iid, sizeof iid, " IID:0x%X", getIID(bus, address));
    text += iid;
    text += std::string(" isOrangeCard: ") + (isOrangeCard(card, bus, address) ? "1" : "0");
    if (!isMk2_OrangeCheckOK(card, bus, address)) text += kIncompatible;
  }
  return text;
}

bool cardhost::isOrangeCard(_GARMIN_CARD card, uint8_t bus, uint8_t address) {
  // The kind is tested first, so no IID is read without a card; a failed read gives 0, which does
  // not match.
  return card != 0 && getIID(bus, address) == mk2texts::kOrangeCardIID;
}

bool cardhost::isOrangeMk2(uint8_t bus, uint8_t address) {
  try {
    return mk2texts::isOrangeFirmwareDate(CnvrtFWDatetoptime(getFWversion(bus, address)));
  } catch (const std::exception& e) {
    Log(0, std::string("Mk2 compatibility exception caught: ") + e.what());
    return false;
  }
}

bool cardhost::isMk2_OrangeCheckOK(_GARMIN_CARD card, uint8_t bus, uint8_t address) {
  // Only an orange card on a non-orange adaptor fails. The firmware is asked for only once the
  // card proves orange.
  return !(isOrangeCard(card, bus, address) && !isOrangeMk2(bus, address));
}

std::time_t cardhost::CnvrtFWDatetoptime(const std::string& firmware) {
  try {
    return mk2texts::firmwareDate(firmware);
  } catch (const std::exception& e) {
    Log(0, std::string("Mk2 firmware check exception caught: ") + e.what());
    return 0;
  }
}

std::string cardhost::getFWversion(uint8_t bus, uint8_t address) {
  // Zero-filled, so a call that writes nothing gives an empty text, which fern_status_ch reports
  // as a bad driver.
  char firmware[10] = {};
  int32_t usbErr = 0;
  isErrorandLog(lib_.GetFirmwareVersion(bus, address, firmware, &usbErr), usbErr, "TAL2_GetFirmwareVersion");
  return firmware;
}

uint32_t cardhost::getIID(uint8_t bus, uint8_t address) {
  uint32_t iid = 0;
  int32_t usbErr = 0;
  if (isErrorandLog(lib_.ReadIID(bus, address, 0, &iid, &usbErr), usbErr, "TAL2_ReadIID")) return 0;
  return iid;
}

std::string cardhost::getVersionTAL() {
  _GET_VERSION version{};
  if (isErrorandLog(lib_.GetVersion(&version), 0, "TAL2_GetVersion")) return std::string();
  // Four ints of at most 11 characters, three dots and the terminator need 48 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(version.dwMajor), int(version.dwMinor),
                int(version.dwRelease), int(version.dwBuild));
  return text;
}
