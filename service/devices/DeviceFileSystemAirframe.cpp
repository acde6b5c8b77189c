/*
 * Reads the optional airframe_info.xml from the root of the volume into airframeProps_, the JSON
 * object that ChildtoJson() later hands out. readGarminAirframeInfo() clears the old values, loads
 * the file and passes the document to loadGarminXML(), which copies the known elements. Both take
 * volumeMutex_ only around the shared object, so the file is read without the lock.
 */
#include "DeviceFileSystem.h"

#include "metaData.h"
#include "wisplog.h"

#include <tinyxml.h>
#include <boost/filesystem/operations.hpp>

namespace {

const char* const kTag = "airframeinfo";

// Each row pairs an XML element with the JSON key it is stored under. The loop in loadGarminXML()
// runs over the table, so a new row is enough to carry another element.
const std::pair<const char*, const char*> kElements[] = {
    {"system_id", "afi_avionicsid"},
    {"airframe_name", "afi_airframe_name"},
    {"unit_software_part_number", "afi_unit_software_part_number"},
    {"unit_software_version", "afi_unit_software_version"},
    {"cockpit_reference_guide_pn", "afi_cockpit_reference_guide_pn"},
    {"this_cards_serial_number", "afi_this_cards_serial_number"}};

}  // namespace

void DeviceFileSystem::readGarminAirframeInfo() {
  try {
    {
      std::lock_guard<std::mutex> lock(volumeMutex_);
      // Cleared first, so that a missing or unreadable file leaves no values from an earlier read.
      airframeProps_ = Json::Value(Json::objectValue);
    }
    const std::string file = metaData::appendPath(getRootPath(), "airframe_info.xml");
    boost::system::error_code ec;
    if (!boost::filesystem::is_regular_file(file, ec)) return;
    TiXmlDocument doc;
    if (!doc.LoadFile(file)) {
      wisplog::GetInstance()->Log(LL_WARN, kTag,
                                  "Something wrong or unexpected with file: airframeinfo.xml.  This is not a "
                                  "required file so ignored.");
      return;
    }
    // Takes volumeMutex_ itself, so it must be called without that lock.
    loadGarminXML(doc);
    std::string name, id, version;
    {
      std::lock_guard<std::mutex> lock(volumeMutex_);
      // The "-" is for the log line only: get() returns the default without storing it.
      name = airframeProps_.get("afi_airframe_name", "-").asString();
      id = airframeProps_.get("afi_avionicsid", "-").asString();
      version = airframeProps_.get("afi_unit_software_version", "-").asString();
    }
    wisplog::GetInstance()->LogFmt(LL_INFO, kTag,
                                   "airframe_name: %s, system_id: %s, unit_software_version: %s",
                                   name.c_str(), id.c_str(), version.c_str());
  } catch (const std::exception& e) {
    // The constructor calls this method, so an exception let out here would cost the whole device
    // over an optional file.
    wisplog::GetInstance()->LogFmt(
        LL_ERROR, "", "Exception caught while parsing airframe_info.xml. Error message: %s", e.what());
  }
}

void DeviceFileSystem::loadGarminXML(const TiXmlDocument& doc) {
  const TiXmlElement* root = doc.FirstChildElement("airframe_info");
  if (!root) return;
  std::lock_guard<std::mutex> lock(volumeMutex_);
  for (const auto& e : kElements) {
    const TiXmlElement* child = root->FirstChildElement(e.first);
    // An element that is absent or has no text leaves its key out altogether, instead of storing
    // an empty value.
    if (child && child->GetText()) airframeProps_[e.second] = child->GetText();
  }
}
