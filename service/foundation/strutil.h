#pragma once

#include <cstdint>
#include <string>

class strutil {
 public:
  // The whole file byte for byte; "" when it cannot be opened.
  static std::string string_from_file(const char* path);
  // First case-insensitive occurrence of `pattern` in `text`, or null (also for null or empty arguments).
  static const char* stristr(const char* text, const char* pattern);
  // Decimal units with one decimal: 1500000000 -> "1.5 GB", 0 -> "0.0 MB".
  static std::string bytesToString(uint64_t n);
};
