#include "ServiceState.h"

#include <condition_variable>
#include <mutex>

std::atomic<bool> s_shutdown{false};

namespace {
std::mutex g_threadMutex;
std::condition_variable g_endedCv;
boost::thread workerLoopThread;
bool g_ended = false;  // the body has returned; guarded by g_threadMutex
}  // namespace

void startWorkerLoopThread(void (*body)()) {
  std::lock_guard<std::mutex> lock(g_threadMutex);
  g_ended = false;
  workerLoopThread = boost::thread([body] {
    struct Ended {
      ~Ended() {
        {
          std::lock_guard<std::mutex> l(g_threadMutex);
          g_ended = true;
        }
        g_endedCv.notify_all();
      }
    } ended;
    body();
  });
  // A terminate that came before the thread existed still has to end it.
  if (s_shutdown) workerLoopThread.interrupt();
}

void joinWorkerLoopThread() {
  std::unique_lock<std::mutex> lock(g_threadMutex);
  if (!workerLoopThread.joinable()) return;
  // Joining rewrites the thread object that an interruption reads, so it runs
  // under the lock, and only once the body has returned (it is quick then and
  // the loop no longer needs the interruption that ends it).
  g_endedCv.wait(lock, [] { return g_ended; });
  workerLoopThread.join();
}

void interruptWorkerLoop() {
  std::lock_guard<std::mutex> lock(g_threadMutex);
  if (!g_ended) workerLoopThread.interrupt();
}
