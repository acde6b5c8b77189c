#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "EmuUsb.h"
#include "UsbTransport.h"
#include "tal2.h"

namespace tal2test {

struct Report {
  uint8_t bus;
  uint8_t address;
  std::string text;
  TAL2_STATUS status;
  int32_t usbErr;
};

struct Progress {
  _OPERATION operation;
  uint32_t done;
  uint32_t total;
  bool operator==(const Progress& o) const {
    return operation == o.operation && done == o.done && total == o.total;
  }
};

// What the library's two callbacks received; they are plain functions, so this is static.
class Recorder {
 public:
  static void OnProgress(uint8_t, uint8_t, _OPERATION operation, uint32_t done, uint32_t total) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(Progress{operation, done, total});
  }
  static void OnError(uint8_t bus, uint8_t address, const char* text, TAL2_STATUS status, int32_t usbErr) {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(Report{bus, address, text ? text : "", status, usbErr});
  }
  static std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Report& r : Reports()) texts.push_back(r.text);
    return texts;
  }
  static std::vector<Progress> ProgressCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  // The operations in the order they ran, each once per run.
  static std::vector<_OPERATION> Operations() {
    std::vector<_OPERATION> ops;
    for (const Progress& p : ProgressCalls())
      if (ops.empty() || ops.back() != p.operation) ops.push_back(p.operation);
    return ops;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
    progress_.clear();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<Report> reports_;
  static inline std::vector<Progress> progress_;
};

// A fresh emulated bus, the library initialised over it, and both callbacks recording.
class Tal2Test : public ::testing::Test {
 protected:
  static constexpr uint8_t kBus = 1;
  static constexpr uint8_t kAddr = 5;

  void SetUp() override {
    tal2::UseTransport(&usb_);
    Recorder::Clear();
    TAL2_SetOperationCallback(&Recorder::OnProgress);
    TAL2_SetExtendedErrorCallback(&Recorder::OnError);
    int32_t err = 0;
    ASSERT_EQ(TAL2_Initialize(&err), TAL2_SUCCESS);
  }

  void TearDown() override {
    // Unplug everything and refresh, so the table is empty (and every handle closed) for the
    // next test that runs in this process.
    uint32_t count = 0;
    TAL2_GetDevices(&count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t bus = 0, address = 0;
      TAL2_GetBus(i, &bus);
      TAL2_GetAddress(i, &address);
      usb_.Unplug(bus, address);
    }
    int32_t err = 0;
    TAL2_RefreshDeviceList(&err);
    TAL2_Terminate(&err);
    TAL2_SetOperationCallback(nullptr);
    TAL2_SetExtendedErrorCallback(nullptr);
    tal2::UseTransport(nullptr);
  }

  // An adaptor with a blank card of `kind` (0: no card), listed and connected.
  tal2emu::EmuAdaptor& Connected(uint32_t kind, uint8_t bus = kBus, uint8_t address = kAddr) {
    tal2emu::EmuAdaptor& a = usb_.Plug(bus, address);
    if (kind) a.Insert(tal2emu::EmuCard::OfKind(kind));
    int32_t err = 0;
    EXPECT_EQ(TAL2_RefreshDeviceList(&err), TAL2_SUCCESS);
    EXPECT_EQ(TAL2_Connect(bus, address, &err), TAL2_SUCCESS);
    return a;
  }

  // Connected, with the card kind set as a detection would.
  tal2emu::EmuAdaptor& Ready(uint32_t kind, uint8_t bus = kBus, uint8_t address = kAddr) {
    tal2emu::EmuAdaptor& a = Connected(kind, bus, address);
    _GARMIN_CARD card = kind;
    EXPECT_EQ(TAL2_SetCard(bus, address, &card), TAL2_SUCCESS);
    usb_.ClearTranscript();
    Recorder::Clear();
    return a;
  }

  tal2emu::EmuUsb usb_;
};

}  // namespace tal2test
