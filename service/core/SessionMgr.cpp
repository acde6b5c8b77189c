/*
 * Keeps at most one session per user in two maps that must change together under the lock: user to
 * session, and id to user. GetNewSession replaces the user's earlier session, IsValid checks and
 * renews it, and RemoveSession ends it. Init has to supply the id generator first; until then no
 * session is created or accepted.
 */
#include "SessionMgr.h"

#include "SessionId.h"
#include "wisplog.h"

namespace {
const size_t kRandomLen = 32;
// 32 hex digits and the terminating zero; gen_session_id yields "" for a smaller buffer.
const unsigned long kIdBufLen = 33;

// Session ids never reach the log in clear.
std::string masked(const std::string& id) { return id.empty() ? "" : "********"; }
}  // namespace

SessionMgr* SessionMgr::GetInstance() {
  static SessionMgr registry;
  return &registry;
}

void SessionMgr::Init(IdGenerator generator, int timeoutSecs) {
  CritSectLock lock(cs_);
  generator_ = generator;
  timeout_ = timeoutSecs;
}

int SessionMgr::GetTtl() {
  CritSectLock lock(cs_);
  return timeout_;
}

std::string SessionMgr::makeId(const std::string& random, const std::string& user) const {
  char buf[kIdBufLen];
  buf[0] = '\0';
  if (generator_ != nullptr) generator_(buf, kIdBufLen, random.c_str(), user.c_str());
  return buf;
}

bool SessionMgr::GetNewSession(const std::string& user, std::string& id) {
  id.clear();
  CritSectLock lock(cs_);
  if (shuttingDown_ || generator_ == nullptr) return false;
  const auto old = byUser_.find(user);
  if (old != byUser_.end()) {
    // The id is read from the session object, so this must precede the erase that frees it.
    userById_.erase(old->second->id());
    byUser_.erase(old);
  }
  std::string random;
  std::string newId;
  // Draws again when the id is already taken, so one id never maps to two users.
  do {
    random = randomSessionText(kRandomLen);
    newId = makeId(random, user);
  } while (newId.empty() || userById_.count(newId) != 0);
  byUser_[user] = std::make_unique<Session>(newId, random, clock_());
  userById_[newId] = user;
  id = newId;
  wisplog::GetInstance()->LogFmt(LL_DBG1, user.c_str(), "Created new session [%s]", masked(id).c_str());
  return true;
}

bool SessionMgr::IsValid(const char* id, const char* user) {
  if (id == nullptr) return false;
  const std::string name = user != nullptr ? user : "";
  const time_t now = clock_();
  CritSectLock lock(cs_);
  if (generator_ == nullptr) return false;
  const auto it = byUser_.find(name);
  // A wrong id is refused without touching the user's real session, so a stale cookie can't sign
  // anyone out.
  if (it == byUser_.end() || it->second->id() != id) return false;
  Session& s = *it->second;
  // Recomputing the id from the stored random text and the name confirms that it belongs to this
  // user.
  if (!s.IsExpired(now, timeout_) && makeId(s.random(), name) == s.id()) {
    s.touch(now);
    return true;
  }
  // Expired or mismatched sessions leave both maps. The id goes first because s refers to the
  // object the next line frees.
  userById_.erase(s.id());
  byUser_.erase(it);
  return false;
}

bool SessionMgr::RemoveSession(const std::string& user, const std::string& id) {
  if (shuttingDown_) return false;
  CritSectLock lock(cs_);
  // Tested again because Shutdown may have begun while this call waited for the lock.
  if (shuttingDown_) return false;
  const auto it = byUser_.find(user);
  const bool current = it != byUser_.end() && it->second->id() == id;
  if (current) byUser_.erase(it);
  // Another user's id stays reserved while that user's session lives.
  const auto owner = userById_.find(id);
  // Removing an id that isn't the user's current one leaves byUser_ alone and returns false.
  if (owner != userById_.end() && owner->second == user) userById_.erase(owner);
  wisplog::GetInstance()->LogFmt(LL_DBG1, user.c_str(), "Removed session [%s]", masked(id).c_str());
  return current;
}

void SessionMgr::Shutdown() {
  // Set before taking the lock, so a GetNewSession that gets the lock after the maps are cleared
  // refuses instead of adding a session.
  shuttingDown_ = true;
  CritSectLock lock(cs_);
  byUser_.clear();
  userById_.clear();
}
