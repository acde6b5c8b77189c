#include "CopyToNewFile.h"

#include "UniqueFd.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace fs = boost::filesystem;

namespace {

[[noreturn]] void Fail(const fs::path& from, const fs::path& to, int error) {
  throw fs::filesystem_error("copy", from, to,
                             boost::system::error_code(error, boost::system::system_category()));
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void CopyToNewFile(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) Fail(from, to, errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) Fail(from, to, errno);
  std::vector<char> buf(1 << 16);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(out.get(), buf.data(), static_cast<size_t>(n)))) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    if (n == 0) break;
  }
  if (!out.close() && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    boost::system::error_code ignored;
    fs::remove(to, ignored);
    Fail(from, to, error);
  }
}
