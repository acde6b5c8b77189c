#pragma once

#include <string>

// Hides secrets in text that is about to be logged.
namespace LogMask {

// The replacement of every hidden value.
extern const char* const kMask;

// The URL with the values of the secret query keys (pwhash, password, passwd,
// pwd, passhash, cov_check) and any password in the user-info part replaced by
// the mask; everything else unchanged.
std::string maskUrl(const std::string& url);

// A request or response header line with the value of cookie and
// authorization headers replaced by the mask, and the URL of a Location or
// Content-Location line masked as by maskUrl; other lines unchanged.
std::string maskHeaderLine(const std::string& line);

}  // namespace LogMask
