#pragma once

// Technical-support actions; so far only the start-up half of clearing the cache.
class techsupport {
 public:
  virtual ~techsupport() {}
  // Removes the folders "update" and "download" of the write folder and clears
  // the key that asked for it.
  static void startupClean();
};
