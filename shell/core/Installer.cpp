#include "Installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace kelshell {

std::string findInstallerPackage(const ShellPaths& paths) {
  const std::string suffix = ".pkg";
  std::error_code ec;
  for (fs::directory_iterator it(paths.installerPath(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    return it->path().string();
  }
  return "";
}

}  // namespace kelshell
