// volhost in-process over a mount table file of our own that names image
// files as the mounted devices, and its pure parts on tables of cases.
#include "volhost.h"
#include "BootSector.h"
#include "FileHelpers.h"
#include "Media.h"
#include "MountTable.h"
#include "PluginClient.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using plugintest::bodyOf;
using plugintest::postRequest;
using plugintest::rawExchange;

TEST(VolhostGetfstypeTest, NamesTheFatFamilyFromTypeSubtypeAndSource) {
  struct Case {
    const char* type;
    int subtype;
    const char* source;
    const char* expected;
  } cases[] = {
      {"msdos", 1, "/dev/disk4s1", "FAT16"},    {"msdos", 2, "/dev/disk4s1", "FAT32"},
      {"lifs", 1, "/dev/disk4s1", "FAT16"},     {"lifs", 2, "msdos://disk4s1", "FAT32"},
      {"msdos", 0, "exfat://disk4s1", "EXFAT"}, {"lifs", 0, "exfat://disk4s1", "EXFAT"},
      {"msdos", 0, "/dev/disk4s1", ""},         {"msdos", 3, "exfat://disk4s1", ""},
      {"exfat", 0, "/dev/disk4s1", "EXFAT"},    {"exfat", 7, "", "EXFAT"},
      {"apfs", 1, "/dev/disk1s1", ""},          {"vfat", 2, "/dev/sdb1", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, volhost::getfstype(c.type, c.subtype, c.source)) << c.type;
}

TEST(VolhostGetfstypeTest, LogsWhyAFat12VolumeIsNotDetected) {
  // The log buffer is shared by the tests in this process, so lines left by earlier ones would
  // upset the exact count below.
  oopsrv::logBuffer().clear();
  volhost::getfstype("msdos", 0, "/dev/disk2s1");
  const std::vector<OopLogLine> lines = oopsrv::logBuffer().takeAll();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(4, lines[0].loglevel);
  EXPECT_EQ("Error with getfstype.  file system was not detected: [msdos][0][/dev/disk2s1]", lines[0].logmsg);
  EXPECT_EQ("getfstype is returning: ", lines[1].logmsg);
}

TEST(VolhostGetrdiskTest, TurnsMountSourcesIntoRawDevices) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"/dev/disk4s1", "/dev/rdisk4s1"},
      {"msdos://disk4s1", "/dev/rdisk4s1"},
      {"exfat://disk2s3", "/dev/rdisk2s3"},
      {"ntfs://disk5", "/dev/rdisk5"},
      {"msdos://disk4s1/NO NAME", "/dev/rdisk4s1"},
      {"//user@server/share", "//user@server/share"},
      {"/dev/loop3", "/dev/loop3"},
      {"/tmp/images/card.img", "/tmp/images/card.img"},
      // Linux names the block device itself, which is the one to read.
      {"/dev/dm-0", "/dev/dm-0"},
      {"/dev/disk/by-id/usb-Card_Reader_0001-0:0-part1", "/dev/disk/by-id/usb-Card_Reader_0001-0:0-part1"},
      {"/dev/disk/by-uuid/1234-ABCD", "/dev/disk/by-uuid/1234-ABCD"},
      {"/dev/sdb1", "/dev/sdb1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, volhost::getrdisk(c.source)) << c.source;
}

TEST(MountTableTest, FindsTheTopmostMountExactlyAtAPoint) {
  testsupport::TempDir dir;
  // The lines follow the layout of /proc/self/mountinfo: optional fields such as shared:5 may
  // stand before the " - ", and type, source and options come after it. \040 is the octal escape
  // for a space. Two mounts share /media/stack, the later one on top, and the last line must be
  // skipped without spoiling the others.
  testsupport::writeFile(
      dir / "mountinfo",
      "22 1 0:21 / / rw - ext4 /dev/vda1 rw\n"
      "40 22 7:1 / /media/MY\\040CARD rw,nosuid shared:5 - fuseblk /dev/loop1 rw,user_id=0\n"
      "41 22 0:41 / /media/stack rw - vfat /dev/sdb1 rw\n"
      "42 41 0:42 / /media/stack rw - fuse /img/top.img rw,user_id=0\n"
      "garbage line\n");
  LinuxMountTable table((dir / "mountinfo").string());
  MountRecord r;
  // A trailing slash in the query is ignored, and the escaped name is matched in its decoded form.
  ASSERT_TRUE(table.find("/media/MY CARD/", r));
  EXPECT_EQ("/dev/loop1", r.source);
  EXPECT_EQ("fuseblk", r.fsType);
  EXPECT_EQ("rw,user_id=0", r.superOptions);
  ASSERT_TRUE(table.find("/media/stack", r));
  // Record 42 covers record 41 at the same point, so its source is the one reported.
  EXPECT_EQ("/img/top.img", r.source);
  // A path below a mount must not fall back to the mount that contains it, and neither an empty
  // nor a relative path matches.
  EXPECT_FALSE(table.find("/media/stack/sub", r));
  EXPECT_FALSE(table.find("/media", r));
  EXPECT_FALSE(table.find("", r));
  EXPECT_FALSE(table.find("media/stack", r));
  // A table file that cannot be read gives false, not an exception.
  EXPECT_FALSE(LinuxMountTable((dir / "missing").string()).find("/", r));
}

// Runs volhost inside the test process against a mount table written by the test. Image files
// stand as the mounts' sources, so neither FUSE nor loop devices are needed. A test adds its
// images and mounts, calls startPlugin, and then sends requests to port_.
class VolhostImageTest : public ::testing::Test {
 protected:
  // Mounts (in the table file only) an image at /media/<name>.
  std::string image(const std::string& name, const std::string& kind, unsigned serial) {
    const boost::filesystem::path img = dir_ / (name + ".img");
    // The size follows the kind: 2 MB for fat12, 40 for fat32 and 20 for fat16 and exfat.
    plugintest::makeVolumeImage(img, kind, serial, kind == "fat12" ? 2 : kind == "fat32" ? 40 : 20);
    mount("/media/" + name, kind == "exfat" ? "fuseblk" : "vfat", img.string());
    return img.string();
  }
  void mount(const std::string& point, const std::string& type, const std::string& source,
             const std::string& options = "rw") {
    // Records pile up in table_ and the whole file is rewritten each time, so earlier mounts stay
    // listed. The point is written unescaped and must hold no spaces, which separate the fields.
    table_ += "50 22 0:50 / " + point + " rw - " + type + " " + source + " " + options + "\n";
    testsupport::writeFile(dir_ / "mountinfo", table_);
  }
  void startPlugin() {
    plugin_ = std::make_unique<volhost>(std::make_unique<LinuxMountTable>((dir_ / "mountinfo").string()));
    // Port 0 lets the system pick a free port, which is read back below; this avoids the gap
    // between finding a free port and binding it.
    ASSERT_EQ(oopsrv::OOP_SRV_RUNNING,
              plugin_->starthttpserver((dir_ / "htdocs").string(), "2", "127.0.0.1:0"));
    port_ = plugin_->listeningPort();
  }
  std::string call(const std::string& body) { return bodyOf(rawExchange(port_, postRequest(port_, body))); }
  std::string getvsn(const std::string& mountPoint) {
    return call(R"({"jsonrpc":"2.0","method":"getvsn","id":"42","params":{"mntpt":")" + mountPoint + "\"}}");
  }
  std::string logs() { return call(R"({"jsonrpc":"2.0","method":"getlogs","id":"1"})"); }

  // Declared before plugin_, so the directory with the table and the images is still there while
  // the plug-in is being destroyed.
  testsupport::TempDir dir_;
  std::string table_ = "22 1 0:21 / / rw - ext4 /dev/vda1 rw\n";
  std::unique_ptr<volhost> plugin_;
  int port_ = 0;
};

const std::string kFailed =
    R"({"error":{"code":1,"message":"device read failed."},"id":"42","jsonrpc":"2.0"})";

std::string ok(unsigned serial) {
  return R"({"id":"42","jsonrpc":"2.0","result":{"code":0,"message":"device read ok","vsn":)" +
         std::to_string(serial) + "}}";
}

TEST_F(VolhostImageTest, ReadsTheSerialAtEachTypesOffset) {
  image("F16", "fat16", 0x1234ABCD);
  // 0xDEADBEEF is 3735928559, which a signed 32-bit integer would turn into a negative number.
  image("F32", "fat32", 0xDEADBEEF);  // top bit set: above 2147483647
  image("EX", "exfat", 0x9ABCDEF1);
  startPlugin();
  // The three queries mix mount points with and without a closing slash; both forms must find the
  // volume.
  EXPECT_EQ(ok(0x1234ABCD), getvsn("/media/F16/"));
  EXPECT_EQ(ok(3735928559u), getvsn("/media/F32"));
  EXPECT_EQ(ok(0x9ABCDEF1), getvsn("/media/EX/"));
  // The method name only contains "getvsn", yet it must be answered like the exact name.
  EXPECT_EQ(ok(0xDEADBEEF),
            call(R"({"jsonrpc":"2.0","method":"xgetvsnx","id":"42","params":{"mntpt":"/media/F32"}})"));
  // The reply is compared as raw JSON. Four backslashes in this literal are two in the reply and
  // one in the decoded log message, which therefore holds \/media\/F16\/.
  EXPECT_THAT(logs(), ::testing::HasSubstr(
                          "volhost programming has successfully completed. \\\\/media\\\\/F16\\\\/"));
}

// Device-mapper and by-id names hold "/dev/d" too; they are read as the mount table gives them.
TEST_F(VolhostImageTest, ReadsDeviceMapperAndByIdSources) {
  namespace fs = boost::filesystem;
  const std::string dm = image("DM", "fat32", 0x0D0E0A0D);
  fs::create_directories(dir_ / "dev" / "disk" / "by-id");
  // The record for /media/DM keeps the old path, which no longer exists; the image is reached
  // through /media/mapped, added below with the new path.
  fs::rename(dm, dir_ / "dev" / "dm-0");
  const fs::path byId = dir_ / "dev" / "disk" / "by-id" / "usb-Card_Reader-0:0-part1";
  // The source in the table is a symbolic link, so reading the serial depends on the link being
  // followed to the image.
  fs::create_symlink(image("ID", "exfat", 0x1D1D1D1D), byId);
  mount("/media/mapped", "vfat", (dir_ / "dev" / "dm-0").string());
  mount("/media/byid", "fuseblk", byId.string(), "rw,user_id=0");
  startPlugin();
  EXPECT_EQ(ok(0x0D0E0A0D), getvsn("/media/mapped"));
  EXPECT_EQ(ok(0x1D1D1D1D), getvsn("/media/byid"));
}

TEST_F(VolhostImageTest, RefusesFat12AndSaysWhy) {
  const std::string img = image("F12", "fat12", 0x11223344);
  startPlugin();
  // Cleared after the start, so that start-up messages cannot get into the exact list checked
  // below.
  oopsrv::logBuffer().clear();
  EXPECT_EQ(kFailed, getvsn("/media/F12"));
  const std::vector<OopLogLine> lines = oopsrv::logBuffer().takeAll();
  std::vector<std::string> messages;
  for (const OopLogLine& l : lines) messages.push_back(std::to_string(l.loglevel) + " " + l.logmsg);
  // ElementsAre demands these four messages in this order and no others; the number in front is
  // the log level. The table says vfat, but the log shows msdos with subtype 0, the pair getfstype
  // gives no name to.
  EXPECT_THAT(messages, ::testing::ElementsAre(
                            "4 Error with getfstype.  file system was not detected: [msdos][0][" + img + "]",
                            "4 getfstype is returning: ", "4 mountfromname: " + img,
                            "0 volhost getvsn has failed. \"/media/F12\""));
}

TEST_F(VolhostImageTest, ReadsOnlyDevicesTheMountTableNamesAndTrusts) {
  const std::string img = image("GOOD", "fat32", 0x0A0B0C0D);
  // This mount uses the same valid image as /media/GOOD, so its refusal must come from the mount
  // record and not from the data. The by-id test has user_id=0 in its options and is accepted.
  mount("/media/usermount", "fuse", img, "rw,user_id=1000,group_id=1000");  // source chosen by a user
  mount("/media/relative", "vfat", "GOOD.img");
  // Opening a FIFO for reading normally blocks until a writer appears, so this case also shows
  // that such a source cannot hang the request.
  ASSERT_EQ(0, ::mkfifo((dir_ / "fifo").c_str(), 0600));
  mount("/media/fifo", "vfat", (dir_ / "fifo").string());
  mount("/media/missing", "vfat", (dir_ / "nothing.img").string());
  startPlugin();
  EXPECT_EQ(ok(0x0A0B0C0D), getvsn("/media/GOOD"));
  // Besides the unsuitable sources, the list holds points that are not in the table, an empty one,
  // and "/", whose record names an ext4 volume.
  for (const char* point : {"/media/usermount", "/media/relative", "/media/fifo", "/media/missing",
                            "/media/GOOD/sub", "/media", "", "/"})
    EXPECT_EQ(kFailed, getvsn(point)) << point;
}

TEST_F(VolhostImageTest, BadParametersAndOtherMethods) {
  image("F32", "fat32", 0x01020304);
  startPlugin();
  const std::string badParams =
      R"({"error":{"code":1,"message":"Bad parameters exception caught.  Look at Log file for details on the failure."},"id":"42","jsonrpc":"2.0"})";
  // A mntpt of the wrong type, object or array, gives the bad-parameters error, while missing
  // params or params sent as an array give the ordinary read failure.
  EXPECT_EQ(badParams, call(R"({"jsonrpc":"2.0","method":"getvsn","id":"42","params":{"mntpt":{"a":1}}})"));
  EXPECT_EQ(badParams, call(R"({"jsonrpc":"2.0","method":"getvsn","id":"42","params":{"mntpt":[1]}})"));
  EXPECT_EQ(kFailed, call(R"({"jsonrpc":"2.0","method":"getvsn","id":"42"})"));
  EXPECT_EQ(kFailed, call(R"({"jsonrpc":"2.0","method":"getvsn","id":"42","params":["/media/F32"]})"));
  // The whole raw reply is compared, not just the body: for this path the plug-in closes the
  // connection without writing even a status line.
  EXPECT_EQ("", rawExchange(port_, plugintest::getRequest(port_, "/status")));
  EXPECT_EQ("<html>version: 2.0.0 volhost</html>",
            bodyOf(rawExchange(port_, plugintest::getRequest(port_, "/getversion"))));
}

// Formats real images and checks that the kind is found from the sector alone. The two fat16 sizes
// show that the result does not hang on one volume size.
TEST(BootSectorTest, TellsFatKindsApartAndRejectsOtherSectors) {
  testsupport::TempDir dir;
  struct Case {
    const char* kind;
    unsigned megabytes;
    BootKind expected;
  } cases[] = {{"fat12", 2, BootKind::FAT12},
               {"fat16", 20, BootKind::FAT16},
               {"fat16", 200, BootKind::FAT16},
               {"fat32", 40, BootKind::FAT32},
               {"exfat", 8, BootKind::EXFAT}};
  for (const Case& c : cases) {
    const boost::filesystem::path img = dir / (std::string(c.kind) + std::to_string(c.megabytes));
    plugintest::makeVolumeImage(img, c.kind, 0x55667788, c.megabytes);
    BootSector sector{};
    ASSERT_EQ(RawRead::Ok, readBootSector(img.string(), sector));
    EXPECT_EQ(c.expected, classifyBootSector(sector)) << c.kind << " " << c.megabytes;
    if (c.expected == BootKind::FAT32) {
      // Each damaged sector starts from a fresh copy of the good one, so exactly one byte is wrong
      // at a time.
      BootSector broken = sector;
      // Offset 510 holds 0x55, the first byte of the boot signature 55 AA.
      broken[510] = 0;
      EXPECT_EQ(BootKind::Unknown, classifyBootSector(broken));
      broken = sector;
      broken[13] = 3;  // sectors per cluster not a power of two
      EXPECT_EQ(BootKind::Unknown, classifyBootSector(broken));
    }
  }
  BootSector zeros{};
  EXPECT_EQ(BootKind::Unknown, classifyBootSector(zeros));
  // 100 bytes cannot fill a sector, and this must be reported as Short, apart from a failure to
  // open.
  testsupport::writeFile(dir / "short", std::string(100, 'x'));
  BootSector sector{};
  EXPECT_EQ(RawRead::Short, readBootSector((dir / "short").string(), sector));
  // A bare file name and a directory both count as CannotOpen.
  EXPECT_EQ(RawRead::CannotOpen, readBootSector("short", sector));
  EXPECT_EQ(RawRead::CannotOpen, readBootSector(dir.str(), sector));
}

// The cluster and the fixed root folder's entries as the formatting tool laid them out.
TEST(BootSectorTest, GivesTheClusterAndTheFixedRootsEntries) {
  testsupport::TempDir dir;
  // A clusterKiB of 0 leaves the choice to the formatting tool, so those expected sizes rest on
  // its defaults; 64 asks for 64 * 1024 = 65536 bytes. FAT32 and exFAT keep the root folder in
  // ordinary clusters, hence 0 fixed entries.
  const struct {
    const char* kind;
    unsigned megabytes, clusterKiB;
    uint32_t clusterBytes, rootEntries;
  } cases[] = {{"fat12", 1, 0, 2048, 512},
               {"fat16", 32, 0, 2048, 512},
               {"fat32", 300, 0, 4096, 0},
               {"exfat", 32, 0, 4096, 0},
               {"exfat", 32, 64, 65536, 0}};
  for (const auto& c : cases) {
    const std::string what = std::string(c.kind) + " " + std::to_string(c.megabytes);
    // The cluster size in the name keeps the two exfat images apart, as "exfat0" and "exfat64".
    const boost::filesystem::path img = dir / (std::string(c.kind) + std::to_string(c.clusterKiB));
    plugintest::makeVolumeImage(img, c.kind, 0x55667788, c.megabytes, c.clusterKiB);
    BootSector sector{};
    ASSERT_EQ(RawRead::Ok, readBootSector(img.string(), sector)) << what;
    BootLayout layout;
    ASSERT_TRUE(bootLayout(sector, layout)) << what;
    EXPECT_EQ(c.clusterBytes, layout.clusterBytes) << what;
    EXPECT_EQ(c.rootEntries, layout.rootEntries) << what;
  }
  BootLayout layout;
  // An all-zero sector must be refused, not given a layout with a cluster size of zero.
  EXPECT_FALSE(bootLayout(BootSector{}, layout));
}

}  // namespace
