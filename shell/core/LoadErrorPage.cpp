/*
 * Builds an error page as HTML and packs it whole into a data address. Outside text is escaped
 * first, then the finished page is encoded, so characters such as '#' or '%' in it can't be taken
 * for parts of the address.
 */
#include "LoadErrorPage.h"

namespace kelshell {

namespace {

// The address and the error text come from outside: neither may become markup.
std::string htmlText(const std::string& s) {
  // One pass over the input keeps the '&' of an entity just written from being escaped again.
  // Quotes matter because the address also stands inside a quoted href.
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string base64(const std::string& in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Without the unsigned casts a byte above 127 would be sign-extended, and the index into
    // digits would leave the table.
    const unsigned n = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += digits[(n >> 6) & 63];
    out += digits[n & 63];
  }
  // One or two bytes remain, and '=' fills the group to four characters: a lone "A" (65) gives
  // indexes 16 and 16, so "QQ==".
  if (i < in.size()) {
    const bool two = i + 1 < in.size();
    const unsigned n =
        static_cast<unsigned char>(in[i]) << 16 | (two ? static_cast<unsigned char>(in[i + 1]) << 8 : 0u);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += two ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string loadErrorPage(const std::string& failedUrl, const std::string& errorText, int errorCode) {
  const std::string url = htmlText(failedUrl);
  const std::string page =
      "<html><head><meta charset=\"utf-8\"><title>Page failed to load</title></head>"
      "<body><h3>The page failed to load.</h3><p>Address: <a href=\"" +
      url + "\">" + url + "</a></p><p>Error: " + htmlText(errorText) + " (" + std::to_string(errorCode) +
      ")</p></body></html>";
  return "data:text/html;charset=utf-8;base64," + base64(page);
}

}  // namespace kelshell
