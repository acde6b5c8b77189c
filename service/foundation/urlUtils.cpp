/*
 * Converts text to and from percent-encoding and formats HTTP dates. Encoding looks each byte up
 * in a table built at compile time; decoding goes through one bounded buffer routine that the
 * string overload also uses.
 */
#include "urlUtils.h"

#include <array>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

namespace {

constexpr std::array<bool, 256> MakeUrlEncodeTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x7F;
  const char reserved[] = " \"#$%&+,/:;<=>?@[\\]^`{|}";
  // The cast keeps the index from going negative where char is signed. '%' is in the list, so a
  // literal percent sign survives encoding and then decoding.
  for (const char* p = reserved; *p != '\0'; ++p) t[static_cast<unsigned char>(*p)] = true;
  return t;
}

constexpr std::array<bool, 256> s_url_encode_table = MakeUrlEncodeTable();

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t urlUtils::url_decode(const char* src, size_t srcLen, char* dst, size_t dstSize) const {
  if (dst == nullptr || dstSize == 0) return 0;
  // A null source counts as empty text, leaving just the NUL in dst.
  if (src == nullptr) srcLen = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < srcLen && j < dstSize - 1) {
    // Both hex digits must lie inside the given length.
    const int hi = (src[i] == '%' && i + 2 < srcLen) ? HexDigit(src[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(src[i + 2]) : -1;
    if (lo >= 0) {
      // For "%41b", hi is 4 and lo is 1, giving 65 or 'A'; i moves on by 3 to the 'b'.
      dst[j++] = static_cast<char>(hi * 16 + lo);
      i += 3;
    } else {
      dst[j++] = src[i++];
    }
  }
  dst[j] = '\0';
  return j;
}

std::string urlUtils::url_decode(const std::string& text) const {
  // Decoding never lengthens the text.
  std::string out(text.size() + 1, '\0');
  // The extra byte holds the NUL, which the resize then cuts off.
  out.resize(url_decode(text.data(), text.size(), &out[0], out.size()));
  return out;
}

std::string urlUtils::getCurHTTPDate(int64_t t) const {
  const time_t when = t == 0 ? time(nullptr) : static_cast<time_t>(t);
  struct tm tmv;
  if (gmtime_r(&when, &tmv) == nullptr) return "";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // The classic locale keeps day and month names English and makes %X print HH:MM:SS.
  out << std::put_time(&tmv, "%a, %d %b %Y %X GMT");
  return out ? out.str() : "";
}

std::string url_encode(const char* text) {
  if (text == nullptr || *text == '\0') return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Worst case: every byte becomes three, as 0xE9 becomes "%E9".
  out.reserve(strlen(text) * 3);
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (s_url_encode_table[c]) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}
