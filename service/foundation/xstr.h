#pragma once

#include <string>

namespace mfcx {

// Small string operations shared by the chart tools and the media writers.
class xstr {
 public:
  // Removes trailing characters of `set`; null means blank, tab, form feed, CR and LF.
  static void TrimRight(std::string& s, const char* set = nullptr);
  static std::string Mid(const std::string& s, size_t pos, size_t count = std::string::npos);
  static std::string Left(const std::string& s, size_t n);
  static std::string Right(const std::string& s, size_t n);
  // At most 4094 characters; longer output is cut.
  static std::string& Format(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Cuts at the last '.' and appends `ext` (which carries its dot); no '.' leaves `s` as it is.
  static void ReplaceExtension(std::string& s, const std::string& ext);
  static void MakeLower(std::string& s);
};

}  // namespace mfcx
