#pragma once

#include "oopsrv.h"

#include <atomic>
#include <stdexcept>
#include <string>

// A plug-in on the framework with a few methods that let tests drive each
// path of the dispatch: "echo" returns its params, "boom" throws, "logme"
// logs its "text".
class TestPlugin : public oopsrv {
 public:
  explicit TestPlugin(bool jsonLineFeed = false) : oopsrv(jsonLineFeed) {}
  ~TestPlugin() override { stophttpserver(); }

  void ResponseRequiredCB(const Json::Value& request, Json::Value& reply) override {
    const std::string method = request["method"].asString();
    if (method == "echo") {
      reply["result"] = request["params"];
    } else if (method == "boom") {
      throw std::runtime_error("boom");
    } else if (method == "logme") {
      Log(2, request["params"]["text"].asString());
      reply["result"] = "ok";
    }
  }
  void NoResponseCB(const Json::Value&) override { ++notifications; }
  void getStatusJSON(std::string& text) override { text = status; }
  void shutdownnow() override { ++shutdowns; }
  std::string getVersion() const override { return "9.8.7"; }
  std::string getPluginName() const override { return "testplug"; }

  std::atomic<int> notifications{0};
  std::atomic<int> shutdowns{0};
  std::string status;
};
