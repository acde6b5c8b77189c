/*
 * Edits or slices std::string values; the slicing calls clamp positions and counts beyond the end
 * instead of throwing.
 */
#include "xstr.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace mfcx {

void xstr::TrimRight(std::string& s, const char* set) {
  const char* chars = set != nullptr ? set : " \t\f\r\n";
  const size_t last = s.find_last_not_of(chars);
  // When each character is in the set, last is npos and erasing from 0 empties the string.
  s.erase(last == std::string::npos ? 0 : last + 1);
}

std::string xstr::Mid(const std::string& s, size_t pos, size_t count) {
  // substr throws when pos is past the end, so this returns an empty string first.
  if (pos >= s.size()) return std::string();
  return s.substr(pos, count);
}

std::string xstr::Left(const std::string& s, size_t n) { return s.substr(0, n); }

std::string xstr::Right(const std::string& s, size_t n) { return n >= s.size() ? s : s.substr(s.size() - n); }

std::string& xstr::Format(std::string& s, const char* fmt, ...) {
  char buf[4095];
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  s.assign(n < 0 ? "" : buf);
  return s;
}

void xstr::ReplaceExtension(std::string& s, const std::string& ext) {
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return;
  s.erase(dot);
  s += ext;
}

void xstr::MakeLower(std::string& s) {
  // tolower is undefined for negative values, which a plain char above 127 can have.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

}  // namespace mfcx
