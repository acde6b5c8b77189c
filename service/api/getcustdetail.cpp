/*
 * Looks up the customer record that belongs to a login and turns it into JSON plus a reply status.
 * A login without a customer number starts a refresh of the services list instead of a query.
 * Otherwise the newest matching row becomes the reply, and surplus older rows are deleted
 * afterwards. Exceptions on the way are turned into an error reply.
 */
#include "getcustdetail.h"

#include "JsonReply.h"
#include "JsonText.h"
#include "SessionLogin.h"
#include "StoreRows.h"
#include "getservices.h"
#include "wispdb.h"
#include "wisplog.h"

#include <exception>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

}  // namespace

int getcustdetail::getcustdetailList(const SessionLogin& login, std::string& reply) {
  reply.clear();
  try {
    if (login.custnum.empty()) {
      logger()->Log(LL_DBG2, "", "customer number not found - refreshing services list now...");
      // Without a services instance no refresh is started, but the status is still 205.
      if (getservices* services = getservices::Instance()) services->forceupdate(login.user, login.passhash);
      return 205;
    }
    // Rows of the login's own number only: another number's record is not this command's.
    const char* const where = "username = ? and password_hash = ? and customer_number = ?";
    int rows = 0;
    // The same condition text is used again in the delete below, so both work on the same set of
    // rows.
    storeRows(
        std::string("select customer_number, username, last_updated, page_generation_date, server_name, "
                    "email, customer_name from customer where ") +
            where + " order by last_updated desc",
        {login.user, login.passhash, login.custnum}, [&](const sqlite3pp::query::rows& row) {
          // Rows come newest first, so the first one makes the reply and the later ones are only
          // counted.
          if (rows++ > 0) return;
          const auto col = [&](int i) { return jsontext::quote(row.get<std::string>(i)); };
          reply = "{ \"customer_number\":" + col(0) + ", \"username\":" + col(1) +
                  ", \"last_updated\":" + col(2) + ",\"page_generation_date\":" + col(3) +
                  ", \"server_name\":" + col(4) + ",\"email\":" + col(5) + ", \"customer_name\":" + col(6) +
                  " }";
        });
    // Any row leaves at least the braces and member names in the reply, so an empty reply means
    // that no row matched.
    if (reply.empty()) {
      logger()->Log(LL_DBG2, "", "no content for getcustdetail call.");
      return 204;
    }
    // The condition stands twice in the delete, once outside and once in the subquery, so its
    // three values are bound twice in the same order.
    if (rows > 1) {
      logger()->Log(LL_ERROR, login.user.c_str(),
                    "More than one customer found with same login credentials, deleting oldest entries...");
      // Rows of the newest time stamp all stay; the reply does not depend on the delete.
      wispdb().execute(std::string("delete from customer where ") + where +
                           " and last_updated < (select max(last_updated) from customer where " + where + ")",
                       login.user, login.passhash, login.custnum, login.user, login.passhash, login.custnum);
    }
    return 200;
  } catch (const std::exception& e) {
    return jsonreply::internalError(e, reply);
  }
}
