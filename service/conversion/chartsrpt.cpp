/*
 * Produces HTML reports of which airports are programmed and which are not, and looks after the
 * folder that holds them. The constructor settles the folders, installs missing templates and
 * removes old reports; CreateReport_HTML then relies on the template folder and the enabled flag
 * it set. ReadAirports supplies lists sorted by ICAO code with one entry per airport, the form
 * getNotProgrammedSet needs to compare them in one pass. Many of the failures leave their reason
 * in errorText.
 */
#include "chartsrpt.h"

#include "CFile.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "textcode.h"
#include "wispconfig.h"
#include "wispconfigkeys.h"
#include "wisplog.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = boost::filesystem;

namespace {

const int32_t kMaxAgeSecs = 2592000;  // 30 days
const char* const kTemplates[] = {"chartsrpt.stache", "chartsrpt_card.stache"};

wisplog* Log() { return wisplog::GetInstance(); }

// Braces as references too: a value that holds a marker must not be taken for one.
std::string HtmlValue(const std::string& utf8) {
  std::string out;
  // Braces are replaced after htmlEscape has run; the other way round, the ampersand of "&#123;"
  // would itself be escaped and the reference would show as text.
  for (char c : textcode::htmlEscape(utf8)) {
    if (c == '{')
      out += "&#123;";
    else if (c == '}')
      out += "&#125;";
    else
      out += c;
  }
  return out;
}

// A report name stays one entry of the reports folder.
bool PlainFileName(const std::string& name) {
  // The length 3 keeps the NUL among the refused characters; without it the set would end before
  // the NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The first value of the named fields that is not empty.
std::string FirstOf(DBFFile& table, const std::vector<int>& fields) {
  // The order of the fields is their priority. If all of them are empty, so is the result.
  std::string value;
  for (int f : fields) {
    table.GetFieldValue(f, value);
    if (!value.empty()) break;
  }
  return value;
}

// Most airport texts are plain ASCII that escaping leaves as it is: those are copied.
void AppendText(std::string& out, const std::string& text) {
  for (const char c : text) {
    // The cast is needed where char is signed, as bytes from 0x80 up would be negative there. One
    // such character sends the whole text through the conversion, and since nothing has been
    // appended yet, nothing appears twice.
    if (static_cast<unsigned char>(c) >= 0x80 || std::strchr("&<>\"'{}", c) != nullptr) {
      out += chartsrpt::win1252toHTML(text);
      return;
    }
  }
  out += text;
}

void AppendRow(std::string& out, const chartsrpt::airportsrec& a, const char* programmed) {
  out += "<tr><th scope=\"row\">";
  AppendText(out, a.icao);
  out += "</th><td>";
  AppendText(out, a.name);
  out += "</td><td>";
  AppendText(out, a.city);
  out += ",";
  AppendText(out, a.state);
  out += " ";
  AppendText(out, a.country);
  out += "</td><td>";
  // Goes in unescaped, so it has to be ready HTML; CreateReport_HTML passes "Yes" or "No".
  out += programmed;
  out += "</td></tr>\n";
}

// Replaces the block from the first opening marker to the end of the first closing marker.
bool ReplaceBlock(std::string& doc, const std::string& name, const std::string& rows) {
  // Both markers vanish with whatever the template holds between them. If one is missing or they
  // are in the wrong order, the document stays unchanged.
  const std::string open = "{{#" + name + "}}", close = "{{/" + name + "}}";
  const size_t from = doc.find(open), to = doc.find(close);
  if (from == std::string::npos || to == std::string::npos || to < from) {
    Log()->LogFmt(LL_ERROR, "CreateReport_HTML", "Did not find token: %s", open.c_str());
    return false;
  }
  // With the opening marker at 100 and a 15-character closing marker at 160, 160 + 15 - 100 = 75
  // characters are replaced.
  doc.replace(from, to + close.size() - from, rows);
  return true;
}

}  // namespace

chartsrpt::chartsrpt() {
  wispconfig cfg;
  const std::string writeDir = cfg.getValue(cfgkey::kel_WriteDir.name, cfgkey::kel_WriteDir.def);
  // Without a write folder there is nowhere for reports; never the working folder.
  if (!writeDir.empty()) {
    reportsDir = (fs::path(writeDir) / "htdocsrw/reports").string();
    boost::system::error_code ignored;
    // Comes before RemoveOldReports, whose directory iterator throws when the folder does not
    // exist.
    fs::create_directories(reportsDir, ignored);
    templateDir = (fs::path(reportsDir) / "scripts").string();
    installTemplates();
  }
  reportEnabled = cfg.getValueInt(cfgkey::kel_chartreport_all.name, cfgkey::kel_chartreport_all.def) != 0;
  RemoveOldReports();
}

void chartsrpt::installTemplates() {
  const std::string appDir = wispconfig().getValue(cfgkey::kel_AppPathDir.name, cfgkey::kel_AppPathDir.def);
  if (appDir.empty()) return;
  const fs::path shipped = fs::path(appDir) / "../Resources/reports/scripts";
  for (const char* name : kTemplates) {
    const fs::path target = fs::path(templateDir) / name;
    boost::system::error_code ec;
    // A template already there is kept, so local changes to it survive. symlink_status looks at
    // the link itself, so a link with a missing target counts as present too.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    const fs::path source = shipped / name;
    if (!fs::is_regular_file(source, ec)) {
      Log()->LogFmt(LL_WARN, "chartsrpt", "The application has no report template: '%s'", source.c_str());
      continue;
    }
    fs::create_directories(templateDir, ec);
    // Whole or not at all, and never over a template that appeared meanwhile.
    const fs::path temp = fs::path(templateDir) / fs::unique_path(std::string(name) + ".%%%%%%%%.tmp");
    fs::copy_file(source, temp, ec);
    // link() fails when the target exists, whereas a rename would replace it. EEXIST therefore
    // means that another process was quicker and is no cause for a warning. The temporary file
    // lies in the same folder because a hard link cannot cross file systems.
    if (!ec && ::link(temp.c_str(), target.c_str()) == 0)
      Log()->LogFmt(LL_INFO, "chartsrpt", "Installed the report template: '%s'", target.c_str());
    else if (ec || errno != EEXIST)
      Log()->LogFmt(LL_WARN, "chartsrpt", "Could not install the report template: '%s'", target.c_str());
    // Drops only the temporary name; an installed template keeps its contents under the target
    // name.
    fs::remove(temp, ec);
  }
}

std::string chartsrpt::reportPath(const std::string& fileName) {
  if (reportsDir.empty() || !PlainFileName(fileName)) {
    errorText = "Not a report file name: '" + fileName + "'";
    return "";
  }
  return (fs::path(reportsDir) / fileName).string();
}

std::string chartsrpt::getKELReportPath(const std::string& name, const std::string& extension) {
  // The parts are tested singly because the joined name can hide an empty one: no name and "csv"
  // give ".csv", which reportPath would accept.
  if (!PlainFileName(name) || !PlainFileName(extension)) {
    errorText = "Not a report file name: '" + name + "." + extension + "'";
    return "";
  }
  return reportPath(name + "." + extension);
}

std::string chartsrpt::getCardReportPath(const std::string& name) { return reportPath(name); }

bool chartsrpt::RemoveOldReports(std::time_t now) {
  if (reportsDir.empty()) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(reportsDir)) {
    boost::system::error_code ec;
    // A link is not a report this folder made.
    if (!fs::is_regular_file(entry.symlink_status(ec))) continue;
    const std::time_t written = fs::last_write_time(entry.path(), ec);
    // A file that vanished or cannot be queried since it was listed is skipped.
    if (ec) continue;
    const int32_t age = static_cast<int32_t>(now - written);
    const std::string ext = boost::algorithm::to_lower_copy(entry.path().extension().string());
    // A file exactly 30 days old stays, and so does one dated in the future, whose age is
    // negative. The templates are not reached, as they lie in a subfolder and the loop does not
    // descend.
    if ((ext == ".csv" || ext == ".pdf" || ext == ".html") && age > kMaxAgeSecs) {
      Log()->LogFmt(LL_INFO, "chartsrpt", "Removing old report: '%s'", entry.path().filename().c_str());
      fs::remove(entry.path(), ec);
    }
  }
  return true;
}

bool chartsrpt::addtoset(std::vector<std::string>& files, const std::string& folder,
                         const std::string& file) {
  return AddIfThere(files, folder, file, errorText);
}

bool chartsrpt::AddIfThere(std::vector<std::string>& files, const std::string& folder,
                           const std::string& file, std::string& error) {
  const fs::path p = ChartFolder::Resolve(folder, file);
  boost::system::error_code ec;
  // The error code is tested last because a failing file_size returns a huge value that would pass
  // as not zero. An empty file counts as not found.
  if (fs::exists(p, ec) && fs::file_size(p, ec) != 0 && !ec) {
    files.push_back(p.string());
    Log()->LogFmt(LL_DBG2, "chartsrpt::addtoset", "Found file: '%s'", p.c_str());
    return true;
  }
  // The text stays in error even when ReadAirports goes on and succeeds, so callers should judge
  // by the result, not by the text.
  error = "(not an error) file was not found: " + p.string();
  return false;
}

bool chartsrpt::LoadAptDBSet(AirportList& list, const std::string& folder, bool hasIFR, bool hasVFR) {
  return ReadAirports(list, folder, hasIFR, hasVFR, errorText);
}

bool chartsrpt::ReadAirports(AirportList& list, const std::string& folder, bool hasIFR, bool hasVFR,
                             std::string& error) {
  const char* tag = "chartsrpt::LoadAptDBSet";
  Log()->LogFmt(LL_DBG2, tag, "LoadAptDBSet called with: hasIFR: %d   hasVFR: %d  merged set: '%s'", hasIFR,
                hasVFR, folder.c_str());
  std::vector<std::string> files;
  if (hasIFR) {
    AddIfThere(files, folder, "airports.dbf", error);
    AddIfThere(files, folder, "stropria.bfd", error);
  }
  if (hasVFR) AddIfThere(files, folder, "vfrapts.dbf", error);
  // With VFR asked for and no file found, the empty result counts as success. With IFR alone the
  // code goes on, and a list that is still empty at the end gives false.
  if (hasVFR && files.empty()) {
    error.clear();
    Log()->LogFmt(LL_DBG2, tag, "LoadAptDBSet no data set found to do work on: '%s'", folder.c_str());
    Log()->Log(LL_DBG2, tag, "LoadAptDBSet This could be a VFR only merge to IFR Garmin service...");
    return true;
  }
  for (const std::string& file : files) {
    DBFFile table;
    if (table.Open(file) != 1) {
      error = "File open failed: '" + file + "'";
      return false;
    }
    // Tables name the same item differently, so each column has a list of candidates for FirstOf,
    // in order of preference.
    const auto fields = [&table](std::initializer_list<const char*> names) {
      std::vector<int> numbers;
      for (const char* n : names) numbers.push_back(table.GetFieldNumber(n));
      return numbers;
    };
    const std::vector<int> icao = fields({"F5_6"}), iata = fields({"F5_107"}),
                           name = fields({"ARPT_NAME", "F5_71", "ARPT_NAM_N"}),
                           city = fields({"CITY", "J5_1", "CITY_NAM_N"}), state = fields({"ST_PR", "J5_2"}),
                           country = fields({"J5_3"});
    for (int rc = table.Query(); rc == 1; rc = table.NextRecord())
      list.push_back({FirstOf(table, icao), FirstOf(table, iata), FirstOf(table, name), FirstOf(table, city),
                      FirstOf(table, state), FirstOf(table, country)});
  }
  // Of one airport the record read last comes first and is the one kept.
  std::reverse(list.begin(), list.end());
  const auto byIcao = [](const airportsrec& a, const airportsrec& b) { return a.icao < b.icao; };
  // Being stable, the sort keeps the reversed order within one code. If an airport is in both
  // airports.dbf and vfrapts.dbf, the latter was read last, so it stands first and unique() keeps
  // it.
  std::stable_sort(list.begin(), list.end(), byIcao);
  if (hasIFR || hasVFR)
    list.erase(std::unique(list.begin(), list.end(),
                           [](const airportsrec& a, const airportsrec& b) { return a.icao == b.icao; }),
               list.end());
  return !list.empty();
}

bool chartsrpt::getNotProgrammedSet(const AirportList& full, const AirportList& programmed,
                                    AirportList& out) {
  // Walks both lists once, so both must be in ascending order of code. Full A, B, C against
  // programmed B gives A and C. A match uses up one programmed entry, which fits lists that hold
  // each code once; programmed codes absent from the full list are skipped.
  auto p = programmed.begin();
  for (const airportsrec& a : full) {
    while (p != programmed.end() && p->icao < a.icao) ++p;
    if (p == programmed.end() || a.icao < p->icao)
      out.push_back(a);
    else
      ++p;
  }
  Log()->LogFmt(LL_DBG2, "chartsrpt::getNotProgrammedSet",
                "fulllist size: %d    programmed size: %d  excluded size: %d", static_cast<int>(full.size()),
                static_cast<int>(programmed.size()), static_cast<int>(out.size()));
  return !out.empty();
}

std::string chartsrpt::win1252toHTML(const std::string& text) {
  // The text has to be UTF-8 before it is escaped, as HtmlValue expects that encoding.
  return HtmlValue(textcode::cp1252ToUtf8(text));
}

std::string chartsrpt::readfilecontents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file looks like an empty one; CreateReport_HTML treats both as a template that
  // could not be read.
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool chartsrpt::CreateReport_HTML(const AirportList& full, const AirportList& programmed,
                                  const std::string& output, const ValuePairs& pairs,
                                  const std::string& templateName) {
  const char* tag = "CreateReport_HTML";
  errorText.clear();
  if (!reportEnabled) {
    Log()->Log(LL_DBG2, tag, "HTML report was skipped because it is not enabled.");
    return false;
  }
  CFilePtr out(output.empty() ? nullptr : fopen(output.c_str(), "wb"));
  if (!out) {
    errorText = "Could not open data file:'" + output + "' for writing.";
    Log()->Log(LL_ERROR, tag, errorText);
    return false;
  }
  // The template name must be a plain one, so it cannot lead out of the template folder. Otherwise
  // the path stays empty and ends in the error below.
  const std::string templatePath = PlainFileName(templateName) && !templateDir.empty()
                                       ? (fs::path(templateDir) / templateName).string()
                                       : std::string();
  std::string doc = templatePath.empty() ? std::string() : readfilecontents(templatePath);
  Log()->LogFmt(LL_DBG2, tag, "Using html template file: '%s'", templatePath.c_str());
  if (doc.empty()) {
    errorText = "Could not open data file:'" + templatePath + "' for reading.";
    Log()->Log(LL_ERROR, tag, errorText);
    return false;
  }
  for (const auto& pair : pairs) {
    const std::string token = "{{" + pair.first + "}}";
    // Only the first occurrence is filled; a token the template uses twice needs two pairs. A
    // token not found is merely logged and does not affect the result.
    const size_t at = doc.find(token);
    if (at == std::string::npos) {
      Log()->Log(LL_WARN, "CreateReport_HTML didn't find token:", token);
      continue;
    }
    Log()->Log(LL_DBG3, "CreateReport_HTML found token:", token);
    doc.replace(at, token.size(), HtmlValue(pair.second));
  }
  std::string rows;
  for (const airportsrec& a : programmed) AppendRow(rows, a, "Yes");
  // A missing block makes the result false, but the report is still completed and written.
  bool ok = ReplaceBlock(doc, "yesairports", rows);
  AirportList excluded;
  getNotProgrammedSet(full, programmed, excluded);
  rows.clear();
  for (const airportsrec& a : excluded) AppendRow(rows, a, "No");
  // The call stands before "&& ok", so the second block is filled even when the first was not
  // found.
  ok = ReplaceBlock(doc, "noairports", rows) && ok;
  const bool written = fwrite(doc.data(), 1, doc.size(), out.get()) == doc.size();
  // fclose comes first in the condition so that the file is closed after a short write as well.
  if (fclose(out.release()) != 0 || !written) {
    Log()->Log(LL_ERROR, tag, "Failure writing the report file");
    return false;
  }
  return ok;
}
