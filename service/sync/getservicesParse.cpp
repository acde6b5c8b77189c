// The services-list reply read into records, and the value checks it applies.
#include "PathUtil.h"
#include "getservices.h"
#include "wisplog.h"

#include <tinyxml.h>

#include <boost/algorithm/string.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include <cstdlib>
#include <iostream>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Selects how an element's text is checked or converted and which member pointer of a Field
// receives it. Text, Date, Path and Serial all store a string.
enum class Rule { Text, Int, U64, U32, Date, Path, Serial };

// One row of the element table. Exactly one of the four pointers is set, the one its rule uses;
// readService dereferences it without a test, so a mismatched pair would be undefined behaviour.
struct Field {
  const char* name;
  Rule rule;
  std::string service::*text;
  int service::*i32;
  uint64_t service::*u64;
  uint32_t service::*u32;
};

// These helpers build the rows so that rule and pointer type agree. Only the string form lets the
// caller pick a rule; the numeric ones fix it.
constexpr Field text(const char* n, std::string service::*m, Rule r = Rule::Text) {
  return {n, r, m, nullptr, nullptr, nullptr};
}
constexpr Field i32(const char* n, int service::*m) { return {n, Rule::Int, nullptr, m, nullptr, nullptr}; }
constexpr Field u64(const char* n, uint64_t service::*m) {
  return {n, Rule::U64, nullptr, nullptr, m, nullptr};
}
constexpr Field u32(const char* n, uint32_t service::*m) {
  return {n, Rule::U32, nullptr, nullptr, nullptr, m};
}

// Reply order; service_code comes before serial_number so that the serial warning can quote it.
const Field kFields[] = {
    text("customer_number", &service::customer_number),
    i32("category", &service::category),
    text("service_code", &service::service_code),
    text("order_code", &service::order_code),
    text("unique_service_id", &service::unique_service_id),
    text("product_item", &service::product_item),
    text("reference_number", &service::reference_number),
    i32("can_subset", &service::can_subset),
    text("filename", &service::filename),
    text("version", &service::version),
    text("display_version", &service::display_version),
    i32("data_revision", &service::data_revision),
    text("build_notes", &service::build_notes),
    u64("file_size", &service::file_size),
    text("file_crc", &service::file_crc),
    text("downloads_type", &service::downloads_type),
    text("coverage", &service::coverage),
    text("execute_download", &service::execute_download),
    text("service_renewal_date", &service::service_renewal_date, Rule::Date),
    text("version_start_date", &service::version_start_date, Rule::Date),
    text("version_end_date", &service::version_end_date, Rule::Date),
    text("next_version", &service::next_version),
    text("next_display_version", &service::next_display_version),
    text("next_version_avail_date", &service::next_version_avail_date, Rule::Date),
    text("next_version_start_date", &service::next_version_start_date, Rule::Date),
    text("serial_number", &service::serial_number, Rule::Serial),
    text("mx20_cycle", &service::mx20_cycle),
    text("tail_number", &service::tail_number),
    text("oracle_aircraft_tail_number", &service::oracle_aircraft_tail_number),
    text("oracle_aircraft_manufacturer", &service::oracle_aircraft_manufacturer),
    text("oracle_aircraft_make", &service::oracle_aircraft_make),
    text("oracle_aircraft_model", &service::oracle_aircraft_model),
    i32("abbr_prog_filesectors", &service::abbr_prog_filesectors),
    text("avionics", &service::avionics),
    text("service_type", &service::service_type),
    text("service_type_code", &service::service_type_code),
    text("avionics_image", &service::avionics_image, Rule::Path),
    text("avionics_image_crc", &service::avionics_image_crc),
    text("media_image", &service::media_image, Rule::Path),
    text("media_image_crc", &service::media_image_crc),
    text("why_disabled", &service::why_disabled),
    u64("delta1_filesize", &service::delta1_filesize),
    u64("delta2_filesize", &service::delta2_filesize),
    u64("delta3_filesize", &service::delta3_filesize),
    u64("delta4_filesize", &service::delta4_filesize),
    text("delta1_cycle", &service::delta1_cycle),
    text("delta2_cycle", &service::delta2_cycle),
    text("delta3_cycle", &service::delta3_cycle),
    text("delta4_cycle", &service::delta4_cycle),
    text("coverage_desc", &service::coverage_desc),
    text("destination_dir", &service::destination_dir),
    text("coverage_image", &service::coverage_image, Rule::Path),
    text("coverage_image_crc", &service::coverage_image_crc),
    u32("oem_avidyne", &service::oem_avidyne),
    u32("oem_garmin", &service::oem_garmin),
    u32("oem_garmin_mx20", &service::oem_garmin_mx20),
    u32("oem_garmin_g1000_fixme", &service::oem_garmin_g1000_fixme),
    u32("oem_proline21", &service::oem_proline21),
    u32("oem_rockwell_200_chartfilter_fix", &service::oem_rockwell_200_chartfilter_fix),
    u32("oem_honeywell_elite_flatpack", &service::oem_honeywell_elite_flatpack),
    u32("oem_avidyne_e2", &service::oem_avidyne_e2),
    u32("oem_honeywell", &service::oem_honeywell),
    u32("oem_honeywell_ddl", &service::oem_honeywell_ddl),
    u32("oem_metadata", &service::oem_metadata),
    u32("oem_qs2_charts", &service::oem_qs2_charts),
    u32("jit_231_raster", &service::jit_231_raster),
    u32("combine_ifr_vfr", &service::combine_ifr_vfr),
    u32("oem_erase_old_dir", &service::oem_erase_old_dir),
    u32("pick_user_directory", &service::pick_user_directory),
    text("oem_package_name", &service::oem_package_name),
    text("oem_package_filename", &service::oem_package_filename),
    u64("oem_package_filesize", &service::oem_package_filesize),
    u32("zero_crcs_vfrcharts", &service::zero_crcs_vfrcharts),
    u32("oem_chart_reset", &service::oem_chart_reset),
    text("honeywell_fms_level", &service::honeywell_fms_level),
    u32("oem_hide_after_programmed", &service::oem_hide_after_programmed),
    u32("oem_load231", &service::oem_load231),
    text("chart_product_code", &service::chart_product_code),
    text("date_label_override", &service::date_label_override),
    text("honeywell_full_signature", &service::honeywell_full_signature),
    u32("oem_garmin_sff_enabled", &service::oem_garmin_sff_enabled),
    u32("oem_subsetreport_cardwrite", &service::oem_subsetreport_cardwrite),
    i32("avionics_system", &service::avionics_system),
};

// The value of the first child element of that exact name, when it has content.
bool childValue(const TiXmlElement& parent, const char* name, std::string& value) {
  const TiXmlElement* e = parent.FirstChildElement(name);
  // An absent element and an empty one are treated alike, and `value` is left untouched, so
  // callers keep the default they put there.
  if (e == nullptr || e->FirstChild() == nullptr) return false;
  value = e->FirstChild()->ValueStr();
  return true;
}

// The whole text or a bad_lexical_cast; an unsigned type also takes a leading
// minus, which wraps within the type's width.
template <class T>
T strict(const std::string& value) {
  return boost::lexical_cast<T>(value);
}

// Blanks and a sign, then as many digits as follow; no digits count as 0.
long lenient(const std::string& value) { return std::strtol(value.c_str(), nullptr, 10); }

// A number that does not convert throws out of here and through readService, and ends the parse in
// ParseSubscriptions.
void readMedia(const TiXmlElement& element, media& record) {
  std::string v;
  // Converted as int and then cut to the low byte: 258 is stored as 2. The format below keeps 16
  // bits, so 65537 is stored as 1.
  if (childValue(element, "card_type", v)) record.card_type = static_cast<uint16_t>(strict<int>(v) & 0xFF);
  if (childValue(element, "card_format", v))
    record.file_format = static_cast<uint16_t>(strict<int>(v) & 0xFFFF);
  if (childValue(element, "card_size_min", v)) record.card_size_min = strict<uint64_t>(v);
  if (childValue(element, "card_size_max", v)) record.card_size_max = strict<uint64_t>(v);
  if (childValue(element, "required", v)) record.required = strict<int>(v) != 0;

  std::string path;
  childValue(element, "install_dir", path);
  std::string name;
  if (childValue(element, "filename", name)) {
    // Trimmed before joining so that the separator is not doubled: "charts\" and "a.dat" give
    // "charts/a.dat". With no install_dir the result is "/a.dat" before fixfilepath sees it.
    boost::trim_right_if(path, boost::is_any_of("\\/"));
    path += "/" + name;
  }
  // Covers a folder given without a filename, where the trim above did not run: "charts/" becomes
  // "charts".
  boost::trim_right_if(path, boost::is_any_of("\\/"));
  PathUtil::fixfilepath(path);
  if (!path.empty()) record.filepath = path;
}

}  // namespace

// Walks the field table, then handles the two parts that do not fit it: the subset values and the
// media elements. An element that is missing or empty leaves its member as the record had it. A
// number that does not convert throws, and the caller drops the whole record.
void getservices::readService(const TiXmlElement& element, service& record) {
  std::string v;
  for (const Field& f : kFields) {
    if (!childValue(element, f.name, v)) continue;
    switch (f.rule) {
      case Rule::Text:
        record.*f.text = v;
        break;
      case Rule::Int:
        record.*f.i32 = strict<int>(v);
        break;
      case Rule::U64:
        record.*f.u64 = strict<uint64_t>(v);
        break;
      case Rule::U32:
        record.*f.u32 = strict<uint32_t>(v);
        break;
      case Rule::Date:
        // A date of the wrong shape is passed over without a message and the member keeps its
        // earlier value; unlike a bad number, it does not end the parse.
        if (ValidateDate(v)) record.*f.text = v;
        break;
      case Rule::Path:
        // isSafeImagePath refuses backslashes and splits on '/', so a picture named "us\east.png"
        // would never be fetched without this.
        boost::replace_all(v, "\\", "/");
        if (!v.empty()) record.*f.text = v;
        break;
      case Rule::Serial:
        // Stored before the check and kept whatever its outcome; a serial number of unexpected
        // shape only causes a warning.
        record.*f.text = v;
        if (!ValidateSN(v)) {
          logger()->LogFmt(LL_WARN, "", "Serial Number for service_code:'%s' looks bad! sn:'%s'",
                           record.service_code.c_str(), v.c_str());
        }
        break;
    }
  }

  // Must follow the table loop, because can_subset and serial_number are filled there. subset_x1
  // decides whether there is a subset at all; the other values may be missing and are then passed
  // as empty texts.
  std::string x1;
  if (record.can_subset != 0 && childValue(element, "subset_x1", x1)) {
    std::string y1, x2, y2, whiteList, runway, on;
    childValue(element, "subset_y1", y1);
    childValue(element, "subset_x2", x2);
    childValue(element, "subset_y2", y2);
    childValue(element, "subset_airport_white_list", whiteList);
    childValue(element, "subset_runway_length", runway);
    childValue(element, "subset_on", on);
    // The lenient reading keeps a sloppy value from ending the parse: "5000 ft" gives 5000 and an
    // empty runway length 0. For the switch, "1" means on, while "yes" has no digits and means
    // off.
    saveSubset(record.serial_number, static_cast<unsigned>(lenient(runway)), x1, y1, x2, y2, lenient(on) != 0,
               whiteList);
  }

  for (const TiXmlElement* m = element.FirstChildElement("media"); m != nullptr && m->FirstChild() != nullptr;
       m = m->NextSiblingElement("media")) {
    // Owned by the unique_ptr until it is moved into the record, so an exception in readMedia
    // frees it.
    auto rec = std::make_unique<media>();
    readMedia(*m, *rec);
    record.mediaGroup.push_back(std::move(rec));
  }
}

// For callers that need only the number. They cannot tell a malformed reply from one without
// services, as both can give 0.
int getservices::ParseSubscriptions(std::string reply, ServiceList& services, customer& cust) {
  bool complete = false;
  return ParseSubscriptions(std::move(reply), services, cust, complete);
}

int getservices::ParseSubscriptions(std::string reply, ServiceList& services, customer& cust,
                                    bool& complete) {
  // Stays false on every early return and turns true only after the last node, so an empty reply
  // or a missing getserviceslist element also counts as incomplete.
  complete = false;
  if (reply.empty()) return 0;
  // saveSubset stores a serial number once per parse, so what the previous reply left must go
  // first. The set is a member and no lock is taken here: two parses on one manager must not
  // overlap.
  savedSubsets_.clear();

  TiXmlDocument doc;
  doc.Parse(reply.c_str());
  // TinyXML reports faults through this flag and throws nothing. The whole text is parsed before
  // any record is made, so a cut-off reply leaves `services` and `cust` unchanged.
  if (doc.Error()) {
    logger()->LogFmt(LL_ERROR, "", "services list xml parse failure. Error message: %s", doc.ErrorDesc());
    std::cerr << "error while xml parse file:" << reply << "  error message:" << doc.ErrorDesc() << std::endl;
    return 0;
  }
  const TiXmlElement* root = doc.FirstChildElement("getserviceslist");
  if (root == nullptr) return 0;

  // The names must be lower case, since they are compared with the lower-cased element name.
  const std::pair<const char*, std::string customer::*> kCustomer[] = {
      {"username", &customer::username},
      {"datetime", &customer::datetime},
      {"server_name", &customer::server_name},
      {"customer_id", &customer::customer_id},
      {"customer_num", &customer::customer_num},
      {"email", &customer::email},
      {"customer_name", &customer::customer_name},
      {"response_code", &customer::response_code},
      {"gen_time", &customer::gen_time}};

  int count = 0;
  try {
    for (const TiXmlNode* node = root->FirstChild(); node != nullptr; node = node->NextSibling()) {
      const TiXmlElement* e = node->ToElement();
      // Passes over comments, stray text and elements without content; an empty service element is
      // therefore neither stored nor counted.
      if (e == nullptr || e->FirstChild() == nullptr) continue;
      // Case is ignored at this level only. A "SERVICE" element is read as a service, but a
      // "Filename" inside it is not found, because childValue matches names exactly.
      const std::string name = boost::to_lower_copy(e->ValueStr());
      if (name == "service") {
        auto record = std::make_unique<service>();
        readService(*e, *record);
        // Appended only once it is read completely, so the list never receives a half-filled
        // record and `count` equals the number appended by this call.
        services.push_back(std::move(record));
        ++count;
        continue;
      }
      for (const auto& c : kCustomer) {
        // When a customer element occurs twice, the last one wins, whereas childValue takes the
        // first. Names not in the table are ignored.
        if (name == c.first) cust.*c.second = e->FirstChild()->ValueStr();
      }
    }
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "Exception caught while parsing services list. Error message: %s",
                     ex.what());
    // If the third of three services has the file_size "12x", the conversion throws, the first two
    // records stay in the list and 2 is returned with `complete` false.
    return count;
  }
  complete = true;
  return count;
}

// Checks the shape, not the calendar: "2021-19-39 29:99:99" passes. The text itself is not
// changed.
bool getservices::ValidateDate(std::string& text) {
  if (text.empty()) return false;
  static const boost::regex expr(
      "(2\\d\\d\\d-[01]\\d-[0-3]\\d[T\\s][0-2]\\d:\\d\\d:\\d\\d|\\s[0-2]\\d:\\d\\d:\\d\\d)",
      boost::regex::perl | boost::regex::icase);
  boost::smatch m;
  if (!boost::regex_search(text, m, expr)) return false;
  // regex_search also finds a date inside longer text, so the match must be as long as the text.
  // "2021-03-04 17:05:09Z" matches 19 of its 20 characters and is refused.
  return static_cast<size_t>(m.length(0)) == text.size();
}

bool getservices::ValidateSN(const std::string& text) {
  static const boost::regex groups("\\w{4}-\\w{4}-\\w{4}-\\w{4}", boost::regex::perl);
  static const boost::regex digits("\\d{14}", boost::regex::perl);
  // Four groups of four and three hyphens make 19 characters, so the length already selects the
  // pattern. \w admits letters, digits and the underscore. regex_match must cover the whole text,
  // which ValidateDate has to check by length.
  if (text.size() == 19) return boost::regex_match(text, groups);
  if (text.size() == 14) return boost::regex_match(text, digits);
  return false;
}

void getservices::getSearch(const boost::regex& expr, const std::string& text, std::string& out) {
  boost::smatch m;
  // Gives the whole match, not a capture group, so any text the expression uses as an anchor is
  // part of the result. `out` is overwritten even when nothing matches.
  out = boost::regex_search(text, m, expr) ? m.str(0) : std::string();
}

std::string getservices::getXMLResponseString(const std::string& text, const std::string& expr) {
  try {
    // Compiled on each call, since the expression comes from the caller; a malformed one throws
    // here and is caught below.
    const boost::regex re(expr, boost::regex::perl | boost::regex::icase);
    std::string out;
    getSearch(re, text, out);
    return out;
  } catch (const boost::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "Error: exception caught: %s", boost::diagnostic_information(ex).c_str());
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "Event exception caught: %s", ex.what());
  } catch (...) {
    logger()->Log(LL_ERROR, "", "Event exception caught");
  }
  // Reached only after an exception. The caller sees the same empty text as for no match; the
  // difference is only in the log.
  return "";
}
