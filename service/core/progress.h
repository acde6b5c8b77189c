#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

// The data of one hub entry: for a progress bar its percentage, byte counts,
// averaged rate and estimate; for any entry its customer, service and texts.
// Every operation that depends on time takes "now" from the caller, so the
// hub's clock decides and tests need no real waiting.
class progress {
 public:
  using ptime = boost::posix_time::ptime;
  // Phase of a job; 1 is the download, the only phase whose rate is shown.
  typedef int PROGRESS_STATE;
  // The share [start, end) of the whole bar, in percent, that one phase fills.
  struct PROGBAR_BRACKET {
    uint32_t start;
    uint32_t end;
  };
  // One rate sample: units moved since the previous update, and how long that took.
  struct lowpassfilter {
    uint64_t bytes;
    int64_t msecs;
  };

  virtual ~progress() = default;

  // Ignored when start is not below end or the state has a bracket already.
  void AddBracket(PROGRESS_STATE state, uint32_t start, uint32_t end);
  // One report: `count` is the cumulative amount of the current phase; a count
  // that did not grow starts a new sequence.
  void updatestats(uint64_t count, const ptime& now);
  void AddAvgDnLdRate(uint64_t units, const ptime& now);
  void UpdateAvgDnLdRate();
  // Drops rate, unit, samples and estimate.
  void finishedclear();
  // Back to the initial values except initialized, mediaID, whyDisabled and the samples.
  void clearall();
  // Kept only when less than 14 days ahead and at most one second past.
  void setEstCompleteTime(const ptime& t, const ptime& now);
  // Whole seconds to the estimate; 0 when not set or past.
  int getEstCompleteTimeSecs(const ptime& now) const;
  void setTtl(int seconds, const ptime& now);

  bool initialized = false;
  bool changed = false;
  ptime ttl;  // not set = no expiry
  std::string uid;
  std::string vers;
  std::string custnum;
  std::string mediaID;  // "0" is the local disk
  std::string avionicsDesc;
  std::string serviceType;
  PROGRESS_STATE curProgState = 0;
  std::map<PROGRESS_STATE, PROGBAR_BRACKET> brackets;
  ptime lastUpdate;
  double rate = 0;  // bytes per second
  double rateScaled = 0;
  std::string rateUnits;
  std::deque<lowpassfilter> samples;  // newest first
  uint64_t lastCount = 0;
  std::string progMsg;
  std::string errorMsg;
  std::string whyDisabled;
  double perc = 0;
  uint64_t processedBytes = 0;
  uint64_t totalsize = 0;
  ptime estCompleteTime;
};
