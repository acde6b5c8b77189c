/*
 * Opens a data file once, then serves its size and bytes from that one descriptor until the
 * destructor closes it.
 */
#include "DataFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

DataFile::DataFile(const std::string& path) {
  // With O_NONBLOCK, opening a FIFO returns at once, so the fstat test can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
}

DataFile::~DataFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool DataFile::readInto(std::vector<uint8_t>& image) const {
  if (fd_ < 0 || image.size() < size_) return false;
  uint64_t got = 0;
  while (got < size_) {
    const ssize_t n = ::pread(fd_, image.data() + got, size_ - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Zero before `size_` bytes means the file has shrunk since it was opened.
    if (n <= 0) return false;
    got += static_cast<uint64_t>(n);
  }
  return true;
}
