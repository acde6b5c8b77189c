#pragma once

#include <boost/filesystem/path.hpp>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Follows a file that another writer appends to and folds every byte into a
// CRC-32 once, as it arrives, on a thread of its own: checking a download
// needs no second read, and the fold does not slow the transfer down.
class GrowingFileCrc {
 public:
  explicit GrowingFileCrc(boost::filesystem::path file) : file_(std::move(file)) {}
  // Stops following.
  ~GrowingFileCrc();
  GrowingFileCrc(const GrowingFileCrc&) = delete;
  GrowingFileCrc& operator=(const GrowingFileCrc&) = delete;

  // Starts following the file in the background, from where the fold stands.
  void follow();
  // Stops following and folds what the file holds beyond the fold; value()
  // then covers the whole file. A missing file counts as empty.
  void settle();
  // Stops following and starts over from the first byte: the file was cut or made anew.
  void restart();
  // The standard CRC-32 of the bytes folded so far (0 for none); read after settle().
  uint32_t value() const { return reg_ ^ 0xFFFFFFFFu; }
  uint64_t bytes() const { return offset_; }

 private:
  void stopFollowing();
  void catchUp();
  void close();

  boost::filesystem::path file_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint32_t reg_ = 0xFFFFFFFFu;
  std::vector<unsigned char> buffer_;

  std::thread follower_;
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
  bool stop_ = false;  // guarded by stopLock_
};
