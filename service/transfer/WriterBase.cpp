#include "WriterBase.h"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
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
  if (!listEntries(archive, entries)) entries.clear();
  return entries;
}

bool WriterBase::listEntries(const fs::path& archive, std::vector<ZArchive::ZA_FILE_INFO>& entries) {
  const int rc = ZArchive(nullptr).GetArchiveFileInfo(archive.string().c_str(), entries);
  if (rc == ZArchive::ZA_SUCCESS) return true;
  logger()->LogFmt(LL_ERROR, "", "Couldn't read file: '%s' [%s]", archive.string().c_str(),
                   ZArchive::ErrorCodeStr(rc).c_str());
  return false;
}

uint64_t WriterBase::freeBytesNow(const Device& device) {
  uint64_t bytes = 0;
  const DeviceFileSystem* volume = dynamic_cast<const DeviceFileSystem*>(&device);
  if (volume != nullptr && volume->availableBytesNow(bytes)) return bytes;
  return device.getFreeSizeBytes();
}

uint64_t WriterBase::allocationUnitOn(const Device& device, const fs::path& folder) {
  uint64_t unit = PathUtil::AllocationUnit(PathUtil::ExistingAncestor(folder));
  DeviceFileSystem::Room figures;
  const DeviceFileSystem* volume = dynamic_cast<const DeviceFileSystem*>(&device);
  // A FUSE FAT driver reports blocks smaller than the clusters files take.
  if (volume != nullptr && volume->roomNow(figures)) unit = std::max(unit, figures.unit);
  return unit;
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

bool present(const fs::path& p) {
  boost::system::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Paths spelled as the file system lists them. On a medium that ignores letter
// case "NAVDB" and "navdb" name one folder, and only its listing tells which
// spelling it has; the inode numbers a FUSE driver gives the two differ.
class ListedNames {
 public:
  // Above `top` (when not empty) paths are taken as spelled.
  explicit ListedNames(fs::path top) : top_(std::move(top)) {}

  fs::path spelling(const fs::path& p) {
    const fs::path parent = p.parent_path();
    if (p == top_ || parent.empty() || parent == p || !p.has_filename()) return p;
    const auto known = spellings_.find(p);
    if (known != spellings_.end()) return known->second;
    const fs::path folder = spelling(parent);
    const std::string name = p.filename().string();
    fs::path listed = folder / name;
    if (present(listed)) {
      const std::vector<std::string>& names = listing(folder);
      // There, but not under that spelling: the file system matched it ignoring case.
      if (std::find(names.begin(), names.end(), name) == names.end())
        for (const std::string& n : names)
          if (boost::algorithm::iequals(n, name)) listed = folder / n;
    }
    return spellings_[p] = listed;
  }

  const std::vector<std::string>& listing(const fs::path& folder) {
    const auto known = listings_.find(folder);
    if (known != listings_.end()) return known->second;
    std::vector<std::string>& names = listings_[folder];
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  }

 private:
  fs::path top_;
  std::map<fs::path, std::vector<std::string>> listings_;
  std::map<fs::path, fs::path> spellings_;
};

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

// The existing paths of `erased` as listed, without those inside another of them.
std::vector<fs::path> outermost(const std::vector<fs::path>& erased, ListedNames& names) {
  std::vector<fs::path> listed;
  for (const fs::path& e : erased) {
    const fs::path plain(plainForm(e));
    if (present(plain)) listed.push_back(names.spelling(plain));
  }
  std::sort(listed.begin(), listed.end());
  std::vector<fs::path> out;
  for (const fs::path& p : listed)
    if (!underAny(p, out)) out.push_back(p);
  return out;
}

// A name FAT keeps in one record: upper-case 8.3 of the characters it allows.
bool shortName(const std::string& name) {
  const std::string::size_type dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  for (const char c : base + ext)
    if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          std::strchr("!#$%&'()-@^_`{}~", c) != nullptr))
      return false;
  return true;
}

// The records an existing name holds in a FAT folder.
uint64_t heldRecords(const std::string& name) { return shortName(name) ? 1 : 1 + (name.size() + 12) / 13; }

}  // namespace

uint64_t WriterBase::erasableSize(const std::vector<fs::path>& folders, uint64_t unit) {
  ListedNames names{fs::path()};
  uint64_t total = 0;
  for (const fs::path& f : outermost(folders, names)) total += erasableSize(f, unit);
  return total;
}

uint64_t WriterBase::entryRecords(const std::string& name) {
  // Counted in bytes, which bound the UTF-16 units a long name is stored in.
  const uint64_t parts = (name.size() + 12) / 13;
  return std::max<uint64_t>(4, 2 + parts);
}

uint64_t WriterBase::folderEntryBytes(const std::vector<std::string>& names, bool madeNow, uint64_t unit) {
  if (unit <= 1) return 0;
  uint64_t records = madeNow ? 2 * entryRecords(".") : 0;
  for (const std::string& name : names) records += entryRecords(name);
  return records == 0 ? 0 : PathUtil::AllocatedSize(records * 32, unit);
}

fs::path WriterBase::memberClash(const std::vector<ZArchive::ZA_FILE_INFO>& entries, const fs::path& stage,
                                 const std::vector<fs::path>& erased) {
  const fs::path base(plainForm(stage));
  ListedNames names{fs::path()};
  const std::vector<fs::path> gone = outermost(erased, names);
  std::set<fs::path> seen;
  boost::system::error_code ec;
  // What stands there now and stays through the erase.
  const auto standing = [&](const fs::path& p) {
    const fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st) || (!gone.empty() && underAny(names.spelling(p), gone)))
      return fs::file_status(fs::file_not_found);
    return st;
  };
  for (const auto& e : entries) {
    std::vector<std::string> parts;
    std::string file;
    if (!ZArchive::EntryTarget(e.name, parts, file)) continue;
    fs::path at = base;
    for (const std::string& part : parts) {
      at /= part;
      if (!seen.insert(at).second) continue;
      const fs::file_status st = standing(at);
      if (fs::exists(st) && !fs::is_directory(st)) return at;
    }
    if (file.empty()) continue;
    at /= file;
    if (seen.insert(at).second && fs::is_directory(standing(at))) return at;
  }
  return {};
}

WriterBase::UnpackRoom WriterBase::unpackRoom(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                                              const fs::path& stage, const std::vector<fs::path>& erased,
                                              uint64_t unit) {
  Medium medium;
  medium.unit = unit;
  return unpackRoom(entries, stage, erased, medium);
}

WriterBase::UnpackRoom WriterBase::unpackRoom(const std::vector<ZArchive::ZA_FILE_INFO>& entries,
                                              const fs::path& stage, const std::vector<fs::path>& erased,
                                              const Medium& medium) {
  UnpackRoom room;
  const uint64_t unit = medium.unit;
  const fs::path base(plainForm(stage));
  ListedNames names(medium.root.empty() ? fs::path() : fs::path(plainForm(medium.root)));
  const std::vector<fs::path> gone = outermost(erased, names);
  for (const fs::path& g : gone) room.freed += erasedUnits(g, unit);
  // Gone by the time the unpack writes: erased, or inside what is.
  const auto goneThen = [&](const fs::path& p) {
    return !present(p) || (!gone.empty() && underAny(names.spelling(p), gone));
  };

  // Every folder the unpack writes in, with the names it adds there: the
  // staging folder's own missing levels (or the folder again after its erase) first.
  std::map<fs::path, std::set<std::string>> added;
  for (fs::path p = base; !p.empty() && p.has_filename() && goneThen(p); p = p.parent_path()) {
    added[p];
    added[p.parent_path()].insert(p.filename().string());
  }
  std::set<fs::path> files, overwritten;
  boost::system::error_code ec;
  for (const auto& e : entries) {
    std::vector<std::string> parts;
    std::string file;
    if (!ZArchive::EntryTarget(e.name, parts, file)) continue;
    fs::path at = base;
    for (const std::string& part : parts) {
      added[at].insert(part);
      at /= part;
      added[at];
    }
    if (file.empty()) continue;
    added[at].insert(file);
    room.required += PathUtil::AllocatedSize(e.uncompressedSize, unit);
    at /= file;
    // A file the unpack overwrites gives its room back once, unless the erase counted it already.
    if (!files.insert(at).second || !fs::is_regular_file(fs::symlink_status(at, ec))) continue;
    const fs::path listed = names.spelling(at);
    if (underAny(listed, gone) || !overwritten.insert(listed).second) continue;
    const uintmax_t n = fs::file_size(at, ec);
    if (!ec) room.freed += PathUtil::AllocatedSize(n, unit);
  }

  const fs::path root(medium.root.empty() ? fs::path() : fs::path(plainForm(medium.root)));
  for (const auto& folder : added) {
    const bool madeNow = goneThen(folder.first);
    std::vector<std::string> fresh;
    for (const std::string& name : folder.second)
      if (madeNow || goneThen(folder.first / name)) fresh.push_back(name);
    if (medium.rootEntries != 0 && folder.first == root) {
      // A fixed root does not grow: its entries in use, those kept through the erase, and the new ones.
      uint64_t records = 1;  // the volume label
      for (const std::string& name : names.listing(root))
        if (!underAny(root / name, gone)) records += heldRecords(name);
      for (const std::string& name : fresh) records += entryRecords(name);
      room.rootFits = records <= medium.rootEntries;
      continue;
    }
    room.required += folderEntryBytes(fresh, madeNow, unit);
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
  Medium medium;
  medium.root = device->getRootPath();
  medium.unit = PathUtil::AllocationUnit(PathUtil::ExistingAncestor(stage));
  uint64_t free = 0;
  DeviceFileSystem::Room figures;
  const DeviceFileSystem* volume = dynamic_cast<const DeviceFileSystem*>(device.get());
  if (volume != nullptr && volume->roomNow(figures)) {
    medium.unit = std::max(medium.unit, figures.unit);
    medium.rootEntries = figures.rootEntries;
    free = figures.available;
  } else {
    free = device->getFreeSizeBytes();
  }
  const UnpackRoom room = unpackRoom(entries, stage, erased, medium);
  if (!room.rootFits) {
    logger()->LogFmt(
        LL_ERROR, "",
        "Media '%s' is not large enough: the new names need more than the %u entries of its root folder.",
        device->getRootPath().c_str(), medium.rootEntries);
    return false;
  }
  const uint64_t available = free + room.freed;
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
