#include "Device.h"

#include "CalcCRC.h"
#include "PathUtil.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

namespace fs = boost::filesystem;

namespace {

const char* const kReadTag = "metaData::updateMetaData";

bool somethingAt(const std::string& path) {
  boost::system::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Only a volume other than the start-up disk carries a metadata file. Without
// a root the file's name would be taken from the working folder.
bool Device::takesMetaData() {
  return deviceType == DT_FILESYSTEM && !isSystemDrive() && !getRootPath().empty();
}

void Device::removeMetaDataFile(const std::string& file) {
  FileUtil::clearFileAttributes(file);
  // unlink, never rmdir: a folder named like the file is not ours to remove.
  if (::unlink(file.c_str()) == 0) {
    wisplog::GetInstance()->LogFmt(LL_DBG1, "delMetaDataFile()", "metadata file removed %s", file.c_str());
  } else {
    const int err = errno;
    wisplog::GetInstance()->LogFmt(LL_DBG1, "delMetaDataFile()",
                                   "metadata file removal failed %s  reason: %s", file.c_str(),
                                   std::strerror(err));
  }
}

void Device::delMetaDataFile() {
  const std::string root = getRootPath();
  if (deviceType != DT_FILESYSTEM || root.empty()) return;
  removeMetaDataFile(metaData::appendPath(root, ".kel"));
  // A read of the file that began before is no longer what the medium holds.
  std::lock_guard<std::mutex> lock(metaDataMutex);
  ++recordChanges_;
}

void Device::updateMetaData() {
  if (!takesMetaData()) return;
  uint64_t seen = 0;
  {
    std::lock_guard<std::mutex> lock(metaDataMutex);
    seen = recordChanges_;
  }
  // Read outside the lock and put in place whole: the others never see a list
  // half gone, and a read older than the latest write of the record is dropped.
  MetaDataRead read;
  readMetaData(read);
  std::lock_guard<std::mutex> lock(metaDataMutex);
  if (seen != recordChanges_) return;
  rawMetaData = std::move(read.raw);
  metaDataList = std::move(read.list);
  metaDataDir = std::move(read.dir);
}

void Device::readMetaData(MetaDataRead& read) {
  // A file staged for the current transfer wins over the root's; no stage
  // folder must not mean the working folder.
  std::string folder = getStageDir();
  std::string file = metaData::appendPath(folder, ".kel");
  if (folder.empty() || !somethingAt(file)) {
    folder = getRootPath();
    file = metaData::appendPath(folder, ".kel");
    if (!somethingAt(file)) {
      wisplog::GetInstance()->LogFmt(LL_DBG2, kReadTag, "couldn't find metadata file: '%s'", file.c_str());
      return;
    }
  }
  // A folder of that name is the user's, not a record: the medium is listed without one.
  boost::system::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) {
    wisplog::GetInstance()->LogFmt(LL_DBG2, kReadTag, "metadata file is no regular file: '%s'", file.c_str());
    return;
  }
  FileUtil::clearFileAttributes(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int err = errno;
    wisplog::GetInstance()->LogFmt(LL_DBG2, kReadTag, "metadata file open error: '%s'  error reason: '%s'",
                                   file.c_str(), std::strerror(err));
    return;
  }
  FileUtil::setFileAttributesHidden(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (text.size() < 8) {
    wisplog::GetInstance()->Log(LL_WARN, kReadTag, "Meta data string empty.");
    return;
  }
  bool valid = false;
  metaData::MetaDataList list;
  try {
    valid = metaData::ismetaDataFileValid(text);
    if (valid) list = metaData::jsonToMetaDataList(text);
  } catch (const std::exception& e) {
    // Not ours to remove: the medium is shown as one without a record.
    std::lock_guard<std::mutex> lock(metaDataMutex);
    if (badMetaDataLogged_ != text) {
      badMetaDataLogged_ = text;
      wisplog::GetInstance()->Log(LL_WARN, kReadTag, "Ignoring the metadata file " + file + ": " + e.what());
    }
    return;
  }
  if (valid) {
    read.raw = text;
    read.list = std::move(list);
    read.dir = folder;
    return;
  }
  wisplog::GetInstance()->Log(LL_DBG1, kReadTag,
                              "The metadata file does not pass its integrity checks. Removing the file.");
  removeMetaDataFile(file);
}

metaData::ReadBack Device::readBack(metaData::FileData& file, const std::string& root) {
  return metaData::readBackFile(file, root);
}

bool Device::carryOver(metaData::ServiceMetaData& entry, const std::string& root,
                       const metaData::ChangedPaths& changed, bool* whole) {
  std::vector<metaData::FileData> kept;
  for (metaData::FileData& file : entry.files) {
    // A path that climbs off the medium is checked, and so refused.
    const bool touched =
        metaData::climbsOutOfRoot(file.fp) || changed.covers(metaData::appendPath(root, file.fp));
    if (!touched || metaData::isfileOK(file, root)) kept.push_back(std::move(file));
  }
  if (whole != nullptr) *whole = kept.size() == entry.files.size();
  entry.files = std::move(kept);
  if (!entry.files.empty()) return true;
  wisplog::GetInstance()->Log(LL_DBG1, "metadata",
                              "None of the recorded files is on the medium any more: " + entry.toString());
  return false;
}

bool Device::addServiceMeta(metaData::ServiceMetaData entry) {
  return addServiceMeta(std::move(entry), metaData::ChangedPaths::everywhere());
}

bool Device::addServiceMeta(metaData::ServiceMetaData entry, metaData::ChangedPaths changed) {
  if (!takesMetaData()) return true;
  updateMetaData();

  // The medium is read back before the lock: the sign-in and
  // the sync wait for that lock while they hold the device list.
  const std::string root = getRootPath();
  std::vector<metaData::FileData> kept;
  for (metaData::FileData& file : entry.files) {
    changed.add(file.fullPath);
    const metaData::ReadBack r = readBack(file, root);
    const std::string path = metaData::appendPath(root, file.fp);
    if (r == metaData::ReadBack::ok) {
      kept.push_back(std::move(file));
    } else if (r == metaData::ReadBack::missing) {
      wisplog::GetInstance()->Log(LL_DBG1, "Device::addServiceMeta",
                                  "File is missing (" + path + ") for " + entry.toString());
    } else if (r == metaData::ReadBack::notRegular) {
      // A link too: what it leads to is not the medium's.
      wisplog::GetInstance()->Log(LL_INFO, "", "Skipping meta data on non-regular file: " + path);
    } else if (r == metaData::ReadBack::offMedium) {
      wisplog::GetInstance()->Log(LL_INFO, "", "Skipping meta data on a file off the medium: " + path);
    } else {
      // Flushed already: a read error now is the medium's, and the transfer must not count.
      wisplog::GetInstance()->Log(LL_ERROR, "", "A written file does not read back from the medium: " + path);
      throw ReadBackFailed(path);
    }
  }
  entry.files = std::move(kept);
  if (entry.files.empty())
    wisplog::GetInstance()->Log(LL_WARN, "metadata", "No files found for " + entry.toString());
  return rewriteRecord(&entry, changed, root);
}

bool Device::dropChangedMeta(const metaData::ChangedPaths& changed) {
  if (!takesMetaData() || changed.empty()) return true;
  updateMetaData();
  return rewriteRecord(nullptr, changed, getRootPath());
}

bool Device::rewriteRecord(metaData::ServiceMetaData* fresh, const metaData::ChangedPaths& changed,
                           const std::string& root) {
  const bool adding = fresh != nullptr && !fresh->files.empty();
  // The other services' entries keep their files where the transfer changed
  // nothing as they stand, and the others only when still as recorded. Checked
  // outside the lock; an entry that appears meanwhile is checked in another round.
  const auto replaced = [&](const metaData::ServiceMetaData& old) {
    return adding && (old.u == fresh->u || old.s == fresh->s);
  };
  const auto keyOf = [](const metaData::ServiceMetaData& e) { return metaData::metaDataListTojson({e}); };
  struct Checked {
    bool keep;
    bool whole;
    metaData::ServiceMetaData entry;
  };
  std::map<std::string, Checked> checked;
  for (;;) {
    std::vector<metaData::ServiceMetaData> unchecked;
    {
      std::lock_guard<std::mutex> lock(metaDataMutex);
      for (const metaData::ServiceMetaData& old : metaDataList)
        if (!replaced(old) && !checked.count(keyOf(old))) unchecked.push_back(old);
      if (unchecked.empty()) {
        // Under the lock only the merge and the write of the record.
        bool same = fresh == nullptr;
        metaData::MetaDataList list;
        for (const metaData::ServiceMetaData& old : metaDataList) {
          if (replaced(old)) continue;
          const Checked& c = checked.at(keyOf(old));
          if (c.keep) list.push_back(c.entry);
          same = same && c.keep && c.whole;
        }
        // A failed transfer that spoiled no entry leaves the record as it is.
        if (same) return true;
        if (adding) list.push_back(std::move(*fresh));
        const std::string folder = fresh != nullptr || metaDataDir.empty() ? root : metaDataDir;
        int err = 0;
        if (!metaData::writemetaDataFile(metaData::metaDataListTojson(list), folder, &err)) {
          // The old file is still whole: the list keeps telling what the medium holds.
          wisplog::GetInstance()->Log(
              LL_DBG1, "metadata",
              std::string("ERROR: The metadata file was not created: ") + std::strerror(err));
          return false;
        }
        metaDataList = std::move(list);
        metaDataDir = folder;
        ++recordChanges_;
        return true;
      }
    }
    for (metaData::ServiceMetaData& old : unchecked) {
      const std::string key = keyOf(old);
      bool whole = true;
      const bool keep = carryOver(old, root, changed, &whole);
      checked.emplace(key, Checked{keep, whole, std::move(old)});
    }
  }
}
