/*
 * Writes a chart set, two resource files, two signature lines and the load files into one labelled
 * folder on a medium. A load first makes the checks that touch nothing: label, sources, pack
 * signatures and free space. Then the old folder goes, the copies run on the calling thread while
 * a second thread digests the sources, and crcfiles.txt and the load files are finished last. The
 * label and the disk path are derived again from the service at each use, so its version must not
 * change during a load.
 */
#include "ProlineLoader.h"

#include <boost/filesystem.hpp>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "Arinc665.h"
#include "CalcCRC.h"
#include "ChartFolder.h"
#include "PathUtil.h"
#include "WriterBase.h"
#include "getdevices.h"
#include "stats.h"
#include "wispconfig.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

const char kTag[] = "Proline";
const char kSigTag[] = "getChartsbinSignatures";
// Both keys are written by AddProlineSignatures and looked for by inplaceremove. With a changed
// spelling, lines already in a list under the old one would no longer be found and replaced.
const char kHeaderKey[] = "charts.bin\\header";
const char kTableKey[] = "charts.bin\\filetableentries";
const char kFinalizeFailed[] = "Failed to finalize Proline data";
const int kStateRci = 12;
const int kStateCharts = 7;
// The bytes read and signed as the pack's header; the fields at 8 and 12 that
// getChartsbinSignatures decodes lie inside them.
const size_t kPackHeader = 27;
const size_t kPackEntry = 40;
// The three load files and the two signature lines the load adds.
const uint64_t kLoadFileBytes[] = {1558, 598, 150};
// With eight digits in each CRC the two lines take 30 and 40 bytes, 70 together, so this also
// covers a line end that AddProlineSignatures may have to put before them.
const uint64_t kSignatureBytes = 128;

wisplog* logger() { return wisplog::GetInstance(); }

// The copy callback's context: the service and the bytes of the bracket's files copied
// before this one, so that the bar counts the bracket's bytes, not the current file's.
struct CopyProgress {
  SvcInfo svc;
  uint64_t before = 0;
};

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) fclose(f);
  }
};

// A path as the file system names it, without "." or ".." parts or a closing separator, so
// that two spellings of one folder compare equal.
fs::path Normal(const fs::path& p) {
  boost::system::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and accepts a tail that
  // does not, as with a disk folder before its first load. On an error the path is taken as given
  // and only tidied as text.
  fs::path n = fs::weakly_canonical(p, ec);
  if (ec) n = p;
  std::string s = n.lexically_normal().string();
  // "/media/usb/" loses one character and "/media/usb/." two, and both become "/media/usb". The
  // size tests keep a plain "/" from being emptied.
  while (s.size() > 1 && (s.back() == '/' || (s.size() > 2 && s.compare(s.size() - 2, 2, "/.") == 0)))
    s.erase(s.size() - (s.back() == '/' ? 1 : 2));
  return fs::path(s);
}

// The nearest folder of `p` that exists, where the free space is asked.
uint64_t TreeSize(const fs::path& dir) {
  // A folder that cannot be measured counts as 0 bytes, so load treats an unreadable OEM folder
  // like an empty one, and the room checks expect no space back from it.
  try {
    return PathUtil::DirectorySize(dir, false);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

ProlineLoader::ProlineLoader(SvcInfo& svc)
    : ChartLoader(svc),
      chartFiles_{"airports.dbf", "charts.bin",   "charts.dbf",   "charts.ini", "chrtlink.dbf",
                  "country.dbf",  "coverags.dbf", "crcfiles.txt", "ctypes.dbf", "quorvane.tfl",
                  "quorvane.tls", "lssdef.tcl",   "notams.dbf",   "notams.dbt", "regions.dat",
                  "sbscrips.dbf", "state.dbf"},
      rciFiles_{"rccoltrans.dat", "rcfont.dat"} {}

std::string ProlineLoader::GetVersLabel() {
  std::string v = svc_.display_version;
  // Something must stand before the point and exactly one digit after it: "2301.1" becomes "2301"
  // and "1.2.3" becomes "1.2", while "2301.12" and "2301" stay as they are.
  static const std::regex withPoint("^.+?\\.[0-9]$");
  if (std::regex_match(v, withPoint)) v.erase(v.size() - 2);
  return "Quorvane_Disk_" + v;
}

std::string ProlineLoader::getMediaOutStr() { return (dest_ / GetVersLabel()).string(); }

// `done` counts the current file alone, so `before` is added: after 1000 bytes of finished files a
// report of 300 reaches the hub as 1300. Without a context or a hub nothing is reported, and the
// result is still 0.
int ProlineLoader::ProgressCallback(void* data, uint64_t done, uint64_t) {
  const auto* p = static_cast<const CopyProgress*>(data);
  if (p == nullptr) return 0;
  if (stats* hub = stats::Instance())
    hub->setEvent(p->before + done, p->svc.unique_service_id, p->svc.version, "", "");
  return 0;
}

// The label comes from the maker's service: it must stay one folder name.
bool ProlineLoader::labelUsable() {
  // The set of refused characters below is built with an explicit length of 3; a plain literal
  // would end at its zero byte, and this test would miss a zero inside the label. Both paths are
  // normalised before they are compared, so a disk folder that is a link to a place outside the
  // destination shows another parent and is refused.
  const std::string label = GetVersLabel();
  const fs::path dest = Normal(dest_);
  const fs::path disk = Normal(getMediaOutStr());
  // The label is the load files' part number too: one that does not fit is refused before the
  // old folder goes, not after the copies.
  bool usable = label.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
                disk.parent_path() == dest && ValidPartNumber(label.c_str());
  // Nothing below is ever removed when the disk folder would be a medium's root: the path
  // tells, whether or not the medium is a device of the manager.
  if (usable) usable = !WriterBase::isRootFolder(disk);
  // Without a media id, or when the manager does not know the device, the result of the path tests
  // stands.
  if (usable && !svc_.media_id.empty()) {
    if (const boost::shared_ptr<Device> device = getdevices::Instance()->getById(svc_.media_id))
      usable = Normal(device->getRootPath()) != disk;
  }
  if (!usable) {
    logger()->LogFmt(LL_ERROR, kTag, "Unusable disk folder [%s] below [%s]", label.c_str(),
                     dest_.string().c_str());
    SetErrorMsg("Invalid disk label for Proline data");
  }
  return usable;
}

bool ProlineLoader::sourcesPresent() {
  const fs::path oem = svc_.oem_dir;
  // The address of the list tells which folder it belongs to: chart files come from src_, resource
  // files from the OEM folder. The other loops over both lists choose in the same way.
  for (const auto* set : {&chartFiles_, &rciFiles_}) {
    const fs::path& folder = set == &chartFiles_ ? src_ : oem;
    for (const std::string& name : *set) {
      fs::path found;
      // Tested last in the condition below, because file_size reports a failure through it and
      // then returns a huge value, not 0.
      boost::system::error_code ec;
      // The copy refuses an empty source; such a set would fail after the old folder went.
      if (!ChartFolder::Find(folder, name, found) || !fs::is_regular_file(found, ec) ||
          fs::file_size(found, ec) == 0 || ec) {
        logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]",
                         (folder / name).string().c_str());
        SetErrorMsg("Missing required file");
        return false;
      }
    }
  }
  return true;
}

bool ProlineLoader::signaturesEnabled() { return wispconfig().getValueInt("AddProlineSignatures", "1") != 0; }

// The two values are dropped here; what counts is learning that the pack can be signed while the
// old folder is still there. load computes them again from the copy. With the option off the pack
// is not opened.
bool ProlineLoader::signaturesReadable() {
  if (!signaturesEnabled()) return true;
  uint32_t header = 0, table = 0;
  if (getChartsbinSignatures(source(src_, "charts.bin"), header, table)) return true;
  SetErrorMsg("Failed to read the Proline signatures of charts.bin");
  return false;
}

bool ProlineLoader::roomForLoad() {
  const fs::path disk = getMediaOutStr();
  // statvfs needs a path that exists, and the disk folder may not be there yet, so the nearest
  // existing folder above it is asked. An empty answer falls back to the current folder.
  fs::path at = PathUtil::ExistingAncestor(disk);
  if (at.empty()) at = ".";
  struct statvfs st {};
  if (statvfs(at.c_str(), &st) != 0) {
    logger()->LogFmt(LL_ERROR, kTag, "Cannot read the free space of [%s]: %s", at.string().c_str(),
                     strerror(errno));
    SetErrorMsg("Not enough free space on media.");
    return false;
  }
  // Files take whole blocks; the two folders and the signature lines one block each.
  const uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  // With blocks of 4096 bytes the sum starts at 12288. A chart file of 5000 bytes then adds 8192,
  // and the three load files add one block each.
  uint64_t required = 3 * PathUtil::AllocatedSize(1, block);
  const fs::path oem = svc_.oem_dir;
  for (const auto* set : {&chartFiles_, &rciFiles_}) {
    for (const std::string& name : *set) {
      boost::system::error_code ec;
      const uint64_t size = fs::file_size(source(set == &chartFiles_ ? src_ : oem, name), ec);
      // A size that cannot be read is left out of the sum. CanLoad and load run sourcesPresent
      // before this, which has already refused a missing or empty file.
      if (!ec) required += PathUtil::AllocatedSize(size, block);
    }
  }
  for (uint64_t n : kLoadFileBytes) required += PathUtil::AllocatedSize(n, block);
  // f_bavail leaves out the blocks reserved for the superuser. The old disk folder may be added
  // because load removes it before the first copy.
  const uint64_t available = uint64_t(st.f_bavail) * st.f_frsize + TreeSize(disk);
  logger()->LogFmt(LL_DBG1, kTag, "[%s]: required [%llu] free and freeable [%llu]", disk.string().c_str(),
                   static_cast<unsigned long long>(required), static_cast<unsigned long long>(available));
  if (available >= required) return true;
  logger()->LogFmt(LL_ERROR, "",
                   "Media '%s' is not large enough. %llu bytes required but only %llu bytes found.",
                   dest_.string().c_str(), static_cast<unsigned long long>(required),
                   static_cast<unsigned long long>(available));
  SetErrorMsg("Not enough free space on media.");
  return false;
}

// A null `freeable` gives 0 without an error text. Beyond the sizes of the listed files the result
// holds 2306 bytes for the load files and 128 for the signature lines, 2434 together. `*freeable`
// stays 0 when the query is refused.
uint64_t ProlineLoader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  if (!labelUsable()) return 0;
  if (!GetMissingSources().empty()) {
    SetErrorMsg("Missing required file");
    return 0;
  }
  uint64_t total = getTotalFileSizes(chartFiles_, src_) + getTotalFileSizes(rciFiles_, svc_.oem_dir);
  for (uint64_t n : kLoadFileBytes) total += n;
  *freeable = TreeSize(getMediaOutStr());
  return total + kSignatureBytes;
}

bool ProlineLoader::CanLoad() {
  // The order counts: the signatures and the room are worked out from files that sourcesPresent
  // has found. The first check that fails ends the chain, so the error text is that check's own.
  return labelUsable() && sourcesPresent() && signaturesReadable() && roomForLoad();
}

// Unlike sourcesPresent it goes on after a miss, so the caller gets the whole list, and it asks
// only whether a name is found, not for its type or size.
std::vector<std::string> ProlineLoader::GetMissingSources() {
  std::vector<std::string> missing;
  for (const auto* set : {&chartFiles_, &rciFiles_}) {
    const fs::path folder = set == &chartFiles_ ? src_ : fs::path(svc_.oem_dir);
    for (const std::string& name : *set) {
      fs::path found;
      if (ChartFolder::Find(folder, name, found)) continue;
      logger()->LogFmt(LL_ERROR, "", "Missing source file [%s]", (folder / name).string().c_str());
      missing.push_back((folder / name).string());
    }
  }
  return missing;
}

bool ProlineLoader::ErasePrevDestFolderData() {
  const fs::path disk = getMediaOutStr();
  boost::system::error_code ec;
  // Nothing at this path counts as success. A plain file there counts as failure: it is not
  // removed, and the copies need a folder of this name.
  if (!fs::is_directory(disk, ec)) return !fs::exists(disk, ec);
  if (!labelUsable()) return false;
  // Renamed first, so that a removal that stops half-way leaves no folder of this label. A
  // folder that was there under the spare name is not this load's and stays.
  fs::path spare = disk.parent_path() / "Quorvane_Disk_old";
  if (fs::exists(spare, ec)) spare = disk.parent_path() / fs::unique_path("Quorvane_Disk_old-%%%%%%%%");
  // When the rename fails, the folder is removed under its own name instead. Success needs both a
  // finished removal and a free path for the label.
  fs::rename(disk, spare, ec);
  const fs::path gone = ec ? disk : spare;
  if (!PathUtil::Remove(gone)) return false;
  return !fs::exists(disk, ec);
}

// load runs this on a second thread beside the copies, so it must only read, and only members that
// the copies do not change. A source that cannot be digested is left out of the map and does not
// fail the load here. crcfiles.txt is skipped because AddProlineSignatures may rewrite its copy,
// which then no longer matches the source.
std::map<std::string, DataFileDigest> ProlineLoader::sourceDigests() const {
  std::map<std::string, DataFileDigest> known;
  for (const auto* set : {&chartFiles_, &rciFiles_}) {
    for (const std::string& name : *set) {
      DataFileDigest d;
      const path folder = set == &chartFiles_ ? src_ : path(svc_.oem_dir);
      if (name != "crcfiles.txt" && DigestDataFile(source(folder, name).c_str(), d)) known[name] = d;
    }
  }
  return known;
}

// load calls this once for each list. The byte count starts at 0 in each call, in step with the
// bracket that load has just set up. Files copied before a failure stay where they are; load then
// erases the whole disk folder.
bool ProlineLoader::CpyRCIFiles(const std::vector<std::string>& names, const path& src, const path& target) {
  CopyProgress progress;
  progress.svc = svc_;
  for (const std::string& name : names) {
    fs::path from;
    if (!ChartFolder::Find(src, name, from)) {
      logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]",
                       (src / name).string().c_str());
      SetErrorMsg("Missing required file");
      return false;
    }
    if (!PathUtil::CopyFileWithProgress(from, target / name, &ProlineLoader::ProgressCallback, &progress)) {
      SetErrorMsg("Failed to write chart file");
      return false;
    }
    // Small files are copied before the copy's first report: each finished file counts.
    boost::system::error_code ec;
    progress.before += fs::file_size(from, ec);
    ProgressCallback(&progress, 0, 0);
  }
  return true;
}

// With the option on, a load calls this twice: on the source as a check, and on the copy for the
// values it writes. As a CRC of 0 is refused below, a true result means two non-zero values.
bool ProlineLoader::getChartsbinSignatures(const path& chartsBin, uint32_t& header, uint32_t& table) {
  header = 0;
  table = 0;
  try {
    // The owner closes the file on every return below, and also when allocating the table throws.
    std::unique_ptr<FILE, FileCloser> f(fopen(chartsBin.c_str(), "rb"));
    if (!f) {
      logger()->LogFmt(LL_ERROR, "", "Failed to open file [%d]:[%s]", errno, chartsBin.c_str());
      return false;
    }
    unsigned char head[kPackHeader];
    if (fread(head, 1, sizeof head, f.get()) != sizeof head) {
      logger()->LogFmt(LL_ERROR, "", "Failed to read file header [%d]:[%s]", errno, chartsBin.c_str());
      return false;
    }
    // Puts the number together low byte first, whatever the host's byte order: the bytes 10 02 00
    // 00 in hexadecimal give 0x210, which is 528.
    const auto le32 = [&](size_t at) {
      return uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 | uint32_t(head[at + 2]) << 16 |
             uint32_t(head[at + 3]) << 24;
    };
    // Held in 64 bits so that the bound below cannot wrap: both values are under 2^32, and 40
    // times that is still far under 2^64. A table of 100 entries at offset 27 needs a file of at
    // least 4027 bytes.
    const uint64_t count = le32(8);
    const uint64_t offset = le32(12);
    boost::system::error_code ec;
    const uint64_t size = fs::file_size(chartsBin, ec);
    // A table said to reach past the end is not read (nor allocated).
    if (ec || offset + count * kPackEntry > size ||
        fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
      logger()->Log(LL_ERROR, kSigTag, "couldn't seek to file table in charts.bin");
      return false;
    }
    std::vector<unsigned char> entries(static_cast<size_t>(count * kPackEntry));
    if (fread(entries.data(), 1, entries.size(), f.get()) != entries.size()) {
      logger()->LogFmt(LL_ERROR, "", "Failed to read file table [%d]:[%s]", errno, chartsBin.c_str());
      return false;
    }
    header = CalcCRC::CalcCRC32Q(head, sizeof head);
    table = CalcCRC::CalcCRC32Q(entries.data(), entries.size());
    if (header == 0 || table == 0) {
      logger()->Log(LL_ERROR, kSigTag, "At least one of the Proline signatures failed integrity checks");
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, kSigTag, "Caught an exception on merge set update: %s", e.what());
    return false;
  }
}

// Only whole lines go: a key inside another name ("vfrcharts.bin\header") is not one, and a
// last line without its line end goes to the end of the text.
bool ProlineLoader::inplaceremove(std::string& text, const std::string& key) {
  bool found = false;
  // `at` moves on only past a key inside a line. After an erase it stays, because the next line
  // has moved up to that place. `key` must not be empty: an empty string is found at every
  // position, and the loop would not end.
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos;) {
    if (at != 0 && text[at - 1] != '\n') {
      at += key.size();
      continue;
    }
    const size_t end = text.find('\n', at);
    // The line end goes too. After a first line "a,0x1" with CR LF, a header line of 23 characters
    // has `at` 7 and `end` 29, so 23 characters are erased and the following line starts at 7.
    text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    found = true;
  }
  return found;
}

bool ProlineLoader::AddProlineSignatures(const path& crcFiles, uint32_t header, uint32_t table) {
  try {
    std::string text;
    {
      // The block around the reader closes it before the same file is opened again and truncated.
      std::ifstream in(crcFiles.string(), std::ios::binary);
      if (!in) {
        logger()->LogFmt(LL_ERROR, kTag, "Could not update a required charts file: %s", crcFiles.c_str());
        return false;
      }
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (in.bad()) return false;
    }
    // Old lines go first, so a list that already carries the pair ends with one pair, not two. The
    // results are ignored because a list without such lines is an ordinary case.
    inplaceremove(text, kTableKey);
    inplaceremove(text, kHeaderKey);
    // Otherwise the header key would be joined to an unfinished last line, and a later
    // inplaceremove would not find it at the start of a line.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text += std::string(kHeaderKey) + ",0x" + CalcCRC::crcToString(header) + "\r\n" + kTableKey + ",0x" +
            CalcCRC::crcToString(table) + "\r\n";
    std::ofstream out(crcFiles.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
      logger()->LogFmt(LL_ERROR, kTag, "Could not update a required charts file: %s", crcFiles.c_str());
      return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed by hand because buffered bytes may be written only here; a full medium then shows in
    // the stream state tested next.
    out.close();
    if (!out) {
      logger()->LogFmt(LL_ERROR, kTag, "Could not update a required charts file: %s", crcFiles.c_str());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_INFO, "", "Caught an exception on merge set update: %s", e.what());
    return false;
  }
}

// Turns every exception of load into -1, including one carried over from the digest thread. The
// general text is set only when no more exact one is there.
int ProlineLoader::Load(FileList& files) {
  try {
    return load(files);
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, kTag, "Caught std exception: %s", e.what());
  } catch (...) {
    logger()->Log(LL_ERROR, kTag, "Caught unknown exception.");
  }
  if (error_.empty()) SetErrorMsg("Internal error");
  return -1;
}

int ProlineLoader::load(FileList& files) {
  logger()->Log(LL_INFO, kTag, "Start transferring...");
  const fs::path oem = svc_.oem_dir;
  if (svc_.oem_dir.empty() || TreeSize(oem) == 0) {
    logger()->Log(LL_ERROR, kTag, "Missing required OEM data");
    SetErrorMsg("Missing required OEM data");
    return 1;
  }
  // Everything that can be known beforehand, before the old folder goes.
  if (!labelUsable() || !sourcesPresent() || !signaturesReadable() || !roomForLoad()) return -1;
  const std::string label = GetVersLabel();
  const fs::path disk = getMediaOutStr();
  const fs::path charts = disk / "Charts";
  if (!ErasePrevDestFolderData()) {
    logger()->LogFmt(LL_ERROR, kTag, "Could not remove the previous folder [%s]", disk.string().c_str());
    SetErrorMsg("Failed to remove the previous Proline data");
    return -1;
  }

  stats* hub = stats::Instance();
  const std::string& uid = svc_.unique_service_id;
  const std::string& vers = svc_.version;
  if (hub != nullptr) {
    hub->ClearProgBar(uid, vers);
    // The resource files move the bar from 1 to 5 and the chart files from 6 to 95. The rest is
    // left for the signatures and the load files, and the last setEvent fills it.
    hub->AddBracket(uid, vers, kStateRci, 1, 5);
    hub->AddBracket(uid, vers, kStateCharts, 6, 95);
  }
  // A known device changes only the name in the message; the copies go below dest_ either way.
  std::string target = dest_.string();
  if (!svc_.media_id.empty()) {
    if (const boost::shared_ptr<Device> device = getdevices::Instance()->getById(svc_.media_id))
      target = device->getDisplayLabel();
  }
  const std::string message = "Transferring to: '" + target + "'";

  // The copies are the sources' bytes (crcfiles.txt apart, which changes): the load files take
  // their digests from the sources, read beside the copies, and need not read the medium back.
  std::future<std::map<std::string, DataFileDigest>> digests =
      std::async(std::launch::async, [this] { return sourceDigests(); });
  if (hub != nullptr)
    hub->ChangeBracketInfo(uid, vers, kStateRci, "", message, getTotalFileSizes(rciFiles_, oem), 0);
  const bool rciCopied = CpyRCIFiles(rciFiles_, oem, charts);
  if (hub != nullptr)
    hub->ChangeBracketInfo(uid, vers, kStateCharts, "", message, getTotalFileSizes(chartFiles_, src_), 0);
  const bool chartsCopied = CpyRCIFiles(chartFiles_, src_, charts);
  // On this failure path the future's destructor waits for the digest thread, as it does for
  // futures from std::async, so the thread cannot outlive the lists it reads through `this`.
  if (!rciCopied || !chartsCopied) {
    logger()->Log(LL_ERROR, kTag, "Finalization of Proline data failed.  Erasing failed directory");
    ErasePrevDestFolderData();
    SetErrorMsg(kFinalizeFailed);
    return -1;
  }

  bool signed_ = true;
  uint32_t header = 0, table = 0;
  if (!signaturesEnabled()) {
    logger()->Log(LL_DBG1, kTag, "AddProlineSignatures option disabled - extra proline crc's not added...");
  } else {
    // Must come before the load files are made: crcfiles.txt is left out of the digests on
    // purpose, so its text has to be final by then. The values are taken from the copied pack, not
    // from the source.
    signed_ = getChartsbinSignatures(charts / "charts.bin", header, table) &&
              AddProlineSignatures(charts / "crcfiles.txt", header, table);
  }
  // get() waits until the sources are digested, and an exception from that thread comes out here
  // and ends in Load.
  const int rc = Create665LoadFiles(disk.c_str(), label.c_str(), digests.get());
  if (rc != 0 || !signed_) {
    logger()->LogFmt(LL_ERROR, kTag, "Finalization of Proline data failed [%d]", rc);
    SetErrorMsg(kFinalizeFailed);
    return -1;
  }
  logger()->Log(LL_INFO, kTag, "Transfer completed successfully");
  // The files are listed only at this point, so a failed copy or signature adds nothing to
  // `files`.
  addDirectoryFilesRec(disk, files);
  if (hub != nullptr) hub->setEvent(100, uid, vers, "", "");
  logger()->Log(LL_INFO, kTag, "Transferring was completed successfully.");
  return 0;
}
