#pragma once

#include "EmuUsb.h"
#include "FileHelpers.h"
#include "PluginClient.h"
#include "TempDir.h"
#include "UsbTransport.h"
#include "cardhost.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace cardhosttest {

constexpr uint32_t kMiB = 1048576;
constexpr uint32_t kSector = 65536;

// cardhost in-process on its own port, over an emulated USB bus of the test's own.
class CardhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usb_.SetLogging(false);
    tal2::UseTransport(&usb_);
    oopsrv::logBuffer().clear();
    cardhost::last_prog().clear();
  }

  void TearDown() override {
    // Unplugged before the plug-in goes, so its last disconnect leaves the library's
    // table empty for a next test in this process.
    for (const auto& [bus, address] : plugged_) usb_.Unplug(bus, address);
    plugin_.reset();
    tal2::UseTransport(nullptr);
  }

  // An adaptor holding a blank card of `kind` (0: empty slot).
  tal2emu::EmuAdaptor& plug(uint32_t kind, uint8_t bus = 1, uint8_t address = 5) {
    tal2emu::EmuAdaptor& a = usb_.Plug(bus, address);
    if (kind != 0) a.Insert(tal2emu::EmuCard::OfKind(kind));
    plugged_.emplace_back(bus, address);
    return a;
  }

  // A 16 MiB card with the orange label's identification.
  tal2emu::EmuAdaptor& plugOrange(const std::string& firmware, uint8_t bus = 1, uint8_t address = 5) {
    tal2emu::EmuCard card = tal2emu::EmuCard::OfKind(9);
    for (tal2emu::EmuChip& chip : card.Chips()) chip.iidAmdMode = mk2OrangeIID();
    tal2emu::EmuAdaptor& a = plug(0, bus, address);
    a.Insert(std::move(card));
    a.SetFirmware(firmware);
    return a;
  }
  static uint32_t mk2OrangeIID() { return 0x89007E00; }

  void start() {
    plugin_ = std::make_unique<cardhost>();
    ASSERT_EQ(oopsrv::OOP_SRV_RUNNING,
              plugin_->starthttpserver((dir_ / "htdocs").string(), "4", "127.0.0.1:0"));
    port_ = plugin_->listeningPort();
  }

  std::string call(const std::string& body) const {
    return plugintest::bodyOf(plugintest::rawExchange(port_, plugintest::postRequest(port_, body)));
  }
  std::string rpc(const std::string& method, const std::string& id, const std::string& params = "") const {
    return call(R"({"jsonrpc":"2.0","method":")" + method + R"(","id":")" + id + "\"" +
                (params.empty() ? "" : ",\"params\":" + params) + "}");
  }
  std::string get(const std::string& path) const {
    return plugintest::bodyOf(plugintest::rawExchange(port_, plugintest::getRequest(port_, path)));
  }

  // The program request the service sends.
  std::string programParams(const std::string& datafile, const std::string& abbrprog,
                            const std::string& metadata, const std::string& erasecard = "0",
                            const std::string& bus = "1", const std::string& addr = "5") const {
    return R"({"datafile":")" + datafile + R"(","abbrprog":")" + abbrprog + R"(","metadata":")" + metadata +
           R"(","uid":"U1","vers":"V1","erasecard":")" + erasecard + R"(","bus":")" + bus + R"(","addr":")" +
           addr + "\"}";
  }

  std::string dataFile(const std::string& name, const std::string& bytes) const {
    testsupport::writeFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  // The buffered log lines as "level message", emptying the buffer.
  static std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    for (const OopLogLine& l : oopsrv::logBuffer().takeAll())
      lines.push_back(std::to_string(l.loglevel) + " " + l.logmsg);
    return lines;
  }

  // Every "lastupdateGMT" value of a status text replaced by "T", so replies compare exactly.
  static std::string withoutScanTimes(const std::string& text) {
    static const std::regex scan(
        R"("lastupdateGMT":"[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}")");
    return std::regex_replace(text, scan, R"("lastupdateGMT":"T")");
  }

  testsupport::TempDir dir_;
  tal2emu::EmuUsb usb_;
  std::vector<std::pair<uint8_t, uint8_t>> plugged_;
  std::unique_ptr<cardhost> plugin_;
  int port_ = 0;
};

}  // namespace cardhosttest
