#pragma once

#include "FileHelpers.h"

#include <boost/filesystem/operations.hpp>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

// A memory file system of a fixed size mounted on a folder, so writers meet a really full disk.
// Needs the right to mount (root); `error()` says why it could not be had.
class FullVolume {
 public:
  FullVolume(const boost::filesystem::path& mountPoint, size_t bytes) : mountPoint_(mountPoint) {
    boost::filesystem::create_directories(mountPoint);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::string("tmpfs mount failed: ") + strerror(errno);
  }
  ~FullVolume() {
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  FullVolume(const FullVolume&) = delete;
  FullVolume& operator=(const FullVolume&) = delete;
  const std::string& error() const { return error_; }

 private:
  boost::filesystem::path mountPoint_;
  bool mounted_ = false;
  std::string error_;
};

// Skips where no volume can be mounted, but fails under CI, so that CI always runs it.
#define REQUIRE_FULL_VOLUME(volume)                                                                     \
  do {                                                                                                  \
    if (!(volume).error().empty()) {                                                                    \
      if (testsupport::runningUnderCI()) FAIL() << "full volume needed under CI: " << (volume).error(); \
      GTEST_SKIP() << (volume).error();                                                                 \
    }                                                                                                   \
  } while (0)
