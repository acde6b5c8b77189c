#pragma once

#include <string>

// The coverages of one service version of one customer. Made on the stack for one request.
class getcoveragedetails {
 public:
  virtual ~getcoveragedetails() = default;

  // {"Coverages":[...]}: for each of the customer's rows of the service version, the
  // description and image of every one of the customer's services that share its serial
  // number (the row's own when it has none); no entry without a customer number. Empty
  // when the id or the version is empty.
  // Throws sqlite3pp::database_error on a store error.
  std::string getCovDetails(const std::string& custnum, const std::string& uid, const std::string& version);
};
