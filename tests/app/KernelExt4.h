#pragma once

// An ext4 image on a loop device, mounted by the kernel on a folder: a medium whose writes wait
// in the page cache until they are written back. With a backing limit the image lies on a
// memory file system shrunk, once the image is made, to what it holds plus that many bytes: as
// on a failing or counterfeit card, the writes beyond it are taken and lost at write-back.
// Needs root; `error()` says why it could not be had.
#include "FileHelpers.h"
#include "Media.h"
#include "RunCommand.h"

#include <boost/filesystem.hpp>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

class KernelExt4 {
 public:
  KernelExt4(const boost::filesystem::path& work, const boost::filesystem::path& mountPoint,
             unsigned megabytes, uint64_t backingLimit = 0)
      : backing_(work / "backing"), mountPoint_(mountPoint) {
    namespace fs = boost::filesystem;
    try {
      fs::create_directories(backing_);
      if (backingLimit != 0) {
        if (mount("tmpfs", backing_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1g,mode=0700") != 0)
          throw std::runtime_error(std::string("tmpfs mount failed: ") + strerror(errno));
        tmpfs_ = true;
      }
      const fs::path image = backing_ / "medium.img";
      testsupport::writeFile(image, "");
      fs::resize_file(image, uint64_t(megabytes) << 20);
      if (testsupport::runCommand({"mkfs.ext4", "-q", "-F", image.string()}, backing_) != 0)
        throw std::runtime_error("mkfs.ext4 failed");
      loop_ = std::make_unique<plugintest::LoopDevice>(image);
      fs::create_directories(mountPoint);
      if (mount(loop_->device().c_str(), mountPoint.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0)
        throw std::runtime_error(std::string("ext4 mount failed: ") + strerror(errno));
      mounted_ = true;
      fs::remove_all(mountPoint / "lost+found");
      if (backingLimit != 0) shrinkBacking(backingLimit);
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  ~KernelExt4() {
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    loop_.reset();
    if (tmpfs_) umount2(backing_.c_str(), MNT_DETACH);
  }
  KernelExt4(const KernelExt4&) = delete;
  KernelExt4& operator=(const KernelExt4&) = delete;
  const std::string& error() const { return error_; }

 private:
  // What the file system has written so far stays; the room left after it is `limit`.
  void shrinkBacking(uint64_t limit) {
    if (syncfs_(mountPoint_) != 0 || syncfs_(backing_) != 0)
      throw std::runtime_error(std::string("sync failed: ") + strerror(errno));
    struct statvfs st {};
    if (statvfs(backing_.c_str(), &st) != 0) throw std::runtime_error("statvfs of the backing failed");
    const uint64_t used = uint64_t(st.f_blocks - st.f_bfree) * st.f_frsize;
    const std::string options = "size=" + std::to_string(used + limit);
    if (mount("tmpfs", backing_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      throw std::runtime_error(std::string("tmpfs shrink failed: ") + strerror(errno));
  }
  static int syncfs_(const boost::filesystem::path& p) {
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int rc = syncfs(fd);
    close(fd);
    return rc;
  }

  boost::filesystem::path backing_, mountPoint_;
  std::unique_ptr<plugintest::LoopDevice> loop_;
  bool tmpfs_ = false, mounted_ = false;
  std::string error_;
};

// Skips where the medium cannot be had, but fails under CI, so that CI always runs it.
#define REQUIRE_KERNEL_EXT4(medium)                                           \
  do {                                                                        \
    if (!(medium).error().empty()) {                                          \
      if (testsupport::runningUnderCI())                                      \
        FAIL() << "kernel ext4 medium needed under CI: " << (medium).error(); \
      GTEST_SKIP() << (medium).error();                                       \
    }                                                                         \
  } while (0)
