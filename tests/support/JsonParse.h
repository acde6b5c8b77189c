#pragma once

#include <json/json.h>

#include <sstream>
#include <string>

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

}  // namespace testsupport
