#pragma once

#include <string>

// Stand-in for the HTTP client: only the percent-decoding the request handler uses.
class httpcli {
 public:
  // Each "%" with two hex digits becomes its byte; "+" stays. "" when the library fails.
  static std::string url_decode(const std::string& text);
};
