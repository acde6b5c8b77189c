#pragma once

#include <ctime>
#include <string>

// The proof of origin that travels with every request to the maker's service:
// a "Date: " header line and the cov_check query key derived from it.
namespace CovCheck {

// The UTC time in the C asctime form without its newline,
// e.g. "Tue Mar  5 17:05:09 2024" (English names whatever the locale).
std::string dateText(std::time_t t);

// MD5 (32 lower-case hex digits) of the date text followed by the key.
std::string digest(const std::string& dateText, const std::string& key);

// The key built in through the build setting KEL_COV_CHECK_KEY. Never log it.
const std::string& builtInKey();

}  // namespace CovCheck
