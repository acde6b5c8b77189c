#include "SyncNeighbours.h"

#include <atomic>

namespace {
std::atomic<SyncNeighbours*> bound{nullptr};
}  // namespace

void SyncNeighbours::updateUser(const std::string&) {}
void SyncNeighbours::updateUserSmartFolders(const std::string&) {}
void SyncNeighbours::updateDevices(const std::string&) {}
bool SyncNeighbours::userIsWorking(const std::string&) { return false; }

SyncNeighbours& SyncNeighbours::current() {
  static SyncNeighbours unbound;
  SyncNeighbours* n = bound.load();
  return n != nullptr ? *n : unbound;
}

void SyncNeighbours::bind(SyncNeighbours* n) { bound.store(n); }
