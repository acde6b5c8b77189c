// CRC-32 and CRC-32Q of a 256 MiB buffer beside zlib's crc32 on the same bytes: the form the
// processor selects and each form by itself, every one paired with zlib in the same run; and
// the selected forms beside ISA-L's CRC-32 (crc32_gzip_refl), the fastest library form.
#include "CalcCRC.h"
#include "CrcKernels.h"
#include "PairedRuns.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#ifdef KEL_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Built on the first call and then shared. Callers fetch it before their timed loop so that
// filling 256 MiB is not measured. The fixed seed gives the same bytes in every run.
const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(size_t(256) << 20);
    std::mt19937_64 gen(7);
    // The size, 268435456, is a multiple of 8, so the loop leaves no unfilled tail.
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
      const uint64_t v = gen();
      // Shifting stores the lowest byte first on any host: a value of 0x0102 puts 0x02 at d[i] and
      // 0x01 at d[i + 1].
      for (int k = 0; k < 8; ++k) d[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    return d;
  }();
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto& d = buffer();
  for (auto _ : state) {
    // UpdateCRC32 works on the bare register, so the all-ones start and the final inversion are
    // applied here. zlib's crc32 does both itself and therefore starts from 0.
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
    // zlib takes the length as a uInt; 268435456 fits, but a buffer of 4 GiB or more would be cut
    // short by the cast.
    benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// Takes the register, the data and the length and returns the new register, so a buffer can be
// folded in pieces by passing each result to the next call.
typedef uint32_t (*Kernel)(uint32_t, const void*, size_t);

// One form beside zlib, alternately; the ratio is the form's time over zlib's.
void PairWithZlib(benchmark::State& state, Kernel kernel, bool needsClmul) {
  // Running a carry-less multiplication kernel on a processor without the instruction would end
  // the whole program, so the pair is skipped instead, before the buffer is built.
  if (needsClmul && !crckernel::HaveClmul()) {
    state.SkipWithError("no carry-less multiplication on this processor");
    return;
  }
  const auto& d = buffer();
  bench::PairedRuns runs;
  // Both sides read the same bytes. The kernel starts from register 0 because only its time
  // matters here; the two results are not compared.
  runs.Run(
      state, [&] { benchmark::DoNotOptimize(kernel(0, d.data(), d.size())); },
      [&] { benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size()))); });
  runs.Report(state);
  // Counts the buffer once per iteration, although both sides of the pair read it.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// These wrappers give the CalcCRC entry points the exact Kernel signature, so they can be passed
// to the pair functions like the bare kernels.
uint32_t SelectedCrc32Q(uint32_t reg, const void* p, size_t n) { return CalcCRC::UpdateCRC32Q(reg, p, n); }
uint32_t SelectedCrc32(uint32_t reg, const void* p, size_t n) { return CalcCRC::UpdateCRC32(reg, p, n); }

#ifdef KEL_HAVE_ISAL
// One form beside ISA-L's CRC-32, alternately; the ratio is the form's time over ISA-L's.
void PairWithIsal(benchmark::State& state, Kernel kernel, bool needsVpclmul) {
  // The 512-bit form needs its own processor check, since plain carry-less multiplication does not
  // imply it.
  if (needsVpclmul && !crckernel::HaveVpclmul()) {
    state.SkipWithError("no 512-bit carry-less multiplication on this processor");
    return;
  }
  const auto& d = buffer();
  bench::PairedRuns runs;
  runs.Run(
      state, [&] { benchmark::DoNotOptimize(kernel(0, d.data(), d.size())); },
      [&] { benchmark::DoNotOptimize(crc32_gzip_refl(0, d.data(), d.size())); });
  runs.Report(state);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

// The same over a 512 KiB buffer that stays in the core's cache, folded 512 times (256 MiB),
// so that the kernels' own speed shows where memory would bound both.
void PairWithIsalCached(benchmark::State& state, Kernel kernel) {
  const auto& all = buffer();
  // Copies the first 512 KiB into a vector of its own. 512 passes over 524288 bytes make
  // 268435456, the same amount of work as one pass over the full buffer.
  const std::vector<unsigned char> d(all.begin(), all.begin() + (512 << 10));
  bench::PairedRuns runs;
  runs.Run(
      state,
      [&] {
        uint32_t reg = 0;
        // Each pass continues from the register of the one before, so no pass can be dropped or
        // reordered and keeping only the final value is enough.
        for (int i = 0; i < 512; ++i) reg = kernel(reg, d.data(), d.size());
        benchmark::DoNotOptimize(reg);
      },
      [&] {
        uint32_t reg = 0;
        // The reference chains its register in the same way, so both sides carry the same
        // dependency between passes.
        for (int i = 0; i < 512; ++i) reg = crc32_gzip_refl(reg, d.data(), d.size());
        benchmark::DoNotOptimize(reg);
      });
  runs.Report(state);
  // The factor 512 must match the pass count in both loops above, or the reported rate is wrong.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()) * 512);
}

uint32_t SelectedCrc32Mpeg(uint32_t reg, const void* p, size_t n) {
  return CalcCRC::UpdateCRC32Mpeg(reg, p, n);
}
// Only the low 16 bits of the register go in, and the result is widened again on return. The ratio
// therefore sets a 16-bit CRC against ISA-L's 32-bit one over the same bytes.
uint32_t SelectedCrc16(uint32_t reg, const void* p, size_t n) {
  return CalcCRC::UpdateCRC16(static_cast<uint16_t>(reg), p, n);
}

void BM_PairCrc32SelectedVsIsal(benchmark::State& s) { PairWithIsal(s, SelectedCrc32, false); }
void BM_PairCrc32QSelectedVsIsal(benchmark::State& s) { PairWithIsal(s, SelectedCrc32Q, false); }
// Calls the 512-bit kernel directly rather than through CalcCRC, hence the processor check.
void BM_PairCrc32QVpclmulVsIsal(benchmark::State& s) { PairWithIsal(s, crckernel::Crc32QVpclmul, true); }
void BM_PairCrc32QClmulVsIsal(benchmark::State& s) { PairWithIsal(s, crckernel::Crc32QClmul, false); }
void BM_PairCrc32MpegSelectedVsIsal(benchmark::State& s) { PairWithIsal(s, SelectedCrc32Mpeg, false); }
void BM_PairCrc16SelectedVsIsal(benchmark::State& s) { PairWithIsal(s, SelectedCrc16, false); }
void BM_PairCrc32SelectedVsIsalCached(benchmark::State& s) { PairWithIsalCached(s, SelectedCrc32); }
void BM_PairCrc32QSelectedVsIsalCached(benchmark::State& s) { PairWithIsalCached(s, SelectedCrc32Q); }
void BM_PairCrc16SelectedVsIsalCached(benchmark::State& s) { PairWithIsalCached(s, SelectedCrc16); }
#endif

void BM_PairCrc32QSelectedVsZlib(benchmark::State& s) { PairWithZlib(s, SelectedCrc32Q, false); }
void BM_PairCrc32QClmulVsZlib(benchmark::State& s) { PairWithZlib(s, crckernel::Crc32QClmul, true); }
// The table form needs no special instructions, so it runs without a check.
void BM_PairCrc32QTableVsZlib(benchmark::State& s) { PairWithZlib(s, crckernel::Crc32QTable, false); }
void BM_PairCrc32SelectedVsZlib(benchmark::State& s) { PairWithZlib(s, SelectedCrc32, false); }
void BM_PairCrc32ClmulVsZlib(benchmark::State& s) { PairWithZlib(s, crckernel::Crc32Clmul, true); }

}  // namespace

BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Q)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
// Manual time makes the library use the time reported for the iteration rather than its own clock,
// which would include both sides of the pair. The fixed iteration count sets how many pairs are
// run.
BENCHMARK(BM_PairCrc32QSelectedVsZlib)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32QClmulVsZlib)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32QTableVsZlib)->UseManualTime()->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32SelectedVsZlib)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32ClmulVsZlib)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
#ifdef KEL_HAVE_ISAL
// These registrations need the same KEL_HAVE_ISAL guard as the functions they name, or a build
// without ISA-L would not compile.
BENCHMARK(BM_PairCrc32SelectedVsIsal)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32QSelectedVsIsal)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32QVpclmulVsIsal)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32QClmulVsIsal)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32MpegSelectedVsIsal)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc16SelectedVsIsal)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32SelectedVsIsalCached)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc32QSelectedVsIsalCached)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairCrc16SelectedVsIsalCached)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);
#endif
