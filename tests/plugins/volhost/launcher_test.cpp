// The outside launcher starts volhost when the launch file is touched.
#include "ChildProcess.h"
#include "FileHelpers.h"
#include "PluginClient.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>

namespace {

using plugintest::ChildProcess;

TEST(VolhostLauncherTest, StartsVolhostOnItsPortsWhenTheLaunchFileIsTouched) {
  testsupport::TempDir dir;
  const boost::filesystem::path launch = dir / "Resources" / "plugins" / "launch";
  const int port = plugintest::freePort();
  ChildProcess launcher({VOLHOST_LAUNCHER, "--launch-file", launch.string(), "--volhost", VOLHOST_PROGRAM,
                         "80", std::to_string(port)},
                        true);
  // readLine blocks until the launcher reports that it is watching, so the touch below cannot come
  // before that.
  EXPECT_EQ("watching " + launch.string(), launcher.readLine());
  EXPECT_TRUE(boost::filesystem::exists(launch)) << "the launcher creates a missing launch file";
  // Null times set both access and modification time to now; the file's content stays as it is.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, launch.c_str(), nullptr, 0));  // what the service does
  // The plug-in answers on the second port listed, so the launcher must have passed the list on to
  // volhost.
  ASSERT_TRUE(plugintest::waitUntilAnswering(port));
  EXPECT_EQ("<html>version: 2.0.0 volhost</html>",
            plugintest::bodyOf(plugintest::rawExchange(port, plugintest::getRequest(port, "/getversion"))));
  // ChildProcess kills only the launcher's own pid, so volhost, started by the launcher, is asked
  // to end itself.
  plugintest::rawExchange(port, plugintest::getRequest(port, "/shutdown"));
}

}  // namespace
