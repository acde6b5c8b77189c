// The coverage and media pictures of the services list, kept current in the document root.
#include "DefaultDirs.h"
#include "MakerEndpoints.h"
#include "execUtil.h"
#include "getservices.h"

#include "httpcli.h"
#include "wispconfig.h"
#include "wisplog.h"
#include "zpk_util.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <cctype>
#include <fstream>
#include <map>
#include <vector>

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// The CRC text of the reply as a number; empty or non-hexadecimal text reads as 0.
uint32_t crcFromText(const std::string& text) {
  std::string digits = text;
  if (boost::istarts_with(digits, "0x")) digits = digits.substr(2);
  if (digits.empty()) return 0;
  // Checked before the conversion because stoul stops at the first foreign character: "12G4" would
  // otherwise read as 0x12 instead of 0.
  for (char c : digits) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return 0;
  }
  // Only the low 32 bits count: "1FFFFFFFF" becomes "FFFFFFFF". This also keeps stoul from
  // throwing on a very long text.
  if (digits.size() > 8) digits = digits.substr(digits.size() - 8);
  return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// What differs between the two picture groups. The texts are printf formats: notFound and mismatch
// take one string, needUpdate one int, upToDate nothing. The initializers in getChangedImages are
// positional, so the member order matters.
struct ImageKind {
  const char* type;
  const char* notFound;
  const char* mismatch;
  const char* needUpdate;
  const char* upToDate;
  bool logFullPath;
};

// Collects the names that need a download first, then fetches them in one call. The map goes from
// picture name to the CRC text of the reply.
void checkImages(const std::map<std::string, std::string>& images, const std::string& root,
                 const ImageKind& kind) {
  std::list<std::string> toFetch;
  for (const auto& entry : images) {
    const std::string path = root + "/" + entry.first;
    const std::string shown = kind.logFullPath ? path : entry.first;
    boost::system::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // An error from the status call counts as missing too, so a path that cannot be examined is
    // queued for download.
    if (ec || !fs::exists(st)) {
      logger()->LogFmt(LL_WARN, "", kind.notFound, shown.c_str());
      toFetch.push_back(entry.first);
      continue;
    }
    try {
      // An empty CRC text compares as 0, so such a picture is queued unless its own checksum is 0.
      if (zpk_util::calculateFileCRC(path) != crcFromText(entry.second)) {
        logger()->LogFmt(LL_WARN, "", kind.mismatch, shown.c_str());
        toFetch.push_back(entry.first);
      }
    } catch (const std::exception&) {
      logger()->Log(LL_ERROR, "", "Error parsing hex");
    }
  }
  if (toFetch.empty()) {
    logger()->Log(LL_INFO, "", kind.upToDate);
    return;
  }
  logger()->LogFmt(LL_WARN, "", kind.needUpdate, static_cast<int>(toFetch.size()));
  getservices::downloadImages(toFetch, root, wispconfig().GetWispServer(), kind.type);
}

}  // namespace

// Checks the name component by component: "us/east.png" passes, while "us//east.png",
// "../east.png" and "us/" fail on an empty or dotted part.
bool getservices::isSafeImagePath(const std::string& image) {
  if (image.empty() || image.front() == '/') return false;
  size_t start = 0;
  while (true) {
    const size_t slash = image.find('/', start);
    const std::string part =
        image.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (char c : image) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is
    // signed and being refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\') return false;
  }
  const std::string lower = boost::to_lower_copy(image);
  for (const char* ext : {".png", ".jpg", ".jpeg", ".gif", ".bmp"}) {
    if (boost::ends_with(lower, ext)) return true;
  }
  return false;
}

std::string getservices::docRoot() const {
  if (!timing_.docRoot.empty()) return timing_.docRoot;
  std::string exe;
  execUtil::getExecutablePathName(exe);
  return GetDefHTDocsDir(exe.c_str(), nullptr);
}

void getservices::getChangedImages(const ServiceList& services) {
  const std::string root = docRoot();
  std::map<std::string, std::string> coverages;
  std::map<std::string, std::string> medias;
  auto add = [](std::map<std::string, std::string>& to, const std::string& image, const std::string& crc) {
    // Many services can share one picture; the first CRC seen for a name is the one compared.
    if (image.empty() || to.count(image) > 0) return;
    // A name from the reply must stay a picture below the document root.
    if (!isSafeImagePath(image)) {
      logger()->LogFmt(LL_WARN, "", "Unsafe image name skipped: %s", image.c_str());
      return;
    }
    to.emplace(image, crc);
  };
  for (const auto& s : services) {
    add(coverages, s->coverage_image, s->coverage_image_crc);
    add(medias, s->media_image, s->media_image_crc);
  }
  checkImages(
      coverages, root,
      {"coverages", "Coverage image not found on file-system: %s.", "CRC mismatch for coverage image: %s.",
       "%d Coverage images need to be updated.", "All Coverage images up to date.", true});
  checkImages(medias, root,
              {"media", "Media image not found on file-system: %s.", "CRC mismatch for media image: %s.",
               "%d Media images need to be updated.", "All Media images up to date.", false});
}

void getservices::downloadImages(const std::list<std::string>& images, const std::string& docRoot,
                                 const std::string& baseUrl, const std::string& imageType) {
  httpcli http;
  for (const std::string& image : images) {
    // Tested again because this method is public and can be called with names that did not pass
    // through getChangedImages.
    if (!isSafeImagePath(image)) {
      logger()->LogFmt(LL_WARN, "", "Unsafe image name skipped: %s", image.c_str());
      continue;
    }
    const fs::path path = fs::path(docRoot) / image;
    // Only the last component goes to the server; the folders in the name matter just for the
    // local place. "us/east.png" asks for "east.png".
    const std::string url = maker::MakerUrl(maker::Endpoint::GetImage, baseUrl)
                                .set("image_type", imageType)
                                .set("filename", path.filename().string())
                                .str();
    // Fetched beside its place and renamed over it, so the old picture stays
    // until a whole new one is there.
    boost::system::error_code ec;
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system. If no unique name can be made, the download is not tried and RC_FILE_OPEN stands for
    // the failure.
    const fs::path part =
        path.parent_path() / fs::unique_path("." + path.filename().string() + ".%%%%%%%%.part", ec);
    const httpcli::RETCODE rc = ec ? httpcli::RC_FILE_OPEN : http.get_to_file(url.c_str(), part.c_str());
    if (rc == httpcli::RC_OK) fs::rename(part, path, ec);
    // A failed rename shows up only in ec, while rc still says OK, so both are tested.
    if (rc != httpcli::RC_OK || ec) {
      fs::remove(part, ec);
      logger()->LogFmt(LL_ERROR, "", "Error downloading %s", image.c_str());
    } else {
      logger()->LogFmt(LL_DBG1, "", "Downloaded %s", image.c_str());
    }
  }
}
