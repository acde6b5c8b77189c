// A card adaptor plug-in for the device tests: PORT...
// Answers from files of the folder MK2_PEER_DIR, read at every request, so a
// test changes what it says between calls: "getstatus" answers status.json
// (an error when the file is missing), "program" keeps the request in
// program.json and answers program-reply.json. Every method is appended to calls,
// the port it serves on to started.
#include "PeerServe.h"
#include "oopsrv.h"

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string dir() {
  const char* d = std::getenv("MK2_PEER_DIR");
  return d ? d : ".";
}

bool readJson(const std::string& name, Json::Value& out) {
  std::ifstream in(dir() + "/" + name);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  Json::CharReaderBuilder builder;
  std::string errors;
  return Json::parseFromStream(builder, text, &out, &errors);
}

class Mk2Peer : public oopsrv {
 public:
  Mk2Peer() : oopsrv(true) {}
  ~Mk2Peer() override { stophttpserver(); }

  void ResponseRequiredCB(const Json::Value& request, Json::Value& reply) override {
    const std::string method = request["method"].asString();
    std::ofstream(dir() + "/calls", std::ios::app) << method << "\n";
    Json::Value answer;
    if (method == "program") {
      std::ofstream(dir() + "/program.json") << request.toStyledString();
      if (!readJson("program-reply.json", answer)) answer["result"]["code"] = 108;
    } else if (method == "getstatus") {
      if (!readJson("status.json", answer)) answer["error"]["message"] = "status broke";
    } else {
      return;
    }
    for (const std::string& key : answer.getMemberNames()) reply[key] = answer[key];
  }
  std::string getVersion() const override { return "1.0"; }
  std::string getPluginName() const override { return "mk2peer"; }
};

}  // namespace

int main(int argc, char** argv) {
  Mk2Peer plugin;
  return peerserve::serve(plugin, peerserve::ports(argc, argv), [](const std::string& port) {
    std::ofstream(dir() + "/started", std::ios::app) << port << "\n";
  });
}
