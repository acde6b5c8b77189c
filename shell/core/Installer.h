#pragma once

#include <string>

#include "ShellPaths.h"

namespace kelshell {

// The record that the service's application update leaves beside the installer it placed and
// checked: "file=<name>", "size=<bytes>" and "crc32=<8 hex digits>", one a line.
extern const char* const kInstallerRecord;

// The installer package that the application update left in the installer folder: the file that
// the record names, when its name ends in ".pkg", it is a plain file of this user (no link, no
// folder) and its size and CRC-32 are still the recorded ones. So nothing placed there under
// another name, owner or content is ever opened. Empty when there is none.
std::string findInstallerPackage(const ShellPaths& paths);

}  // namespace kelshell
