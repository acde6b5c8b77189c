#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Builds services-list replies for tests and benchmarks.
namespace servicesxml {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string element(const std::string& name, const std::string& value) {
  return "<" + name + ">" + value + "</" + name + ">";
}

// One service element: its fields in order, then the given media elements (raw XML).
inline std::string serviceElement(const Fields& fields, const std::vector<std::string>& media = {}) {
  std::string s = "<service>";
  for (const auto& f : fields) s += element(f.first, f.second);
  for (const auto& m : media) s += m;
  return s + "</service>";
}

inline std::string mediaElement(const Fields& fields) {
  std::string s = "<media>";
  for (const auto& f : fields) s += element(f.first, f.second);
  return s + "</media>";
}

// A whole reply with a success code for customer `custnum`.
inline std::string reply(const std::string& custnum, const std::vector<std::string>& services,
                         const std::string& code = "0") {
  std::string s = "<?xml version=\"1.0\"?><getserviceslist>";
  s += element("username", "pilot") + element("datetime", "2024-01-02 03:04:05") +
       element("server_name", "srv1") + element("customer_id", "cid-" + custnum);
  if (!custnum.empty()) s += element("customer_num", custnum);
  s += element("email", "pilot@example.com") + element("customer_name", "A Pilot") +
       element("response_code", code) + element("gen_time", "0.1");
  for (const auto& svc : services) s += svc;
  return s + "</getserviceslist>";
}

// A service of the large account: every fourth one a chart service with a
// coverage and a subset, each with two media and a few custom processes.
inline std::string numberedService(const std::string& custnum, int i) {
  const std::string n = std::to_string(i);
  const bool chart = i % 4 == 0;
  Fields f = {{"customer_number", custnum},
              {"category", chart ? "8" : "3"},
              {"service_code", "SC" + n},
              {"order_code", "OC" + n},
              {"unique_service_id", "U" + n},
              {"product_item", "PI" + n},
              {"can_subset", chart ? "1" : "0"},
              {"filename", "file" + n + ".bin"},
              {"version", "2401"},
              {"file_size", std::to_string(1000000 + i)},
              {"file_crc", "0badf00d"},
              {"version_start_date", "2024-01-01 00:00:00"},
              {"version_end_date", "2099-01-01 00:00:00"},
              {"serial_number",
               "ABCD-EFGH-IJKL-" + std::string(4 - std::min<size_t>(4, n.size()), '0') + n.substr(0, 4)},
              {"avionics", "Avionics " + n},
              {"service_type", "Navigation"},
              {"coverage_desc", "Coverage " + n},
              {"build_notes", "Notes &amp; more for " + n},
              {"oem_metadata", "1"},
              {"oem_garmin", i % 2 == 0 ? "1" : "0"}};
  if (chart) {
    f.push_back({"subset_x1", "-10.5"});
    f.push_back({"subset_y1", "50.25"});
    f.push_back({"subset_x2", "-5.0"});
    f.push_back({"subset_y2", "45.0"});
    f.push_back({"subset_runway_length", "1500"});
    f.push_back({"subset_on", "1"});
  }
  return serviceElement(
      f, {mediaElement({{"card_type", "2"},
                        {"card_format", "1"},
                        {"install_dir", "Data"},
                        {"filename", "a" + n + ".bin"},
                        {"required", "1"}}),
          mediaElement({{"card_type", "3"}, {"card_size_min", "1024"}, {"install_dir", "Alt/"}})});
}

inline std::string largeReply(const std::string& custnum, int count) {
  std::vector<std::string> services;
  for (int i = 1; i <= count; ++i) services.push_back(numberedService(custnum, i));
  return reply(custnum, services);
}

}  // namespace servicesxml
