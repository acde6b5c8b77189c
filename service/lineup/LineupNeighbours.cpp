#include "LineupNeighbours.h"

#include <atomic>

namespace {
std::atomic<LineupNeighbours*> bound{nullptr};
}  // namespace

std::string LineupNeighbours::stageDir(const std::string&) { return ""; }

LineupNeighbours& LineupNeighbours::current() {
  static LineupNeighbours unbound;
  LineupNeighbours* n = bound.load();
  return n != nullptr ? *n : unbound;
}

void LineupNeighbours::bind(LineupNeighbours* n) { bound.store(n); }
