#pragma once

#include <string>

// Stand-in for the service line of the line-up: only what the core reads
// until the line-up itself is built.
class ServiceLine {
 public:
  virtual ~ServiceLine() {}
  // 1 a data-card service, 2 an application update.
  int category = 0;
  std::string customer_number;

  // The line's state (0..13); the line-up sets it as its jobs move.
  int currentState = 0;
  // True in the states whose work shows a progress bar.
  bool currentStateHasProgress() const;
};
