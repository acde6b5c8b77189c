/*
 * Builds and mounts FAT and exFAT volumes by running external tools through runCommand. A test
 * makes an image, may attach it with LoopDevice, and hands the device or the image path to
 * FuseMount. Declaring the LoopDevice before the FuseMount matters: destructors run in reverse, so
 * the volume is unmounted before its device is detached.
 */
#include "Media.h"

#include "ChildProcess.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace plugintest {

namespace {

void run(const std::vector<std::string>& argv) {
  // Only standard output goes into the exception text; the tool's standard error is inherited from
  // the test.
  std::string output;
  if (runCommand(argv, &output) != 0) throw std::runtime_error(argv[0] + " failed: " + output);
}

bool onPath(const std::string& tool) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"})
    if (::access((std::string(dir) + "/" + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Pads to eight digits, so 0x0A0B0C0D becomes "0A0B0C0D" with its leading zero kept.
std::string hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", value);
  return buf;
}

}  // namespace

std::string fuseUnavailableReason() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    return "/dev/loop-control cannot be opened (loop devices)";
  for (const char* tool :
       {"losetup", "fusefat", "mount.exfat-fuse", "fusermount", "mkfs.fat", "mkfs.exfat", "tune.exfat"})
    if (!onPath(tool)) return std::string(tool) + " is not installed";
  return "";
}

void makeVolumeImage(const boost::filesystem::path& image, const std::string& kind, unsigned serial,
                     unsigned megabytes, unsigned clusterKiB) {
  {
    // The inner block closes the stream, leaving an empty file that resize_file then extends by
    // path.
    std::ofstream out(image.string(), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + image.string());
  }
  // The cast comes first so that the product is computed in 64 bits; 4096 megabytes would wrap to
  // 0 in a 32-bit unsigned.
  boost::filesystem::resize_file(image, static_cast<std::uintmax_t>(megabytes) * 1024 * 1024);
  if (kind == "exfat") {
    if (clusterKiB != 0)
      run({"mkfs.exfat", "-c", std::to_string(clusterKiB) + "K", image.string()});
    else
      run({"mkfs.exfat", image.string()});
    // For exFAT the serial is written in a second step, after formatting; mkfs.fat takes it
    // directly through -i.
    run({"tune.exfat", "-I", "0x" + hex(serial), image.string()});
    return;
  }
  const std::string bits = kind == "fat12" ? "12" : kind == "fat16" ? "16" : "32";
  run({"mkfs.fat", "-F", bits, "-i", hex(serial), image.string()});
}

LoopDevice::LoopDevice(const boost::filesystem::path& image) {
  std::string output;
  if (runCommand({"losetup", "--find", "--show", image.string()}, &output) != 0)
    throw std::runtime_error("losetup failed: " + output);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  device_ = output;
}

LoopDevice::~LoopDevice() {
  if (!device_.empty()) runCommand({"losetup", "-d", device_});
}

FuseMount::FuseMount(const std::string& source, const boost::filesystem::path& mountPoint, bool exfat)
    : mountPoint_(mountPoint) {
  boost::filesystem::create_directories(mountPoint);
  std::vector<std::string> argv;
  if (exfat)
    argv = {"mount.exfat-fuse", source, mountPoint.string()};
  else
    argv = {"fusefat", "-o", "rw+,fsname=" + source, source, mountPoint.string()};
  run(argv);
}

FuseMount::~FuseMount() {
  std::string output;
  // When the normal unmount fails, for instance because a file is still open, -z detaches the
  // mount lazily.
  if (runCommand({"fusermount", "-u", mountPoint_.string()}, &output) != 0)
    runCommand({"fusermount", "-u", "-z", mountPoint_.string()}, &output);
}

}  // namespace plugintest
