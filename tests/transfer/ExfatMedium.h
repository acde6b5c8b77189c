#pragma once

#include <boost/filesystem/path.hpp>

#include <memory>

#include "Media.h"

// A FUSE-mounted exFAT image of its own under `dir`, unmounted and detached
// when it goes; `root()` is the medium's root folder.
class ExfatMedium {
 public:
  ExfatMedium(const boost::filesystem::path& dir, unsigned megabytes) : root_(dir / "MEDIUM") {
    plugintest::makeVolumeImage(dir / "medium.img", "exfat", 0x5eed0001, megabytes);
    loop_ = std::make_unique<plugintest::LoopDevice>(dir / "medium.img");
    mount_ = std::make_unique<plugintest::FuseMount>(loop_->device(), root_, true);
  }
  ~ExfatMedium() {
    mount_.reset();
    loop_.reset();
  }
  ExfatMedium(const ExfatMedium&) = delete;
  ExfatMedium& operator=(const ExfatMedium&) = delete;
  const boost::filesystem::path& root() const { return root_; }

 private:
  boost::filesystem::path root_;
  std::unique_ptr<plugintest::LoopDevice> loop_;
  std::unique_ptr<plugintest::FuseMount> mount_;
};
