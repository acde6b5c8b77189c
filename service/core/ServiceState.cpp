#include "ServiceState.h"

#include <mutex>

std::atomic<bool> s_shutdown{false};

namespace {
std::mutex g_threadMutex;
boost::thread workerLoopThread;
}  // namespace

void setWorkerLoopThread(boost::thread&& thread) {
  std::lock_guard<std::mutex> lock(g_threadMutex);
  workerLoopThread = std::move(thread);
  // A terminate that came before the thread existed still has to end it.
  if (s_shutdown) workerLoopThread.interrupt();
}

void joinWorkerLoopThread() {
  boost::thread::id id;
  {
    std::lock_guard<std::mutex> lock(g_threadMutex);
    id = workerLoopThread.get_id();
  }
  if (id != boost::thread::id()) workerLoopThread.join();
}

void interruptWorkerLoop() {
  std::lock_guard<std::mutex> lock(g_threadMutex);
  workerLoopThread.interrupt();
}
