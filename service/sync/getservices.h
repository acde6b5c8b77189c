#pragma once

#include "customer.h"
#include "service.h"

#include <boost/regex_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class TiXmlElement;
class wispdb;
class RefreshCondition;

typedef std::deque<std::unique_ptr<service>> ServiceList;

// The services-list manager: the automatic refresh of the account's services
// list and the one entry point that starts a services-list sync. Syncs run one
// at a time, each on a thread of its own, because each rewrites the customer's
// tables in one transaction on the shared connection.
class getservices {
 public:
  // How long the refresh thread waits. Production uses the defaults; tests
  // shorten the first delay and scale a configured second down to less.
  struct Timing {
    std::chrono::milliseconds firstDelay{30000};
    std::chrono::milliseconds perConfiguredSecond{1000};
    // Where pictures go; empty for the default document root beside the program.
    std::string docRoot;
  };

  // What one sync came to.
  enum class SyncResult {
    Stopped,        // the manager was shut down before it began
    NoLogin,        // no credentials and no stored login
    RequestFailed,  // transport error or an unaccepted status
    ErrorCode,      // the reply's response_code is not a success
    NoServices,     // a complete reply without services
    ParseFailed,    // malformed or cut-off reply, or a value that does not convert
    StoreFailed,    // a statement of the rewrite failed; everything was rolled back
    Stored,         // the customer's rows were replaced
    Exception       // something threw; logged, smart folders not synced
  };

  // The process-wide manager, made (and its refresh thread started) on the first call.
  // A test run may shorten the first delay with KEL_TEST_FIRST_REFRESH_MS.
  static getservices* Instance();

  explicit getservices(const Timing& timing);
  getservices() : getservices(Timing()) {}
  // Stops the refresh thread and waits for running syncs.
  virtual ~getservices();
  getservices(const getservices&) = delete;
  getservices& operator=(const getservices&) = delete;

  // Sets the stop flag and wakes the refresh thread. Running syncs finish; later ones do nothing.
  void shutdown();
  // After shutdown: joins the refresh thread and waits for the running syncs,
  // which the service's stop cuts short where they wait on the maker.
  void waitStopped();
  bool stopping() const { return stop_; }
  // False once the refresh thread has ended (stopped, or an interval out of range).
  bool refreshing() const { return refreshing_; }
  // Wakes the refresh thread without stopping it, as a spurious wake-up would.
  void wakeRefreshForTest();

  // Starts one sync on a thread of its own and returns 1 at once; empty texts
  // mean the last login. A sync that finds another running waits for it.
  int downloadservicesdata(const std::string& user, const std::string& pwhash);
  int forceupdate(const std::string& user, const std::string& pwhash) {
    return downloadservicesdata(user, pwhash);
  }

  // One sync on the calling thread, under the sync lock.
  SyncResult runSync(const std::string& user, const std::string& pwhash);
  // Blocks until no sync thread of this manager runs.
  void waitIdle();

  // Parse and rewrite of one reply, as the sync does them after a good response
  // code: the rows change only when the whole reply parsed and every statement
  // succeeded. `stored` receives the records (ServiceList order = reply order).
  SyncResult storeReply(const std::string& reply, const std::string& user, const std::string& pwhash,
                        customer& cust, ServiceList& stored, bool& appUpdate);

  // Appends one record per service element; returns their number. With
  // `complete` false the reply was malformed or a value did not convert:
  // the records read before the fault stay in the list.
  int ParseSubscriptions(std::string reply, ServiceList& services, customer& cust, bool& complete);
  int ParseSubscriptions(std::string reply, ServiceList& services, customer& cust);

  // Stores the subset row of a serial number once per parse; always 1.
  int saveSubset(const std::string& serial, unsigned runwayLength, const std::string& x1,
                 const std::string& y1, const std::string& x2, const std::string& y2, bool on,
                 const std::string& whiteList);

  // "2021-03-04 17:05:09", "2021-03-04T17:05:09" or a blank and a time alone.
  static bool ValidateDate(std::string& text);
  // Four groups of four word characters joined by '-', or 14 digits.
  static bool ValidateSN(const std::string& text);
  static void getSearch(const boost::regex& expr, const std::string& text, std::string& out);
  // The first match of a case-insensitive Perl expression; "" when none or when it does not compile.
  static std::string getXMLResponseString(const std::string& text, const std::string& expr);

  // One row of customprocess for a set flag, unless it exists already.
  // 0 when the row exists afterwards or none was due; otherwise the failed insert's code.
  static int AddCustomProcess(wispdb& db, const std::string& productItem, const std::string& custnum,
                              const std::string& uid, const std::string& version, unsigned int flag,
                              const std::string& processName);

  // Fetches every coverage and media picture that is missing or whose CRC-32 differs.
  void getChangedImages(const ServiceList& services);
  // Fetches each listed picture of `imageType` ("coverages" or "media") into the document root.
  static void downloadImages(const std::list<std::string>& images, const std::string& docRoot,
                             const std::string& baseUrl, const std::string& imageType);
  // A picture name from the reply that may be written below the document root.
  static bool isSafeImagePath(const std::string& image);

  static void refresh_services_thread(getservices* mgr);
  static void downloadservicesdata_thread(getservices* mgr, std::string user, std::string pwhash);

  const std::string why_disabled_text = "Expired Service";

 private:
  struct Rewrite;

  void readService(const TiXmlElement& element, service& record);
  bool rewrite(const customer& cust, ServiceList& services, const std::string& user,
               const std::string& pwhash, Rewrite& out);
  void runExpiryUpdate();
  std::string docRoot() const;
  bool waitRefresh(std::chrono::milliseconds delay);

  Timing timing_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refreshing_{true};
  std::unique_ptr<RefreshCondition> refresh_;
  std::set<std::string> savedSubsets_;
  int disabledCount_ = 0;  // of the last stored reply, under the sync lock
  std::mutex syncLock_;

  std::mutex runningLock_;
  std::condition_variable runningDone_;
  int running_ = 0;

  std::thread refreshThread_;
};
