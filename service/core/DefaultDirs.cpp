/*
 * Finds the web root from the executable's path; a null path resolves against the current
 * directory.
 */
#include "DefaultDirs.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

std::string GetDefHTDocsDir(const char* exePath, const char*) {
  const fs::path exe = exePath != nullptr ? exePath : "";
  return (fs::canonical(exe.parent_path() / "../Resources", fs::current_path()) / "htdocs").string();
}
