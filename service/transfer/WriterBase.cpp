#include "WriterBase.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include <sys/stat.h>

#include "Device.h"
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

uint64_t WriterBase::erasableSize(const fs::path& folder) {
  return erasable(folder) ? PathUtil::DirectorySize(folder, false) : 0;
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
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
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

bool WriterBase::isSizeCheckOK(const fs::path& zip, const std::string& mediaId) {
  if (!isZipFile(zip)) {
    logger()->LogFmt(LL_ERROR, "", "expected a .zip file for:%s", zip.string().c_str());
    return false;
  }
  uint64_t required = 0;
  std::vector<std::string> names;
  for (const auto& e : listEntries(zip)) {
    required += e.uncompressedSize;
    names.push_back(e.name);
  }
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(mediaId);
  if (!device) {
    logger()->Log(LL_ERROR, "", "Unable to find device: " + mediaId);
    throw std::runtime_error("Device not available. Please try again.");
  }
  const uint64_t available = device->getFreeSizeBytes() + device->getFreeableSize(names);
  if (available < required) {
    logger()->LogFmt(LL_ERROR, "",
                     "Media '%s' is not large enough. %llu bytes required but only %llu bytes found.",
                     device->getRootPath().c_str(), static_cast<unsigned long long>(required),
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
