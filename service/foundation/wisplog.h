#pragma once

#include "CritSect.h"
#include "LogFile.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The process-wide log facade. Every call is safe before Init and then writes nothing.
class wisplog {
 public:
  static wisplog* GetInstance();

  // -1 for a null or empty path, otherwise LogFile::Init's result (0).
  int Init(const char* path, LOG_LEVEL level, int maxSize);

  // Record text: tag ("-" when null or empty), tab, the message in double quotes.
  void Log(LOG_LEVEL level, const char* tag, const char* message);
  void Log(LOG_LEVEL level, const std::string& tag, const std::string& message) {
    Log(level, tag.c_str(), message.c_str());
  }
  // The formatted message is cut at 4094 characters.
  void LogFmt(LOG_LEVEL level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

  // Sets the level from its name ("ERR", "WARN", "DBG1".."DBG4", "1".."4";
  // anything else is INFO) and records the change at INFO.
  void SetLogLevel(const std::string& name);
  static LOG_LEVEL LevelFromName(const std::string& name);

  ILog* GetILog();
  std::string GetLogFilename();
  bool CopyLogFile(const std::string& destination);
  void dbg(const char*) {}

  // Cheap level test for callers that would otherwise format for nothing.
  bool IsEnabled(LOG_LEVEL level) const;

  // Stateless: use GetInstance; public only so the singleton can be made without raw new.
  wisplog() = default;

 private:
  static std::unique_ptr<wisplog> inst_;
  static CritSect cs_;
  static std::atomic<bool> initialized_;
  // The current file. Readers take it without a lock, so a file that a later Init
  // replaces is kept (in s_files) rather than destroyed: a thread that is still
  // writing through it, or a component that was handed it as its ILog, stays safe.
  static std::atomic<LogFile*> s_log;
  static std::vector<std::unique_ptr<LogFile>> s_files;
};
