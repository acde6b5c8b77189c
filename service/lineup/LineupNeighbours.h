#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "FileData.h"

class MediaWriter;
struct SvcInfo;

// What the job queues ask of the layers above them: the device manager and
// the writers. The program binds the live ones at start-up; unbound, no
// device and no writer is known. Tests bind their own.
class LineupNeighbours {
 public:
  virtual ~LineupNeighbours() = default;

  // getdevices::getById, then Device::getStageDir; "" without such a device.
  virtual std::string stageDir(const std::string& mediaId);
  // The device's staging folder for the picked folder `pick`, whatever the
  // transfer under way picked; "" without such a device.
  virtual std::string stageDirFor(const std::string& mediaId, const std::string& pick);
  // Makes `pick` the device's picked folder for the transfer that starts now.
  virtual void pickStageFolder(const std::string& mediaId, const std::string& pick);

  // The writer of a service category; null when the category has none.
  virtual boost::shared_ptr<MediaWriter> createWriter(int category);
  virtual bool deviceKnown(const std::string& mediaId);
  virtual std::string deviceLabel(const std::string& mediaId);
  virtual void setTransferInProgress(bool on);
  // Once the writer is done: makes sure the medium holds what it wrote (written back, and read
  // back from the medium when `readBack`, else the record's read-back does it). Throws
  // std::invalid_argument with the text for the user, the written files removed, when it does
  // not.
  virtual void settleWritten(const std::string& mediaId, const std::vector<metaData::FileData>& files,
                             bool readBack);
  // Records the service in the medium's metadata file (texts by key); of the
  // other entries, only files in or under the `changed` paths are checked.
  // Throws std::invalid_argument with the text for the user when it was not
  // written.
  virtual void addServiceMeta(const std::string& mediaId, const std::map<std::string, std::string>& texts,
                              const std::vector<metaData::FileData>& files,
                              const std::vector<std::string>& changed);
  // After a failed transfer: the record keeps no file in or under the
  // `changed` paths that is no longer as recorded.
  virtual void dropChangedMeta(const std::string& mediaId, const std::vector<std::string>& changed);
  // Removes the medium's metadata file and empties the parsed list.
  virtual void delMetaData(const std::string& mediaId);
  virtual void programDevice(const std::string& mediaId, const std::string& lineId, SvcInfo& info);

  static LineupNeighbours& current();
  // Installs `n` (not owned; nullptr: the unbound answers again).
  static void bind(LineupNeighbours* n);
};
