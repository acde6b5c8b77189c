#pragma once

#include "badgecounts.h"

#include <string>

// The choices of one filter of the services view, from one customer's services and
// smart folders. Made on the stack for one request.
class getfilters : public badgecounts {
 public:
  // The status: 200 with the list in `reply`, 205 without a customer number, 204 when
  // the aircraft list failed, 500 on a store error. `type` is "smartfolder",
  // "aircraft", "avionics" or "servicetype" in any letter case; any other type, or a
  // list that the configuration does not offer, gives an empty list of that name.
  int getFilter(const std::string& custnum, const std::string& type, const std::string& smartfolder,
                std::string& reply);
  std::string getSmartList(const std::string& custnum);
  // Empty after a store error.
  std::string getAircraftList(const std::string& custnum, const std::string& smartfolder);

 private:
  // {"<name>":["All", the customer's distinct non-empty values of the column...]}.
  std::string distinctList(const std::string& custnum, const char* name, const char* column);
};
