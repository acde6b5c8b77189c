// The E2 loader writes nothing: it only fails a service whose OEM package is
// not there, with a text for the user, and estimates like the generic loader.
#include "AvidyneE2Loader.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <set>
#include <string>

#include "ChartGen.h"
#include "ChartLoaders.h"
#include "ExfatMedium.h"
#include "FileHelpers.h"
#include "TempDir.h"

namespace fs = boost::filesystem;

namespace {

// Collects the relative path of each file and folder below the given one, so that a before and
// after comparison notices entries that come, go or change their name at any depth. Contents are
// not compared, which is why the test reads charts.bin back separately.
std::set<std::string> listingRec(const fs::path& folder) {
  std::set<std::string> names;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    names.insert(fs::relative(it->path(), folder).string());
  return names;
}

TEST(AvidyneE2LoaderOnMedium, FailsWithoutItsOemPackageAndNeverTouchesTheMedium) {
  PLUGINTEST_REQUIRE_FUSE();
  testsupport::TempDir dir;
  chartgen::DbParams p;
  p.airports = 4;
  p.chartsPerAirport = 1;
  p.layoutFiles = true;
  chartgen::GenerateChartDb(dir / "db", p);
  fs::create_directories(dir / "update" / "oem" / "E2PKG_7");
  ExfatMedium medium(dir.path(), 8);
  testsupport::writeFile(medium.root() / "keep.txt", "other data");
  testsupport::writeFile(medium.root() / "Charts" / "charts.bin", "old pack");
  // Taken once, ahead of the loop, so a change made by one case would also show in the cases after
  // it.
  const std::set<std::string> before = listingRec(medium.root());
  const std::string missing = "mis-configured service, contact Quorvane.  Missing oem package.";
  struct Case {
    const char* what;
    fs::path oem;
    int result;
    std::string error;
  };
  const Case cases[] = {
      {"no OEM package named", fs::path(), 3, missing},
      {"OEM package folder missing", dir / "update" / "oem" / "E2PKG_8", 3, missing},
      {"OEM package folder there", dir / "update" / "oem" / "E2PKG_7", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SvcInfo svc;
    svc.unique_service_id = "5100";
    svc.version = "7";
    svc.oem_dir = c.oem.string();
    // The package folder reaches the loader through the loader table.
    const auto made = makeChartLoader([](const std::string& p) { return p == "oem_avidyne_e2"; }, svc);
    // The cast proves that the table picked the E2 loader. With the generic one the size
    // comparisons below would hold trivially.
    ASSERT_TRUE(dynamic_cast<AvidyneE2Loader*>(made.get()));
    ChartLoader& loader = *made;
    loader.Init(dir / "db", loader.GetFontsSrc(dir / "db"), medium.root(), true, false);
    // A generic loader with the same service, source and medium serves as the reference, so no
    // byte count has to be written down here.
    ChartLoader generic(svc);
    generic.Init(dir / "db", generic.GetFontsSrc(dir / "db"), medium.root(), true, false);
    uint64_t freeable = 0, genericFreeable = 0;
    const uint64_t required = loader.GetRequiredFileSizeTotal(&freeable);
    EXPECT_GT(required, 0u);
    EXPECT_EQ(required, generic.GetRequiredFileSizeTotal(&genericFreeable));
    EXPECT_EQ(freeable, genericFreeable);
    // A missing package is named before the medium changes.
    EXPECT_EQ(loader.GetMissingSources().empty(), c.result == 0);
    // The list goes in with one entry already in it. Load must neither clear it nor add to it,
    // whether it returns 3 or 0.
    ChartLoader::FileList files = {metaData::FileData("earlier.bin")};
    EXPECT_EQ(loader.Load(files), c.result);
    EXPECT_EQ(loader.GetErrorMsg(), c.error);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fullPath, "earlier.bin");
    // The last case returns 0 and still has to leave the listing as it was, because success here
    // involves no writing either.
    EXPECT_EQ(listingRec(medium.root()), before);
    EXPECT_EQ(testsupport::readFile(medium.root() / "Charts" / "charts.bin"), "old pack");
  }
}

}  // namespace
