// The publication pass of the long poll: the changed entries of one customer as JSON.
#include "stats.h"

#include "JsonText.h"
#include "wisplog.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cinttypes>
#include <cstdio>
#include <exception>

namespace pt = boost::posix_time;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }
// A default-constructed ptime is not_a_date_time, which counts as special; assigning pt::ptime()
// is how a time is unset here.
bool isSet(const pt::ptime& t) { return !t.is_special(); }

std::string fmtOneDecimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Byte counts are 64-bit: files above 2 GiB must show right.
std::string fmtCount(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRIu64, v);
  return buf;
}

// Collects quoted pairs without the enclosing braces, numbers being quoted like text. Each pair
// ends in a comma and take() drops the last one. It also moves the text out, so it must be the
// final call on the object.
class ItemFields {
 public:
  void add(const char* key, const std::string& value) {
    out_ += jsontext::quote(key);
    out_ += ':';
    out_ += jsontext::quote(value);
    out_ += ',';
  }
  std::string take() {
    if (!out_.empty()) out_.pop_back();
    return std::move(out_);
  }

 private:
  std::string out_;
};

}  // namespace

std::string stats::getjsondata(const progress& record, bool started, bool barClass) {
  Lookups lk;
  // The last event is sent for bars only, so other entries need no history lookup before the lock.
  if (barClass) fetchLastLogged(lk, record.uid, record.vers);
  CritSectLock lock(m_mapLock);
  LookupScope scope(*this, lk);
  return getjsondataLocked(record, started, barClass);
}

std::string stats::getjsondataLocked(const progress& r, bool started, bool barClass) {
  const pt::ptime t = now();
  const bool downloadRate = barClass && r.curProgState == 1;
  // Time fields need a rate above the placeholder 1, since no end can be estimated from that one.
  const bool times = m_showTimes && downloadRate && r.rate > 1;
  // Counts are held back at the very start and when they do not fit the total: of 5000 bytes, 100
  // are not shown, 101 are, and 6000 are not.
  const bool counts = barClass && !started && r.processedBytes > 100 && r.processedBytes <= r.totalsize;
  ItemFields f;
  if (barClass && r.perc > 0) f.add("perc", fmtOneDecimal(r.perc));
  if (downloadRate && r.rateScaled >= 1) {
    f.add("rate", fmtOneDecimal(r.rateScaled));
    // The placeholder goes out as "1.0" and without units.
    if (r.rateScaled > 1 && !r.rateUnits.empty()) f.add("rate_units", r.rateUnits);
  }
  if (!r.progMsg.empty()) f.add("status", r.progMsg);
  if (!r.errorMsg.empty()) f.add("error_msg", r.errorMsg);
  if (times) {
    f.add("time_remain", std::to_string(r.getEstCompleteTimeSecs(t)));
    if (isSet(r.estCompleteTime)) f.add("est_complete_time", pt::to_simple_string(r.estCompleteTime));
  }
  if (!r.mediaID.empty()) f.add("media_id", r.mediaID);
  if (counts) {
    f.add("processed_bytes", fmtCount(r.processedBytes));
    if (r.totalsize != 0) f.add("totalsize", fmtCount(r.totalsize));
  }
  if (barClass && !r.uid.empty()) f.add("unique_service_id", r.uid);
  if (barClass && !r.vers.empty()) f.add("version", r.vers);
  if (!r.custnum.empty()) f.add("customer_number", r.custnum);
  if (barClass && !r.avionicsDesc.empty())
    f.add("avionics_servicetype",
          r.serviceType.empty() ? r.avionicsDesc : r.avionicsDesc + " " + r.serviceType);
  const EVENT last = getLastSystemEvent(r.uid, r.vers);
  // EV_NONE (0) is left out, and 40 is the last code in the event table.
  if (barClass && last >= 1 && last <= 40) f.add("last_event", GetEventName(last));
  return f.take();
}

std::string stats::getdata(const std::string& custnum, const std::string& authid, OUT_FORMAT format,
                           bool due) {
  // What the pass will need of the devices and the history, fetched first
  // so that neither is called under the map lock.
  Lookups lk;
  {
    // Both sets are filled under the lock and worked off after its release. A label is wanted only
    // for a bar that is not disabled, has no status text yet and was last reported as started.
    std::set<std::string> labels;
    std::set<SvcKey> history;
    {
      CritSectLock lock(m_mapLock);
      if (map_.empty() || custnum.empty()) {
        // Nothing to fetch; the change check below logs and refuses.
      } else {
        const std::string barName = GetEventName(EV_PROGBAR);
        for (const auto& kv : map_) {
          const EVENT_DATA& e = kv.second;
          const progress& r = e.prog;
          if (e.evt == EV_NONE || !isProgBarEvt(e.evt)) continue;
          if (!r.custnum.empty() && r.custnum != custnum) continue;
          if (r.whyDisabled.empty() && r.progMsg.empty() &&
              (e.last_evt == EV_DOWNLOAD_STARTED || e.last_evt == EV_PROGRAM_STARTED))
            labels.insert(r.mediaID);
          if (r.uid.empty() || r.vers.empty()) continue;
          // A bar that an end event cleared is purged before the pass reads it,
          // so its last event comes from the history then.
          const auto b = map_.find(getMapKey(r.uid, r.vers, barName));
          if (b == map_.end() || (b->second.prog.uid.empty() && b->second.prog.vers.empty()))
            history.insert({r.uid, r.vers});
        }
      }
    }
    for (const auto& id : labels) fetchLabel(lk, id);
    for (const auto& h : history) fetchLastLogged(lk, h.first, h.second);
  }

  CritSectLock lock(m_mapLock);
  LookupScope scope(*this, lk);
  try {
    // Each way out without items returns an empty string rather than an empty update list.
    if (!isChanged(custnum, authid)) return "";
    if (format != JSON) return "";
    int n = 0;
    std::string items;
    const pt::ptime t = now();
    for (auto& kv : map_) {
      EVENT_DATA& e = kv.second;
      progress& r = e.prog;
      if (e.evt == EV_NONE) continue;
      // An event raised without a customer goes to the first customer whose pass reaches it.
      if (r.custnum.empty()) r.custnum = custnum;
      const bool barClass = isProgBarEvt(e.evt);
      bool pending = r.changed;
      if (due && isSet(e.pub_time) && e.pub_time <= t) {
        e.pub_time = pt::ptime();
        r.ttl = pt::ptime();
        pending = true;
      }
      if (barClass) correctStatusMsg(e);
      // The changed flag is reset only below this test, so an entry skipped as another customer's
      // keeps it for that customer's pass.
      if (!pending || (!custnum.empty() && r.custnum != custnum)) continue;
      ++n;
      r.changed = false;
      // Raw entries are written from their own fields alone; the event name and the bar fields are
      // not added.
      if (e.raw_fields) {
        if (n > 1) items += ',';
        items += jsontext::object(e.fields);
      } else {
        items += n == 1 ? "{" : ",{";
        items += "\"event\":" + jsontext::quote(GetEventName(e.evt));
        // The second argument suppresses the byte counts while a transfer is reported as started.
        const std::string fields = getjsondataLocked(r, e.last_evt == EV_PROGRAM_STARTED, barClass);
        if (!fields.empty()) items += "," + fields;
        items += "}";
      }
      // Once sent, an entry has served its purpose unless it is a progress bar with a rate. Its
      // ttl is put ten seconds into the past, 12:00:00 becoming 11:59:50, while an active bar
      // keeps its own.
      if (!(e.evt == EV_PROGBAR && r.rate != 0)) r.ttl = t - pt::seconds(10);
    }
    // Reached when isChanged() reported a change but no entry was pending for this customer.
    if (n == 0) {
      logger()->LogFmt(LL_DBG1, "", "ERROR: just had a listener channel event that had no data. map size: %d",
                       static_cast<int>(map_.size()));
      return "";
    }
    // The total goes out as a string, so two items begin with {"total": "2","updates": [ and
    // follow as two objects.
    return "{\"total\": \"" + std::to_string(n) + "\",\"updates\": [" + items + "]}";
  } catch (const std::exception& ex) {
    logger()->LogFmt(LL_ERROR, "", "caught exception setting sys event [%s]", ex.what());
    return "";
  }
}
