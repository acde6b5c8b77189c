#pragma once

// The services list of customer 1001 with one chart line C8 of cycle kCycle of
// subscription SN1: an IFR and a VFR coverage, whose downloads it puts into
// <home>/download. The line's chart database goes into its merge folder,
// <home>/update/SN1; markMerged makes it the merged set of that cycle, so the
// line is ready to transfer without a fetch.
#include "../sync/ServicesXml.h"
#include "CalcCRC.h"
#include "FileHelpers.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace chartline {

constexpr const char* kCycle = "202301.1";
constexpr const char* kLineId = "C8_202301.1";

inline boost::filesystem::path mergeFolder(const boost::filesystem::path& home) {
  return home / "update" / "SN1";
}

// The set's revision: the cycle of the line's version.
inline void markMerged(const boost::filesystem::path& home) {
  testsupport::writeFile(mergeFolder(home) / "revision.txt", std::string("Cycle=") + kCycle + "\r\n");
}

// `extra`: further fields of both rows, such as custom processes.
inline std::string servicesReply(const boost::filesystem::path& home, const servicesxml::Fields& extra = {}) {
  std::vector<std::string> elements;
  // Coverage code of the file name, and the region code that starts the service code.
  const std::pair<const char*, const char*> coverages[] = {{"001AB00001", "USIFR1"},
                                                           {"003AD00006", "USVFR6"}};
  for (const auto& c : coverages) {
    const std::string code = c.first;
    const std::string file = code + "_TCL_" + kCycle + "_" + kCycle + ".zip";
    const std::string bytes = testsupport::randomBytes(2000, 3);
    testsupport::writeFile(home / "download" / file, bytes);
    servicesxml::Fields f = {
        {"customer_number", "1001"},
        {"category", "8"},
        {"service_code", std::string(c.second) + "-A"},
        {"order_code", "OC"},
        {"unique_service_id", "C8"},
        {"product_item", "PI-C8"},
        {"filename", file},
        {"version", kCycle},
        {"display_version", kCycle},
        {"file_size", std::to_string(bytes.size())},
        {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(bytes.data(), bytes.size()))},
        {"serial_number", "SN1"},
        {"version_start_date", "2024-01-01 00:00:00"},
        {"version_end_date", "2099-01-01 00:00:00"},
        {"avionics", "KSN 770"},
        {"service_type", "Charts"},
        {"coverage_desc", "US " + code},
        {"oem_metadata", "1"}};
    f.insert(f.end(), extra.begin(), extra.end());
    elements.push_back(servicesxml::serviceElement(f));
  }
  return servicesxml::reply("1001", elements);
}

}  // namespace chartline
