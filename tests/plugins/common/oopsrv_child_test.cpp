// The framework as a separate process: shutdown and the watchdog end it.
#include "ChildProcess.h"
#include "PluginClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using plugintest::ChildProcess;
using plugintest::getRequest;
using plugintest::rawExchange;

namespace {

// Runs the test plug-in as a child process and checks that it ends by itself with exit code 0,
// which an in-process server could not show. Each test picks a free port, passes it on the command
// line and, where it sends requests, first waits until the child answers. The Content-Length of 77
// is the size of the page text below it, so the two must change together.
const std::string kStopPage =
    "HTTP/1.1 200 OK\r\nCache: no-cache\r\nContent-Type: text/html\r\n"
    "Content-Disposition: inline\r\nContent-Length: 77\r\n\r\n"
    "<html><body bgcolor='#EEECE1' lang=EN-US>Stopping the plugin...</body></html>";

TEST(OopsrvChildTest, ShutdownAnywhereInThePathEndsThePluginThroughTheWatchdog) {
  const std::vector<std::string> paths{"/shutdown", "/getversion/shutdown", "/a/b/shutdown?now=1"};
  std::vector<int> ports;
  std::vector<std::unique_ptr<ChildProcess>> plugins;
  // All children are launched before the first is contacted, so their start-up times overlap.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ports.push_back(plugintest::freePort());
    plugins.push_back(
        std::make_unique<ChildProcess>(std::vector<std::string>{OOP_TESTPLUGIN, std::to_string(ports[i])}));
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(plugintest::waitUntilAnswering(ports[i]));
    EXPECT_EQ(kStopPage, rawExchange(ports[i], getRequest(ports[i], paths[i]))) << paths[i];
  }
  // Waiting in a loop of its own lets the children shut down side by side.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(0, plugins[i]->waitExit()) << paths[i];
}

TEST(OopsrvChildTest, TheWatchdogEndsAnIdlePlugin) {
  const int port = plugintest::freePort();
  // No request is sent, so only the watchdog can end this child.
  ChildProcess plugin({OOP_TESTPLUGIN, "--wdog", "1", std::to_string(port)});
  EXPECT_EQ(0, plugin.waitExit());
}

TEST(OopsrvChildTest, TheChildWritesTheLineFeedFormWhenAskedTo) {
  const int port = plugintest::freePort();
  ChildProcess plugin({OOP_TESTPLUGIN, "--linefeed", std::to_string(port)});
  ASSERT_TRUE(plugintest::waitUntilAnswering(port));
  const std::string body = R"({"jsonrpc":"2.0","method":"echo","id":"5","params":"v"})";
  EXPECT_EQ(plugintest::bodyOf(rawExchange(port, plugintest::postRequest(port, body))),
            "{\"id\":\"5\",\"jsonrpc\":\"2.0\",\"result\":\"v\"}\n");
  // The reply is not checked here; the request just lets the child end so that its exit code can
  // be read.
  rawExchange(port, getRequest(port, "/shutdown"));
  EXPECT_EQ(0, plugin.waitExit());
}

}  // namespace
