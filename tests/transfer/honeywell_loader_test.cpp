// The Honeywell layout onto a folder-backed volume of a real device manager: the packaged
// set, the delta set alone or beside it, the Primus Elite flat pack at the medium's root, and
// what a failed check takes away (only what the load wrote).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <stdexcept>

#include "ChartGen.h"
#include "FileHelpers.h"
#include "HoneywellLoader.h"
#include "ManagerFixture.h"
#include "PathUtil.h"

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Drives HoneywellLoader against a folder that a real device manager sees as a mounted volume,
// then checks what lies on that volume. SetUp generates a chart database and an OEM set under
// dir_, mounts the volume whose path becomes root_, and fills svc_. A test adjusts svc_ or the
// sources, builds a loader from svc_, passes it through init, and then calls Load or the checks
// that go before it. The loader's three flags choose, in order, the standard set, the delta set
// and the flat pack.
class Honeywell : public ManagerFixture {
 protected:
  // The device manager is a process-wide singleton that keeps the media layer it was made
  // with, so every case of this program mounts its own volume on one shared layer.
  static std::shared_ptr<FolderMediaLayer>& sharedMedia() {
    // Function statics are destroyed in reverse order of construction, so with the folder first,
    // the media pointer below is released before the directory it was built on is removed.
    static testsupport::TempDir folder;
    static std::shared_ptr<FolderMediaLayer> media = std::make_shared<FolderMediaLayer>(folder / "media");
    return media;
  }
  void SetUp() override {
    ManagerFixture::SetUp();
    options_.media = sharedMedia();
    devices_ = getdevices::Instance(options_);
    // The counter lives as long as the process, so the first case mounts HONEY1, the second
    // HONEY2. A fixed label would meet the volume an earlier case mounted on the same shared
    // layer, as nothing in this class unmounts it.
    static int volumes = 0;
    root_ = sharedMedia()->mount("HONEY" + std::to_string(++volumes));
    // Runs after the mount and before fatId is asked about root_ below, which gives the manager a
    // cycle in which to see the new volume.
    devices_->pollCycle();
    chartgen::DbParams p;
    p.airports = 6;
    p.chartsPerAirport = 2;
    p.honeywellFiles = true;
    chartgen::GenerateChartDb(dir_ / "db", p);
    chartgen::GenerateHoneywellOem(dir_ / "oem");
    svc_.unique_service_id = "H1";
    svc_.version = "202601.1";
    svc_.user_name = "owner";
    svc_.serial_number = "SERIAL-1";
    svc_.oem_dir = (dir_ / "oem").string();
    svc_.media_id = fatId(root_);
    // A service without coverages is refused by Load, so the common setup has to supply some; the
    // cases about that refusal clear this list.
    for (const char* code : {"001AB00001", "002AC00005"}) {
      ChartCovInfo c;
      c.coverage_code = code;
      svc_.chart.coverages.push_back(c);
    }
    // A bystander on the volume, which keptOther looks for after loads that clean up or replace
    // data.
    writeFile(fs::path(root_) / "other" / "keep.txt", "another service's file");
  }

  void init(HoneywellLoader& loader, const fs::path& dest) {
    // The fonts source is asked of the same loader for the same database folder, so no test
    // depends on where the fonts lie. Call this before the estimate, the checks or Load.
    loader.Init(dir_ / "db", loader.GetFontsSrc(dir_ / "db"), dest, true, false);
  }
  bool keptOther() const { return fs::exists(fs::path(root_) / "other" / "keep.txt"); }
  // Data the OEM header files no longer describe: every check before the load passes, the
  // verification of the written set fails.
  void spoilOemData() { writeFile(dir_ / "oem" / "geodata" / "GeoDat.dat", "not what geo._hr lists"); }
  // Turns the outcome of Load into text that can be compared. Any std::runtime_error gives its
  // message, whether it came from the verification or from an earlier refusal. A nonzero return
  // code without an exception also reads as "no failure", and other exception types pass through
  // to gtest.
  std::string verifyFailure(HoneywellLoader& loader) {
    ChartLoader::FileList files;
    try {
      loader.Load(files);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  getdevices* devices_ = nullptr;
  std::string root_;
  SvcInfo svc_;
};

TEST_F(Honeywell, TheStandardSetIsPackagedAndTheDeltaSetLiesBesideIt) {
  const fs::path dest = fs::path(root_) / "CHARTS";
  svc_.destination_dir = "CHARTS";
  HoneywellLoader loader(svc_, true, true, false);
  init(loader, dest);
  uint64_t freeable = 0;
  EXPECT_GT(loader.GetRequiredFileSizeTotal(&freeable), 0u);
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  EXPECT_TRUE(fs::exists(dest / "quorall._dr"));
  EXPECT_TRUE(fs::exists(dest / "charts_data" / "charts.bin"));
  EXPECT_TRUE(fs::exists(dest / "aptdata" / "Apt_dat.dat"));
  EXPECT_TRUE(fs::is_directory(fs::path(root_) / "CHARTSDDL" / "charts_data"));
  bool listsDelta = false, listsStandard = false;
  for (const auto& f : files) {
    // One matching entry is enough for each flag. The standard pattern cannot match a delta path,
    // because there CHARTS is followed by DDL and not by a slash.
    listsDelta = listsDelta || f.fullPath.find("CHARTSDDL/") != std::string::npos;
    listsStandard = listsStandard || f.fullPath.find("CHARTS/charts_data/") != std::string::npos;
  }
  EXPECT_TRUE(listsDelta && listsStandard);
}

TEST_F(Honeywell, ADeltaOnlyServicePutsNothingButTheDeltaSetOnTheMedium) {
  const fs::path dest = fs::path(root_) / "CHARTS";
  svc_.destination_dir = "CHARTS";
  // Planted so that the later check that dest is gone proves a removal, and not merely that
  // nothing was written there.
  writeFile(dest / "charts_data" / "charts.bin", "stale standard set");
  HoneywellLoader loader(svc_, false, true, false);
  init(loader, dest);
  const uint64_t unit = PathUtil::AllocationUnit(fs::path(root_));
  // Set before the estimate is taken, so that the estimate and the sum made below round to the
  // same unit.
  loader.SetAllocationUnit(unit);
  uint64_t freeable = 0;
  const uint64_t estimate = loader.GetRequiredFileSizeTotal(&freeable);
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::is_directory(fs::path(root_) / "CHARTSDDL"));
  // The estimate holds the delta set, each file and folder in whole units.
  uint64_t taken = unit;
  // The sum starts at one unit for CHARTSDDL itself, which the iterator does not yield. With a
  // unit of 4096, a subfolder adds 4096 and a file of 5000 bytes adds 8192.
  for (fs::recursive_directory_iterator it(fs::path(root_) / "CHARTSDDL"), end; it != end; ++it)
    taken += fs::is_directory(*it) ? unit : PathUtil::AllocatedSize(fs::file_size(*it), unit);
  // The difference is unsigned and makes sense only when the estimate is too small, which is also
  // the only time gtest evaluates the message.
  EXPECT_GE(estimate, taken) << (taken - estimate) / unit << " units short";
  for (const auto& f : files) EXPECT_NE(std::string::npos, f.fullPath.find("CHARTSDDL/")) << f.fullPath;
  EXPECT_FALSE(fs::exists(dir_ / "temp" / "SERIAL-1" / "honeywell"));
  EXPECT_TRUE(keptOther());

  // The serial number is a folder name in the staging path checked above. With "../x" that path,
  // temp/../x/honeywell, would lie outside temp, so Load has to throw. The loader is built after
  // the change to svc_.
  svc_.serial_number = "../x";
  HoneywellLoader unsafe(svc_, false, true, false);
  init(unsafe, dest);
  EXPECT_THROW(unsafe.Load(files), std::runtime_error);
}

TEST_F(Honeywell, AFlatPackGoesIntoTheRootWithItsFileList) {
  HoneywellLoader loader(svc_, true, false, true);
  init(loader, fs::path(root_));
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  // The flat pack keeps the files but not their source folders: aptdata/Apt_dat.dat arrives as
  // Apt_dat.dat in the root. The directory and header files checked below are left out altogether.
  for (const char* sub : {"aptdata", "charts_data", "charts_fonts", "geodata", "obsdata"})
    EXPECT_FALSE(fs::exists(fs::path(root_) / sub)) << sub;
  EXPECT_TRUE(fs::exists(fs::path(root_) / "charts.bin"));
  EXPECT_TRUE(fs::exists(fs::path(root_) / "Apt_dat.dat"));
  EXPECT_FALSE(fs::exists(fs::path(root_) / "quorall._dr"));
  EXPECT_FALSE(fs::exists(fs::path(root_) / "geo._hr"));
  EXPECT_NE(std::string::npos, readFile(fs::path(root_) / "filelist.txt").find("charts.bin"));
  EXPECT_TRUE(keptOther());
}

TEST_F(Honeywell, AFlatPackAimedBelowTheRootIsRefusedBeforeAnythingIsWritten) {
  const fs::path sub = fs::path(root_) / "sub";
  // The refused path comes first, and its pass ends by checking that sub was not created. The
  // second path therefore names the root through a folder that does not exist, and has to be
  // recognised from its text.
  for (const fs::path& dest : {sub, fs::path(root_) / "sub" / ".."}) {
    SCOPED_TRACE(dest.string());
    HoneywellLoader loader(svc_, true, false, true);
    init(loader, dest == sub ? sub : dest);
    ChartLoader::FileList files;
    if (dest == sub) {
      try {
        loader.Load(files);
        // ADD_FAILURE records a failure without throwing, so it is reached only if Load returns.
        // The try block is used because the message is compared too, which EXPECT_THROW does not
        // do.
        ADD_FAILURE() << "no refusal";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Primus Elite transferring stopped. Service is mis-configured.", e.what());
      }
      EXPECT_FALSE(fs::exists(sub));
    } else {
      // Another spelling of the root is the root.
      EXPECT_EQ(0, loader.Load(files));
    }
  }
}

TEST_F(Honeywell, AFailedCheckRemovesOnlyWhatTheLoadWroteNeverTheRoot) {
  // With only this one file missing the load still gets as far as its verification, as the
  // expected text shows; an OEM folder that is gone altogether gives "Missing required OEM data"
  // instead.
  fs::remove(dir_ / "oem" / "geodata" / "GeoHash.dat");
  HoneywellLoader loader(svc_, true, false, true);
  init(loader, fs::path(root_));
  ChartLoader::FileList files;
  try {
    loader.Load(files);
    ADD_FAILURE() << "the check passed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Verify failed.", e.what());
  }
  EXPECT_TRUE(fs::is_directory(root_));
  EXPECT_TRUE(keptOther());
  EXPECT_FALSE(fs::exists(fs::path(root_) / "charts_data"));
  EXPECT_FALSE(fs::exists(fs::path(root_) / "quorall._dr"));
}

TEST_F(Honeywell, MissingOemDataOrCoveragesStopTheLoad) {
  {
    svc_.chart.coverages.clear();
    HoneywellLoader loader(svc_, true, false, false);
    init(loader, fs::path(root_) / "C");
    ChartLoader::FileList files;
    EXPECT_THROW(loader.Load(files), std::runtime_error);
  }
  // The folder is made again without its files, so a check that looked only for the folder would
  // still pass.
  fs::remove_all(dir_ / "oem" / "charts_fonts");
  fs::create_directories(dir_ / "oem" / "charts_fonts");
  HoneywellLoader loader(svc_, true, false, false);
  init(loader, fs::path(root_) / "C");
  uint64_t freeable = 0;
  EXPECT_EQ(0u, loader.GetRequiredFileSizeTotal(&freeable));
}

TEST_F(Honeywell, OemFilesAreCopiedUnderTheNamesTheChecksFind) {
  const fs::path apt = dir_ / "oem" / "aptdata";
  // Read before the renames, so the bytes can be compared with what arrives under the usual
  // spelling. The source names then differ in case only, for a file and for a whole folder; the
  // copy has to find both and write them as Apt_dat.dat and geodata.
  const std::string bytes = readFile(apt / "Apt_dat.dat");
  fs::rename(apt / "Apt_dat.dat", apt / "APT_DAT.DAT");
  fs::rename(dir_ / "oem" / "geodata", dir_ / "oem" / "GEODATA");
  const fs::path dest = fs::path(root_) / "CHARTS";
  svc_.destination_dir = "CHARTS";
  HoneywellLoader loader(svc_, true, false, false);
  init(loader, dest);
  EXPECT_TRUE(loader.GetMissingSources().empty());
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  EXPECT_EQ(bytes, readFile(dest / "aptdata" / "Apt_dat.dat"));
  EXPECT_TRUE(fs::is_regular_file(dest / "geodata" / "GeoHash.dat"));
}

TEST_F(Honeywell, AnEmptyChartPackIsRefusedByTheChecksAsByTheCopy) {
  // The file still exists but has no bytes, so a check for existence alone would accept it.
  writeFile(dir_ / "db" / "charts.bin", "");
  const fs::path dest = fs::path(root_) / "CHARTS";
  svc_.destination_dir = "CHARTS";
  HoneywellLoader loader(svc_, true, false, false);
  init(loader, dest);
  EXPECT_EQ(std::vector<std::string>({(dir_ / "db" / "charts.bin").string()}), loader.GetMissingSources());
  ChartLoader::FileList files;
  // Load may refuse by throwing or by returning nonzero. When it throws, the assignment never
  // happens and the starting value true stands.
  bool refused = true;
  try {
    refused = loader.Load(files) != 0;
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(refused) << "the load takes what the checks refuse";
}

// What Load would refuse is refused by the check the chart writer makes before its erase,
// with the same text, and nothing is written.
TEST_F(Honeywell, RefusalsComeWithTheChecksBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    // Receives the case's own copy of the service and its own OEM folder, so what one case spoils
    // does not reach the next.
    std::function<void(SvcInfo&, const fs::path&)> spoil;
    bool flatPack;
    const char* error;
  } cases[] = {
      {"no coverage", [](SvcInfo& s, const fs::path&) { s.chart.coverages.clear(); }, false,
       "Missing required coverage information"},
      {"no OEM data", [](SvcInfo&, const fs::path& oem) { fs::remove_all(oem); }, false,
       "Missing required OEM data"},
      {"a flat pack below the root", [](SvcInfo&, const fs::path&) {}, true,
       "Primus Elite transferring stopped. Service is mis-configured."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SvcInfo svc = svc_;
    // Points the copy at its own chart, so what spoil changes in svc.chart is also what is read
    // through chart_data.
    svc.chart_data = &svc.chart;
    const fs::path oem = dir_ / c.what;
    chartgen::GenerateHoneywellOem(oem);
    svc.oem_dir = oem.string();
    c.spoil(svc, oem);
    const fs::path dest = fs::path(root_) / "sub";
    HoneywellLoader loader(svc, true, false, c.flatPack);
    init(loader, dest);
    // The check is asked first and Load second, on the same loader, and both must give the same
    // text.
    EXPECT_FALSE(loader.CanLoad());
    EXPECT_EQ(c.error, loader.GetErrorMsg());
    EXPECT_EQ(c.error, verifyFailure(loader));
    EXPECT_FALSE(fs::exists(dest));
  }
}

TEST_F(Honeywell, TheDeltaFolderAlwaysLiesInsideTheMedium) {
  const fs::path root(root_);
  // A dest that is the medium's root gets DDL inside it, since a folder beside the root would be
  // off the medium. Otherwise DDL is added to the last folder's name: a/CHARTS gives a/CHARTSDDL.
  // The exception is an empty destinationDir with a dest below the root, where CHARTS gives
  // CHARTS/DDL.
  const struct {
    fs::path dest;
    const char* destinationDir;
    fs::path mediumRoot;
    fs::path want;
  } cases[] = {
      {root, "", root, root / "DDL"},
      {root, "/", root, root / "DDL"},
      {root, "ab", root, root / "DDL"},
      {root / "", "ab", root, root / "DDL"},
      {root / "CHARTS", "CHARTS", root, root / "CHARTSDDL"},
      {root / "CHARTS" / "", "CHARTS/", root, root / "CHARTSDDL"},
      {root / "a" / "CHARTS", "a/CHARTS", root, root / "a" / "CHARTSDDL"},
      {root / "CHARTS", "", root, root / "CHARTS" / "DDL"},
      // A short destination leaves the charts in the folder the user picked; the delta set
      // lies beside that folder, on the medium, where earlier loads put it.
      {root / "pick", "ab", root, root / "pickDDL"},
      {root / "pick", "/", root, root / "pickDDL"},
      {root / "pick", "/", fs::path(), root / "pickDDL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest.string() + " " + c.destinationDir);
    // Both sides are normalised, so a trailing slash or other spelling does not decide the result.
    EXPECT_EQ(c.want.lexically_normal(),
              HoneywellLoader::DeltaFolder(c.dest, c.destinationDir, c.mediumRoot).lexically_normal());
  }
}

// The load writes its delta set where the writer's checks looked for it.
TEST_F(Honeywell, ADeltaLoadIntoAPickedFolderWritesBesideIt) {
  const fs::path root(root_);
  svc_.destination_dir = "ab";
  HoneywellLoader loader(svc_, true, true, false);
  init(loader, root / "pick");
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  EXPECT_TRUE(fs::is_regular_file(root / "pickDDL" / "charts_data" / "ChartsDir.bin"));
  EXPECT_FALSE(fs::exists(root / "pick" / "DDL"));
  EXPECT_TRUE(fs::is_regular_file(root / "pick" / "quorall._dr"));
}

// A failed verification takes away the files this load wrote and the folders it made, not the
// user's files in the same folders, and never the root, whether or not its device is known.
TEST_F(Honeywell, AFailedVerificationRemovesOnlyTheFilesTheLoadWrote) {
  spoilOemData();
  const fs::path root(root_);
  // The notes share a folder with files the load writes, so charts_data has to stay while its
  // charts.bin goes. The next file shares its stem with quorall._dr, which would expose a removal
  // by name pattern.
  writeFile(root / "charts_data" / "notes.txt", "the user's notes");
  writeFile(root / "quorall.txt", "the user's too");
  for (const char* media : {"known", "unknown"}) {
    SCOPED_TRACE(media);
    // Nothing sets media_id back, so the known medium has to come first, and the last part of this
    // test also runs with the unknown one.
    if (std::string(media) == "unknown") svc_.media_id = "no-such-medium";
    HoneywellLoader loader(svc_, true, false, false);
    init(loader, root);
    EXPECT_EQ("Verify failed.", verifyFailure(loader));
    EXPECT_TRUE(keptOther());
    EXPECT_EQ("the user's notes", readFile(root / "charts_data" / "notes.txt"));
    EXPECT_EQ("the user's too", readFile(root / "quorall.txt"));
    EXPECT_FALSE(fs::exists(root / "charts_data" / "charts.bin"));
    EXPECT_FALSE(fs::exists(root / "quorall._dr"));
    for (const char* sub : {"aptdata", "geodata", "obsdata", "charts_fonts"})
      EXPECT_FALSE(fs::exists(root / sub)) << sub;
  }
  // This destination holds nothing of the user's, so the folder itself has to go as well, together
  // with the delta folder beside it.
  const fs::path dest = root / "CHARTS";
  svc_.destination_dir = "CHARTS";
  HoneywellLoader loader(svc_, true, true, false);
  init(loader, dest);
  EXPECT_EQ("Verify failed.", verifyFailure(loader));
  EXPECT_FALSE(fs::exists(dest)) << "nothing but what the load wrote was there";
  EXPECT_FALSE(fs::exists(root / "CHARTSDDL"));
}

// The delta set alone is what such a load writes and checks: an old standard set in the
// destination, consistent or not, neither fails it nor is taken away by it.
TEST_F(Honeywell, ADeltaOnlyLoadChecksTheDeltaSetItWrote) {
  const fs::path root(root_);
  writeFile(root / "quorall._dr", "an old directory file that checks out no more");
  // Lists a charts.bin that does not exist in this folder, so a verification that included the old
  // standard set would fail. The delta set goes to root/DDL, because the destination is the root.
  writeFile(root / "charts_data" / "crcfiles.txt", "charts.bin,0x12345678\r\n");
  HoneywellLoader loader(svc_, false, true, false);
  init(loader, root);
  ChartLoader::FileList files;
  ASSERT_EQ(0, loader.Load(files));
  EXPECT_TRUE(fs::is_regular_file(root / "DDL" / "charts_data" / "ChartsDir.bin"));
  EXPECT_EQ("charts.bin,0x12345678\r\n", readFile(root / "charts_data" / "crcfiles.txt"));
  EXPECT_TRUE(fs::exists(root / "quorall._dr"));
  EXPECT_TRUE(keptOther());
}

}  // namespace
