#pragma once

#include <map>
#include <string>

namespace jsontext {

// The text as a JSON string value, quotes included: quotation mark, reverse
// solidus and control characters escaped, every other byte as it is.
std::string quote(const std::string& text);

// A compact JSON object of text values, keys in ascending byte order.
std::string object(const std::map<std::string, std::string>& fields);

}  // namespace jsontext
