#pragma once

// The services list of customer 1001 with one chart line C8 version 2011 of
// subscription SN1: an IFR and a VFR coverage, whose downloads it puts into
// <home>/download so the line needs no fetch. The line's chart database goes
// into its merge folder, <home>/update/SN1.
#include "../sync/ServicesXml.h"
#include "CalcCRC.h"
#include "FileHelpers.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace chartline {

inline boost::filesystem::path mergeFolder(const boost::filesystem::path& home) {
  return home / "update" / "SN1";
}

// `extra`: further fields of both rows, such as custom processes.
inline std::string servicesReply(const boost::filesystem::path& home, const servicesxml::Fields& extra = {}) {
  std::vector<std::string> elements;
  for (const char* code : {"001AB00001", "003AD00006"}) {
    const std::string file = std::string(code) + "_2011.zip";
    const std::string bytes = testsupport::randomBytes(2000, 3);
    testsupport::writeFile(home / "download" / file, bytes);
    servicesxml::Fields f = {
        {"customer_number", "1001"},
        {"category", "8"},
        {"service_code", std::string("SC-") + code},
        {"order_code", "OC"},
        {"unique_service_id", "C8"},
        {"product_item", "PI-C8"},
        {"filename", file},
        {"version", "2011"},
        {"display_version", "2011"},
        {"file_size", std::to_string(bytes.size())},
        {"file_crc", CalcCRC::crcToString(CalcCRC::CalcCRC32(bytes.data(), bytes.size()))},
        {"serial_number", "SN1"},
        {"version_start_date", "2024-01-01 00:00:00"},
        {"version_end_date", "2099-01-01 00:00:00"},
        {"avionics", "KSN 770"},
        {"service_type", "Charts"},
        {"coverage_desc", std::string("US ") + code},
        {"oem_metadata", "1"}};
    f.insert(f.end(), extra.begin(), extra.end());
    elements.push_back(servicesxml::serviceElement(f));
  }
  return servicesxml::reply("1001", elements);
}

}  // namespace chartline
