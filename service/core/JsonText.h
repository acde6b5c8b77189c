#pragma once

#include <map>
#include <string>

namespace jsontext {

// The text as a JSON string value, quotes included: quotation mark, reverse solidus and
// control characters escaped; text that is not UTF-8 is read as Windows-1252, so the
// reply is always valid UTF-8.
std::string quote(const std::string& text);

// A compact JSON object of text values, keys in ascending byte order.
std::string object(const std::map<std::string, std::string>& fields);

}  // namespace jsontext
