/*
 * Reads the unit's software version from the target medium and, below 8.1, has a corrected
 * charts.bin written beside copies of the source's other files. geofix drives it in a fixed order:
 * version check, search for affected charts, rewrite of the pack, then the remaining files. A step
 * that ends the work early makes it return false, so the caller keeps using the source. Exceptions
 * from any step end up in its handlers and become a log line.
 */
#include "g1000geofix.h"

#include "CFile.h"
#include "CopyToNewFile.h"
#include "G1000Fixup.h"
#include "wisplog.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <vector>

namespace fs = boost::filesystem;

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

// Every failure to read the file means the version is unknown, so the fix is needed.
bool FixNeeded(const fs::path& airframe) {
  // The error_code form does not throw: a lookup error counts as a missing file and so still asks
  // for the fix, where an exception would end geofix with false.
  boost::system::error_code ec;
  if (!fs::exists(airframe, ec)) {
    Log()->Log(LL_INFO, "", "No Garmin unit_software_version found (no airframe_info.xml file).");
    return true;
  }
  CFilePtr f(fopen(airframe.string().c_str(), "rb"));
  if (!f) {
    Log()->Log(LL_WARN, "", "No Garmin unit_software_version found (failed to read airframe_info.xml).");
    return true;
  }
  off_t size = -1;
  if (fseeko(f.get(), 0, SEEK_END) != 0 || (size = ftello(f.get())) < 0) {
    Log()->Log(LL_WARN, "", "Unable to get size of airframe_info.xml.");
    return true;
  }
  if (fseeko(f.get(), 0, SEEK_SET) != 0) {
    Log()->Log(LL_WARN, "", "Unable to find beginning of airframe_info.xml.");
    return true;
  }
  // An empty file passes the read below with zero bytes; its version is then 0, which also asks
  // for the fix.
  std::string bytes(static_cast<size_t>(size), '\0');
  if (fread(&bytes[0], 1, bytes.size(), f.get()) != bytes.size()) {
    Log()->Log(LL_WARN, "", "Unable to read airframe_info.xml.");
    return true;
  }
  const double version = g1000geofix::unitSoftwareVersion(bytes);
  Log()->LogFmt(LL_INFO, "", "I Garmin unit_software_version %1.1f found.", version);
  // An unreadable version comes back as 0 and so falls below the limit; 8.1 itself does not.
  return version < 8.1;
}

// Every regular file of the source but its pack; an existing file is not replaced.
void CompleteChartSet(const fs::path& source, const fs::path& destination) {
  boost::system::error_code ec;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so an entry whose status cannot be read is skipped without ending the
    // listing.
    boost::system::error_code st;
    if (!fs::is_regular_file(it->path(), st)) continue;
    const std::string name = it->path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The pack in the destination is the corrected one, so the source's is left out whatever its
    // letter case.
    if (lower == "charts.bin") continue;
    try {
      CopyToNewFile(it->path(), destination / name);
    } catch (const fs::filesystem_error& e) {
      Log()->LogFmt(LL_ERROR, "", "Unable to copy %s, %s", it->path().string().c_str(),
                    e.code().message().c_str());
    }
  }
  // A listing that broke off leaves the set incomplete; throwing makes geofix return false.
  if (ec) throw fs::filesystem_error("listing the chart folder", source, ec);
}

}  // namespace

namespace g1000geofix {

double unitSoftwareVersion(const std::string& bytes) {
  static const std::string open = "<unit_software_version>", close = "</unit_software_version>";
  const size_t tag = bytes.find(open);
  if (tag == std::string::npos || tag + open.size() >= bytes.size()) return 0;
  const size_t from = tag + open.size();
  const size_t next = bytes.find('<', from);
  // The first "<" after the opening tag must start the closing tag, so a nested element or a
  // cut-off file gives 0.
  if (next == std::string::npos || bytes.compare(next, close.size(), close) != 0) return 0;
  size_t i = from;
  while (i < next && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  // Only a plain decimal number: strtod alone would take hexadecimal and "inf" as well.
  size_t end = i;
  if (end < next && (bytes[end] == '+' || bytes[end] == '-')) ++end;
  while (end < next && isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
  if (end < next && bytes[end] == '.') ++end;
  while (end < next && isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
  // For " 7.90b" the blank is skipped and the scan stops at "b", leaving "7.90", which gives 7.9.
  // A lone sign or point converts to 0.
  const std::string number = bytes.substr(i, end - i);
  return number.empty() ? 0 : std::strtod(number.c_str(), nullptr);
}

bool geofix(const std::string& source, const std::string& destination, const std::string& targetRoot,
            const std::string& uid, const std::string& version) {
  try {
    const fs::path S(source), D(destination), P = S / "charts.bin", Q = D / "charts.bin";
    // Made ahead of the version check, so the folder is there even when no fix turns out to be
    // needed.
    if (!fs::exists(D)) fs::create_directories(D);
    if (!FixNeeded(fs::path(targetRoot) / "airframe_info.xml")) {
      Log()->LogFmt(LL_DBG1, "", "Target does not require georef fix [%s]", P.string().c_str());
      return false;
    }
    G1000Fixup fixup(P);
    const int suspects = fixup.CheckSourceForProblemCharts();
    if (suspects < 0) {
      Log()->LogFmt(LL_ERROR, "", "Error checking for georef fix apts: [%s]", P.string().c_str());
      return false;
    }
    // Without affected charts nothing is written, and the source can be used as it is.
    if (suspects == 0) return false;
    GeoFixContext progress{uid, version};
    if (!fixup.FixProblemCharts(Q, D, &progress)) {
      Log()->LogFmt(LL_ERROR, "", "Failed to apply georef fix [%s]", Q.string().c_str());
      return false;
    }
    CompleteChartSet(S, D);
    return true;
  } catch (const std::exception& e) {
    // Boost's exception base does not derive from std::exception, hence the separate handler after
    // this one.
    Log()->LogFmt(LL_WARN, "", "G1000 fix %s_%s: %s", uid.c_str(), version.c_str(), e.what());
  } catch (const boost::exception& e) {
    Log()->LogFmt(LL_WARN, "", "Unable to construct service %s_%s: %s", uid.c_str(), version.c_str(),
                  boost::diagnostic_information(e).c_str());
  } catch (...) {
    Log()->LogFmt(LL_WARN, "", "Unable to construct service %s_%s", uid.c_str(), version.c_str());
  }
  return false;
}

}  // namespace g1000geofix
