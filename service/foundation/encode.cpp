#include "encode.h"

#include <array>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabetIndex(unsigned char c) {
  const char* p = std::strchr(kAlphabet, c);
  return (c != '\0' && p != nullptr) ? static_cast<int>(p - kAlphabet) : -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// The key comes in as hexadecimal digits from the build, so it is assembled at run time.
const std::array<unsigned char, 24>& xorKey() {
  static const std::array<unsigned char, 24> key = [] {
    std::array<unsigned char, 24> k{};
    const char* hex = KEL_XOR_KEY_HEX;
    for (size_t i = 0; i < k.size() && hex[2 * i] != '\0' && hex[2 * i + 1] != '\0'; ++i)
      k[i] = static_cast<unsigned char>(hexValue(hex[2 * i]) << 4 | hexValue(hex[2 * i + 1]));
    return k;
  }();
  return key;
}

}  // namespace

std::string encode::base64_encode(const unsigned char* bytes, unsigned int len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  unsigned int i = 0;
  for (; i + 2 < len; i += 3) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == len) {
    const unsigned v = bytes[i] << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == len) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string encode::base64_decode(const std::string& s) {
  std::string out;
  unsigned v = 0;
  int n = 0;
  for (unsigned char c : s) {
    const int idx = alphabetIndex(c);
    if (idx < 0) break;
    v = v << 6 | static_cast<unsigned>(idx);
    if (++n == 4) {
      out += static_cast<char>(v >> 16 & 0xff);
      out += static_cast<char>(v >> 8 & 0xff);
      out += static_cast<char>(v & 0xff);
      v = 0;
      n = 0;
    }
  }
  if (n == 2) {
    out += static_cast<char>(v >> 4 & 0xff);
  } else if (n == 3) {
    out += static_cast<char>(v >> 10 & 0xff);
    out += static_cast<char>(v >> 2 & 0xff);
  }
  return out;
}

std::string encode::xorencript(std::string s) {
  const auto& key = xorKey();
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ key[i % key.size()]);
  return s;
}
