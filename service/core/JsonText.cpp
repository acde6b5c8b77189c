/*
 * Builds compact JSON; object sends keys as well as values through quote, which converts to UTF-8
 * before escaping, and an empty map gives "{}".
 */
#include "JsonText.h"

#include "textcode.h"

namespace jsontext {

std::string quote(const std::string& text) { return textcode::jsonQuote(textcode::toUtf8(text)); }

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
