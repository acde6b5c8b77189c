/*
 * Locates, fetches and unpacks the folder of OEM data that a service line needs. The name and
 * version must both be plain path components before they are joined into a folder or package name,
 * and an empty folder path tells callers that there is none to use. The existence of the folder is
 * the whole test for being current, so a download unpacks under a temporary name and renames at
 * the end.
 */
#include "ActiveUserList.h"
#include "MakerEndpoints.h"
#include "PathComponent.h"
#include "PathUtil.h"
#include "ServiceLine.h"
#include "ZArchive.h"
#include "wispconfig.h"
#include "wisplog.h"

#include <boost/filesystem.hpp>
#include <boost/format.hpp>

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// Takes a boost::format pattern with one %1% slot, unlike LogFmt, which takes printf-style
// patterns.
void logLine(const char* format, const std::string& lineText) {
  logger()->Log(LL_ERROR, "", (boost::format(format) % lineText).str().c_str());
}

}  // namespace

bool ServiceLine::oemPathSafe(const std::string& name) const {
  return isPlainPathComponent(name) && isPlainPathComponent(version);
}

fs::path ServiceLine::oemDirectoryPath() const {
  if (hasCustomProcess("oem_avidyne")) {
    // Installed with the application; fails when that folder is missing.
    const fs::path app = wispconfig().getValue("kel.AppPathDir", "");
    // canonical throws filesystem_error for a path that does not exist; getSvcInfo catches that
    // and uses the path it carries.
    return fs::canonical(app / "../Resources/oemdata");
  }
  const std::string name = oemName();
  if (name.empty() || !oemPathSafe(name)) return {};
  // Name "abc" with version "2401" gives oem/abc_2401 under the update directory.
  return fs::path(ActiveUserList::instance()->getUpdateDirectory()) / "oem" / (name + "_" + version);
}

fs::path ServiceLine::oemPackagePath() const {
  const fs::path downloads = ActiveUserList::instance()->getDownloadDirectory();
  const std::string name = oemName();
  if (name.empty() || !oemPathSafe(name)) {
    logLine("Failed to get oem package for %1%", toString());
    return downloads / "oem" / "no_oem_data";
  }
  return downloads / (name + "_" + version + ".kpx");
}

bool ServiceLine::oemDataIsCurrent() const {
  if (oemName().empty()) return true;
  const fs::path dir = oemDirectoryPath();
  // An unsafe name has no folder, so it never counts as current.
  if (dir.empty()) return false;
  // With an error code, a failed lookup reads as a missing folder instead of throwing.
  boost::system::error_code ec;
  return fs::exists(dir, ec);
}

bool ServiceLine::downloadOemPackage() {
  // This also returns for a line without an OEM, so an empty folder path below can only mean a
  // refused name or version.
  if (oemDataIsCurrent()) return true;
  const std::string name = oemName();
  const fs::path dir = oemDirectoryPath();
  if (dir.empty()) {
    logger()->LogFmt(LL_ERROR, "", "OEM name or version is not a plain file name for %s", toString().c_str());
    logLine("Failed to download oem package for %1%", toString());
    return false;
  }
  maker::MakerUrl url(maker::Endpoint::DownloadOEMPackage);
  url.set("oem", name).set("version", version);
  PathUtil::AutoRm package(oemPackagePath());
  if (!downloadFile(url.str(), package.get(), oem_package_filesize)) {
    logLine("Failed to download oem package for %1%", toString());
    return false;
  }
  // Unpacked beside its final folder and renamed into place only when whole,
  // so a half-unpacked folder never counts as current.
  boost::system::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  // Each % becomes a random hex digit, so two lines unpacking the same package at once do not
  // share a folder.
  PathUtil::AutoRm unpacked(dir.parent_path() / fs::unique_path(dir.filename().string() + ".%%%%%%%%.tmp"));
  ZArchive zip(wisplog::GetInstance()->GetILog());
  if (zip.UnzipAll(package.get().c_str(), unpacked.get().c_str(), nullptr, nullptr) != ZArchive::ZA_SUCCESS) {
    logger()->Log(LL_ERROR, "", ("Failed to unzip oem package for " + toString()).c_str());
    // Another line of the same package may have put the data in place meanwhile.
    return oemDataIsCurrent();
  }
  fs::rename(unpacked.get(), dir, ec);
  // The rename can fail because another line has already put the same folder there; that counts as
  // success.
  if (ec && !oemDataIsCurrent()) {
    logger()->LogFmt(LL_ERROR, "", "Failed to move the oem data into place for %s: %s", toString().c_str(),
                     ec.message().c_str());
    return false;
  }
  return true;
}
