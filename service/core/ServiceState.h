#pragma once

#include <boost/thread/thread.hpp>

#include <atomic>

// Set once the service is to stop; never cleared.
extern std::atomic<bool> s_shutdown;

// The thread that runs workerLoop: start-up starts it with the loop's body,
// main joins it. Throws the thread library's resource error when it cannot start.
void startWorkerLoopThread(void (*body)());
void joinWorkerLoopThread();
// Interrupts the loop's wait; nothing happens before the thread runs or once
// its body has returned.
void interruptWorkerLoop();
