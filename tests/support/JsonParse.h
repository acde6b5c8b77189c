#pragma once

#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The JSON text as a value; null when it does not parse.
inline Json::Value parseJson(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!Json::parseFromStream(reader, in, &v, &errors)) return Json::Value();
  return v;
}

// The JSON body of a raw HTTP reply; null when there is none.
inline Json::Value parseReplyBody(const std::string& reply) {
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? Json::Value() : parseJson(reply.substr(body + 4));
}

// Appends the value of every member `name` at any depth, in document order.
inline void memberValues(const Json::Value& v, const std::string& name, std::vector<std::string>& out) {
  if (v.isObject()) {
    if (v.isMember(name)) out.push_back(v[name].asString());
    for (const auto& key : v.getMemberNames()) memberValues(v[key], name, out);
  } else if (v.isArray()) {
    for (const Json::Value& e : v) memberValues(e, name, out);
  }
}

}  // namespace testsupport
