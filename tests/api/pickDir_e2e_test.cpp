// The folder picker through a running kel, on an exFAT image that FUSE mounts under the
// service's mount roots.
#include "../core/KelProcess.h"
#include "../sync/ConfigDb.h"
#include "Media.h"
#include "PickDirTree.h"

#include <json/json.h>

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <sstream>

namespace fs = boost::filesystem;

namespace {

// Encodes every byte that isalnum() rejects, so "&" becomes "%26" and "/" becomes "%2F". The cast
// matters because isalnum() is undefined for negative char values.
std::string urlEncode(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      // Holds the per cent sign, two digits and the terminating zero.
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// Swallows parse errors so that a polling caller can simply try again; an empty text leaves a
// value whose members read as "".
Json::Value parse(const std::string& text) {
  Json::Value v;
  try {
    std::istringstream(text) >> v;
  } catch (const Json::Exception&) {
  }
  return v;
}

std::string bodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace

TEST(RunningKel, ThePickerShowsAFuseMediumWithEscapedNamesAndKeepsOnlyItsOwnFolders) {
  PLUGINTEST_REQUIRE_FUSE();
  testsupport::TempDir dir;
  const fs::path home = dir / "home", volume = dir / "media" / "NAV";
  fs::create_directories(home);
  {
    // The block closes the configuration before kel starts on the same home. The root it names is
    // the parent of the volume, not the volume itself.
    ConfigDb db(home);
    ConfigDb::set("platform.MountRoots", (dir / "media").string());
  }
  plugintest::makeVolumeImage(dir / "nav.img", "exfat", 0x1234abcd, 16);
  fs::create_directories(volume);
  // Destruction runs in reverse: the volume is unmounted, then the loop device is released, then
  // the directory with the image goes.
  plugintest::LoopDevice loop(dir / "nav.img");
  plugintest::FuseMount mount(loop.device(), volume, true);
  const std::string root = volume.string();
  // Follows the mount, so the folders land on the exFAT volume and not in the mount point beneath
  // it.
  for (const char* rel : {"Charts & Maps/2024", "50% off", ".hidden/inner"})
    fs::create_directories(volume / rel);
  testsupport::writeFile(volume / "readme.txt", "a file");

  const int port = kelproc::freePort();
  std::string session;
  const pid_t pid = kelproc::startSignedIn(KEL_SIGNED_IN, home, port, (dir / "kel.out").string(), session);
  ASSERT_GT(pid, 0) << testsupport::readFile(dir / "kel.out");
  const std::string cookie = "Cookie: session=" + session + "; kelxuser=ann\r\n";
  std::string mediaId;
  // The medium may not be listed yet when kel first answers, so this polls until it has an id.
  ASSERT_TRUE(kelproc::waitFor([&] {
    mediaId = parse(bodyOf(kelproc::get(port, "/getDevices", cookie)))["Devices"][0]["media_id"].asString();
    return !mediaId.empty();
  }));
  const std::string pickDir = "/pickDir?media_id=" + urlEncode(mediaId);

  std::string reply = kelproc::get(port, pickDir + "&rel=", cookie);
  const std::string head = "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Length: ";
  EXPECT_EQ(head, reply.substr(0, head.size())) << reply;
  bool ok = false;
  auto items = pickDirItems(bodyOf(reply), &ok);
  EXPECT_TRUE(ok) << reply;
  // "/", "Charts & Maps", "2024" and "50% off"; the keys below keep the escaped form of the
  // markup.
  EXPECT_EQ(4u, items.size()) << reply;
  EXPECT_EQ(1u, items.count("/"));
  EXPECT_EQ("Charts &amp; Maps", items[root + "/Charts &amp; Maps"].text);
  EXPECT_EQ(root + "/Charts &amp; Maps", items[root + "/Charts &amp; Maps/2024"].parent);
  EXPECT_EQ("50%25 off", items[root + "/50%25 off"].text);
  EXPECT_EQ(std::string::npos, reply.find("hidden"));

  // The page sends back the rel it was given; the %25 is the per cent sign once decoded.
  reply = kelproc::get(port, pickDir + "&save=1&rel=" + urlEncode(root) + "%2F50%25%20off", cookie);
  items = pickDirItems(bodyOf(reply), &ok);
  EXPECT_TRUE(ok) << reply;
  EXPECT_TRUE(items[root + "/50%25 off"].selected) << reply;
  const std::string refused = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n";
  // Climbs off the medium with save set. It must be refused, and the next request shows that the
  // earlier choice is still kept.
  reply = kelproc::get(port, pickDir + "&save=1&rel=" + urlEncode(root + "/../.."), cookie);
  EXPECT_EQ(refused, reply.substr(0, refused.size())) << reply;
  reply = kelproc::get(port, pickDir + "&showlastfolder=1", cookie);
  EXPECT_EQ(root + "/50% off", parse(bodyOf(reply))["root_dir"].asString()) << reply;

  kill(pid, SIGTERM);
  EXPECT_EQ(0, kelproc::waitExit(pid)) << testsupport::readFile(dir / "kel.out");
}
