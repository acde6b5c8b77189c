/*
 * Hands a downloaded application installer over to another process through a shared folder.
 * Program checks the source file's size and CRC, then LaunchApp copies it into the installer
 * folder, verifies the copy from disk and has writeRecord publish a small text record naming it.
 * The old record goes before the copy starts and the new one is written last, so the record acts
 * as the signal that the file is complete. The source is deleted after a successful hand-over, and
 * also when its size or CRC is wrong or LaunchApp reports failure.
 */
#include "AppWriter.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "CalcCRC.h"
#include "ServiceLine.h"
#include "SvcInfo.h"
#include "stats.h"
#include "wispconfig.h"
#include "wispconfigkeys.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kInvalidSource = "Invalid source file for transferring.";
const char* const kTryAgain = "Try the application update again!";

// Writes a file or folder back to its disk; false when that failed.
bool flushed(const fs::path& p) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so a link put in place of the file counts
  // as not flushed.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int rc;
  // A signal can interrupt the sync before it is done, so it is started again.
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // Some file systems answer EINVAL for syncing a folder; that is accepted for folders, but for a
  // file it is a failure.
  const bool ok = rc == 0 || (errno == EINVAL && fs::is_directory(p));
  ::close(fd);
  return ok;
}

// The CRC-32 of what the disk returns for the file, not of pages the copy left in the cache.
uint32_t crcFromDisk(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Dropping cached pages works for pages already written back, so flushed must have run on the
  // file before. If the open fails, the CRC is simply computed without this step.
  if (fd >= 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return CalcCRC::CalcFileCRC32(p.string().c_str(), nullptr, nullptr);
}

}  // namespace

const char* const AppWriter::kRecordName = "installer-ready.txt";

// "/data/kel/write/" gives "/data/kel/installer". Trailing slashes are cut first, because
// otherwise the parent would be the write directory itself.
fs::path AppWriter::installerFolder(const std::string& writeDir) {
  std::string dir = writeDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const fs::path parent = fs::path(dir).parent_path();
  if (parent.empty()) return {};
  return parent / "installer";
}

bool AppWriter::writeRecord(const fs::path& folder, const std::string& fileName, uint64_t size,
                            uint32_t crc) {
  const fs::path part = folder / (std::string(kRecordName) + ".part");
  {
    std::ofstream out(part.string(), std::ios::binary | std::ios::trunc);
    out << "file=" << fileName << "\nsize=" << size << "\ncrc32=" << CalcCRC::crcToString(crc) << "\n";
    // Closed by hand so that an error in writing out the buffer shows in the stream state tested
    // next.
    out.close();
    if (!out) return false;
  }
  // The content has to be on the disk before the rename, or a power cut could leave the final name
  // on an incomplete record.
  if (!flushed(part)) return false;
  // Renamed into place, so the shell never reads half a record.
  boost::system::error_code ec;
  fs::rename(part, folder / kRecordName, ec);
  // The rename is an entry in the folder, so the folder is synced to make it last.
  return !ec && flushed(folder);
}

bool AppWriter::LaunchApp(const fs::path& installer, const SvcInfo& info) {
  wispconfig config;
  const fs::path folder =
      installerFolder(config.getValue(cfgkey::kel_WriteDir.name, cfgkey::kel_WriteDir.def));
  const fs::path target = folder.empty() ? fs::path() : folder / installer.filename();
  boost::system::error_code ec;
  bool copied = false;
  if (!folder.empty()) {
    config.setValue(cfgkey::kel_InstallerDir.name, folder.string(), "", true);
    fs::create_directory(folder, ec);
    // No record may name a file that is not yet (or no longer) the checked one.
    fs::remove(folder / kRecordName, ec);
    // A new file in place of whatever held the name, so a link there leads nowhere.
    fs::remove(target, ec);
    // Earlier errors may be dropped: the copy itself fails when the folder is missing or the
    // target name is still taken.
    ec.clear();
    fs::copy_file(installer, target, fs::copy_options::none, ec);
    // The record names only a copy that is on the disk and reads back as the checked one.
    copied = !ec && fs::is_regular_file(fs::symlink_status(target, ec)) && !ec &&
             fs::file_size(target, ec) == info.file_size && !ec && flushed(target) && flushed(folder) &&
             crcFromDisk(target) == info.file_crc &&
             writeRecord(folder, target.filename().string(), info.file_size, info.file_crc);
    // Removes a partial copy or one that did not verify.
    if (!copied) fs::remove(target, ec);
  }
  if (!copied) {
    logger()->LogFmt(LL_DBG2, "", "failed to copy from:'%s' to:'%s'", installer.string().c_str(),
                     target.string().c_str());
    return true;
  }
  // The source goes only now, when the copy and its record are both on the disk.
  fs::remove(installer, ec);
  logger()->LogFmt(LL_DBG1, "", "Installer is ready for client launch: '%s'", target.string().c_str());
  if (stats* hub = stats::Instance()) hub->setEvent(stats::EV_INSTALLER_READY, info, "");
  logger()->Log(LL_DBG2, "", "LaunchApp call was successful!");
  return false;
}

int AppWriter::Program(ServiceLine& line) {
  SvcInfo info = line.getSvcInfo();
  const fs::path source = info.source_path;
  logger()->LogFmt(LL_INFO, "", "Starting application update %s  %s.", info.avionics_desc.c_str(),
                   info.filename.c_str());
  boost::system::error_code ec;
  const bool exists = fs::exists(source, ec);
  const uint64_t size = exists ? fs::file_size(source, ec) : 0;
  // An expected size of 0 is refused too, so a missing file, whose size is taken as 0, cannot
  // match.
  if (!exists || ec || info.file_size == 0 || size != info.file_size) {
    SetErrorMsg(kInvalidSource);
    logger()->LogFmt(LL_ERROR, "",
                     "AppWriter Program failed due to bad file size.  expected: %llu  actual size:%llu.  "
                     "Removing this bad file.",
                     static_cast<unsigned long long>(info.file_size), static_cast<unsigned long long>(size));
    fs::remove(source);
    return 1;
  }
  // The cheap size test comes first; this one reads the whole file.
  if (CalcCRC::CalcFileCRC32(source.string().c_str(), &WriterBase::crc_callback, &info) != info.file_crc) {
    SetErrorMsg(kInvalidSource);
    logger()->LogFmt(LL_ERROR, "",
                     "AppWriter Program failed due to bad CRC on file: '%s'. Removing this bad file.",
                     source.string().c_str());
    fs::remove(source);
    return 1;
  }
  // Stays 1 on every path except a completed hand-over.
  int answer = 1;
  try {
    // The size and CRC checks follow a symbolic link, this test does not: a link to a good file is
    // refused here and left in place.
    if (fs::is_regular_file(fs::symlink_status(source, ec))) {
      // True means failure here.
      if (LaunchApp(source, info)) {
        SetErrorMsg(kTryAgain);
        fs::remove(source, ec);
        logger()->LogFmt(LL_DBG2, "",
                         "AppWriter failed on application update, cleaning up by removing file from: %s",
                         source.string().c_str());
      } else {
        answer = 0;
      }
    } else {
      SetErrorMsg(kInvalidSource);
    }
  } catch (const std::exception& e) {
    // Nothing was handed over for certain, so the transfer does not count as done.
    SetErrorMsg(kTryAgain);
    logger()->LogFmt(LL_ERROR, "", "Application update error: %s", e.what());
  }
  logger()->LogFmt(LL_INFO, "", "Finishing application update launch %s.", info.avionics_desc.c_str());
  return answer;
}
