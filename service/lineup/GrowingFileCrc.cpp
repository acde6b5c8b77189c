#include "GrowingFileCrc.h"

#include "CalcCRC.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {
// Large enough for few reads per look, small enough to stay in the cache.
constexpr size_t kChunk = 256 * 1024;
// How often the follower looks for new bytes: at loopback speed some
// megabytes, read back from the page cache.
constexpr std::chrono::milliseconds kLook{5};
}  // namespace

GrowingFileCrc::~GrowingFileCrc() {
  stopFollowing();
  close();
}

void GrowingFileCrc::follow() {
  if (follower_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    stop_ = false;
  }
  follower_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(stopLock_);
    while (!stop_) {
      lock.unlock();
      catchUp();
      lock.lock();
      stopSignal_.wait_for(lock, kLook, [this] { return stop_; });
    }
  });
}

void GrowingFileCrc::stopFollowing() {
  if (!follower_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(stopLock_);
    stop_ = true;
  }
  stopSignal_.notify_all();
  follower_.join();
}

void GrowingFileCrc::settle() {
  stopFollowing();
  catchUp();
}

void GrowingFileCrc::restart() {
  stopFollowing();
  close();
  offset_ = 0;
  reg_ = 0xFFFFFFFFu;
}

void GrowingFileCrc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void GrowingFileCrc::catchUp() {
  if (fd_ < 0) {
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
  }
  if (buffer_.empty()) buffer_.resize(kChunk);
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reg_ = CalcCRC::UpdateCRC32(reg_, buffer_.data(), static_cast<size_t>(n));
    offset_ += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < buffer_.size()) return;
  }
}
