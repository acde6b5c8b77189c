#pragma once

// Runs a command directly, as the dispatcher would, with the session id "sid" unless told.
#include "HttpCmd.h"

#include <string>
#include <vector>

struct Reply {
  int code = 0;
  std::string header, body;
};

inline Reply run(HttpCmd& cmd, const char* user, QueryParams params = {}, const char* session = "sid") {
  std::vector<HttpHdr> headers;
  Reply r;
  r.code = cmd.HandleRequest(session, user, params, headers, r.header, r.body);
  return r;
}
