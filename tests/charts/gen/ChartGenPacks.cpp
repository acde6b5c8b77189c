// The zip packs a chart service is shipped in, built from generated sets.
#include "ChartGen.h"

#include <minizip/zip.h>
#include <boost/filesystem.hpp>

#include <fstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace chartgen {

// A full pack passes the same cycle twice; code X from 2401 to 2402 gives X_TCL_2401_2402.zip.
std::string ServicePackName(const std::string& code, const std::string& from, const std::string& to) {
  return code + "_TCL_" + from + "_" + to + ".zip";
}

// Each pair is the name inside the zip and the file to read. Level 0 stores the bytes, other
// levels deflate them. After a failure ok stays false, which skips the remaining writes until the
// archive is closed and the error thrown.
void ZipFiles(const path& zip, const std::vector<std::pair<std::string, path>>& files, int level) {
  fs::create_directories(zip.parent_path());
  zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
  if (zf == nullptr) throw std::runtime_error("cannot create " + zip.string());
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (const auto& f : files) {
    std::ifstream in(f.second.string(), std::ios::binary);
    // minizip must know before the entry's data whether zip64 size fields are needed; 0xffffffff
    // itself counts as large because the 32-bit field reserves it as the zip64 mark.
    const bool large = fs::file_size(f.second) >= 0xffffffffu;
    // Left zeroed, so an entry does not carry its source file's time.
    zip_fileinfo zi = {};
    ok = ok && in &&
         zipOpenNewFileInZip64(zf, f.first.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                               level == 0 ? 0 : Z_DEFLATED, level, large ? 1 : 0) == ZIP_OK;
    // The last read usually comes up short and sets the stream's fail state, yet gcount still
    // tells how many bytes arrived, so they are written before the loop ends. A file of exactly 2
    // MiB ends with a read of 0 bytes, which is skipped.
    while (ok && in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      const auto n = static_cast<unsigned>(in.gcount());
      if (n > 0) ok = zipWriteInFileInZip(zf, buf.data(), n) == ZIP_OK;
    }
    ok = ok && zipCloseFileInZip(zf) == ZIP_OK;
  }
  // zipClose stands first in the condition so that it runs, and frees the handle, even when an
  // earlier step failed.
  ok = zipClose(zf, nullptr) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("cannot write " + zip.string());
}

namespace {

// The set's files but its pack, under their own names, and the revision of the cycle.
std::vector<std::pair<std::string, path>> tablesOf(const ChartDb& db, const std::string& cycle,
                                                   const path& outDir) {
  std::vector<std::pair<std::string, path>> files;
  const std::string pack = FileName(db.params, "charts.bin");
  for (fs::directory_iterator it(db.folder), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    // The VFR pack is not part of a coverage's pack.
    if (!fs::is_regular_file(it->status()) || name == pack || name == FileName(db.params, "vfrcharts.bin") ||
        name == FileName(db.params, "revision.txt"))
      continue;
    files.push_back({name, it->path()});
  }
  // The new revision file goes to outDir, leaving the one in the set's folder untouched; that one
  // was skipped above so the zip does not hold the name twice. Both callers create outDir
  // beforehand.
  const path revision = outDir / (cycle + ".revision.txt");
  WriteBytes(revision, "Cycle=" + cycle + "\r\n");
  files.push_back({FileName(db.params, "revision.txt"), revision});
  return files;
}

}  // namespace

path WriteFullServicePack(const ChartDb& db, const std::string& code, const std::string& cycle,
                          const path& outDir, int level) {
  fs::create_directories(outDir);
  auto files = tablesOf(db, cycle, outDir);
  // Inside the zip the pack carries the code as a prefix, which tablesOf's plain names do not.
  files.push_back(
      {code + "_" + FileName(db.params, "charts.bin"), db.folder / FileName(db.params, "charts.bin")});
  // A set with fonts ships them in the pack's folder "Fonts".
  const path fonts = db.folder / "Fonts";
  if (fs::is_directory(fonts))
    for (fs::directory_iterator it(fonts), end; it != end; ++it)
      if (fs::is_regular_file(it->status()))
        files.push_back({"Fonts/" + it->path().filename().string(), it->path()});
  const path zip = outDir / ServicePackName(code, cycle, cycle);
  ZipFiles(zip, files, level);
  return zip;
}

path WriteDeltaServicePack(ChartDb& db, const std::string& code, const std::string& from,
                           const std::string& to, const UpdateParams& u, const path& outDir, int level) {
  fs::create_directories(outDir);
  const path update = outDir / (code + "_" + from + "_" + to + ".update.bin");
  // The order matters: the update pack and the charts table are written first, so that tablesOf
  // collects the set's folder as they leave it.
  GenerateUpdatePack(db, update, u);
  WriteChartsTable(db);
  auto files = tablesOf(db, to, outDir);
  // The update takes the name the whole pack has in a full service pack; the two kinds differ in
  // content and in the zip's name.
  files.push_back({code + "_" + FileName(db.params, "charts.bin"), update});
  const path zip = outDir / ServicePackName(code, from, to);
  ZipFiles(zip, files, level);
  return zip;
}

}  // namespace chartgen
