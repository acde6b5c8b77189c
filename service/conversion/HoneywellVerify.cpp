/*
 * Checks a finished chart set against its own lists. Each directory file in the root is walked,
 * each header file it names is checked and then walked in turn, and last come the two CRC lists in
 * charts_data. The callbacks and the list check share one VerifyChartSetInfo, handed through as
 * the context pointer, to which they add messages and counts. A missing or differing file does not
 * stop the run.
 */
#include "HoneywellDDL.h"
#include "HoneywellFiles.h"
#include "PathUtil.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = boost::filesystem;

namespace {

const size_t kMaxListName = 49;

void appendToString(std::string& text, const char* message, const char* name, const char* suffix) {
  text += message;
  if (name != nullptr) text += name;
  if (suffix != nullptr) text += suffix;
  text += "\r\n";
}

void Problem(VerifyChartSetInfo& info, const char* message, const std::string& file,
             const std::string& list) {
  // Only the file's base name is shown, with the list it came from: "CRC mismatch for charts.bin
  // (crcfiles.txt)".
  const std::string suffix = " (" + list + ")";
  appendToString(info.messages, message, honeywell::BaseName(file).c_str(), suffix.c_str());
  ++info.failures;
}

// Size and CRC-32 of a listed file against what its header or directory file recorded.
void CheckListed(const char* container, const std::string& path, uint32_t size, uint32_t crc,
                 VerifyChartSetInfo& info) {
  // Counted before the tests, so missing files are included. The size is compared first to spare
  // reading the whole file for a CRC, and a file adds one problem at most. An empty file counts as
  // missing.
  ++info.filesChecked;
  const int64_t actual = FileUtil::getFileSize(path);
  if (actual <= 0)
    Problem(info, "Missing file ", path, container);
  else if (static_cast<uint64_t>(actual) != size)
    Problem(info, "Unexpected file size for ", path, container);
  else if (honeywell::FileCRC(path) != crc)
    Problem(info, "CRC mismatch for ", path, container);
}

int walkHRCallback(const char* container, const char* path, int32_t size, int32_t, int32_t crc, void* ctx) {
  // The walker hands over signed values; the casts restore the upper half of the range, so a CRC
  // of -1 is compared as 0xFFFFFFFF.
  CheckListed(container, path, static_cast<uint32_t>(size), static_cast<uint32_t>(crc),
              *static_cast<VerifyChartSetInfo*>(ctx));
  return 0;
}

int walkDRCallback(const char* container, const char* path, int32_t size, int32_t value, int32_t crc,
                   void* ctx) {
  // The header file itself is checked before its entries are walked, with the same context, so
  // both levels add to one result.
  walkHRCallback(container, path, size, value, crc, ctx);
  honeywell::walkHR(path, walkHRCallback, ctx);
  return 0;
}

// A plain file name: a list on the medium names nothing outside its own folders.
bool PlainName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxListName && name.find_first_of("/\\") == std::string::npos &&
         name != "." && name != "..";
}

void CheckCRCFiles(const std::string& listPath, VerifyChartSetInfo& info) {
  std::ifstream in(listPath, std::ios::binary);
  // A list that is absent or empty is passed over without a failure.
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) return;
  const std::string folder = listPath.substr(0, listPath.find_last_of('/') + 1);
  // charts_data -> charts_fonts: the folder's last four characters give way to "fonts".
  std::string fonts = folder.substr(0, folder.size() - 1);
  fonts = (fonts.size() >= 4 ? fonts.substr(0, fonts.size() - 4) : std::string()) + "fonts/";
  const std::string listName = honeywell::BaseName(listPath);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // The last line may lack its line feed; it then ends at the end of the text, and start moves
    // past it and ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;  // a blank line names no file
    const size_t comma = line.find(',');
    const std::string name = line.substr(0, comma);
    // A malformed line ends the check of this list with a single failure. What earlier lines added
    // stays.
    if (comma == std::string::npos || !PlainName(name)) {
      ++info.failures;
      appendToString(info.messages, "Unexpected CRC line format in file ", listName.c_str(), nullptr);
      return;
    }
    // Base 16 accepts the "0x" in front of the digits.
    const uint32_t expected = static_cast<uint32_t>(strtoul(line.c_str() + comma + 1, nullptr, 16));
    const std::string file = (name.compare(0, 4, "font") == 0 ? fonts : folder) + name;
    // These two files are hashed from byte 4 on, as CreateCRCFilesExt does for charts.bin.
    const uint32_t actual = name == "charts.bin" || name == "ChartsDir.bin"
                                ? honeywell::FileCRCQuorStartingAt(file, 4)
                                : honeywell::FileCRCQuor(file);
    ++info.filesChecked;
    if (actual == 0)
      Problem(info, "Missing file ", file, listName);
    else if (actual != expected)
      Problem(info, "CRC mismatch for ", file, listName);
  }
}

}  // namespace

VerifyChartSetInfo HoneywellDDL::VerifyChartSet(const std::string& root) {
  VerifyChartSetInfo info;
  // Trailing slashes go, but a lone "/" stays.
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Looks at the root only, not below it. A root that cannot be listed makes the iterator throw.
  for (fs::directory_iterator it(base), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, "._dr") != 0) continue;
    const std::string message = honeywell::walkDR(base + "/" + name, walkDRCallback, &info);
    if (!message.empty()) {
      ++info.failures;
      appendToString(info.messages, "Consistency problem found within ", name.c_str(), message.c_str());
    }
  }
  CheckCRCFiles(base + "/charts_data/crcfiles.txt", info);
  CheckCRCFiles(base + "/charts_data/crcfiles_ext.txt", info);
  return info;
}
