/*
 * Drives DeviceFileSystem against volumes faked by FolderMediaLayer, where a mounted volume is a
 * folder in a temporary directory and its statistics can be swapped while a device exists. A
 * typical test mounts a folder, builds a device on the returned path, changes the statistics or
 * the files, and calls the device again. Much of the behaviour is visible only in the log, so the
 * tests search the log file kept in the same directory. The plain TEST cases at the top check the
 * static helpers for media ids, labels, file system texts and serial numbers without a volume.
 */
#include "DeviceFileSystem.h"
#include "FileHelpers.h"
#include "FolderMedia.h"
#include "KelFixture.h"
#include "MediaId.h"
#include "TempDir.h"
#include "wisplog.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <future>
#include <memory>

namespace fs = boost::filesystem;

namespace {

// The log grows for the whole test, so a check that some text is absent has to run before the step
// that would write it, and repeated events are told apart by comparing counts.
class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, wisplog::GetInstance()->Init((dir_ / "wisp.log").c_str(), LL_DBG4, 50 * 1024 * 1024));
  }
  // Each call builds a new VolhostSerial from volhost_ as it is at that moment, so a test that
  // wants other settings must change volhost_ before calling make.
  std::unique_ptr<DeviceFileSystem> make(const std::string& path, int card = 0) {
    return std::make_unique<DeviceFileSystem>(path, card, media_, VolhostSerial(volhost_));
  }
  std::string log() const { return testsupport::readFile(dir_ / "wisp.log"); }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
  size_t count(const std::string& text) const {
    const std::string l = log();
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches would be
    // counted too.
    for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
    return n;
  }

  // Must stay the first member: media_ and volhost_ build their paths from it in their
  // initializers, and members are initialized in declaration order.
  testsupport::TempDir dir_;
  std::shared_ptr<FolderMediaLayer> media_ = std::make_shared<FolderMediaLayer>(dir_ / "media");
  // No launch file: a serial lookup ends at once.
  VolhostSerial::Settings volhost_{(dir_ / "plugins").string(), {"1"}, 300};
};

// The two calls differ only in the label, CARD against CARD2, and the ids are fixed decimal
// numbers, so a change to the hashing shows up here. The second id is above 2^63, so it also needs
// unsigned 64-bit arithmetic and printing.
TEST(MediaIdTest, TheWorkedExamplesAndSignedBytes) {
  EXPECT_EQ("3408233740013022176", MediaId::of("/Volumes/CARD/", "CARD", 0x1018, "FAT32", "/dev/disk2s1"));
  EXPECT_EQ("10945080968268343121", MediaId::of("/Volumes/CARD/", "CARD2", 0x1018, "FAT32", "/dev/disk2s1"));
  // A byte from 0x80 widens with its sign: 0xE9 counts as 2^64 - 23.
  EXPECT_EQ(MediaId::combine(0, 0xFFFFFFFFFFFFFFE9ULL), MediaId::hashText("\xE9"));
  // A one-byte text equals combine(0, byte), so the running value starts at 0 and an empty text
  // leaves it there.
  EXPECT_EQ(0u, MediaId::hashText(""));
}

TEST(VolumeTexts, LabelsAndFileSystemTexts) {
  // The label is the last real component of the path: trailing slashes and "." parts are dropped,
  // so "/media/u/x/./" gives "x". The root has no such component and keeps "/".
  const std::pair<const char*, const char*> labels[] = {
      {"/Volumes/CARD/", "CARD"}, {"/", "/"}, {"/media/u/NO NAME/", "NO NAME"}, {"/media/u/x/./", "x"}};
  for (const auto& l : labels) EXPECT_EQ(l.second, DeviceFileSystem::labelOf(l.first)) << l.first;

  struct Case {
    const char* type;
    uint32_t sub;
    const char* from;
    const char* text;
  } cases[] = {{"msdos", 1, "/dev/loop0", "FAT16"},
               {"msdos", 2, "/dev/loop0", "FAT32"},
               {"MSDOS", 2, "", "FAT32"},
               {"msdos", 0, "exfat://disk", "EXFAT"},
               {"msdos", 0, "EXFAT://disk", "msdos"},
               {"msdos", 0, "/dev/loop0", "msdos"},
               {"lifs", 1, "", "FAT16"},
               {"msdos", 7, "", "msdos"},
               {"exfat", 0, "/dev/loop1", "EXFAT"},
               {"ExFAT", 0, "", "ExFAT"},
               {"ext4", 2, "/dev/sda1", "ext4"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.text, DeviceFileSystem::fileSystemText(c.type, c.sub, c.from)) << c.type << " " << c.sub;
}

TEST(VolumeTexts, VsnTexts) {
  // Leading blanks are skipped and digits are read up to the first other character. 4294967297 is
  // 2^32 + 1, so cutting it to 32 bits leaves 1. Text without a leading number, a negative number
  // and a number too large for 64 bits all give 0.
  const std::pair<const char*, uint32_t> cases[] = {{"1234", 1234},
                                                    {"  77", 77},
                                                    {"42abc", 42},
                                                    {"4294967297", 1},  // low 32 bits
                                                    {"18446744073709551615", 0xFFFFFFFFu},
                                                    {"18446744073709551616", 0},  // beyond 64 bits
                                                    {"", 0},
                                                    {"-5", 0},
                                                    {"x1", 0}};
  for (const auto& c : cases) EXPECT_EQ(c.second, VolhostSerial::parseVsn(c.first)) << c.first;
}

TEST_F(VolumeTest, AWritableFatCardIsARemovableEjectableVolume) {
  const std::string path = media_->mount("CARD");
  auto dev = make(path);
  EXPECT_EQ("CARD", dev->getDisplayLabel());
  EXPECT_EQ("1_" + path, dev->getSortField());
  EXPECT_EQ(path, dev->getRootPath());
  EXPECT_EQ("FAT32", dev->fileSystemName());
  EXPECT_EQ(2, dev->fileSystemFormat);
  EXPECT_EQ(Device::CT_REMOVABLE, dev->cardType);
  EXPECT_TRUE(dev->isEjectable());
  EXPECT_TRUE(dev->isFatStyleFileSystem());
  EXPECT_EQ(4096000u, dev->getTotalSizeBytes());
  EXPECT_EQ(2048000u, dev->getFreeSizeBytes());
  // The id can be recomputed from outside because it depends only on these five inputs; the fourth
  // is the display text "FAT32".
  EXPECT_EQ(MediaId::of(path, "CARD", 0x1018, "FAT32", "/dev/test-CARD"), dev->media_id);
  // Sizes are shown in decimal megabytes: 4096000 bytes is 4.096 and prints as 4.1, while dividing
  // by 2^20 would print 3.9.
  EXPECT_EQ("CARD,   Format: FAT32, 2.0 MB available, 4.1 MB total", dev->getProperties());
  // A FAT volume asks for its serial; without a launch file that fails at once.
  EXPECT_EQ(1u, count("volhost launch failed: No such file or directory"));
  // The lookup ends at the launch step and never gets as far as talking to volhost.
  EXPECT_FALSE(logHas("Testing volhost communications"));
}

TEST_F(VolumeTest, KindsOfVolumeByTypeAndFlags) {
  struct Case {
    const char* name;
    const char* type;
    uint32_t flags;
    const char* fsText;
    int format;
    Device::CARD_TYPE card;
    bool ejectable, readOnly, askSerial;
  } cases[] = {
      {"RO", "msdos", VolumeStats::MNT_RDONLY, "FAT32", 2, Device::CT_HARDDISK, false, true, true},
      {"ROOT", "msdos", VolumeStats::MNT_ROOTFS, "FAT32", 2, Device::CT_HARDDISK, false, false, true},
      {"EX", "exfat", 0, "EXFAT", 7, Device::CT_REMOVABLE, true, false, true},
      {"HOME", "ext4", 0, "ext4", 0, Device::CT_HARDDISK, false, false, false},
  };
  for (const auto& c : cases) {
    // Only the type and the flags are replaced. The subtype stays that of the FAT32 sample, which
    // is why the msdos rows read "FAT32", and assigning the flags drops the sample's own.
    VolumeStats st = FolderMediaLayer::fat32();
    st.typeName = c.type;
    st.flags = c.flags;
    const std::string path = media_->mount(c.name, st);
    // The log still holds the failures of earlier rows, so a serial request is recognized by the
    // count rising while this device is built, not by the text being present.
    const size_t asked = count("volhost launch failed");
    auto dev = make(path);
    EXPECT_EQ(c.fsText, dev->fileSystemName()) << c.name;
    EXPECT_EQ(c.format, dev->fileSystemFormat) << c.name;
    EXPECT_EQ(c.card, dev->cardType) << c.name;
    EXPECT_EQ(c.ejectable, dev->isEjectable()) << c.name;
    EXPECT_EQ(c.readOnly, dev->isReadOnly()) << c.name;
    EXPECT_EQ(c.askSerial, count("volhost launch failed") > asked) << c.name;
  }
  // The RO volume is still mounted from the loop, so a second device can be built on its path,
  // written out here with the trailing slash that mount also returns.
  EXPECT_EQ("RO,   Format: FAT32, 2.0 MB available, 4.1 MB total, READ ONLY",
            make(dir_.str() + "/media/RO/")->getProperties());
}

TEST_F(VolumeTest, ARefreshChangesOnlyWhatTheStatisticsChanged) {
  const std::string path = media_->mount("CARD");
  auto dev = make(path);
  const auto stamp = dev->lastUpdated();
  const std::string id = dev->media_id;

  VolumeStats st = FolderMediaLayer::fat32();
  // 499 blocks of 4096 bytes are 2043904 bytes, which still prints as "2.0 MB". The device
  // therefore keeps its old size and time stamp, and update still returns true, because true means
  // the volume is there and not that something changed.
  st.freeBlocks = 499;  // 4096 bytes less: the same "2.0 MB"
  media_->change(path, st);
  EXPECT_TRUE(dev->update());
  EXPECT_EQ(stamp, dev->lastUpdated());
  EXPECT_EQ(2048000u, dev->getFreeSizeBytes()) << "an invisible change is not taken";

  // 100 blocks are 409600 bytes, a difference the displayed text shows, so this time the size and
  // the time stamp both move.
  st.freeBlocks = 100;
  media_->change(path, st);
  EXPECT_TRUE(dev->update());
  EXPECT_LT(stamp, dev->lastUpdated());
  EXPECT_EQ(409600u, dev->getFreeSizeBytes());
  EXPECT_EQ(id, dev->media_id) << "free space is not part of the media id";

  // The free blocks stay at 100, so the flag alone accounts for the new id.
  st.flags |= VolumeStats::MNT_NOEXEC;
  media_->change(path, st);
  EXPECT_TRUE(dev->update());
  EXPECT_NE(id, dev->media_id);

  media_->unplug(path);
  EXPECT_FALSE(dev->update());
  EXPECT_FALSE(dev->isActive());
  EXPECT_TRUE(logHas("Unable to get info for " + path + " no file system is mounted there"));
  // Puts the statistics back at the same path. update succeeds again, but the inactive state is
  // not undone, so a returning volume needs a new device object.
  media_->change(path, st);
  EXPECT_TRUE(dev->update());
  EXPECT_FALSE(dev->isActive()) << "a volume once gone stays gone";
}

TEST_F(VolumeTest, AVolumeThatCannotBeExaminedIsNoDevice) {
  // The folder exists but was never mounted through media_, so having a directory is not enough to
  // become a device.
  fs::create_directories(dir_ / "media" / "EMPTY");
  // EXPECT_THROW checks only the exception type, so the inner handler compares the message and
  // then throws again for the outer check.
  EXPECT_THROW(
      {
        try {
          make((dir_ / "media" / "EMPTY").string() + "/");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ("Unable to initialize device.", e.what());
          throw;
        }
      },
      std::runtime_error);
  VolumeStats cd = FolderMediaLayer::fat32();
  cd.typeName = "CD9660";
  cd.flags = VolumeStats::MNT_RDONLY;
  EXPECT_THROW(make(media_->mount("CD", cd)), std::runtime_error);
  EXPECT_TRUE(logHas("Error: expecting a filesystem device but got an optical instead: "));
}

TEST_F(VolumeTest, TheStageFolderStaysOnTheMedium) {
  const std::string path = media_->mount("CARD");
  fs::create_directories(dir_ / "outside");
  // The link lies on the card but points to a sibling of the media folder, so a pick can look
  // local and still lead off the medium.
  fs::create_symlink(dir_ / "outside", dir_ / "media" / "CARD" / "link");
  auto dev = make(path);
  // Mount paths end in a slash. Without it the expected folders can be joined as root + "/Charts",
  // while a pick that names the medium itself gives the path with its slash.
  const std::string root = path.substr(0, path.size() - 1);
  // A pick is resolved relative to the medium: "./a/../Charts" becomes Charts although the test
  // creates no "a", and climbing above the root gives an empty result. "link/deeper" is refused
  // even though "deeper" does not exist, so a missing last part must not hide the link before it.
  const std::pair<const char*, std::string> cases[] = {
      {"", path},
      {"Charts", root + "/Charts"},
      {"Charts/", root + "/Charts"},
      {"./a/../Charts", root + "/Charts"},
      {".", path},
      // An absolute pick is a folder on the medium, not anywhere on the machine.
      {"/Users/x/stage", root + "/Users/x/stage"},
      {"//other/share", root + "/other/share"},
      {"..", ""},
      {"../CARD2", ""},
      {"a/../../..", ""},
      {"/../../etc", ""},
      {"link", ""},
      {"link/deeper", ""},
  };
  for (const auto& c : cases) {
    // One device takes all the picks in turn, so a refused pick must also not leave the folder of
    // the pick before it: ".." follows the accepted "//other/share" and has to give an empty text.
    dev->setUserPickDir(c.first);
    EXPECT_EQ(c.second, dev->getStageDir()) << c.first;
  }
  EXPECT_TRUE(logHas("User pick dir .. is not on " + path + "."));
}

TEST_F(VolumeTest, AirframeInformationBecomesTheChildEntry) {
  const std::string path = media_->mount("G1000");
  EXPECT_EQ("", make(path)->ChildtoJson("1", "", ""));
  // The sample mixes a value with quotes, an unknown element and an empty one. The quotes must
  // come out escaped, and the other two must not appear in the child entry.
  testsupport::writeFile(dir_ / "media" / "G1000" / "airframe_info.xml",
                         "<?xml version=\"1.0\"?><airframe_info><system_id>0x1234</system_id>"
                         "<airframe_name>King Air \"350\"</airframe_name><unit_software_version>12.03"
                         "</unit_software_version><unknown>x</unknown><this_cards_serial_number/>"
                         "</airframe_info>");
  auto dev = make(path);
  EXPECT_EQ(
      "[{\"afi_airframe_name\":\"King Air \\\"350\\\"\",\"afi_avionicsid\":\"0x1234\","
      "\"afi_unit_software_version\":\"12.03\"}]\n",
      dev->ChildtoJson(dev->media_id, "", ""));
  EXPECT_TRUE(logHas("airframe_name: King Air \"350\", system_id: 0x1234, unit_software_version: 12.03"));
  EXPECT_NE(std::string::npos, dev->toJson().find("\"sub\":[{\"afi_airframe_name\""));

  // The elements are never closed, so parsing fails. The result is the same empty text as without
  // a file, and only the log tells the two apart.
  testsupport::writeFile(dir_ / "media" / "G1000" / "airframe_info.xml", "<airframe_info><oops>");
  EXPECT_EQ("", make(path)->ChildtoJson("1", "", ""));
  EXPECT_TRUE(logHas("Something wrong or unexpected with file: airframeinfo.xml."));
}

TEST_F(VolumeTest, ConstructionDropsTheRecordsWhoseFilesChanged) {
  const std::string path = media_->mount("CARD");
  const std::string doc =
      writeKel(path, {{"C1", "A", "1", "2020-01-01", "2999-01-01", {"/a/1.bin", "/a/2.bin"}},
                      {"C1", "B", "1", "2020-01-01", "2999-01-01", {"/b/1.bin"}},
                      {"C1", "C", "1", "2020-01-01", "2999-01-01", {"/c/1.bin"}}});
  // Has to come before make, because the listed files are compared with their records during
  // construction.
  testsupport::writeFile(dir_ / "media" / "CARD" / "b" / "1.bin", "changed outside");
  auto dev = make(path);
  ASSERT_EQ(2u, dev->metaDataList.size());
  EXPECT_EQ("A", dev->metaDataList[0].u);
  EXPECT_EQ("C", dev->metaDataList[1].u);
  // Dropping record B also rewrites .kel. The device's raw text must equal the new file, and the
  // file must still pass validation, so removing a record has to leave a consistent document.
  const std::string onMedium = testsupport::readFile(dir_ / "media" / "CARD" / ".kel");
  EXPECT_NE(doc, onMedium);
  EXPECT_EQ(onMedium, dev->rawMetaData);
  EXPECT_TRUE(metaData::ismetaDataFileValid(onMedium));
}

TEST_F(VolumeTest, EjectUnmountsOnlyAnEjectableVolume) {
  VolumeStats fixed = FolderMediaLayer::fat32();
  fixed.typeName = "ext4";
  auto disk = make(media_->mount("DISK", fixed));
  // Ejecting a fixed volume does nothing and logs nothing. The check for the missing log text must
  // stay ahead of the card's eject, which writes it.
  disk->eject();
  EXPECT_EQ(0, media_->unmounts());
  EXPECT_FALSE(logHas("ejecting device"));

  const std::string path = media_->mount("CARD");
  auto card = make(path);
  card->eject();
  EXPECT_EQ(1, media_->unmounts());
  EXPECT_TRUE(logHas("ejecting device: " + path));
  EXPECT_FALSE(card->update());

  // With the folder gone the unmount fails. The failure is only logged, and the count stays at 1
  // because it covers successful unmounts.
  fs::remove_all(dir_ / "media" / "CARD");
  card->eject();
  EXPECT_TRUE(logHas("eject call failed on: '" + path + "'"));
  EXPECT_EQ(1, media_->unmounts());
}

TEST_F(VolumeTest, FreeableSizeCountsTheListedFilesThatExist) {
  const std::string path = media_->mount("CARD");
  testsupport::writeFile(dir_ / "media" / "CARD" / "a.bin", std::string(100, 'a'));
  testsupport::writeFile(dir_ / "media" / "CARD" / "d" / "b.bin", std::string(20, 'b'));
  auto dev = make(path);
  EXPECT_EQ(0u, dev->getFreeableSize({}));
  // 100 + 20 bytes. A leading slash means the root of the medium, a missing file adds nothing, and
  // the directory "d" adds nothing either, so b.bin is not counted twice.
  EXPECT_EQ(120u, dev->getFreeableSize({"a.bin", "/d/b.bin", "missing", "d"}));
}

// The refresh of a FAT volume waits for volhost with no lock held: the
// devices list can describe the device meanwhile.
TEST_F(VolumeTest, TheSerialLookupHoldsNoLockOfTheDevice) {
  // With a launch file present the lookup gets past the launch step and starts its attempts, which
  // keeps it busy long enough for the check below.
  testsupport::writeFile(dir_ / "plugins" / "launch", "");
  volhost_.attempts = 40;  // about 4 s with nothing answering
  VolumeStats st = FolderMediaLayer::fat32();
  // As ext4 the volume asks for no serial, so building the device returns at once. The switch to
  // FAT32 afterwards moves the first lookup into update on the other thread.
  st.typeName = "ext4";
  const std::string path = media_->mount("CARD", st);
  auto dev = make(path);
  media_->change(path, FolderMediaLayer::fat32());
  auto refresh = std::async(std::launch::async, [&] { return dev->update(); });
  while (!logHas("Testing volhost communications...")) std::this_thread::yield();
  // Runs once the log shows that the lookup has begun. The log is then read before refresh.get():
  // had toJson blocked until the lookup ended, the final "Tried 40 times" message would already be
  // there and stillWaiting would be false.
  const std::string json = dev->toJson();
  const bool stillWaiting =
      !logHas("volhost is not communicating as expected.  Tried 40 times. Check ports: 1");
  EXPECT_TRUE(refresh.get());
  EXPECT_TRUE(stillWaiting) << "toJson waited for the serial lookup";
  EXPECT_NE(std::string::npos, json.find("\"media\":\"CARD\""));
}

}  // namespace
