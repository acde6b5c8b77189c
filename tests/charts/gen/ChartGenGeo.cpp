/*
 * Makes georeferenced charts, an airport position table and extended packs on top of the
 * ChartGen.h builders. GeoStateOffset holds as long as GeoTclBytes lists block 101 first.
 * AddPackMembers reads the whole pack into memory before it writes to the same path, and puts the
 * new members ahead of the old ones.
 */
#include "ChartGenGeo.h"

namespace chartgen {

namespace {

const size_t kBlocksAt = 6 + 8 + 1 + 1 + 2;  // id to flags 2, then the block count

std::string CornerBytes(const Corner& c) {
  std::string b = Le16(static_cast<uint16_t>(c.degrees));
  b += static_cast<char>(c.minutes);
  b += static_cast<char>(c.seconds);
  return b + "\x11\x22";
}

}  // namespace

// 18 + 4 + 14 = 36: the start of the block count, the bytes from there to block 101's data, then
// byte 14 in it.
size_t GeoStateOffset() { return kBlocksAt + 4 + 14; }

std::string GeoTclBytes(const GeoChart& c) {
  TclOptions o;
  o.flags1 = 0x80;
  o.flags2 = 0x08;
  o.isSigned = c.isSigned;
  std::string georef(20, '\x05');
  // The state fills the high half and the low half is fixed at 2, so state 3 gives 0x32.
  georef[14] = static_cast<char>((c.state << 4) | 0x02);
  std::string corners(16, '\x07');
  for (size_t i = 0; i < 4; ++i) corners += CornerBytes(i < c.corners.size() ? c.corners[i] : Corner());
  o.blocks = {{101, georef}, {102, "kept"}, {103, corners}, {777, "unknown"}};
  o.picture = c.withoutTrailer ? "" : "picture-data-" + std::to_string(c.state);
  std::string bytes = TclBytes(o);
  // The picture is empty in this case, so the last 6 bytes are the trailer, provided the chart is
  // signed.
  if (c.withoutTrailer) bytes.resize(bytes.size() - 6);
  return bytes;
}

void WriteGeoAirports(const path& folder, const std::vector<GeoAirport>& airports) {
  Table t;
  t.fields = {{"F5_6", 'C', 4}, {"NAME", 'C', 20}, {"F5_36", 'C', 9}, {"F5_37", 'C', 10}};
  for (const GeoAirport& a : airports) t.rows.push_back({a.id, "Airport " + a.id, a.latitude, a.longitude});
  WriteBytes(folder / "airports.dbf", DbfBytes(t));
}

void AddPackMembers(const path& pack, std::vector<Member> members) {
  const std::string bytes = ReadBytes(pack);
  for (const PackEntry& e : ParsePack(bytes)) {
    Member m;
    m.name = e.name;
    m.stored = bytes.substr(e.offset, e.stored);
    m.fullSize = e.full;
    m.flags = e.flags;
    m.version = e.version;
    members.push_back(m);
  }
  PackOptions o;
  o.producer = bytes.substr(4, 4);
  o.beginDate = std::string(bytes.c_str() + 16);
  WritePack(pack, members, o);
}

}  // namespace chartgen
