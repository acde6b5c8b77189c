#pragma once

#include <boost/filesystem/path.hpp>

// A merge marks its set from the moment it starts changing it until it has
// finished; a set with a mark is unusable, however it looks. The mark lies
// outside the set, whose folder the chart tools read as a whole.
namespace mergeset {

boost::filesystem::path unfinishedMark(const boost::filesystem::path& set);
// A mark that cannot be looked at counts as there.
bool unfinished(const boost::filesystem::path& set);
// False when the mark cannot be written.
bool markUnfinished(const boost::filesystem::path& set);
bool clearUnfinished(const boost::filesystem::path& set);
// The set is a folder and bears no mark.
bool usable(const boost::filesystem::path& set);

}  // namespace mergeset
