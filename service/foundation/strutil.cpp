#include "strutil.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

std::string strutil::string_from_file(const char* path) {
  if (path == nullptr) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* strutil::stristr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return nullptr;
  for (const char* t = text; *t != '\0'; ++t) {
    const char* a = t;
    const char* b = pattern;
    while (*a != '\0' && *b != '\0' &&
           toupper(static_cast<unsigned char>(*a)) == toupper(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (*b == '\0') return t;
  }
  return nullptr;
}

std::string strutil::bytesToString(uint64_t n) {
  double value;
  const char* unit;
  if (n > 1000000000000ULL) {
    value = n / 1e12;
    unit = "TB";
  } else if (n > 1000000000ULL) {
    value = n / 1e9;
    unit = "GB";
  } else if (n > 1000000ULL || n == 0) {
    value = n / 1e6;
    unit = "MB";
  } else if (n <= 1000) {
    value = static_cast<double>(n);
    unit = "B";
  } else {
    value = n / 1000.0;
    unit = "KB";
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%.1f %s", value, unit);
  return buf;
}
