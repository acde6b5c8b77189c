/*
 * Stands in for real devices in tests: the overrides of Device answer from public fields that a
 * test can change between calls, so one object can play a hidden, read-only or inactive volume.
 * TestAdaptor builds on it with a fixed refresh result and a count of plug-in starts.
 */
#pragma once

#include "Device.h"

#include <string>

// A device kind whose answers the test sets; a volume unless told otherwise.
class TestDevice : public Device {
 public:
  explicit TestDevice(const std::string& root = std::string(), DT_TYPE type = DT_FILESYSTEM) : root(root) {
    deviceType = type;
    cardType = CT_REMOVABLE;
  }

  std::string getDisplayLabel() const override { return label; }
  std::string getSortField() const override { return label; }
  bool isEjectable() const override { return ejectable; }
  bool isActive() const override { return active; }
  bool isVisible() const override { return visible; }
  std::string getRootPath() const override { return root; }
  uint64_t getTotalSizeBytes() const override { return totalSize; }
  // Free space follows the total: a totalSize of 8000000 reports 4000000 free, and the default 0
  // reports none.
  uint64_t getFreeSizeBytes() const override { return totalSize / 2; }
  std::string getStageDir() override { return stageDir; }
  bool update() override { return true; }
  bool isReadOnly() const override { return readOnly; }
  std::string getProperties() const override { return properties; }
  std::string ChildtoJson(const std::string&, const std::string&, const std::string&) const override {
    return child;
  }

  std::string root;
  std::string stageDir;
  std::string label = "CARD";
  std::string properties = "FAT32";
  std::string child;
  uint64_t totalSize = 0;
  bool active = true;
  bool visible = true;
  bool readOnly = false;
  bool ejectable = true;
};

// An adaptor kind that answers its refresh as the test says.
class TestAdaptor : public TestDevice {
 public:
  TestAdaptor(const std::string& root, DT_TYPE type, bool ok) : TestDevice(root, type), ok_(ok) {
    // The root doubles as the media id, so a test finds the adaptor under the text it passed in.
    setMediaId(root);
  }
  bool update() override { return ok_; }
  void StartPlugin() override { ++started; }
  int started = 0;

 private:
  bool ok_;
};
