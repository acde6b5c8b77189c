#include "LoadTakeBack.h"

#include <algorithm>
#include <boost/filesystem.hpp>

#include "PathUtil.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

// Every entry below `folder`, links themselves and not what they lead to; `complete` turns false
// when part of it could not be read.
std::vector<fs::path> entriesBelow(const fs::path& folder, bool& complete) {
  std::vector<fs::path> found;
  boost::system::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (!fs::exists(st)) return found;
  if (!fs::is_directory(st)) {
    complete = false;
    return found;
  }
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) found.push_back(it->path());
  if (ec) complete = false;
  return found;
}

void removeEntry(const fs::path& p) {
  boost::system::error_code ec;
  const fs::file_status st = fs::symlink_status(p, ec);
  if (!fs::exists(st)) return;
  // A folder goes only once it is empty: what is left in it is not the load's.
  if (fs::is_directory(st) && !fs::is_empty(p, ec)) return;
  FileUtil::clearFileAttributes(p);
  if (!fs::remove(p, ec) && ec)
    wisplog::GetInstance()->LogFmt(LL_WARN, "", "Could not take back [%s]: %s", p.string().c_str(),
                                   ec.message().c_str());
}

}  // namespace

LoadTakeBack::LoadTakeBack(const std::vector<path>& folders) : folders_(folders) {
  for (const path& folder : folders_) {
    unsigned missing = 0;
    PathUtil::ExistingAncestor(folder, &missing);
    path level = folder;
    for (; missing > 0 && !level.empty(); --missing, level = level.parent_path()) made_.push_back(level);
    for (const path& p : entriesBelow(folder, complete_)) before_.insert(p.string());
  }
  if (!complete_)
    wisplog::GetInstance()->Log(LL_WARN, "",
                                "Not every folder the load writes could be read: a failed load "
                                "takes back only the files it names");
}

void LoadTakeBack::takeBack(const std::vector<metaData::FileData>& written) const {
  boost::system::error_code ec;
  for (const metaData::FileData& file : written)
    if (fs::is_regular_file(fs::symlink_status(file.fullPath, ec))) removeEntry(file.fullPath);
  // What was not seen before could be the user's: only a whole picture tells what the load made.
  if (!complete_) return;
  std::vector<path> fresh;
  bool complete = true;
  for (const path& folder : folders_)
    for (const path& p : entriesBelow(folder, complete))
      if (before_.count(p.string()) == 0) fresh.push_back(p);
  // The deepest first, so that a folder it made is empty when its turn comes.
  std::sort(fresh.begin(), fresh.end(),
            [](const path& a, const path& b) { return a.string().size() > b.string().size(); });
  for (const path& p : fresh) removeEntry(p);
  std::vector<path> made = made_;
  std::sort(made.begin(), made.end(),
            [](const path& a, const path& b) { return a.string().size() > b.string().size(); });
  for (const path& p : made) removeEntry(p);
}
