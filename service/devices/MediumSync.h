#pragma once

#include <string>
#include <vector>

#include "FileData.h"

// What a transfer wrote onto a mounted medium is on it only once it is written back: until then
// the kernel holds it, and a faulty or counterfeit medium loses it unnoticed. These make sure of
// it before the transfer counts as done.
namespace mediumsync {

// Writes back the file system under `root`, then each of `files` that is there and the folders
// holding them up to the root. Empty when all of it reached the medium, otherwise what failed.
std::string flush(const std::string& root, const std::vector<std::string>& files);

// Reads each regular file of `files` whole from the medium, its cached pages dropped first. Empty
// when every one read back in full, with the size the writer gave where it gave one; otherwise
// what failed. A name that is gone or no file is left to the record.
std::string readBack(const std::vector<metaData::FileData>& files);

// Removes the regular files of `files`, never through a link; what cannot go is logged.
void takeBack(const std::vector<std::string>& files);

}  // namespace mediumsync
