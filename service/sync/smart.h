#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

// Smart folders: named groups of a customer's services kept in the table
// `smartfolder` and in step with the maker's web service. After every
// services-list sync a thread either pulls the account's folders (when the
// customer has none locally) or pushes all local folders.
class smart {
 public:
  // The process-wide instance, made once on first use.
  static smart* Instance();

  smart() = default;
  // Waits for running sync threads.
  virtual ~smart();
  smart(const smart&) = delete;
  smart& operator=(const smart&) = delete;

  // The customer's folder rows as JSON; always true.
  bool getSF(const std::string& custnum, std::string& json);
  // Adds the folder (empty when `uids` is empty) and the listed services.
  bool addSF(const std::string& custnum, const std::string& name, const std::string& uids);
  // Takes the listed services out of the folder, or deletes the whole folder when `uids` is empty.
  bool delSF(const std::string& custnum, const std::string& user, const std::string& pwhash,
             const std::string& name, const std::string& uids);
  // The local part of delSF, without the maker's service: `lastFolderGone` tells
  // that the customer has no folder left, so the maker's copies are to go as
  // well (remote_delallsf), which the caller does outside any lock of its own.
  bool delLocalSF(const std::string& custnum, const std::string& name, const std::string& uids,
                  bool& lastFolderGone);
  bool renSF(const std::string& custnum, const std::string& from, const std::string& to);

  // Starts the sync thread with copies of the three texts and returns at once;
  // empty values are taken from the most recent login.
  void syncwithquorvane(const std::string& custnum, const std::string& user, const std::string& pwhash);
  // Blocks until no sync thread runs.
  void waitIdle();

  // Non-empty, and only characters 0x20 to 0x5F and 'a' to 'z'.
  static bool isValidChars(const std::string& name);
  // The folder's service ids joined by ','.
  std::string getalluids(const std::string& name, const std::string& custnum);

  bool remote_addsf(const std::string& user, const std::string& pwhash, const std::string& name,
                    const std::string& uids, std::string& reply);
  bool remote_delsf(const std::string& user, const std::string& pwhash, const std::string& name,
                    const std::string& uids, std::string& reply);
  bool remote_delallsf(const std::string& user, const std::string& pwhash);
  bool remote_getsf(const std::string& user, const std::string& pwhash, std::string& reply);

 private:
  void syncwithquorvane_thread(std::string custnum, std::string user, std::string pwhash);
  void NukeLocalSFifEnabled(const std::string& custnum);
  void AddRemotetoLocal(const std::string& custnum, const std::string& user, const std::string& pwhash);
  void sendalltoqserver(const std::string& user, const std::string& pwhash, const std::string& custnum);
  void refreshgui(const std::string& custnum);

  // Held by a sync thread for its whole run.
  std::mutex syncMutex_;

  std::mutex runningLock_;
  std::condition_variable runningDone_;
  int running_ = 0;
};
