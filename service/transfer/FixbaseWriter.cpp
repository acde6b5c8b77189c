#include "FixbaseWriter.h"

#include <boost/filesystem.hpp>
#include <set>
#include <stdexcept>

#include "ActiveUserList.h"
#include "CalcCRC.h"
#include "LineupNeighbours.h"
#include "PathComponent.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "ZArchive.h"
#include "getdevices.h"
#include "primuselite.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kInvalidSource =
    "Invalid source file for transferring. Try redownloading the service and if that does not fix the issue "
    "contact Quorvane technical support.";

void report(ServiceLine& line, uint64_t bytes) {
  if (stats* hub = stats::Instance()) hub->setEvent(bytes, line.unique_service_id(), line.version, "", "");
}

// Passes a pass's progress on to the hub once per step and at the end: the
// CRC and unzip callbacks come every 8 or 16 KiB, and a hub report for each
// (with the listeners it wakes) costs more than writing the block.
class ProgressStep {
 public:
  explicit ProgressStep(ServiceLine& line) : line_(line) {}
  void operator()(uint64_t done, uint64_t total) {
    if (done == 0 || (done < total && done - reported_ < kStep)) return;
    reported_ = done;
    report(line_, done);
  }

 private:
  static constexpr uint64_t kStep = 1 << 20;
  ServiceLine& line_;
  uint64_t reported_ = 0;
};

int crcProgress(void* ctx, uint64_t done, uint64_t total) {
  if (ctx != nullptr) (*static_cast<ProgressStep*>(ctx))(done, total);
  return 0;
}

}  // namespace

std::set<fs::path> FixbaseWriter::fixbaseEraseSet(const fs::path& archive, const fs::path& stage) {
  std::set<fs::path> folders;
  for (const auto& e : listEntries(archive)) {
    const std::string::size_type cut = e.name.find_first_of("/\\");
    if (cut == std::string::npos) continue;
    const std::string first = e.name.substr(0, cut);
    // Names inside the archive decide nothing outside the staging folder.
    if (first.empty() || first == "." || first == ".." || first.find(':') != std::string::npos) continue;
    folders.insert(stage / first);
  }
  return folders;
}

void FixbaseWriter::fixbaseErase(const fs::path& archive, const fs::path& stage) {
  boost::system::error_code ec;
  for (const auto& f : fixbaseEraseSet(archive, stage)) fs::remove_all(f, ec);
}

int FixbaseWriter::ZipProgressCB(void* step, const char*, uint64_t done, uint64_t total) {
  return crcProgress(step, done, total);
}

bool FixbaseWriter::UnzipTo(const std::string& archive, const std::string& target, ServiceLine& line,
                            std::vector<std::string>* written) {
  ZArchive zip(wisplog::GetInstance()->GetILog());
  ProgressStep step(line);
  const int rc = zip.UnzipAll(archive.c_str(), target.c_str(), &FixbaseWriter::ZipProgressCB, &step);
  if (written != nullptr) *written = zip.Written();
  if (rc == 0) return true;
  logger()->LogFmt(LL_ERROR, "", "Unzip failed [%d]: [%s]->[%s]", rc, archive.c_str(), target.c_str());
  return false;
}

namespace {

// Removes what a failed unpack made below `target`, newest first: its files and
// the folders it created, which are empty then unless someone else wrote there.
void removeWritten(const fs::path& target, const std::vector<std::string>& written) {
  boost::system::error_code ec;
  for (auto it = written.rbegin(); it != written.rend(); ++it) fs::remove(target / *it, ec);
}

// Removes the `levels` innermost folders of `folder` that the transfer made, when they are empty.
void removeMadeFolders(fs::path folder, unsigned levels) {
  boost::system::error_code ec;
  for (; levels > 0 && !folder.empty(); --levels, folder = folder.parent_path())
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);
}

const char* const kClash =
    "The medium holds a file where the data needs a folder, or a folder where it needs a file.";
const char* const kMisconfigured = "Primus Elite transferring stopped. Service is mis-configured.";

}  // namespace

int FixbaseWriter::Program(ServiceLine& line) {
  if (line.coverages().empty())
    throw std::runtime_error("Service (" + line.toString() + ") has no coverage.");
  const ServiceLine::Coverage& cov = line.coverages().front();
  const fs::path archive = cov.getFileNamePath();
  boost::system::error_code ec;
  if (!fs::is_regular_file(archive, ec)) {
    SetErrorMsg("Missing source file for transferring.");
    logger()->LogFmt(LL_WARN, "", "Source file (%s) is not a regular file for %s.", archive.string().c_str(),
                     line.toString().c_str());
    return 1;
  }
  // The download's reading of the text: what it verified, this verifies.
  const uint32_t expected = ServiceLine::crcStringToNum(cov.file_crc);
  uint64_t total = 0;
  if (ZArchive(nullptr).GetTotalUncompressedSize(archive.string().c_str(), total) != 0) {
    logger()->LogFmt(LL_ERROR, "", "Unable to get uncompressed file size for %s.", archive.string().c_str());
    total = static_cast<uint64_t>(cov.file_size);
  }
  const std::string media = line.mediaId();
  const boost::shared_ptr<Device> device = getdevices::Instance()->getById(media);
  if (!device) {
    SetErrorMsg("Unable to find device.");
    return 7;
  }
  line.addBracket(3, 0, 20);
  line.addBracket(4, 20, 21);
  line.addBracket(5, 21, 70);
  line.addBracket(6, 70, 95);
  line.addBracket(9, 95, 100);
  stats::INIT_DATA init;
  init.message = "Pre-transferring verify";
  init.mediaID = media;
  init.state = 3;
  line.initProgBar(init);

  ProgressStep crcStep(line);
  if (expected != 0 && CalcCRC::CalcFileCRC32(archive.string().c_str(), crcProgress, &crcStep) != expected) {
    SetErrorMsg(kInvalidSource);
    logger()->LogFmt(LL_WARN, "", "Invalid source file or hash for transferring. %d %s",
                     static_cast<int32_t>(expected), archive.string().c_str());
    fs::remove(archive);
    return 3;
  }
  line.changeBracketInfo(4, "Pre-transferring erasing", total, 0);
  if (!isZipFile(archive)) {
    SetErrorMsg("The downloaded service is not a zip archive.");
    logger()->LogFmt(LL_ERROR, "", "expected a .zip file for:%s", archive.string().c_str());
    return 1;
  }

  // Every check comes before the erase, so a transfer that cannot succeed
  // leaves the medium as it was.
  const std::string stageRoot = LineupNeighbours::current().stageDir(media);
  if (stageRoot.empty()) {
    SetErrorMsg("Unable to find device.");
    return 7;
  }
  fs::path stage(stageRoot);
  if (line.destination_dir.size() > 2) {
    // A value from the maker becomes a path only inside the medium.
    if (!isSafeRelative(line.destination_dir)) {
      SetErrorMsg("Invalid destination folder for this service.");
      logger()->LogFmt(LL_ERROR, "", "Unsafe destination_dir '%s' for %s.", line.destination_dir.c_str(),
                       line.toString().c_str());
      return -1;
    }
    stage /= line.destination_dir;
  }
  const bool flatpack = line.hasCustomProcess("oem_honeywell_elite_flatpack");
  fs::path unpack = stage;
  if (flatpack) {
    // A flat pack fills the medium's root and nothing else.
    if (!primuselite().validateDestDir(stage.string())) {
      SetErrorMsg(kMisconfigured);
      return -1;
    }
    // The line's id names a folder: it must stay one name inside the temp folder.
    const std::string id = line.getID();
    if (!isPlainPathComponent(id)) {
      SetErrorMsg("Transfer unpacking failed");
      logger()->LogFmt(LL_ERROR, "", "Unsafe service id '%s' for an unpack folder.", id.c_str());
      return -1;
    }
    unpack = fs::path(ActiveUserList::instance()->getTempDirectory()) / id;
  }
  // Members that cannot be listed cannot be unpacked either.
  std::vector<ZArchive::ZA_FILE_INFO> entries;
  if (!listEntries(archive, entries)) {
    SetErrorMsg(kInvalidSource);
    return 3;
  }
  for (const auto& e : entries) {
    std::vector<std::string> folders;
    std::string file;
    if (ZArchive::EntryTarget(e.name, folders, file)) continue;
    SetErrorMsg("Transfer unpacking failed");
    logger()->LogFmt(LL_ERROR, "", "The archive %s names a path off its folder: '%s'",
                     archive.string().c_str(), e.name.c_str());
    return -1;
  }
  // Where the unpack writes and the erase removes: a link there leads off the
  // medium, or onto what this service does not own.
  const fs::path link = linkOnTheWay(device->getRootPath(), stage);
  if (!link.empty()) {
    logger()->LogFmt(LL_WARN, "", "Navigation transfer refuses the link on the medium [%s]",
                     link.string().c_str());
    SetErrorMsg("The medium holds a link where the data goes; links on a medium are not followed.");
    return 7;
  }
  if (flatpack) {
    // The medium's list is merged after the unpack; one the merge refuses (one beyond any list's
    // size) refuses the transfer before the erase.
    try {
      primuselite::ELITE_MANIFEST listed;
      primuselite().readManifestFile(stage / "filelist.txt", listed);
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "failure reason: %s", e.what());
      return -1;
    }
  }
  const bool erase = line.hasCustomProcess("oem_erase_old_dir");
  const bool eraseChildren = line.destination_dir.size() <= 2;
  std::vector<fs::path> erased;
  if (erase && eraseChildren) {
    for (const fs::path& f : fixbaseEraseSet(archive, stage)) erased.push_back(f);
  } else if (erase && !isRootFolder(stage)) {
    erased.push_back(stage);
  }
  if (!flatpack) {
    // The unpack replaces neither a file by a folder nor a folder by a file.
    const fs::path clash = memberClash(entries, stage, erased);
    if (!clash.empty()) {
      logger()->LogFmt(LL_WARN, "", "Navigation transfer: the medium holds [%s], which the data replaces",
                       clash.string().c_str());
      SetErrorMsg(kClash);
      return 7;
    }
  }
  if (!isSizeCheckOK(archive, media, stage, erased)) {
    SetErrorMsg("Not enough free space on media.");
    return 5;
  }
  report(line, total / 2);

  // The medium's record re-reads only what the erase removes and the unpack writes.
  for (const fs::path& f : erased) line.changedPaths().push_back(f.string());
  for (const auto& e : entries)
    if (!e.name.empty()) line.changedPaths().push_back((stage / e.name).string());
  if (flatpack) line.changedPaths().push_back((stage / "filelist.txt").string());
  unsigned madeLevels = 0;
  PathUtil::ExistingAncestor(stage, &madeLevels);
  if (flatpack) PathUtil::Remove(unpack);  // what an interrupted run left must not reach this medium
  fs::create_directories(stage, ec);
  if (erase) {
    if (eraseChildren)
      fixbaseErase(archive, stage);
    else
      DirsErase(stage);
    fs::create_directories(stage, ec);
  }
  clearfileflags(stage);
  report(line, total);
  line.changeBracketInfo(5, "Transferring", total, 0);

  const PathUtil::AutoRm temporary(flatpack ? unpack : fs::path());
  std::vector<std::string> written;
  if (!UnzipTo(archive.string(), unpack.string(), line, &written)) {
    // Only what this transfer wrote goes: the medium's other files stay.
    if (!flatpack) {
      removeWritten(unpack, written);
      removeMadeFolders(stage, madeLevels);
    }
    SetErrorMsg("Transfer unpacking failed");
    return -1;
  }
  for (const auto& e : entries) {
    if (e.name.empty()) continue;
    line.writtenFiles().emplace_back((stage / e.name).string(), e.uncompressedSize,
                                     CalcCRC::crcToString(static_cast<uint32_t>(e.crc)));
  }
  line.changeBracketInfo(6, "Transfer finalizing", total, 0);
  int result = 0;
  if (flatpack && !primuselite().CreateManifest(unpack.string(), stage.string())) result = -1;
  report(line, total);
  return result;
}
