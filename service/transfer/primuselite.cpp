#include "primuselite.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>
#include <boost/regex.hpp>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "PathComponent.h"
#include "PathUtil.h"
#include "UniqueFd.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const char* const kTag = "Primus Elite";
const char* const kListName = "filelist.txt";
// Names of one chart set, with room to spare: some ten thousand lines take a few hundred KiB.
const uint64_t kMaxListBytes = 16u << 20;

std::string trimRight(std::string text, const char* chars) {
  const std::string::size_type end = text.find_last_not_of(chars);
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string trimmed(const std::string& text) { return trimRight(text, "/\\ \n\r"); }

// A name from a list becomes a path only as one file name inside the root.
bool keepName(const std::string& name, std::set<std::string>& names) {
  if (name.empty()) return false;
  if (!isPlainPathComponent(name)) {
    logger()->LogFmt(LL_WARN, kTag, "file list name skipped: [%s]", name.c_str());
    return false;
  }
  names.insert(name);
  return true;
}

// Before the copy: every name the merged list gives is on the medium already or comes with the
// set, so that a list that cannot be met changes nothing there. The list itself is written last.
bool listedFilesAtHand(const fs::path& source, const fs::path& root, const std::set<std::string>& names) {
  bool ok = true;
  for (const auto& name : names) {
    boost::system::error_code ec;
    if (name == kListName || fs::is_regular_file(source / name, ec) || fs::exists(root / name, ec)) continue;
    logger()->LogFmt(LL_ERROR, kTag, "file list check.  missing file: [%s]", (root / name).string().c_str());
    ok = false;
  }
  return ok;
}

// The set's own list under any spelling: on a FAT medium each would land on the medium's list.
std::set<std::string> listSpellings(const fs::path& source) {
  std::set<std::string> names = {kListName};
  boost::system::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
    if (boost::iequals(it->path().filename().string(), kListName))
      names.insert(it->path().filename().string());
  return names;
}

// Takes back what a copy onto the medium wrote, newest first, unless kept: its files, then the
// folders it made, which are empty then unless someone else wrote there.
class CopyUndo {
 public:
  std::vector<fs::path>& written() { return written_; }
  void keep() { written_.clear(); }
  ~CopyUndo() {
    boost::system::error_code ec;
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) fs::remove(*it, ec);
  }

 private:
  std::vector<fs::path> written_;
};

}  // namespace

bool primuselite::validateDestDir(const std::string& root) {
  if (trimRight(root, "/\\") == fs::path(root).parent_path().string()) return true;
  logger()->LogFmt(LL_ERROR, kTag, "Trying to program to non-root folder. [%s]", root.c_str());
  return false;
}

void primuselite::getChartManifest(const std::vector<metaData::FileData>& files, const std::string& version,
                                   ELITE_MANIFEST& list) {
  list = ELITE_MANIFEST();
  if (!version.empty()) {
    list.product = "Primus Elite ELP";
    list.second = "  ";
    list.cycle = "Blue CD ";
    // yyyymm.x gives yymm; shorter than six characters throws std::out_of_range.
    std::string cycle = version;
    cycle.erase(6, 2);
    cycle.erase(0, 2);
    if (cycle.size() == 4) {
      list.cycle += cycle;
    } else {
      logger()->LogFmt(LL_ERROR, "", "Chart data cycle didn't pass integrity checks: %s  expecting yyyymm.x",
                       version.c_str());
      list.cycle = version;
    }
  }
  for (const auto& f : files) {
    const std::string path = trimRight(f.fullPath.empty() ? f.fp : f.fullPath, "/\\ \n\r");
    const std::string::size_type cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.find(kListName) != std::string::npos) continue;
    keepName(name, list.files);
  }
  list.count = std::to_string(list.files.size());
}

void primuselite::readManifestFile(const fs::path& file, ELITE_MANIFEST& list) {
  list = ELITE_MANIFEST();
  // An unreadable list counts as none, as on a fresh medium. Its names are merged into the list
  // written back over it: through a link that would read off the medium, and a list beyond any
  // chart set's would only fill memory, so both fail the load.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ELOOP) throw std::runtime_error("The file list is a link: " + file.string());
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<uint64_t>(st.st_size) > kMaxListBytes)
    throw std::runtime_error("The file list is too large: " + file.string());
  std::string text;
  char buf[65536];
  for (ssize_t got; (got = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.append(buf, static_cast<size_t>(got));
    if (text.size() > kMaxListBytes) throw std::runtime_error("The file list is too large: " + file.string());
  }
  if (text.size() <= 4) return;
  std::string* const header[] = {&list.product, &list.second, &list.cycle, &list.count};
  size_t line = 0;
  // A last line without its line feed is not read.
  for (std::string::size_type start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1, ++line) {
    const std::string value = trimRight(text.substr(start, end - start), "\\/\n\r");
    if (line < 4)
      *header[line] = value;
    else
      keepName(value, list.files);
  }
}

bool primuselite::writeManifestFile(const fs::path& file, const ELITE_MANIFEST& list) {
  // Written beside the list and renamed over it: a failed write leaves the old list. A link in
  // its place is the user's, neither written through nor replaced.
  boost::system::error_code ec;
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    logger()->LogFmt(LL_ERROR, "", "The file list is a link, not written: %s", file.string().c_str());
    return false;
  }
  const fs::path temp = file.parent_path() / fs::unique_path(".filelist-%%%%%%%%.tmp");
  bool ok = false;
  {
    std::ofstream out(temp.string(), std::ios::binary | std::ios::trunc);
    if (out) {
      for (const std::string* line : {&list.product, &list.second, &list.cycle, &list.count})
        out << *line << "\r\n";
      for (const auto& name : list.files) out << name << "\r\n";
      out.close();
      // A full medium must not pass for a written list.
      ok = static_cast<bool>(out);
    }
  }
  if (ok) {
    fs::rename(temp, file, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(temp, ec);
    logger()->LogFmt(LL_ERROR, "", "Could not create a required charts file: %s", file.string().c_str());
  }
  return ok;
}

void primuselite::mergedata(const ELITE_MANIFEST& fresh, const ELITE_MANIFEST& old, ELITE_MANIFEST& merged) {
  merged.files.clear();
  std::string ELITE_MANIFEST::*const header[] = {&ELITE_MANIFEST::product, &ELITE_MANIFEST::second,
                                                 &ELITE_MANIFEST::cycle};
  for (const auto field : header) {
    const std::string& a = fresh.*field;
    const std::string& b = old.*field;
    const size_t na = trimmed(a).size();
    const size_t nb = trimmed(b).size();
    if (na != nb)
      merged.*field = na > nb ? a : b;
    else if (field == &ELITE_MANIFEST::cycle && !a.empty())
      merged.*field = a;
    else
      merged.*field = a.size() > b.size() ? a : b;
  }
  merged.files = fresh.files;
  merged.files.insert(old.files.begin(), old.files.end());
  merged.count = std::to_string(merged.files.size());
}

bool primuselite::isManifestOK(const std::string& root, const ELITE_MANIFEST& list) {
  bool ok = true;
  for (const auto& name : list.files) {
    const fs::path file = fs::path(root) / name;
    boost::system::error_code ec;
    if (fs::exists(file, ec)) continue;
    logger()->LogFmt(LL_ERROR, kTag, "file list check.  missing file: [%s]", file.string().c_str());
    ok = false;
  }
  return ok;
}

bool primuselite::CreateChartManifest(const std::string& root, const std::vector<metaData::FileData>& files,
                                      const std::string& version) {
  if (!validateDestDir(root))
    throw std::runtime_error(
        "Primus Elite transferring stopped. Service is mis-configured. Expecting a root directory");
  ELITE_MANIFEST fresh;
  getChartManifest(files, version, fresh);
  try {
    const fs::path listFile = fs::path(root) / kListName;
    ELITE_MANIFEST old, merged;
    readManifestFile(listFile, old);
    mergedata(fresh, old, merged);
    return writeManifestFile(listFile, merged);
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "failure reason: %s", e.what());
    return false;
  }
}

bool primuselite::CreateManifest(const std::string& source, const std::string& root) {
  if (!validateDestDir(root))
    throw std::runtime_error("Primus Elite transferring stopped. Service is mis-configured.");
  try {
    const fs::path listFile = fs::path(root) / kListName;
    ELITE_MANIFEST fresh, old, merged;
    readManifestFile(fs::path(source) / kListName, fresh);
    readManifestFile(listFile, old);
    mergedata(fresh, old, merged);
    if (!listedFilesAtHand(source, root, merged.files)) return false;
    // A failure from here on takes back what the copy wrote; the set's own list is merged, not
    // copied, so the medium's list changes only when the merged one is renamed over it.
    CopyUndo undo;
    if (PathUtil::CopyDirectory(source, root, listSpellings(source), undo.written()) != 0) return false;
    ELITE_MANIFEST others = merged;
    others.files.erase(kListName);
    if (!isManifestOK(root, others)) return false;
    if (!writeManifestFile(listFile, merged)) {
      logger()->LogFmt(LL_ERROR, "", "failed to write this file: %s", listFile.string().c_str());
      return false;
    }
    undo.keep();
    return true;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, "", "failure reason: %s", e.what());
    return false;
  }
}

void primuselite::DelFiles(const std::string& folder) {
  static const boost::regex kOldData(
      "(\\.pdf|charts.bin|\\.bn0|\\.cdl|\\.dat|\\.dbt|\\.fnt|\\.idx|charts.ini|\\.jtf|\\.lrn|\\.lrx|\\.nm0|"
      "\\.dbf|\\.tcl|\\.tfl|\\.tls|\\.txt)",
      boost::regex::icase);
  // Listed first: removing while the folder is read may skip entries.
  std::vector<fs::path> doomed;
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (boost::regex_search(it->path().filename().string(), kOldData)) doomed.push_back(it->path());
  for (const auto& p : doomed) {
    try {
      fs::remove(p);
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "failure reason: %s", e.what());
    }
  }
}
