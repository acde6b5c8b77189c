/*
 * Lists the numeric folders of the process file system with their exe links, and answers whether
 * an executable runs from a fresh listing on each call.
 */
#include "ProcessList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace kelshell {

std::vector<ProcessEntry> listProcesses(const std::string& procRoot) {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(procRoot, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      continue;
    }
    ProcessEntry e;
    e.pid = static_cast<pid_t>(std::stol(name));
    // A separate error code, so that an unreadable link leaves exe empty and does not end the
    // outer loop.
    std::error_code linkEc;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkEc);
    if (!linkEc) e.exe = exe.string();
    out.push_back(std::move(e));
  }
  return out;
}

bool isProcessRunning(const std::string& exePath, const std::string& procRoot) {
  std::error_code ec;
  // The exe link names the resolved file, so a wanted path that goes through links must be
  // resolved before it can match.
  const fs::path want = fs::weakly_canonical(exePath, ec);
  for (const auto& p : listProcesses(procRoot)) {
    if (!p.exe.empty() && (p.exe == exePath || (!ec && p.exe == want.string()))) return true;
  }
  return false;
}

}  // namespace kelshell
