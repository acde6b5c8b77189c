// The test plug-in as a program: [--linefeed] [--wdog SECONDS] PORT...
#include "TestPlugin.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  bool lineFeed = false;
  int wdog = 0;
  std::vector<std::string> ports;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Flags and ports may come in any order; a final --wdog without a value falls through and is
    // taken as a port.
    if (arg == "--linefeed")
      lineFeed = true;
    else if (arg == "--wdog" && i + 1 < argc)
      wdog = std::stoi(argv[++i]);
    else
      ports.push_back(arg);
  }
  TestPlugin plugin(lineFeed);
  if (wdog > 0) plugin.setWDogSecsTimeout(wdog);
  // Ports are tried in the order given, and the first on which the server starts ends the loop.
  for (const std::string& port : ports)
    if (plugin.starthttpserver("./htdocs", "2", "127.0.0.1:" + port) == oopsrv::OOP_SRV_RUNNING) break;
  if (plugin.state() != oopsrv::OOP_SRV_RUNNING) return 1;
  plugin.OOPSRV_WAITUNTILDONE();
  return 0;
}
