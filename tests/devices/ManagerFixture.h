#pragma once

// A device manager over folder-backed volumes and a test USB bus, with the
// line-up's database and log, for a customer C1 ("owner").

#include "DeviceFileSystem.h"
#include "FolderMedia.h"
#include "LineupDb.h"
#include "MediaId.h"
#include "getdevices.h"

#include <memory>
#include <string>

class ManagerFixture : public LineupDb {
 protected:
  // The process's manager is made over a case's own layers; the next case needs its own.
  ~ManagerFixture() override { getdevices::resetInstance(); }

  static getdevices::Options baseOptions(const std::shared_ptr<FolderMediaLayer>& media,
                                         const std::shared_ptr<FakeUsb>& usb, const std::string& plugins) {
    getdevices::Options o;
    o.media = media;
    o.usb = usb;
    o.volhost = VolhostSerial::Settings{plugins, {"1"}, 300};  // no launch file: no serial, no wait
    o.startPolling = false;
    return o;
  }
  // Made on first use with options_, so a test can change them before.
  getdevices& manager() {
    if (!manager_) manager_ = std::make_unique<getdevices>(options_);
    return *manager_;
  }
  // Signs C1 in and makes it the manager's current customer.
  void signIn() {
    ActiveUserList::instance()->addUser("C1", "owner", "h");
    manager().resetTargets("owner", {});
  }
  // The media id of a FAT32 test volume mounted by FolderMediaLayer::mount.
  static std::string fatId(const std::string& path) {
    return MediaId::of(path, DeviceFileSystem::labelOf(path), FolderMediaLayer::fat32().flags, "FAT32",
                       "/dev/test-" + DeviceFileSystem::labelOf(path));
  }
  // How many times the hub raised the event for the media id.
  size_t events(const std::string& name, const std::string& mediaId) {
    return count("[" + name + "] media_id:[" + mediaId + "]");
  }
  size_t count(const std::string& text) {
    const std::string l = logText();
    size_t n = 0;
    for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
    return n;
  }

  std::shared_ptr<FolderMediaLayer> media_ = std::make_shared<FolderMediaLayer>(dir_ / "media");
  std::shared_ptr<FakeUsb> usb_ = std::make_shared<FakeUsb>();
  getdevices::Options options_ = baseOptions(media_, usb_, (dir_ / "plugins").string());
  std::unique_ptr<getdevices> manager_;
};
