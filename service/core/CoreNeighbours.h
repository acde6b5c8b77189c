#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

class ServiceLine;

// What the core asks of the layers above it: the signed-in users and their
// lines, the devices' labels and the data folders of the write directory.
// The program binds the live one at start-up, before any thread starts. Until
// then every answer is empty: no line, no label, no folder, nothing to do.
// Tests bind their own.
class CoreNeighbours {
 public:
  virtual ~CoreNeighbours() = default;

  // Event hub: the display label of the device with that media id.
  virtual std::string mountPtLabel(const std::string& mediaId);
  // Event hub: whether the service version's line is in a state with progress.
  virtual bool lineHasProgress(const std::string& uid, const std::string& vers);

  // Command base: the line "<unique_service_id>_<version>" of that signed-in user.
  virtual boost::shared_ptr<ServiceLine> userService(const std::string& userName, const std::string& id);
  virtual int serviceCategory(const ServiceLine& line);

  // The data folders; the getters of the line-up create them when missing.
  virtual std::string writeDirectory();
  virtual std::string downloadDirectory();
  virtual std::string updateDirectory();
  virtual std::string tempDirectory();
  virtual std::string rwHttpRoot();

  // Worker loop.
  virtual void removeInactiveUsers();
  virtual void updateAlerts();

  static CoreNeighbours& current();
  // Installs `n` (not owned; nullptr: the unbound answers again).
  static void bind(CoreNeighbours* n);
};
