/*
 * Keeps the device list in step with the mounted volumes. updateFsDevices refreshes the file
 * system and optical devices already listed, then has updateMntDevices scan each mount root,
 * filter its entries by their volume statistics and append a device for each accepted path not yet
 * listed. Nothing is removed here: pollCycle drops inactive devices after this pass. The lookup
 * and the append take the list lock separately, so only one thread may scan at a time; two could
 * both miss a path and list it twice.
 */
#include "DeviceFileSystem.h"
#include "getdevices.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <mutex>
#include <shared_mutex>

#include <cstdio>

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The table's order is the order of the decoded text. A bit without an entry, such as 0x200, is
// left out of that text and shows only in the raw hex flags of dumpfstats.
const std::pair<uint32_t, const char*> kFlagNames[] = {
    {0x1, "read only"},
    {0x2, "file system written synchronously"},
    {0x4, "can't exec from filesystem"},
    {0x8, "don't honor setuid bits on fs"},
    {0x10, "don't interpret special files"},
    {0x20, "union with underlying filesystem"},
    {0x40, "file system written asynchronously"},
    {0x80, "file system supports content protection"},
    {0x100, "file system is exported"},
    {0x400, "file system is quarantined"},
    {0x1000, "filesystem is stored locally"},
    {0x2000, "quotas are enabled on filesystem"},
    {0x4000, "identifies the root filesystem"},
    {0x8000, "FS supports volfs (deprecated flag in Mac OS X 10.5)"},
    {0x10000, "not a real mount, just an update"},
    {0x40000, "reload filesystem data"},
    {0x80000, "force unmount or readonly change"},
    {0x100000, "file system is not appropriate path to user data"},
    {0x200000, "VFS will ignore ownership information on filesystem objects"},
    {0x400000, "filesystem was mounted by automounter"},
    {0x800000, "filesystem is journaled"},
    {0x1000000, "Don't allow user extended attributes"},
    {0x2000000, "filesystem should defer writes"},
    {0x4000000, "MAC support for individual labels"},
    {0x10000000, "disable update of file access time"}};

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

void skipLine(const std::string& path) { logger()->Log(LL_DBG4, "", "Skipping device mountPt: " + path); }

}  // namespace

std::string getdevices::getFlagStrings(uint32_t flags) {
  std::string out;
  for (const auto& f : kFlagNames) {
    // Each name brings its own leading blank and trailing comma: 0x1001 gives " 'read only',
    // 'filesystem is stored locally',", and 0 gives an empty text.
    if (flags & f.first) out += std::string(" '") + f.second + "',";
  }
  return out;
}

void getdevices::dumpfstats(const std::string& mountPt, const VolumeStats& st) {
  const auto n = [](uint64_t v) { return std::to_string(v); };
  // Widened to 64 bits so that the size products below are too: 1048576 blocks of 4096 bytes make
  // 4294967296, one more than 32 bits hold.
  const uint64_t bs = st.blockSize;
  const std::string lines[] = {
      "--- start dumpfstats for '" + mountPt + "' ----------",
      "f_mntfromname:'" + st.mntFromName + "'\t\tf_mntonname:'" + st.mntOnName + "'    f_owner:'" +
          n(st.owner) + "'",
      "f_type:0x" + hex(st.type) + "\t\t\t\tf_fstypename:'" + st.typeName + "' ",
      "total size:" + n(st.blocks * bs) + "\t\t\tused size:" + n((st.blocks - st.freeBlocks) * bs) +
          "   \t\tfree size:" + n(st.freeBlocks * bs) + "\tnon-superuser free size:" + n(st.availBlocks * bs),
      "raw data\t\t\t\tf_bavail:" + n(st.availBlocks) + "  \t\tf_bfree:" + n(st.freeBlocks) +
          "  \tf_blocks:" + n(st.blocks) + "  f_bsize:" + n(st.blockSize) + "  f_ffree:" + n(st.freeFiles),
      "raw data\t\t\t\tf_files:" + n(st.files) + "  \t\tf_flags:0x" + hex(st.flags) + "\tf_fsid:0x" +
          hex(st.fsid[0]) + ":0x" + hex(st.fsid[1]) + "  f_fssubtype:" + n(st.subType) +
          "  f_iosize:" + std::to_string(st.ioSize),
      "decode flags: " + getFlagStrings(st.flags),
      "---- end dumpfstats ----------"};
  for (const auto& line : lines) logger()->Log(LL_DBG2, "", line);
}

void getdevices::updateFsDevices() {
  // Refreshed without the list lock: a refresh may wait for volhost, and the
  // list's readers and writers must not wait with it.
  for (const auto& d : snapshot()) {
    // USB adaptors are left to updateUSBDevices. The snapshot's shared pointers keep each device
    // alive during its update, even if it leaves the list meanwhile.
    if (d->deviceType == Device::DT_FILESYSTEM || d->deviceType == Device::DT_OPTICAL) d->update();
  }
  if (!options_.media) return;
  for (const std::string& root : options_.media->mountRoots()) {
    const std::string startUp = updateMntDevices(root);
    // The returned path ends in "/", so "/Volumes/Disk/" leads to "/Volumes/Disk/System/Volumes".
    // The result of this second scan is not followed, which keeps the search one level deep.
    if (!startUp.empty()) updateMntDevices(startUp + "System/Volumes");
  }
}

void getdevices::logEntryError(const std::string& text) {
  // The logged texts stand end to end in one string and are searched as substrings, so an error
  // that recurs on every poll gives one line.
  if (alreadyLoggedErrors_.find(text) != std::string::npos) return;
  logger()->Log(LL_WARN, "", text);
  alreadyLoggedErrors_ += text;
}

std::string getdevices::updateMntDevices(const std::string& mountRoot) {
  std::string result;
  boost::system::error_code ec;
  // With an error code the test answers false instead of throwing, so a mount root that does not
  // exist is passed over quietly.
  if (!fs::is_directory(mountRoot, ec)) return result;
  try {
    for (fs::directory_iterator it(mountRoot), end; it != end; it.increment(ec)) {
      if (ec) {
        logger()->LogFmt(LL_DBG1, "updateFsDevices", "The mounted volumes scan failed: %s",
                         ec.message().c_str());
        break;
      }
      // Caught per entry, so one failing mount point does not end the scan of the others.
      try {
        std::string path = it->path().string();
        if (path.empty()) {
          logger()->Log(LL_WARN, "", "Bad mountPt: " + path);
          continue;
        }
        if (path.find(".DS_Store") != std::string::npos) {
          skipLine(path);
          continue;
        }
        // The slash belongs to the key: findByMountPt ignores case but not a missing final slash,
        // and updateFsDevices appends a folder name directly to the returned path.
        if (path.back() != '/') path += "/";
        VolumeStats st;
        std::string why;
        if (!options_.media->statVolume(path, st, why)) {
          logger()->LogFmt(LL_DBG2, "", "Unable to get stats for %s %s", path.c_str(), why.c_str());
          // Discards whatever the failed call may have filled in. The entry is not skipped for
          // this; it goes through the tests below with default statistics.
          st = VolumeStats();
        }
        if (wispconfig().getValue("debug_macfs", "0") == "1") dumpfstats(path, st);
        // Comes before the filter, so a start-up volume that gets no device of its own is still
        // reported to the caller.
        if (st.flags & VolumeStats::MNT_ROOTFS) result = path;
        if ((st.flags & VolumeStats::MNT_QUARANTINE) || boost::iequals(st.typeName, "SMBFS") ||
            boost::iequals(st.typeName, "AFPFS") || boost::iequals(st.typeName, "cd9660")) {
          skipLine(path);
          continue;
        }
        // A listed volume was already refreshed by updateFsDevices before this scan.
        if (findByMountPt(path)) continue;
        // Built before the lock is taken, so readers of the list do not wait for the construction.
        const boost::shared_ptr<Device> dev =
            boost::make_shared<DeviceFileSystem>(path, 0, options_.media, VolhostSerial(options_.volhost));
        std::unique_lock<std::shared_mutex> lock(listLock_);
        devices_.push_back(dev);
        // Runs under the exclusive list lock, so nothing it calls may take that lock again. It
        // sends no event until a completed USB scan has cleared initialScan_.
        sendUSBPluginStatusEvent(dev, DEVICE_ADDED);
      } catch (const fs::filesystem_error& e) {
        logger()->LogFmt(LL_DBG1, "updateFsDevices", "The mounted volumes scan failed: %s", e.what());
      } catch (const std::exception& e) {
        logEntryError(std::string("error: ") + e.what());
      }
    }
  } catch (const fs::filesystem_error& e) {
    // Opening the folder uses the throwing constructor, so a mount root that cannot be read ends
    // up here and yields an empty result.
    logger()->LogFmt(LL_DBG1, "updateFsDevices", "The mounted volumes scan failed: %s", e.what());
  }
  return result;
}
