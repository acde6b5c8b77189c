/*
 * Builds the status and header text for commands that write their own, and turns JSON values and
 * exceptions into replies. The three header functions share one status line and one JSON block and
 * differ in when the block is added. None of them appends the blank line that ends an HTTP header.
 */
#include "JsonReply.h"

#include "HttpCmd.h"
#include "wisplog.h"

#include <json/writer.h>

#include <cstdio>

namespace jsonreply {

namespace {

const char* const kJsonLines =
    "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";

}  // namespace

std::string statusLine(int status) {
  char line[96];
  std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", status, HttpCmd::GetHttpDesc(status));
  return line;
}

std::string header(int status) {
  std::string h = statusLine(status);
  // For 404 this gives the bare status line, while headerUnlessFailed would add the JSON lines.
  if (status >= 200 && status <= 299) h += kJsonLines;
  return h;
}

std::string headerAlwaysJson(int status) { return statusLine(status) + kJsonLines; }

std::string headerUnlessFailed(int status) {
  return status == 401 || status == 500 ? statusLine(status) : headerAlwaysJson(status);
}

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
