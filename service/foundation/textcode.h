#pragma once

#include <string>
#include <string_view>

// Chart databases and the maker's files carry Windows-1252 text; the front end reads UTF-8.
namespace textcode {

// Every byte through the Windows-1252 table; the five unassigned bytes (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become U+FFFD so that the result is always valid UTF-8.
std::string cp1252ToUtf8(std::string_view text);

// Well-formed UTF-8: no overlong form, surrogate or code point past U+10FFFF.
bool isUtf8(std::string_view text);

// Stored text as UTF-8: kept when it is UTF-8 already, else read as Windows-1252.
std::string toUtf8(std::string_view stored);

// &, <, >, " and ' as entities, for text put into HTML (element content or a quoted attribute).
std::string htmlEscape(std::string_view text);

// The text as a quoted JSON string; the text must be UTF-8 (convert Windows-1252 first).
std::string jsonQuote(std::string_view utf8);

}  // namespace textcode
