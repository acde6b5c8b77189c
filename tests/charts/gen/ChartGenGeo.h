#pragma once

#include "ChartGen.h"

#include <cstdint>
#include <string>
#include <vector>

// Georeferenced charts and airport positions, for the chart sets of G1000-family units.
namespace chartgen {

struct Corner {
  int16_t degrees = 10;
  int8_t minutes = 0, seconds = 0;
};
struct GeoChart {
  uint8_t state = 1;            // high half of byte 14 of block 101
  std::vector<Corner> corners;  // up to four, in block 103; missing ones stay at 10 degrees
  bool isSigned = false;
  bool withoutTrailer = false;  // a signed chart cut off before its trailer
};
// A TCL chart with blocks 101, 102 and 103.
std::string GeoTclBytes(const GeoChart& c);
// Byte 14 of block 101 in the bytes of a chart GeoTclBytes made.
size_t GeoStateOffset();

struct GeoAirport {
  std::string id, latitude, longitude;  // "N40384720", "W073465000"
};
// airports.dbf of the folder, with the coordinate fields F5_36 and F5_37.
void WriteGeoAirports(const path& folder, const std::vector<GeoAirport>& airports);
// Rewrites the pack with the members added, those it held kept as they were stored; sealed.
void AddPackMembers(const path& pack, std::vector<Member> members);

}  // namespace chartgen
