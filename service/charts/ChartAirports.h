#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace chartSubset {

// The airports of the chart database in `folder` as {"Airports":[...]} (compact, ending in a line
// feed): those of airports.dbf in table order, then those of vfrapts.dbf that airports.dbf does
// not hold, with the state and country names of state.dbf and country.dbf. The tables' text is
// Windows-1252; the reply is UTF-8. "" when state.dbf, country.dbf or both airport tables are
// missing, or a table present cannot be opened (logged, with `what` naming the service).
std::string airportListJson(const boost::filesystem::path& folder, const std::string& what);

}  // namespace chartSubset
