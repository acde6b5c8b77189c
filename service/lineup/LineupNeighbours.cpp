/*
 * Supplies the answers used while nothing is bound, and holds the one process-wide pointer that
 * picks between them and the bound object. Callers go through current() and so need no null check
 * on the object itself, though createWriter may still give a null writer. The unbound
 * addServiceMeta and settleWritten return without throwing, which a caller takes as success.
 */
#include "LineupNeighbours.h"

#include <atomic>

#include "MediaWriter.h"

namespace {
std::atomic<LineupNeighbours*> bound{nullptr};
}  // namespace

std::string LineupNeighbours::stageDir(const std::string&) { return ""; }
std::string LineupNeighbours::stageDirFor(const std::string&, const std::string&) { return ""; }
void LineupNeighbours::pickStageFolder(const std::string&, const std::string&) {}
boost::shared_ptr<MediaWriter> LineupNeighbours::createWriter(int) { return {}; }
bool LineupNeighbours::deviceKnown(const std::string&) { return false; }
std::string LineupNeighbours::deviceLabel(const std::string&) { return ""; }
void LineupNeighbours::setTransferInProgress(bool) {}
void LineupNeighbours::settleWritten(const std::string&, const std::vector<metaData::FileData>&, bool) {}
void LineupNeighbours::addServiceMeta(const std::string&, const std::map<std::string, std::string>&,
                                      const std::vector<metaData::FileData>&,
                                      const std::vector<std::string>&) {}
void LineupNeighbours::dropChangedMeta(const std::string&, const std::vector<std::string>&) {}
void LineupNeighbours::delMetaData(const std::string&) {}
void LineupNeighbours::programDevice(const std::string&, const std::string&, SvcInfo&) {}

LineupNeighbours& LineupNeighbours::current() {
  static LineupNeighbours unbound;
  LineupNeighbours* n = bound.load();
  return n != nullptr ? *n : unbound;
}

// Swaps the pointer only: a reference that current() gave earlier still leads to the old object,
// which must outlive its use.
void LineupNeighbours::bind(LineupNeighbours* n) { bound.store(n); }
