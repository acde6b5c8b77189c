// The Pro Line loader onto a real exFAT volume (a FUSE-mounted image): the medium holds
// exactly the disk folder's layout, and a medium with too little room either refuses the
// load before it touches anything or takes it whole, never half.
#include "Media.h"
#include "ProlineFixture.h"

#include <boost/filesystem.hpp>

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

const std::string kPn = "Quorvane_Disk_11-2016";

class ProlineExfat : public ProlineFixture {
 protected:
  // An exFAT image of `megabytes` mounted on "<dir>/mnt", which becomes the destination.
  void mountImage(unsigned megabytes) {
    plugintest::makeVolumeImage(dir_ / "ex.img", "exfat", 0x2016, megabytes);
    loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "ex.img");
    fs::create_directories(mnt());
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), mnt(), true);
    root_ = mnt().string() + "/";
    svc_.media_id.clear();  // the image is no device of the manager
  }
  void TearDown() override {
    mount_.reset();
    loop_.reset();
  }
  fs::path mnt() const { return dir_ / "mnt"; }

  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
};

TEST_F(ProlineExfat, TheMediumHoldsTheDiskFolderLayout) {
  PLUGINTEST_REQUIRE_FUSE();
  makeSources(true);
  mountImage(32);
  std::vector<metaData::FileData> files;
  ASSERT_EQ(0, load(root_, &files)) << loader_->GetErrorMsg();
  // Nothing on the medium but the disk folder, whose files are the sources' and check out.
  Tree medium = snapshot(mnt());
  std::set<std::string> top;
  for (const auto& f : medium) top.insert(f.first.substr(0, f.first.find('/')));
  EXPECT_EQ(std::set<std::string>{kPn}, top);
  expectLayout(disk(), kPn);
  EXPECT_EQ(22u, files.size());
  for (const auto& f : files) {
    EXPECT_EQ(0u, f.fullPath.find(disk().string())) << f.fullPath;
    EXPECT_TRUE(fs::is_regular_file(f.fullPath)) << f.fullPath;
  }
  // Another label stays beside it; the same label again replaces the folder.
  svc_.display_version = "12-2016";
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  expectLayout(disk("12-2016"), "Quorvane_Disk_12-2016");
  const Tree other = snapshot(disk("12-2016"));
  writeFile(src() / "CHARTS.INI", "[Database]\r\nDatabase_Begin_Date = 2460100\r\n");
  svc_.display_version = "11-2016.2";
  ASSERT_EQ(0, load(root_)) << loader_->GetErrorMsg();
  expectLayout(disk(), kPn);
  EXPECT_EQ(other, snapshot(disk("12-2016")));
  EXPECT_NE(readFile(disk() / "Charts" / "charts.ini"), readFile(disk("12-2016") / "Charts" / "charts.ini"));
}

// With the room on the medium stepped across what the load needs, each load is refused with
// the old folder untouched, or written whole; none stops half-way.
TEST_F(ProlineExfat, TooLittleRoomIsRefusedBeforeTheOldFolderGoes) {
  PLUGINTEST_REQUIRE_FUSE();
  makeSources();
  mountImage(16);
  uint64_t sources = 0;
  for (const std::string& n : check665::DataFiles()) sources += sourceBytes(n).size();
  int refused = 0, whole = 0;
  // Each file takes whole clusters: the need lies between the bytes and the bytes plus a
  // cluster for each of the 25 entries.
  const uint64_t top = sources + 25 * 32 * 1024;
  const uint64_t step = (top - sources / 2) / 24;
  for (uint64_t room = sources / 2; room <= top; room += step) {
    SCOPED_TRACE(room);
    fs::remove_all(disk());
    fs::remove(mnt() / "filler");
    writeFile(disk() / "Charts" / "charts.bin", "an old pack");
    const Tree before = snapshot(mnt());
    const uint64_t free = FreeBytes(mnt());
    if (free > room) Fill(mnt() / "filler", free - room);
    const Tree filled = snapshot(mnt());
    const int rc = load(root_);
    if (rc == 0) {
      ++whole;
      expectLayout(disk(), kPn);
      continue;
    }
    ++refused;
    EXPECT_EQ(-1, rc);
    EXPECT_EQ("Not enough free space on media.", loader_->GetErrorMsg());
    // The chart writer asks before its own erase of the destination.
    ProlineLoader asked(svc_);
    asked.Init(src(), asked.GetFontsSrc(src()), root_, true, false);
    EXPECT_FALSE(asked.CanLoad());
    EXPECT_EQ("Not enough free space on media.", asked.GetErrorMsg());
    EXPECT_EQ(filled, snapshot(mnt()));
    EXPECT_EQ(before.at(kPn + "/Charts/charts.bin"), readFile(disk() / "Charts" / "charts.bin"));
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(whole, 0);
  EXPECT_FALSE(logHas("Erasing failed directory"));
}

// A medium mounted at a folder named like the disk folder, with the folder above it as the
// destination and no device of the manager to tell: the path tells that the disk folder is the
// medium's root, which is never replaced.
TEST_F(ProlineExfat, TheMediumsRootIsToldByItsPathNotByADevice) {
  PLUGINTEST_REQUIRE_FUSE();
  makeSources();
  plugintest::makeVolumeImage(dir_ / "ex.img", "exfat", 0x2016, 16);
  loop_ = std::make_unique<plugintest::LoopDevice>(dir_ / "ex.img");
  const fs::path dest = dir_ / "dest";
  fs::create_directories(dest / kPn);
  mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), dest / kPn, true);
  svc_.media_id = "no-such-medium";
  writeFile(dest / kPn / "notes.txt", "the user's");
  const Tree before = snapshot(dest);
  EXPECT_EQ(-1, load(dest.string()));
  EXPECT_EQ("Invalid disk label for Proline data", loader_->GetErrorMsg());
  EXPECT_FALSE(loader_->ErasePrevDestFolderData());
  EXPECT_EQ(before, snapshot(dest));
}

}  // namespace
