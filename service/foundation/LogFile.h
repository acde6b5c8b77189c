#pragma once

#include "CritSect.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

// Record levels; a record is written when its level is at most the current one. With the fixed
// type any int is a value, so a level from outside can be range-checked after the cast.
enum LOG_LEVEL : int {
  LL_ERROR = 0,
  LL_WARN = 1,
  LL_INFO = 2,
  LL_DBG1 = 3,
  LL_DBG2 = 4,
  LL_DBG3 = 5,
  LL_DBG4 = 6
};

// The abstract logger handed to components that do not reach for wisplog.
// A record written through it has no tag column and no quotes.
class ILog {
 public:
  virtual ~ILog() = default;
  virtual void Log(LOG_LEVEL level, const char* text) = 0;
  virtual void LogFmt(LOG_LEVEL level, const char* fmt, ...) __attribute__((format(printf, 3, 4))) = 0;
};

// The one log file. Every record is opened, appended and closed on its own,
// so a crash loses at most the record being written.
class LogFile : public ILog {
 public:
  LogFile();

  // Sets level and size limit, creates the folders, rolls an over-large file
  // to "<name>1.log" and writes the start header. Always 0.
  int Init(const char* path, LOG_LEVEL level, int maxSize);

  void Log(LOG_LEVEL level, const char* text) override;
  void LogFmt(LOG_LEVEL level, const char* fmt, ...) override __attribute__((format(printf, 3, 4)));
  void LogVFmt(LOG_LEVEL level, const char* fmt, va_list args);

  // Ignores levels outside 0..6.
  void SetLogLevel(LOG_LEVEL level);
  int GetLogLevel() const { return level_; }
  std::string GetPath() const { return path_; }
  int64_t GetMaxSize() const { return maxSize_; }

  static const char* LevelName(int level);
  // "%Y-%m-%d %H:%M:%S" of the current UTC time.
  static std::string NowText();
  static void FormatNow(char (&buf)[32]);

 private:
  void WriteRecord(LOG_LEVEL level, const char* text, size_t len);

  std::string path_;
  // Read without the lock by the level test of every record.
  std::atomic<int> level_;
  int64_t maxSize_;
  CritSect cs_;
};
