/*
 * Checks the exact results of the text helpers for sizes, searching, trimming, URLs, HTTP dates,
 * Base64 and the XOR coding. Many tests feed a table of inputs to one helper and print the input
 * of a row that fails; EXPECT lets the later rows still run. Texts holding NUL bytes are built
 * with an explicit length, since a plain C string would end at the first one. The date test sets
 * the time zone and locale of the whole process.
 */
#include "encode.h"
#include "strutil.h"
#include "urlUtils.h"
#include "xstr.h"

#include "FileHelpers.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A unit is left only when the value is greater than 1000 of it, so 1000 stays in bytes and 1001
// becomes 1.0 KB. Units are powers of ten, zero is shown in MB, and TB is the last one, which is
// why UINT64_MAX gives 18446744.1 TB.
TEST(BytesToString, PicksTheUnitByTheTable) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0.0 MB"},
      {1, "1.0 B"},
      {512, "512.0 B"},
      {1000, "1000.0 B"},
      {1001, "1.0 KB"},
      {1500, "1.5 KB"},
      {1000000, "1000.0 KB"},
      {1000001, "1.0 MB"},
      {1000000000, "1000.0 MB"},
      {1500000000, "1.5 GB"},
      {1000000000000ULL, "1000.0 GB"},
      {1000000000001ULL, "1.0 TB"},
      {UINT64_MAX, "18446744.1 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, strutil::bytesToString(c.n)) << c.n;
}

// The result points into the searched text, so matches are compared as addresses. An empty needle
// gives null here, unlike strstr, which would return the text itself.
TEST(Stristr, FindsWithoutRegardToCase) {
  const char* text = "xxaBcxx";
  EXPECT_EQ(text + 2, strutil::stristr(text, "ABC"));
  EXPECT_EQ(text, strutil::stristr(text, "XXABCXX"));
  EXPECT_EQ(nullptr, strutil::stristr(text, "abcd"));
  EXPECT_EQ(nullptr, strutil::stristr(text, "xxabcxxx"));
  EXPECT_EQ(nullptr, strutil::stristr(text, ""));
  EXPECT_EQ(nullptr, strutil::stristr("", "a"));
  EXPECT_EQ(nullptr, strutil::stristr(nullptr, "a"));
  EXPECT_EQ(nullptr, strutil::stristr(text, nullptr));
  // A partial match must restart one character on: "aa" fits at 0, then 'a' fails against 'B'.
  // Going on from the mismatch at 2 would miss the match at 1.
  const char* repeated = "aaab";
  EXPECT_EQ(repeated + 1, strutil::stristr(repeated, "AAB"));
}

TEST(StringFromFile, ReadsEveryByte) {
  TempDir dir;
  const std::string content("line\r\nwith\0nul\n", 15);
  writeFile(dir / "f.ini", content);
  EXPECT_EQ(content, strutil::string_from_file((dir / "f.ini").string().c_str()));
  EXPECT_EQ("", strutil::string_from_file((dir / "missing").string().c_str()));
  EXPECT_EQ("", strutil::string_from_file(dir.str().c_str()));
  EXPECT_EQ("", strutil::string_from_file(nullptr));
}

// The set is a list of single characters, not a suffix: with ".x" the text "name.xx.." loses
// characters until 'e' stops it. Null stands for whitespace, form feed included, while an empty
// set removes nothing.
TEST(Xstr, TrimRight) {
  const struct {
    const char* in;
    const char* set;
    const char* out;
  } cases[] = {
      {"abc \t\f\r\n", nullptr, "abc"}, {" \t\r\n \f", nullptr, ""}, {"", nullptr, ""},
      {" a b ", nullptr, " a b"},       {"name.xx..", ".x", "name"}, {"abc", "", "abc"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    mfcx::xstr::TrimRight(s, c.set);
    EXPECT_EQ(c.out, s) << '"' << c.in << '"';
  }
}

TEST(Xstr, Substrings) {
  const std::string s = "abcdef";
  EXPECT_EQ("cde", mfcx::xstr::Mid(s, 2, 3));
  EXPECT_EQ("ef", mfcx::xstr::Mid(s, 4, 10));
  // A start at or past the end gives an empty text; at 100 std::string::substr would throw
  // instead.
  EXPECT_EQ("", mfcx::xstr::Mid(s, 6, 1));
  EXPECT_EQ("", mfcx::xstr::Mid(s, 100, 1));
  EXPECT_EQ("ab", mfcx::xstr::Left(s, 2));
  EXPECT_EQ("abcdef", mfcx::xstr::Left(s, 20));
  EXPECT_EQ("", mfcx::xstr::Left(s, 0));
  EXPECT_EQ("ef", mfcx::xstr::Right(s, 2));
  EXPECT_EQ("abcdef", mfcx::xstr::Right(s, 20));
  EXPECT_EQ("", mfcx::xstr::Right(s, 0));
}

TEST(Xstr, FormatReplacesAndCutsAt4094) {
  std::string s = "old";
  EXPECT_EQ("7-x", mfcx::xstr::Format(s, "%d-%s", 7, "x"));
  EXPECT_EQ("7-x", s);
  const std::string longText(5000, 'z');
  mfcx::xstr::Format(s, "%s", longText.c_str());
  EXPECT_EQ(longText.substr(0, 4094), s);
}

TEST(Xstr, ReplaceExtensionAndMakeLower) {
  const struct {
    const char* in;
    const char* ext;
    const char* out;
  } cases[] = {
      {"chart.dbf", ".dbt", "chart.dbt"}, {"a.b.c", ".x", "a.b.x"}, {"noext", ".x", "noext"},
      {"dir.d/file", ".x", "dir.x"},  // the last dot wins, even in a folder name
      {"file.", ".bin", "file.bin"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    mfcx::xstr::ReplaceExtension(s, c.ext);
    EXPECT_EQ(c.out, s) << c.in;
  }
  // Only ASCII letters change; the byte 0xC9, a capital letter in Latin-1, stays as it is.
  std::string mixed = "AbC-\xC9Z9";
  mfcx::xstr::MakeLower(mixed);
  EXPECT_EQ("abc-\xC9z9", mixed);
}

TEST(UrlEncode, EncodesExactlyTheFlaggedBytes) {
  const std::string unreserved = "!'()*-._~";
  int kept = 0;
  for (int b = 1; b < 256; ++b) {
    const char in[2] = {static_cast<char>(b), '\0'};
    const std::string out = url_encode(in);
    // The limit 0x80 keeps the test independent of the locale, in which isalnum may accept higher
    // bytes.
    const bool keep =
        isalnum(b) != 0 && b < 0x80 ? true : unreserved.find(static_cast<char>(b)) != std::string::npos;
    if (keep) {
      ++kept;
      EXPECT_EQ(std::string(in), out) << b;
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", b);
      EXPECT_EQ(hex, out) << b;
    }
  }
  // 62 ASCII letters and digits plus the 9 marks in unreserved.
  EXPECT_EQ(71, kept);
  EXPECT_EQ("a%20b%E9%2F%3F%26%3D%25%2B", url_encode("a b\xE9/?&=%+"));
  EXPECT_EQ("AZaz09!'()*-._~", url_encode("AZaz09!'()*-._~"));
  EXPECT_EQ("", url_encode(""));
  EXPECT_EQ("", url_encode(nullptr));
}

// Decoding is a single pass: "%2541" gives "%41", and that is not decoded again. A percent sign
// without two hex digits after it is copied as it is, and '+' does not become a space.
TEST(UrlDecode, DecodesPercentPairsOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%41%4a", "AJ"}, {"%41%4A", "AJ"}, {"a+b", "a+b"},   {"ab%4", "ab%4"}, {"%", "%"},
      {"%zz1", "%zz1"}, {"%4G", "%4G"},   {"100%", "100%"}, {"", ""},         {"%2541", "%41"},
  };
  urlUtils u;
  for (const auto& c : cases) {
    char dst[64];
    // Filled with a non-zero byte so that a missing terminator shows at dst[n].
    memset(dst, 'X', sizeof dst);
    const size_t n = u.url_decode(c.in, strlen(c.in), dst, sizeof dst);
    EXPECT_EQ(std::string(c.out), std::string(dst, n)) << c.in;
    EXPECT_EQ('\0', dst[n]) << c.in;
  }
}

TEST(UrlDecode, KeepsToBothLengths) {
  urlUtils u;
  // One byte is kept for the terminator, which the returned count leaves out: a buffer of 4 takes
  // "abc" and returns 3.
  char dst[4];
  EXPECT_EQ(3u, u.url_decode("abcdef", 6, dst, sizeof dst));
  EXPECT_STREQ("abc", dst);
  // The digits of a pair must lie inside the given source length.
  char big[16];
  EXPECT_EQ(2u, u.url_decode("%41", 2, big, sizeof big));
  EXPECT_STREQ("%4", big);
  EXPECT_EQ(0u, u.url_decode("abc", 0, big, sizeof big));
  EXPECT_STREQ("", big);
  char one[1] = {'X'};
  EXPECT_EQ(0u, u.url_decode("abc", 3, one, sizeof one));
  EXPECT_EQ('\0', one[0]);
  // A NUL decoded from %00 is counted.
  EXPECT_EQ(3u, u.url_decode("a%00b", 5, big, sizeof big));
  EXPECT_EQ(std::string("a\0b", 3), std::string(big, 3));
}

// The front end decodes whole request paths with it before checking them.
TEST(UrlDecode, TextFormDecodesAllOfALongTextWithItsNuls) {
  urlUtils u;
  EXPECT_EQ(std::string("../x\0y+", 7), u.url_decode(std::string("%2e%2E/x%00y+")));
  EXPECT_EQ("ab%4", u.url_decode(std::string("ab%4")));
  EXPECT_EQ("", u.url_decode(std::string()));
  std::string encoded;
  for (int i = 0; i < 2000; ++i) encoded += "%41";
  EXPECT_EQ(std::string(2000, 'A'), u.url_decode(encoded));
}

TEST(HttpDate, FormatsRfc1123InUtc) {
  urlUtils u;
  // In POSIX notation UTC-9 lies nine hours ahead of UTC, so a slip into local time would give
  // 02:05:09 on Wednesday 6 March for the first case.
  setenv("TZ", "UTC-9", 1);
  tzset();
  // A global locale other than C must not change the names.
  setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ("Tue, 05 Mar 2024 17:05:09 GMT", u.getCurHTTPDate(1709658309));
  EXPECT_EQ("Thu, 01 Jan 1970 00:00:01 GMT", u.getCurHTTPDate(1));
  EXPECT_TRUE(std::regex_match(u.getCurHTTPDate(0),
                               std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
      << u.getCurHTTPDate(0);
  EXPECT_EQ("", u.getCurHTTPDate(INT64_MAX));
}

TEST(Base64, EncodesTheStandardVectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  // The last row reaches the end of the alphabet: 0xFF 0xFE 0xFD splits into 63, 63, 59 and 61,
  // hence "//79".
  for (const auto& c : cases) {
    const std::string in = c.in;
    const std::string out = encode::base64_encode(reinterpret_cast<const unsigned char*>(in.data()),
                                                  static_cast<uint32_t>(in.size()));
    EXPECT_EQ(c.out, out) << c.in;
    EXPECT_EQ(in, encode::base64_decode(out)) << c.in;
  }
  EXPECT_EQ(64u, strlen(encode::base64_chars));
}

TEST(Base64, RoundTripsEveryByteValueWithoutLineBreaks) {
  std::string all;
  // 256 leaves a remainder of 1 by 3, so over the three rounds each value falls on each of the
  // three places in a Base64 group.
  for (int i = 0; i < 256 * 3; ++i) all.push_back(static_cast<char>(i % 256));
  for (size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{100}, all.size()}) {
    const std::string in = all.substr(0, len);
    const std::string out =
        encode::base64_encode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<uint32_t>(len));
    EXPECT_EQ((len + 2) / 3 * 4, out.size());
    EXPECT_EQ(std::string::npos, out.find('\n'));
    EXPECT_EQ(in, encode::base64_decode(out)) << len;
  }
}

// The decoder returns what it has decoded so far and reports no error. In "Zh==" the 12 bits are
// 01100110 and 0001; the first eight are 'f' and the rest is dropped.
TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"Zm9v\nYmFy", "foo"},
      {"Zm9vYmFy\n", "foobar"},
      {"Zm8=Zm9v", "fo"},
      {"Zm9v YmFy", "foo"},
      {"Zm9vY", "foo"},  // a single left-over character gives nothing
      {"Zm9vYm", "foob"},
      {"Zm9vYmE", "fooba"},
      {"-_", ""},
      {"", ""},
      // Whitespace ends the text wherever it stands, at the start too.
      {" Zm9v", ""},
      {"\tZm9v", ""},
      {"\nZm9v", ""},
      {"Zm9vYmFy\r\n", "foobar"},
      // Padding is not needed, not checked and ends the text; unused low bits are ignored.
      {"Zm9vY===", "foo"},
      {"Zm9vYmFy==", "foobar"},
      {"Zh==", "f"},
      {"Zm9=", "fo"},
      {"=", ""},
      {"Z", ""},
      {"Zm9v\xc3\xa9", "foo"},
      {std::string("Zm9v\0YmFy", 9), "foo"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, encode::base64_decode(c.in)) << c.in;
}

// Turns the build setting into raw bytes, two hex digits each, so that the test needs no copy of
// the key.
std::string KeyFromSetting() {
  const std::string hex = KEL_XOR_KEY_HEX;
  std::string key;
  for (size_t i = 0; i < hex.size(); i += 2)
    key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return key;
}

TEST(XorEncript, UsesTheBuildKeyAndUndoesItself) {
  const std::string key = KeyFromSetting();
  ASSERT_EQ(24u, key.size());
  // XOR with zero bytes shows the key, repeating every 24 bytes.
  EXPECT_EQ(key + key + key.substr(0, 2), encode::xorencript(std::string(50, '\0')));
  EXPECT_EQ("", encode::xorencript(""));
  for (const std::string& s :
       std::vector<std::string>{"p", "proxy password", std::string("a\0b\xff", 4), std::string(100, 'x')}) {
    const std::string once = encode::xorencript(s);
    // The length is compared too, because a byte equal to its key byte becomes NUL, where C string
    // handling would cut the text.
    EXPECT_EQ(s.size(), once.size());
    EXPECT_EQ(s, encode::xorencript(once));
  }
}

}  // namespace
