#pragma once

#include "MountTable.h"
#include "oopsrv.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

// The plug-in that reads the serial number of a mounted FAT16, FAT32 or
// exFAT volume from its boot sector (JSON-RPC method `getvsn`).
class volhost : public oopsrv {
 public:
  explicit volhost(std::unique_ptr<IMountTable> mounts = std::make_unique<LinuxMountTable>());
  ~volhost() override;

  OOP_SRV_STATE starthttpserver(const std::string& documentRoot, const std::string& threads,
                                const std::string& ports) override;
  void ResponseRequiredCB(const Json::Value& request, Json::Value& reply) override;
  std::string getVersion() const override;
  std::string getPluginName() const override;

  // The serial number of the volume mounted at `mountPoint`, 0 when it cannot be read.
  std::uint32_t ReadFatSN(const std::string& mountPoint);
  // "FAT16", "FAT32", "EXFAT" or "" for a file-system record.
  static std::string getfstype(const std::string& typeName, int subtype, const std::string& mountSource);
  // The raw device of a mount source, or the source itself when there is none.
  static std::string getrdisk(const std::string& mountSource);

 private:
  void getvsn(const Json::Value& request, Json::Value& reply);

  std::unique_ptr<IMountTable> mounts_;
  std::shared_mutex vsnMutex_;
};
