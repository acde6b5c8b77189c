#pragma once

// A measured operation beside its anchor (or anchors), run alternately in one benchmark so
// that all see the same machine state: each iteration runs each once (the order turned every
// time) and times each. The benchmark's own time is the measured operation's; the counters give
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
  // One anchor of the measured operation, with its untimed prepare step (may be empty).
  struct Anchor {
    std::function<void()> run;
    std::function<void()> prepare;
  };

  // The two prepare steps (may be empty) run untimed before their operation.
  void Run(benchmark::State& state, const std::function<void()>& measured,
           const std::function<void()>& anchor, const std::function<void()>& prepareMeasured = {},
           const std::function<void()>& prepareAnchor = {}) {
    Run(state, measured, prepareMeasured, {Anchor{anchor, prepareAnchor}});
  }

  // The measured operation beside several anchors: each iteration runs every one once, the
  // first of them a different one each time, so that each comes first and after each other.
  void Run(benchmark::State& state, const std::function<void()>& measured,
           const std::function<void()>& prepareMeasured, const std::vector<Anchor>& anchors) {
    anchors_.assign(anchors.size(), {});
    const size_t n = anchors.size() + 1;
    size_t first = 0;
    for (auto _ : state) {
      std::vector<double> t(n, 0);
      for (size_t k = 0; k < n; ++k) {
        const size_t op = (first + k) % n;
        const std::function<void()>& prepare = op == 0 ? prepareMeasured : anchors[op - 1].prepare;
        if (prepare) prepare();
        const auto t0 = std::chrono::steady_clock::now();
        (op == 0 ? measured : anchors[op - 1].run)();
        t[op] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      first = (first + 1) % n;
      measured_.push_back(t[0]);
      for (size_t a = 1; a < n; ++a) anchors_[a - 1].push_back(t[a]);
      state.SetIterationTime(t[0]);
    }
  }

  // m_* for the measured operation, a_* for the (first) anchor: milliseconds per run, or with
  // `itemsPerRun` items per second. ratio_of_medians: measured time over anchor time (with
  // items, rate_ratio: the measured rate over the anchor's). A second anchor gives b_*,
  // ratio_of_medians_b and rate_ratio_b, a third c_*, and so on.
  void Report(benchmark::State& state, double itemsPerRun = 0) {
    if (measured_.empty()) return;
    Put(state, "m_", measured_, itemsPerRun);
    for (size_t a = 0; a < anchors_.size(); ++a) {
      const std::string suffix = a == 0 ? "" : std::string("_") + static_cast<char>('a' + a);
      Put(state, std::string(1, static_cast<char>('a' + a)) + "_", anchors_[a], itemsPerRun);
      state.counters["ratio_of_medians" + suffix] = Median(measured_) / Median(anchors_[a]);
      if (itemsPerRun > 0) state.counters["rate_ratio" + suffix] = Median(anchors_[a]) / Median(measured_);
    }
  }

  // m_first_*, a_first_*: the first run of each alone, in the units of Report. The first
  // iteration runs the measured operation first, so for a service it is the first run after
  // it started, which the median hides.
  void ReportFirst(benchmark::State& state, double itemsPerRun = 0) {
    if (measured_.empty()) return;
    const std::string unit = itemsPerRun > 0 ? "_per_s" : "_ms";
    const auto value = [&](double s) { return itemsPerRun > 0 ? itemsPerRun / s : s * 1e3; };
    state.counters["m_first" + unit] = value(measured_.front());
    for (size_t a = 0; a < anchors_.size(); ++a)
      state.counters[std::string(1, static_cast<char>('a' + a)) + "_first" + unit] =
          value(anchors_[a].front());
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

  std::vector<double> measured_;
  std::vector<std::vector<double>> anchors_;
};

}  // namespace bench
