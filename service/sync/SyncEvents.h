#pragma once

#include <string>

// What the services-list sync and the smart folders tell the web interface,
// through the event hub. Tests put a recorder in its place.
class SyncEvents {
 public:
  virtual ~SyncEvents() = default;

  // False when the event hub does not exist.
  virtual bool hubReady() = 0;
  // A passing, logged message for every user.
  virtual void userMessage(const std::string& text) = 0;
  // EV_REFRESH_NEEDED now, or `delayMs` ahead.
  virtual void refreshNeeded(const std::string& custnum, int delayMs) = 0;
  // EV_NO_SERVICES `delayMs` ahead.
  virtual void noServices(const std::string& custnum, int delayMs) = 0;
  // EV_SYS_GENERIC_ERROR with the text for the interface.
  virtual void genericError(const std::string& custnum, const std::string& text) = 0;
  // EV_APP_UPDATE_READY, with the mandatory-update fields when `mandatory`.
  virtual void appUpdateReady(const std::string& custnum, bool mandatory) = 0;

  // The hub's implementation, or the one a test installed.
  static SyncEvents& current();
  // Installs `events` (not owned) until called again with nullptr.
  static void setForTest(SyncEvents* events);
};
