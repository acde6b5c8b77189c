#pragma once

// What the chart loader benchmarks share: a folder of their own with the log and a store, an
// exFAT image mounted through FUSE for the loads to write onto, and the anchor every load is
// measured beside: `cp -r` of the load's sources onto the same medium, then `sync` of it.
#include "LargeChartDb.h"
#include "Media.h"
#include "RunCommand.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchload {

class LoadOntoImage {
 public:
  explicit LoadOntoImage(const std::string& tag) : root_(benchdb::uniqueRoot(tag)) {
    boost::filesystem::create_directories(root_);
    wisplog::GetInstance()->Init((root_ / "wisp.log").c_str(), LL_INFO, 50 * 1024 * 1024);
    wispdb db((root_ / "wisp.dat").string());
    db.InitTables();
  }
  ~LoadOntoImage() {
    mount_.reset();
    loop_.reset();
    boost::system::error_code ec;
    boost::filesystem::remove_all(root_, ec);
  }
  LoadOntoImage(const LoadOntoImage&) = delete;
  LoadOntoImage& operator=(const LoadOntoImage&) = delete;

  const boost::filesystem::path& root() const { return root_; }
  const boost::filesystem::path& medium() const { return mnt_; }

  // The image, `megabytes` large, mounted at medium().
  void mountImage(unsigned megabytes, uint32_t serial) {
    plugintest::makeVolumeImage(root_ / "ex.img", "exfat", serial, megabytes);
    loop_ = std::make_unique<plugintest::LoopDevice>(root_ / "ex.img");
    mnt_ = root_ / "mnt";
    boost::filesystem::create_directories(mnt_);
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), mnt_, true);
  }

  void syncMedium() const {
    const int fd = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      syncfs(fd);
      close(fd);
    }
  }

  // The anchor: the sources copied into medium()/copy, then the medium synced.
  void copyAnchor(const std::vector<std::string>& sources) const {
    std::vector<std::string> args = {"cp", "-r"};
    args.insert(args.end(), sources.begin(), sources.end());
    args.push_back((mnt_ / "copy").string());
    if (testsupport::runCommand(args, root_) != 0) throw std::runtime_error("cp failed");
    if (testsupport::runCommand({"sync", "-f", mnt_.string()}, root_) != 0)
      throw std::runtime_error("sync failed");
  }

  // Each run starts from a medium without the other's output; the removal is not timed.
  void clearMedium(const std::vector<std::string>& folders) const {
    for (const std::string& d : folders) boost::filesystem::remove_all(mnt_ / d);
    boost::filesystem::remove_all(mnt_ / "copy");
    boost::filesystem::create_directories(mnt_ / "copy");
    syncMedium();
  }

 private:
  boost::filesystem::path root_, mnt_;
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
};

}  // namespace benchload
