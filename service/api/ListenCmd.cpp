/*
 * Passes the poll to a channel object, which fills the body and returns the code that the status
 * line is built from.
 */
#include "ListenCmd.h"

#include "listench.h"

#include <boost/format.hpp>

int ListenCmd::HandleRequest(const char* sessionId, const char*, QueryParams&, std::vector<HttpHdr>&,
                             std::string& respHeader, std::string& respBody) {
  listench channel;
  // A null session id is passed on as an empty string.
  const int code = channel.listenchannel(sessionId != nullptr ? sessionId : "", respBody);
  respHeader = (boost::format("HTTP/1.1 %d %s\r\n") % code % GetHttpDesc(code)).str();
  if (code >= 200 && code <= 299)
    respHeader += "Cache: no-cache\r\nContent-Type: application/json\r\nContent-Disposition: inline\r\n";
  return 0;
}

void ListenCmd::Shutdown() { listench::shutdown_all(); }
