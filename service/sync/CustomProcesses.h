#pragma once

#include "service.h"

#include <cstdint>
#include <vector>

// A service's custom-process flag and the process name stored for it.
struct CustomProcessFlag {
  uint32_t service::*flag;
  const char* name;
};

// In the order in which the sync stores them.
const std::vector<CustomProcessFlag>& customProcessFlags();
