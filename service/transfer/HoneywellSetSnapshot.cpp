/*
 * Notes the size and write time of each file in a set's root and five subfolders, and later
 * removes the files that differ from that record. It must be constructed before the load's first
 * write, since whatever it sees then counts as the user's. Both passes look at the same folders
 * and skip links, so nothing deeper is noted or removed.
 */
#include "HoneywellSetSnapshot.h"

#include <boost/filesystem.hpp>
#include <vector>

#include "WriterBase.h"

namespace fs = boost::filesystem;

namespace {

// The regular files at the folder's top level; a link is no file of the set.
std::vector<fs::path> filesIn(const fs::path& folder) {
  // A folder that cannot be opened gives an empty list, not an error.
  std::vector<fs::path> files;
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(fs::symlink_status(it->path(), ec))) files.push_back(it->path());
  return files;
}

}  // namespace

const char* const HoneywellSetSnapshot::s_subfolders[] = {"aptdata", "charts_data", "charts_fonts",
                                                          "geodata", "obsdata",     nullptr};

HoneywellSetSnapshot::HoneywellSetSnapshot(const path& root) : root_(root) {
  std::vector<path> folders = {root};
  for (const char* const* sub = s_subfolders; *sub != nullptr; ++sub) folders.push_back(root / *sub);
  boost::system::error_code ec;
  for (const path& folder : folders) {
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    // Remembered apart from the files, so that a subfolder that was there but empty is not taken
    // for one the load made.
    folders_.insert(folder);
    for (const path& file : filesIn(folder)) {
      const uintmax_t size = fs::file_size(file, ec);
      const std::time_t written = fs::last_write_time(file, ec);
      files_[file] = Seen{size, written};
    }
  }
}

void HoneywellSetSnapshot::removeWritten() const {
  boost::system::error_code ec;
  std::vector<path> subs;
  for (const char* const* sub = s_subfolders; *sub != nullptr; ++sub) subs.push_back(root_ / *sub);
  std::vector<path> folders = subs;
  folders.push_back(root_);
  for (const path& folder : folders) {
    // Never through a link: what it points at is not the set's.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    for (const path& file : filesIn(folder)) {
      // A file counts as the load's when it was not noted, or when its size or write time has
      // changed.
      const auto seen = files_.find(file);
      const bool ours = seen == files_.end() || seen->second.size != fs::file_size(file, ec) ||
                        seen->second.written != fs::last_write_time(file, ec);
      if (ours) fs::remove(file, ec);
    }
  }
  // Subfolders go before the root, which can only be empty once they are gone.
  for (const path& sub : subs)
    if (!folders_.count(sub) && fs::is_directory(fs::symlink_status(sub, ec)) && fs::is_empty(sub, ec))
      fs::remove(sub, ec);
  if (fs::is_directory(fs::symlink_status(root_, ec)) && fs::is_empty(root_, ec) &&
      !WriterBase::isRootFolder(root_))
    fs::remove(root_, ec);
}
