#include "encode.h"

#include <array>
#include <stdexcept>

#ifndef KEL_XOR_KEY_HEX
#error "KEL_XOR_KEY_HEX comes from the build settings (cmake/Settings.cmake)"
#endif

namespace {

constexpr size_t kKeySize = 24;
static_assert(sizeof(KEL_XOR_KEY_HEX) == 2 * kKeySize + 1, "KEL_XOR_KEY_HEX must hold 48 hex digits");

constexpr unsigned char HexNibble(char c) {
  return c >= '0' && c <= '9'   ? static_cast<unsigned char>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<unsigned char>(c - 'A' + 10)
                                : throw std::invalid_argument("KEL_XOR_KEY_HEX holds a non-hex character");
}

constexpr std::array<unsigned char, kKeySize> DecodeKey(const char* hex) {
  std::array<unsigned char, kKeySize> key{};
  for (size_t i = 0; i < kKeySize; ++i)
    key[i] = static_cast<unsigned char>(HexNibble(hex[2 * i]) << 4 | HexNibble(hex[2 * i + 1]));
  return key;
}

// Decoded at compile time, so a malformed setting fails the build.
constexpr std::array<unsigned char, kKeySize> kXorKey = DecodeKey(KEL_XOR_KEY_HEX);

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encode::base64_encode(const unsigned char* bytes, uint32_t len) {
  std::string out;
  out.reserve((static_cast<size_t>(len) + 2) / 3 * 4);
  uint32_t i = 0;
  for (; i + 3 <= len; i += 3) {
    const uint32_t v =
        static_cast<uint32_t>(bytes[i]) << 16 | static_cast<uint32_t>(bytes[i + 1]) << 8 | bytes[i + 2];
    out.push_back(base64_chars[v >> 18 & 0x3F]);
    out.push_back(base64_chars[v >> 12 & 0x3F]);
    out.push_back(base64_chars[v >> 6 & 0x3F]);
    out.push_back(base64_chars[v & 0x3F]);
  }
  const uint32_t rest = len - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    out.push_back(base64_chars[v >> 18 & 0x3F]);
    out.push_back(base64_chars[v >> 12 & 0x3F]);
    out.push_back(rest == 2 ? base64_chars[v >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode::base64_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int count = 0;
  for (const char c : text) {
    const int v = Base64Value(c);
    if (v < 0) break;  // '=' or a foreign character ends the text
    acc = acc << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(acc >> 16 & 0xFF));
      out.push_back(static_cast<char>(acc >> 8 & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out.push_back(static_cast<char>(acc >> 4 & 0xFF));
  } else if (count == 3) {
    out.push_back(static_cast<char>(acc >> 10 & 0xFF));
    out.push_back(static_cast<char>(acc >> 2 & 0xFF));
  }
  return out;
}

std::string encode::xorencript(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ kXorKey[i % kKeySize]);
  return text;
}
