#include "JsonReply.h"

#include "HttpCmd.h"
#include "textcode.h"
#include "wisplog.h"

#include <json/writer.h>

#include <cstdio>

namespace jsonreply {

namespace {

const char* const kJsonLines =
    "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";

// Length of the UTF-8 sequence that starts at `i`, or 0 when none does.
size_t sequenceAt(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

bool isUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string statusLine(int status) {
  char line[96];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, HttpCmd::GetHttpDesc(status));
  return line;
}

std::string header(int status) {
  std::string h = statusLine(status);
  if (status >= 200 && status <= 299) h += kJsonLines;
  return h;
}

std::string headerAlwaysJson(int status) { return statusLine(status) + kJsonLines; }

std::string headerUnlessFailed(int status) {
  return status == 401 || status == 500 ? statusLine(status) : headerAlwaysJson(status);
}

std::string utf8(const std::string& stored) {
  return isUtf8(stored) ? stored : textcode::cp1252ToUtf8(stored);
}

std::string quote(const std::string& stored) { return textcode::jsonQuote(utf8(stored)); }

int internalError(const std::exception& e, std::string& reply) {
  reply.clear();
  wisplog::GetInstance()->LogFmt(LL_ERROR, "", "ERROR: exception caught: %s\n", e.what());
  return 500;
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace jsonreply
