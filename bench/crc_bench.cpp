// CRC-32 and CRC-32Q of a 256 MiB buffer beside zlib's crc32 on the same bytes.
#include "CalcCRC.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(size_t(256) << 20);
    std::mt19937_64 gen(7);
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      const uint64_t v = gen();
      for (int k = 0; k < 8; ++k) d[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    return d;
  }();
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto& d = buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalcCRC::UpdateCRC32(0xFFFFFFFFu, d.data(), d.size()) ^ 0xFFFFFFFFu);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_Crc32Q(benchmark::State& state) {
  const auto& d = buffer();
  for (auto _ : state) benchmark::DoNotOptimize(CalcCRC::CalcCRC32Q(d.data(), d.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& d = buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

}  // namespace

BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Q)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
