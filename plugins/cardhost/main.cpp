/*
 * Starts the plug-in on a loopback port and keeps the process alive while its server runs. Ports
 * given as arguments are tried in order until one starts; the server is reachable from this
 * machine only.
 */
#include "cardhost.h"

#include <climits>
#include <cstdlib>
#include <string>

namespace {

// The argument as atoi reads it, saturating instead of overflowing.
long portArgument(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  cardhost plugin;
  oopsrv::Log(3, std::string("starting cardhost in directory argv:'") + (argc > 0 ? argv[0] : "") + "'");
  const std::string docRoot = "./htdocs";
  const std::string threads = "4";
  oopsrv::OOP_SRV_STATE state = oopsrv::OOP_SRV_NOT_RUNNING;
  for (int i = 1; i < argc && state != oopsrv::OOP_SRV_RUNNING; ++i) {
    const long port = portArgument(argv[i]);
    // Text that is not a number reads as 0 and is skipped like any port up to 1024. If no argument
    // yields a running server, the default port is not tried.
    if (port > 1024 && port <= 65535)
      state = plugin.starthttpserver(docRoot, threads, "127.0.0.1:" + std::to_string(port));
  }
  // The default port only when the caller named none.
  if (state != oopsrv::OOP_SRV_RUNNING && argc <= 1)
    state = plugin.starthttpserver(docRoot, threads, "127.0.0.1:8006");
  if (state != oopsrv::OOP_SRV_RUNNING) {
    oopsrv::Log(
        0, "cardhost aborting because http server returned with an error code: " + std::to_string(state));
    return 1;
  }
  oopsrv::Log(2, "plugin version: " + plugin.getVersion() + " " + plugin.getPluginName());
  plugin.OOPSRV_WAITUNTILDONE();
  return 0;
}
