#pragma once

#include "Device.h"
#include "MediaLayer.h"
#include "UsbEnumerator.h"
#include "VolhostSerial.h"

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <shared_mutex>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServiceLine;

// The device manager: the one list of the media the service can write to
// (mounted volumes and USB card adaptors), kept current by a poll thread,
// found by media id. Lock order: the list lock before the event hub's.
// The poll thread stops the plug-in of every device it drops, after the list
// lock and before it makes devices for newly plugged adaptors.
class getdevices {
 public:
  enum EVENT_TYPE { DEVICE_ADDED = 0, DEVICE_REMOVED = 1 };

  // Makes the device object of a USB adaptor of that kind (Device::DT_MK1 or
  // DT_MK2) at bus and address; none until the adaptor kinds are bound.
  typedef std::function<boost::shared_ptr<Device>(int kind, uint8_t bus, uint8_t address)> AdaptorFactory;

  struct Options {
    std::shared_ptr<MediaLayer> media;
    std::shared_ptr<UsbEnumerator> usb;
    VolhostSerial::Settings volhost;
    AdaptorFactory adaptors;
    int pollSecs = 1;
    std::string clientType = "riri_apple";
    // Tests drive pollCycle themselves.
    bool startPolling = true;
  };

  // One candidate of the update-needed check.
  struct curdevpick {
    std::string mediaId;
    boost::posix_time::ptime lastUpdated;
    std::string label;
  };
  static bool compare_times(const curdevpick& a, const curdevpick& b) {
    return a.lastUpdated < b.lastUpdated;
  }

  // Matches a device whose root path equals the key, both with "\" as "/",
  // upper case and without surrounding white space.
  class FindDeviceByMountPt {
   public:
    explicit FindDeviceByMountPt(const std::string& key);
    bool operator()(const boost::shared_ptr<Device>& device) const;
    static std::string normalise(const std::string& text);

   private:
    std::string key_;
  };

  // The manager of the process, made with the platform's layers on the first
  // call (the configuration is read then).
  static getdevices* Instance();
  // The same over the given layers, when it is the first call; later calls
  // answer the manager there is.
  static getdevices* Instance(Options options);
  // For tests, whose cases each need a manager over their own layers: shuts the
  // process's manager down and forgets it, so that the next Instance makes a new one.
  // Nothing may still use the old one.
  static void resetInstance();

  explicit getdevices(Options options);
  virtual ~getdevices();
  getdevices(const getdevices&) = delete;
  getdevices& operator=(const getdevices&) = delete;

  // Stops and joins the poll thread and drops every device; may run more than once.
  void shutdown();

  // Lookups by media id, compared exactly.
  boost::shared_ptr<Device> getById(const std::string& mediaId);
  std::string getOnlyMountPtLabel(const std::string& mediaId);
  uint64_t getFreeableSize(const std::deque<std::string>& paths, const std::string& mediaId);
  uint64_t getFreeSizeBytes(const std::string& mediaId);
  bool GetVolumeSerialNumber(const std::string& mediaId, uint32_t* serial);
  // The raw metadata of the device with exactly this media id; null when none.
  Json::Value getMetaDataRaw(const std::string& mediaId);
  int getDeviceCount(Device::DT_TYPE type);

  // {"Devices":[...]} and a line feed.
  std::string getJson();
  // Offers the lines (or, with none, the user's own lines) to every device
  // anew. `userId` is a user name or customer number.
  void resetTargets(const std::string& userId, const std::vector<boost::shared_ptr<ServiceLine>>& lines);
  void updateDeviceMetaData(const std::string& custnum);
  // Raises EV_PROGRAM_NEEDED for the most recently changed medium holding
  // an out-of-date service of the customer; its media id, or "".
  std::string sendUpdateDataNeeded(const std::string& custnum);
  void eject(const std::string& mediaId);
  void update();
  void sendUSBPluginStatusEvent(const boost::shared_ptr<Device>& device, EVENT_TYPE type);

  void setTransferInProgress(bool on) { transferInProgress_ = on; }
  bool transferInProgress() const { return transferInProgress_.load(); }

  // One pass of the poll thread: discovery, USB scan, removal, sort, refresh check.
  void pollCycle();
  // Volume discovery: refreshes the listed volumes, then adds new mount points.
  void updateFsDevices();
  // Scans one folder of mount points; the start-up volume's path when it was among them.
  std::string updateMntDevices(const std::string& mountRoot);
  bool updateUSBDevices();
  void devicesRefreshCheck();
  // The driver of a USB adaptor is always ready here.
  static int isUSBDriverReady(uint32_t /*vendorId*/, uint32_t /*productId*/, int /*timeout*/) { return 1; }

  static std::string formatvidpid(unsigned a, unsigned b);
  static bool deviceSorter(const boost::shared_ptr<Device>& a, const boost::shared_ptr<Device>& b);
  // " 'read only', ..." for the named bits of macOS-style mount flags.
  static std::string getFlagStrings(uint32_t flags);
  static void dumpfstats(const std::string& mountPt, const VolumeStats& st);

  std::string currentCustomer();
  const std::shared_ptr<MediaLayer>& mediaLayer() const { return options_.media; }

 private:
  void registerUSBdevices();
  void poll_thread();
  std::vector<boost::shared_ptr<Device>> snapshot();
  boost::shared_ptr<Device> find(const std::string& mediaId);
  // The listed device whose root (or USB id) is `key`, as FindDeviceByMountPt matches.
  boost::shared_ptr<Device> findByMountPt(const std::string& key);
  // Logs an error of one mount point once per process.
  void logEntryError(const std::string& text);

  Options options_;
  std::list<boost::shared_ptr<Device>> devices_;
  std::shared_mutex listLock_;
  std::atomic<bool> initialScan_{true};
  boost::posix_time::ptime lastChange_;
  boost::posix_time::ptime lastRefreshCheck_;
  std::map<std::string, int> usbIds_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::atomic<bool> running_{true};
  std::atomic<bool> transferInProgress_{false};
  std::mutex customerMutex_;
  std::string customer_;
  std::string alreadyLoggedErrors_;

  std::mutex stopMutex_;
  std::condition_variable stopped_;
  std::thread poller_;

  static std::atomic<getdevices*> instance_;
};
