// The chart writer's choices that need no medium: the loader by custom
// processes, the folders it works in and the checks of its steps.
#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

#include "AvidyneE2Loader.h"
#include "AvidyneLoader.h"
#include "ChartLoaders.h"
#include "ChartWriter.h"
#include "FileHelpers.h"
#include "GarminLoader.h"
#include "GarminMX20Loader.h"
#include "HoneywellLoader.h"
#include "Jit231Loader.h"
#include "ProlineLoader.h"
#include "QS2ChartsLoader.h"
#include "Ras231Loader.h"
#include "SvcInfo.h"
#include "TempDir.h"

namespace fs = boost::filesystem;

namespace {

// Each row pairs a set of custom processes with the exact loader type the factory must return. The
// rows holding several names pin the order of precedence: oem_garmin wins over oem_honeywell, yet
// oem_honeywell wins over oem_garmin_mx20, so moving a row in the factory's choice can break a
// pair here.
TEST(ChartLoaderChoice, TheFirstMatchingRowDecides) {
  const struct {
    std::set<std::string> processes;
    const std::type_info* loader;
  } cases[] = {
      {{}, &typeid(ChartLoader)},
      {{"oem_metadata", "oem_erase_old_dir"}, &typeid(ChartLoader)},
      {{"oem_load231", "oem_garmin"}, &typeid(Jit231Loader)},
      {{"oem_garmin", "oem_honeywell"}, &typeid(GarminLoader)},
      {{"oem_garmin_g1000_fixme"}, &typeid(GarminLoader)},
      {{"oem_garmin_mx20", "oem_qs2_charts"}, &typeid(GarminMX20Loader)},
      {{"oem_ras231", "oem_qs2_charts"}, &typeid(Ras231Loader)},
      {{"oem_qs2_charts", "oem_proline21"}, &typeid(QS2ChartsLoader)},
      {{"oem_honeywell_ddl"}, &typeid(HoneywellLoader)},
      {{"oem_honeywell", "oem_garmin_mx20"}, &typeid(HoneywellLoader)},
      {{"oem_avidyne", "oem_avidyne_e2", "oem_honeywell"}, &typeid(AvidyneLoader)},
      {{"oem_avidyne_e2", "oem_honeywell"}, &typeid(AvidyneE2Loader)},
      {{"oem_proline21"}, &typeid(ProlineLoader)},
  };
  SvcInfo svc;
  for (const auto& c : cases) {
    std::string name;
    for (const auto& p : c.processes) name += p + " ";
    const auto loader = makeChartLoader([&](const std::string& p) { return c.processes.count(p) != 0; }, svc);
    // A null loader has to stop the test here, because the typeid below dereferences it.
    ASSERT_TRUE(loader) << name;
    // typeid on the dereferenced pointer gives the dynamic type, so a class derived from the
    // expected loader would fail as well.
    EXPECT_EQ(*c.loader, typeid(*loader)) << name;
  }
}

TEST(ChartWriterFolders, OnlyPlainNamesAndPathsInsideTheMediumBecomeFolders) {
  EXPECT_EQ(fs::path("/w/temp/SN-1"), ChartWriter::workFolder("/w/temp", "SN-1"));
  // Every one of these would name the work root itself, its parent or a nested path; the answer to
  // them is an empty path.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"})
    EXPECT_TRUE(ChartWriter::workFolder("/w/temp", bad).empty()) << bad;
  EXPECT_TRUE(ChartWriter::workFolder("", "SN").empty());

  // An empty destination and the two-character rows "ab" and ".." stage at the root of the medium,
  // while "charts" is added below it. "x/../../y" climbs out and is refused, but so is "./here",
  // which would stay inside.
  const struct {
    const char* destination;
    const char* stage;  // "" refused
  } cases[] = {{"", "/m/"},           {"ab", "/m/"},    {"..", "/m/"},  {"charts", "/m/charts"},
               {"a/b c", "/m/a/b c"}, {"../../up", ""}, {"/etc/x", ""}, {"x/../../y", ""},
               {"x\\..\\y", ""},      {"./here", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(fs::path(c.stage), ChartWriter::stageFolder("/m/", c.destination)) << c.destination;
  EXPECT_TRUE(ChartWriter::stageFolder("", "charts").empty()) << "a device without a staging folder";
}

// The match is exact to the byte: 2936 is flagged, 2935 and 2937 are not. 2936 + 7343 = 10279 is
// flagged as well, though 7343 alone is not.
TEST(ChartWriterSteps, ProLineSizesThatDoNotLoadAreFlagged) {
  const struct {
    uint64_t bytes;
    bool flagged;
  } cases[] = {{2936, true},  {4408, true},  {5880, true}, {2936 + 7343, true}, {2935, false},
               {2937, false}, {7343, false}, {0, false},   {2944, false}};
  for (const auto& c : cases) EXPECT_EQ(c.flagged, ChartWriter::prolineSizeFlagged(c.bytes)) << c.bytes;
}

TEST(ChartWriterSteps, TheG1000FixIsForTheMarkedFamilyOnly) {
  SvcInfo svc;
  EXPECT_FALSE(isG1000Family(svc));
  svc.avionics_system = SvcInfo::kAvionicsSystemG1000;
  EXPECT_TRUE(isG1000Family(svc));
  // One above the constant must fail, which rules out a comparison by range.
  svc.avionics_system = SvcInfo::kAvionicsSystemG1000 + 1;
  EXPECT_FALSE(isG1000Family(svc));
}

// Without the generic set the subscription table alone must not pass the
// free-space check: the erase would follow and the load fail after it.
TEST(ChartWriterSteps, TheSubscriptionTableAloneNeedsNothing) {
  testsupport::TempDir dir;
  // The table is the only file in the source and no Fonts folder is made, so the total must come
  // out as 0 and not as its 500 bytes.
  testsupport::writeFile(dir / "src" / "sbscrips.dbf", std::string(500, 's'));
  SvcInfo svc;
  Jit231Loader loader(svc);
  loader.Init(dir / "src", dir / "src" / "Fonts", dir / "medium", true, false);
  uint64_t freeable = 0;
  EXPECT_EQ(0u, loader.GetRequiredFileSizeTotal(&freeable));
  // The message tells this 0 apart from a load that really needs no space.
  EXPECT_EQ("Missing font file(s)", loader.GetErrorMsg());
}

}  // namespace
