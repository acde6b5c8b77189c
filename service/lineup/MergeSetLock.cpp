#include "MergeSetLock.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FolderTurn {
  std::mutex mutex;
  std::atomic<int> waiting{0};
  // Guarded by the registry's lock.
  std::vector<std::function<void()>> whenFree;
};

// The registry's lock orders giving a turn up against leaving work for it, so
// that no work is left behind a turn that was just given up.
std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

// Caller holds the registry's lock. One entry per folder, kept for the
// process's life: a user has few subscriptions.
FolderTurn& folderTurnLocked(const boost::filesystem::path& folder) {
  static std::map<std::string, std::unique_ptr<FolderTurn>> turns;
  std::unique_ptr<FolderTurn>& t = turns[folder.lexically_normal().string()];
  if (!t) t = std::make_unique<FolderTurn>();
  return *t;
}

FolderTurn& folderTurn(const boost::filesystem::path& folder) {
  std::lock_guard<std::mutex> guard(registryLock());
  return folderTurnLocked(folder);
}

}  // namespace

MergeSetLock::MergeSetLock(const boost::filesystem::path& folder) : folder_(folder), empty_(folder.empty()) {
  if (empty_) return;
  FolderTurn& turn = folderTurn(folder);
  ++turn.waiting;
  lock_ = std::unique_lock<std::mutex>(turn.mutex);
  --turn.waiting;
}

MergeSetLock::MergeSetLock(const boost::filesystem::path& folder, std::try_to_lock_t)
    : folder_(folder), empty_(folder.empty()) {
  if (!empty_) lock_ = std::unique_lock<std::mutex>(folderTurn(folder).mutex, std::try_to_lock);
}

MergeSetLock::MergeSetLock(MergeSetLock&& other) noexcept
    : lock_(std::move(other.lock_)), folder_(std::move(other.folder_)), empty_(other.empty_) {
  other.empty_ = true;
}

MergeSetLock& MergeSetLock::operator=(MergeSetLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
    folder_ = std::move(other.folder_);
    empty_ = other.empty_;
    other.empty_ = true;
  }
  return *this;
}

MergeSetLock::~MergeSetLock() { release(); }

void MergeSetLock::release() {
  if (!lock_.owns_lock()) return;
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> guard(registryLock());
    lock_.unlock();
    work.swap(folderTurnLocked(folder_).whenFree);
  }
  for (auto& w : work) {
    try {
      w();
    } catch (...) {
      // Left work reports its own failures; the holder's release goes on.
    }
  }
}

int MergeSetLock::waiting(const boost::filesystem::path& folder) { return folderTurn(folder).waiting.load(); }

void MergeSetLock::whenFree(const boost::filesystem::path& folder, std::function<void()> work) {
  if (folder.empty()) {
    work();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(registryLock());
    FolderTurn& turn = folderTurnLocked(folder);
    std::unique_lock<std::mutex> probe(turn.mutex, std::try_to_lock);
    if (!probe.owns_lock()) {
      turn.whenFree.push_back(std::move(work));
      return;
    }
  }
  work();
}
