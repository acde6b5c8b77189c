// The Pro Line loader: the disk folder it writes, its labels and signature lines, its size
// estimate, and every failure, each of which must leave the medium as it was or, after a
// failed copy, without the folder it wrote but with everything else.
#include "ProlineFixture.h"

#include "FullVolume.h"
#include "PathUtil.h"
#include "stats.h"

#include <sys/mount.h>

#include <fstream>

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kPn = "Quorvane_Disk_11-2016";

class Proline : public ProlineFixture {};

TEST_F(Proline, WritesTheDiskFolderAndListsEveryFile) {
  makeSources();
  for (const char* version : {"11-2016.1", "11-2016"}) {
    svc_.display_version = version;
    std::vector<metaData::FileData> files;
    ASSERT_EQ(0, load(root_, &files)) << loader_->GetErrorMsg();
    EXPECT_EQ(kPn, loader_->GetVersLabel());
    EXPECT_EQ(disk().string(), loader_->getMediaOutStr());
    expectLayout(disk(), kPn);
    std::set<std::string> listed, there;
    for (const auto& f : files) listed.insert(f.fullPath);
    for (const auto& f : snapshot(disk()))
      if (f.second != "<dir>") there.insert((disk() / f.first).string());
    EXPECT_EQ(there, listed);
    EXPECT_EQ("", loader_->GetErrorMsg());
  }
}

// Chart databases may name their files in capitals; the medium gets the listed names.
TEST_F(Proline, FindsSourcesWithoutRegardToCase) {
  makeSources(true);
  uint64_t freeable = 1;
  ProlineLoader estimate(svc_);
  estimate.Init(src(), src() / "Fonts", root_, true, false);
  EXPECT_LT(0u, estimate.GetRequiredFileSizeTotal(&freeable));
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  expectLayout(disk(), kPn);
}

TEST_F(Proline, ReplacesTheFolderOfItsLabelOnly) {
  makeSources();
  seedMedium();
  fs::create_directories(fs::path(root_) / "Quorvane_Disk_old");
  writeFile(fs::path(root_) / "Quorvane_Disk_old" / "kept.txt", "not the loader's");
  const Tree before = snapshot(root_);
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  expectLayout(disk(), kPn);
  Tree after = snapshot(root_);
  for (const char* kept :
       {"Quorvane_Disk_10-2016/Charts/charts.bin", "notes.txt", "Quorvane_Disk_old/kept.txt"})
    EXPECT_EQ(before.at(kept), after[kept]) << kept;
  for (const auto& f : after) EXPECT_EQ(std::string::npos, f.first.find("Quorvane_Disk_old-")) << f.first;
}

// A label that is not 21 characters long cannot be a part number: it is refused before the old
// folder of that label goes or anything is copied.
TEST_F(Proline, ALabelThatCannotBeAPartNumberIsRefusedBeforeAnythingChanges) {
  makeSources();
  svc_.display_version = "1116";
  writeFile(disk("1116") / "Charts" / "charts.bin", "old pack");
  EXPECT_EQ(-1, load(root_));
  EXPECT_EQ("Invalid disk label for Proline data", loader_->GetErrorMsg());
  EXPECT_EQ("old pack", readFile(disk("1116") / "Charts" / "charts.bin"));
  EXPECT_FALSE(fs::exists(disk("1116") / "Files.LUM"));
}

// Earlier signature lines go wherever they stand, the new ones end the file; a longer name
// that holds the key, and a last line without its line end, stay whole.
TEST_F(Proline, SignatureLinesAreReplacedNotDoubled) {
  makeSources();
  const fs::path crc = src() / "crcfiles.txt";
  const std::string original = readFile(crc);
  writeFile(crc, "charts.bin\\header,0x11111111\r\n" + original +
                     "charts.bin\\filetableentries,0x22222222\r\nvfrcharts.bin\\header,0x33333333");
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  const std::string pack = readFile(src() / "charts.bin");
  EXPECT_EQ(original + "vfrcharts.bin\\header,0x33333333\r\n" + signatureLines(pack),
            readFile(disk() / "Charts" / "crcfiles.txt"));
  // A second load over the medium's own copy keeps one pair.
  writeFile(crc, readFile(disk() / "Charts" / "crcfiles.txt"));
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  EXPECT_EQ(original + "vfrcharts.bin\\header,0x33333333\r\n" + signatureLines(pack),
            readFile(disk() / "Charts" / "crcfiles.txt"));
}

TEST_F(Proline, InplaceRemoveTakesWholeLinesOnly) {
  struct Case {
    std::string text, key, after;
    bool found;
  } cases[] = {
      {"a\r\nK,1\r\nb\r\n", "K", "a\r\nb\r\n", true},
      {"K,1\r\nK,2\r\nb", "K", "b", true},
      {"a\r\nxK,1\r\n", "K", "a\r\nxK,1\r\n", false},
      {"a\r\nK,1", "K", "a\r\n", true},
      {"", "K", "", false},
  };
  for (Case& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(c.found, ProlineLoader::inplaceremove(t, c.key)) << c.text;
    EXPECT_EQ(c.after, t) << c.text;
  }
}

TEST_F(Proline, SignaturesCanBeTurnedOff) {
  makeSources();
  // Unreadable signatures do not matter then: a pack whose table lies past its end.
  std::string pack = readFile(src() / "charts.bin");
  pack.replace(12, 4, "\xff\xff\xff\x7f");
  writeFile(src() / "charts.bin", pack);
  EXPECT_EQ(-1, load(root_));
  EXPECT_EQ("Failed to read the Proline signatures of charts.bin", loader_->GetErrorMsg());
  ASSERT_TRUE(wispconfig().setValue("AddProlineSignatures", "0", "", false));
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  expectLayout(disk(), kPn, false);
  EXPECT_TRUE(logHas("AddProlineSignatures option disabled"));
}

// Every failure that can be known before the medium is touched leaves it as it was.
TEST_F(Proline, FailuresFoundBeforehandLeaveTheMediumAsItWas) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    int rc;
    const char* error;
  };
  const Case cases[] = {
      {"no OEM data", [this] { fs::remove_all(oem()); }, 1, "Missing required OEM data"},
      {"an RCI file missing", [this] { fs::remove(oem() / "rcfont.dat"); }, -1, "Missing required file"},
      {"a chart file missing", [this] { fs::remove(src() / "state.dbf"); }, -1, "Missing required file"},
      {"an empty chart file", [this] { writeFile(src() / "notams.dbt", ""); }, -1, "Missing required file"},
      {"a truncated pack", [this] { fs::resize_file(src() / "charts.bin", 100); }, -1,
       "Failed to read the Proline signatures of charts.bin"},
      {"a pack whose table would be 160 GiB",
       [this] {
         std::string pack = readFile(src() / "charts.bin");
         pack.replace(8, 4, "\xff\xff\xff\xff");
         writeFile(src() / "charts.bin", pack);
       },
       -1, "Failed to read the Proline signatures of charts.bin"},
      {"a pack shorter than its header", [this] { writeFile(src() / "charts.bin", "short"); }, -1,
       "Failed to read the Proline signatures of charts.bin"},
      {"a label with a separator", [this] { svc_.display_version = "/../notes"; }, -1,
       "Invalid disk label for Proline data"},
      {"a label that climbs to the root", [this] { svc_.display_version = "x/../.."; }, -1,
       "Invalid disk label for Proline data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(src());
    fs::remove_all(oem());
    svc_.display_version = "11-2016.1";
    makeSources();
    seedMedium();
    const Tree before = snapshot(root_);
    c.spoil();
    EXPECT_EQ(c.rc, load(root_));
    EXPECT_EQ(c.error, loader_->GetErrorMsg());
    EXPECT_EQ(before, snapshot(root_));
  }
}

// A volume mounted at a folder that is itself named like a disk folder: with the folder above
// it as destination, the disk folder would be the medium's root, which is never replaced.
TEST_F(Proline, NeverReplacesTheMediumsRoot) {
  makeSources();
  root_ = media_->mount("Quorvane_Disk_11-2016");
  getdevices::Instance()->pollCycle();
  svc_.media_id = fatId(root_);
  writeFile(fs::path(root_) / "notes.txt", "the user's");
  const Tree before = snapshot(root_);
  EXPECT_EQ(-1, load((dir_ / "media").string()));
  EXPECT_EQ("Invalid disk label for Proline data", loader_->GetErrorMsg());
  EXPECT_FALSE(loader_->ErasePrevDestFolderData());
  EXPECT_EQ(before, snapshot(root_));
  uint64_t freeable = 0;
  EXPECT_EQ(0u, loader_->GetRequiredFileSizeTotal(&freeable));
}

// The destination as the device names it, or spelt otherwise: the same folder.
TEST_F(Proline, DestinationSpellingsMeetTheSameFolder) {
  makeSources();
  const std::string bare = root_.substr(0, root_.size() - 1);
  for (const std::string& dest : {root_, bare, bare + "/.", bare + "/../PL21/"}) {
    SCOPED_TRACE(dest);
    seedMedium();
    ASSERT_EQ(0, load(dest)) << loader_->GetErrorMsg();
    expectLayout(disk(), kPn);
  }
}

TEST_F(Proline, EstimatesTheLoadAndFreesTheOldFolder) {
  makeSources();
  ProlineLoader l(svc_);
  l.Init(src(), src() / "Fonts", root_, true, false);
  EXPECT_EQ(0u, l.GetRequiredFileSizeTotal(nullptr));
  uint64_t freeable = 7;
  uint64_t sources = 0;
  for (const std::string& n : check665::DataFiles()) sources += sourceBytes(n).size();
  const uint64_t loadFiles = 1558 + 598 + 150;
  const uint64_t required = l.GetRequiredFileSizeTotal(&freeable);
  EXPECT_LE(sources + loadFiles, required);
  EXPECT_GE(sources + loadFiles + 200, required);  // room for the two signature lines
  EXPECT_EQ(0u, freeable);
  seedMedium();
  EXPECT_EQ(required, l.GetRequiredFileSizeTotal(&freeable));
  EXPECT_EQ(PathUtil::DirectorySize(disk(), false), freeable);
  EXPECT_LT(0u, freeable);
  EXPECT_TRUE(l.GetMissingSources().empty());
  for (const fs::path& gone : {oem() / "rccoltrans.dat", src() / "charts.ini"}) {
    const std::string keep = readFile(gone);
    fs::remove(gone);
    EXPECT_EQ(0u, l.GetRequiredFileSizeTotal(&freeable)) << gone;
    EXPECT_EQ("Missing required file", l.GetErrorMsg());
    EXPECT_EQ(std::vector<std::string>{gone.string()}, l.GetMissingSources());
    writeFile(gone, keep);
  }
}

TEST_F(Proline, CopyFailuresSetTheirTexts) {
  makeSources();
  ProlineLoader l(svc_);
  const fs::path target = dir_ / "target";
  fs::create_directories(target / "rcfont.dat");
  EXPECT_FALSE(l.CpyRCIFiles(l.rciFiles(), oem(), target));
  EXPECT_EQ("Failed to write chart file", l.GetErrorMsg());
  EXPECT_FALSE(l.CpyRCIFiles({"none.dat"}, oem(), target));
  EXPECT_EQ("Missing required file", l.GetErrorMsg());
}

// The bar counts the bytes of the bracket's files, not those of the file being copied.
TEST_F(Proline, CopyProgressCountsTheWholeBracket) {
  makeSources();
  stats* hub = stats::Instance();
  hub->ClearProgBar(svc_.unique_service_id, svc_.version);
  hub->AddBracket(svc_.unique_service_id, svc_.version, 7, 6, 95);
  const uint64_t total = sourceBytes("rccoltrans.dat").size() + sourceBytes("rcfont.dat").size();
  hub->ChangeBracketInfo(svc_.unique_service_id, svc_.version, 7, "", "", total, 0);
  ProlineLoader l(svc_);
  ASSERT_TRUE(l.CpyRCIFiles(l.rciFiles(), oem(), dir_ / "target"));
  stats::EVENT_DATA e;
  ASSERT_TRUE(hub->getEntry(stats::getMapKey(svc_.unique_service_id, svc_.version, "EV_PROGBAR"), e));
  EXPECT_EQ(total, e.prog.lastCount);
}

// A mounted memory volume of the given options, undone when the test ends.
class Tmpfs {
 public:
  Tmpfs(const fs::path& at, const std::string& options) : at_(at) {
    fs::create_directories(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) mounted_ = true;
  }
  ~Tmpfs() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Free space is counted before the old folder goes, the old folder as freeable.
TEST_F(Proline, ChecksTheFreeSpaceBeforeReplacing) {
  makeSources(false, 60);
  uint64_t sources = 0;
  for (const std::string& n : check665::DataFiles()) sources += sourceBytes(n).size();
  const fs::path mnt = dir_ / "small";
  const uint64_t size = 4 * sources + (1 << 20);
  FullVolume volume(mnt, size);
  REQUIRE_FULL_VOLUME(volume);
  const uint64_t bulk = FreeBytes(mnt) - sources / 2;
  root_ = mnt.string() + "/";
  // Not enough room beside a file of the user's.
  Fill(mnt / "user.bin", bulk);
  ASSERT_LT(FreeBytes(mnt), sources);
  EXPECT_EQ(-1, load(root_));
  EXPECT_EQ("Not enough free space on media.", loader_->GetErrorMsg());
  EXPECT_FALSE(fs::exists(disk()));
  // The same room when the file is the old load's.
  fs::remove(mnt / "user.bin");
  fs::create_directories(disk() / "Charts");
  Fill(disk() / "Charts" / "charts.bin", bulk);
  ASSERT_LT(FreeBytes(mnt), sources);
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  expectLayout(disk(), kPn);
}

// The copies fail half-way (no file can be created): the folder this load wrote goes, what
// else the medium holds stays.
TEST_F(Proline, AFailedCopyRemovesOnlyWhatItWrote) {
  makeSources();
  const fs::path mnt = dir_ / "inodes";
  Tmpfs volume(mnt, "size=64m,nr_inodes=24,mode=0755");
  if (!volume.mounted()) {
    if (testsupport::runningUnderCI()) FAIL() << "tmpfs needed under CI";
    GTEST_SKIP() << "cannot mount tmpfs";
  }
  root_ = mnt.string() + "/";
  seedMedium();
  const Tree before = snapshot(root_);
  EXPECT_EQ(-1, load(root_));
  EXPECT_EQ("Failed to finalize Proline data", loader_->GetErrorMsg());
  EXPECT_TRUE(logHas("Finalization of Proline data failed.  Erasing failed directory"));
  Tree expected = before;
  for (auto it = expected.begin(); it != expected.end();)
    it = it->first.compare(0, kPn.size(), kPn) == 0 ? expected.erase(it) : std::next(it);
  EXPECT_EQ(expected, snapshot(root_));
}

}  // namespace
