#include "getdevices.h"

#include "CardAdaptors.h"
#include "LibusbEnumerator.h"
#include "LinuxMediaLayer.h"
#include "stats.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <mutex>
#include <shared_mutex>

#include <cstdio>
#include <set>

std::atomic<getdevices*> getdevices::instance_{nullptr};

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

boost::posix_time::ptime localNow() { return boost::posix_time::microsec_clock::local_time(); }

std::string hex4(unsigned vendor, unsigned product) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04X_%04X", vendor, product);
  return buf;
}

getdevices::Options platformOptions() {
  getdevices::Options o;
  wispconfig config;
  o.media = std::make_shared<LinuxMediaLayer>(LinuxMediaLayer::configuredRoots());
  o.usb = testUsbEnumerator();
  if (!o.usb) o.usb = std::make_shared<LibusbEnumerator>();
  o.adaptors = makeCardAdaptor;
  o.pollSecs = config.getValueInt("hw.PollingLoopTimer", "1");
  o.clientType = config.GetClientType();
  return o;
}

}  // namespace

getdevices* getdevices::Instance() {
  if (getdevices* p = instance_.load()) return p;
  return Instance(Options());
}

namespace {

// Stops the plug-ins of devices dropped from the list, on the calling thread (the
// scan's), with no lock held: the last copy of a device may be dropped by any
// request, and its release must neither wait there nor come after the next
// adaptor's plug-in has started.
template <class Devices>
void stopPlugins(const Devices& dropped) {
  for (const auto& device : dropped) {
    try {
      device->StopPlugin();
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "stopping a plugin failed: %s", e.what());
    }
  }
}

// The manager of the process and the lock under which it is made or dropped.
std::mutex& creatingMutex() {
  static std::mutex creating;
  return creating;
}
std::unique_ptr<getdevices>& heldInstance() {
  static std::unique_ptr<getdevices> held;
  return held;
}

}  // namespace

getdevices* getdevices::Instance(Options options) {
  if (getdevices* p = instance_.load()) return p;
  std::lock_guard<std::mutex> lock(creatingMutex());
  std::unique_ptr<getdevices>& held = heldInstance();
  if (!held) {
    if (!options.media) options = platformOptions();
    held = std::make_unique<getdevices>(std::move(options));
    instance_ = held.get();
  }
  return held.get();
}

void getdevices::resetInstance() {
  std::unique_ptr<getdevices> old;
  {
    std::lock_guard<std::mutex> lock(creatingMutex());
    old = std::move(heldInstance());
  }
  // Destroyed outside the lock, as its poll thread may still ask for the instance; the
  // destructor forgets it once that thread has ended.
  old.reset();
}

getdevices::getdevices(Options options)
    : options_(std::move(options)),
      lastChange_(localNow()),
      lastRefreshCheck_(boost::posix_time::min_date_time) {
  registerUSBdevices();
  if (options_.startPolling) poller_ = std::thread([this] { poll_thread(); });
}

getdevices::~getdevices() {
  shutdown();
  if (instance_.load() == this) instance_ = nullptr;
}

void getdevices::registerUSBdevices() {
  const std::string& client = options_.clientType;
  if (client != "riri_apple" && client != "riri_win") return;
  usbIds_[formatvidpid(0x0E39, 0x1250)] = Device::DT_MK2;
  if (client != "riri_win") return;
  usbIds_[formatvidpid(0x0E39, 0x1241)] = Device::DT_MK1;
  usbIds_[formatvidpid(0x13A6, 0x1241)] = Device::DT_MK1;
  usbIds_[formatvidpid(0x0547, 0x2235)] = Device::DT_MK1;
}

void getdevices::shutdown() {
  logger()->Log(LL_DBG1, "getdevices::shutdown()", "Destroying the devices since a shutdown got called");
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopped_.notify_all();
  }
  if (poller_.joinable() && poller_.get_id() != std::this_thread::get_id()) poller_.join();
  // Released after the lock: an adaptor stops its plug-in as it goes.
  std::list<boost::shared_ptr<Device>> dropped;
  try {
    std::unique_lock<std::shared_mutex> lock(listLock_);
    dropped.swap(devices_);
    wake_.notify_all();
  } catch (const boost::thread_resource_error& e) {
    logger()->LogFmt(LL_INFO, "", "getdevices::shutdown(): [%s]", e.what());
  }
  stopPlugins(dropped);
}

void getdevices::poll_thread() {
  while (running_) {
    try {
      pollCycle();
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "device poll failed: %s", e.what());
    }
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopped_.wait_for(lock, std::chrono::seconds(options_.pollSecs), [this] { return !running_; });
  }
}

void getdevices::pollCycle() {
  updateFsDevices();
  if (!usbIds_.empty()) updateUSBDevices();
  // Released after the lock: an adaptor stops its plug-in as it goes.
  std::vector<boost::shared_ptr<Device>> removed;
  {
    std::unique_lock<std::shared_mutex> lock(listLock_);
    for (auto it = devices_.begin(); it != devices_.end();) {
      if ((*it)->isActive()) {
        ++it;
        continue;
      }
      logger()->Log(LL_INFO, "", "removing " + (*it)->getDisplayLabel());
      sendUSBPluginStatusEvent(*it, DEVICE_REMOVED);
      removed.push_back(*it);
      it = devices_.erase(it);
      lastChange_ = localNow();
    }
    // deviceSorter is "not greater", which a sort may not take as its order.
    devices_.sort([](const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b) {
      return a->getSortField() < b->getSortField();
    });
  }
  stopPlugins(removed);
  devicesRefreshCheck();
}

bool getdevices::updateUSBDevices() {
  if (transferInProgress_ || !options_.usb || !options_.usb->ready()) return false;
  std::vector<UsbDeviceInfo> found;
  if (!options_.usb->list(found)) {
    logger()->Log(LL_DBG1, "", "No USB devices where found");
    return false;
  }
  struct Plugged {
    UsbDeviceInfo usb;
    std::string key;
    int kind;
  };
  std::vector<Plugged> unlisted;
  std::set<const Device*> seen;
  for (const UsbDeviceInfo& usb : found) {
    const std::string key = formatvidpid(usb.vendorId, usb.productId);
    const auto known = usbIds_.find(key);
    if (known == usbIds_.end()) continue;
    const boost::shared_ptr<Device> dev = findByMountPt(formatvidpid(usb.bus, usb.address));
    if (!dev) {
      unlisted.push_back({usb, key, known->second});
      continue;
    }
    if (dev->update())
      seen.insert(dev.get());
    else
      logger()->Log(LL_DBG1, "", "Unable to update " + dev->getDisplayLabel());
  }
  // The unplugged adaptors go first, their plug-ins with them, so that no plug-in of
  // theirs is still running when a new adaptor's device starts its own.
  std::vector<boost::shared_ptr<Device>> removed;
  {
    std::unique_lock<std::shared_mutex> lock(listLock_);
    for (auto it = devices_.begin(); it != devices_.end();) {
      const Device::DT_TYPE t = (*it)->deviceType;
      if ((t != Device::DT_MK1 && t != Device::DT_MK2) || seen.count(it->get())) {
        ++it;
        continue;
      }
      logger()->Log(
          LL_DBG2, "",
          "Removing device type:'" + (*it)->getDeviceTypeString() + "'  mediaID:'" + (*it)->mediaId() + "' ");
      removed.push_back(*it);
      it = devices_.erase(it);
      lastChange_ = localNow();
    }
  }
  stopPlugins(removed);
  removed.clear();
  for (const Plugged& p : unlisted) {
    if (!usbIds_.count(p.key)) continue;  // a model dropped for a bad plug-in install during this scan
    isUSBDriverReady(p.usb.vendorId, p.usb.productId, 360000);
    const boost::shared_ptr<Device> made =
        options_.adaptors ? options_.adaptors(p.kind, p.usb.bus, p.usb.address) : nullptr;
    if (!made) continue;
    if (!made->update()) {
      const std::string text = "Removing device from the line-up due to a bad plugin install: (" +
                               hex4(p.usb.vendorId, p.usb.productId) + ")";
      logger()->Log(LL_ERROR, "", text);
      usbIds_.erase(p.key);
      stopPlugins(std::vector<boost::shared_ptr<Device>>{made});
      if (stats* hub = stats::Instance()) {
        hub->DoSetEvent("", stats::EV_SYS_GENERIC_ERROR, "", "", "", "Ferngate Driver failed.");
        hub->setEvent(stats::EV_MODAL_DIALOG, stats::MODAL_ERROR, "Ferngate Driver Error", text);
      }
      continue;
    }
    // Only this thread adds devices, so the test holds until the device is added. A
    // dropped device and a plug-in's start are dealt with outside the lock.
    if (getDeviceCount(Device::DT_MK1) > 0) {
      stopPlugins(std::vector<boost::shared_ptr<Device>>{made});
      continue;
    }
    if (p.kind == Device::DT_MK1) made->StartPlugin();
    logger()->Log(
        LL_DBG1, "",
        "New Device object (" + hex4(p.usb.vendorId, p.usb.productId) + ") '" + made->toJson() + "'");
    std::unique_lock<std::shared_mutex> lock(listLock_);
    devices_.push_back(made);
  }
  initialScan_ = false;
  return true;
}

void getdevices::devicesRefreshCheck() {
  {
    std::shared_lock<std::shared_mutex> lock(listLock_);
    for (const auto& d : devices_) {
      const auto t = d->lastUpdated();
      if (t > lastChange_) {
        lastChange_ = t;
        break;
      }
    }
  }
  if (lastChange_ <= lastRefreshCheck_) return;
  const std::string custnum = currentCustomer();
  stats* hub = stats::Instance();
  if (hub && !custnum.empty()) {
    hub->DoSetEvent(custnum, stats::EV_DEVICES_CHANGED, "", "", "", "");
    sendUpdateDataNeeded(custnum);
  }
  lastRefreshCheck_ = localNow();
}

void getdevices::sendUSBPluginStatusEvent(const boost::shared_ptr<Device>& device, EVENT_TYPE type) {
  const std::string custnum = currentCustomer();
  if (initialScan_ || custnum.empty() || !device) return;
  stats* hub = stats::Instance();
  if (!hub || device->deviceType != Device::DT_FILESYSTEM) return;
  hub->DoSetEvent(custnum, type == DEVICE_ADDED ? stats::EV_FSUSB_INSERT : stats::EV_FSUSB_REMOVE, "", "",
                  device->mediaId(), "");
}

void getdevices::eject(const std::string& mediaId) {
  const boost::shared_ptr<Device> dev = getById(mediaId);
  if (!dev) return;
  dev->eject();
  wake_.notify_all();
}

void getdevices::update() { wake_.notify_all(); }

std::string getdevices::currentCustomer() {
  std::lock_guard<std::mutex> lock(customerMutex_);
  return customer_;
}
