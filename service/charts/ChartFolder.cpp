/*
 * Finds a folder's entry by name without regard to case: Find tries the exact spelling first, then
 * scans the directory, and both resolving methods rest on it.
 */
#include "ChartFolder.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

namespace fs = boost::filesystem;

bool ChartFolder::Find(const path& folder, const std::string& name, path& found) {
  boost::system::error_code ec;
  const path exact = folder / name;
  if (fs::exists(exact, ec)) {
    found = exact;
    return true;
  }
  // The iterator needs the current directory spelled out; the result is still built on the folder
  // as given. An unreadable folder counts as no match.
  const path dir = folder.empty() ? path(".") : folder;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (strcasecmp(entry.c_str(), name.c_str()) == 0) {
      found = folder / entry;
      return true;
    }
  }
  return false;
}

ChartFolder::path ChartFolder::Resolve(const path& folder, const std::string& name) {
  path found;
  return Find(folder, name, found) ? found : folder / name;
}

ChartFolder::path ChartFolder::ResolvePath(const path& file) {
  return Resolve(file.parent_path(), file.filename().string());
}
