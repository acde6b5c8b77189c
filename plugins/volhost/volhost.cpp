/*
 * Answers JSON-RPC requests for the serial number of a FAT-family volume, given its mount point.
 * ResponseRequiredCB hands the request to getvsn, which calls ReadFatSN; that one looks up the
 * mount, settles the type name and device path, reads the boot sector and takes four bytes from
 * it. A serial of 0 means failure all along this path, and getvsn turns it into an error reply.
 */
#include "volhost.h"

#include "BootSector.h"
#include "RequestChecks.h"
#include "VolumeStat.h"

#include <mutex>
#include <regex>

namespace {

std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace

volhost::volhost(std::unique_ptr<IMountTable> mounts) : mounts_(std::move(mounts)) {
  setWDogSecsTimeout(30);
  Log(2, "volhost watchdog set to 30 secs before timeout");
}

volhost::~volhost() {
  dbg("volhost::~volhost");
  // The members are still alive in the destructor body, so running requests can finish with the
  // mount table and the mutex.
  stophttpserver();
}

oopsrv::OOP_SRV_STATE volhost::starthttpserver(const std::string& documentRoot, const std::string& threads,
                                               const std::string& ports) {
  return oopsrv::starthttpserver(documentRoot, threads, ports);
}

std::string volhost::getVersion() const { return "2.0.0"; }

std::string volhost::getPluginName() const { return "volhost"; }

void volhost::ResponseRequiredCB(const Json::Value& request, Json::Value& reply) {
  const std::string method = request["method"].asString();
  // Matches any method name that contains the word, so a prefixed form such as "volhost.getvsn" is
  // accepted too.
  if (method.find("getvsn") != std::string::npos) {
    getvsn(request, reply);
    return;
  }
  reply["error"]["code"] = -1;
  reply["error"]["message"] = "Unknown command";
  // Cuts the watchdog time from 30 seconds to 2; nothing in this class raises it again.
  setWDogSecsTimeout(2);
}

void volhost::getvsn(const Json::Value& request, Json::Value& reply) {
  // Held exclusively to the end, so requests for a serial run one after another, device read
  // included.
  std::unique_lock<std::shared_mutex> lock(vsnMutex_);
  try {
    const Json::Value& params = request["params"];
    const bool haveParams = params.isObject();
    // A missing "mntpt" reads as an empty string, which ends in the device error; an object or
    // array there makes asString throw and leads to the handler below.
    const std::string mountPoint = haveParams ? params["mntpt"].asString() : std::string();
    const std::uint32_t serial = ReadFatSN(mountPoint);
    if (serial != 0) {
      reply["result"]["vsn"] = Json::UInt(serial);
      reply["result"]["code"] = 0;
      reply["result"]["message"] = "device read ok";
      Log(2, "volhost programming has successfully completed. " + requestchecks::cutForLog(mountPoint));
    } else {
      reply["error"]["code"] = 1;
      reply["error"]["message"] = "device read failed.";
      const Json::Value missing;
      Log(0, "volhost getvsn has failed. " +
                 requestchecks::cutForLog(compactJson(haveParams ? params["mntpt"] : missing)));
    }
  } catch (const std::exception& e) {
    Log(0, std::string("caught an exception while reading jsonrpc  ") + e.what());
    // The exception may come after the result was filled in, and a reply must not carry both
    // result and error.
    reply.removeMember("result");
    reply["error"]["code"] = 1;
    reply["error"]["message"] =
        "Bad parameters exception caught.  Look at Log file for details on the failure.";
  }
}

std::uint32_t volhost::ReadFatSN(const std::string& mountPoint) {
  VolumeStat stat;
  if (!statVolume(*mounts_, mountPoint, stat)) return 0;
  // Works on the source as mounted, before getrdisk rewrites it, because getfstype looks at how
  // that text begins.
  const std::string type = getfstype(stat.typeName, stat.subtype, stat.mountSource);
  const std::string raw = getrdisk(stat.mountSource);
  Log(4, "mountfromname: " + raw);
  if (raw.empty()) return 0;
  BootSector sector{};
  const RawRead read = readBootSector(raw, sector);
  if (read == RawRead::CannotOpen) {
    Log(0, "error: couldn't open mount point: '" + raw +
               "'  Note: verify you are running at sudo access levels...");
    return 0;
  }
  if (read != RawRead::Ok) return 0;
  // The serial's place depends on the type: byte 39 on FAT16, 67 on FAT32 and 100 on exFAT. It is
  // stored low byte first, so 78 56 34 12 gives 0x12345678.
  if (type == "FAT16") return littleEndian32(&sector[0x27]);
  if (type == "FAT32") return littleEndian32(&sector[0x43]);
  if (type == "EXFAT") return littleEndian32(&sector[0x64]);
  return 0;
}

// Maps a type name and subtype to the names ReadFatSN compares with. An empty result means no
// known type, as for "msdos" with subtype 0 unless the source begins with "exfat", and makes the
// serial 0.
std::string volhost::getfstype(const std::string& typeName, int subtype, const std::string& mountSource) {
  std::string result;
  if (typeName == "msdos" || typeName == "lifs") {
    if (subtype == 1) {
      result = "FAT16";
    } else if (subtype == 2) {
      result = "FAT32";
    } else if (subtype == 0 && mountSource.compare(0, 5, "exfat") == 0) {
      result = "EXFAT";
    } else {
      Log(4, "Error with getfstype.  file system was not detected: [" + typeName + "][" +
                 std::to_string(subtype) + "][" + mountSource + "]");
    }
  } else if (typeName == "exfat") {
    result = "EXFAT";
  }
  Log(4, "getfstype is returning: " + result);
  return result;
}

std::string volhost::getrdisk(const std::string& mountSource) {
  if (mountSource.empty()) return std::string();
  // Only the other platform's disk names ("/dev/disk4s1", "msdos://disk4s1") have a raw twin,
  // "/dev/rdisk4s1". Linux names the block device itself ("/dev/dm-0", "/dev/disk/by-id/..."),
  // and that is the device to read.
  static const std::regex diskName("(/dev/|exfat://|msdos://|ntfs://)(?=disk[0-9])");
  const std::string text = std::regex_replace(mountSource, diskName, "/dev/r");
  static const std::regex rawDisk("\\/dev\\/rdisk\\w+");
  std::smatch match;
  // Keeps just the raw disk name and drops text around it; a source without one is returned whole.
  if (std::regex_search(text, match, rawDisk)) return match.str(0);
  return text;
}
