#pragma once

#include <string>

// Keeps web pages of other sites from using the local API through the user's
// browser. A request without these headers (the shell, curl) passes.

// True when `host` (the Host header, may be null) names the bound address:
// "127.0.0.1:PORT" or "localhost:PORT". A missing header passes.
bool isAllowedHost(const char* host, int port);

// True when a browser marks the request as coming from another site:
// Sec-Fetch-Site "cross-site" or "same-site", or an Origin other than the
// service's own (either form of the bound address over http).
bool isCrossSiteRequest(const char* secFetchSite, const char* origin, int port);
