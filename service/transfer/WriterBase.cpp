#include "WriterBase.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <deque>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

#include "Device.h"
#include "DeviceFileSystem.h"
#include "PathUtil.h"
#include "SvcInfo.h"
#include "ZArchive.h"
#include "getdevices.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {
wisplog* logger() { return wisplog::GetInstance(); }

// A medium's root is a mount point: it lies on another device than its parent.
bool isMountPoint(const fs::path& folder) {
  struct stat self {};
  struct stat parent {};
  if (::stat(folder.c_str(), &self) != 0 || ::stat((folder / "..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}
}  // namespace

bool WriterBase::isRootFolder(const fs::path& folder) {
  boost::system::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  return folder == folder.root_path() || (!ec && canonical == canonical.root_path()) || isMountPoint(folder);
}

bool WriterBase::erasable(const fs::path& folder) {
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // A medium's root, or a folder that names it: the whole medium would go.
  return !isRootFolder(folder);
}

uint64_t WriterBase::erasableSize(const fs::path& folder, uint64_t unit) {
  if (!erasable(folder)) return 0;
  if (unit <= 1) return PathUtil::DirectorySize(folder, false);
  uint64_t total = 0;
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!fs::is_regular_file(it->symlink_status(ec))) continue;
    const uintmax_t n = fs::file_size(it->path(), ec);
    if (!ec) total += PathUtil::AllocatedSize(n, unit);
  }
  return total;
}

namespace {
// The lexical form without a trailing separator, so that spellings of one folder compare equal.
std::string plainForm(const fs::path& p) {
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && (text.back() == '/' || (text.back() == '.' && text[text.size() - 2] == '/')))
    text.pop_back();
  return text;
}
}  // namespace

fs::path WriterBase::linkOnTheWay(const fs::path& root, const fs::path& folder) {
  const std::string top = plainForm(root);
  const std::string below = plainForm(folder);
  const std::string prefix = top == "/" ? top : top + "/";
  if (below != top && below.compare(0, prefix.size(), prefix) != 0) return folder;
  boost::system::error_code ec;
  fs::path at(top);
  for (const fs::path& part : fs::path(below.substr(below == top ? below.size() : prefix.size() - 1))) {
    if (part == "/" || part == "." || part.empty()) continue;
    if (part == "..") return folder;
    at /= part;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (fs::is_symlink(st)) return at;
    if (!fs::exists(st)) return {};
  }
  if (!fs::is_directory(fs::symlink_status(at, ec))) return {};
  // The walk does not follow links, so each one is seen once, where it stands.
  for (fs::recursive_directory_iterator it(at, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_symlink(it->symlink_status(ec))) return it->path();
  return {};
}

bool WriterBase::isSafeRelative(const std::string& dir) {
  const fs::path p(dir);
  if (p.has_root_path() || dir.find('\\') != std::string::npos) return false;
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

void WriterBase::DirsErase(const fs::path& folder) {
  boost::system::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  if (!erasable(folder)) {
    logger()->LogFmt(LL_DBG1, "", "DirsErase skipped for root path: '%s'", folder.string().c_str());
    return;
  }
  const boost::uintmax_t count = fs::remove_all(folder, ec);
  if (count != 0)
    logger()->LogFmt(LL_INFO, "", "Deleted %d files prior to transferring from: '%s'",
                     static_cast<int>(count), folder.string().c_str());
}

void WriterBase::clearfileflags(fs::path folder) {
  boost::system::error_code ec;
  // A link is not followed, neither here nor below (the walk does not enter one).
  if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec))) return;
  FileUtil::clearFileAttributes(folder);
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    FileUtil::clearFileAttributes(it->path());
}

bool WriterBase::isZipFile(const fs::path& file) {
  std::string name = file.string();
  for (char& c : name)
    if (c == '\\') c = '/';
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  char head[2] = {0, 0};
  const size_t got = std::fread(head, 1, 2, f);
  std::fclose(f);
  return got == 2 && head[0] == 'P' && head[1] == 'K';
}

std::vector<ZArchive::ZA_FILE_INFO> WriterBase::listEntries(const fs::path& archive) {
  std::vector<ZArchive::ZA_FILE_INFO> entries;
  if (ZArchive(nullptr).GetArchiveFileInfo(archive.string().c_str(), entries) == 1)
    logger()->LogFmt(LL_ERROR, "", "Couldn't read file: '%s'", archive.string().c_str());
  return entries;
}

uint64_t WriterBase::freeBytesNow(const Device& device) {
  uint64_t bytes = 0;
  const DeviceFileSystem* volume = dynamic_cast<const DeviceFileSystem*>(&device);
  if (volume != nullptr && volume->availableBytesNow(bytes)) return bytes;
  return device.getFreeSizeBytes();
}

namespace {

// `p` is `top` or lies below it, told by the names alone.
bool under(const fs::path& p, const fs::path& top) {
  auto a = p.begin();
  for (auto b = top.begin(); b != top.end(); ++b, ++a)
    if (a == p.end() || *a != *b) return false;
  return true;
}

bool underAny(const fs::path& p, const std::vector<fs::path>& tops) {
  for (const fs::path& t : tops)
    if (under(p, t)) return true;
  return false;
}

// What the erase of `p` frees: its files (not what links name) in whole units.
uint64_t erasedUnits(const fs::path& p, uint64_t unit) {
  boost::system::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (fs::is_regular_file(st)) {
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : PathUtil::AllocatedSize(n, unit);
  }
  return fs::is_directory(st) ? WriterBase::erasableSize(p, unit) : 0;
}

}  // namespace

WriterBase::UnpackRoom WriterBase::unpackRoom(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                                              const fs::path& stage, const std::vector<fs::path>& erased,
                                              uint64_t unit) {
  UnpackRoom room;
  const fs::path base(plainForm(stage));
  std::vector<fs::path> gone;
  for (const fs::path& e : erased) {
    room.freed += erasedUnits(e, unit);
    gone.emplace_back(plainForm(e));
  }
  const uint64_t folderUnit = std::max<uint64_t>(unit, 1);
  // The staging folder's own missing levels, and the folder again after its erase.
  unsigned missing = 0;
  PathUtil::ExistingAncestor(stage, &missing);
  if (missing == 0 && underAny(base, gone)) missing = 1;
  room.required += missing * folderUnit;

  std::set<fs::path> folders, files;
  boost::system::error_code ec;
  for (const auto& e : entries) {
    std::vector<std::string> parts;
    std::string file;
    if (!ZArchive::EntryTarget(e.name, parts, file)) continue;
    fs::path at = base;
    for (const std::string& part : parts) {
      at /= part;
      if (!folders.insert(at).second) continue;
      if (underAny(at, gone) || !fs::exists(fs::symlink_status(at, ec))) room.required += folderUnit;
    }
    if (file.empty()) continue;
    room.required += PathUtil::AllocatedSize(e.uncompressedSize, unit);
    at /= file;
    // A file the unpack overwrites gives its room back, unless the erase counted it already.
    if (!files.insert(at).second || underAny(at, gone)) continue;
    if (!fs::is_regular_file(fs::symlink_status(at, ec))) continue;
    const uintmax_t n = fs::file_size(at, ec);
    if (!ec) room.freed += PathUtil::AllocatedSize(n, unit);
  }
  return room;
}

bool WriterBase::isSizeCheckOK(const fs::path& zip, const std::string& mediaId, const fs::path& stage,
                               const std::vector<fs::path>& erased) {
  if (!isZipFile(zip)) {
    logger()->LogFmt(LL_ERROR, "", "expected a .zip file for:%s", zip.string().c_str());
    return false;
  }
  const std::vector<ZArchive::ZA_FILE_INFO> entries = listEntries(zip);
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
  if (!device) {
    logger()->Log(LL_ERROR, "", "Unable to find device: " + mediaId);
    throw std::runtime_error("Device not available. Please try again.");
  }
  // Files take whole units of the medium, which large clusters make far more than their bytes.
  const uint64_t unit = PathUtil::AllocationUnit(PathUtil::ExistingAncestor(stage));
  const UnpackRoom room = unpackRoom(entries, stage, erased, unit);
  const uint64_t available = freeBytesNow(*device) + room.freed;
  if (available < room.required) {
    logger()->LogFmt(LL_ERROR, "",
                     "Media '%s' is not large enough. %llu bytes required but only %llu bytes found.",
                     device->getRootPath().c_str(), static_cast<unsigned long long>(room.required),
                     static_cast<unsigned long long>(available));
    return false;
  }
  return true;
}

int WriterBase::crc_callback(void* info, uint64_t done, uint64_t) {
  if (done == 0 || info == nullptr) return 0;
  const SvcInfo& svc = *static_cast<const SvcInfo*>(info);
  if (stats* hub = stats::Instance()) hub->setEvent(done, svc.unique_service_id, svc.version, "", "");
  return 0;
}
