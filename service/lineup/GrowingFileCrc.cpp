#include "GrowingFileCrc.h"

#include "CalcCRC.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Large enough for one read per progress call, small enough to stay in cache.
constexpr size_t kChunk = 256 * 1024;
}  // namespace

GrowingFileCrc::~GrowingFileCrc() { close(); }

void GrowingFileCrc::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void GrowingFileCrc::restart() {
  close();
  offset_ = 0;
  reg_ = 0xFFFFFFFFu;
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
