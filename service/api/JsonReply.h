#pragma once

#include <json/value.h>

#include <exception>
#include <string>

// Pieces shared by the query commands that write their own status line.
namespace jsonreply {

// "HTTP/1.1 <status> <reason>\r\n".
std::string statusLine(int status);
// The status line, followed for a 2xx status by the JSON header lines.
std::string header(int status);
// The status line and the JSON header lines, whatever the status.
std::string headerAlwaysJson(int status);
// The JSON header lines follow the status line for every status but 401 and 500.
std::string headerUnlessFailed(int status);

// Logs "ERROR: exception caught: ..." at ERROR, empties the reply and gives 500.
int internalError(const std::exception& e, std::string& reply);

// Compact JSON: no blanks, members in byte order of their names, a line feed at the end.
std::string compact(const Json::Value& value);

}  // namespace jsonreply
