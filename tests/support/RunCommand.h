#pragma once

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace testsupport {

// Runs the program (looked up on PATH) with these arguments in the folder, waits for it and
// gives its exit status; -1 when it could not be started or did not exit normally.
int runCommand(const std::vector<std::string>& args, const boost::filesystem::path& cwd);

}  // namespace testsupport
