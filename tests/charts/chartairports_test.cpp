/*
 * Checks the JSON airport list that chartSubset::airportListJson builds from the dBASE tables in a
 * db folder. Each test writes its airport tables beside the state and country tables of the
 * fixture, then compares either the exact text or, after a JSON parse, the codes and names in
 * order. Both airport table builders share one column layout, so a row means the same in either.
 * The failure test reads the process log too, because the list itself is then only an empty
 * string.
 */
#include "ChartAirports.h"
#include "ChartTestBase.h"

#include <json/json.h>
#include <boost/filesystem/operations.hpp>

#include <sstream>

namespace {

namespace fs = boost::filesystem;

// A row gives its values in the order of these columns. vfrTable renames columns by position, so a
// new column before CITY would shift the indexes it uses.
chartgen::Table ifrTable(const std::vector<std::vector<std::string>>& rows) {
  chartgen::Table t;
  t.fields = {{"F5_6", 'C', 4},  {"F5_107", 'C', 3}, {"ARPT_NAME", 'C', 30},
              {"CITY", 'C', 20}, {"ST_PR", 'C', 2},  {"J5_3", 'C', 2}};
  t.rows = rows;
  return t;
}

// Only the name and city columns differ from the IFR layout, so the listing has to read these two
// under other field names here.
chartgen::Table vfrTable(const std::vector<std::vector<std::string>>& rows) {
  chartgen::Table t = ifrTable(rows);
  t.fields[2].name = "ARPT_NAM_N";
  t.fields[3].name = "CITY_NAM_N";
  return t;
}

class AirportList : public ChartTestBase {
 protected:
  // The base opens the log first. The test of missing tables calls this again for each case to put
  // the state and country tables back.
  void SetUp() override {
    ChartTestBase::SetUp();
    fs::create_directories(dir_ / "db");
    chartgen::Table states;
    states.fields = {{"ST_PR", 'C', 2}, {"ST_PR_NAME", 'C', 20}};
    states.rows = {{"WA", "Washington"}, {"AK", "Alaska"}, {"WA", "Second name"}};
    put("db/state.dbf", chartgen::DbfBytes(states));
    chartgen::Table countries;
    countries.fields = {{"J5_3", 'C', 2}, {"CNTRY_NAME", 'C', 20}};
    countries.rows = {{"US", "United States"}, {"FR", "France"}};
    put("db/country.dbf", chartgen::DbfBytes(countries));
  }
  // The label is no part of the list; it turns up in the log record about a missing table.
  std::string list() { return chartSubset::airportListJson(dir_ / "db", "[svc S1]"); }
  // The icao and name of every airport listed, as "icao name".
  std::vector<std::string> listed() {
    // Keeps the order of the list, which the tests compare as well. An empty text is no JSON
    // document, so a failed listing is reported here.
    Json::Value v;
    std::istringstream in(list());
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors;
    std::vector<std::string> out;
    for (const Json::Value& a : v["Airports"])
      out.push_back(a["icao"].asString() + " " + a["name"].asString());
    return out;
  }
};

TEST_F(AirportList, OneObjectPerAirportWithTheNamesOfItsStateAndCountry) {
  // A code missing from state.dbf gives an empty name; a code listed twice keeps its first.
  put("db/airports.dbf",
      chartgen::DbfBytes(ifrTable({{"KSEA", "SEA", "Seattle-Tacoma Intl", "Seattle", "WA", "US"},
                                   {"PANC", "ANC", "Ted Stevens", "Anchorage", "XX", "ZZ"}})));
  // "state" and "country" hold the codes, "state_code" and "country_code" the names looked up for
  // them. Comparing the whole text also fixes the key order and the closing newline.
  EXPECT_EQ(
      "{\"Airports\":["
      "{\"icao\":\"KSEA\",\"iata\":\"SEA\",\"name\":\"Seattle-Tacoma "
      "Intl\",\"city\":\"Seattle\",\"state\":\"WA\","
      "\"state_code\":\"Washington\",\"country\":\"US\",\"country_code\":\"United States\"},"
      "{\"icao\":\"PANC\",\"iata\":\"ANC\",\"name\":\"Ted Stevens\",\"city\":\"Anchorage\",\"state\":\"XX\","
      "\"state_code\":\"\",\"country\":\"ZZ\",\"country_code\":\"\"}]}\n",
      list());
}

TEST_F(AirportList, IfrAirportsFirstThenTheVfrOnesTheIfrTableLacks) {
  const auto ifr = ifrTable({{"KSEA", "", "IFR name", "", "", ""}, {"KBFI", "", "Boeing", "", "", ""}});
  const auto vfr = vfrTable({{"S43", "", "Harvey", "", "", ""},
                             {"KSEA", "", "VFR name", "", "", ""},
                             {"KBFI", "", "VFR Boeing", "", "", ""},
                             {"S43", "", "Harvey again", "", "", ""}});
  // With both tables KSEA and KBFI come from the IFR table alone, while S43 appears twice: VFR
  // rows are checked against the IFR ids, not against each other.
  const struct {
    const char* name;
    bool withIfr, withVfr;
    std::vector<std::string> want;
  } cases[] = {
      {"ifr only", true, false, {"KSEA IFR name", "KBFI Boeing"}},
      // Without the IFR table nothing is skipped, not even a repeated id.
      {"vfr only", false, true, {"S43 Harvey", "KSEA VFR name", "KBFI VFR Boeing", "S43 Harvey again"}},
      {"both", true, true, {"KSEA IFR name", "KBFI Boeing", "S43 Harvey", "S43 Harvey again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "db" / "airports.dbf");
    fs::remove(dir_ / "db" / "vfrapts.dbf");
    if (c.withIfr) put("db/airports.dbf", chartgen::DbfBytes(ifr));
    if (c.withVfr) put("db/VFRAPTS.DBF", chartgen::DbfBytes(vfr));
    EXPECT_EQ(c.want, listed());
  }
}

TEST_F(AirportList, Windows1252TextBecomesValidUtf8Json) {
  // e-acute, the euro sign of the 0x80 row, an unassigned byte, a quote and a backslash.
  put("db/airports.dbf",
      chartgen::DbfBytes(ifrTable({{"LFPG", "CDG", "A\xE9roport \x80 \x81", "Say \"hi\" \\", "", "FR"}})));
  // Byte E9 becomes C3 A9, 80 becomes E2 82 AC, and 81, which has no character, becomes the
  // replacement character EF BF BD.
  EXPECT_EQ(
      "{\"Airports\":[{\"icao\":\"LFPG\",\"iata\":\"CDG\",\"name\":\"A\xC3\xA9roport \xE2\x82\xAC "
      "\xEF\xBF\xBD\","
      "\"city\":\"Say \\\"hi\\\" \\\\\",\"state\":\"\",\"state_code\":\"\",\"country\":\"FR\","
      "\"country_code\":\"France\"}]}\n",
      list());
}

TEST_F(AirportList, MissingOrUnreadableTablesGiveNothing) {
  const std::string airports = chartgen::DbfBytes(ifrTable({{"KSEA", "", "", "", "", ""}}));
  const struct {
    const char* name;
    const char* remove;  // table taken away
    const char* damage;  // table replaced by bytes that are no table
    const char* log;
  } cases[] = {
      {"no country table", "country.dbf", nullptr, "Chart data not fond at "},
      {"no state table", "state.dbf", nullptr, "Chart data not fond at "},
      {"no airport table", "airports.dbf", nullptr, "Chart data not fond at "},
      {"state table damaged", nullptr, "state.dbf", "Error opening "},
      {"airport table damaged", nullptr, "airports.dbf", "Error opening "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    put("db/airports.dbf", airports);
    if (c.remove != nullptr) fs::remove(dir_ / "db" / c.remove);
    if (c.damage != nullptr) put(std::string("db/") + c.damage, "not a table");
    // Drops what earlier cases logged, so that the message found below belongs to this case. The
    // logger has to create the file again for its next record.
    fs::remove(dir_ / "wisp.log");
    EXPECT_EQ("", list());
    EXPECT_TRUE(logged(c.log)) << testsupport::readFile(dir_ / "wisp.log");
    if (c.remove != nullptr) {
      EXPECT_TRUE(logged("for [svc S1]"));
    }
  }
}

}  // namespace
