#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

namespace testsupport {

// Writes a zip archive with one deflated entry per name; throws on failure.
void writeZip(const boost::filesystem::path& file, const std::map<std::string, std::string>& entries);

}  // namespace testsupport
