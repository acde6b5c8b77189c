/*
 * Finds the login by session id and makes a second lookup only when the first yields no customer
 * number.
 */
#include "SessionLogin.h"

#include "wispdb.h"

bool SessionLogin::read(const char* sessionId) {
  // Clearing first keeps a reused object from showing an earlier login's values.
  user.clear();
  passhash.clear();
  custnum.clear();
  wispdb db;
  if (!db.getLogin(sessionId != nullptr ? sessionId : "", user, passhash, custnum)) return false;
  if (custnum.empty()) db.getCustnum(user, passhash, custnum);
  return true;
}
