#pragma once

#include <string>

// The two actions of the technical-support page: clearing the downloaded data
// (recorded now, carried out by the next start) and uploading a copy of the
// service's log. Made on the stack per request; no state.
class techsupport {
 public:
  virtual ~techsupport() {}

  // True when a signed-in user with that customer number or user name is working.
  bool isBusy(const std::string& custnumOrUser);
  // 423 when the customer's user is busy. Otherwise it records the request,
  // deletes the customer's event history, raises EV_APP_SHUTDOWN, sends this
  // process the terminate signal after 1 s and throws std::runtime_error
  // "clear cache is shutting down kel": it never returns on success.
  int clearcache(const std::string& user, const std::string& custnum);
  // The start-up half: removes the folders "update" and "download" of the
  // write folder and deletes the key that asked for it.
  static void startupClean();
  // 200 uploaded, 500 upload failed, 412 a value missing, -1 no log file or
  // the copy failed. The copy is removed in every case.
  int uploadlog(const std::string& user, const std::string& passhash, const std::string& custnum);
  // PUTs the file to the maker's log upload: 200, 500, or 412 for a missing value.
  int put(const std::string& path, const std::string& contentType, const std::string& user,
          const std::string& passhash, const std::string& custnum);
};
