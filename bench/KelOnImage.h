#pragma once

// A running kel of its own write folder, signed in as "pilot" against a fake
// maker service, with one FUSE-mounted exFAT image under its mount roots; and
// the paired run of a transfer through it beside a plain copy onto the image.
// Needs root and FUSE, as the media tests do.
#include "FakeMaker.h"
#include "FileHelpers.h"
#include "JsonParse.h"
#include "KelProcess.h"
#include "Media.h"
#include "PairedRuns.h"
#include "RunCommand.h"
#include "SignedInKel.h"
#include "TempDir.h"
#include "wispconfig.h"
#include "wispdb.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <json/json.h>
#include <unistd.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

inline Json::Value parseReply(const std::string& reply) { return testsupport::parseReplyBody(reply); }

inline long hwmKiB(pid_t pid) { return benchkel::procStatusKiB(pid, "VmHWM"); }

class KelOnImage {
 public:
  KelOnImage() = default;
  ~KelOnImage() {
    if (kel_ > 0) {
      kill(kel_, SIGTERM);
      waitpid(kel_, nullptr, 0);
    }
  }
  KelOnImage(const KelOnImage&) = delete;
  KelOnImage& operator=(const KelOnImage&) = delete;

  // Empty when FUSE can be used, otherwise why not.
  static std::string unavailable() {
    const std::string why = plugintest::fuseUnavailableReason();
    return why.empty() ? "" : "FUSE unavailable: " + why;
  }

  // Mounts an image of `megabytes` as media/<volume>, starts kel, signs in
  // with the services list and waits until the line `uid` of `version` is
  // ready to transfer (within `readySeconds`) and kel lists the medium.
  // Throws on failure.
  void start(const std::string& servicesReply, const std::string& volume, unsigned megabytes,
             const std::string& uid, const std::string& version, int readySeconds = 300) {
    uid_ = uid;
    version_ = version;
    volume_ = tmp_ / "media" / volume;
    fake_ = std::make_unique<testsupport::FakeMaker>(tmp_ / "fake");
    fake_->serveBody("/SetKELStats", "");
    fake_->serveBody("/getserviceslist.php", servicesReply);
    {
      wispdb::close_wispdb();
      wispdb db((home() / "wisp.dat").string());
      db.InitTables();
      wispconfig().setValue("platform.MountRoots", (tmp_ / "media").string(), "", false);
      wispdb::close_wispdb();
    }

    plugintest::makeVolumeImage(tmp_ / (volume + ".img"), "exfat", 0x1234abcd, megabytes);
    boost::filesystem::create_directories(volume_);
    loop_ = std::make_unique<plugintest::LoopDevice>(tmp_ / (volume + ".img"));
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), volume_, true);

    port_ = kelproc::freePort();
    kel_ = benchkel::startSignedIn(*fake_, home(), port_, tmp_ / "kel.out", cookies_);
    const bool ready = kelproc::waitFor(
        [&] {
          const Json::Value one = parseReply(request("/getServicesList?uid=" + uid + "&version=" + version));
          return one["All"].size() == 1 &&
                 one["All"][0]["status"].asString() == "Downloaded. Ready to transfer";
        },
        readySeconds);
    if (!ready) throw std::runtime_error("the service is not ready to transfer");
    kelproc::waitFor([&] { return !(target_ = mediaId(parseReply(request("/getDevices")))).empty(); }, 60);
    if (target_.empty()) throw std::runtime_error("kel lists no medium");
    emptyFree_ = freeSpace();
  }

  const testsupport::TempDir& tmp() const { return tmp_; }
  boost::filesystem::path home() const { return tmp_ / "home"; }
  const boost::filesystem::path& volume() const { return volume_; }
  pid_t pid() const { return kel_; }

  std::string request(const std::string& path) { return kelproc::get(port_, path, cookies_); }
  // kel's figure of the medium's free space, as its last poll found it.
  std::string freeSpace() {
    return parseReply(request("/getDeviceDetails?media_id=" + target_))["DeviceDetail"]["freeSpace"]
        .asString();
  }
  // The free-space check reads the last poll's figure: wait until it has seen the empty medium.
  bool awaitEmptyMedium() {
    return kelproc::waitFor([&] { return freeSpace() == emptyFree_; }, 60);
  }
  // Until the transfer's last event; false when it failed.
  bool program() {
    if (request("/program?id=" + uid_ + "_" + version_ + "&target=" + target_).find("200 OK") ==
        std::string::npos)
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const Json::Value reply = parseReply(request("/listen"));
      for (const Json::Value& u : reply["updates"]) {
        if (u["unique_service_id"].asString() != uid_) continue;
        const std::string ev = u["event"].asString();
        if (ev == "EV_PROGRAM_COMPLETED") return true;
        if (ev == "EV_PROGRAM_ERROR") return false;
      }
    }
    return false;
  }
  // Writes what the medium's daemon and the loop device still hold back to the image.
  bool sync() { return testsupport::runCommand({"sync", loop_->device()}, tmp_.path()) == 0; }
  // Reads every file on the medium whole, its cached pages dropped first: what a tool that
  // verifies a card does once the copy is written back. False when a file cannot be read.
  bool readBackMedium() {
    std::vector<char> buf(1 << 20);
    for (boost::filesystem::recursive_directory_iterator it(volume_), end; it != end; ++it) {
      if (!boost::filesystem::is_regular_file(it->symlink_status())) continue;
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
      }
      ::close(fd);
      if (n < 0) return false;
    }
    return true;
  }
  void clearMedium() {
    for (boost::filesystem::directory_iterator it(volume_), end; it != end; ++it)
      boost::filesystem::remove_all(it->path());
    sync();
  }
  // The log lines of transfers and errors, for a failed run's report.
  std::string transferLog() const {
    std::string out;
    std::istringstream log(testsupport::readFile(home() / "log" / "wisp.log"));
    for (std::string line; std::getline(log, line);)
      if (line.find("ransfer") != std::string::npos || line.find("\tERROR\t") != std::string::npos)
        out += "\n" + line;
    return out;
  }

 private:
  static std::string mediaId(const Json::Value& v) {
    std::vector<std::string> ids;
    testsupport::memberValues(v, "media_id", ids);
    return ids.empty() ? "" : ids.front();
  }

  testsupport::TempDir tmp_;
  boost::filesystem::path volume_;
  std::string uid_, version_;
  std::unique_ptr<testsupport::FakeMaker> fake_;
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
  pid_t kel_ = -1;
  int port_ = 0;
  std::string cookies_, target_, emptyFree_;
};

// What a bench builds once, on first use: kel on its image and whatever the
// bench adds; `error` says why it could not be had.
struct World {
  KelOnImage k;
  std::string error;

 protected:
  // Runs `setUp` where FUSE can be used; its exception becomes the error.
  void build(const std::function<void()>& setUp) {
    try {
      error = KelOnImage::unavailable();
      if (error.empty()) setUp();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
};

// The world of type W, made on first use and kept for every run.
template <class W>
W& world() {
  static W w;
  return w;
}

// kel's transfer (then a sync) onto the emptied medium beside two anchors, in
// turn: `anchor` then a sync and a read of what it wrote from the medium (a_*,
// ratio_of_medians, rate_ratio), and `anchor` then a sync alone (b_*, the _b
// ratios); rates in MiB/s of `mib`, of the first transfer after kel started
// too, and kel's peak memory of the transfers alone.
inline void programVsAnchor(benchmark::State& state, World& w, const std::function<bool()>& anchor,
                            double mib) {
  if (!w.error.empty()) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  KelOnImage& k = w.k;
  long peakKiB = 0;
  std::string failed;
  const auto check = [&](bool good, const char* what) {
    if (!good && failed.empty()) failed = what;
  };
  // The first writes onto a freshly mounted image are slower for whichever copy comes first
  // (seen: cp's first run at two thirds of its median when it led): one untimed copy takes
  // them, so that the first transfer measured is kel's first after its start and nothing else.
  check(anchor(), "the warm-up copy failed");
  check(k.sync(), "sync failed");
  k.clearMedium();
  PairedRuns runs;
  runs.Run(
      state,
      [&] {
        check(k.program(), "the transfer failed");
        check(k.sync(), "sync failed");
        peakKiB = std::max(peakKiB, hwmKiB(k.pid()));
      },
      [&] {
        k.clearMedium();
        check(k.awaitEmptyMedium(), "kel did not see the medium emptied");
        // The peak of this transfer alone, not of the sign-in or an earlier run.
        std::ofstream("/proc/" + std::to_string(k.pid()) + "/clear_refs") << "5";
      },
      {{[&] {
          check(anchor(), "the anchor failed");
          check(k.sync(), "sync failed");
          check(k.readBackMedium(), "the read-back failed");
        },
        [&] { k.clearMedium(); }},
       {[&] {
          check(anchor(), "the anchor failed");
          check(k.sync(), "sync failed");
        },
        [&] { k.clearMedium(); }}});
  runs.Report(state, mib);
  runs.ReportFirst(state, mib);
  state.counters["kel_VmHWM_MiB"] = static_cast<double>(peakKiB) / 1024.0;
  if (!failed.empty()) state.SkipWithError((failed + k.transferLog()).c_str());
}

}  // namespace bench
