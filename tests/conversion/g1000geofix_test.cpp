/*
 * Checks the conversion that switches georeferencing off in charts which lie close to the equator
 * or the prime meridian. The first tests take its parts alone: parsing coordinates, judging
 * airports and charts, and reading the unit's software version. The others build a chart set in
 * src_, add georeferenced members to its pack and call fix(), which writes the changed set to dst_
 * and looks in target_ for the unit's description. geofix() returns false both when nothing had to
 * be done and when it failed, so the tests tell the two apart by the log and by what is left in
 * dst_.
 */
#include "g1000geofix.h"
#include "ChartGenGeo.h"
#include "ConversionFixture.h"
#include "FullVolume.h"
#include "G1000Fixup.h"
#include "TCLFileObj.h"

#include <zlib.h>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using chartgen::Corner;
using chartgen::GeoChart;

// full is the unpacked size from the pack's table. A member that unpacks to any other length is
// rejected, so a wrong size in the table is noticed as well as damaged data.
std::string Inflate(const std::string& stored, uint32_t full) {
  std::string out(full, '\0');
  uLongf len = full;
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(stored.data()),
                 stored.size()) != Z_OK ||
      len != full)
    throw std::runtime_error("member does not inflate");
  return out;
}

// Paths are relative and include the folders themselves, so a file inside one is recognised by the
// slash in its name.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (fs::recursive_directory_iterator it(dir), end; it != end; ++it)
    names.insert(fs::relative(it->path(), dir).string());
  return names;
}

// Bit 0x10 of the version marks a georeferenced member. It is set separately from the chart data,
// so a test can make the two disagree.
chartgen::Member GeoMember(const std::string& name, const GeoChart& c, bool geoBit = true) {
  chartgen::Member m;
  m.name = name;
  m.data = chartgen::GeoTclBytes(c);
  m.version = geoBit ? 0x10 : 0;
  return m;
}

GeoChart Georeferenced(Corner c, uint8_t state = 1, bool isSigned = false) {
  GeoChart g;
  g.state = state;
  // The first corner keeps its default value; only the second decides whether the chart needs
  // rewriting.
  g.corners = {Corner(), c};
  g.isSigned = isSigned;
  return g;
}

// A generated chart set whose airports have positions, with georeferenced charts added.
class GeoFix : public ConversionFixture {
 protected:
  void SetUp() override {
    ConversionFixture::SetUp();
    db_ = chartgen::GenerateChartDb(src_, chartgen::DbParams());
    // A folder with a file in it, to show that subfolders of the source are not carried over.
    fs::create_directories(src_ / "Fonts");
    chartgen::WriteBytes(src_ / "Fonts" / "font1.fnt", "font");
    fs::create_directories(target_);
  }
  // AAAA far away; AAAB near the equator; "x12" (lower case) near the prime meridian.
  void airports(const std::string& farLatitude = "N40384720") {
    // Half a degree, from N0030 or E00030, puts AAAB and x12 in the suspect range. AAAA is outside
    // it in both coordinates. The table replaces the generated one, which has no positions.
    chartgen::WriteGeoAirports(src_, {{"AAAA", farLatitude, "W073465000"},
                                      {"AAAB", "N00300000", "W073465000"},
                                      {"x12", "N40384720", "E000300000"}});
  }
  bool fix() { return g1000geofix::geofix(src_.string(), dst_.string(), target_.string(), "U1", "7"); }
  std::map<std::string, chartgen::PackEntry> entries(const std::string& pack) {
    std::map<std::string, chartgen::PackEntry> byName;
    for (const chartgen::PackEntry& e : chartgen::ParsePack(pack))
      byName[e.name + "/" + std::to_string(e.version & 1)] = e;
    return byName;
  }

  fs::path src_ = dir_ / "set", dst_ = dir_ / "tmp" / "geofix", target_ = dir_ / "medium";
  chartgen::ChartDb db_;
};

// A text is a hemisphere letter, degrees in two digits for latitude or three for longitude, two
// digits of minutes, then hundredths of seconds. S01593000 is -(1 + 59/60 + 30/3600). Seconds may
// be absent and letters may be lower case, and "4x" counts as 4. Shorter than degrees and minutes
// is an error.
TEST(GeoFixParts, CoordinateTextsAndSuspectPositions) {
  struct {
    const char* text;
    double degrees;
  } latitudes[] = {{"S01593000", -(1 + 59 / 60.0 + 3000 / 360000.0)},
                   {"S02000000", -2.0},
                   {"N01000000", 1.0},
                   {"N00300000", 0.5},
                   {"s0030", -0.5},
                   {"N4x384720", 4 + 38 / 60.0 + 4720 / 360000.0}};
  for (const auto& l : latitudes) EXPECT_DOUBLE_EQ(l.degrees, G1000Fixup::Latitude(l.text)) << l.text;
  EXPECT_DOUBLE_EQ(-(73 + 46 / 60.0 + 5000 / 360000.0), G1000Fixup::Longitude("W073465000"));
  EXPECT_DOUBLE_EQ(0.5, G1000Fixup::Longitude("e00030"));
  EXPECT_THROW(G1000Fixup::Latitude("N003"), std::out_of_range);
  EXPECT_THROW(G1000Fixup::Longitude("E0003"), std::out_of_range);

  // One coordinate strictly between -2 and 1 is enough. Both limits are themselves outside the
  // range, so -2.0 and 1.0 do not count.
  EXPECT_TRUE(G1000Fixup::IsSuspect(-1.99, 50));
  EXPECT_TRUE(G1000Fixup::IsSuspect(50, 0.99));
  EXPECT_FALSE(G1000Fixup::IsSuspect(-2.0, 1.0));
  EXPECT_FALSE(G1000Fixup::IsSuspect(1.0, -2.0));
}

// With zero degrees the sign can only sit on a smaller part, as in {0, -30, 0} or {0, 0, -36}, and
// these are the corners that count. Exactly -1 and {-1, 30, 0} have their sign on the degrees and
// are left alone. State 3 means already switched off.
TEST(GeoFixParts, OnlyAGeoreferencedChartWithACornerBetweenMinusOneAndZeroIsRewritten) {
  testsupport::TempDir tmp;
  struct {
    Corner corner;
    uint8_t state;
    bool rewrite;
  } cases[] = {{{0, -30, 0}, 1, true}, {{-1, 0, 0}, 1, false},  {{0, 30, 0}, 1, false},
               {{0, 0, -36}, 1, true}, {{0, -30, 0}, 3, false}, {{-1, 30, 0}, 1, false}};
  for (const auto& c : cases) {
    const fs::path chart = tmp / "chart.tcl";
    chartgen::WriteBytes(chart, chartgen::GeoTclBytes(Georeferenced(c.corner, c.state)));
    TCLFileObj tcl;
    ASSERT_EQ(0, tcl.Open(chart.string()));
    EXPECT_EQ(c.rewrite, G1000Fixup::NeedsRewrite(tcl))
        << int(c.corner.degrees) << " " << int(c.corner.minutes) << " state " << int(c.state);
  }
}

// 0 stands for an unknown version. Digits are read up to the first character that does not belong,
// so " 7.5x" gives 7.5, but hexadecimal and "inf" are not taken as numbers. A misspelled end tag
// or another tag in between makes the text invalid.
TEST(GeoFixParts, TheUnitSoftwareVersionIsTheNumberBetweenItsTags) {
  struct {
    std::string xml;
    double version;
  } cases[] = {{"<a><unit_software_version>8.10</unit_software_version></a>", 8.1},
               {"<unit_software_version> 7.5x</unit_software_version>", 7.5},
               {"<unit_software_version>0x20</unit_software_version>", 0},
               {"<unit_software_version>inf</unit_software_version>", 0},
               {"<unit_software_version>9.0</unit_software_versio>", 0},
               {"<unit_software_version>9.0<b/></unit_software_version>", 0},
               {"<unit_software_version>", 0},
               {std::string("12345678901234567890"), 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.version, g1000geofix::unitSoftwareVersion(c.xml)) << c.xml;
}

TEST_F(GeoFix, ANewerUnitOrNoSuspectAirportLeavesTheSourceAsItIs) {
  airports();
  // This chart would need rewriting, so with version 8.10 it is the version alone that stops the
  // work.
  chartgen::AddPackMembers(src_ / "charts.bin", {GeoMember("AAAB90.TCL", Georeferenced({0, -30, 0}))});
  chartgen::WriteBytes(target_ / "airframe_info.xml", "<unit_software_version>8.10</unit_software_version>");
  EXPECT_FALSE(fix());
  EXPECT_TRUE(logged("Target does not require georef fix [" + (src_ / "charts.bin").string() + "]"));
  EXPECT_TRUE(fs::is_directory(dst_));
  EXPECT_TRUE(fs::is_empty(dst_));

  // Version 7.5 does not rule the rewrite out, so now the airport table decides, and AAAA is not
  // suspect.
  chartgen::WriteBytes(target_ / "airframe_info.xml", "<unit_software_version>7.5</unit_software_version>");
  chartgen::WriteGeoAirports(src_, {{"AAAA", "N40384720", "W073465000"}});
  EXPECT_FALSE(fix());
  EXPECT_FALSE(fs::exists(dst_ / "charts.bin"));
}

TEST_F(GeoFix, TheFixedSetRewritesOnlyTheChartsThatNeedItAndCopiesTheRest) {
  airports();
  const GeoChart signedChart = Georeferenced({0, -30, 0}, 1, true);
  // Five of these are examined: AAAB90, 91, 93, 94 and X12A0001. AAAB92 lacks the version bit and
  // AAAA90 belongs to an airport that is not suspect. Of the five, 91 has a positive corner and 93
  // is already in state 3, which leaves three to rewrite.
  chartgen::AddPackMembers(src_ / "charts.bin", {GeoMember("AAAB90.TCL", Georeferenced({0, -30, 0})),
                                                 GeoMember("AAAB91.TCL", Georeferenced({0, 30, 0})),
                                                 GeoMember("AAAB92.TCL", Georeferenced({0, -30, 0}), false),
                                                 GeoMember("AAAB93.TCL", Georeferenced({0, -30, 0}, 3)),
                                                 GeoMember("AAAB94.TCL", signedChart),
                                                 GeoMember("X12A0001.tcl", Georeferenced({0, 0, -36})),
                                                 GeoMember("AAAA90.TCL", Georeferenced({0, -30, 0}))});
  // The table in the reverse order of the members' data, as a pack that was updated in place
  // may be: nothing may rely on members lying back to back.
  std::string source = chartgen::ReadBytes(src_ / "charts.bin");
  uint32_t entries = 0;
  chartgen::ParsePack(source, &entries);
  const size_t table = chartgen::LeU32(source, 12);
  // Table entries are 40 bytes each. Swapping the first with the last and so on inwards reverses
  // the table while the member data stays put; with an odd count the middle entry keeps its place.
  for (uint32_t i = 0; i < entries / 2; ++i)
    std::swap_ranges(source.begin() + table + i * 40, source.begin() + table + i * 40 + 40,
                     source.begin() + table + (entries - 1 - i) * 40);
  chartgen::WriteBytes(src_ / "charts.bin", source);
  const std::set<std::string> before = Listing(src_);
  // No airframe_info.xml: the version is unknown and the fix runs.
  ASSERT_TRUE(fix());
  EXPECT_TRUE(logged("No Garmin unit_software_version found (no airframe_info.xml file)."));
  EXPECT_TRUE(logged("Turned G1000 georef info off for 3 charts."));
  EXPECT_TRUE(logged("Examined 5 charts for possible G1000 georef problems."));
  EXPECT_EQ(before, Listing(src_)) << "nothing is left beside the source";

  const std::string fixed = chartgen::ReadBytes(dst_ / "charts.bin");
  EXPECT_EQ(chartgen::LeU32(fixed, 0), chartgen::Crc32Q(fixed.substr(4)));
  EXPECT_EQ(source.substr(4, 4), fixed.substr(4, 4));
  // Header bytes 4 to 7 and 16 to 26 are carried over. The table position at byte 12 is left out,
  // because it moves when a rewritten member compresses to another size.
  EXPECT_EQ(source.substr(16, 11), fixed.substr(16, 11));
  uint32_t count = 0;
  const std::vector<chartgen::PackEntry> out = chartgen::ParsePack(fixed, &count);
  const std::vector<chartgen::PackEntry> in = chartgen::ParsePack(source);
  ASSERT_EQ(in.size(), out.size());
  uint32_t next = 27;
  const std::set<std::string> rewritten = {"AAAB90.TCL", "AAAB94.TCL", "X12A0001.tcl"};
  for (size_t i = 0; i < out.size(); ++i) {
    const chartgen::PackEntry &o = out[i], &s = in[i];
    ASSERT_EQ(s.name, o.name) << "the source's order";
    // Members are written back to back from byte 27, right after the header, even though their
    // order in the table no longer matches their order in the source data.
    EXPECT_EQ(next, o.offset) << o.name;
    next += o.stored;
    EXPECT_EQ(s.flags, o.flags);
    const std::string oldChart = source.substr(s.offset, s.stored),
                      newChart = fixed.substr(o.offset, o.stored);
    if (!rewritten.count(o.name)) {
      EXPECT_EQ(s.version, o.version) << o.name;
      EXPECT_EQ(s.full, o.full) << o.name;
      EXPECT_TRUE(oldChart == newChart) << o.name << " keeps its stored bytes";
      continue;
    }
    EXPECT_EQ(s.version & ~0x10, o.version) << o.name;
    std::string want = Inflate(oldChart, s.full);
    // The state is in the upper four bits. The rewrite puts 3 there and must keep the lower four.
    want[chartgen::GeoStateOffset()] = static_cast<char>((want[chartgen::GeoStateOffset()] & 0x0F) | 0x30);
    if (o.name == "AAAB94.TCL") {
      // A signed chart ends in six bytes: two zeros and a checksum. The changed state makes the
      // old checksum wrong, so a new one is expected, computed over the chart without those six
      // bytes.
      want.resize(want.size() - 6);
      want += std::string(2, '\0') + chartgen::Le32(chartgen::Crc32Q(want));
    }
    // Compared after unpacking, because the same chart may be compressed to different bytes.
    EXPECT_TRUE(want == Inflate(newChart, o.full)) << o.name;
  }
  EXPECT_EQ(next, chartgen::LeU32(fixed, 12)) << "the table follows the last member";
  EXPECT_EQ(fixed.size(), next + count * 40u);

  // The rest of the set, without its folders and without leftovers of the rewrite.
  std::set<std::string> want;
  for (const std::string& n : before)
    if (n.find('/') == std::string::npos && n != "Fonts") want.insert(n);
  EXPECT_EQ(want, Listing(dst_));
  EXPECT_EQ(chartgen::ReadBytes(src_ / "airports.dbf"), chartgen::ReadBytes(dst_ / "airports.dbf"));
}

TEST_F(GeoFix, AChartThatCannotBeRewrittenFailsTheFixAndLeavesNoPack) {
  GeoChart cutShort = Georeferenced({0, -30, 0}, 1, true);
  // Marked as signed but without the trailer that this calls for, so no valid copy can be made of
  // it.
  cutShort.withoutTrailer = true;
  chartgen::Member damaged = GeoMember("AAAB95.TCL", Georeferenced({0, -30, 0}));
  damaged.stored = chartgen::Compress(damaged.data);
  // Changing one byte in the middle of the compressed data leaves the table entry intact, so the
  // error appears only when the member is unpacked.
  damaged.stored[damaged.stored.size() / 2] ^= 0x5A;
  const struct {
    const char* what;
    chartgen::Member member;
    const char* line;
  } cases[] = {
      {"a chart whose copy cannot be written", GeoMember("AAAB95.TCL", cutShort),
       "FixProblemCharts(): CreateNewNoGeoRef failed for AAAB95.TCL"},
      {"a member that does not inflate", damaged, "FixProblemCharts(): GetTCLFile failed (error -1)"}};
  airports();
  const fs::path pristine = dir_ / "pristine.bin";
  fs::copy_file(src_ / "charts.bin", pristine);
  for (const auto& c : cases) {
    // AddPackMembers changes the pack in place, so each case starts from the untouched copy;
    // otherwise the second would still contain the first one's bad chart.
    fs::copy_file(pristine, src_ / "charts.bin", fs::copy_option::overwrite_if_exists);
    chartgen::AddPackMembers(src_ / "charts.bin",
                             {GeoMember("AAAB90.TCL", Georeferenced({0, -30, 0})), c.member});
    const std::set<std::string> before = Listing(src_);
    EXPECT_FALSE(fix()) << c.what;
    EXPECT_TRUE(logged(c.line)) << c.what;
    EXPECT_TRUE(logged("Failed to apply georef fix [" + (dst_ / "charts.bin").string() + "]"));
    EXPECT_EQ(before, Listing(src_)) << c.what;
    EXPECT_TRUE(fs::is_empty(dst_)) << c.what << ": no pack, no temporary chart";
  }
}

TEST_F(GeoFix, ADestinationThatFillsUpFailsTheFixAndLeavesNoPack) {
  airports();
  chartgen::AddPackMembers(src_ / "charts.bin", {GeoMember("AAAB90.TCL", Georeferenced({0, -30, 0}))});
  // Room for the temporary chart, not for the whole pack.
  const fs::path volume = dir_ / "small";
  // Half the size of the source pack, which the new one cannot fit into, since it holds the same
  // members.
  FullVolume full(volume, fs::file_size(src_ / "charts.bin") / 2);
  REQUIRE_FULL_VOLUME(full);
  dst_ = volume / "geofix";

  EXPECT_FALSE(fix());
  EXPECT_TRUE(logged("Failed to apply georef fix [" + (dst_ / "charts.bin").string() + "]"));
  EXPECT_FALSE(fs::exists(dst_ / "charts.bin"));
}

TEST_F(GeoFix, TheRestOfTheSetReachesADestinationOnAnotherVolume) {
  airports();
  chartgen::AddPackMembers(src_ / "charts.bin", {GeoMember("AAAB90.TCL", Georeferenced({0, -30, 0}))});
  const fs::path volume = dir_ / "medium";
  FullVolume medium(volume, 64 * 1024 * 1024);
  REQUIRE_FULL_VOLUME(medium);
  // Source and destination are now on different volumes, which neither a rename nor a hard link
  // can cross. The mount point is also target_; it has no airframe_info.xml, so the version is
  // unknown and the work goes ahead.
  dst_ = volume / "geofix";

  ASSERT_TRUE(fix());
  std::set<std::string> want;
  for (const std::string& n : Listing(src_))
    if (n.find('/') == std::string::npos && n != "Fonts") want.insert(n);
  EXPECT_EQ(want, Listing(dst_));
  EXPECT_EQ(chartgen::ReadBytes(src_ / "airports.dbf"), chartgen::ReadBytes(dst_ / "airports.dbf"));
  EXPECT_FALSE(logged("Unable to copy"));
}

TEST_F(GeoFix, AnUnreadableAirportTableOrPositionFailsTheFix) {
  chartgen::AddPackMembers(src_ / "charts.bin", {GeoMember("AAAB90.TCL", Georeferenced({0, -30, 0}))});
  // The generated table has no coordinate fields.
  EXPECT_FALSE(fix());
  EXPECT_TRUE(logged("Failed to get db field in file [" + (src_ / "airports.dbf").string() + "]"));
  EXPECT_TRUE(logged("Error checking for georef fix apts: ["));

  // This table has the coordinate fields, but "N003" is one character short of degrees and
  // minutes. The error is logged under "U1_7", made of the two identifiers that fix() passes, and
  // geofix() returns false instead of throwing.
  chartgen::WriteGeoAirports(src_, {{"AAAB", "N003", "W073465000"}});
  EXPECT_FALSE(fix());
  EXPECT_TRUE(logged("G1000 fix U1_7: coordinate text too short: 'N003'"));
  EXPECT_FALSE(fs::exists(dst_ / "charts.bin"));
}

}  // namespace
