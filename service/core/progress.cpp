/*
 * Turns the cumulative counts of a job's phases into a percentage, an averaged rate and an
 * estimated completion time. updatestats works in a fixed order: growth since the last report,
 * then the sample window, then the rate, and from these the percentage and estimate. lastUpdate
 * must still hold the previous report's time while the sample is taken, so it moves on last.
 * Nothing here locks, so callers must serialise access.
 */
#include "progress.h"

#include <limits>

namespace pt = boost::posix_time;

namespace {
const size_t kMaxSamples = 10;
const size_t kMinSamplesForRate = 10;
const double kImplausibleRate = 5e11;
const long kMaxEstimateSecs = 1209600;  // 14 days

bool isSet(const pt::ptime& t) { return !t.is_special(); }
}  // namespace

// The first bracket of a state stays until clearall empties the map. Requiring start below end
// keeps the unsigned end - start in updatestats from wrapping.
void progress::AddBracket(PROGRESS_STATE state, uint32_t start, uint32_t end) {
  if (start >= end || brackets.count(state) != 0) return;
  brackets[state] = PROGBAR_BRACKET{start, end};
}

void progress::updatestats(uint64_t count, const ptime& now) {
  // Reports of 100, 250 and then 40 give deltas of 100, 150 and 40, as the drop is taken for a new
  // count from zero.
  const uint64_t delta = (lastCount != 0 && lastCount < count) ? count - lastCount : count;
  lastCount = count;
  AddAvgDnLdRate(delta, now);
  UpdateAvgDnLdRate();

  uint32_t start = 0;
  uint32_t end = 100;
  const auto b = brackets.find(curProgState);
  if (b != brackets.end()) {
    start = b->second.start;
    end = b->second.end;
  }

  if (totalsize != 0) {
    processedBytes += delta;
    double p = static_cast<double>(processedBytes) * 100.0 / static_cast<double>(totalsize);
    // Scales the phase's own percentage into its bracket: 50 in a bracket of 20 to 60 gives 20 +
    // 40 * 50 / 100 = 40. The default 0 to 100 spans more than 99 and is left alone.
    if (end != 0 && end - start <= 99) p = start + (end - start) * p / 100.0;
    perc = p;
    if (p >= 100) {
      perc = 100;
      finishedclear();
    }
    // After finishedclear the rate is 0, so a finished bar gets no new estimate.
    if (rate > 1 && totalsize != processedBytes) {
      // A count past the total wraps to a huge remainder, which the 14-day
      // limit turns into "no estimate"; never cast an out-of-range double.
      const double secs = static_cast<double>(totalsize - processedBytes) / rate;
      if (secs < static_cast<double>(std::numeric_limits<int32_t>::max()))
        setEstCompleteTime(now + pt::seconds(static_cast<int32_t>(secs)), now);
      else
        estCompleteTime = ptime();
    }
  }
  lastUpdate = now;
}

void progress::AddAvgDnLdRate(uint64_t units, const ptime& now) {
  while (samples.size() > kMaxSamples) samples.pop_back();
  if (rate > kImplausibleRate) rate = 0;
  if (!isSet(lastUpdate)) {
    lastUpdate = now;
    return;
  }
  const int64_t msecs = (now - lastUpdate).total_milliseconds();
  if (units != 0 && msecs != 0) samples.push_front(lowpassfilter{units, msecs});
}

void progress::UpdateAvgDnLdRate() {
  if (samples.size() < kMinSamplesForRate) {
    rate = 0;
    rateScaled = 0;
    rateUnits.clear();
    return;
  }
  double units = 0;
  double msecs = 0;
  for (const auto& s : samples) {
    units += static_cast<double>(s.bytes);
    msecs += static_cast<double>(s.msecs);
  }
  if (!(msecs > 0)) return;
  // Total units over total time, so long samples weigh more: 50,000,000 bytes in 10,000 ms make
  // 5,000,000 per second, scaled to about 4.77 MB/Sec.
  rate = units * 1000.0 / msecs;
  rateScaled = rate / (1024.0 * 1024.0 * 1024.0);
  rateUnits = "GB/Sec";
  if (rateScaled < 1) {
    rateScaled = rate / (1024.0 * 1024.0);
    rateUnits = "MB/Sec";
    if (rateScaled < 1) {
      rateScaled = rate / 1024.0;
      rateUnits = "kB/Sec";
    }
  }
}

void progress::finishedclear() {
  rate = 0;
  rateScaled = 0;
  rateUnits.clear();
  samples.clear();
  estCompleteTime = ptime();
}

void progress::clearall() {
  changed = false;
  ttl = ptime();
  uid.clear();
  vers.clear();
  custnum.clear();
  avionicsDesc.clear();
  serviceType.clear();
  curProgState = 0;
  brackets.clear();
  lastUpdate = ptime();
  rate = 0;
  rateScaled = 0;
  rateUnits.clear();
  lastCount = 0;
  progMsg.clear();
  errorMsg.clear();
  perc = 0;
  processedBytes = 0;
  totalsize = 0;
  estCompleteTime = ptime();
}

// A time outside the window clears the stored estimate instead of leaving the older one.
void progress::setEstCompleteTime(const ptime& t, const ptime& now) {
  if (isSet(t) && t < now + pt::seconds(kMaxEstimateSecs) && t >= now - pt::seconds(1))
    estCompleteTime = t;
  else
    estCompleteTime = ptime();
}

int progress::getEstCompleteTimeSecs(const ptime& now) const {
  if (!isSet(estCompleteTime)) return 0;
  const long secs = (estCompleteTime - now).total_seconds();
  return secs < 0 ? 0 : static_cast<int>(secs);
}

void progress::setTtl(int seconds, const ptime& now) { ttl = now + pt::seconds(seconds); }
