// TAL2_Program of a 16 MiB image on the emulated adaptor, in library time per 4096-byte page
// of the image. The emulator runs in-process, so its (small) share is included.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "EmuUsb.h"
#include "UsbTransport.h"
#include "tal2.h"

namespace {

constexpr uint32_t kImage = 16u << 20;
constexpr uint32_t kPage = 4096;

// What the card holds before each run decides which steps of the chain run.
enum class Before { Blank, OtherData, SameImage };

void Program(benchmark::State& state, Before before) {
  tal2emu::EmuUsb usb;
  usb.SetLogging(false);
  tal2emu::EmuAdaptor& adaptor = usb.Plug(1, 5);
  adaptor.Insert(tal2emu::EmuCard::OfKind(9));
  tal2::UseTransport(&usb);
  int32_t err = 0;
  _GARMIN_CARD card = 0;
  if (TAL2_Initialize(&err) || TAL2_RefreshDeviceList(&err) || TAL2_Connect(1, 5, &err) ||
      TAL2_Autodetect(1, 5, &card, &err) || card != 9) {
    state.SkipWithError("emulated adaptor did not come up");
    return;
  }
  std::vector<uint8_t> image(kImage);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + (i >> 12));
  auto& memory = adaptor.Card().Memory();

  for (auto _ : state) {
    state.PauseTiming();
    if (before == Before::Blank) std::fill(memory.begin(), memory.end(), 0xFF);
    if (before == Before::OtherData) std::fill(memory.begin(), memory.end(), 0x00);
    if (before == Before::SameImage) std::copy(image.begin(), image.end(), memory.begin());
    state.ResumeTiming();
    uint32_t length = kImage;
    TAL2_STATUS status = TAL2_Program(1, 5, 0, &length, image.data(), &err);
    const TAL2_STATUS expected = before == Before::SameImage ? TAL2_ERROR_ALREADY_PROGRAMMED : TAL2_SUCCESS;
    if (status != expected) state.SkipWithError(TAL2_GetErrorText(status));
  }
  state.counters["per_page"] = benchmark::Counter(
      double(kImage / kPage), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(int64_t(state.iterations()) * kImage);

  TAL2_Disconnect(1, 5, &err);
  usb.Unplug(1, 5);
  TAL2_RefreshDeviceList(&err);
  TAL2_Terminate(&err);
  tal2::UseTransport(nullptr);
}

// Compare, blank check, write, compare: the usual case of a fresh card.
void BM_Tal2ProgramBlank(benchmark::State& state) { Program(state, Before::Blank); }
// The full chain with the erase.
void BM_Tal2ProgramOverOtherData(benchmark::State& state) { Program(state, Before::OtherData); }
// One compare pass only.
void BM_Tal2ProgramSameImage(benchmark::State& state) { Program(state, Before::SameImage); }

BENCHMARK(BM_Tal2ProgramBlank)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tal2ProgramOverOtherData)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tal2ProgramSameImage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
