/*
 * Builds the complete HTTP replies, header and body in one string, that the server writes to the
 * socket. Bodies go through framed, while the two replies without a body are fixed texts. Text
 * from outside passes through jsonStringContents before it enters the hand-written JSON error
 * template.
 */
#include "OopWire.h"

#include <cstdio>

namespace oopwire {

namespace {

std::string framed(const char* type, const std::string& body) {
  // The length counts bytes, not characters, and must match the body exactly, since the client
  // uses it to find the end of the reply.
  return std::string("HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: ") + type +
         "\r\nContent-Disposition: inline\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

}  // namespace

std::string htmlReply(const std::string& body) { return framed("text/html", body); }

std::string jsonReply(const std::string& body) { return framed("text/json", body); }

std::string emptyReply() {
  return "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
}

std::string forbiddenReply() {
  return "HTTP/1.1 403 Forbidden\r\nCache: no-cache\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
}

std::string stopPage() {
  return "<html><body bgcolor='#EEECE1' lang=EN-US>Stopping the plugin...</body></html>";
}

std::string versionBody(const std::string& version, const std::string& name) {
  return "<html>version: " + version + " " + name + "</html>";
}

std::string parseErrorReply(const std::string& message) {
  // The message can quote the request body, so an unescaped quote in it would end the string early
  // and break the reply.
  return jsonReply("{\"error\" :{\"code\" : 6,\"message\" : \"" + jsonStringContents(message) +
                   "\"},\"id\" : 0,\"jsonrpc\" : \"2.0\"}");
}

std::string exceptionReply() {
  return jsonReply(
      "{\"error\" :{\"code\" : 5,\"message\" : \"exception caught...\"},\"id\" : 0,\"jsonrpc\" : \"2.0\"}");
}

std::string jsonStringContents(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative and fall
  // under the c < 0x20 test.
  for (unsigned char c : text) {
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
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace oopwire
