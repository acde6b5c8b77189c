#pragma once

#include <string>

// Root of every plug-in class. `dbg` is a trace hook whose texts go nowhere;
// it stays so that plug-ins can leave their trace calls in place.
class oopCommon {
 public:
  virtual ~oopCommon();
  void dbg(const std::string& text);
};
