#pragma once

#include "HttpCmd.h"

#include <string>

struct mg_connection;
class MsgDispatcher;

// The web server's request callback: answers the request itself (returns the
// status sent), the API paths through the dispatcher, or returns 0 to let the
// server serve the path from its document root. Every reply it writes says
// "Connection: close".
int event_handler(mg_connection* conn, MsgDispatcher* dispatcher);

// The cookies `session` and `kelxuser` (each empty when absent).
void GetSessionId(mg_connection* conn, std::string& sessionId, std::string& userName);
// A cookie's value; empty when absent or 256 characters or longer.
std::string GetCookie(mg_connection* conn, const char* name);
// Fills the map from a query string; the first occurrence of a name wins.
void init_query_params(const char* query, QueryParams& params);

// The text with the values of the named fields replaced by a mask; fields are
// separated by `sep`. A name counts anywhere in a field and with blanks before
// its "=" (compared without regard to case): the mask errs on the safe side.
std::string maskFields(const std::string& text, char sep, std::initializer_list<const char*> names);
// The value as a cookie may carry it: control characters, blanks, quotes,
// backslashes, ';', ',' and '%' percent-encoded, so no header can be injected.
std::string cookieSafe(const std::string& value);
