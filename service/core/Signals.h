#pragma once

#include <string>

// Terminate path: prints and logs the signal, sets s_shutdown and interrupts
// the worker loop. Runs on ordinary threads only (the signal watcher, or a
// web server thread for /shutdown); never inside a signal handler.
void term_handler(int sig);

// Fatal-signal path, async-signal-safe: writes the record through a
// descriptor opened in advance and ends the process with status 1.
void badexit_handler(int sig);

// Installs the handlers of the terminate (INT, HUP, TERM) and fatal (ABRT,
// FPE, ILL, SEGV) signals and runs the watcher thread that carries a
// terminate signal from its handler to term_handler. Ends the watcher when
// destroyed.
class SignalHandlers {
 public:
  SignalHandlers();
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // Opens the log file in advance for the fatal-signal record.
  static void prepareFatalLog(const std::string& logPath);
  // What start-up does where it raises the terminate signal itself: the
  // terminate line, at once, unless the signal is ignored.
  static void raiseTerminate();
};
