#pragma once

#include <string>

// Checks one user's credentials, online against the maker's web service or
// offline against the pass hash kept from the last sign-in. One object per
// sign-in; the user name tags every log line it writes.
class userlogin {
 public:
  // A null or empty name gives the empty name.
  explicit userlogin(const char* username);
  ~userlogin();

  // Asks verifylogin.php. 0 when a reply was received and read (then *valid is
  // the verdict), -1 when the reply is unusable, otherwise the HTTP client's
  // code. Valid, data and software licence flags are cleared first; the
  // new-to-client flag keeps its value unless the reply sets it. A valid login
  // starts a services-list sync and returns without waiting for it.
  int VerifyLogin(const char* passhash, bool* valid, bool* dataLicense, bool* softwareLicense,
                  bool* newToClient, std::string& custnum, const char* appVersion);

  // Reads a verify_login document. True when it carries a login_valid text.
  bool ProcessLoginRS(const char* reply, bool& valid, bool& dataLicense, bool& softwareLicense,
                      bool& newToClient, std::string& custnum);

  // 0 when a pass hash is stored for the user (then *match tells whether the
  // given one equals it byte for byte), -1 when none is stored.
  int VerifyLocal(const char* passhash, bool* match);

 private:
  std::string username_;
};
