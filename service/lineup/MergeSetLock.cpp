#include "MergeSetLock.h"

#include <map>
#include <memory>
#include <string>

namespace {

// One mutex per folder, kept for the process's life: a user has few subscriptions.
std::mutex& folderMutex(const std::string& folder) {
  static std::mutex registryLock;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> guard(registryLock);
  std::unique_ptr<std::mutex>& m = mutexes[folder];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

MergeSetLock::MergeSetLock(const boost::filesystem::path& folder) : empty_(folder.empty()) {
  if (!empty_) lock_ = std::unique_lock<std::mutex>(folderMutex(folder.lexically_normal().string()));
}

MergeSetLock::MergeSetLock(const boost::filesystem::path& folder, std::try_to_lock_t)
    : empty_(folder.empty()) {
  if (!empty_)
    lock_ = std::unique_lock<std::mutex>(folderMutex(folder.lexically_normal().string()), std::try_to_lock);
}
