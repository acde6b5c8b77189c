#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

// Display chart sets: the chart database's tables under reversed names with their own field
// lists, a short charts.ini and a pack whose member names have at most 8 characters before the
// extension. Built from an unpacked chart database (src) into a destination folder (dst).
//
// Every failure is thrown: std::runtime_error with a text for the set's own checks and for a
// write that did not reach the file (short write, failed flush or close), the file-system error
// for a folder that cannot be made and for every copy. The first failure ends the conversion;
// what was written before it stays in dst for the caller to remove.
class ChartQS2Convert {
 public:
  typedef boost::filesystem::path path;
  // Upper-cased chart file names longer than 8 characters -> their short names ("0", "1", ...).
  typedef std::map<std::string, std::string> NameMap;

  // The Universal Avionics set; progress 30, 31, 32, 33, 34, 35, 45 on the service's bar.
  static void createQS2universal(const path& src, const path& dst, const std::string& uid,
                                 const std::string& version);
  // The MX20 set: no coverage table, no georeference bits, four supporting files copied;
  // progress 30, 33, 36, 43, 45.
  static void createMX20(const path& src, const path& dst, const std::string& uid,
                         const std::string& version);

  // The writers of the sets, each one file of dst.
  static void createQS2chartsINI(const path& src, const path& dst);
  // A missing coverags.dbf gives a table without records.
  static void createQS16SgarevocDBF(const path& src, const path& dst);
  static void createQS2smatonBFD(const path& src, const path& dst);
  static void createQS2smatonBTD(const path& src, const path& dst);
  static void createQS2stropriaBFD(const path& src, const path& dst);
  // Fills `names` with the long chart names it shortens; run before createQS2ChartsBIN.
  static void createQS2strachBFD(const path& src, const path& dst, NameMap& names);
  static void createQS2ChartsBIN(const path& src, const path& dst, const NameMap& names, bool clearGeoref);
  // Copies src/name to dst/name; dst/name must not exist yet.
  static void copyFile(const path& src, const path& dst, const std::string& name);
};
