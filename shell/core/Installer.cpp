/*
 * Decides whether an installer package lies ready, by comparing a text record with the file it
 * names. The record is read first, then the name is checked before it becomes part of a path, and
 * then the file is measured. A failed step yields an empty string, so the caller needs no other
 * error path.
 */
#include "Installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>

#include "UniqueFd.h"

namespace kelshell {

const char* const kInstallerRecord = "installer-ready.txt";

namespace {

// A line without '=' is skipped, the first '=' splits the rest, and the first of two equal keys
// wins. A file that can't be opened gives an empty map.
std::map<std::string, std::string> readRecord(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string::size_type eq = line.find('=');
    if (eq != std::string::npos) fields.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return fields;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Size and CRC-32 of the file read through one descriptor, which must be a plain file of this user.
bool measure(const std::string& path, uint64_t& size, unsigned long& crc) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Checking the open descriptor, not the path, ties these answers to the very file whose bytes
  // are read below.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
    return false;
  crc = ::crc32(0L, Z_NULL, 0);
  size = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
    size += static_cast<uint64_t>(n);
  }
}

}  // namespace

std::string findInstallerPackage(const ShellPaths& paths) {
  const std::string folder = paths.installerPath();
  auto record = readRecord(folder + kInstallerRecord);
  // An absent field reads as empty, which fails the test below.
  const std::string name = record["file"];
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      !endsWith(name, ".pkg")) {
    return "";
  }
  uint64_t size = 0;
  unsigned long crc = 0;
  if (!measure(folder + name, size, crc)) return "";
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", crc & 0xffffffffUL);
  // Both compare as text: a checksum of 0xabc must be recorded as "00000abc", in lower case.
  if (record["size"] != std::to_string(size) || record["crc32"] != hex) return "";
  return folder + name;
}

}  // namespace kelshell
