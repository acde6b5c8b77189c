#pragma once

#include <string>

// Base64 (standard alphabet, '=' padding) and the reversible scrambling with which
// the configuration store keeps the proxy password.
class encode {
 public:
  static std::string base64_encode(const unsigned char* bytes, unsigned int len);
  // Stops at the end, the first '=' or the first character outside the alphabet.
  static std::string base64_decode(const std::string& s);
  // XOR with the built-in 24-byte key; applying it twice gives the input back.
  static std::string xorencript(std::string s);
};
