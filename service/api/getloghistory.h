#pragma once

#include <string>

// The recorded activity of one customer's services, newest first. Made on the stack
// for one request.
class getloghistory {
 public:
  virtual ~getloghistory() = default;

  // A JSON array of the customer's log rows joined with the customer's own rows of the
  // services they concern; each non-empty argument narrows it (`dateBegin`: not before
  // the start of that day). `userName` tags the log line. Throws
  // sqlite3pp::database_error on a store error.
  std::string getLog(const std::string& userName, const std::string& custnum, const std::string& dateBegin,
                     const std::string& uid, const std::string& version);
};
