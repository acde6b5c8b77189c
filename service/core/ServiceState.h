#pragma once

#include <boost/thread/thread.hpp>

#include <atomic>

// Set once the service is to stop; never cleared.
extern std::atomic<bool> s_shutdown;

// The thread that runs workerLoop; start-up hands it over, main joins it.
void setWorkerLoopThread(boost::thread&& thread);
void joinWorkerLoopThread();
// Interrupts the loop's wait; nothing happens before the thread runs.
void interruptWorkerLoop();
