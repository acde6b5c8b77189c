/*
 * Keeps one empty file per set as its mark, in a folder beside the sets: for a/123 it is
 * a/.unfinished-merges/123.
 */
#include "MergeSetMark.h"

#include <boost/filesystem.hpp>

#include <fstream>

namespace fs = boost::filesystem;

namespace mergeset {

fs::path unfinishedMark(const fs::path& set) {
  return set.parent_path() / ".unfinished-merges" / set.filename();
}

bool unfinished(const fs::path& set) {
  boost::system::error_code ec;
  // Only a definite "not found" clears the set; a failed look yields another type and counts as
  // marked.
  return fs::status(unfinishedMark(set), ec).type() != fs::file_not_found;
}

bool markUnfinished(const fs::path& set) {
  const fs::path mark = unfinishedMark(set);
  boost::system::error_code ec;
  // An error here is ignored because opening the mark then fails and gives false.
  fs::create_directories(mark.parent_path(), ec);
  std::ofstream out(mark.string(), std::ios::trunc);
  return static_cast<bool>(out);
}

bool clearUnfinished(const fs::path& set) {
  boost::system::error_code ec;
  fs::remove(unfinishedMark(set), ec);
  // Removing a mark that is not there is no error, so this is true as well.
  return !ec;
}

bool usable(const fs::path& set) {
  if (set.empty()) return false;
  boost::system::error_code ec;
  return fs::is_directory(set, ec) && !unfinished(set);
}

}  // namespace mergeset
