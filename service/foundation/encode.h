#pragma once

#include <cstdint>
#include <string>

// Base64 and the reversible scrambling of stored proxy passwords.
class encode {
 public:
  // Standard alphabet; '=' pads.
  static constexpr char base64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

  // No line breaks.
  static std::string base64_encode(const unsigned char* bytes, uint32_t len);
  // Stops at the end, the first '=' or the first character outside the alphabet.
  static std::string base64_decode(const std::string& text);

  // XORs every byte with the 24-byte key of the build setting KEL_XOR_KEY_HEX;
  // applied twice it gives the input back. This is obfuscation, not encryption:
  // anyone with the program can undo it. A different key makes values stored
  // with the old one unreadable. The result may hold any byte, NUL included.
  static std::string xorencript(std::string text);
};
