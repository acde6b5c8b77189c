#pragma once

// Runs a command directly, as the dispatcher would, with the session id "sid".
#include "HttpCmd.h"

#include <string>
#include <vector>

struct Reply {
  int code = 0;
  std::string header, body;
};

inline Reply run(HttpCmd& cmd, const char* user, QueryParams params = {}) {
  std::vector<HttpHdr> headers;
  Reply r;
  r.code = cmd.HandleRequest("sid", user, params, headers, r.header, r.body);
  return r;
}
