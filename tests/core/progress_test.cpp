/*
 * Checks how progress turns running counts into processed bytes, a percentage, a transfer rate and
 * a completion estimate. The tests pass in every time themselves, counted from kT0, so results do
 * not depend on the real clock. Reports go through updatestats: the first starts the clock, later
 * ones add samples, the tenth sample yields a rate, and the rate yields the estimate until
 * completion clears all three.
 */
#include "progress.h"

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace pt = boost::posix_time;

namespace {
const pt::ptime kT0(boost::gregorian::date(2024, 3, 1), pt::hours(9));

// Feeds `n` reports of `units` each, `ms` apart, after a first report that starts the clock.
void feed(progress& p, int n, uint64_t units, int ms, pt::ptime& t) {
  // Continues from the last count and advances the caller's t, so successive calls form one
  // unbroken series of reports.
  uint64_t count = p.lastCount;
  for (int i = 0; i < n; ++i) {
    t += pt::milliseconds(ms);
    count += units;
    p.updatestats(count, t);
  }
}
}  // namespace

TEST(Progress, GrowingCountsGiveDeltasAndASmallerCountStartsANewSequence) {
  progress p;
  p.totalsize = 100000;
  pt::ptime t = kT0;
  p.updatestats(1000, t);
  EXPECT_EQ(1000u, p.processedBytes);
  p.updatestats(3000, t += pt::seconds(1));
  EXPECT_EQ(3000u, p.processedBytes);
  // 2500 is below the last count of 3000, so all of it counts as new: 3000 + 2500 = 5500.
  p.updatestats(2500, t += pt::seconds(1));
  EXPECT_EQ(5500u, p.processedBytes);
  ASSERT_EQ(2u, p.samples.size());
  EXPECT_EQ(2500u, p.samples.front().bytes);  // newest first
  EXPECT_EQ(2000u, p.samples.back().bytes);
}

TEST(Progress, BracketsMapThePhaseOntoItsShareOfTheBar) {
  // The count is 100 of 200, so the phase is half done; in bracket 10..95 that gives 10 + 0.5 * 85
  // = 52.5.
  struct Case {
    const char* what;
    uint32_t start, end;
    double perc;
  } cases[] = {
      {"bracket 10..95", 10, 95, 52.5},
      {"no bracket for the phase", 0, 0, 50},
      {"0..100 is like none", 0, 100, 50},
      {"empty bracket ignored", 20, 20, 50},
  };
  for (const auto& c : cases) {
    progress p;
    p.curProgState = 7;
    p.totalsize = 200;
    if (c.end != 0) p.AddBracket(7, c.start, c.end);
    // A bracket for another phase must not affect phase 7.
    p.AddBracket(3, 0, 10);
    p.updatestats(100, kT0);
    EXPECT_DOUBLE_EQ(c.perc, p.perc) << c.what;
  }
  progress p;
  p.AddBracket(7, 10, 95);
  p.AddBracket(7, 0, 50);
  EXPECT_EQ(10u, p.brackets.at(7).start) << "a second bracket for a phase is ignored";
}

TEST(Progress, RateNeedsTenSamplesAndIsScaledToItsUnit) {
  // Units step by 1024 and kB is the smallest: 100 bytes per second become 100 / 1024 = 0.09765625
  // kB/Sec.
  struct Case {
    uint64_t units;
    int ms;
    double rate, scaled;
    const char* unit;
  } cases[] = {
      {1048576, 1000, 1048576, 1.0, "MB/Sec"},
      {100, 1000, 100, 0.09765625, "kB/Sec"},
      {3ULL << 30, 1000, 3.0 * (1ULL << 30), 3.0, "GB/Sec"},
      {1536, 1000, 1536, 1.5, "kB/Sec"},
  };
  for (const auto& c : cases) {
    progress p;
    pt::ptime t = kT0;
    p.updatestats(0, t);  // the first report only starts the clock
    EXPECT_TRUE(p.samples.empty());
    feed(p, 9, c.units, c.ms, t);
    EXPECT_EQ(0, p.rate) << "nine samples give no rate";
    EXPECT_EQ("", p.rateUnits);
    feed(p, 1, c.units, c.ms, t);
    EXPECT_DOUBLE_EQ(c.rate, p.rate) << c.unit;
    EXPECT_DOUBLE_EQ(c.scaled, p.rateScaled) << c.unit;
    EXPECT_EQ(c.unit, p.rateUnits);
    // Brings the total to fifteen samples, so the four oldest must be gone.
    feed(p, 5, c.units, c.ms, t);
    EXPECT_EQ(11u, p.samples.size()) << "at most eleven samples are kept";
  }
}

TEST(Progress, ImplausibleRateIsDroppedBeforeTheNextSample) {
  progress p;
  p.rate = 6e11;
  p.lastUpdate = kT0;
  // One sample is too few for a new rate, so 0 shows that the old value was dropped and not
  // replaced.
  p.AddAvgDnLdRate(10, kT0 + pt::seconds(1));
  EXPECT_EQ(0, p.rate);
}

TEST(Progress, EstimateFollowsTheRateAndCompletionDropsIt) {
  progress p;
  p.curProgState = 1;
  p.totalsize = 100ULL << 20;
  pt::ptime t = kT0;
  p.updatestats(0, t);
  feed(p, 10, 1 << 20, 1000, t);  // 10 MiB at 1 MiB/s
  // 90 of the 100 MiB remain at 1 MiB/s, hence 90 seconds; once that time has passed, the
  // remainder is 0, not negative.
  EXPECT_EQ(pt::ptime(t + pt::seconds(90)), p.estCompleteTime);
  EXPECT_EQ(90, p.getEstCompleteTimeSecs(t));
  EXPECT_EQ(0, p.getEstCompleteTimeSecs(t + pt::seconds(100)));
  EXPECT_DOUBLE_EQ(10.0, p.perc);

  p.updatestats(p.lastCount + (90ULL << 20), t + pt::seconds(1));
  EXPECT_DOUBLE_EQ(100.0, p.perc);
  EXPECT_EQ(0, p.rate);
  EXPECT_EQ("", p.rateUnits);
  EXPECT_TRUE(p.samples.empty());
  EXPECT_TRUE(p.estCompleteTime.is_not_a_date_time());
}

TEST(Progress, EstimatesBeyondFourteenDaysOrInThePastAreNotKept) {
  // The upper limit is exclusive, exactly fourteen days being dropped, while an estimate one
  // second in the past is still kept.
  struct Case {
    pt::time_duration offset;
    bool kept;
  } cases[] = {
      {pt::hours(24 * 14) - pt::seconds(1), true},
      {pt::hours(24 * 14), false},
      {-pt::seconds(1), true},
      {-pt::seconds(2), false},
  };
  for (const auto& c : cases) {
    progress p;
    p.setEstCompleteTime(kT0 + c.offset, kT0);
    EXPECT_EQ(c.kept, !p.estCompleteTime.is_not_a_date_time()) << c.offset;
  }
  // A slow transfer of a huge file gives no estimate instead of a wrapped one.
  progress p;
  // At 2 bytes per second the remainder would take about 9.2e18 seconds, far beyond the
  // fourteen-day limit.
  p.totalsize = ~0ULL;
  pt::ptime t = kT0;
  p.updatestats(0, t);
  feed(p, 10, 2, 1000, t);
  EXPECT_GT(p.rate, 1);
  EXPECT_TRUE(p.estCompleteTime.is_not_a_date_time());
}

TEST(Progress, CountsAboveFourGibibytesStayExact) {
  progress p;
  p.totalsize = 6ULL << 30;
  // Cut to 32 bits, 5 GiB would become 1 GiB; kept whole, it is 5/6 of the total, or 83.333
  // percent.
  p.updatestats(5ULL << 30, kT0);
  EXPECT_EQ(5ULL << 30, p.processedBytes);
  EXPECT_NEAR(83.333, p.perc, 0.001);
}

TEST(Progress, ClearallKeepsMediaDisabledReasonAndSamples) {
  progress p;
  pt::ptime t = kT0;
  p.uid = "1234";
  p.vers = "7";
  p.custnum = "55";
  p.mediaID = "disk1";
  p.whyDisabled = "expired";
  p.initialized = true;
  p.totalsize = 1000;
  p.AddBracket(3, 0, 10);
  p.updatestats(0, t);
  // Leaves exactly three samples, as the report before it only started the clock.
  feed(p, 3, 10, 100, t);
  p.clearall();
  EXPECT_TRUE(p.uid.empty() && p.vers.empty() && p.custnum.empty() && p.brackets.empty());
  EXPECT_EQ(0u, p.totalsize);
  EXPECT_EQ(0u, p.lastCount);
  EXPECT_TRUE(p.lastUpdate.is_not_a_date_time());
  EXPECT_EQ("disk1", p.mediaID);
  EXPECT_EQ("expired", p.whyDisabled);
  EXPECT_TRUE(p.initialized);
  EXPECT_EQ(3u, p.samples.size());
}
