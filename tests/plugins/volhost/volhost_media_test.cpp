// The volhost program against real FAT and exFAT volumes mounted through FUSE.
#include "ChildProcess.h"
#include "Media.h"
#include "PluginClient.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using plugintest::bodyOf;
using plugintest::ChildProcess;
using plugintest::rawExchange;

// Runs the real volhost as a child process and talks to it over HTTP. Members are destroyed in
// reverse order, so volhost_ is killed before dir_ goes.
class VolhostProgramTest : public ::testing::Test {
 protected:
  // The ASSERT leaves only this helper when it fails; the calling test still continues.
  void startVolhost() {
    port_ = plugintest::freePort();
    volhost_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{VOLHOST_PROGRAM, std::to_string(port_)});
    ASSERT_TRUE(plugintest::waitUntilAnswering(port_));
  }
  std::string call(const std::string& body) {
    return rawExchange(port_, plugintest::postRequest(port_, body));
  }
  // Adds a slash to the mount point, so ".../fat16-0" is sent as ".../fat16-0/" and must still
  // match the mount.
  std::string getvsn(const boost::filesystem::path& mountPoint) {
    return bodyOf(call(R"({"jsonrpc":"2.0","method":"getvsn","id":"7","params":{"mntpt":")" +
                       mountPoint.string() + "/\"}}"));
  }

  testsupport::TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> volhost_;
};

// The serial is printed as an unsigned decimal: 0x8BADF00D must appear as 2343432205, not as a
// negative number.
std::string ok(unsigned serial) {
  return R"({"id":"7","jsonrpc":"2.0","result":{"code":0,"message":"device read ok","vsn":)" +
         std::to_string(serial) + "}}";
}
const std::string kFailed =
    R"({"error":{"code":1,"message":"device read failed."},"id":"7","jsonrpc":"2.0"})";

TEST_F(VolhostProgramTest, ReadsSerialsOfMountedVolumes) {
  PLUGINTEST_REQUIRE_FUSE();
  struct Case {
    std::string kind;
    unsigned serial;
    unsigned megabytes;
    bool throughLoop;  // else the image file itself is the mount's device
    std::string expected;
  } cases[] = {
      {"fat16", 0x1234ABCD, 20, true, ok(0x1234ABCD)},
      {"fat32", 0x8BADF00D, 40, true, ok(2343432205u)},  // top bit set
      {"exfat", 0xC0FFEE42, 8, true, ok(0xC0FFEE42)},
      {"fat32", 0x0A0B0C0D, 40, false, ok(0x0A0B0C0D)},
      {"fat12", 0x11223344, 2, true, kFailed},
  };
  // volhost starts before any volume exists, so each mount below has to be noticed while it is
  // running.
  startVolhost();
  int n = 0;
  for (const Case& c : cases) {
    // The running number keeps the two fat32 cases apart, as "fat32-1" and "fat32-3", so that
    // neither image nor mount point is reused.
    const std::string name = c.kind + "-" + std::to_string(n++);
    const boost::filesystem::path image = dir_ / (name + ".img");
    const boost::filesystem::path mountPoint = dir_ / name;
    plugintest::makeVolumeImage(image, c.kind, c.serial, c.megabytes);
    // Declared ahead of `mount` so that the unmount at the end of each round comes before the
    // detach. It stays null when the image is mounted directly.
    std::unique_ptr<plugintest::LoopDevice> loop;
    if (c.throughLoop) loop = std::make_unique<plugintest::LoopDevice>(image);
    plugintest::FuseMount mount(loop ? loop->device() : image.string(), mountPoint, c.kind == "exfat");
    EXPECT_EQ(c.expected, getvsn(mountPoint)) << name;
    EXPECT_EQ(kFailed, getvsn(mountPoint / "sub"))
        << name << ": only the mount point itself names the volume";
  }
}

TEST_F(VolhostProgramTest, AnUnknownMethodEndsThePluginSoon) {
  startVolhost();
  EXPECT_EQ(R"({"error":{"code":-1,"message":"Unknown command"},"id":"1","jsonrpc":"2.0"})",
            bodyOf(call(R"({"jsonrpc":"2.0","method":"version","id":"1"})")));
  // No shutdown request is sent: the unknown command alone must make the program end, and with
  // status 0.
  EXPECT_EQ(0, volhost_->waitExit());
}

TEST(VolhostPortsTest, TakesTheFirstUsablePortAndFailsWithoutOne) {
  const int port = plugintest::freePort();
  // The answer on the third port shows that "80" and the non-numeric "x" were passed over. This
  // relies on port 80 being unusable for the user running the test.
  ChildProcess volhost({VOLHOST_PROGRAM, "80", "x", std::to_string(port)});
  ASSERT_TRUE(plugintest::waitUntilAnswering(port));
  rawExchange(port, plugintest::getRequest(port, "/shutdown"));
  EXPECT_EQ(0, volhost.waitExit());
  // With no usable port the program must exit by itself with 1. The temporary lives until the end
  // of the statement, long enough for waitExit to reap it.
  EXPECT_EQ(1, ChildProcess({VOLHOST_PROGRAM, "80", "90"}).waitExit());
}

}  // namespace
