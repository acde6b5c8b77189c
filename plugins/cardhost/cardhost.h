#pragma once

#include "ProgressRecord.h"
#include "Tal2Library.h"
#include "oopsrv.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

// The plug-in that drives the USB card adaptors through libtal2: adaptor
// status (`getstatus`, /status), card programming (`program` with
// `getprogress`), and the placeholders `verify` and `read`.
class cardhost : public oopsrv {
 public:
  enum Mk2_RETURNS {
    Mk2_OK = 100,
    Mk2_FAILED = 101,
    Mk2_CARD_FAILED = 103,
    Mk2_NO_CARD_FOUND = 104,
    Mk2_INIT_FAILED = 105,
    Mk2_PROGRAMMING_STARTED = 107,
    Mk2_PROGRAMMING_PASSED = 108,
    Mk2_PROGRAMMING_FAILED = 109,
    Mk2_DATAFILEMISSING = 110,
    Mk2_DATAFILEREADERROR = 111,
    Mk2_DATAFILESIZE = 112,
    Mk2_PARAMS_BAD = 113,
    Mk2_CONNECT_FAILED = 115,
    Mk2_VERIFY_PASSED = 116,
    Mk2_READ_OK = 117,
    Mk2_UNKNOWN_COMMAND = 118,
  };
  using LAST_PROGRESS = ::LAST_PROGRESS;

  // The parameters of a request, read through their text forms.
  struct Params {
    uint8_t bus = 0;
    uint8_t addr = 0;
    bool busAddrInRange = true;  // both fit a byte; otherwise they would name another adaptor
    std::string uid, vers, media_id, datafile, abbrprog, metadata, readsize, erasecard;
  };

  // Initialises the library, registers its callbacks and builds the status once.
  cardhost();
  ~cardhost() override;

  OOP_SRV_STATE starthttpserver(const std::string& documentRoot, const std::string& threads,
                                const std::string& ports) override;
  void ResponseRequiredCB(const Json::Value& request, Json::Value& reply) override;
  void getStatusJSON(std::string& text) override;
  void shutdownnow() override;
  std::string getVersion() const override;
  std::string getPluginName() const override;

  // True when the call failed (status other than 0 and card-removed, or a libusb
  // code); the failure is logged with the label.
  // `usbErr` is taken by reference so that it is read after the call in the first
  // argument has stored its code.
  bool isErrorandLog(TAL2_STATUS status, const int32_t& usbErr, const std::string& label);
  static std::string CreateDeviceIDStr(uint8_t bus, uint8_t address);
  // Disconnects, refreshes the list and connects every adaptor; false when the
  // library is not ready or the list cannot be read.
  bool fern_connectAllMk2s();
  // Cancels what runs on each connected adaptor and disconnects it.
  void fern_DisconnectAllMk2s();

  // The process-wide progress record the library's callback feeds.
  static ProgressRecord& last_prog();
  static Params readParams(const Json::Value& request);

  bool libInitialized() const { return libInitialized_; }

 private:
  // Requests.
  void program(const Params& params, Json::Value& reply);
  void getstatus(Json::Value& reply);
  static void getprogress(Json::Value& reply);
  // A card operation may start only when no other runs and no status rebuild is in progress.
  bool beginCardOperation();
  void endCardOperation() { busy_ = false; }

  // Programming.
  char fern_preprogram(const std::string& datafile, int abbrprog, const std::string& metadata);
  int fern_program_ch(uint8_t bus, uint8_t address, const std::string& datafile, int abbrprog,
                      const std::string& metadata, const std::string& uid, const std::string& vers,
                      const std::string& mediaId, bool eraseWholeCard);
  static void ClearProgressInfo() { last_prog().clear(); }

  // Status and card descriptions.
  void fern_allstatus();
  int fern_status_ch(uint8_t bus, uint8_t address, Json::Value& entry);
  bool isHWQueryOKTooDo() const;
  std::string GetCardDesc(_GARMIN_CARD card, uint8_t bus, uint8_t address);
  static std::string getCardString(_GARMIN_CARD card);
  std::string GetTechSupportCardDesc(_GARMIN_CARD card, uint8_t bus, uint8_t address);
  bool isOrangeCard(_GARMIN_CARD card, uint8_t bus, uint8_t address);
  bool isOrangeMk2(uint8_t bus, uint8_t address);
  bool isMk2_OrangeCheckOK(_GARMIN_CARD card, uint8_t bus, uint8_t address);
  std::time_t CnvrtFWDatetoptime(const std::string& firmware);
  std::string getFWversion(uint8_t bus, uint8_t address);
  uint32_t getIID(uint8_t bus, uint8_t address);
  std::string getVersionTAL();

  static void progressCallback(uint8_t bus, uint8_t address, _OPERATION operation, uint32_t done,
                               uint32_t total);
  static void extendedErrorCallback(uint8_t bus, uint8_t address, const char* text, TAL2_STATUS status,
                                    int32_t usbErr);

  Tal2Library lib_;
  Json::Value jsonStatus_;
  // Monotonic seconds of the last complete rebuild, 0 before the first, so that a
  // change of the wall clock cannot freeze the status.
  int64_t lastStatusTime_ = 0;
  bool libInitialized_ = false;
  std::atomic<bool> busy_{false};
  std::mutex statusMutex_;
  // Status scans ended, whether they succeeded or not; raised under statusMutex_.
  std::atomic<uint64_t> statusScans_{0};
};
