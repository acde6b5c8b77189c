/*
 * Keeps the progress of one programming under a shared mutex, so that requests can read it while
 * the work reports. start() names the job, report() moves its percentage, and fillReply() hands it
 * out. Once a finished state has been handed out, the record is reset; clear() resets it at any
 * time.
 */
#include "ProgressRecord.h"

#include <mutex>

namespace {

const char* operationText(uint32_t operation) {
  switch (operation) {
    case 1:
      return "Erasing";
    case 2:
      return "Blank checking";
    case 3:
      return "Writing";
    case 4:
      return "Verifying";
    case 5:
      return "Reading";
    default:
      return "Programming";
  }
}

std::string utcText(std::time_t when) {
  std::tm calendar{};
  char text[32] = {};
  if (gmtime_r(&when, &calendar) == nullptr) return std::string();
  std::strftime(text, sizeof text, "%FT%TZ", &calendar);
  return text;
}

// 100 percent of erasing or writing is not the end; only verifying or reading completes a job.
bool finished(const LAST_PROGRESS& p) { return p.perc == 100 && (p.operation == 4 || p.operation == 5); }

}  // namespace

void ProgressRecord::start(const std::string& uid, const std::string& vers, const std::string& mediaId,
                           uint32_t programSize) {
  std::unique_lock<std::shared_mutex> lock(progressMutex_);
  last_prog_.uid = uid;
  last_prog_.vers = vers;
  last_prog_.media_id = mediaId;
  // Whole division: 16777216 gives 986. Zero stands for no job, and fillReply then adds no fields.
  last_prog_.estimate = programSize / 17000;
  last_prog_.perc = 0;
}

void ProgressRecord::report(uint32_t operation, uint32_t done, uint32_t total) {
  std::unique_lock<std::shared_mutex> lock(progressMutex_);
  // A new operation starts again from 0; within one, the percentage never falls: after 50 of 200
  // (25), a report of 40 of 200 leaves 25.
  if (static_cast<int32_t>(operation) != last_prog_.operation) last_prog_.perc = 0;
  if (total != 0) {
    // 64-bit, so a large count cannot wrap the percentage.
    const uint64_t perc = uint64_t(done) * 100 / total;
    if (perc > last_prog_.perc) last_prog_.perc = static_cast<uint32_t>(perc);
  }
  last_prog_.operationText = operationText(operation);
  last_prog_.operation = static_cast<int32_t>(operation);
  last_prog_.lastUpdate = std::time(nullptr);
}

void ProgressRecord::fillReply(Json::Value& reply) {
  bool reset = false;
  {
    std::shared_lock<std::shared_mutex> lock(progressMutex_);
    if (last_prog_.estimate != 0) {
      reply["uid"] = last_prog_.uid;
      reply["vers"] = last_prog_.vers;
      reply["media_id"] = last_prog_.media_id;
      reply["perc"] = Json::UInt(last_prog_.perc);
      reply["operation"] = last_prog_.operationText;
      reply["lastupdate"] = utcText(last_prog_.lastUpdate);
    }
    // Judged after the reply is filled, so the request that finds the job finished still gets its
    // 100 percent.
    reset = finished(last_prog_);
  }
  if (!reset) return;
  // A shared lock cannot be upgraded, so it is released first and the exclusive one taken anew.
  std::unique_lock<std::shared_mutex> lock(progressMutex_);
  // A report may have come in between; only the state that was seen is reset.
  if (finished(last_prog_)) {
    const std::time_t lastUpdate = last_prog_.lastUpdate;
    last_prog_ = LAST_PROGRESS();
    last_prog_.lastUpdate = lastUpdate;
  }
}

void ProgressRecord::clear() {
  std::unique_lock<std::shared_mutex> lock(progressMutex_);
  // The time of the last report outlives the reset, here as in fillReply.
  const std::time_t lastUpdate = last_prog_.lastUpdate;
  last_prog_ = LAST_PROGRESS();
  last_prog_.lastUpdate = lastUpdate;
}

LAST_PROGRESS ProgressRecord::snapshot() const {
  std::shared_lock<std::shared_mutex> lock(progressMutex_);
  return last_prog_;
}
