/*
 * Checks the conversion of Windows-1252 text to UTF-8, the test that tells the two apart, and the
 * escaping for HTML and JSON. Expected bytes are mostly written out by hand, but a JSON parser
 * judges the quoted text. toUtf8 ties the parts together: it keeps well-formed UTF-8 and converts
 * the rest.
 */
#include "textcode.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>

namespace {

// From 0xA0 up the byte is the code point, as in Latin-1; the table matters for 0x80 to 0x9F,
// where the five unassigned bytes each become U+FFFD.
TEST(TextCode, Cp1252GoesThroughTheWholeTable) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"KSEA", "KSEA"},
      {"\x80", "\xE2\x82\xAC"},  // euro sign
      {"\x92", "\xE2\x80\x99"},  // right single quote
      {"\x9F", "\xC5\xB8"},      // Y with diaeresis
      {"\x81\x8D\x8F\x90\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // unassigned
      {"\xA0", "\xC2\xA0"},
      {"Z\xFCrich", "Z\xC3\xBCrich"},
      {"\xFF", "\xC3\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textcode::cp1252ToUtf8(c.in), c.out) << c.in;
  }
}

TEST(TextCode, EveryByteGivesTextAJsonReaderAccepts) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string doc = "{\"v\":" + textcode::jsonQuote(textcode::cp1252ToUtf8(all)) + "}";
  Json::CharReaderBuilder builder;
  // A quote left unescaped would end the string early, and the rest must then fail the parse.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  ASSERT_TRUE(reader->parse(doc.data(), doc.data() + doc.size(), &v, &errors)) << errors;
  EXPECT_EQ(v["v"].asString(), textcode::cp1252ToUtf8(all));
}

TEST(TextCode, OnlyWellFormedUtf8IsKeptAsItIs) {
  const struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x9B\xA9", true},
      {"M\xFCller", false},         // Windows-1252
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(textcode::isUtf8(c.text), c.utf8) << c.text;
    // One bad sequence makes the whole text count as Windows-1252.
    EXPECT_EQ(textcode::toUtf8(c.text), c.utf8 ? c.text : textcode::cp1252ToUtf8(c.text));
  }
}

TEST(TextCode, HtmlAndJsonSpecialsAreEscaped) {
  EXPECT_EQ(textcode::htmlEscape("<a href=\"x\">O'Hare & Co</a>"),
            "&lt;a href=&quot;x&quot;&gt;O&#39;Hare &amp; Co&lt;/a&gt;");
  EXPECT_EQ(textcode::jsonQuote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
