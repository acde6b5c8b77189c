/*
 * Starts the volhost plug-in on the first local port that works and then blocks while its server
 * runs. Without arguments it tries 8021 alone; otherwise the arguments are tried in order. If no
 * server came up, the process ends with 1.
 */
#include "volhost.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// _exit may be called from a signal handler, unlike exit, which would run destructors in the
// middle of other work.
void term_handler(int) { _exit(1); }

void installTermHandler() {
  struct sigaction old {};
  // A SIGTERM already ignored at start stays ignored.
  if (sigaction(SIGTERM, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = term_handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

// The argument as a port number, or 0 when it is not a decimal number in 1025..65535.
int portArgument(const std::string& text) {
  // Five digits at most keep stoi in range: "99999" converts and is then refused below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int port = std::stoi(text);
  return port >= 1025 && port <= 65535 ? port : 0;
}

}  // namespace

int main(int argc, char** argv) {
  installTermHandler();
  volhost plugin;
  oopsrv::Log(3, std::string("starting volhost in directory argv:'") + (argc > 0 ? argv[0] : "") + "'");
  const std::string docRoot = "./htdocs";
  const std::string threads = "2";
  oopsrv::OOP_SRV_STATE state = oopsrv::OOP_SRV_NOT_RUNNING;
  if (argc <= 1) {
    state = plugin.starthttpserver(docRoot, threads, "127.0.0.1:8021");
  } else {
    for (int i = 1; i < argc && state != oopsrv::OOP_SRV_RUNNING; ++i) {
      const int port = portArgument(argv[i]);
      // An argument that is no usable port is skipped, not treated as an error.
      if (port != 0) state = plugin.starthttpserver(docRoot, threads, "127.0.0.1:" + std::to_string(port));
    }
  }
  if (state != oopsrv::OOP_SRV_RUNNING) {
    oopsrv::Log(0,
                "volhost aborting because http server returned with an error code: " + std::to_string(state));
    return 1;
  }
  oopsrv::Log(2, "plugin version: " + plugin.getVersion() + " " + plugin.getPluginName());
  plugin.OOPSRV_WAITUNTILDONE();
  return 0;
}
