#pragma once

// What the test plug-ins share: their ports from the command line and the
// serving until they are told to stop.
#include "oopsrv.h"

#include <functional>
#include <string>
#include <vector>

namespace peerserve {

// The arguments that are port numbers; the client passes the program's own path first.
inline std::vector<std::string> ports(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) out.push_back(arg);
  }
  return out;
}

// Serves on the first port that opens until the plug-in ends; 1 when none opens.
// `started` hears the port it serves on.
inline int serve(oopsrv& plugin, const std::vector<std::string>& candidates,
                 const std::function<void(const std::string&)>& started = {}) {
  plugin.setWDogSecsTimeout(60);
  std::string bound;
  for (const std::string& port : candidates)
    if (plugin.starthttpserver("./htdocs", "4", "127.0.0.1:" + port) == oopsrv::OOP_SRV_RUNNING) {
      bound = port;
      break;
    }
  if (plugin.state() != oopsrv::OOP_SRV_RUNNING) return 1;
  if (started) started(bound);
  plugin.OOPSRV_WAITUNTILDONE();
  return 0;
}

}  // namespace peerserve
