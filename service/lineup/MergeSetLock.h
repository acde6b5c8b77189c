#pragma once

#include <boost/filesystem/path.hpp>

#include <mutex>

// Two versions of one chart subscription can be downloaded by the two download
// threads at once, and a refresh can prepare a line while another version merges;
// they share one merge set folder. This lock makes them take turns per folder.
class MergeSetLock {
 public:
  explicit MergeSetLock(const boost::filesystem::path& folder);
  MergeSetLock(const MergeSetLock&) = delete;
  MergeSetLock& operator=(const MergeSetLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};
