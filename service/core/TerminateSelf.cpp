/*
 * Sends SIGTERM at once or, while the thread has live TerminateAfterReply objects, sets a
 * thread-local flag that the outermost one's destructor turns into a single signal.
 */
#include "TerminateSelf.h"

#include <signal.h>
#include <unistd.h>

namespace {
thread_local int t_answering = 0;
thread_local bool t_pending = false;

void sendTerminate() { ::kill(::getpid(), SIGTERM); }
}  // namespace

void terminateSelf() {
  if (t_answering > 0) {
    t_pending = true;
    return;
  }
  sendTerminate();
}

TerminateAfterReply::TerminateAfterReply() { ++t_answering; }

TerminateAfterReply::~TerminateAfterReply() {
  if (--t_answering > 0 || !t_pending) return;
  t_pending = false;
  sendTerminate();
}
