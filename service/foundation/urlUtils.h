#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// URL and HTTP-date helpers of the request handler; make one on the stack.
class urlUtils {
 public:
  virtual ~urlUtils() = default;

  // Percent-decodes at most `srcLen` bytes of `src` into `dst` ('+' stays '+';
  // a '%' without two hex digits after it is copied as it is). Writes at most
  // dstSize - 1 bytes and always a NUL after them. Returns the bytes written.
  size_t url_decode(const char* src, size_t srcLen, char* dst, size_t dstSize) const;
  // The same over a whole text, of any length and with any bytes.
  std::string url_decode(const std::string& text) const;

  // RFC 1123 date in UTC ("Tue, 05 Mar 2024 17:05:09 GMT") of `t` seconds since
  // 1970, 0 meaning now; "" when the time cannot be formatted.
  std::string getCurHTTPDate(int64_t t) const;
};

// Percent-encodes, with upper-case hex digits, every control and non-ASCII byte
// and the reserved and unsafe characters of a URL; letters, digits and
// ! ' ( ) * - . _ ~ pass. Null or empty gives "".
std::string url_encode(const char* text);
