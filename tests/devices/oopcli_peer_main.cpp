// A plug-in for the client's tests: PORT... [--linefeed]
//   "echo" returns its params; "fail" answers a JSON-RPC error; "word" succeeds
//   with a text holding "error"; "slow" logs two lines and answers once
//   "getprogress" was asked params.polls times or "release" came; "getprogress" answers in turn
//   no "perc", a text, 0, 101, then 100 with the ids it was asked for prefixed "R".
#include "PeerServe.h"
#include "oopsrv.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

class PeerPlugin : public oopsrv {
 public:
  explicit PeerPlugin(bool lineFeed) : oopsrv(lineFeed) {}
  ~PeerPlugin() override { stophttpserver(); }

  void ResponseRequiredCB(const Json::Value& request, Json::Value& reply) override {
    const std::string method = request["method"].asString();
    const Json::Value& params = request["params"];
    if (method == "echo") {
      reply["result"] = params;
    } else if (method == "fail") {
      reply["error"]["code"] = 109;
      reply["error"]["message"] = "Programming failed.";
    } else if (method == "word") {
      reply["result"] = "no error at all";
    } else if (method == "slow") {
      Log(2, "first\nline");
      Log(9, "high level");
      std::unique_lock<std::mutex> lock(mutex_);
      polled_.wait_for(lock, std::chrono::seconds(20),
                       [&] { return released_ || polls_ >= params["polls"].asInt(); });
      reply["result"]["polls"] = polls_;
    } else if (method == "release") {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
      polled_.notify_all();
      reply["result"] = "released";
    } else if (method == "getprogress") {
      std::lock_guard<std::mutex> lock(mutex_);
      switch (++polls_) {
        case 1:
          break;
        case 2:
          reply["perc"] = "50";
          break;
        case 3:
          reply["perc"] = 0;
          break;
        case 4:
          reply["perc"] = 101;
          break;
        default:
          reply["perc"] = 100;
          reply["uid"] = "R" + params["uid"].asString();
          reply["vers"] = "R" + params["vers"].asString();
          reply["operation"] = "Writing";
      }
      polled_.notify_all();
    }
  }
  std::string getVersion() const override { return "1.0"; }
  std::string getPluginName() const override { return "peerplug"; }

 private:
  std::mutex mutex_;
  std::condition_variable polled_;
  int polls_ = 0;
  bool released_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  bool lineFeed = false;
  for (int i = 1; i < argc; ++i) lineFeed = lineFeed || std::string(argv[i]) == "--linefeed";
  PeerPlugin plugin(lineFeed);
  return peerserve::serve(plugin, peerserve::ports(argc, argv));
}
