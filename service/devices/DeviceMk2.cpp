/*
 * Turns the JSON status of the cardhost plug-in into answers about one adaptor and the card in it.
 * The constructor launches the plug-in and then calls checkDeviceServices; the status that
 * CardAdaptor holds is read later through readStatus. The card kind, the programming check and the
 * support text all pick their entries with ownEntries, so another adaptor's card is not mistaken
 * for this one. Once emptyStatusEndsPoll clears active_, nothing here sets it again.
 */
#include "DeviceMk2.h"

#include "wispconfig.h"
#include "wispdb.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const CardAdaptor::Generation kMk2{"Mk2", "cardhost", "DeviceMk2", "Ferngate Mk2", Device::DT_MK2};

// A missing or null key reads as an empty string, so callers test for emptiness and need no check
// for presence.
std::string text(const Json::Value& entry, const char* key) {
  const Json::Value& v = entry[key];
  return v.isNull() ? std::string() : v.asString();
}

// Accepts a number, a boolean or numeric text, so 1, true and "1" all count as set. A missing key,
// "0" and text that does not begin with a number count as unset.
bool flag(const Json::Value& entry, const char* key) {
  const Json::Value& v = entry[key];
  if (v.isNull()) return false;
  if (v.isNumeric() || v.isBool()) return v.asInt() != 0;
  return std::atoi(v.asString().c_str()) != 0;
}

}  // namespace

DeviceMk2::DeviceMk2(int bus, int address, const std::string& pluginPath) : CardAdaptor(kMk2, bus, address) {
  deviceType = DT_MK2;
  cardType = CT_GARMIN;
  launch(pluginPath.empty() ? getPluginPath() : pluginPath, {"8006", "8007", "8008", "8009"});
  checkDeviceServices();
}

// The plug-in is stopped by StopPlugin, not here: whichever thread drops the last
// copy of the device would otherwise wait for it, and a late stop could reach the
// plug-in of the adaptor that came next. A plug-in still running is killed by the client.
DeviceMk2::~DeviceMk2() { logger()->Log(LL_DBG2, "DeviceMk2", "DeviceMk2::~DeviceMk2() called..."); }

// A failure to kill the plug-in is logged and goes no further, so a caller that is shutting the
// device down can carry on.
void DeviceMk2::StopPlugin() {
  try {
    client().KillPlugin();
  } catch (const std::exception& e) {
    logger()->Log(LL_DBG2, "DeviceMk2", std::string("Error: exception caught: ") + e.what());
  }
}

std::string DeviceMk2::getPluginPath() {
  namespace fs = boost::filesystem;
  const fs::path joined =
      fs::path(wispconfig().getValue("kel.AppPathDir", "")) / "../Helpers/plugins/Mk2_libusb/cardhost";
  boost::system::error_code ec;
  // canonical resolves the ".." and any links, and fails when the file is absent. The path is then
  // empty, which is why the log line falls back to the joined form.
  const fs::path path = fs::canonical(joined, ec);
  if (ec || !fs::exists(path, ec)) {
    logger()->Log(LL_ERROR, "DeviceMk2", "this plugin wasn't found: " + (ec ? joined : path).string());
    return std::string();
  }
  return path.string();
}

bool DeviceMk2::isActive() const {
  if (active_) return true;
  logger()->Log(LL_DBG2, "DeviceMk2", "Recycling the Mk2 plugin device now...");
  return false;
}

// The pointers lead into `doc` and are valid only while it lives, so callers copy what they need
// before the document goes away. The empty-key test matters because an entry without bus_addr
// reads as "" and would otherwise match an adaptor that holds no key.
std::vector<const Json::Value*> DeviceMk2::ownEntries(const Json::Value& doc) const {
  std::vector<const Json::Value*> out;
  if (!doc.isObject()) return out;
  const Json::Value& result = doc["result"];
  if (!result.isArray()) return out;
  for (const Json::Value& entry : result)
    if (entry.isObject() && !heldKey().empty() && text(entry, "bus_addr") == heldKey()) out.push_back(&entry);
  return out;
}

// The first entry of this adaptor decides. No entry, or a cardstyle other than exactly "Garmin",
// counts as no card.
Device::CARD_TYPE DeviceMk2::cardKindOf(const Json::Value& doc) const {
  const auto entries = ownEntries(doc);
  if (entries.empty()) return CT_MISSING;
  return text(*entries.front(), "cardstyle") == "Garmin" ? CT_GARMIN : CT_MISSING;
}

void DeviceMk2::statusFailed(const std::string& reply) {
  HandleErrorJSONRPC(reply);
  storeStatus(std::string(), nullptr);
  logger()->Log(LL_DBG2, "", "cardhost getMk2status has failed it's return");
}

bool DeviceMk2::emptyStatusEndsPoll() {
  active_ = false;
  logger()->Log(LL_WARN, "cardhost", "Recycle plugin and try to fix communication problem...");
  return true;
}

// Refuses only when a card is asked for and none is present; a request for CT_MISSING passes
// whatever the adaptor holds.
bool DeviceMk2::isChildCardTypeOK(CARD_TYPE& type, std::string& why) {
  why.clear();
  if (type == CT_MISSING || getCardType() != CT_MISSING) return true;
  why = "Ferngate reader/writer is missing a card.";
  return false;
}

// Checks the service kind first, then the card's colour flags, then its size, and `why` tells the
// first that failed. The uid, version and customer number play no part.
bool DeviceMk2::isProgramCandidate(int kind, const std::string&, const std::string&, const std::string&,
                                   std::string& why) const {
  if (kind != 1) {
    why =
        "Invalid attempt.  This service cannot be programmed to a Ferngate Mk2.  Please insert the correct "
        "media "
        "and try again.";
    return false;
  }
  bool orangeRefused = false;
  try {
    readStatus([&](const Json::Value& doc) {
      // A card with bCardisOrange 1 is refused when bMk2isOrange is 0 or absent, and passes when
      // both are 1. If reading the status throws, the decision falls to the size test below.
      for (const Json::Value* entry : ownEntries(doc))
        if (flag(*entry, "bCardisOrange") && !flag(*entry, "bMk2isOrange")) orangeRefused = true;
    });
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, "isProgramCandidate", "caught an exception while reading jsonrpc %s", e.what());
  }
  if (orangeRefused) {
    why =
        "This data card requires a newer version of the Ferngate Mk2 adaptor.  Please contact Quorvane to "
        "upgrade.";
    return false;
  }
  if (getTotalSizeBytes() != 0) return true;
  why = "Ferngate Mk2 card not found.";
  return false;
}

std::string DeviceMk2::getTechSupportProperties() const {
  if (!hasStatusDocument()) return "Mk2 adapter was not found";
  struct Entry {
    std::string desc, vers, uid;
  };
  // The fields are copied out as strings so that the database queries run after readStatus has
  // returned and need no pointer into the document.
  std::vector<Entry> entries;
  try {
    readStatus([&](const Json::Value& doc) {
      for (const Json::Value* e : ownEntries(doc))
        entries.push_back(
            {text(*e, "techsupportdesc"), text(*e, "version_programmed"), text(*e, "uid_programmed")});
    });
    // The first entry that yields text is the answer. Description "Card", version "2401" and uid
    // "17" give "Card programmed data-vers:2401, uid:17", followed by the avionics and coverage
    // texts found for that uid. Without both version and uid the description stands alone.
    for (const Entry& e : entries) {
      std::string out = e.desc;
      if (!e.vers.empty() && !e.uid.empty()) {
        out += " programmed data-vers:" + e.vers + ", uid:" + e.uid;
        wispdb db;
        const std::string avionics =
            db.getValue1<std::string>("SELECT avionics_desc FROM services WHERE unique_service_id=?", e.uid);
        if (!avionics.empty()) out += " " + avionics;
        const std::string coverage =
            db.getValue1<std::string>("SELECT coverage_desc FROM services WHERE unique_service_id=?", e.uid);
        if (!coverage.empty()) out += " " + coverage;
      }
      if (!out.empty()) return out;
    }
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, "getTechSupportProperties", "caught an exception while reading jsonrpc %s",
                     e.what());
  }
  return std::string();
}

std::string DeviceMk2::programRequest(const SvcInfo& info, int abbrprog) const {
  // The plug-in writes the text into the card's last sector.
  return programText(info, abbrprog, "{" + info.version + "~" + info.unique_service_id + "}", true);
}

void DeviceMk2::throwProgramError(const std::string& text) const { throw std::invalid_argument(text); }
