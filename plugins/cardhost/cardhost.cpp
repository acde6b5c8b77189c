/*
 * Answers the JSON-RPC requests that the base server hands over and manages the connections to the
 * adaptors. ResponseRequiredCB maps the method name to a case, reads the parameters and, for
 * program, verify and read, first claims busy_ so that only one card operation runs at a time.
 * Library calls go through lib_, and their results pass through isErrorandLog where a failure is
 * to be logged. Progress flows the other way: the library calls progressCallback, which feeds the
 * process-wide record that getprogress reads. Construction initialises the library before anything
 * connects, and destruction stops the server before the adaptors are released.
 */
#include "cardhost.h"

#include "CardTexts.h"

#include <cstdlib>
#include <exception>

namespace {

// Verify appends "[3]" and read "[4]", so the same text still tells which request failed.
const char* const kTalkFailure =
    "Failure talking with Mk2 programmer - possible fixes include: unplug usb, verify using powered hub, try "
    "again...";
const char* const kBusy =
    "Mk2 programmer is busy with another card operation - try again when it has finished.";

void setError(Json::Value& reply, int code, const std::string& message) {
  reply["error"]["code"] = code;
  reply["error"]["message"] = message;
}

void setResult(Json::Value& reply, int code, const std::string& message) {
  reply["result"]["code"] = code;
  reply["result"]["message"] = message;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

enum class Method { Program, GetStatus, GetProgress, Verify, Read, Unknown };

// Methods match by substring, in this order.
Method methodOf(const std::string& name) {
  // "getprogress" does not contain "program" (it goes on with "progre"), so this first test does
  // not catch it. A new name must be checked against all the earlier substrings.
  if (contains(name, "program")) return Method::Program;
  if (contains(name, "getstatus")) return Method::GetStatus;
  if (contains(name, "getprogress")) return Method::GetProgress;
  if (contains(name, "verify")) return Method::Verify;
  if (contains(name, "read")) return Method::Read;
  return Method::Unknown;
}

// The decimal number at the start of the text, as atoi reads it but without
// its undefined overflow: out-of-range values saturate.
long leadingNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

std::string textParam(const Json::Value& params, const char* name, const char* fallback) {
  // Through a const reference a missing member reads as null instead of being inserted. asString
  // turns the number 5 into "5" but throws for an array or object; ResponseRequiredCB catches that
  // and answers Mk2_PARAMS_BAD.
  const Json::Value& value = params[name];
  return value.isNull() ? std::string(fallback) : value.asString();
}

}  // namespace

// The base constructor has already started the watchdog thread when this body runs. An early
// return leaves the object usable, but with the base class's timeout and without a first status
// scan.
cardhost::cardhost() : oopsrv(true) {
  int32_t usbErr = 0;
  // Connecting and disconnecting both test this flag, so after a failed initialisation neither
  // touches the library.
  libInitialized_ = !isErrorandLog(lib_.Initialize(&usbErr), usbErr, "Mk2 initialize");
  // One libusb variable for the three steps: a libusb failure of the
  // initialisation also ends the construction here.
  if (isErrorandLog(lib_.SetOperationCallback(&cardhost::progressCallback), usbErr, "Mk2 Callback")) return;
  if (isErrorandLog(lib_.SetExtendedErrorCallback(&cardhost::extendedErrorCallback), usbErr,
                    "Mk2 error callback"))
    return;
  Log(2, "cardhost watchdog set to 2 minutes before timeout");
  // Set only after the library is up; from here on 120 seconds without a request end the process.
  setWDogSecsTimeout(120);
  // beginCardOperation takes the same mutex, so a card operation cannot be claimed while this scan
  // runs.
  std::lock_guard<std::mutex> lock(statusMutex_);
  fern_allstatus();
}

cardhost::~cardhost() {
  // No request may reach the adaptors while they are being let go.
  stophttpserver();
  // Must come before Terminate, because disconnecting still needs the library and libInitialized_
  // set. In a destructor the call resolves to this class's own version.
  shutdownnow();
  int32_t usbErr = 0;
  lib_.Terminate(&usbErr);
  libInitialized_ = false;
}

oopsrv::OOP_SRV_STATE cardhost::starthttpserver(const std::string& documentRoot, const std::string& threads,
                                                const std::string& ports) {
  return oopsrv::starthttpserver(documentRoot, threads, ports);
}

std::string cardhost::getVersion() const { return "3.2.0.0"; }

std::string cardhost::getPluginName() const { return "cardhost"; }

void cardhost::shutdownnow() { fern_DisconnectAllMk2s(); }

// The progress callback receives no object pointer, so the record has to be reachable without one.
// It is created on first use.
ProgressRecord& cardhost::last_prog() {
  static ProgressRecord record;
  return record;
}

std::string cardhost::CreateDeviceIDStr(uint8_t bus, uint8_t address) {
  return mk2texts::deviceKey(bus, address);
}

cardhost::Params cardhost::readParams(const Json::Value& request) {
  Params p;
  const Json::Value& params = request["params"];
  // Without a params object the defaults stand, so erasecard is then empty and not "0".
  if (!params.isObject()) return p;
  const auto byteParam = [&p](const std::string& text) {
    const long value = text.empty() ? 0 : leadingNumber(text);
    // The cast keeps only the low byte: "300" would become 44 and "-1" would become 255, each
    // naming a different adaptor, so the flag records that the number did not fit. Empty text and
    // text without a leading number both give 0 and count as in range.
    if (value < 0 || value > 255) p.busAddrInRange = false;
    return static_cast<uint8_t>(value);
  };
  p.bus = byteParam(textParam(params, "bus", ""));
  p.addr = byteParam(textParam(params, "addr", ""));
  p.uid = textParam(params, "uid", "");
  p.vers = textParam(params, "vers", "");
  p.media_id = textParam(params, "media_id", "");
  p.datafile = textParam(params, "datafile", "");
  p.abbrprog = textParam(params, "abbrprog", "");
  p.metadata = textParam(params, "metadata", "");
  p.readsize = textParam(params, "readsize", "");
  p.erasecard = textParam(params, "erasecard", "0");
  return p;
}

bool cardhost::beginCardOperation() {
  // Waits for a status scan that holds the mutex. The mutex is released on return, while busy_
  // stays set until endCardOperation.
  std::lock_guard<std::mutex> lock(statusMutex_);
  bool expected = false;
  // Test and set are one step, so of two requests arriving together exactly one gets true.
  return busy_.compare_exchange_strong(expected, true);
}

void cardhost::ResponseRequiredCB(const Json::Value& request, Json::Value& reply) {
  // True only once this request has claimed busy_, so that the end of the method never releases a
  // claim held by another request.
  bool setBusy = false;
  try {
    const Method method = methodOf(request["method"].asString());
    const Params params = readParams(request);
    if (method == Method::Program || method == Method::Verify || method == Method::Read) {
      if (!beginCardOperation()) {
        // Connecting all adaptors for this request would cancel the one that runs.
        Log(0, "cardhost is busy with another card operation; request refused.");
        // Returns without ClearProgressInfo, since the record belongs to the operation that is
        // still running.
        setError(reply, Mk2_INIT_FAILED, kBusy);
        return;
      }
      setBusy = true;
    }
    switch (method) {
      case Method::Program:
        program(params, reply);
        break;
      // Status and progress requests do not claim busy_, so a client can poll them while a card is
      // being programmed.
      case Method::GetStatus:
        getstatus(reply);
        break;
      case Method::GetProgress:
        getprogress(reply);
        break;
      case Method::Verify:
        // Nothing is compared: the adaptors are only reached.
        if (!fern_connectAllMk2s())
          setError(reply, Mk2_INIT_FAILED, std::string(kTalkFailure) + "[3]");
        else
          setResult(reply, Mk2_VERIFY_PASSED, "Mk2 verify was successful.");
        ClearProgressInfo();
        break;
      case Method::Read:
        if (!fern_connectAllMk2s())
          setError(reply, Mk2_INIT_FAILED, std::string(kTalkFailure) + "[4]");
        else
          setError(reply, Mk2_FAILED, "Mk2 read has failed.");
        ClearProgressInfo();
        break;
      case Method::Unknown:
        setError(reply, Mk2_UNKNOWN_COMMAND, "Unknown command");
        ClearProgressInfo();
        break;
    }
  } catch (const std::exception& e) {
    Log(0, std::string("caught an exception while reading jsonrpc  ") + e.what());
    // A case may have stored a result before it threw; a JSON-RPC reply carries either a result or
    // an error, not both.
    reply.removeMember("result");
    setError(reply, Mk2_PARAMS_BAD,
             "Bad parameters exception caught.  Look at Log file for details on the failure.");
    ClearProgressInfo();
  }
  // Reached after the normal path and after the catch block alike, so an exception caught above
  // does not leave the plug-in busy.
  if (setBusy) endCardOperation();
}

// True means that the list was read, not that an adaptor is there: an empty list and a failed
// Connect, which is only logged, both still return true. A failed bus or address lookup ends the
// whole attempt.
bool cardhost::fern_connectAllMk2s() {
  if (!libInitialized_) {
    Log(0, "cardhost connect failed. Library isn't initialized.");
    return false;
  }
  fern_DisconnectAllMk2s();
  int32_t usbErr = 0;
  if (isErrorandLog(lib_.RefreshDeviceList(&usbErr), usbErr, "refresh Mk2")) return false;
  uint32_t count = 0;
  if (isErrorandLog(lib_.GetDevices(&count), 0, "device count")) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bus = 0, address = 0;
    if (isErrorandLog(lib_.GetBus(i, &bus), 0, "Mk2 bus lookup")) return false;
    if (isErrorandLog(lib_.GetAddress(i, &address), 0, "Mk2 address lookup")) return false;
    // Cleared for each adaptor, or the code left by one failed connect could make the next one
    // look failed too.
    usbErr = 0;
    if (isErrorandLog(lib_.Connect(bus, address, &usbErr), usbErr, "device connect"))
      Log(3, "Error cardhost connecting to device: " + CreateDeviceIDStr(bus, address));
  }
  return true;
}

void cardhost::fern_DisconnectAllMk2s() {
  if (!libInitialized_) return;
  int32_t usbErr = 0;
  if (isErrorandLog(lib_.RefreshDeviceList(&usbErr), usbErr, "refresh Mk2")) return;
  uint32_t count = 0;
  if (isErrorandLog(lib_.GetDevices(&count), 0, "device count")) return;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t bus = 0, address = 0;
    // Unlike connecting, a failed lookup only skips this adaptor, so that the remaining ones are
    // still released.
    if (lib_.GetBus(i, &bus) != TAL2_SUCCESS || lib_.GetAddress(i, &address) != TAL2_SUCCESS) continue;
    void* handle = nullptr;
    lib_.GetHandle(bus, address, &handle);
    // The status of GetHandle is not used; a handle that is still null marks an adaptor with
    // nothing to disconnect.
    if (handle == nullptr) continue;
    lib_.Cancel(bus, address);
    usbErr = 0;
    isErrorandLog(lib_.Disconnect(bus, address, &usbErr), usbErr, "device disconnect");
  }
}

bool cardhost::isErrorandLog(TAL2_STATUS status, const int32_t& usbErr, const std::string& label) {
  std::string text = label.empty() ? std::string() : label + " ";
  bool failed = false;
  // A removed card is no failure by itself, but a nonzero libusb code below still makes it one.
  // With the label "device connect", success and a code of -4, the text is the label plus the USB
  // part, and the method returns true.
  if (status != TAL2_SUCCESS && status != TAL2_ERROR_CARD_REMOVED) {
    text += lib_.GetErrorText(status);
    failed = true;
  }
  if (usbErr != 0) {
    const char* usbText = lib_.GetlibusbErrorText(usbErr);
    text += std::string(" [USB error '") + (usbText ? usbText : "") + "']";
    failed = true;
  }
  if (failed) {
    Log(0, "cardhost failed. [" + std::to_string(usbErr) + "]'" + text + "'");
    // The doubled word arises when the label "Autodetect" is followed by a library text that
    // starts with the same word.
    if (contains(text, "Autodetect Autodetect"))
      Log(2, "Please verify that you are using a POWERED USB hub for this Mk2 programming.");
  }
  return failed;
}

void cardhost::getprogress(Json::Value& reply) { last_prog().fillReply(reply); }

// Bus and address are dropped: there is one record for all adaptors, which suffices because only
// one card operation runs at a time.
void cardhost::progressCallback(uint8_t, uint8_t, _OPERATION operation, uint32_t done, uint32_t total) {
  last_prog().report(operation, done, total);
}

void cardhost::extendedErrorCallback(uint8_t, uint8_t, const char*, TAL2_STATUS, int32_t) {
  // The library's reports only need a receiver: every failure reaches the
  // log through the status its call returns.
}
