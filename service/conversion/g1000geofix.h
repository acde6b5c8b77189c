#pragma once

#include <string>

// Before charts go to a G1000-family unit older than unit software 8.1 (or whose version cannot
// be read), charts of airports near the equator or the prime meridian that carry a coordinate
// between -1 and 0 degrees get their georeference marked absent.
namespace g1000geofix {

// Builds the fixed chart set of `source` in `destination` (made when missing) for the medium
// whose root is `targetRoot`. True when the destination holds the fixed set; false (logged)
// when no fix is needed or it failed, and the caller goes on with the source. Never throws.
bool geofix(const std::string& source, const std::string& destination, const std::string& targetRoot,
            const std::string& uid, const std::string& version);

// The unit software version in the bytes of an airframe_info.xml; 0 when it has none.
double unitSoftwareVersion(const std::string& bytes);

}  // namespace g1000geofix
