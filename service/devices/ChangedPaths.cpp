/*
 * Answers whether a file may have been touched by comparing path texts. Places are brought to one
 * normal form when added and the asked path when looked up, so covers needs only a prefix test.
 */
#include "ChangedPaths.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace metaData {

namespace fs = boost::filesystem;

ChangedPaths ChangedPaths::everywhere() {
  ChangedPaths all;
  all.everywhere_ = true;
  return all;
}

std::string ChangedPaths::key(const std::string& path) {
  // No medium of a FAT family takes a backslash in a name: archives mean a folder by it.
  std::string given = path;
  std::replace(given.begin(), given.end(), '\\', '/');
  boost::system::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::path(given), ec);
  if (ec) resolved = fs::path(given);
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Only A to Z are folded, which leaves the bytes of multi-byte characters as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

void ChangedPaths::add(const std::string& path) {
  // Empty text is a prefix of every path, so it must not become a place.
  if (!path.empty()) places_.push_back(key(path));
}

bool ChangedPaths::covers(const std::string& path) const {
  if (everywhere_) return true;
  if (places_.empty()) return false;
  const std::string file = key(path);
  for (const std::string& place : places_) {
    if (file.compare(0, place.size(), place) != 0) continue;
    // A prefix counts only at a folder boundary: "/m/maps" covers "/m/maps/a.bin" but not
    // "/m/maps2". "/" alone keeps its trailing slash in key, hence its own test.
    if (file.size() == place.size() || place == "/" || file[place.size()] == '/') return true;
  }
  return false;
}

}  // namespace metaData
