#pragma once

#include <string>

// For units that hold at most 200 charts per airport.

// The ids of the airports with more than 200 chart records (by weight) in the folder's
// charts.dbf, separated by single spaces, in table order. "" when there is none or the table
// cannot be read; `failed`, when given, tells the two apart.
std::string AirportsWithMoreThan200Charts(const char* folder, bool* failed = nullptr);

// Rewrites the folder's coverags.dbf without the records of the given airports (ids separated
// by commas or blanks). 0 done; negative when coverags.dbf is left as it was.
int RemoveAirportsFromCoverages(const char* folder, const std::string& airports);
