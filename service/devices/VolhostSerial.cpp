/*
 * Gets a volume's serial number by asking volhost over a local TCP port and reducing its JSON
 * reply to 32 bits. read touches the launch file and hands over to askVolhost, which probes the
 * ports until one answers, sends a single getvsn request and gives the reply's vsn text to
 * parseVsn. The failures handled on the way end in 0, so a caller cannot tell them from a serial
 * whose low 32 bits are zero. The calling thread sleeps between probes, so a lock that others need
 * should not be held across read.
 */
#include "VolhostSerial.h"

#include "WorkerLoop.h"
#include "metaData.h"
#include "oopcli.h"
#include "stats.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <json/json.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace {

const char* const kTag = "DeviceFileSystem_mac";

wisplog* logger() { return wisplog::GetInstance(); }

typedef std::chrono::steady_clock steady;

double msSince(steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady::now() - t0).count();
}

std::string requestFor(const std::string& mountPt) {
  static std::mt19937 rng(static_cast<unsigned>(std::time(nullptr)));
  static std::mutex rngMutex;
  unsigned id;
  {
    std::lock_guard<std::mutex> lock(rngMutex);
    // The remainder runs from 0 to 899, so ids run from 100 to 999. They may repeat: askVolhost
    // sends one request and does not compare the id with the reply's.
    id = 100 + rng() % 900;
  }
  Json::Value req(Json::objectValue);
  req["jsonrpc"] = "2.0";
  req["method"] = "getvsn";
  req["id"] = std::to_string(id);
  req["params"]["mntpt"] = mountPt;
  Json::StreamWriterBuilder builder;
  // An empty indentation makes JsonCpp write the request on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, req);
}

// Full Disk Access is what keeps volhost from the raw device on the platform
// releases after 10.14.
void askForFullDiskAccess() {
  wispconfig config;
  if (config.GetOSPlatform() != "Apple") return;
  const std::string os = config.GetOSVersion();
  // Matches anywhere in the version text, so "10.14.6" stops here while "10.15.7" goes on to raise
  // the event.
  for (const char* old : {"10.12", "10.13", "10.14"})
    if (os.find(old) != std::string::npos) return;
  if (stats* hub = stats::Instance()) hub->DoSetEvent("", stats::EV_FULLDISKACCESSSET, "", "", "", "");
}

}  // namespace

uint32_t VolhostSerial::parseVsn(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // A sign counts as no digit, so "-5" gives 0, while "12ab" gives 12 because the loop below just
  // stops at the first other character.
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
  uint64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying, as the product itself would wrap. With value 1844674407370955161 a
    // next digit of 5 still fits (the largest 64-bit number), but a 6 lowers the limit to
    // 1844674407370955160 and gives 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return static_cast<uint32_t>(value);
}

uint32_t VolhostSerial::read(const std::string& mountPt) const {
  const std::string pluginsDir = settings_.pluginsDir;
  logger()->LogFmt(LL_INFO, kTag, "launching plugin: '%s'",
                   metaData::appendPath(pluginsDir, "volhost").c_str());
  std::string portList;
  for (const auto& p : settings_.ports) portList += (portList.empty() ? "" : ",") + p;

  const std::string launch = metaData::appendPath(pluginsDir, "launch");
  // Null times set the file's access and modification times to now. The call does not create the
  // file, so a missing launch file fails here, before any time is spent on probing.
  if (::utimensat(AT_FDCWD, launch.c_str(), nullptr, 0) != 0) {
    logger()->LogFmt(LL_ERROR, kTag, "volhost launch failed: %s", std::strerror(errno));
    return 0;
  }
  return askVolhost(mountPt, portList);
}

uint32_t VolhostSerial::askVolhost(const std::string& mountPt, const std::string& portList) const {
  const steady::time_point t0 = steady::now();
  oopcli client;
  client.setPorts(settings_.ports);
  logger()->Log(LL_INFO, kTag, "Testing volhost communications...");
  bool found = false;
  for (int attempt = 1; attempt <= settings_.attempts && !found; ++attempt) {
    // The pause precedes the first probe too, so even a volhost that is already running costs 100
    // ms; 300 attempts make 30 seconds of sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    logger()->LogFmt(LL_INFO, kTag, "[communications attempt: %d of %d] waiting for volhost (%f ms)", attempt,
                     settings_.attempts, msSince(t0));
    found = client.discTCPport();
    // Start-up must not wait half a minute for a plug-in at shutdown.
    if (!found && appShuttingDownNow()) break;
  }
  if (!found) {
    logger()->LogFmt(LL_ERROR, kTag,
                     "volhost is not communicating as expected.  Tried %d times. Check ports: %s",
                     settings_.attempts, portList.c_str());
    return 0;
  }
  logger()->LogFmt(LL_INFO, kTag, "volhost communications established... took: (%f ms)", msSince(t0));

  const std::string request = requestFor(mountPt);
  std::string reply;
  if (!client.CallPluginFunction(request, reply, false, "", "") || reply.empty()) {
    logger()->LogFmt(LL_ERROR, kTag, "volhost is not responding as expected.  Check ports: %s",
                     portList.c_str());
    logger()->LogFmt(LL_DBG2, kTag, "volhost failed on: '%s'", request.c_str());
    // Only volhost's own refusal can be for want of access; a request that got no
    // answer (a slow medium, a stalled plug-in) must not bring up the prompt.
    if (!reply.empty()) askForFullDiskAccess();
    return 0;
  }
  logger()->LogFmt(LL_DBG2, kTag, "returned: %s for path: %s", reply.c_str(), mountPt.c_str());
  logger()->Log(LL_INFO, kTag, reply);
  try {
    Json::Value root;
    std::string errs;
    if (!metaData::parseJson(reply, root, &errs)) {
      logger()->LogFmt(LL_ERROR, kTag, "error parsing '%s'  '%s'", errs.c_str(), reply.c_str());
      return 0;
    }
    // Looking up a name in an array or a plain value throws in JsonCpp, so a root that is no
    // object becomes null and is refused below.
    const Json::Value result = root.isObject() ? root["result"] : Json::Value();
    if (!result.isObject()) {
      logger()->LogFmt(LL_ERROR, kTag, "volhost returned an unexpected result.  '%s'", reply.c_str());
      return 0;
    }
    // A missing vsn reads as "0". A number is accepted as well as a text, since asString turns
    // 1234 into "1234"; an array or object throws and ends in the catch.
    const Json::Value vsn = result.get("vsn", "0");
    if (vsn.isBool()) return 0;
    return parseVsn(vsn.asString());
  } catch (const std::exception&) {
    // "vsn" of a type that has no text.
  }
  return 0;
}
