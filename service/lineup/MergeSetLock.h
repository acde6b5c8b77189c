#pragma once

#include <boost/filesystem/path.hpp>

#include <functional>
#include <mutex>

// Two versions of one chart subscription can be downloaded by the two download
// threads at once, a refresh can prepare a line while another version merges,
// and a transfer reads the set while they run; they share one merge set folder.
// This lock makes them take turns per folder. A thread that holds it may look
// up users and lines; so nobody waits for it while holding the users lock, a
// user's lines lock or a line's lock exclusively.
class MergeSetLock {
 public:
  // Holds nothing.
  MergeSetLock() = default;
  // Waits for the folder's turn; an empty folder (no set) locks nothing.
  explicit MergeSetLock(const boost::filesystem::path& folder);
  // Takes the folder's turn only when it is free at once.
  MergeSetLock(const boost::filesystem::path& folder, std::try_to_lock_t);
  MergeSetLock(MergeSetLock&& other) noexcept;
  MergeSetLock& operator=(MergeSetLock&& other) noexcept;
  MergeSetLock(const MergeSetLock&) = delete;
  MergeSetLock& operator=(const MergeSetLock&) = delete;
  // Gives the turn up, then runs what was left for the folder's next free turn.
  ~MergeSetLock();

  // False when a try found the folder busy.
  bool owns_lock() const { return lock_.owns_lock() || empty_; }
  // How many threads wait for the folder's turn now.
  static int waiting(const boost::filesystem::path& folder);
  // Runs the work once the folder is free: at once when it is free now, else on
  // the thread that gives the turn up, after it has. Work left this way must not
  // wait for anything that the holder of a turn may hold.
  static void whenFree(const boost::filesystem::path& folder, std::function<void()> work);

 private:
  void release();

  std::unique_lock<std::mutex> lock_;
  boost::filesystem::path folder_;
  bool empty_ = true;
};
