#include "JsonText.h"

#include <cstdio>

namespace jsontext {

std::string quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string object(const std::map<std::string, std::string>& fields) {
  std::string out = "{";
  for (const auto& f : fields) {
    if (out.size() > 1) out += ',';
    out += quote(f.first);
    out += ':';
    out += quote(f.second);
  }
  out += '}';
  return out;
}

}  // namespace jsontext
