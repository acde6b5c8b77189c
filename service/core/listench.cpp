#include "listench.h"

#include "wispdb.h"
#include "wisplog.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <exception>

namespace pt = boost::posix_time;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }
std::string masked(const std::string& id) { return id.empty() ? "" : "********"; }

std::string idleReply(const std::string& custnum) {
  return "{\"total\": \"1\",\"updates\": [{\"event\":\"EV_NOP\",\"customer_number\":\"" + custnum + "\"}]}";
}

// The customer of a login: the session's own, else the one of its user.
void findCustomer(wispdb& db, const std::string& authid, std::string& custnum) {
  std::string user, pass;
  db.getLogin(authid, user, pass, custnum);
  if (custnum.empty() && !user.empty() && !pass.empty()) db.getCustnum(user, pass, custnum);
}

}  // namespace

std::atomic<bool> listench::shutdown_{false};

listench::listench() : hub_(*stats::Instance()), timing_(Timing()) {}

listench::listench(stats& hub, const Timing& timing) : hub_(hub), timing_(timing) {}

void listench::shutdown_all() { shutdown_all(*stats::Instance()); }

void listench::shutdown_all(stats& hub) {
  // The hub first, so a poll never sees the channel flag alone.
  hub.setShutDown(true);
  shutdown_ = true;
  // The web server waits for its handlers before it stops: wake the polls now.
  hub.notify_all();
}

int listench::listenchannel(const std::string& authid, std::string& out) {
  out.clear();
  int status = 200;
  bool idle = false;
  if (authid.empty()) {
    logger()->LogFmt(LL_ERROR, "", "The listenchannel call is missing a required parameter: authid:%s",
                     authid.c_str());
    status = 412;
  } else {
    try {
      status = poll(authid, out, idle);
    } catch (const std::exception& e) {
      logger()->LogFmt(LL_ERROR, "", "ERROR: exception caught: %s\n", e.what());
      status = 500;
      out.clear();
    }
  }
  // A stop after the idle pass empties the reply: that result is no idle reply.
  if (status != 200) idle = false;
  logger()->LogFmt(idle ? LL_DBG3 : LL_DBG1, "listen_RS",
                   "listen channel return:%d payload: --->%s<--- now:%s", status, out.c_str(),
                   pt::to_simple_string(hub_.now()).c_str());
  return status;
}

int listench::stop(std::string& out) {
  logger()->Log(LL_DBG1, "", "*******listening thread had a stop condition...");
  shutdown_ = true;
  out.clear();
  return 204;
}

int listench::poll(const std::string& authid, std::string& out, bool& idle) {
  std::string user, pass, custnum;
  {
    wispdb db;
    db.getLogin(authid, user, pass, custnum);
    if (user.empty() || pass.empty()) {
      logger()->LogFmt(LL_ERROR, "", "authid lookup not found: %s listen channel event aborted...",
                       masked(authid).c_str());
      return 412;
    }
    if (custnum.empty() && !db.getCustnum(user, pass, custnum))
      logger()->Log(LL_DBG2, "", "Listen channel couldn't find a customer number...");
  }

  // The whole call is bounded: a wake-up that brings nothing waits only for
  // what is left, so other customers' progress cannot hold this poll.
  const pt::ptime deadline = pt::microsec_clock::universal_time() + timing_.wait;
  uint64_t seen = hub_.generation();
  bool first = true;
  for (;;) {
    if (shutdown_) return hub_.isShutDown() ? stop(out) : 200;
    if (hub_.isShutDown()) return stop(out);

    const pt::time_duration left = deadline - pt::microsec_clock::universal_time();
    bool timedOut = left <= pt::time_duration(0, 0, 0);
    if (!timedOut) {
      const pt::time_duration slice = first ? std::min(timing_.kick, left) : left;
      const bool woken = hub_.waitChange(seen, slice);
      // The end of the short first slice counts as a wake-up, unless it was all the time left.
      timedOut = !woken && !(first && slice < left);
    }
    first = false;

    if (timedOut) {
      out += hub_.getdata(custnum, authid, stats::JSON, true);
      if (out.empty()) {
        out = idleReply(custnum);
        idle = true;
      }
      return hub_.isShutDown() ? stop(out) : 200;
    }
    if (custnum.empty()) {
      wispdb db;
      findCustomer(db, authid, custnum);
      if (custnum.empty()) logger()->Log(LL_WARN, "", "Listen channel couldn't find a customer number...");
    }
    out += hub_.getdata(custnum, authid, stats::JSON, false);
    if (out.empty()) continue;
    return hub_.isShutDown() ? stop(out) : 200;
  }
}
