/*
 * Emulates a USB bus in memory, handing out its own Device and Handle records as the opaque
 * pointers of the transport interface. One mutex guards the shared state: devices, open handles,
 * queued faults, delays, the pause and the log. A transfer needs a handle from Open and a claim on
 * it; BulkTransfer then checks for failures, runs the unit hook, pause and delay, and passes the
 * bytes to the adaptor. Test code steers this from other threads, which works because a held or
 * delayed transfer gives up the mutex while it waits.
 */
#include "EmuUsb.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tal2emu {

using tal2::UsbDevice;
using tal2::UsbHandle;

// Unplugging just clears `plugged`; the record stays in devices_, so pointers held by callers and
// open handles remain valid.
struct EmuUsb::Device {
  uint8_t bus;
  uint8_t address;
  uint16_t vendor;
  uint16_t product;
  std::unique_ptr<EmuAdaptor> adaptor;  // null for devices that are not adaptors
  bool plugged = true;
};

struct EmuUsb::Handle {
  Device* device;
  bool claimed = false;
};

namespace {
// Each byte brings its own leading space, so the result can be appended directly: 01 AB becomes "
// 01 AB", and length 0 gives an empty string.
std::string Hex(const uint8_t* data, int length) {
  std::string s;
  char b[4];
  for (int i = 0; i < length; ++i) {
    std::snprintf(b, sizeof b, " %02X", data[i]);
    s += b;
  }
  return s;
}
}  // namespace

// Defined here, where Device and Handle are complete types, as the unique_ptr members need that to
// destroy them.
EmuUsb::EmuUsb() = default;
EmuUsb::~EmuUsb() = default;

std::string EmuUsb::Key(const Device& d) { return std::to_string(d.bus) + ":" + std::to_string(d.address); }

// Expects the caller to hold mutex_.
void EmuUsb::Log(std::string line) {
  if (logging_) log_.push_back(std::move(line));
}

EmuAdaptor& EmuUsb::Plug(uint8_t bus, uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto d = std::make_unique<Device>(
      Device{bus, address, 0x0E39, 0x1250, std::make_unique<EmuAdaptor>(bus, address)});
  // Taken before the move below empties d. The adaptor lives on the heap, so the reference
  // survives growth of devices_.
  EmuAdaptor& adaptor = *d->adaptor;
  devices_.push_back(std::move(d));
  return adaptor;
}

void EmuUsb::PlugOther(uint8_t bus, uint8_t address, uint16_t vendor, uint16_t product) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.push_back(std::make_unique<Device>(Device{bus, address, vendor, product, nullptr}));
}

void EmuUsb::Unplug(uint8_t bus, uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& d : devices_)
    if (d->plugged && d->bus == bus && d->address == address) d->plugged = false;
}

void EmuUsb::FailNext(Call call, int code, int skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(Fault{call, skip, code});
}

// Call with mutex_ held. Only the first queued fault of the kind is looked at, so a later one
// starts counting once the earlier has fired. With skips 1 and 0 queued for Bulk, the first
// transfer passes, the second gets the first code and the third gets the second.
int EmuUsb::Injected(Call call) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->call != call) continue;
    if (it->skip-- > 0) return 0;
    int code = it->code;
    faults_.erase(it);
    return code;
  }
  return 0;
}

void EmuUsb::SetUnitDelay(const EmuAdaptor& adaptor, std::chrono::microseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delays_[&adaptor] = delay;
}

// There is a single pause slot, so a new request replaces the previous one.
void EmuUsb::PauseAtUnit(const EmuAdaptor& adaptor, uint64_t unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  pauseAdaptor_ = &adaptor;
  pauseUnit_ = unit;
}

void EmuUsb::WaitUntilPaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  // paused_ stays set until Resume, so a caller that arrives after the transfer was held returns
  // at once.
  pauseChanged_.wait(lock, [this] { return paused_; });
}

void EmuUsb::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Disarms the pause as well, including one that has not been reached yet.
  pauseAdaptor_ = nullptr;
  paused_ = false;
  pauseChanged_.notify_all();
}

void EmuUsb::SetLogging(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  logging_ = on;
}

std::vector<std::string> EmuUsb::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void EmuUsb::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

size_t EmuUsb::OpenHandles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_.size();
}

bool EmuUsb::Initialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialized_;
}

int EmuUsb::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int rc = Injected(Call::Init)) return rc;
  initialized_ = true;
  return 0;
}

void EmuUsb::Exit() {
  std::lock_guard<std::mutex> lock(mutex_);
  initialized_ = false;
}

int EmuUsb::GetDeviceList(std::vector<UsbDevice*>& devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int rc = Injected(Call::GetDeviceList)) return rc;
  devices.clear();
  for (auto& d : devices_)
    if (d->plugged) devices.push_back(reinterpret_cast<UsbDevice*>(d.get()));
  return 0;
}

// The list merely borrows the bus's records, so there is nothing to free.
void EmuUsb::FreeDeviceList(std::vector<UsbDevice*>& devices) { devices.clear(); }

int EmuUsb::GetIds(UsbDevice* device, tal2::UsbIds& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (int rc = Injected(Call::GetIds)) return rc;
  auto* d = reinterpret_cast<Device*>(device);
  ids = tal2::UsbIds{d->vendor, d->product};
  return 0;
}

// No lock is needed: bus and address do not change after plugging, and the record is not freed
// while the bus exists.
uint8_t EmuUsb::GetBusNumber(UsbDevice* device) { return reinterpret_cast<Device*>(device)->bus; }
uint8_t EmuUsb::GetDeviceAddress(UsbDevice* device) { return reinterpret_cast<Device*>(device)->address; }

// The pointer serves purely as a lookup key and is not dereferenced, so a null or already closed
// handle simply yields null.
EmuUsb::Handle* EmuUsb::Find(UsbHandle* handle) {
  auto it = handles_.find(reinterpret_cast<Handle*>(handle));
  return it == handles_.end() ? nullptr : it->first;
}

int EmuUsb::Open(UsbDevice* device, UsbHandle*& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* d = reinterpret_cast<Device*>(device);
  int rc = Injected(Call::Open);
  // An injected code takes precedence over the emulated error, here and in the calls below.
  if (rc == 0 && !d->plugged) rc = tal2::kUsbErrorNoDevice;
  Log("open " + Key(*d) + (rc ? " FAIL " + std::to_string(rc) : ""));
  if (rc) return rc;
  auto h = std::make_unique<Handle>(Handle{d});
  handle = reinterpret_cast<UsbHandle*>(h.get());
  // std::move is just a cast here; ownership passes inside emplace, after h.get() has been
  // evaluated. The map then owns the handle until Close.
  handles_.emplace(h.get(), std::move(h));
  return 0;
}

void EmuUsb::Close(UsbHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = Find(handle);
  if (!h) {
    Log("close of an unknown handle");
    return;
  }
  Log("close " + Key(*h->device));
  // Kept because the erase destroys h, while the hook still needs the device.
  Device* device = h->device;
  handles_.erase(h);
  // The hook runs with the non-recursive mutex held, so it must not call back into the bus's
  // locking methods.
  if (closeHook_ && device->adaptor) closeHook_(*device->adaptor);
}

void EmuUsb::SetUnitHook(AdaptorHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  unitHook_ = std::move(hook);
}

void EmuUsb::SetCloseHook(AdaptorHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  closeHook_ = std::move(hook);
}

int EmuUsb::ClaimInterface(UsbHandle* handle, int interfaceNumber) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = Find(handle);
  if (!h) return tal2::kUsbErrorInvalidParam;
  int rc = Injected(Call::Claim);
  if (rc == 0 && !h->device->plugged) rc = tal2::kUsbErrorNoDevice;
  if (rc == 0 && interfaceNumber != 0) rc = tal2::kUsbErrorNotFound;
  Log("claim " + Key(*h->device) + " " + std::to_string(interfaceNumber) +
      (rc ? " FAIL " + std::to_string(rc) : ""));
  if (rc == 0) h->claimed = true;
  return rc;
}

int EmuUsb::ReleaseInterface(UsbHandle* handle, int interfaceNumber) {
  std::lock_guard<std::mutex> lock(mutex_);
  Handle* h = Find(handle);
  if (!h) return tal2::kUsbErrorInvalidParam;
  int rc = Injected(Call::Release);
  if (rc == 0 && !h->device->plugged) rc = tal2::kUsbErrorNoDevice;
  // The claim is what counts; interfaceNumber only goes into the log.
  if (rc == 0 && !h->claimed) rc = tal2::kUsbErrorNotFound;
  Log("release " + Key(*h->device) + " " + std::to_string(interfaceNumber) +
      (rc ? " FAIL " + std::to_string(rc) : ""));
  if (rc == 0) h->claimed = false;
  return rc;
}

int EmuUsb::BulkTransfer(UsbHandle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                         unsigned int timeoutMs) {
  // A unique_lock, because the pause and the delay below must release the mutex.
  std::unique_lock<std::mutex> lock(mutex_);
  Handle* h = Find(handle);
  if (!h) return tal2::kUsbErrorInvalidParam;
  Device& d = *h->device;
  // Holds the start of the log line, such as "1:5 >02 1000ms"; the longest possible text is 24
  // characters.
  char head[48] = "";
  // Formatting costs more than the emulation itself; skip it when nobody reads the log.
  if (logging_)
    std::snprintf(head, sizeof head, "%s %s%02X %ums", Key(d).c_str(), endpoint & 0x80 ? "<" : ">", endpoint,
                  timeoutMs);
  int rc = Injected(Call::Bulk);
  if (rc == 0 && !d.plugged) rc = tal2::kUsbErrorNoDevice;
  if (rc == 0 && (!h->claimed || !d.adaptor)) rc = tal2::kUsbErrorIo;
  if (rc == 0 && endpoint != 0x02 && endpoint != 0x81) rc = tal2::kUsbErrorPipe;
  if (rc != 0) {
    // A failed read logs the requested length, since its buffer holds no received data; a failed
    // write shows up to 8 bytes.
    Log(std::string(head) +
        (endpoint & 0x80 ? " " + std::to_string(length) + ":" : Hex(data, std::min(length, 8))) + " FAIL " +
        std::to_string(rc));
    return rc;
  }

  EmuAdaptor& a = *d.adaptor;
  if (a.IsUnitTransfer(endpoint, data, length)) {
    // Runs before the pause and the transfer, so a change the hook makes to the adaptor already
    // affects this unit.
    if (unitHook_) unitHook_(a);
    if (pauseAdaptor_ == &a && a.UnitsDone() == pauseUnit_) {
      paused_ = true;
      pauseChanged_.notify_all();
      // Waiting releases the mutex, so the handle may be closed meanwhile; h is not used from here
      // on, while d and a stay valid.
      pauseChanged_.wait(lock, [this] { return !paused_; });
    }
    auto delay = delays_.find(&a);
    if (delay != delays_.end() && delay->second.count() > 0) {
      // Copied before unlocking, since SetUnitDelay may change the map entry during the sleep.
      // Other transfers can run in that time.
      auto pause = delay->second;
      lock.unlock();
      std::this_thread::sleep_for(pause);
      lock.lock();
    }
  }

  if (transferred) *transferred = 0;
  if (endpoint == 0x02) {
    a.Out(data, length);
    if (transferred) *transferred = length;
    // Up to 8 bytes are logged in hex, longer data by size: 9 bytes give " <9 bytes>".
    if (logging_)
      Log(std::string(head) + (length > 8 ? " <" + std::to_string(length) + " bytes>" : Hex(data, length)));
    return 0;
  }
  rc = a.In(data, length, transferred);
  if (rc != 0) {
    Log(std::string(head) + " " + std::to_string(length) + ": FAIL " + std::to_string(rc));
    return rc;
  }
  // Without a count from the caller, the requested length stands in for the log.
  const int got = transferred ? *transferred : length;
  if (logging_)
    Log(std::string(head) + " " + std::to_string(length) + ":" +
        (got > 8 ? " <" + std::to_string(got) + " bytes>" : Hex(data, got)));
  return 0;
}

}  // namespace tal2emu
