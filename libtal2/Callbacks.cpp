/*
 * Keeps one progress callback and one error callback for the process and routes reports to them.
 * Fail reports a text and hands back the status it was given, so a caller can report and return in
 * one statement, and FailUsb does the same for libusb codes. The callbacks run on the reporting
 * thread, before the failing call returns.
 */
#include <atomic>

#include "DeviceTable.h"

namespace {
// gpoc and gpeec: one of each per process, read from every operation thread.
std::atomic<TAL2_OPERATION_CALLBACK> gpoc{nullptr};
std::atomic<TAL2_EXTENDED_ERROR_CALLBACK> gpeec{nullptr};
}  // namespace

namespace tal2 {

TAL2_STATUS Fail(uint8_t bus, uint8_t address, const char* text, TAL2_STATUS status, int32_t usbErr) {
  TAL2Prv_LogExtendedError(bus, address, text, status, usbErr);
  return status;
}

TAL2_STATUS FailUsb(uint8_t bus, uint8_t address, const char* text, int code, int32_t* usbErr) {
  if (usbErr) *usbErr = code;
  return Fail(bus, address, text, TAL2_ERROR_LIBUSB, code);
}

}  // namespace tal2

extern "C" {

TAL2_STATUS TAL2_SetOperationCallback(TAL2_OPERATION_CALLBACK callback) {
  gpoc.store(callback);
  return TAL2_SUCCESS;
}

TAL2_STATUS TAL2_SetExtendedErrorCallback(TAL2_EXTENDED_ERROR_CALLBACK callback) {
  gpeec.store(callback);
  return TAL2_SUCCESS;
}

void TAL2Prv_UpdateProgress(uint8_t bus, uint8_t address, _OPERATION operation, uint32_t done,
                            uint32_t total) {
  // The pointer is loaded once, so a callback cleared between the test and the call cannot become
  // null here.
  if (TAL2_OPERATION_CALLBACK cb = gpoc.load()) cb(bus, address, operation, done, total);
}

void TAL2Prv_LogExtendedError(uint8_t bus, uint8_t address, const char* text, TAL2_STATUS status,
                              int32_t usbErr) {
  if (TAL2_EXTENDED_ERROR_CALLBACK cb = gpeec.load()) cb(bus, address, text, status, usbErr);
}

TAL2_STATUS TAL2_GetVersion(_GET_VERSION* version) {
  if (version) *version = _GET_VERSION{1, 0, 0, 6};
  return TAL2_SUCCESS;
}

}  // extern "C"
