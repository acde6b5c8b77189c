/*
 * Turns the library's status codes and libusb's return codes into fixed English texts. The two
 * lookups share no state and need no lock, and they return string literals that callers must
 * neither change nor free. They differ for a code they don't know: the status lookup still gives a
 * text, while the libusb lookup gives null.
 */
#include "tal2.h"

extern "C" {

const char* TAL2_GetErrorText(TAL2_STATUS status) {
  switch (status) {
    case TAL2_SUCCESS:
      return "No error";
    case TAL2_ERROR_MEMORY_ALLOCATION:
      return "Memory allocation failed";
    case TAL2_ERROR_INVALID_PARAMETER:
      return "Invalid parameter";
    case TAL2_ERROR_INVALID_HANDLE:
      return "Invalid handle";
    case TAL2_ERROR_INVALID_DEVICE_INDEX:
      return "Invalid device index";
    case TAL2_ERROR_DEVICE_NOT_IN_LIST:
      return "Device not in provided list";
    case TAL2_ERROR_MULTIPLE_DEVICES:
      return "Multiple devices in provided list";
    case TAL2_ERROR_DEVICE_NOT_IN_NEW_LIST:
      return "Device not in new list";
    case TAL2_ERROR_DEVICE_NOT_CONNECTED:
      return "Device is not connected";
    case TAL2_ERROR_DEVICE_BUSY:
      return "Device is busy";
    case TAL2_ERROR_INVALID_CARD:
      return "Invalid card";
    case TAL2_ERROR_INVALID_MEMORY_TYPE:
      return "Invalid memory type";
    case TAL2_ERROR_CARD_NOT_DEFINED:
      return "Card is not defined";
    case TAL2_ERROR_OUT_OF_BOUNDS:
      return "Request is out of bounds";
    case TAL2_ERROR_INVALID_START:
      return "Invalid start address";
    case TAL2_ERROR_INVALID_SIZE:
      return "Invalid size";
    case TAL2_ERROR_CARD_REMOVED:
      return "Card removed";
    case TAL2_ERROR_AUTODETECT_INTEL_AMD:
      return "Autodetect Intel/AMD";
    case TAL2_ERROR_AUTODETECT_UNKNOWN_IID:
      return "Autdetect Unknown IID";
    case TAL2_ERROR_ABORTED:
      return "Operation aborted";
    case TAL2_ERROR_BLANKCHECK_FAILED:
      return "BlankCheck failed";
    case TAL2_ERROR_VERIFY_FAILED:
      return "Verify failed";
    case TAL2_ERROR_ALREADY_PROGRAMMED:
      return "Data is already programmed";
    case TAL2_ERROR_LIBUSB:
      return "libusb error";
    // An unlisted status still yields a printable string, so the result can be used without a null
    // test.
    default:
      return "Unknown";
  }
}

// The cases are the values of UsbCode written as plain numbers, so -4 is kUsbErrorNoDevice. A code
// added to that enum needs a case here as well.
const char* TAL2_GetlibusbErrorText(int32_t usbErr) {
  switch (usbErr) {
    case 0:
      return "Success (no error)";
    case -1:
      return "Input/output error";
    case -2:
      return "Invalid parameter";
    case -3:
      return "Access denied (insufficient permissions)";
    case -4:
      return "No such device (it may have been disconnected)";
    case -5:
      return "Entity not found";
    case -6:
      return "Resource busy";
    case -7:
      return "Operation timed out";
    case -8:
      return "Overflow";
    case -9:
      return "Pipe error";
    case -10:
      return "System call interrupted (perhaps due to signal)";
    case -11:
      return "Insufficient memory";
    case -12:
      return "Operation not supported or unimplemented on this platform";
    case -99:
      return "Other error";
    // Null tells the caller that the code is not one of libusb's: -13 or a positive number ends
    // here. Test for it before passing the result to a string function.
    default:
      return nullptr;
  }
}

}  // extern "C"
