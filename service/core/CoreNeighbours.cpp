/*
 * Gives the empty default answers and keeps, in one atomic pointer, the object that current()
 * hands out and bind() replaces.
 */
#include "CoreNeighbours.h"

#include <atomic>

namespace {
// Not owned: a bound object must stay alive until another is bound and no caller still uses it.
std::atomic<CoreNeighbours*> bound{nullptr};
}  // namespace

std::string CoreNeighbours::mountPtLabel(const std::string&) { return ""; }
bool CoreNeighbours::lineHasProgress(const std::string&, const std::string&) { return false; }
boost::shared_ptr<ServiceLine> CoreNeighbours::userService(const std::string&, const std::string&) {
  return {};
}
int CoreNeighbours::serviceCategory(const ServiceLine&) { return 0; }
std::string CoreNeighbours::writeDirectory() { return ""; }
std::string CoreNeighbours::downloadDirectory() { return ""; }
std::string CoreNeighbours::updateDirectory() { return ""; }
std::string CoreNeighbours::tempDirectory() { return ""; }
std::string CoreNeighbours::rwHttpRoot() { return ""; }
void CoreNeighbours::removeInactiveUsers() {}
void CoreNeighbours::updateAlerts() {}

CoreNeighbours& CoreNeighbours::current() {
  // Built on first use and kept, so the returned reference stays valid with nothing bound.
  static CoreNeighbours unbound;
  CoreNeighbours* n = bound.load();
  return n != nullptr ? *n : unbound;
}

void CoreNeighbours::bind(CoreNeighbours* n) { bound.store(n); }
