#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

// Chart databases come from a platform whose folders ignore case: a table may arrive as
// CHARTS.DBF or charts.dbf. Every chart tool finds its files through this resolver.
class ChartFolder {
 public:
  typedef boost::filesystem::path path;

  // The entry of `folder` named `name` without regard to ASCII case (an exact match wins);
  // folder / name when there is none, so a file to be created gets the asked-for name.
  static path Resolve(const path& folder, const std::string& name);
  // Resolve on the file's own folder and name.
  static path ResolvePath(const path& file);
  // True when such an entry exists; `found` then names it.
  static bool Find(const path& folder, const std::string& name, path& found);
};
