#pragma once

#include <string>

// The login recorded for a session id: who is signed in and the customer number that
// every query of the store is narrowed to.
struct SessionLogin {
  std::string user;
  std::string passhash;
  // The login's own number; when it holds none, the number the store keeps for the
  // user name and pass hash. Empty when the store knows no customer for the login.
  std::string custnum;

  // False when the session id has no login with a user name and a pass hash.
  bool read(const char* sessionId);
};
