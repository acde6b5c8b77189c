#pragma once

#include "chartSubset.h"

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

class MergeSetLock;

class ServiceLine;

namespace chartSubset {

// One chart subscription with its subset filter: a box (x a longitude, y a latitude, (x1, y1)
// the north-west corner), a minimum runway length and a white list of airports. It estimates
// what the filter keeps, reports that as JSON, keeps the filter in table `subset`, sends it to
// the maker's service and cuts the chart set. Lives for one request or transfer on the stack.
//
// The subscription is looked up only in the line-up of `user`, the signed-in user on whose
// behalf the object works; a line of another user is never found.
class ChartSubset {
 public:
  // From a request's values. Throws std::invalid_argument "Can not subset a non chart
  // service." or "Unable to find serial number for <uid> <version>".
  ChartSubset(const std::string& uid, const std::string& version, const std::string& user,
              const std::string& x1, const std::string& y1, const std::string& x2, const std::string& y2,
              const std::string& rwylen, const std::string& icaos);
  // The filter from table `subset` ("0" values and not enabled without a row); throws as above.
  ChartSubset(const std::string& uid, const std::string& version, const std::string& user);
  // The same for the line that the caller's transfer holds: not looked up in the registry,
  // whose locks come before a line's.
  ChartSubset(const boost::shared_ptr<ServiceLine>& line, const std::string& user);

  // Logs the values that hold unexpected characters, gives empty box and runway values "0";
  // rejects nothing. Always true.
  bool validateData();
  // A box is enabled, or the runway length is not the text "0".
  bool filterSet() const;
  // Fills the four counters; false (logged, counters unchanged) when the chart data of the
  // subscription cannot be measured.
  bool calcSubsetSize();
  // {"subset_datasize":..,"subset_airports":..}; estimated first when the filter is set and the
  // totals are still 0.
  std::string jsonSize();
  std::string getSizeInSubsetSt() const;
  std::string getTotalSizeSt() const;
  std::string getAirportsInSubsetSt() const;
  std::string getTotalAirportsSt() const;
  // The filter with its estimate (when set), the subscription's totals and its coverages of the
  // local chart cycle, whose missing bounds are worked out and stored.
  std::string toJson();
  // Cuts the chart database in `src` into `dst`. True when `dst` holds the cut set, false when
  // the filter keeps every airport (the caller goes on with the full set). Throws
  // std::invalid_argument with a text for the user when the cut keeps nothing or fails.
  bool makeSubset(const boost::filesystem::path& src, const boost::filesystem::path& dst);
  // Inserts or updates the subscription's row of `subset` and reloads the line; false when the
  // store fails.
  bool saveSubset();
  // Reads the filter of the subscription's row; false without a row.
  bool loadFromDatabase();
  // The subscription's rows of `coverage`; a database error is thrown.
  bool loadCoverageInfoFromDb();
  // The SQLite result of storing the coverage's bounds (0 done).
  int setCoverageGeoBounds(const Coverage& coverage);
  // Drops the coverages of another chart cycle than the local data's and those whose bounds
  // cannot be worked out; fills and stores missing bounds. Always true.
  bool calcCoverageExtents();
  // Sends the stored row (not the request's values) to the maker's service; false when no
  // pass hash is stored for `user` or the request fails.
  bool uploadSubset();

  const std::string& serialNumber() const { return serialNumber_; }
  bool enabled() const { return enabled_; }
  const std::vector<Coverage>& coverages() const { return coverages_; }
  uint64_t sizeInSubset() const { return sizeInSubset_; }
  uint32_t airportsInSubset() const { return airportsInSubset_; }
  uint64_t totalSize() const { return totalSize_; }
  uint32_t totalAirports() const { return totalAirports_; }

 private:
  // Finds the line in the user's line-up and takes its serial number; throws as the constructors.
  void findSubscription();
  boost::shared_ptr<ServiceLine> line() const;
  boost::filesystem::path chartMergeFolder() const;
  // The set's turn, taken only when it is free at once.
  MergeSetLock setTurn(const boost::filesystem::path& folder) const;

  uint64_t sizeInSubset_ = 0;
  uint32_t airportsInSubset_ = 0;
  uint64_t totalSize_ = 0;
  uint32_t totalAirports_ = 0;
  std::string serialNumber_;
  std::string user_;
  std::string uid_;
  std::string version_;
  std::string x1_, y1_, x2_, y2_;
  std::string rwylen_;
  std::string icaos_;
  bool enabled_ = false;
  std::vector<Coverage> coverages_;
  // The line a transfer gave; else it is looked up.
  boost::shared_ptr<ServiceLine> given_;
};

// The airports of the chart service (uid, version) of `user`'s line-up as {"Airports":[...]};
// "" when the service is not the user's, not a chart service, or its chart data is missing or
// unreadable (logged).
std::string getAirportList(const std::string& user, const std::string& uid, const std::string& version);

}  // namespace chartSubset
