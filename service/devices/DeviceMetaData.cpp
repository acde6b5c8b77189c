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
}

void Device::updateMetaData() {
  if (!takesMetaData()) return;
  {
    std::lock_guard<std::mutex> lock(metaDataMutex);
    rawMetaData.clear();
    metaDataList.clear();
    metaDataDir.clear();
  }
  // A file staged for the current transfer wins over the root's; no stage
  // folder must not mean the working folder.
  std::string folder = getStageDir();
  std::string file = metaData::appendPath(folder, ".kel");
  bool inRoot = false;
  if (folder.empty() || !somethingAt(file)) {
    folder = getRootPath();
    file = metaData::appendPath(folder, ".kel");
    inRoot = true;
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
    std::lock_guard<std::mutex> lock(metaDataMutex);
    rawMetaData = text;
    metaDataList = std::move(list);
    metaDataDir = folder;
    return;
  }
  wisplog::GetInstance()->Log(LL_DBG1, kReadTag,
                              "The metadata file does not pass its integrity checks. Removing the file.");
  if (inRoot)
    delMetaDataFile();
  else
    removeMetaDataFile(file);
}

metaData::ReadBack Device::readBack(metaData::FileData& file, const std::string& root) {
  return metaData::readBackFile(file, root);
}

bool Device::carryOver(metaData::ServiceMetaData& entry, const std::string& root) {
  std::vector<metaData::FileData> kept;
  for (metaData::FileData& file : entry.files)
    if (metaData::isfileOK(file, root)) kept.push_back(std::move(file));
  entry.files = std::move(kept);
  if (!entry.files.empty()) return true;
  wisplog::GetInstance()->Log(LL_DBG1, "metadata",
                              "None of the recorded files is on the medium any more: " + entry.toString());
  return false;
}

bool Device::addServiceMeta(metaData::ServiceMetaData entry) {
  if (!takesMetaData()) return true;
  updateMetaData();

  // The medium is read back, up to 100 MiB a file, before the lock: the sign-in and
  // the sync wait for that lock while they hold the device list.
  const std::string root = getRootPath();
  std::vector<metaData::FileData> kept;
  for (metaData::FileData& file : entry.files) {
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
      wisplog::GetInstance()->Log(LL_INFO, "", "Skipping meta data on an unreadable file: " + path);
    }
  }
  entry.files = std::move(kept);
  if (entry.files.empty())
    wisplog::GetInstance()->Log(LL_WARN, "metadata", "No files found for " + entry.toString());

  // The other services' entries stay only with the files still on the medium as
  // recorded (the transfer may have erased them). Checked outside the lock too; an
  // entry that appears meanwhile is checked in another round.
  const auto replaced = [&entry](const metaData::ServiceMetaData& old) {
    return !entry.files.empty() && (old.u == entry.u || old.s == entry.s);
  };
  const auto keyOf = [](const metaData::ServiceMetaData& e) { return metaData::metaDataListTojson({e}); };
  std::map<std::string, std::pair<bool, metaData::ServiceMetaData>> checked;
  for (;;) {
    std::vector<metaData::ServiceMetaData> unchecked;
    {
      std::lock_guard<std::mutex> lock(metaDataMutex);
      for (const metaData::ServiceMetaData& old : metaDataList)
        if (!replaced(old) && !checked.count(keyOf(old))) unchecked.push_back(old);
      if (unchecked.empty()) {
        // Under the lock only the merge and the write of the record.
        metaDataDir = root;
        const metaData::MetaDataList onMedium = metaDataList;
        // One entry per service and one per service type.
        metaData::MetaDataList list;
        for (const metaData::ServiceMetaData& old : metaDataList) {
          if (replaced(old)) continue;
          const auto& c = checked.at(keyOf(old));
          if (c.first) list.push_back(c.second);
        }
        if (!entry.files.empty()) list.push_back(std::move(entry));
        metaDataList = std::move(list);
        int err = 0;
        if (metaData::writemetaDataFile(metaData::metaDataListTojson(metaDataList), metaDataDir, &err))
          return true;
        // The old file is still whole: the list keeps telling what the medium holds.
        metaDataList = onMedium;
        wisplog::GetInstance()->Log(
            LL_DBG1, "metadata",
            std::string("ERROR: The metadata file was not created: ") + std::strerror(err));
        return false;
      }
    }
    for (metaData::ServiceMetaData& old : unchecked) {
      const std::string key = keyOf(old);
      const bool keep = carryOver(old, root);
      checked.emplace(key, std::make_pair(keep, std::move(old)));
    }
  }
}
