/*
 * Funnels log records into one current LogFile, applying the level filter and record layout on the
 * way. LogFmt formats into a stack buffer and passes the text to Log, which writes through the
 * file it finds in s_log without taking cs_. Init swaps that file under the lock. Records are
 * dropped while initialized_ is false, that is before the first successful Init, during a swap and
 * after a failed one.
 */
#include "wisplog.h"

#include "PathUtil.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

std::unique_ptr<wisplog> wisplog::inst_;
CritSect wisplog::cs_(true);
std::atomic<bool> wisplog::initialized_{false};
std::atomic<LogFile*> wisplog::s_log{nullptr};
std::vector<std::unique_ptr<LogFile>> wisplog::s_files;

namespace {
std::atomic<wisplog*> g_instance{nullptr};
}

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished object and skips the lock. inst_ owns the object and is touched only under cs_.
wisplog* wisplog::GetInstance() {
  wisplog* p = g_instance.load(std::memory_order_acquire);
  if (p != nullptr) return p;
  CritSectLock lock(cs_);
  if (!inst_) {
    inst_ = std::make_unique<wisplog>();
    g_instance.store(inst_.get(), std::memory_order_release);
  }
  return inst_.get();
}

int wisplog::Init(const char* path, LOG_LEVEL level, int maxSize) {
  if (path == nullptr || *path == '\0') return -1;
  CritSectLock lock(cs_);
  initialized_ = false;
  auto file = std::make_unique<LogFile>();
  const int rc = file->Init(path, level, maxSize);
  s_log = file.get();
  s_files.push_back(std::move(file));
  initialized_ = (rc == 0);
  return rc;
}

bool wisplog::IsEnabled(LOG_LEVEL level) const {
  const LogFile* file = s_log.load();
  return initialized_ && file != nullptr && static_cast<int>(level) <= file->GetLogLevel();
}

void wisplog::Log(LOG_LEVEL level, const char* tag, const char* message) {
  LogFile* file = s_log.load();
  if (!initialized_ || file == nullptr || static_cast<int>(level) > file->GetLogLevel()) return;
  if (tag == nullptr || *tag == '\0') tag = "-";
  file->LogFmt(level, "%s\t\"%s\"", tag, message != nullptr ? message : "");
}

void wisplog::LogFmt(LOG_LEVEL level, const char* tag, const char* fmt, ...) {
  if (!IsEnabled(level) || fmt == nullptr) return;
  char buf[4096];
  va_list args;
  va_start(args, fmt);
  // The size passed is 4095 including the terminator, which leaves 4094 characters of text.
  vsnprintf(buf, sizeof buf - 1, fmt, args);
  va_end(args);
  Log(level, tag, buf);
}

LOG_LEVEL wisplog::LevelFromName(const std::string& name) {
  if (name == "ERR") return LL_ERROR;
  if (name == "WARN") return LL_WARN;
  if (name == "DBG1" || name == "1") return LL_DBG1;
  if (name == "DBG2" || name == "2") return LL_DBG2;
  if (name == "DBG3" || name == "3") return LL_DBG3;
  if (name == "DBG4" || name == "4") return LL_DBG4;
  return LL_INFO;
}

void wisplog::SetLogLevel(const std::string& name) {
  {
    CritSectLock lock(cs_);
    if (LogFile* file = s_log.load()) file->SetLogLevel(LevelFromName(name));
  }
  // Goes through the filter just set, so a level that excludes INFO also hides this record.
  LogFmt(LL_INFO, "", "Log level set to [%s]", name.c_str());
}

ILog* wisplog::GetILog() { return s_log.load(); }

std::string wisplog::GetLogFilename() {
  const LogFile* file = s_log.load();
  if (!initialized_ || file == nullptr) return "";
  return file->GetPath();
}

bool wisplog::CopyLogFile(const std::string& destination) {
  CritSectLock lock(cs_);
  const LogFile* file = s_log.load();
  if (!initialized_ || file == nullptr) return false;
  return PathUtil::CopyFile(file->GetPath(), destination, false);
}
