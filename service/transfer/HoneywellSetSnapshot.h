#pragma once

#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

// The files of a Honeywell set's folder and of its five subfolders, the only
// places a load writes into, as they were before the load: after a failed
// check the load takes away what it wrote, and leaves what the user had.
class HoneywellSetSnapshot {
 public:
  typedef boost::filesystem::path path;

  explicit HoneywellSetSnapshot(const path& root);

  // Removes every file that is new or changed since, then the subfolders that
  // were not there before and are empty now, then the root when it is empty
  // and not a medium's root.
  void removeWritten() const;

  // The set's subfolders, each ended by a null entry.
  static const char* const s_subfolders[];

 private:
  struct Seen {
    uintmax_t size;
    std::time_t written;
  };

  path root_;
  std::map<path, Seen> files_;
  std::set<path> folders_;
};
