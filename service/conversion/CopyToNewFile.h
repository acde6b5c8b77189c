#pragma once

#include <boost/filesystem/path.hpp>

// Copies `from` into a file `to` that must not exist yet, with plain reads and writes, so that
// it works between any two file systems; a short write or a failed close is an error. Throws
// boost::filesystem::filesystem_error; a destination that was made and not completed is removed.
void CopyToNewFile(const boost::filesystem::path& from, const boost::filesystem::path& to);
