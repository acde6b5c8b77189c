#pragma once

#include <string>

// The by-value record of one service that writers and event reports take.
// So far only the values the event hub reads; the line-up fills the rest.
struct SvcInfo {
  std::string unique_service_id;
  std::string version;
  std::string customer_number;
  std::string media_id;  // the target device
};
