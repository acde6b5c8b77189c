#pragma once

#include "HttpCmd.h"

#include <string>

// The value of a query parameter; "" when the request has none.
inline std::string queryValue(const QueryParams& params, const char* key) {
  const auto it = params.find(key);
  return it != params.end() ? it->second : std::string();
}
