/*
 * Builds the airport reply by appending table records straight to one growing JSON string. The
 * state and country tables are read whole into maps first, because an airport record carries only
 * codes and each object also needs the matching names. Both airport tables then go through one
 * appender, airports.dbf first, since the second pass leaves out identifiers the first collected.
 * A table that fails to open discards the partial text.
 */
#include "ChartAirports.h"

#include "ChartFolder.h"
#include "DBFFile.h"
#include "textcode.h"
#include "wisplog.h"

#include <map>
#include <set>

namespace chartSubset {

namespace {

typedef std::map<std::string, std::string> CodeNames;

// The columns whose names differ between the two airport tables; the other columns read have the
// same name in both.
struct AirportFields {
  const char* name;
  const char* city;
};

std::string quoted(const std::string& cp1252) { return textcode::jsonQuote(textcode::cp1252ToUtf8(cp1252)); }

bool openTable(DBFFile& table, const ChartFolder::path& file) {
  if (table.Open(file.string()) == 1) return true;
  wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Error opening %s", file.string().c_str());
  return false;
}

// code -> name; a code listed twice keeps its first name.
bool readNames(const ChartFolder::path& file, const char* codeField, const char* nameField,
               CodeNames& names) {
  // Only a failed open gives false; a table without records succeeds and leaves `names` empty.
  DBFFile table;
  if (!openTable(table, file)) return false;
  std::string code, name;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue(codeField, code);
    table.GetFieldValue(nameField, name);
    names.emplace(code, name);
  }
  return true;
}

// An unlisted code yields an empty name, so the airport is still written.
std::string lookup(const CodeNames& names, const std::string& code) {
  const auto it = names.find(code);
  return it != names.end() ? it->second : std::string();
}

// Appends one object per record that `skip` does not hold; records each icao in `seen` when given.
bool appendAirports(const ChartFolder::path& file, const AirportFields& f, const CodeNames& states,
                    const CodeNames& countries, const std::set<std::string>* skip,
                    std::set<std::string>* seen, std::string& out) {
  DBFFile table;
  if (!openTable(table, file)) return false;
  std::string icao, iata, name, city, state, country;
  for (int rc = table.Query(); rc == 1; rc = table.NextRecord()) {
    table.GetFieldValue("F5_6", icao);
    // Identifiers are compared as raw table text, before any conversion to UTF-8. Repeats within
    // one table are kept, since `seen` is not checked here.
    if (skip != nullptr && skip->count(icao) != 0) continue;
    if (seen != nullptr) seen->insert(icao);
    table.GetFieldValue("F5_107", iata);
    table.GetFieldValue(f.name, name);
    table.GetFieldValue(f.city, city);
    table.GetFieldValue("ST_PR", state);
    table.GetFieldValue("J5_3", country);
    // The text ends in '[' only before the first object, so no comma leads the list; `out` must
    // not be empty on entry.
    if (out.back() != '[') out += ',';
    out += "{\"icao\":" + quoted(icao) + ",\"iata\":" + quoted(iata) + ",\"name\":" + quoted(name) +
           ",\"city\":" + quoted(city) + ",\"state\":" + quoted(state) +
           ",\"state_code\":" + quoted(lookup(states, state)) + ",\"country\":" + quoted(country) +
           ",\"country_code\":" + quoted(lookup(countries, country)) + "}";
  }
  return true;
}

}  // namespace

std::string airportListJson(const boost::filesystem::path& folder, const std::string& what) {
  ChartFolder::path stateTable, countryTable, ifrTable, vfrTable;
  const bool ifr = ChartFolder::Find(folder, "airports.dbf", ifrTable);
  const bool vfr = ChartFolder::Find(folder, "vfrapts.dbf", vfrTable);
  if (!ChartFolder::Find(folder, "state.dbf", stateTable) ||
      !ChartFolder::Find(folder, "country.dbf", countryTable) || (!ifr && !vfr)) {
    wisplog::GetInstance()->LogFmt(LL_ERROR, "", "Chart data not fond at %s for %s", folder.string().c_str(),
                                   what.c_str());
    return "";
  }
  CodeNames states, countries;
  if (!readNames(stateTable, "ST_PR", "ST_PR_NAME", states) ||
      !readNames(countryTable, "J5_3", "CNTRY_NAME", countries)) {
    return "";
  }
  std::string out = "{\"Airports\":[";
  std::set<std::string> ifrIds;
  // Identifiers are collected only when a second table will be checked against them. With KAAA and
  // KBBB in airports.dbf and KBBB and KCCC in vfrapts.dbf, the reply holds three objects, and KBBB
  // has the airports.dbf values.
  const bool both = ifr && vfr;
  if (ifr && !appendAirports(ifrTable, {"ARPT_NAME", "CITY"}, states, countries, nullptr,
                             both ? &ifrIds : nullptr, out)) {
    return "";
  }
  if (vfr && !appendAirports(vfrTable, {"ARPT_NAM_N", "CITY_NAM_N"}, states, countries,
                             both ? &ifrIds : nullptr, nullptr, out)) {
    return "";
  }
  out += "]}\n";
  return out;
}

}  // namespace chartSubset
