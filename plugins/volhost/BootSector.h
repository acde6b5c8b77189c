#pragma once

#include <array>
#include <cstdint>
#include <string>

// The first sector of a volume and what it says about the file system.
typedef std::array<unsigned char, 512> BootSector;

enum class BootKind { Unknown, FAT12, FAT16, FAT32, EXFAT };

// FAT12, FAT16 and FAT32 are told apart the way FAT drivers do: the FAT32
// layout has no 16-bit FAT size, and FAT12 has fewer than 4085 clusters.
BootKind classifyBootSector(const BootSector& sector);

// The allocation figures a boot sector gives: the cluster in bytes, and the
// entries of the fixed root folder of FAT12/16 (0 where the root grows, as on
// FAT32 and exFAT). False for a sector of no FAT-family kind.
struct BootLayout {
  std::uint32_t clusterBytes = 0;
  std::uint32_t rootEntries = 0;
};
bool bootLayout(const BootSector& sector, BootLayout& layout);

enum class RawRead { Ok, CannotOpen, Short };

// Reads the first 512 bytes of `device`, opened read-only. Only an absolute
// path to a block device or a regular file (an image) is read.
RawRead readBootSector(const std::string& device, BootSector& sector);

std::uint32_t littleEndian32(const unsigned char* bytes);
