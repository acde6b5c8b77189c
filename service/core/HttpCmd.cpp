/*
 * Holds the shared helpers of the API commands: status texts, the marker around stored hashes, and
 * the lookup of service lines. The dispatcher asks IsHttpCode before it builds a status line with
 * GetHttpDesc and the default header lines. getServicePtrs resolves a comma-separated id list
 * through CoreNeighbours and ends with checkServiceMix, so a caller gets either a complete list
 * that passed the sharing rule or an exception.
 */
#include "HttpCmd.h"

#include "CoreNeighbours.h"
#include "wisplog.h"

#include <stdexcept>

const char* const HFKEY = "@hash@hash@";

// Being listed here has an effect beyond the text: the dispatcher builds a default header only for
// codes in this map. A command returning 272 with no header of its own gets one, while 0 or -1
// leaves the header empty.
const std::map<int, std::string> HttpCmd::status_map_ = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {272, "User overwrite data prompt needed"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Resume Incomplete"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too many requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {509, "Bandwidth Limit Exceeded"},
    {510, "Not Extended"},
};

const char* HttpCmd::GetHttpDesc(int code) {
  const auto it = status_map_.find(code);
  // The pointer refers to the static map's own string, so callers need not copy or free it.
  if (it != status_map_.end()) return it->second.c_str();
  wisplog::GetInstance()->LogFmt(
      LL_ERROR, "", "GetHttpDesc(%d) isn't mapped to an appropriate http status code string.", code);
  return "Internal Server Error";
}

bool HttpCmd::IsHttpCode(int code) { return status_map_.count(code) != 0; }

const char* HttpCmd::GetDefaultCacheContentTypeHdr() {
  return "Cache: no-cache\r\nContent-Type: text/plain\r\n";
}

// The two tests may overlap, so the marker alone (11 characters) passes as well; GetHashFreeKey
// then returns an empty string.
bool HttpCmd::IsHashFreeKey(const std::string& text) {
  if (text.compare(0, HFKEY_LEN, HFKEY) != 0) return false;
  return text.size() >= HFKEY_LEN && text.compare(text.size() - HFKEY_LEN, HFKEY_LEN, HFKEY) == 0;
}

// Needs at least one character between the markers: 22 characters or fewer give "", 23 give the
// single character in the middle. It doesn't test for the markers, so call IsHashFreeKey first.
std::string HttpCmd::GetHashFreeKey(const std::string& text) {
  if (text.size() <= 2 * HFKEY_LEN) return "";
  return text.substr(HFKEY_LEN, text.size() - 2 * HFKEY_LEN);
}

std::vector<boost::shared_ptr<ServiceLine>> HttpCmd::getServicePtrs(const std::string& ids,
                                                                    const std::string& userName) const {
  std::vector<boost::shared_ptr<ServiceLine>> lines;
  CoreNeighbours& neighbours = CoreNeighbours::current();
  size_t start = 0;
  for (;;) {
    // Empty pieces are looked up too, not skipped: "7," yields "7" and then "", and an empty list
    // yields one empty piece.
    const size_t comma = ids.find(',', start);
    const std::string piece =
        ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Only the requesting user's own line-up: another signed-in user's line
    // must never be started or shown through this session.
    const boost::shared_ptr<ServiceLine> line = neighbours.userService(userName, piece);
    // One missing line refuses the whole request; the lines found so far are dropped with the
    // vector.
    if (!line) {
      wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Program command unable to find service %s.",
                                     piece.c_str());
      throw std::runtime_error("Service not available.");
    }
    lines.push_back(line);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Runs after the whole list is resolved, so a missing service is reported ahead of a sharing
  // conflict.
  checkServiceMix(lines);
  return lines;
}

void HttpCmd::checkServiceMix(const std::vector<boost::shared_ptr<ServiceLine>>& lines) {
  // A single line shares the device with nothing, so its category doesn't matter.
  if (lines.size() < 2) return;
  CoreNeighbours& neighbours = CoreNeighbours::current();
  for (const auto& line : lines) {
    // The first line with category 1 or 2 decides the message: categories 0, 1, 2 give the
    // Ferngate text, 0, 2, 1 the update text.
    const int category = neighbours.serviceCategory(*line);
    if (category == 2) throw std::runtime_error("Application update cannot share a device.");
    if (category == 1) throw std::runtime_error("Unable to program multiple service to Ferngate device.");
  }
}
