/*
 * Reads the first 512 bytes of a device or image file and works out which FAT-family file system
 * they describe. readBootSector fills the array, classifyBootSector tests its fields, and
 * bootLayout runs that same classification to know which fields hold the cluster size and root
 * entries. The parsing functions work only on the array handed to them and keep no state between
 * calls. A sector is meant to be parsed only after a read returned Ok, because a short read leaves
 * the rest of the array as it was.
 */
#include "BootSector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

unsigned le16(const BootSector& s, std::size_t at) { return s[at] | (static_cast<unsigned>(s[at + 1]) << 8); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::uint32_t littleEndian32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

BootKind classifyBootSector(const BootSector& s) {
  // The exFAT name decides alone and must be tested first: exFAT keeps zeros where FAT has its
  // sector figures, so the checks below would answer Unknown.
  if (std::memcmp(&s[3], "EXFAT   ", 8) == 0) return BootKind::EXFAT;
  if (s[510] != 0x55 || s[511] != 0xAA) return BootKind::Unknown;
  if (s[0] != 0xEB && s[0] != 0xE9) return BootKind::Unknown;
  const unsigned bytesPerSector = le16(s, 11);
  const unsigned sectorsPerCluster = s[13];
  const unsigned reserved = le16(s, 14);
  const unsigned fats = s[16];
  const unsigned rootEntries = le16(s, 17);
  const unsigned fatSize16 = le16(s, 22);
  // A zero 16-bit field means that the 32-bit field further on holds the value; the total sector
  // count follows the same rule.
  const std::uint32_t fatSize = fatSize16 != 0 ? fatSize16 : littleEndian32(&s[36]);
  const std::uint32_t total = le16(s, 19) != 0 ? le16(s, 19) : littleEndian32(&s[32]);
  if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
    return BootKind::Unknown;
  if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0) return BootKind::Unknown;
  if (reserved == 0 || fats == 0 || fatSize == 0 || total == 0) return BootKind::Unknown;
  if (fatSize16 == 0) return rootEntries == 0 ? BootKind::FAT32 : BootKind::Unknown;
  // Rounds up to whole sectors: 512 entries of 32 bytes in 512-byte sectors give (16384 + 511) /
  // 512 = 32.
  const std::uint64_t rootSectors = (rootEntries * 32ull + bytesPerSector - 1) / bytesPerSector;
  const std::uint64_t meta = reserved + static_cast<std::uint64_t>(fats) * fatSize + rootSectors;
  // Also keeps the unsigned subtraction below from wrapping.
  if (meta >= total) return BootKind::Unknown;
  // With 204800 sectors, 433 of them meta, and 4 per cluster this gives 51091, so FAT16.
  const std::uint64_t clusters = (total - meta) / sectorsPerCluster;
  return clusters < 4085 ? BootKind::FAT12 : BootKind::FAT16;
}

bool bootLayout(const BootSector& s, BootLayout& layout) {
  layout = BootLayout();
  switch (classifyBootSector(s)) {
    case BootKind::EXFAT: {
      // Shifts of the sector and of the sectors per cluster.
      const unsigned shift = static_cast<unsigned>(s[108]) + s[109];
      // Sector shifts 9 to 12 mean 512 to 4096 bytes; shifts of 9 and 3 make a cluster of 1 << 12
      // = 4096 bytes.
      if (s[108] < 9 || s[108] > 12 || shift > 25) return false;
      layout.clusterBytes = 1u << shift;
      return true;
    }
    case BootKind::FAT12:
    case BootKind::FAT16:
      layout.rootEntries = le16(s, 17);
      [[fallthrough]];
    case BootKind::FAT32:
      layout.clusterBytes = le16(s, 11) * static_cast<std::uint32_t>(s[13]);
      return true;
    case BootKind::Unknown:
      break;
  }
  return false;
}

RawRead readBootSector(const std::string& device, BootSector& sector) {
  if (device.empty() || device[0] != '/') return RawRead::CannotOpen;
  // Non-blocking so that a FIFO named as a device cannot hang the request; it is refused below.
  Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return RawRead::CannotOpen;
  struct stat st {};
  // Checks the opened descriptor, not the path, so the type tested is that of the file read below.
  if (::fstat(fd.get(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)))
    return RawRead::CannotOpen;
  std::size_t got = 0;
  while (got < sector.size()) {
    const ssize_t n = ::pread(fd.get(), sector.data() + got, sector.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // End of file and read errors both stop here and come out as Short.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == sector.size() ? RawRead::Ok : RawRead::Short;
}
