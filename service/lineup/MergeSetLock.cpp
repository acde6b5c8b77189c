#include "MergeSetLock.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace {

struct FolderTurn {
  std::mutex mutex;
  std::atomic<int> waiting{0};
};

// One entry per folder, kept for the process's life: a user has few subscriptions.
FolderTurn& folderTurn(const boost::filesystem::path& folder) {
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<FolderTurn>> turns;
  std::lock_guard<std::mutex> guard(registryLock);
  std::unique_ptr<FolderTurn>& t = turns[folder.lexically_normal().string()];
  if (!t) t = std::make_unique<FolderTurn>();
  return *t;
}

}  // namespace

MergeSetLock::MergeSetLock(const boost::filesystem::path& folder) : empty_(folder.empty()) {
  if (empty_) return;
  FolderTurn& turn = folderTurn(folder);
  ++turn.waiting;
  lock_ = std::unique_lock<std::mutex>(turn.mutex);
  --turn.waiting;
}

MergeSetLock::MergeSetLock(const boost::filesystem::path& folder, std::try_to_lock_t)
    : empty_(folder.empty()) {
  if (!empty_) lock_ = std::unique_lock<std::mutex>(folderTurn(folder).mutex, std::try_to_lock);
}

int MergeSetLock::waiting(const boost::filesystem::path& folder) { return folderTurn(folder).waiting.load(); }
