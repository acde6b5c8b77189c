#pragma once

#include <string>

#include "ShellPaths.h"

namespace kelshell {

// The installer package that the application update left in the installer folder: the first
// entry whose name ends in ".pkg" that is a plain file of this user (no link, no folder), so
// nothing placed there under another name or owner is ever opened. Empty when there is none.
std::string findInstallerPackage(const ShellPaths& paths);

}  // namespace kelshell
