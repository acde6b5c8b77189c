/*
 * Finds the file system mounted at a given path by reading a mountinfo file from start to end on
 * each lookup, with nothing cached. find passes the lines to parseLine, which splits them at
 * blanks and then unescapes the fields it keeps. That order matters, because an escaped blank
 * inside a path must not split it.
 */
#include "MountTable.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

LinuxMountTable::LinuxMountTable(std::string mountinfoPath) : path_(std::move(mountinfoPath)) {}

std::string LinuxMountTable::unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three octal digits after the backslash, so "\040" becomes one blank; other text is
    // copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool LinuxMountTable::parseLine(const std::string& line, MountRecord& record) {
  // id parent major:minor root mount-point options [optional...] - type source super-options
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  std::size_t dash = 0;
  // The number of optional fields varies, so the dash is searched for from index 6; a dash of 0
  // stands for not found.
  for (std::size_t i = 6; i < fields.size(); ++i) {
    if (fields[i] == "-") {
      dash = i;
      break;
    }
  }
  if (dash == 0 || dash + 3 > fields.size()) return false;
  record.mountPoint = unescape(fields[4]);
  record.mountOptions = unescape(fields[5]);
  record.fsType = unescape(fields[dash + 1]);
  record.source = unescape(fields[dash + 2]);
  record.superOptions = dash + 3 < fields.size() ? unescape(fields[dash + 3]) : std::string();
  return true;
}

bool LinuxMountTable::find(const std::string& mountPoint, MountRecord& record) const {
  if (mountPoint.empty() || mountPoint[0] != '/') return false;
  // "/mnt/usb/" is compared as "/mnt/usb", while "/" stays as it is.
  const std::string wanted = withoutTrailingSlashes(mountPoint);
  std::ifstream in(path_);
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    MountRecord candidate;
    if (parseLine(line, candidate) && candidate.mountPoint == wanted) {
      record = candidate;  // later lines lie on top of earlier ones
      found = true;
    }
  }
  return found;
}
