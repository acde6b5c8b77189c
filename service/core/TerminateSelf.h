#pragma once

// Sends this process the terminate signal, which starts the orderly shutdown.
// On a thread that is answering a web request (inside a TerminateAfterReply),
// the signal is held back until that request's reply has been written: once
// the shutdown reaches the web server it writes nothing more, so a reply
// still to be written would be cut short or lost.
void terminateSelf();

// Marks the current thread as answering a request for its lifetime; when it
// ends, a terminate that terminateSelf held back goes out.
class TerminateAfterReply {
 public:
  TerminateAfterReply();
  ~TerminateAfterReply();
  TerminateAfterReply(const TerminateAfterReply&) = delete;
  TerminateAfterReply& operator=(const TerminateAfterReply&) = delete;
};
