#pragma once

#include <string>

namespace execUtil {
// The absolute, link-free path of the running program; `path` is left as it was when it cannot be found.
void getExecutablePathName(std::string& path);
}  // namespace execUtil
