/*
 * Checks one disk folder of a load, made of a .LUH header, Files.LUM and Loads.LUM.
 * CheckDiskFolder reads the three files and hands their bytes to one checker apiece; the two list
 * checkers share CheckListStart for their common beginning. Inside a checker a byte offset moves
 * over the text fields through WordText, and the fixed offsets expected along the way show where a
 * drift began. Numbers are big-endian, and pointers and total sizes count 16-bit words, so they
 * are doubled to give byte offsets.
 */
#pragma once

// An independent reader of the three load files: every field is read at the offset the
// layout gives, every pointer followed, every length and CRC recomputed by bit-by-bit CRCs
// from the files' own bytes and the data files on disk. Nothing of the writer is used.
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "FileHelpers.h"

namespace check665 {

namespace fs = boost::filesystem;

// The order matters: entry i of the header's file list, of its CRC-32 list and of Files.LUM must
// name element i. The count 19 and the offsets that follow from these name lengths are written out
// in the checkers, so a change here needs changes there.
inline const std::vector<std::string>& DataFiles() {
  static const std::vector<std::string> names = {
      "airports.dbf", "charts.bin",   "charts.dbf",  "charts.ini",   "chrtlink.dbf",
      "coverags.dbf", "crcfiles.txt", "ctypes.dbf",  "quorvane.tfl", "quorvane.tls",
      "lssdef.tcl",   "notams.dbf",   "notams.dbt",  "sbscrips.dbf", "rccoltrans.dat",
      "rcfont.dat",   "regions.dat",  "country.dbf", "state.dbf"};
  return names;
}

// The count and the four padded names take 2 + 10 + 10 + 14 + 10 = 46 bytes, which leads the
// header from byte 50 to byte 96, its word 48.
inline const std::vector<std::string>& TargetIds() {
  static const std::vector<std::string> ids = {"Col_CPR", "Col_FSU", "Quor_Charts", "PME-6000"};
  return ids;
}

// MSB-first CRC-16 of polynomial 0x1021 without a final inversion; empty input gives back the
// start value 0xFFFF.
inline uint16_t Crc16(const std::string& b, uint16_t reg = 0xFFFF) {
  for (unsigned char c : b) {
    reg ^= static_cast<uint16_t>(c << 8);
    for (int k = 0; k < 8; ++k)
      reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ 0x1021) : static_cast<uint16_t>(reg << 1);
  }
  return reg;
}

// MSB-first CRC-32 register of polynomial 0x04C11DB7.
inline uint32_t Crc32Msb(const std::string& b, uint32_t reg = 0xFFFFFFFFu) {
  for (unsigned char c : b) {
    reg ^= uint32_t(c) << 24;
    for (int k = 0; k < 8; ++k) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
  }
  // The register comes back without the final inversion. The CRC-32 of a single data file is
  // compared in this form, while CheckLuh inverts the load CRC itself.
  return reg;
}

// at() throws past the end, so a short file fails the test instead of reading stray memory. The
// uint8_t casts keep bytes above 0x7F from sign-extending into the high bits.
inline uint32_t Be16(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b.at(at))) << 8 | uint8_t(b.at(at + 1));
}
inline uint32_t Be32(const std::string& b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }

// A length-prefixed name at `at`; `at` moves past it and its pad byte.
inline std::string WordText(const std::string& b, size_t& at) {
  const size_t n = Be16(b, at);
  const std::string s = b.substr(at + 2, n);
  // substr clips at the end of the data, so too large a length shows up as a shorter string.
  EXPECT_EQ(n, s.size()) << "text at " << at << " runs past the end";
  if (n % 2 == 1) {
    EXPECT_EQ(0, b.at(at + 2 + n)) << "pad after " << s;
  }
  // Texts fill whole words: the 7 characters of "Col_CPR" move `at` by 2 + 7 + 1 = 10, and the 8
  // of "PME-6000" by 2 + 8 + 0 = 10.
  at += 2 + n + n % 2;
  return s;
}

inline void CheckTargetIds(const std::string& b, size_t at) {
  EXPECT_EQ(4u, Be16(b, at));
  at += 2;
  for (const std::string& id : TargetIds()) EXPECT_EQ(id, WordText(b, at));
}

// The header "<pn>.LUH" against the data files in `charts`.
inline void CheckLuh(const std::string& b, const fs::path& charts, const std::string& pn) {
  ASSERT_EQ(1558u, b.size());
  EXPECT_EQ(779u, Be32(b, 0));
  EXPECT_EQ(0x8001u, Be16(b, 4));
  EXPECT_EQ(0u, Be16(b, 6));
  const uint32_t ptrs[] = {13, 25, 48, 269};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ptrs[i], Be16(b, 8 + 4 * i)) << "pointer " << i;
    EXPECT_EQ(0u, Be16(b, 10 + 4 * i)) << "zero after pointer " << i;
  }
  EXPECT_EQ(270u, Be16(b, 24));
  size_t at = 13 * 2;
  EXPECT_EQ(pn, WordText(b, at));
  EXPECT_EQ(50u, at);
  CheckTargetIds(b, 25 * 2);
  at = 48 * 2;
  ASSERT_EQ(19u, Be16(b, at));
  at += 2;
  // The load CRC covers the header up to its own four bytes, the CRC-16 at 1552 included, and then
  // the data files in list order.
  std::string load = b.substr(0, 1554);
  std::vector<std::string> contents;
  for (size_t i = 0; i < 19; ++i) {
    const size_t start = at;
    const uint32_t next = Be16(b, at);
    at += 2;
    EXPECT_EQ(DataFiles()[i], WordText(b, at));
    EXPECT_EQ(0u, Be16(b, at)) << "part number length of " << DataFiles()[i];
    const std::string data = testsupport::readFile(charts / DataFiles()[i]);
    contents.push_back(data);
    EXPECT_EQ((data.size() + 1) / 2, Be32(b, at + 2)) << "words of " << DataFiles()[i];
    EXPECT_EQ(Crc16(data), Be16(b, at + 6)) << "crc16 of " << DataFiles()[i];
    at += 8;
    // An entry begins with its own length in words, which leads to the next one; the last entry
    // holds 0 instead.
    if (i + 1 < 19)
      EXPECT_EQ((at - start) / 2, next) << "pointer after " << DataFiles()[i];
    else
      EXPECT_EQ(0u, next);
    load += data;
  }
  EXPECT_EQ(269u * 2, at);
  EXPECT_EQ(0u, Be16(b, at));
  at = 270 * 2;
  EXPECT_EQ(std::string(6, '\0') + "00", b.substr(at, 8));
  at += 8;
  EXPECT_EQ(548u, at);
  const std::string lead("\x00\x02\x00\x01\x01\x24\x00\x02\x00\x02", 10);
  for (size_t i = 0; i < 19; ++i) {
    EXPECT_EQ(lead, b.substr(at, 10)) << DataFiles()[i];
    EXPECT_EQ(Crc32Msb(contents[i]), Be32(b, at + 10)) << "crc32 of " << DataFiles()[i];
    EXPECT_EQ(contents[i].size(), Be32(b, at + 14)) << "size of " << DataFiles()[i];
    const size_t n = uint8_t(b[at + 18]);
    EXPECT_EQ("/mnt/FSU_ChartsDB/" + DataFiles()[i], b.substr(at + 19, n));
    at += 19 + n;
    // The name length is a single byte here, so padding is the reverse of WordText: "airports.dbf"
    // gives n = 30, and 19 + 30 = 49 bytes need one pad byte.
    if (n % 2 == 0) {
      EXPECT_EQ(0, b[at++]) << "pad of " << DataFiles()[i];
    }
  }
  EXPECT_EQ(1476u, at);
  EXPECT_EQ(std::string("\x00\x02\x01\x01\x01\xff\x00\x00\x00\x00", 10) + std::string(8, '\0') + "\x1c" +
                "/mnt/FSU_ChartsDB/header.luh" + std::string(1, '\0'),
            b.substr(at, 48));
  EXPECT_EQ("831-7152-001" + std::string(12, '\0') + "0000", b.substr(1524, 28));
  EXPECT_EQ(Crc16(b.substr(0, 1552)), Be16(b, 1552));
  EXPECT_EQ(Crc32Msb(load) ^ 0xFFFFFFFFu, Be32(b, 1554)) << "load crc";
}

inline void CheckListStart(const std::string& b, size_t words, const std::string& pn) {
  EXPECT_EQ(words, Be32(b, 0));
  EXPECT_EQ(0x8001u, Be16(b, 4));
  EXPECT_EQ(0u, Be16(b, 6));
  EXPECT_EQ(9u, Be16(b, 8));
  EXPECT_EQ(0u, Be16(b, 10));
  EXPECT_EQ(22u, Be16(b, 12));
  EXPECT_EQ(0u, Be16(b, 14));
  EXPECT_EQ(0u, Be16(b, 16));
  // The pointers 9 and 22 above are bytes 18 and 44. A part number of 21 characters takes 2 + 21 +
  // 1 = 24 bytes and ends at 42, leaving two bytes before the list.
  size_t at = 18;
  EXPECT_EQ(pn, WordText(b, at));
  EXPECT_EQ(42u, at);
  EXPECT_EQ(1, b[42]);
  EXPECT_EQ(1, b[43]);
  EXPECT_EQ(Crc16(b.substr(0, b.size() - 2)), Be16(b, b.size() - 2)) << "list crc16";
}

// "Files.LUM" of the disk folder `disk`.
inline void CheckFilesLum(const std::string& b, const fs::path& disk, const std::string& pn) {
  ASSERT_EQ(598u, b.size());
  CheckListStart(b, 299, pn);
  ASSERT_EQ(20u, Be16(b, 44));
  size_t at = 46;
  for (size_t i = 0; i < 20; ++i) {
    const size_t start = at;
    const uint32_t next = Be16(b, at);
    at += 2;
    const std::string name = WordText(b, at);
    // The twentieth entry is the header, which lies beside the Charts folder. Its CRC is taken
    // over the finished file, so any later change to the header makes this list wrong.
    const fs::path file = i < 19 ? disk / "Charts" / DataFiles()[i] : disk / (pn + ".LUH");
    EXPECT_EQ(i < 19 ? "\\Charts\\" + DataFiles()[i] : "\\" + pn + ".LUH", name);
    EXPECT_EQ(1u, Be16(b, at)) << name;
    EXPECT_EQ(Crc16(testsupport::readFile(file)), Be16(b, at + 2)) << "crc16 of " << name;
    at += 4;
    EXPECT_EQ(i < 19 ? (at - start) / 2 : 0u, next) << "pointer after " << name;
  }
  EXPECT_EQ(596u, at);
}

inline void CheckLoadsLum(const std::string& b, const std::string& pn) {
  ASSERT_EQ(150u, b.size());
  CheckListStart(b, 75, pn);
  EXPECT_EQ(1u, Be16(b, 44));
  EXPECT_EQ(0u, Be16(b, 46));
  size_t at = 48;
  EXPECT_EQ(pn, WordText(b, at));
  EXPECT_EQ(72u, at);
  EXPECT_EQ("\\" + pn + ".LUH", WordText(b, at));
  EXPECT_EQ(100u, at);
  EXPECT_EQ(1u, Be16(b, 100));
  CheckTargetIds(b, 102);
}

// All three files of a disk folder.
inline void CheckDiskFolder(const fs::path& disk, const std::string& pn) {
  SCOPED_TRACE(disk.string());
  CheckLuh(testsupport::readFile(disk / (pn + ".LUH")), disk / "Charts", pn);
  CheckFilesLum(testsupport::readFile(disk / "Files.LUM"), disk, pn);
  CheckLoadsLum(testsupport::readFile(disk / "Loads.LUM"), pn);
}

}  // namespace check665
