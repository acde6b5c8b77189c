#pragma once

#include <json/json.h>

#include <cstdint>
#include <ctime>
#include <shared_mutex>
#include <string>

// What the plug-in tells `getprogress` about the running programming, fed by
// the library's progress callback on the programming thread and read by other
// request threads.
struct LAST_PROGRESS {
  uint32_t estimate = 0;  // program size / 17000; 0 while nothing is being reported
  std::string uid;
  std::string vers;
  std::string media_id;
  uint32_t perc = 0;  // of the current library operation
  int32_t operation = 0;
  std::string operationText;
  std::time_t lastUpdate = 0;
};

class ProgressRecord {
 public:
  // A programming of `programSize` bytes begins.
  void start(const std::string& uid, const std::string& vers, const std::string& mediaId,
             uint32_t programSize);
  // One report of the library: within one operation the percentage never goes down.
  void report(uint32_t operation, uint32_t done, uint32_t total);
  // Puts the record's members into a `getprogress` reply; once it has reported the
  // end of a verification or read, the record is reset.
  void fillReply(Json::Value& reply);
  // ClearProgressInfo: everything but the time of the last report.
  void clear();
  LAST_PROGRESS snapshot() const;

 private:
  mutable std::shared_mutex progressMutex_;
  LAST_PROGRESS last_prog_;
};
