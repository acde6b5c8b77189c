/*
 * Renders JSON values in the one compact form the document's CRC relies on, and holds the parse
 * and path helpers shared by the other metadata code. toCompactJson walks the value recursively
 * through writeValue, which passes strings and member names to writeString. A change to spacing,
 * order, escapes or number text changes the CRC, so documents already written would fail their
 * check.
 */
#include "metaData.h"

#include <json/reader.h>
#include <json/writer.h>

#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace metaData {

namespace {

void writeString(const std::string& text, std::string& out) {
  out += '"';
  for (const char ch : text) {
    // Plain char may be signed; the cast makes a UTF-8 byte such as 0xC3 compare as 195 and not as
    // a negative number.
    const unsigned char byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0D:
        out += "\\r";
        break;
      case 0x09:
        out += "\\t";
        break;
      default:
        if (byte >= 0x01 && byte <= 0x1F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", byte);
          out += buf;
        } else {
          // Bytes from 0x20 up that have no case above go out unchanged, so multi-byte characters
          // stay as they are and "/" is not escaped.
          out += ch;
        }
    }
  }
  out += '"';
}

void writeValue(const Json::Value& value, std::string& out) {
  switch (value.type()) {
    case Json::nullValue:
      out += "null";
      break;
    case Json::intValue:
      out += std::to_string(value.asLargestInt());
      break;
    case Json::uintValue:
      out += std::to_string(value.asLargestUInt());
      break;
    case Json::realValue:
      out += Json::valueToString(value.asDouble());
      break;
    case Json::stringValue:
      writeString(value.asString(), out);
      break;
    case Json::booleanValue:
      out += value.asBool() ? "true" : "false";
      break;
    case Json::arrayValue: {
      out += '[';
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        writeValue(value[i], out);
      }
      out += ']';
      break;
    }
    case Json::objectValue: {
      // std::string orders by unsigned bytes, as the CRC's form needs.
      std::vector<std::string> names = value.getMemberNames();
      std::sort(names.begin(), names.end());
      out += '{';
      bool first = true;
      for (const std::string& name : names) {
        if (!first) out += ',';
        first = false;
        writeString(name, out);
        out += ':';
        writeValue(value[name], out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string toCompactJson(const Json::Value& value) {
  std::string out;
  writeValue(value, out);
  return out;
}

bool parseJson(const std::string& text, Json::Value& root, std::string* errors) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string unused;
  return reader->parse(text.data(), text.data() + text.size(), &root, errors != nullptr ? errors : &unused);
}

// Whole elements are compared, so "a/../b" is caught while the name "a..b" passes. The text alone
// is examined; links are the concern of resolvesBelow.
bool climbsOutOfRoot(const std::string& path) {
  for (const auto& part : boost::filesystem::path(path)) {
    if (part == "..") return true;
  }
  return false;
}

std::string appendPath(const std::string& folder, const std::string& path) {
  if (path.empty()) return folder;
  // Adds no second separator when one side has it: "/m" with "/x" and "/m/" with "x" both give
  // "/m/x". An empty folder gives the path unchanged, so it stays relative.
  if (path[0] == '/' || folder.empty() || folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

}  // namespace metaData
