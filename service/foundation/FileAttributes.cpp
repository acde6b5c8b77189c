#include "PathUtil.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Links are not followed: a flag is cleared on the file itself, never on what a link names.
int openNoFollow(const boost::filesystem::path& p) {
  return ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

void FileUtil::clearFileAttributes(const boost::filesystem::path& p) {
  const UniqueFd fd(openNoFollow(p));
  if (fd.get() < 0) return;
  int flags = 0;
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
  }
  // The FAT driver shows its read-only attribute as this platform's immutable flag.
  uint32_t attrs = 0;
  if (::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0 && (attrs & ATTR_RO)) {
    attrs &= ~static_cast<uint32_t>(ATTR_RO);
    ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &attrs);
  }
}

void FileUtil::setFileAttributesHidden(const boost::filesystem::path& p) {
  const UniqueFd fd(openNoFollow(p));
  if (fd.get() < 0) return;
  uint32_t attrs = 0;
  if (::ioctl(fd.get(), FAT_IOCTL_GET_ATTRIBUTES, &attrs) == 0 && !(attrs & ATTR_HIDDEN)) {
    attrs |= ATTR_HIDDEN;
    ::ioctl(fd.get(), FAT_IOCTL_SET_ATTRIBUTES, &attrs);
  }
}
