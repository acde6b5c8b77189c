/*
 * Appends time-stamped records to one text file. Init chooses the path, rolls an over-large file
 * aside and writes the header, so it comes before the first record. Log and LogFmt drop records
 * above the current level, and what passes ends in WriteRecord, which opens, writes and closes the
 * file under the lock.
 */
#include "LogFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

const char* const kLevelNames[] = {"ERROR", "WARN", "INFO", "DBG1", "DBG2", "DBG3", "DBG4"};
const int64_t kDefaultMaxSize = 1000000;
const int64_t kMinMaxSize = 1024;
const int64_t kMaxMaxSize = 500000000;

// Makes the folder before each slash but not the last component: "/var/log/kel.log" tries "/var",
// then "/var/log". Starting at 1 skips the root slash, and an existing folder is no failure.
void CreateFoldersAlong(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const std::string dir = path.substr(0, i);
    if (mkdir(dir.c_str(), 0775) != 0 && errno != EEXIST) return;
  }
}

typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;

FilePtr OpenForAppend(const std::string& path) { return FilePtr(fopen(path.c_str(), "a"), &fclose); }

// Replaces everything from the last dot: "logs/kel.txt" rolls to "logs/kel1.log".
std::string RollName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path + "1.log";
  return path.substr(0, dot) + "1.log";
}

}  // namespace

LogFile::LogFile() : level_(LL_INFO), maxSize_(kDefaultMaxSize), cs_(true) {}

const char* LogFile::LevelName(int level) {
  if (level < 0 || level > 6) return "-";
  return kLevelNames[level];
}

std::string LogFile::NowText() {
  char buf[32];
  FormatNow(buf);
  return buf;
}

void LogFile::FormatNow(char (&buf)[32]) {
  const time_t now = time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  if (strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv) == 0) buf[0] = '\0';
}

int LogFile::Init(const char* path, LOG_LEVEL level, int maxSize) {
  level_ = level;
  // A limit out of range is not clamped but replaced: 500 gives 1000000.
  maxSize_ = (maxSize >= kMinMaxSize && maxSize <= kMaxMaxSize) ? maxSize : kDefaultMaxSize;
  const std::string p = path != nullptr ? path : "";
  if (p.find('/') != std::string::npos) CreateFoldersAlong(p);

  struct stat st;
  // The limit is tested only here, not per record, so the file may outgrow it until the next Init.
  // Rolling comes before the open below, so that the header starts the new file.
  if (stat(p.c_str(), &st) == 0 && static_cast<int64_t>(st.st_size) > maxSize_) {
    const std::string roll = RollName(p);
    remove(roll.c_str());
    rename(p.c_str(), roll.c_str());
  }

  {
    CritSectLock lock(cs_);
    if (FilePtr f = OpenForAppend(p)) {
      char now[32];
      FormatNow(now);
      const int n = fprintf(f.get(),
                            "\n-------------------------------------------\nLogFile file started:  "
                            "%sGMT\n-------------------------------------------",
                            now);
      if (n < 0 || fflush(f.get()) != 0) printf("Error LogFile::WriteHeader\n");
    }
  }
  path_ = p;
  return 0;
}

void LogFile::WriteRecord(LOG_LEVEL level, const char* text, size_t len) {
  CritSectLock lock(cs_);
  FilePtr f = OpenForAppend(path_);
  if (!f) return;
  char now[32];
  FormatNow(now);
  fprintf(f.get(), "\n%sGMT\t%s\t", now, LevelName(level));
  // Written by length rather than as a format, so percent signs in the text stay as they are.
  fwrite(text, 1, len, f.get());
  fflush(f.get());
}

void LogFile::Log(LOG_LEVEL level, const char* text) {
  if (static_cast<int>(level) > level_) return;
  if (text == nullptr) text = "";
  WriteRecord(level, text, strlen(text));
}

void LogFile::LogFmt(LOG_LEVEL level, const char* fmt, ...) {
  if (static_cast<int>(level) > level_) return;
  va_list args;
  va_start(args, fmt);
  LogVFmt(level, fmt, args);
  va_end(args);
}

void LogFile::LogVFmt(LOG_LEVEL level, const char* fmt, va_list args) {
  if (static_cast<int>(level) > level_ || fmt == nullptr) return;
  va_list copy;
  // The first pass uses up its list; the copy leaves args fresh for the second one.
  va_copy(copy, args);
  char small[4096];
  const int n = vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminator: 4095 characters still fit, 4096 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    WriteRecord(level, small, static_cast<size_t>(n));
    return;
  }
  // A record written through the ILog is not cut: the whole text goes out.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&big[0], big.size(), fmt, args);
  WriteRecord(level, big.data(), static_cast<size_t>(n));
}

void LogFile::SetLogLevel(LOG_LEVEL level) {
  // As unsigned, a negative level becomes a huge number, so one test covers both ends.
  if (static_cast<unsigned>(level) > 6u) return;
  CritSectLock lock(cs_);
  level_ = level;
}
