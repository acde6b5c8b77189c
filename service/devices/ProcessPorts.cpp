/*
 * Finds the TCP ports a process listens on by matching the socket inodes among its open
 * descriptors with the kernel's socket tables. A process that is gone or whose descriptors cannot
 * be read gives an empty list, the same as one that listens on nothing.
 */
#include "ProcessPorts.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace processports {

namespace {

// The tables print the socket state in hexadecimal; this is LISTEN.
constexpr const char* kListen = "0A";

// The inodes of the sockets the process holds open.
std::set<std::string> socketInodes(int pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(dir.c_str()), &::closedir);
  if (!fds) return inodes;
  while (const dirent* entry = ::readdir(fds.get())) {
    char target[128];
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string text(target, static_cast<size_t>(n));
    // "socket:[12345]" has 14 characters, so 5 are taken from position 8, leaving "12345".
    if (text.rfind("socket:[", 0) == 0 && text.back() == ']') inodes.insert(text.substr(8, text.size() - 9));
  }
  return inodes;
}

void addListening(const char* table, const std::set<std::string>& inodes, std::vector<int>& ports) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (state != kListen || !inodes.count(inode)) continue;
    const std::string::size_type colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal after the last colon: "0100007F:1F46" gives 8006.
    ports.push_back(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
}

}  // namespace

// IPv4 and IPv6 sockets have separate tables, so a port open in both appears twice.
std::vector<int> listening(int pid) {
  std::vector<int> ports;
  if (pid <= 0) return ports;
  const std::set<std::string> inodes = socketInodes(pid);
  if (inodes.empty()) return ports;
  addListening("/proc/net/tcp", inodes, ports);
  addListening("/proc/net/tcp6", inodes, ports);
  return ports;
}

bool alive(int pid) {
  if (pid <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  // The state follows the command name, which is in parentheses and may hold blanks.
  const std::string::size_type close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  // A zombie keeps its /proc entry until its parent reaps it, so the entry alone does not prove
  // that the process runs.
  return state != 'Z' && state != 'X';
}

}  // namespace processports
