#pragma once

// Media layers for tests: folders of a temporary directory served as mounted
// volumes with the statistics a test gives, and a USB bus with the devices a
// test plugs in.

#include "MediaLayer.h"
#include "UsbEnumerator.h"

#include <boost/filesystem.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class FolderMediaLayer : public MediaLayer {
 public:
  explicit FolderMediaLayer(const boost::filesystem::path& root) : root_(root) {
    boost::filesystem::create_directories(root_);
  }

  // A writable FAT32 card of 1000 blocks of 4096 bytes, half free.
  static VolumeStats fat32() {
    VolumeStats st;
    st.typeName = "msdos";
    st.subType = 2;
    st.blockSize = 4096;
    st.blocks = 1000;
    st.freeBlocks = 500;
    st.availBlocks = 500;
    st.flags = VolumeStats::MNT_LOCAL | VolumeStats::MNT_NOSUID | VolumeStats::MNT_NODEV;
    return st;
  }

  // Creates the folder root/name and mounts it; its mount path, with "/".
  std::string mount(const std::string& name, VolumeStats st = fat32()) {
    const boost::filesystem::path dir = root_ / name;
    boost::filesystem::create_directories(dir);
    const std::string path = dir.string() + "/";
    if (st.mntOnName.empty()) st.mntOnName = dir.string();
    if (st.mntFromName.empty()) st.mntFromName = "/dev/test-" + name;
    std::lock_guard<std::mutex> lock(m_);
    volumes_[path] = st;
    return path;
  }
  // New statistics; empty names keep those the volume had.
  void change(const std::string& path, VolumeStats st) {
    std::lock_guard<std::mutex> lock(m_);
    const VolumeStats& old = volumes_[path];
    if (st.mntOnName.empty()) st.mntOnName = old.mntOnName;
    if (st.mntFromName.empty()) st.mntFromName = old.mntFromName;
    volumes_[path] = st;
  }
  // Gone from the table; the folder stays, as an unmounted mount point does.
  void unplug(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    volumes_.erase(path);
  }
  int unmounts() {
    std::lock_guard<std::mutex> lock(m_);
    return unmounts_;
  }
  const boost::filesystem::path& root() const { return root_; }

  std::vector<std::string> mountRoots() const override { return {root_.string()}; }
  bool statVolume(const std::string& path, VolumeStats& st, std::string& error) const override {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = volumes_.find(path.back() == '/' ? path : path + "/");
    if (it == volumes_.end()) {
      error = "no file system is mounted there";
      return false;
    }
    st = it->second;
    return true;
  }
  bool unmount(const std::string& path, std::string& error) override {
    std::lock_guard<std::mutex> lock(m_);
    ++unmounts_;
    if (volumes_.erase(path) == 0) {
      error = "no file system is mounted there";
      return false;
    }
    return true;
  }

 private:
  boost::filesystem::path root_;
  mutable std::mutex m_;
  std::map<std::string, VolumeStats> volumes_;
  int unmounts_ = 0;
};

class FakeUsb : public UsbEnumerator {
 public:
  bool ready() const override { return true; }
  bool list(std::vector<UsbDeviceInfo>& out) override {
    std::lock_guard<std::mutex> lock(m_);
    out = devices;
    return true;
  }
  void plug(uint16_t vendor, uint16_t product, uint8_t bus, uint8_t address) {
    std::lock_guard<std::mutex> lock(m_);
    devices.push_back(UsbDeviceInfo{vendor, product, bus, address});
  }
  void unplugAll() {
    std::lock_guard<std::mutex> lock(m_);
    devices.clear();
  }

 private:
  std::mutex m_;
  std::vector<UsbDeviceInfo> devices;
};
