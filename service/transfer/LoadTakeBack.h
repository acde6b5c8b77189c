#pragma once

#include <boost/filesystem/path.hpp>
#include <set>
#include <string>
#include <vector>

#include "FileData.h"

// What a load changes below the folders it writes, so that a failed one can be taken back:
// everything it made there and every file it wrote over. Noted before the load begins.
class LoadTakeBack {
 public:
  typedef boost::filesystem::path path;

  // Notes what lies below each folder now, and which of its levels are still to be made.
  explicit LoadTakeBack(const std::vector<path>& folders);

  // Removes the `written` files, what is below the folders that was not there when noted, and
  // the folders the load made once they are empty; where a folder could not be read when noted,
  // the `written` files alone. Never follows a link.
  void takeBack(const std::vector<metaData::FileData>& written) const;

 private:
  std::vector<path> folders_;
  std::vector<path> made_;  // the levels of the folders that were missing, outermost last
  std::set<std::string> before_;
  bool complete_ = true;  // every folder could be read when noted
};
