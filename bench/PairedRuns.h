#pragma once

// A measured operation beside its anchor, run alternately in one benchmark so that both see
// the same machine state: each iteration runs the two once (the order swapped every time)
// and times each. The benchmark's own time is the measured operation's; the counters give
// min, median and max of both and the ratio of the medians of their times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

class PairedRuns {
 public:
  // The two prepare steps (may be empty) run untimed before their operation.
  void Run(benchmark::State& state, const std::function<void()>& measured,
           const std::function<void()>& anchor, const std::function<void()>& prepareMeasured = {},
           const std::function<void()>& prepareAnchor = {}) {
    bool measuredFirst = true;
    for (auto _ : state) {
      double tm = 0, ta = 0;
      for (int k = 0; k < 2; ++k) {
        const bool doMeasured = (k == 0) == measuredFirst;
        const std::function<void()>& prepare = doMeasured ? prepareMeasured : prepareAnchor;
        if (prepare) prepare();
        const auto t0 = std::chrono::steady_clock::now();
        (doMeasured ? measured : anchor)();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        (doMeasured ? tm : ta) = s;
      }
      measuredFirst = !measuredFirst;
      measured_.push_back(tm);
      anchor_.push_back(ta);
      state.SetIterationTime(tm);
    }
  }

  // m_* for the measured operation, a_* for the anchor: milliseconds per run, or with
  // `itemsPerRun` items per second. ratio_of_medians: measured time over anchor time (with
  // items, rate_ratio: the measured rate over the anchor's).
  void Report(benchmark::State& state, double itemsPerRun = 0) {
    if (measured_.empty()) return;
    Put(state, "m_", measured_, itemsPerRun);
    Put(state, "a_", anchor_, itemsPerRun);
    state.counters["ratio_of_medians"] = Median(measured_) / Median(anchor_);
    if (itemsPerRun > 0) state.counters["rate_ratio"] = Median(anchor_) / Median(measured_);
  }

  // m_first_*, a_first_*: the first run of each alone, in the units of Report. The first
  // iteration runs the measured operation first, so for a service it is the first run after
  // it started, which the median hides.
  void ReportFirst(benchmark::State& state, double itemsPerRun = 0) {
    if (measured_.empty()) return;
    const std::string unit = itemsPerRun > 0 ? "_per_s" : "_ms";
    const auto value = [&](double s) { return itemsPerRun > 0 ? itemsPerRun / s : s * 1e3; };
    state.counters["m_first" + unit] = value(measured_.front());
    state.counters["a_first" + unit] = value(anchor_.front());
  }

  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

 private:
  static void Put(benchmark::State& state, const std::string& prefix, std::vector<double> v, double items) {
    for (double& x : v) x = items > 0 ? items / x : x * 1e3;
    const std::string unit = items > 0 ? "_per_s" : "_ms";
    state.counters[prefix + "min" + unit] = *std::min_element(v.begin(), v.end());
    state.counters[prefix + "median" + unit] = Median(v);
    state.counters[prefix + "max" + unit] = *std::max_element(v.begin(), v.end());
  }

  std::vector<double> measured_, anchor_;
};

}  // namespace bench
