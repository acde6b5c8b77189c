/*
 * Builds the choice lists for the filters of the services view as JSON text. getFilter normalises
 * the requested kind, prepares an empty list as the default and lets one list builder replace it
 * if the kind is known and offered. The builders read the customer's rows through storeRows and
 * put an entry for everything in front. Store errors take two ways: the aircraft builder catches
 * its own and returns an empty text, while those of the other builders reach getFilter.
 */
#include "getfilters.h"

#include "JsonReply.h"
#include "JsonText.h"
#include "StoreRows.h"
#include "wispconfig.h"
#include "wispconfigkeys.h"
#include "wisplog.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <exception>
#include <vector>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The service code of the program's own update service, which no filter lists. Compared with
// "is not", so that a row without a code is not left out with it.
const char* const kAppUpdateCode = "TOVA";

// Joining with null gives null in SQLite, so ifnull keeps the key when a part is missing: a null
// tail with "AB" and "C" gives "ABC". The trailing blank lets the caller append the next clause
// directly.
const char* const kAircraftColumns =
    "select distinct ifnull(s.oracle_aircraft_tail_number, '') || ifnull(s.oracle_aircraft_manufacturer, '') "
    "|| "
    "ifnull(s.oracle_aircraft_model, '') as internal_only, s.oracle_aircraft_tail_number, "
    "s.oracle_aircraft_manufacturer, s.oracle_aircraft_model from services s ";

std::string allLabel() { return wispconfig().getValue(cfgkey::category_all.name, cfgkey::category_all.def); }

}  // namespace

int getfilters::getFilter(const std::string& custnum, const std::string& type, const std::string& smartfolder,
                          std::string& reply) {
  // The lower-case form also names the default list: "AirCraft" is handled and answered as
  // "aircraft".
  const std::string kind = boost::to_lower_copy(type);
  try {
    if (custnum.empty()) {
      logger()->Log(LL_DBG2, "", "customer number not found - ");
      return 205;
    }
    // Stays the reply for an unknown kind or a list switched off by configuration. The kind comes
    // from the caller and is therefore quoted.
    reply = "{" + jsontext::quote(kind) + ":[]}";
    wispconfig config;
    const int showAvionics =
        config.getValueInt(cfgkey::filter_show_avionics.name, cfgkey::filter_show_avionics.def);
    const int showServiceType =
        config.getValueInt(cfgkey::filter_show_servicetype.name, cfgkey::filter_show_servicetype.def);
    if (kind == "smartfolder") {
      reply = getSmartList(custnum);
    } else if (kind == "aircraft") {
      reply = getAircraftList(custnum, smartfolder);
    } else if (kind == "avionics" && showAvionics != 0) {
      reply = distinctList(custnum, "avionics", "avionics_desc");
    } else if (kind == "servicetype" && showServiceType != 0) {
      reply = distinctList(custnum, "servicetype", "service_type");
    }
    // Only getAircraftList can return an empty text, after an error it caught; the other lists
    // hold at least their first entry.
    return reply.empty() ? 204 : 200;
  } catch (const std::exception& e) {
    return jsonreply::internalError(e, reply);
  }
}

// The name is put into the JSON without escaping, so it must be a plain fixed text like the
// column.
std::string getfilters::distinctList(const std::string& custnum, const char* name, const char* column) {
  std::string out = std::string("{\"") + name + "\":[\"All\"";
  // The column names are fixed texts of this file, never outside input.
  storeRows(std::string("select distinct ") + column +
                " from services where customer_number = ? and service_code is not ? order by " + column,
            {custnum, kAppUpdateCode}, [&](const sqlite3pp::query::rows& row) {
              const std::string value = row.get<std::string>(0);
              if (!value.empty()) out += "," + jsontext::quote(value);
            });
  return out + "]}";
}

// The first entry carries the configured label, which getAircraftList recognises when the page
// sends it back as the chosen folder.
std::string getfilters::getSmartList(const std::string& custnum) {
  std::string out = "{\"Subscription\": [{\"name\": " + jsontext::quote(allLabel()) + ",\"type\": \"all\"}";
  storeRows("select distinct folder_label from smartfolder where customer_number = ? order by folder_label",
            {custnum}, [&](const sqlite3pp::query::rows& row) {
              const std::string label = row.get<std::string>(0);
              // The type member tells a customer's folder from the first entry, even if both have
              // the same name.
              if (!label.empty()) out += ",{\"name\": " + jsontext::quote(label) + ",\"type\": \"smart\"}";
            });
  return out + "]}";
}

std::string getfilters::getAircraftList(const std::string& custnum, const std::string& smartfolder) {
  try {
    // A folder whose label equals the configured one in any letter case is therefore treated as
    // all services.
    const bool allServices = smartfolder.empty() || boost::iequals(smartfolder, allLabel());
    std::string sql = kAircraftColumns;
    // Values must follow the order of the placeholders: customer, excluded code, then the folder
    // label if there is one.
    std::vector<std::string> values = {custnum, kAppUpdateCode};
    if (allServices) {
      sql += "where s.customer_number = ? and s.service_code is not ? ";
    } else {
      // The folder row must be the customer's own as well as the service row.
      sql +=
          "join smartfolder f on f.unique_service_id = s.unique_service_id and f.customer_number = "
          "s.customer_number where s.customer_number = ? and s.service_code is not ? and f.folder_label = ? ";
      values.push_back(smartfolder);
    }
    sql += "order by internal_only";
    std::string out = "{\"aircraft\":[{ \"customer_facing\": \"All\", \"internal_only\": \"All\" }";
    storeRows(sql, values, [&](const sqlite3pp::query::rows& row) {
      const std::string key = row.get<std::string>(0);
      const std::string shown =
          getAircraft(row.get<std::string>(1), row.get<std::string>(2), row.get<std::string>(3));
      // With all three parts empty the key is empty too, so the configured unassigned text from
      // getAircraft serves as both the shown text and the key.
      out += ",{ \"customer_facing\": " + jsontext::quote(shown) +
             ", \"internal_only\": " + jsontext::quote(key.empty() ? shown : key) + " }";
    });
    return out + "]}";
  } catch (const std::exception& e) {
    // The error ends here, so getFilter answers 204 for it and not 500.
    logger()->LogFmt(LL_ERROR, "", "ERROR: exception caught: %s\n", e.what());
    return std::string();
  }
}
