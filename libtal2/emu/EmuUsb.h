#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmuAdaptor.h"
#include "UsbTransport.h"

namespace tal2emu {

// A USB bus with emulated card adaptors (and, if wanted, other devices) behind the library's
// transport seam. It logs every call and transfer for golden transcripts, fails chosen calls
// on request, and can slow down or hold page transfers. Thread-safe.
class EmuUsb final : public tal2::UsbTransport {
 public:
  enum class Call { Init, GetDeviceList, GetIds, Open, Claim, Release, Bulk };

  EmuUsb();
  ~EmuUsb() override;

  // Attaches an adaptor (without a card) and returns it; it stays valid for the bus's life.
  EmuAdaptor& Plug(uint8_t bus, uint8_t address);
  void PlugOther(uint8_t bus, uint8_t address, uint16_t vendor, uint16_t product);
  // Detaches what sits at bus and address; its open handles then fail with "no device".
  void Unplug(uint8_t bus, uint8_t address);

  // The (skip + 1)-th call of that kind from now fails once with `code`.
  void FailNext(Call call, int code, int skip = 0);

  // Every unit transfer of `adaptor` (a page, or an erase command) takes at least `delay`.
  void SetUnitDelay(const EmuAdaptor& adaptor, std::chrono::microseconds delay);
  // Holds the transfer of unit number `unit` (counted from the adaptor's first unit) until
  // Resume(); WaitUntilPaused() returns once a transfer is held.
  void PauseAtUnit(const EmuAdaptor& adaptor, uint64_t unit);
  void WaitUntilPaused();
  void Resume();

  // Called, with the bus locked, before each unit transfer of an adaptor and
  // after each close of a handle to one; for test set-ups that watch or
  // disturb a card from outside the process.
  typedef std::function<void(EmuAdaptor&)> AdaptorHook;
  void SetUnitHook(AdaptorHook hook);
  void SetCloseHook(AdaptorHook hook);

  void SetLogging(bool on);
  std::vector<std::string> Transcript() const;
  void ClearTranscript();

  size_t OpenHandles() const;
  bool Initialized() const;

  int Init() override;
  void Exit() override;
  int GetDeviceList(std::vector<tal2::UsbDevice*>& devices) override;
  void FreeDeviceList(std::vector<tal2::UsbDevice*>& devices) override;
  int GetIds(tal2::UsbDevice* device, tal2::UsbIds& ids) override;
  uint8_t GetBusNumber(tal2::UsbDevice* device) override;
  uint8_t GetDeviceAddress(tal2::UsbDevice* device) override;
  int Open(tal2::UsbDevice* device, tal2::UsbHandle*& handle) override;
  void Close(tal2::UsbHandle* handle) override;
  int ClaimInterface(tal2::UsbHandle* handle, int interfaceNumber) override;
  int ReleaseInterface(tal2::UsbHandle* handle, int interfaceNumber) override;
  int BulkTransfer(tal2::UsbHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned int timeoutMs) override;

 private:
  struct Device;
  struct Handle;
  struct Fault {
    Call call;
    int skip;
    int code;
  };

  int Injected(Call call);  // 0, or the code of a fault that fires now
  Handle* Find(tal2::UsbHandle* handle);
  void Log(std::string line);
  static std::string Key(const Device& d);

  mutable std::mutex mutex_;
  std::condition_variable pauseChanged_;
  std::vector<std::unique_ptr<Device>> devices_;  // every device ever plugged, never shrinks
  std::map<Handle*, std::unique_ptr<Handle>> handles_;
  std::vector<Fault> faults_;
  std::map<const EmuAdaptor*, std::chrono::microseconds> delays_;
  const EmuAdaptor* pauseAdaptor_ = nullptr;
  uint64_t pauseUnit_ = 0;
  bool paused_ = false;
  AdaptorHook unitHook_;
  AdaptorHook closeHook_;
  bool logging_ = true;
  bool initialized_ = false;
  std::vector<std::string> log_;
};

}  // namespace tal2emu
