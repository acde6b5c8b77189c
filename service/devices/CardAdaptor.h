#pragma once

#include "Device.h"
#include "oopcli.h"

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

// What the two generations of USB data-card adaptor share: the device does no
// USB work itself but asks its plug-in (through its own oopcli) for the status
// of the adaptors and has it write a card. Everything it tells the rest of the
// system comes from the last status reply.
class CardAdaptor : public Device {
 public:
  typedef std::function<boost::posix_time::ptime()> Clock;

  // The texts that name a generation in logs and messages.
  struct Generation {
    const char* gen;      // "Mk2"
    const char* plugin;   // "cardhost"
    const char* cls;      // "DeviceMk2"
    const char* product;  // "Ferngate Mk2"
    int sortKind;         // the number before the key of the sort field
  };

  ~CardAdaptor() override;

  // The device-type text; toJson calls it holding deviceMutex, which getDeviceTypeString takes.
  std::string getDisplayLabel() const override { return gen_.product; }
  std::string getSortField() const override;
  bool isEjectable() const override { return false; }
  std::string getRootPath() const override { return busAddrKey(); }
  uint64_t getTotalSizeBytes() const override;
  uint64_t getFreeSizeBytes() const override { return getTotalSizeBytes(); }
  uint64_t getFreeableSize(const std::vector<std::string>& /*paths*/) const override { return 0; }
  bool enoughRoomFor(const std::string& /*a*/, const std::string& /*b*/) const override { return true; }
  // Writes the record's data file onto the card through the plug-in; throws a
  // standard exception carrying the user's text when that fails.
  void programFolder(const std::string& serviceId, SvcInfo& info) override;
  // The status poll, at most once per 11 s; always true.
  bool update() override;
  uint32_t getVolumeSerialNumber() const override { return 0; }
  bool isReadOnly() const override { return false; }
  std::string getProperties() const override;
  std::string ChildtoJson(const std::string& mediaId, const std::string& downloadTarget,
                          const std::string& programTargets) const override;

  // Asks the plug-in for the status; the raw reply, empty after a failure.
  std::string getDeviceStatus();
  std::string getCardProperties() const;
  std::string getMetaUID() const;
  std::string getMetaVers() const;
  CARD_TYPE getCardType() const;
  virtual std::string getTechSupportProperties() const = 0;
  // A plug-in error reply as the user's text, reported once as an event
  // until the next successful plug-in call.
  std::string HandleErrorJSONRPC(const std::string& reply);

  // The candidate ports: KEL_TEST_PLUGIN_PORTS (comma separated) in a build
  // with test hooks, else the given ones.
  static std::vector<std::string> pluginPorts(const std::vector<std::string>& defaults);
  // The status text with the scan times of every adaptor taken out, so that
  // an unchanged status reads the same at every scan.
  static std::string normalisedStatus(const std::string& raw);

  // Tests give their own clock to the 11 s rule.
  void setClock(Clock clock) {
    clock_ = std::move(clock);
    lastPoll_ = clock_();
  }
  std::string busAddrKey() const;
  int bus() const { return bus_; }
  int address() const { return address_; }
  oopcli& client() { return client_; }

 protected:
  CardAdaptor(const Generation& generation, int bus, int address);

  // Starts the plug-in at the path and reads the first status; with an empty
  // path only logs. The candidate ports and the bus_addr key are set here.
  void launch(const std::string& path, const std::vector<std::string>& ports);

  // The bus_addr key for a caller that holds the status lock (ownEntries).
  const std::string& heldKey() const { return busAddr_; }
  // The entries of the status document that describe this adaptor; called
  // with the status lock held.
  virtual std::vector<const Json::Value*> ownEntries(const Json::Value& doc) const = 0;
  virtual CARD_TYPE cardKindOf(const Json::Value& doc) const = 0;
  // A failed status call; the reply may be an error reply or empty.
  virtual void statusFailed(const std::string& reply) = 0;
  // An empty status at a poll; true ends the poll there.
  virtual bool emptyStatusEndsPoll() { return false; }
  // The plug-in answers after a launch, before its first status is read.
  virtual void onLaunched() {}
  virtual std::string programRequest(const SvcInfo& info, int abbrprog) const = 0;
  // The program request's text; bus and address only `withAdaptor`.
  std::string programText(const SvcInfo& info, int abbrprog, const std::string& metadata,
                          bool withAdaptor) const;
  [[noreturn]] virtual void throwProgramError(const std::string& text) const = 0;

  // The first non-empty text of the key among the own entries; "" when none.
  std::string lookup(const char* key, const char* tag) const;
  // Replaces the raw text (and, when `doc` is given, the document and the card kind).
  void storeStatus(const std::string& raw, const Json::Value* doc);
  bool hasStatusDocument() const;
  std::string rawStatus() const;
  // Runs `read` on the document under the shared lock; false when there is none.
  bool readStatus(const std::function<void(const Json::Value&)>& read) const;

  const Generation& gen_;
  std::atomic<int> errorReports_{0};
  std::atomic<bool> active_{true};

 private:
  int bus_;
  int address_;
  oopcli client_;
  mutable std::shared_mutex statusLock_;  // rawStatus_, status_, cardType, busAddr_
  std::string rawStatus_;
  Json::Value status_;
  uint32_t lastCrc_ = 0;
  std::string busAddr_;
  Clock clock_;
  boost::posix_time::ptime lastPoll_;
};
