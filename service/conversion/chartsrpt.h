#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// The programmed-airports report: the airports of a full chart set and of the set written to a
// medium, filled into an HTML template in <kel.WriteDir>/htdocsrw/reports. Made on the stack
// for one chart transfer; nothing is thrown except a file-system error while the constructor
// lists the reports folder. After a false result `errorText` says why.
class chartsrpt {
 public:
  struct airportsrec {
    std::string icao, iata, name, city, state, country;
  };
  typedef std::vector<airportsrec> AirportList;
  // (name, value): "{{name}}" in the template becomes the value, HTML-escaped.
  typedef std::vector<std::pair<std::string, std::string>> ValuePairs;

  // Reads the write folder and kel.chartreport_all, puts the application's templates into
  // templateDir where it lacks them and removes reports older than 30 days.
  chartsrpt();
  virtual ~chartsrpt() = default;

  // <reports folder>/<name>.<extension>, or "" when name and extension do not make one plain
  // file name (a "/", "." or "..", empty) or there is no write folder.
  std::string getKELReportPath(const std::string& name, const std::string& extension);
  // <reports folder>/<name>, with the same check.
  std::string getCardReportPath(const std::string& name);

  // Appends the airports of the folder's airport tables (airports.dbf and stropria.bfd for
  // IFR, vfrapts.dbf for VFR) and leaves the list sorted by icao, one record per airport: the
  // one read last. True when the list is not empty, and for a VFR set without tables.
  bool LoadAptDBSet(AirportList& list, const std::string& folder, bool hasIFR, bool hasVFR);
  // LoadAptDBSet without a tool, the error text going to `error`: it reads the folder alone, so
  // a caller can read a set on another thread ahead of the report.
  static bool ReadAirports(AirportList& list, const std::string& folder, bool hasIFR, bool hasVFR,
                           std::string& error);
  // Writes the report from templateDir/<templateName>: the pairs, then the rows of the
  // programmed airports and of those left out. True when both row blocks were there and the
  // file was written.
  bool CreateReport_HTML(const AirportList& full, const AirportList& programmed, const std::string& output,
                         const ValuePairs& pairs, const std::string& templateName);
  // The airports of `full` missing from `programmed` (both sorted by icao without repeats),
  // appended to `out` in icao order; true when `out` is not empty.
  bool getNotProgrammedSet(const AirportList& full, const AirportList& programmed, AirportList& out);

  // Windows-1252 text as HTML element content (UTF-8, with &, <, >, quotes and braces as
  // references, so that a value never reads as a template marker).
  static std::string win1252toHTML(const std::string& text);
  // The file's text; "" when it cannot be read.
  static std::string readfilecontents(const std::string& path);
  // Appends folder/file to the list when it exists and is not empty.
  bool addtoset(std::vector<std::string>& files, const std::string& folder, const std::string& file);
  // Removes .csv, .pdf and .html files of the reports folder (not of its sub-folders) last
  // written more than 30 days before `now`. False when there is no reports folder.
  bool RemoveOldReports(std::time_t now);
  bool RemoveOldReports() { return RemoveOldReports(std::time(nullptr)); }

  std::string errorText;

 private:
  std::string reportPath(const std::string& fileName);
  static bool AddIfThere(std::vector<std::string>& files, const std::string& folder, const std::string& file,
                         std::string& error);
  // Copies each template the application ships (<kel.AppPathDir>/../Resources/reports/
  // scripts) that templateDir has no entry of; an entry already there is left as it is.
  void installTemplates();

  std::string reportsDir;
  std::string templateDir;
  bool reportEnabled = false;
};
