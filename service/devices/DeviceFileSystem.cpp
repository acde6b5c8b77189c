/*
 * Presents one mounted volume as a device whose values are snapshots of the media layer's
 * statistics. update() fetches the statistics, derives label, format text and sizes from them and
 * publishes them under the locks; the accessors read those copies, while availableBytesNow() and
 * roomNow() ask the media layer afresh. The constructor needs a successful first update() before
 * it turns to the airframe file, the services and the metadata. Folders picked for staging are
 * joined below the mount point and refused if they would lead off it.
 */
#include "DeviceFileSystem.h"

#include "MediaId.h"
#include "PathUtil.h"
#include "metaData.h"
#include "strutil.h"
#include "wisplog.h"

#include <json/json.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Case is ignored. update() relies on this to decide whether a writable volume becomes removable
// and ejectable.
bool fatFamilyType(const std::string& t) {
  return boost::iequals(t, "msdos") || boost::iequals(t, "exFAT") || boost::iequals(t, "lifs");
}

// "/a/b/", "/a/b/." and "/a/b" name the same folder.
std::string withoutTrailingSlash(std::string p) {
  // One cut can expose the next, hence the loop: "/a/b/./" becomes "/a/b/." and then "/a/b". The
  // size tests keep "/" from shrinking to nothing.
  for (;;) {
    if (p.size() > 1 && p.back() == '/')
      p.pop_back();
    else if (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0)
      p.resize(p.size() - 2);
    else
      return p;
  }
}

// The comparison is purely textual, so both paths must be normalised and without a trailing slash.
// The added slash keeps "/Volumes/CARD2" from passing as a folder inside "/Volumes/CARD".
bool within(const std::string& path, const std::string& root) {
  if (path == root) return true;
  const std::string prefix = root == "/" ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

DeviceFileSystem::DeviceFileSystem(const std::string& mountPath, int card, std::shared_ptr<MediaLayer> media,
                                   VolhostSerial serial)
    : mountPt_(mountPath), media_(std::move(media)), serial_(std::move(serial)) {
  cardType = card == 0 ? CT_HARDDISK : static_cast<CARD_TYPE>(card);
  // Only a starting value: update() below may still make the volume ejectable because of its file
  // system.
  canEject_ = card == CT_REMOVABLE;
  deviceType = DT_FILESYSTEM;
  if (!update()) throw std::runtime_error("Unable to initialize device.");
  readGarminAirframeInfo();
  checkDeviceServices();
  renewMetaData("");
}

DeviceFileSystem::~DeviceFileSystem() {}

std::string DeviceFileSystem::labelOf(const std::string& mountPt) {
  const fs::path p(mountPt);
  std::string name;
  // Walks backwards because Boost can report a trailing slash as a last element ".":
  // "/Volumes/CARD/" then gives ".", which is passed over, and "CARD". For "/" there is no better
  // name, so the mount path itself is returned.
  for (auto it = p.end(); it != p.begin();) {
    --it;
    if (it->string() != ".") {
      name = it->string();
      break;
    }
  }
  if (name.empty() || name == "." || name == "/") return mountPt;
  return name;
}

std::string DeviceFileSystem::fileSystemText(const std::string& t, uint32_t subType,
                                             const std::string& from) {
  if (boost::iequals(t, "msdos") || boost::iequals(t, "lifs")) {
    if (subType == 1) return "FAT16";
    if (subType == 2) return "FAT32";
    if (subType == 0 && from.compare(0, 5, "exfat") == 0) return "EXFAT";
    return t;
  }
  if (t == "exfat") return "EXFAT";
  return t;
}

void DeviceFileSystem::markGone() {
  // The flag is atomic, so readers need no lock; taking deviceMutex keeps it from changing while
  // another thread holds that mutex. The caller must not hold it already, since std::mutex does
  // not nest.
  std::lock_guard<std::mutex> lock(deviceMutex);
  stillMounted_ = false;
}

bool DeviceFileSystem::update() {
  if (mountPt_.empty()) {
    markGone();
    return false;
  }
  VolumeStats st;
  std::string error;
  if (!media_ || !media_->statVolume(mountPt_, st, error)) {
    logger()->LogFmt(LL_DBG1, "", "Unable to get info for %s %s", mountPt_.c_str(), error.c_str());
    markGone();
    return false;
  }
  if (boost::iequals(st.typeName, "cd9660") && (st.flags & VolumeStats::MNT_RDONLY)) {
    logger()->LogFmt(LL_ERROR, "", "Error: expecting a filesystem device but got an optical instead: %s ",
                     mountPt_.c_str());
    markGone();
    return false;
  }
  const std::string label = labelOf(mountPt_);
  const std::string fsText = fileSystemText(st.typeName, st.subType, st.mntFromName);
  const bool readOnly = (st.flags & VolumeStats::MNT_RDONLY) != 0;
  const uint64_t total = st.blocks * st.blockSize;
  const uint64_t freeBytes = st.freeBlocks * st.blockSize;
  {
    std::lock_guard<std::mutex> lock(volumeMutex_);
    // Free space is compared as display text, so a change too small to alter that text does not
    // count as one. Nothing is stored then, and neither the media id nor the time stamp is
    // renewed.
    if (label == volumeLabel_ && readOnly == readOnly_ &&
        strutil::bytesToString(freeBytes) == strutil::bytesToString(freeBytes_) && total == totalBytes_ &&
        st.flags == mountFlags_ && fsText == fsName_ && st.mntFromName == mntFromName_)
      return true;
  }
  // volhost may be awaited for half a minute: no lock is held meanwhile, so
  // neither the devices list nor this device's JSON waits for it.
  uint32_t serial = volumeSerial_;
  // Asked only while no serial is known and the format text contains "FAT", which covers "EXFAT"
  // too. A result of 0 means none was had, so a later update() that finds a change asks again.
  if (serial == 0 && fsText.find("FAT") != std::string::npos) serial = serial_.read(mountPt_);
  {
    // Both locks span all the assignments, so a reader holding either one cannot see a new label
    // beside old sizes.
    std::lock_guard<std::mutex> lock(deviceMutex);
    std::lock_guard<std::mutex> values(volumeMutex_);
    // This only ever raises: no later update() takes the ejectable state back, even if the volume
    // is then mounted read-only.
    if (!(st.flags & (VolumeStats::MNT_RDONLY | VolumeStats::MNT_ROOTFS)) && fatFamilyType(st.typeName)) {
      canEject_ = true;
      cardType = CT_REMOVABLE;
    }
    volumeLabel_ = label;
    fsName_ = fsText;
    setFileSystemFormat(fsName_);
    mountFlags_ = st.flags;
    freeBytes_ = freeBytes;
    readOnly_ = readOnly;
    totalBytes_ = total;
    mntOnName_ = st.mntOnName;
    mntFromName_ = st.mntFromName;
  }
  volumeSerial_ = serial;
  // Works from the locals, after both locks have been released.
  setMediaId(MediaId::of(mountPt_, label, st.flags, fsText, st.mntFromName));
  updateTimeStamp();
  return true;
}

std::string DeviceFileSystem::getDisplayLabel() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return volumeLabel_;
}

std::string DeviceFileSystem::getSortField() const { return "1_" + mountPt_; }

bool DeviceFileSystem::isEjectable() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return canEject_;
}

uint64_t DeviceFileSystem::getTotalSizeBytes() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return totalBytes_;
}

uint64_t DeviceFileSystem::getFreeSizeBytes() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return freeBytes_;
}

bool DeviceFileSystem::availableBytesNow(uint64_t& bytes) const {
  VolumeStats st;
  std::string error;
  if (!media_ || !media_->statVolume(mountPt_, st, error)) return false;
  // Counts availBlocks, not freeBlocks: with 4096-byte blocks, 1000 free and 900 available, this
  // gives 3686400 bytes rather than 4096000. On failure the caller's value is left untouched.
  bytes = st.availBlocks * st.blockSize;
  return true;
}

bool DeviceFileSystem::roomNow(Room& room) const {
  VolumeStats st;
  std::string error;
  if (!media_ || !media_->statVolume(mountPt_, st, error)) return false;
  room.available = st.availBlocks * st.blockSize;
  // The 1 keeps the unit from being zero when neither size is known, so a caller can divide by it.
  // Blocks of 512 with clusters of 32768 give 32768.
  room.unit = std::max<uint64_t>({1, st.blockSize, st.clusterBytes});
  room.rootEntries = st.rootEntries;
  return true;
}

bool DeviceFileSystem::isReadOnly() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return readOnly_;
}

std::string DeviceFileSystem::fileSystemName() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return fsName_;
}

uint32_t DeviceFileSystem::mountFlags() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return mountFlags_;
}

std::string DeviceFileSystem::mountedFrom() const {
  std::lock_guard<std::mutex> lock(volumeMutex_);
  return mntFromName_;
}

bool DeviceFileSystem::isFatStyleFileSystem() const {
  return fileSystemFormat == 2 || fileSystemFormat == 3 || fileSystemFormat == 7;
}

uint64_t DeviceFileSystem::getFreeableSize(const std::vector<std::string>& paths) const {
  uint64_t total = 0;
  for (const std::string& rel : paths) {
    const std::string path = metaData::appendPath(mountPt_, rel);
    boost::system::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A file whose size cannot be read, such as a missing one, adds nothing and does not stop the
    // sum.
    if (!ec) total += size;
  }
  return total;
}

// The dir argument is written only when the result is true. With "/Volumes/CARD/" the pick
// "maps/../nav/" gives "/Volumes/CARD/nav", while "../OTHER" normalises to "/Volumes/OTHER" and is
// refused.
bool DeviceFileSystem::stageDirOf(const std::string& mountPt, const std::string& pick, std::string& dir) {
  if (pick.empty()) {
    dir = mountPt;
    return true;
  }
  // An absolute pick is appended too: the stage folder is always on the medium.
  const std::string root = withoutTrailingSlash(fs::path(mountPt).lexically_normal().string());
  const std::string joined =
      withoutTrailingSlash(fs::path(metaData::appendPath(mountPt, pick)).lexically_normal().string());
  if (!within(joined, root)) return false;
  // A link on the medium must not lead the writers off it either.
  boost::system::error_code ec1, ec2;
  // The root is resolved as well, because the mount path may itself run through a link; comparing
  // a resolved pick with an unresolved root would then refuse good folders.
  const fs::path realRoot = fs::canonical(root, ec1);
  // weakly_canonical() accepts a path whose last parts do not exist yet, as with a stage folder
  // still to be created; canonical() would fail on it.
  const fs::path realJoined = fs::weakly_canonical(joined, ec2);
  if (!ec1 && !ec2 &&
      !within(withoutTrailingSlash(realJoined.string()), withoutTrailingSlash(realRoot.string())))
    return false;
  // A pick such as "." names the root itself; the mount path is then handed back as given, with
  // its trailing slash.
  dir = joined == root ? mountPt : joined;
  return true;
}

std::string DeviceFileSystem::stageDirFor(const std::string& pick) {
  std::string dir;
  // An empty result can only mean refusal: an empty pick yields mountPt_, which is never empty
  // because the constructor throws on an empty path.
  if (stageDirOf(mountPt_, pick, dir)) return dir;
  logger()->Log(LL_WARN, "", "User pick dir " + pick + " is not on " + mountPt_ + ".");
  return std::string();
}

uint32_t DeviceFileSystem::getVolumeSerialNumber() const { return serial_.read(mountPt_); }

std::string DeviceFileSystem::getProperties() const {
  std::string label, fsName;
  bool readOnly;
  {
    // Copied out so that the lock ends before the size strings are built: getFreeSizeBytes() and
    // getTotalSizeBytes() take the same mutex, and locking it twice in one thread would hang.
    std::lock_guard<std::mutex> lock(volumeMutex_);
    label = volumeLabel_;
    fsName = fsName_;
    readOnly = readOnly_;
  }
  std::string text = label + ",   Format: " + fsName + ", " + getFreeSizeString() + " available, " +
                     getTotalSizeString() + " total";
  if (readOnly) text += ", READ ONLY";
  return text;
}

std::string DeviceFileSystem::ChildtoJson(const std::string& mediaId, const std::string&,
                                          const std::string& programTargets) const {
  logger()->LogFmt(LL_DBG2, "DeviceFileSystem", "ChildtoJson enter: mediaid:'%s'  parent_ptarget:'%s'",
                   mediaId.c_str(), programTargets.c_str());
  Json::Value list(Json::arrayValue);
  {
    std::lock_guard<std::mutex> lock(volumeMutex_);
    // Without airframe values the result is an empty string, not "[]". Otherwise it is a
    // one-element array on a single line, ended by a newline.
    if (airframeProps_.empty()) return std::string();
    list.append(airframeProps_);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, list) + "\n";
}

void DeviceFileSystem::renewMetaData(const std::string& folder) {
  const std::string dir = folder.empty() ? mountPt_ : folder;
  std::string raw;
  {
    std::lock_guard<std::mutex> lock(metaDataMutex);
    raw = rawMetaData;
  }
  const std::string kept = metaData::isquickvalidateOK(raw, dir);
  // An empty result or one equal to the present text means there is nothing to write, which spares
  // the medium a needless write.
  if (kept.empty() || kept == raw) return;
  // The copy in memory follows only after the file was written, so it does not run ahead of what
  // the medium holds.
  if (metaData::writemetaDataFile(kept, dir)) setRawMetaData(kept);
}

void DeviceFileSystem::eject() {
  if (!isEjectable()) return;
  boost::system::error_code ec;
  // A mount point that is no longer a folder is logged and left alone, without asking for an
  // unmount.
  if (!fs::is_directory(mountPt_, ec)) {
    logger()->LogFmt(LL_ERROR, "", "eject call failed on: '%s'", mountPt_.c_str());
    return;
  }
  logger()->LogFmt(LL_DBG2, "", "ejecting device: %s", mountPt_.c_str());
  std::string error;
  if (!media_->unmount(mountPt_, error))
    logger()->LogFmt(LL_DBG1, "", "unmounting %s failed: %s", mountPt_.c_str(), error.c_str());
}
