#pragma once

#include "CritSect.h"

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>

// One signed-in session.
class Session {
 public:
  Session(std::string id, std::string random, time_t accessed)
      : id_(std::move(id)), random_(std::move(random)), accessed_(accessed) {}
  bool IsExpired(time_t now, int timeout) const { return now >= accessed_ + timeout; }
  const std::string& id() const { return id_; }
  const std::string& random() const { return random_; }
  void touch(time_t now) { accessed_ = now; }

 private:
  std::string id_;
  std::string random_;
  time_t accessed_;
};

// The in-memory registry of sessions: at most one per user name.
class SessionMgr {
 public:
  typedef void (*IdGenerator)(char* out, unsigned long len, const char* random, const char* user);
  typedef time_t (*Clock)();

  static SessionMgr* GetInstance();

  void Init(IdGenerator generator, int timeoutSecs);
  int GetTtl();
  // A new sign-in ends the user's previous session. False once shut down.
  bool GetNewSession(const std::string& user, std::string& id);
  // A successful check restarts the session's time-out; a failed one for an
  // expired or forged id drops the session.
  bool IsValid(const char* id, const char* user);
  // True when the id was the user's current session, which is then gone.
  bool RemoveSession(const std::string& user, const std::string& id);
  // Drops every session and refuses new ones. The object itself stays, so a
  // thread still holding it never reaches freed memory.
  void Shutdown();

  // Tests replace the wall clock to age sessions without waiting.
  void SetClock(Clock clock) { clock_ = clock; }

  SessionMgr() = default;

 private:
  std::string makeId(const std::string& random, const std::string& user) const;

  CritSect cs_;
  IdGenerator generator_ = nullptr;
  int timeout_ = 0;
  Clock clock_ = &time_now;
  std::map<std::string, std::unique_ptr<Session>> byUser_;
  std::map<std::string, std::string> userById_;
  std::atomic<bool> shuttingDown_{false};  // read before the lock is taken

  static time_t time_now() { return time(nullptr); }
};
