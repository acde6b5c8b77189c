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
  if (!fs::is_regular_file(fs::status(file, ec))) {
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

bool Device::addServiceMeta(metaData::ServiceMetaData entry) {
  if (!takesMetaData()) return true;
  updateMetaData();

  std::lock_guard<std::mutex> lock(metaDataMutex);
  metaDataDir = getRootPath();
  std::vector<metaData::FileData> kept;
  for (metaData::FileData& file : entry.files) {
    file.fp = file.fullPath.compare(0, metaDataDir.size(), metaDataDir) == 0
                  ? file.fullPath.substr(metaDataDir.size())
                  : file.fullPath;
    const std::string path = metaData::appendPath(metaDataDir, file.fp);
    if (!somethingAt(path)) {
      wisplog::GetInstance()->Log(LL_DBG1, "Device::addServiceMeta",
                                  "File is missing (" + path + ") for " + entry.toString());
      continue;
    }
    boost::system::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec))) {
      wisplog::GetInstance()->Log(LL_INFO, "", "Skipping meta data on non-regular file: " + path);
      continue;
    }
    const int64_t size = FileUtil::getFileSize(path);
    file.fs = size > 0 ? static_cast<uint64_t>(size) : 0;
    file.sh = CalcCRC::crcToString(CalcCRC::CalcPartFileCRC32Q(path, 8));
    file.fh = file.fs > metaData::kMaxFullCrcSize
                  ? std::string()
                  : CalcCRC::crcToString(CalcCRC::CalcFileCRC32Q(path.c_str(), 0, nullptr, nullptr));
    kept.push_back(std::move(file));
  }
  entry.files = std::move(kept);

  const metaData::MetaDataList onMedium = metaDataList;
  if (entry.files.empty()) {
    wisplog::GetInstance()->Log(LL_WARN, "metadata", "No files found for " + entry.toString());
  } else {
    // One entry per service and one per service type.
    std::vector<metaData::ServiceMetaData> list;
    for (auto& old : metaDataList) {
      if (old.u != entry.u && old.s != entry.s) list.push_back(std::move(old));
    }
    list.push_back(std::move(entry));
    metaDataList = std::move(list);
  }
  int err = 0;
  if (metaData::writemetaDataFile(metaData::metaDataListTojson(metaDataList), metaDataDir, &err)) return true;
  // The old file is still whole: the list keeps telling what the medium holds.
  metaDataList = onMedium;
  wisplog::GetInstance()->Log(LL_DBG1, "metadata",
                              std::string("ERROR: The metadata file was not created: ") + std::strerror(err));
  return false;
}
