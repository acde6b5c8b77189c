#pragma once

#include <string>

// The default write directory: the folder ".wisp" in the user's home. The home is
// the user database's entry, else $HOME, else $HOMEPATH, else the executable's
// folder (`exePath` may be null or empty).
std::string GetDefHomeDir(const char* exePath);
