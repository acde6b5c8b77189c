// The Linux media layer: mount-table facts over a mountinfo file of the
// test's own, and real FAT and exFAT images mounted through FUSE.
#include "ChildProcess.h"
#include "FileHelpers.h"
#include "LinuxMediaLayer.h"
#include "ManagerFixture.h"
#include "Media.h"
#include "PluginClient.h"
#include "VolhostSerial.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <boost/filesystem.hpp>

#include <memory>

namespace fs = boost::filesystem;

namespace {

TEST(LinuxMediaLayerTest, FlagsAreMappedByMeaning) {
  const uint32_t ro = VolumeStats::MNT_RDONLY, local = VolumeStats::MNT_LOCAL;
  // A source under /dev/ counts as local; "card.img" and "//server/share" do not. The third case
  // is mounted "rw" but statfs reports read-only, and the flags from both are joined, so it comes
  // out read-only. An option with no counterpart, such as relatime, adds nothing.
  struct Case {
    const char *mountPoint, *options, *source;
    unsigned long statfsFlags;
    uint32_t flags;
  } cases[] = {
      {"/media/u/CARD", "rw,nosuid,nodev,relatime", "/dev/sdb1", 0,
       VolumeStats::MNT_NOSUID | VolumeStats::MNT_NODEV | local},
      {"/media/u/CARD", "ro,noexec,noatime,sync", "card.img", 0,
       ro | VolumeStats::MNT_NOEXEC | VolumeStats::MNT_NOATIME | VolumeStats::MNT_SYNCHRONOUS},
      {"/media/u/CARD", "rw", "/dev/loop0", ST_RDONLY | ST_NOSUID, ro | VolumeStats::MNT_NOSUID | local},
      {"/", "rw,relatime", "/dev/vda1", 0, VolumeStats::MNT_ROOTFS | local},
      {"/mnt/share", "rw", "//server/share", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.flags, LinuxMediaLayer::flagsOf(c.mountPoint, c.options, c.source, c.statfsFlags))
        << c.options;
}

TEST(LinuxMediaLayerTest, MountRootsNameTheUser) {
  EXPECT_EQ((std::vector<std::string>{"/media/ann", "/run/media/ann"}),
            LinuxMediaLayer::splitRoots("/media/$USER:/run/media/$USER", "ann"));
  // Empty pieces between colons are dropped, and a lone "$" that does not spell $USER stays as it
  // is: "::/x:/y/$:" yields just two roots.
  EXPECT_EQ((std::vector<std::string>{"/x", "/y/$"}), LinuxMediaLayer::splitRoots("::/x:/y/$:", "ann"));
}

TEST(LinuxMediaLayerTest, TypesAndFactsComeFromTheMountTable) {
  testsupport::TempDir dir;
  // The kernel's type names are translated to the names the rest of the program expects, for
  // example vfat to msdos and cifs to smbfs, while exfat and ext4 pass through unchanged.
  struct Case {
    const char* name;
    const char* type;
    const char* typeName;
  } cases[] = {{"VFAT", "vfat", "msdos"}, {"SMB", "cifs", "smbfs"}, {"DISC", "iso9660", "cd9660"},
               {"EX", "exfat", "exfat"},  {"HOME", "ext4", "ext4"}, {"NO NAME", "vfat", "msdos"}};
  std::string table;
  int id = 30;
  for (const auto& c : cases) {
    fs::create_directories(dir / c.name);
    std::string mp = (dir / c.name).string();
    const auto blank = mp.find(' ');
    // mountinfo writes a space in a path as a backslash and the octal digits 040, since spaces
    // separate its fields. The layer must decode this, or "NO NAME" would not be found.
    if (blank != std::string::npos) mp.replace(blank, 1, "\\040");
    // Follows the field order of mountinfo: id, parent, device number, root, mount point and
    // options, then a lone dash before the type, source and super options.
    table +=
        std::to_string(id++) + " 1 8:1 / " + mp + " rw,nosuid,nodev,noexec - " + c.type + " /dev/sdz1 rw\n";
  }
  testsupport::writeFile(dir / "mountinfo", table);
  LinuxMediaLayer media({dir.str()}, (dir / "mountinfo").string());
  for (const auto& c : cases) {
    VolumeStats st;
    std::string error;
    // Asked with a trailing slash although the table has none; mntOnName must come back in the
    // table's form.
    ASSERT_TRUE(media.statVolume((dir / c.name).string() + "/", st, error)) << c.name << ": " << error;
    EXPECT_EQ(c.typeName, st.typeName) << c.name;
    EXPECT_EQ("/dev/sdz1", st.mntFromName);
    EXPECT_EQ((dir / c.name).string(), st.mntOnName);
    EXPECT_EQ(
        VolumeStats::MNT_NOSUID | VolumeStats::MNT_NODEV | VolumeStats::MNT_NOEXEC | VolumeStats::MNT_LOCAL,
        st.flags);
    EXPECT_LT(0u, st.blocks) << "statfs of the folder itself";
  }
  VolumeStats st;
  std::string error;
  // The folder holds all the mount points but is not one itself, so merely being a prefix of a
  // table entry must not count as a match.
  EXPECT_FALSE(media.statVolume(dir.str() + "/", st, error));
  EXPECT_EQ("no file system is mounted there", error);
  EXPECT_FALSE(media.unmount((dir / "nowhere").string(), error));
}

// Real volumes under a mount root of the test's own, their serials read by
// volhost, which a running launcher starts when the service touches the launch file.
class FuseVolumesTest : public ManagerFixture {};

TEST_F(FuseVolumesTest, MountedImagesAreDevicesWithSerialsAndEjectUnmountsThem) {
  PLUGINTEST_REQUIRE_FUSE();
  const fs::path root = dir_ / "mnt";
  const fs::path launch = dir_ / "plugins" / "launch";
  const int port = plugintest::freePort();
  plugintest::ChildProcess launcher({VOLHOST_LAUNCHER, "--launch-file", launch.string(), "--volhost",
                                     VOLHOST_PROGRAM, std::to_string(port)},
                                    true);
  // Blocks until the launcher reports that it is watching. If the launch file were touched before
  // that, the touch could go unnoticed and no volhost would start.
  ASSERT_EQ("watching " + launch.string(), launcher.readLine());

  options_.media = std::make_shared<LinuxMediaLayer>(std::vector<std::string>{root.string()});
  options_.volhost = VolhostSerial::Settings{(dir_ / "plugins").string(), {std::to_string(port)}, 300};
  signIn();
  manager().pollCycle();  // the first USB scan: from now on volumes are announced

  plugintest::makeVolumeImage(dir_ / "ex.img", "exfat", 0xC0FFEE42, 8);
  plugintest::makeVolumeImage(dir_ / "fat.img", "fat32", 0x8BADF00D, 40);
  plugintest::LoopDevice exLoop(dir_ / "ex.img"), fatLoop(dir_ / "fat.img");
  // Locals are destroyed in reverse order, so the mounts declared here go away before the loop
  // devices beneath them, even when an assertion ends the test early.
  auto exMount = std::make_unique<plugintest::FuseMount>(exLoop.device(), root / "EXCARD", true);
  auto fatMount = std::make_unique<plugintest::FuseMount>(fatLoop.device(), root / "FATCARD", false);

  manager().pollCycle();

  struct Expect {
    const char* label;
    const char* fsText;
    int format;
    std::string from;
    uint32_t serial;
    bool sized;
  } expected[] = {{"EXCARD", "EXFAT", 7, exLoop.device(), 0xC0FFEE42, true},
                  {"FATCARD", "FAT32", 2, fatLoop.device(), 0x8BADF00D, false}};  // fusefat reports no sizes
  std::vector<std::string> ids;
  for (const auto& e : expected) {
    const std::string path = (root / e.label).string() + "/";
    // Rebuilds the id from the same facts the manager gathers, so the lookup succeeds only if
    // path, label, flags, file system and source device all match.
    const std::string id =
        MediaId::of(path, e.label, VolumeStats::MNT_NOSUID | VolumeStats::MNT_NODEV | VolumeStats::MNT_LOCAL,
                    e.fsText, e.from);
    const boost::shared_ptr<Device> dev = manager().getById(id);
    ASSERT_TRUE(dev) << e.label << " as " << id << " in " << manager().getJson();
    EXPECT_EQ(e.format, dev->fileSystemFormat) << e.label;
    EXPECT_TRUE(dev->isEjectable()) << e.label;
    EXPECT_EQ(e.sized, dev->getTotalSizeBytes() > 0) << e.label;
    uint32_t serial = 0;
    EXPECT_TRUE(manager().GetVolumeSerialNumber(id, &serial)) << e.label;
    EXPECT_EQ(e.serial, serial) << e.label;
    EXPECT_EQ(1u, events("EV_FSUSB_INSERT", id));
    ids.push_back(id);
  }
  // Both volumes are ejected before a single poll, which must then notice each removal and
  // announce it exactly once.
  for (const auto& id : ids) manager().eject(id);
  manager().pollCycle();
  for (const auto& id : ids) {
    EXPECT_FALSE(manager().getById(id));
    EXPECT_EQ(1u, events("EV_FSUSB_REMOVE", id));
  }
  // Volhost was started by the launcher and not by this test, so it is asked over its own port to
  // stop.
  plugintest::rawExchange(port, plugintest::getRequest(port, "/shutdown"));
}

// Only volhost's refusal may be for want of disk access; a request it left without an
// answer (a slow medium, a plug-in that stalled) brings up no access prompt.
class VolhostPromptTest : public ManagerFixture {};

TEST_F(VolhostPromptTest, OnlyARefusalAsksForDiskAccess) {
  const fs::path plugins = dir_ / "plugins";
  testsupport::writeFile(plugins / "launch", "");
  const struct {
    const char* what;
    const char* post;  // the reply to a POST; none: the connection closes unanswered
    size_t prompts;
  } cases[] = {
      {"unanswered", "", 0},
      {"refused", R"({"error":{"code":1,"message":"device read failed."},"id":"1","jsonrpc":"2.0"})", 1}};
  // The event count keeps growing through the test, so each case is judged by its increase: 0 - 0
  // for the unanswered request, then 1 - 0 for the refusal.
  size_t before = 0;
  for (const auto& c : cases) {
    const fs::path script = dir_ / (std::string("volhost-") + c.what);
    testsupport::writeFile(script, std::string(R"(#!/usr/bin/env python3
import socket, sys
post = sys.argv[2].encode()
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            break
        data += chunk
    if data.startswith(b"GET "):
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nvers")
    elif post:
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(post), post))
    c.close()
)"));
    ::chmod(script.c_str(), 0755);
    const int port = plugintest::freePort();
    plugintest::ChildProcess fake({script.string(), std::to_string(port), c.post});
    // Without this wait, a connection refused during start-up could pass for the unanswered case.
    ASSERT_TRUE(plugintest::waitUntilAnswering(port)) << c.what;
    const VolhostSerial reader(VolhostSerial::Settings{plugins.string(), {std::to_string(port)}, 50});
    // Both cases read as serial 0, so the return value cannot tell a refusal from silence; only
    // the event count below does.
    EXPECT_EQ(0u, reader.read((dir_ / "media").string())) << c.what;
    const size_t prompts = events("EV_FULLDISKACCESSSET", "");
    EXPECT_EQ(c.prompts, prompts - before) << c.what;
    before = prompts;
  }
}

}  // namespace
