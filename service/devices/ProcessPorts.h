#pragma once

#include <vector>

// Which process a local port belongs to: the plug-in client trusts a port only
// when the process it started is the one listening there.
namespace processports {

// The TCP ports on which the process listens (IPv4 and IPv6); none when it is gone.
std::vector<int> listening(int pid);
// True while the process runs; false once it has ended, also before it is reaped.
bool alive(int pid);

}  // namespace processports
