#pragma once

#include "FileHelpers.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

// Real FAT and exFAT volumes for tests: images made with the file-system
// tools, attached to loop devices and mounted through FUSE. Every object
// undoes what it did when it goes, also when the test fails.
namespace plugintest {

// Empty when the machine can mount FUSE images, otherwise why not.
std::string fuseUnavailableReason();

// Makes a file of `megabytes` and formats it: kind "fat12", "fat16", "fat32"
// or "exfat", with the serial number given; an exFAT cluster of `clusterKiB`
// when not 0. Throws when a tool fails.
void makeVolumeImage(const boost::filesystem::path& image, const std::string& kind, unsigned serial,
                     unsigned megabytes, unsigned clusterKiB = 0);

class LoopDevice {
 public:
  explicit LoopDevice(const boost::filesystem::path& image);  // throws when it cannot attach
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

class FuseMount {
 public:
  // Mounts `source` (a loop device or an image file) on `mountPoint`:
  // exFAT through mount.exfat-fuse, FAT through fusefat, which names
  // `source` as the mount's source in the mount table. Throws on failure.
  FuseMount(const std::string& source, const boost::filesystem::path& mountPoint, bool exfat);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

 private:
  boost::filesystem::path mountPoint_;
};

}  // namespace plugintest

// Skips the test where FUSE cannot be used, but fails it under CI, so that
// CI never passes without running it.
#define PLUGINTEST_REQUIRE_FUSE()                                                          \
  do {                                                                                     \
    const std::string why_ = plugintest::fuseUnavailableReason();                          \
    if (!why_.empty()) {                                                                   \
      if (testsupport::runningUnderCI()) FAIL() << "FUSE media needed under CI: " << why_; \
      GTEST_SKIP() << "FUSE media unavailable: " << why_;                                  \
    }                                                                                      \
  } while (0)
