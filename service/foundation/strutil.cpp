/*
 * Small helpers for reading a file, searching text without regard to case and printing sizes. They
 * keep no state, and bad arguments or failures give an empty string or null instead of an
 * exception.
 */
#include "strutil.h"

#include <cctype>
#include <cstdio>
#include <memory>

std::string strutil::string_from_file(const char* path) {
  if (path == nullptr) return "";
  // The deleter closes the file on each return, and is not run for a null pointer.
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), &fclose);
  if (!f) return "";
  std::string content;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f.get())) > 0) content.append(buf, n);
  // A folder opens but cannot be read; that is no file either.
  return ferror(f.get()) != 0 ? "" : content;
}

const char* strutil::stristr(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr || *text == '\0' || *pattern == '\0') return nullptr;
  for (const char* t = text; *t != '\0'; ++t) {
    const char* a = t;
    const char* b = pattern;
    // The casts keep bytes above 0x7F from reaching toupper as negative values, which it does not
    // accept.
    while (*a != '\0' && *b != '\0' &&
           toupper(static_cast<unsigned char>(*a)) == toupper(static_cast<unsigned char>(*b))) {
      ++a;
      ++b;
    }
    if (*b == '\0') return t;
  }
  return nullptr;
}

// The limits are exclusive: 1000 gives "1000.0 B" and 1001 gives "1.0 KB", while 1000000 is still
// "1000.0 KB".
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
