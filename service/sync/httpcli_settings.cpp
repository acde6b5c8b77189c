/*
 * Keeps two process-wide values behind one mutex; the getters return copies made under the lock,
 * so a caller's string stays valid after a later set.
 */
#include "httpcli_settings.h"

#include <cstdlib>
#include <mutex>

namespace httpcli_settings {

namespace {

struct Settings {
  std::mutex mutex;
  std::string caFile;
  uint32_t lowSpeedTime = 0;

  Settings() {
#ifdef KEL_TEST_HOOKS
    if (const char* ca = std::getenv("KEL_TEST_CA_FILE")) caFile = ca;
    if (const char* secs = std::getenv("KEL_TEST_LOW_SPEED_SECS")) {
      const unsigned long v = std::strtoul(secs, nullptr, 10);
      // strtoul gives 0 for text without a leading number, so "abc", "0" and "86400" all keep the
      // default 0, while "30" gives 30.
      if (v > 0 && v < 86400) lowSpeedTime = static_cast<uint32_t>(v);
    }
#endif
  }
};

Settings& settings() {
  // Built on the first call, so the environment is read once.
  static Settings s;
  return s;
}

}  // namespace

std::string caFile() {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.caFile;
}

void setCaFile(const std::string& path) {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.caFile = path;
}

uint32_t lowSpeedTime() {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.lowSpeedTime;
}

void setLowSpeedTime(uint32_t seconds) {
  Settings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lowSpeedTime = seconds;
}

}  // namespace httpcli_settings
