#pragma once

#include "ActiveUserList.h"
#include "CalcCRC.h"
#include "FakeMaker.h"
#include "LineupDb.h"
#include "ServiceLine.h"
#include "User.h"
#include "httpcli_settings.h"
#include "stats.h"
#include "wispconfig.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <memory>
#include <string>

// A line-up database, the fake maker service serving data files and a user
// whose lines download from it, with the pauses between attempts shortened.
class DownloadFixture : public LineupDb {
 protected:
  DownloadFixture() {
    httpcli_settings::setCaFile(fake_.caFile());
    httpcli_settings::setLowSpeedTime(0);
    wispconfig config;
    config.setValue("internet.ServerOverride", fake_.baseUrl(), "", false);
    config.setValue("kel.WriteDir", dir_.str(), "", false);
    fake_.serveBody("/SetKELStats", "");
    ServiceLine::setWaitUnit(std::chrono::milliseconds(1));
  }
  ~DownloadFixture() override { ServiceLine::m_processQueue.stop(); }

  static std::string randomBytes(size_t n, unsigned seed) { return testsupport::randomBytes(n, seed); }

  // A service row of one data file served by the fake, with its true size and
  // CRC unless `cols` says otherwise.
  void serveService(const std::string& uid, const std::string& version, const std::string& data,
                    Row cols = {}) {
    const boost::filesystem::path src = dir_ / ("src_" + uid + ".bin");
    testsupport::writeFile(src, data);
    fake_.serveFile("/DownloadKELService", src, {{"unique_service_id", uid}});
    const uint32_t crc = CalcCRC::CalcCRC32(data.data(), data.size());
    cols.emplace("file_size", std::to_string(data.size()));
    cols.emplace("file_crc", CalcCRC::crcToString(crc));
    addService(uid, version, cols);
  }

  boost::shared_ptr<ServiceLine> line(const std::string& uid, const std::string& version) {
    return boost::make_shared<ServiceLine>(uid, version, *owner_);
  }
  boost::filesystem::path dataFile(const std::string& uid, const std::string& version) const {
    return downloads() / (uid + "_" + version + ".bin");
  }
  boost::filesystem::path partFile(const std::string& uid, const std::string& version) const {
    return downloads() / (uid + "_" + version + ".bin.part");
  }
  std::vector<testsupport::RecordedRequest> fetches() const { return fake_.requests("/DownloadKELService"); }

  // How often the hub published the event for the line.
  int events(const std::string& uid, const std::string& version, const std::string& name) const {
    const std::string needle = "system_evt[" + uid + ":" + version + "] [" + name + "]";
    const std::string log = logText();
    int n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }

  // Waits for the condition, waking with every change of the event hub.
  template <class Cond>
  static bool await(Cond cond) {
    stats* hub = stats::Instance();
    uint64_t seen = hub->generation();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      hub->waitChange(seen, boost::posix_time::milliseconds(100));
    }
    return true;
  }

  testsupport::FakeMaker fake_{dir_ / "fake"};
  // Made before the rows, so that it holds no lines of its own.
  boost::shared_ptr<User> owner_ = boost::make_shared<User>("C1", "owner", "secret-hash");
};
