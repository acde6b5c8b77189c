// Unpacking a deflated 128 MiB archive made by Info-ZIP zip: ZArchive beside Info-ZIP unzip
// (a child process) on the same archive, repetitions interleaved.
#include "FileHelpers.h"
#include "Interleaved.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "ZArchive.h"

#include <benchmark/benchmark.h>

#include <string>

namespace fs = boost::filesystem;

namespace {

struct Fixture {
  testsupport::TempDir tmp;
  fs::path archive;
  // tmp is declared before archive because this initialiser already uses it.
  Fixture() : archive(tmp / "a.zip") {
    // Text-like bytes that deflate about as well as chart tables do.
    const std::string chunk = testsupport::randomBytes(1 << 20, 3);
    std::string text(chunk.size(), ' ');
    // Keeping the low four bits leaves 16 letters, A to P: a byte of 0x5C gives 'A' + 12 = 'M'.
    // Each letter carries about four bits of information, so deflate can roughly halve the text.
    for (size_t i = 0; i < chunk.size(); ++i) text[i] = static_cast<char>('A' + (chunk[i] & 0x0F));
    for (int i = 0; i < 4; ++i) {
      std::string file;
      // Each round appends the 1 MiB text rotated by k * 4096 bytes, so 32 rounds make 32 MiB and
      // four files 128 MiB. A repeat lies 1 MiB minus 4096 bytes back, beyond deflate's 32 KiB
      // window, so it cannot be coded as a match.
      for (int k = 0; k < 32; ++k)
        file += text.substr(static_cast<size_t>(k) * 4096) + text.substr(0, k * 4096);
      testsupport::writeFile(tmp / "src" / ("f" + std::to_string(i) + ".dat"), file);
    }
    testsupport::runCommand({"zip", "-q", "-r", archive.string(), "."}, tmp / "src");
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ZArchiveUnzipAll(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path out = f.tmp / "out-za";
  for (auto _ : state) {
    ZArchive za(nullptr);
    if (za.UnzipAll(f.archive.c_str(), out.c_str(), nullptr, nullptr) != ZArchive::ZA_SUCCESS)
      state.SkipWithError("UnzipAll failed");
  }
}

void BM_InfoZipUnzip(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // -o overwrites without asking, which later iterations need as they unpack into the same
    // folder.
    if (testsupport::runCommand({"unzip", "-qo", f.archive.string(), "-d", (f.tmp / "out-unzip").string()},
                                f.tmp.path()) != 0)
      state.SkipWithError("unzip failed");
  }
}

}  // namespace

BENCHMARK(BM_ZArchiveUnzipAll)->Unit(benchmark::kMillisecond)->Repetitions(10)->Apply(minMedianMax);
BENCHMARK(BM_InfoZipUnzip)->Unit(benchmark::kMillisecond)->Repetitions(10)->Apply(minMedianMax);

int main(int argc, char** argv) { return interleavedMain(argc, argv); }
