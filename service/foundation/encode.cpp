#include "encode.h"

#include <openssl/evp.h>

#include <algorithm>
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

bool IsBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The library's block calls take int lengths; these keep every piece well inside, in whole
// groups of 3 bytes and of 4 characters, so the pieces join without padding between them.
constexpr size_t kEncodePiece = size_t{3} << 28;
constexpr size_t kDecodePiece = size_t{4} << 28;

}  // namespace

std::string encode::base64_encode(const unsigned char* bytes, uint32_t len) {
  // One byte more for the terminating zero the library writes after the text.
  std::string out((static_cast<size_t>(len) + 2) / 3 * 4 + 1, '\0');
  size_t written = 0;
  for (size_t done = 0; done < len; done += kEncodePiece) {
    const size_t n = std::min(kEncodePiece, static_cast<size_t>(len) - done);
    written += static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[written]), bytes + done, static_cast<int>(n)));
  }
  out.resize(written);
  return out;
}

std::string encode::base64_decode(const std::string& text) {
  // The text ends at the first character outside the alphabet ('=' and whitespace included);
  // the library would skip leading whitespace and take padding as zero bytes instead.
  const size_t end = static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsBase64) - text.begin());
  const size_t whole = end / 4 * 4;
  const size_t rest = end - whole;
  // A last group of 2 or 3 characters gives 1 or 2 bytes; a single one gives nothing. Completed
  // with 'A' (zero bits) it decodes as a whole group of which the leading bytes are kept.
  std::string groups = text.substr(0, rest >= 2 ? end : whole);
  if (rest >= 2) groups.append(4 - rest, 'A');
  std::string out(groups.size() / 4 * 3, '\0');
  // Every character was checked above, so each piece decodes whole.
  for (size_t done = 0; done < groups.size(); done += kDecodePiece) {
    const size_t n = std::min(kDecodePiece, groups.size() - done);
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[done / 4 * 3]),
                    reinterpret_cast<const unsigned char*>(groups.data() + done), static_cast<int>(n));
  }
  out.resize(whole / 4 * 3 + (rest >= 2 ? rest - 1 : 0));
  return out;
}

std::string encode::xorencript(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ kXorKey[i % kKeySize]);
  return text;
}
