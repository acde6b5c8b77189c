/*
 * Drives one card adaptor through a plug-in that is launched here and spoken to in JSON-RPC.
 * launch() starts it and takes the first status; after that update() polls at most every 11
 * seconds and moves the timestamp only when the CRC of the cleaned-up reply changes. A good reply
 * goes through storeStatus() into rawStatus_ and status_, both guarded by statusLock_, and the
 * card getters answer from that stored document without asking the plug-in. Programming sends a
 * request of its own and turns a failure into an error text, with errorReports_ keeping repeated
 * errors quiet until a call succeeds.
 */
#include "CardAdaptor.h"

#include "CalcCRC.h"
#include "metaData.h"
#include "stats.h"
#include "textcode.h"
#include "wispdb.h"
#include "wisplog.h"

#include <json/json.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <stdexcept>

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

boost::posix_time::ptime utcNow() { return boost::posix_time::microsec_clock::universal_time(); }

constexpr int64_t kPollMicros = 11000000;

// An empty indentation puts the document on one line. jsoncpp keeps members sorted by key, so
// replies that differ only in spacing or key order give the same text and the same CRC.
std::string compact(const Json::Value& v) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, v);
}

std::string q(const std::string& text) { return textcode::jsonQuote(text); }

// A status id from 100 to 999, the generator seeded with the time in seconds.
std::string randomId() {
  std::minstd_rand gen(static_cast<unsigned>(std::time(nullptr)));
  return std::to_string(std::uniform_int_distribution<int>(100, 999)(gen));
}

std::string trimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

CardAdaptor::CardAdaptor(const Generation& generation, int bus, int address)
    : gen_(generation), bus_(bus), address_(address), clock_(utcNow) {
  // Counting from construction puts the first poll by update() at least 11 seconds later; the
  // first status comes from launch() instead.
  lastPoll_ = clock_();
  char id[32];
  // Both numbers are written in hex: bus 1 and address 26 give "1_1a".
  std::snprintf(id, sizeof id, "%x_%x", static_cast<unsigned>(bus), static_cast<unsigned>(address));
  setMediaId(id);
}

CardAdaptor::~CardAdaptor() = default;

std::string CardAdaptor::busAddrKey() const {
  std::shared_lock<std::shared_mutex> lock(statusLock_);
  return busAddr_;
}

std::string CardAdaptor::getSortField() const { return std::to_string(gen_.sortKind) + "_" + busAddrKey(); }

std::vector<std::string> CardAdaptor::pluginPorts(const std::vector<std::string>& defaults) {
#ifdef KEL_TEST_HOOKS
  if (const char* env = std::getenv("KEL_TEST_PLUGIN_PORTS")) {
    std::vector<std::string> ports;
    std::string text = env;
    std::string::size_type start = 0;
    // The last item runs to the end of the text, after which start passes the size and ends the
    // loop. Empty and non-numeric items are dropped: "8080,abc,,9090" gives 8080 and 9090. If
    // nothing is left, the defaults hold.
    while (start <= text.size()) {
      const std::string::size_type end = std::min(text.find(',', start), text.size());
      const std::string port = text.substr(start, end - start);
      if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) ports.push_back(port);
      start = end + 1;
    }
    if (!ports.empty()) return ports;
  }
#endif
  return defaults;
}

void CardAdaptor::launch(const std::string& path, const std::vector<std::string>& ports) {
  if (path.empty()) {
    logger()->LogFmt(
        LL_ERROR, (std::string(gen_.gen) + " Plugin").c_str(),
        "%s plugin was not found. Aborting launch attempt.  You should try re-installing again to "
        "fix this error.",
        gen_.gen);
    return;
  }
  logger()->Log(LL_INFO, "", "launching plugin: '" + path + "'");
  client_.setPorts(pluginPorts(ports));
  {
    std::unique_lock<std::shared_mutex> lock(statusLock_);
    char key[32];
    std::snprintf(key, sizeof key, "%x_%x", static_cast<unsigned>(bus_), static_cast<unsigned>(address_));
    busAddr_ = key;
  }
  if (!client_.LaunchPlugin(path)) {
    logger()->Log(LL_WARN, "",
                  std::string(gen_.gen) + " Plugin launch failed." + (gen_.sortKind == DT_MK2 ? "  " : " ") +
                      "This is usually a self correcting behavior...");
    return;
  }
  // A plug-in that started but cannot be talked to is stopped, so that it is not left running
  // unused.
  if (!client_.isCommOK()) {
    client_.KillPlugin();
    return;
  }
  onLaunched();
  getDeviceStatus();
  const std::string tech = getTechSupportProperties();
  if (!tech.empty()) logger()->Log(LL_INFO, std::string(gen_.gen) + " device", tech);
}

// A null doc replaces the raw text alone and keeps the last document and cardType. cardKindOf()
// runs with the lock held exclusively, so it must not call anything that takes statusLock_, as the
// mutex is not recursive.
void CardAdaptor::storeStatus(const std::string& raw, const Json::Value* doc) {
  std::unique_lock<std::shared_mutex> lock(statusLock_);
  rawStatus_ = raw;
  if (!doc) return;
  status_ = *doc;
  cardType = cardKindOf(status_);
}

bool CardAdaptor::hasStatusDocument() const {
  std::shared_lock<std::shared_mutex> lock(statusLock_);
  return !status_.empty();
}

std::string CardAdaptor::rawStatus() const {
  std::shared_lock<std::shared_mutex> lock(statusLock_);
  return rawStatus_;
}

// The callback runs under the shared lock. It must not keep the reference after it returns, nor
// call storeStatus() or a getter that takes statusLock_ again. False means there was no document
// and the callback did not run.
bool CardAdaptor::readStatus(const std::function<void(const Json::Value&)>& read) const {
  std::shared_lock<std::shared_mutex> lock(statusLock_);
  if (status_.empty()) return false;
  read(status_);
  return true;
}

std::string CardAdaptor::getDeviceStatus() {
  const std::string request = R"({"jsonrpc": "2.0", "method": "getstatus", "id": ")" + randomId() + R"("})";
  std::string reply;
  const std::string tag = gen_.cls;
  try {
    if (client_.CallPluginFunction(request, reply, false, "", "")) {
      // A good answer lets HandleErrorJSONRPC() announce the next error again.
      errorReports_ = 0;
      Json::Value doc;
      // A reply that does not parse leaves a document from which every lookup is empty.
      if (!metaData::parseJson(reply, doc)) doc = Json::Value();
      storeStatus(reply, &doc);
      logger()->Log(LL_DBG3, tag,
                    std::string(gen_.plugin) + "-->getstatus returning:" + doc.toStyledString());
    } else {
      statusFailed(reply);
    }
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_ERROR, (std::string(gen_.gen) + " status").c_str(),
                     "caught an exception while reading status from %s plugin %s", gen_.gen, e.what());
  }
  // Whatever happened above, the caller gets the raw text now in store; after a caught exception
  // that may be the one from an earlier poll.
  return rawStatus();
}

// Removes what differs between two replies about the same state, so that update() compares the
// status and not its time stamps. Text that is not a JSON object comes back as it is and is
// compared raw.
std::string CardAdaptor::normalisedStatus(const std::string& raw) {
  Json::Value doc;
  if (raw.empty() || !metaData::parseJson(raw, doc) || !doc.isObject()) return raw;
  Json::Value& result = doc["result"];
  if (result.isArray()) {
    for (Json::Value& entry : result)
      if (entry.isObject()) entry.removeMember("lastupdateGMT");
  } else if (result.isObject()) {
    result.removeMember("lastupdateGMT");
  }
  // The reply's id is the plug-in's, not part of the status either.
  doc.removeMember("id");
  return compact(doc);
}

bool CardAdaptor::update() {
  const boost::posix_time::ptime now = clock_();
  if ((now - lastPoll_).total_microseconds() < kPollMicros) return true;
  // Set before the request, so a failed or slow one uses up its interval too. A call 10.9 seconds
  // after the last poll returns at once, one after 11.0 seconds polls.
  lastPoll_ = now;
  const std::string status = getDeviceStatus();
  if (status.empty() && emptyStatusEndsPoll()) return true;
  const std::string normal = normalisedStatus(status);
  const uint32_t crc = CalcCRC::CalcCRC32(normal.data(), normal.size());
  const std::string tag = std::string(gen_.cls) + "::update()";
  logger()->LogFmt(LL_DBG3, tag.c_str(), "crc:0x%x lastcrc:0x%x  raw:'%s'", crc, lastCrc_, normal.c_str());
  if (crc != lastCrc_) {
    updateTimeStamp();
    logger()->Log(LL_DBG2, tag, std::string(gen_.gen) + " status has changed...");
    lastCrc_ = crc;
  }
  logger()->Log(LL_DBG2, tag, "getstatus just returned: '" + trimLineEnds(normal) + "'");
  return true;
}

// The first entry with a non-empty value wins. asString() also turns numbers and booleans into
// text, but throws on an object or array, which ends in an empty string just like a missing key.
std::string CardAdaptor::lookup(const char* key, const char* tag) const {
  std::string out;
  try {
    readStatus([&](const Json::Value& doc) {
      for (const Json::Value* entry : ownEntries(doc)) {
        const Json::Value& v = (*entry)[key];
        const std::string text = v.isNull() ? std::string() : v.asString();
        if (!text.empty()) {
          out = text;
          // Leaves the lambda, not lookup(); the entries after this one are not looked at.
          return;
        }
      }
    });
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, tag, "caught an exception while reading jsonrpc %s", e.what());
    return std::string();
  }
  return out;
}

uint64_t CardAdaptor::getTotalSizeBytes() const {
  const std::string text = lookup("cardsizebytes", "getTotalSizeBytes");
  if (text.empty()) return 0;
  // "2147483647" is kept, while "2147483648" and negative numbers give 0.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Read as a 32-bit number, as the plug-in's card sizes are.
  return v > 0 && v <= 0x7fffffffLL ? static_cast<uint64_t>(v) : 0;
}

std::string CardAdaptor::getCardProperties() const {
  return lookup("carddesc", gen_.sortKind == DT_MK2 ? "getCardProperties" : "getCardProperties Mk1");
}

std::string CardAdaptor::getMetaUID() const { return lookup("uid_programmed", "getMetaUID"); }

std::string CardAdaptor::getMetaVers() const { return lookup("version_programmed", "getMetaVers"); }

Device::CARD_TYPE CardAdaptor::getCardType() const {
  CARD_TYPE kind = CT_MISSING;
  try {
    // Worked out afresh from the document. Without one the callback does not run and CT_MISSING
    // stands.
    readStatus([&](const Json::Value& doc) { kind = cardKindOf(doc); });
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, "getCardType", "caught an exception while reading jsonrpc %s", e.what());
    return CT_MISSING;
  }
  return kind;
}

// The product name is given once a status text is in store; until then the answer is empty.
std::string CardAdaptor::getProperties() const { return rawStatus().empty() ? std::string() : gen_.product; }

// Announces an error once. The first reply with a message raises EV_SYS_GENERIC_ERROR and returns
// the text; later ones return an empty string until a successful status or program call sets
// errorReports_ back to 0. An empty result can therefore mean "already reported" as well as "no
// message".
std::string CardAdaptor::HandleErrorJSONRPC(const std::string& reply) {
  if (reply.empty()) return std::string();
  try {
    Json::Value doc;
    if (!metaData::parseJson(reply, doc) || !doc.isObject()) return std::string();
    const Json::Value& error = doc["error"];
    const Json::Value message = error.isObject() ? error["message"] : Json::Value();
    const std::string text = message.isNull() ? std::string() : message.asString();
    if (errorReports_ > 0 || text.empty()) return std::string();
    if (stats* hub = stats::Instance())
      hub->DoSetEvent("", stats::EV_SYS_GENERIC_ERROR, "", "", mediaId(), text);
    ++errorReports_;
    return text;
  } catch (const std::exception& e) {
    logger()->LogFmt(LL_DBG1, (std::string(gen_.cls) + "::HandleErrorJSONRPC").c_str(),
                     "caught an exception while reading error return from %s plugin: %s", gen_.gen, e.what());
  }
  return std::string();
}

void CardAdaptor::programFolder(const std::string& /*serviceId*/, SvcInfo& info) {
  wispdb db;
  const int abbrprog =
      db.getValue1<int>("SELECT abbr_prog_filesectors FROM services WHERE unique_service_id=? AND version=?",
                        info.unique_service_id, info.version);
  const std::string request = programRequest(info, abbrprog);
  std::string reply;
  if (!client_.CallPluginFunction(request, reply, true, info.unique_service_id, info.version)) {
    // The text stays empty when there was no reply, no message in it, or an error announced
    // before. The general advice to replug is used then.
    std::string text = reply.empty() ? std::string() : HandleErrorJSONRPC(reply);
    if (text.empty())
      text = std::string(gen_.gen) + " failure - Try replugging back in " + gen_.product + "...";
    logger()->Log(LL_ERROR, "", std::string(gen_.plugin) + " failed while trying to program.");
    // This has to leave by an exception: if it returned, the lines below would treat the failure
    // as a success and set errorReports_ back to 0.
    throwProgramError(text);
  }
  logger()->Log(LL_DBG2, "", "program just returned: '" + reply + "'");
  errorReports_ = 0;
}

std::string CardAdaptor::programText(const SvcInfo& info, int abbrprog, const std::string& metadata,
                                     bool withAdaptor) const {
  // The request is put together by hand, so each text value goes through q(). The metadata travels
  // as one string, not as a nested object, and numbers are sent as strings too.
  std::string text = R"({"jsonrpc": "2.0", "method": "program", "id": )" +
                     q(info.unique_service_id + "_" + info.version) + R"(, "params": {"datafile": )" +
                     q(info.source_path) + R"(, "abbrprog": ")" + std::to_string(abbrprog) +
                     R"(", "metadata": )" + q(metadata) + R"(, "uid": )" + q(info.unique_service_id) +
                     R"(, "vers": )" + q(info.version) + R"(, "erasecard": "0")";
  // Bus and address go out in decimal, unlike the key.
  if (withAdaptor)
    text += R"(, "bus": ")" + std::to_string(bus_) + R"(", "addr": ")" + std::to_string(address_) + R"(")";
  // Closes params and then the request. Bus and address are appended before this because they
  // belong inside params.
  return text + "}}";
}

std::string CardAdaptor::ChildtoJson(const std::string& mediaId, const std::string& downloadTarget,
                                     const std::string& programTargets) const {
  logger()->Log(LL_DBG2, gen_.cls,
                "ChildtoJson enter: mediaid:'" + mediaId + "'  parent_dtarget:'" + downloadTarget +
                    "'  parent_ptarget:'" + programTargets + "'");
  const std::string props = getCardProperties();
  // The result is a list with a single object, in which the card description appears twice, as
  // media and as properties.
  std::string text = "[{\"media_id\": " + q(mediaId) + ",\"media\": " + q(props) +
                     ",\"download_target\": " + q(downloadTarget) +
                     ",\"program_target\": " + q(programTargets) +
                     ",\"ejectable\": \"no\",\"devicetype\": " + q(gen_.product) +
                     ",\"cardtype\": \"Garmin\",\"properties\": " + q(props) +
                     ",\"Techproperties\": " + q(getTechSupportProperties());
  const std::string uid = getMetaUID();
  // The database is asked only when the card names both a uid and a version. A uid without a
  // version adds prog_uid but no isDataCurrent.
  if (uid.empty()) {
    text += ",\"isDataCurrent\": \"unknown\"";
  } else {
    text += ",\"prog_uid\": " + q(uid);
    const std::string vers = getMetaVers();
    if (!vers.empty()) {
      text += ",\"prog_vers\": " + q(vers);
      wispdb db;
      const int current = db.getValue1<int>(
          "SELECT COUNT(*) FROM services WHERE unique_service_id=? AND version=?", uid, vers);
      const int future = db.getValue1<int>(
          "SELECT COUNT(*) FROM services WHERE unique_service_id=? AND next_version=?", uid, vers);
      // The next version is tested first, so one that is next in one row and current in another is
      // reported as "future_current". A version found in neither column is "unknown", the same
      // answer as for a card without a uid.
      if (future != 0)
        text += ",\"isDataCurrent\": \"future_current\"";
      else if (current != 0)
        text += ",\"isDataCurrent\": \"current\"";
      else
        text += ",\"isDataCurrent\": \"unknown\"";
    }
  }
  text += ",\"sub\": \"\"}]";
  logger()->Log(LL_DBG2, gen_.cls, "raw device json:'" + text + "'");
  return text;
}
