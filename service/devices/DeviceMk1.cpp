/*
 * Specialises CardAdaptor for the Mk1 adaptor, which is served by a separate plugin program,
 * oldcardhost. StartPlugin() finds and launches that program; its status arrives as JSON, and
 * ownEntries() picks out the "result" object from which the card kind and the support text are
 * read. The remaining methods decide which cards and services suit the adaptor and word the
 * refusals.
 */
#include "DeviceMk1.h"

#include "wispconfig.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <stdexcept>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

const CardAdaptor::Generation kMk1{"Mk1", "oldcardhost", "DeviceMk1", "Ferngate Mk1", Device::DT_MK1};

// A missing key and an explicit null both give the absent text. A null entry works too, which
// getTechSupportProperties() relies on when there is no result.
std::string text(const Json::Value& entry, const char* key, const char* absent = "") {
  const Json::Value& v = entry[key];
  return v.isNull() ? std::string(absent) : v.asString();
}

}  // namespace

DeviceMk1::DeviceMk1(int bus, int address) : CardAdaptor(kMk1, bus, address) {
  deviceType = DT_MK1;
  // No card is assumed until a status says otherwise.
  cardType = CT_MISSING;
}

DeviceMk1::~DeviceMk1() { logger()->Log(LL_DBG2, "DeviceMk1", "DeviceMk1::~DeviceMk1() called..."); }

std::string DeviceMk1::getPluginPath() {
  const boost::filesystem::path path = boost::filesystem::path(wispconfig().getValue("kel.AppPathDir", "")) /
                                       "plugins/Mk1_wdf/oldcardhost.exe";
  boost::system::error_code ec;
  if (!boost::filesystem::exists(path, ec)) {
    logger()->Log(LL_ERROR, "DeviceMk1", "this plugin wasn't found: " + path.string());
    // The empty string tells StartPlugin() that the program is not there.
    return std::string();
  }
  return path.string();
}

void DeviceMk1::StartPlugin() {
  // Makes a repeated call harmless once the plugin is running.
  if (started_) return;
  const std::string path = getPluginPath();
  launch(path, {"8002", "8003", "8004", "8005"});
  // The services are checked only when the plugin program was found.
  if (!path.empty()) checkDeviceServices();
}

// The pointers lead into doc, so they are valid only while it lives unchanged. A reply without a
// "result" object gives an empty list, which callers must test before using front().
std::vector<const Json::Value*> DeviceMk1::ownEntries(const Json::Value& doc) const {
  if (!doc.isObject() || !doc["result"].isObject()) return {};
  return {&doc["result"]};
}

// The match is exact, including case: {"result":{"cardstyle":"Edge"}} gives CT_EDGE, while "edge",
// a missing style or a missing result gives CT_MISSING.
Device::CARD_TYPE DeviceMk1::cardKindOf(const Json::Value& doc) const {
  const auto entries = ownEntries(doc);
  const std::string style = entries.empty() ? "Unknown" : text(*entries.front(), "cardstyle", "Unknown");
  if (style == "Garmin") return CT_GARMIN;
  if (style == "PCMCIA") return CT_PCMCIA;
  if (style == "Edge") return CT_EDGE;
  return CT_MISSING;
}

void DeviceMk1::statusFailed(const std::string& reply) {
  // An error reply stands as the status text; the last document stays.
  storeStatus(reply, nullptr);
  if (!reply.empty())
    logger()->Log(LL_INFO, "DeviceMk1", "oldcardhost-->getstatus returning:" + reply);
  else
    logger()->Log(LL_DBG2, "", "oldcardhost getMk1status has failed it's return");
}

bool DeviceMk1::isChildCardTypeOK(CARD_TYPE& type, std::string& why) {
  why.clear();
  // CT_MISSING as the wanted type places no demand on the card, so it fits whatever is inserted.
  return type == CT_MISSING || type == getCardType();
}

bool DeviceMk1::isProgramCandidate(int kind, const std::string&, const std::string&, const std::string&,
                                   std::string& why) const {
  if (kind != 1) {
    why =
        "Invalid attempt.  This service cannot be programmed to a Ferngate Mk1.  Please insert the correct "
        "media "
        "and try again.";
    return false;
  }
  // A total size of 0 refuses the service with an empty reason, unlike the wrong kind above, which
  // comes with a text for the user.
  if (getTotalSizeBytes() != 0) return true;
  why.clear();
  return false;
}

std::string DeviceMk1::getTechSupportProperties() const {
  std::string out;
  try {
    // The text is built inside the callback because the entries point into the document it is
    // given.
    readStatus([&](const Json::Value& doc) {
      const auto entries = ownEntries(doc);
      const Json::Value none;
      const Json::Value& r = entries.empty() ? none : *entries.front();
      out = text(r, "carddesc") + " substyle:" + text(r, "cardsubstyle") + " " + text(r, "memorytype") +
            " vid_pid:" + text(r, "mk1_details") + " " + text(r, "quorlinkapi") + " " +
            text(r, "quorlinkdll") + " " + text(r, "quorlinkfw") + " " + text(r, "quorloaderfw") +
            " version on card:'" + text(r, "version_programmed") + "' uid on card:'" +
            text(r, "uid_programmed") + "' raw metadata: '" + text(r, "raw_metadata") +
            "' status data last checked on: " + text(r, "lastupdate");
    });
  } catch (const std::exception& e) {
    // asString() throws when a field holds an object or array, for instance. The result is then
    // empty rather than a partly filled text.
    logger()->LogFmt(LL_DBG1, "getTechSupportProperties", "caught an exception while reading jsonrpc %s",
                     e.what());
    return std::string();
  }
  return out;
}

std::string DeviceMk1::programRequest(const SvcInfo& info, int abbrprog) const {
  return programText(info, abbrprog, "", false);
}

void DeviceMk1::throwProgramError(const std::string& text) const { throw std::runtime_error(text); }
