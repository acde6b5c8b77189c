/*
 * Builds the full text of a failed system call while the exception is constructed, so what() later
 * just returns stored text.
 */
#include "exec_stream_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

os_error_t::os_error_t(const std::string& message) : os_error_t(message, errno) {}

// compose is static because it runs before this object's own members exist. Code 2 ends the text
// with "[code 0x0002 (2)]".
os_error_t::os_error_t(const std::string& message, int code)
    : exec_stream_error_t(compose(message, code)), code_(code) {}

std::string os_error_t::compose(const std::string& message, int code) {
  char buf[256];
  buf[0] = '\0';
  // The GNU form returns the text, which need not be in buf.
  const char* desc = strerror_r(code, buf, sizeof buf);
  std::string text = message + "\n";
  text += (desc != nullptr && *desc != '\0') ? desc : "[unable to retrieve error description]";
  char suffix[64];
  snprintf(suffix, sizeof suffix, "\n[code 0x%04x (%d)]", static_cast<unsigned>(code), code);
  return text + suffix;
}
