/*
 * Copies a raster chart set into one flat folder: a common group, then the IFR and the VFR group
 * as far as the loader's flags ask for them. The first missing or failed file ends the load, and
 * Load hands its code back. Only after a complete copy may the CRC list get zero entries for VFR
 * files. Progress goes to a shared hub; without one the copy runs just the same.
 */
#include "Ras231Loader.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>

#include "PathUtil.h"
#include "stats.h"
#include "wisplog.h"

namespace fs = boost::filesystem;

namespace {

wisplog* logger() { return wisplog::GetInstance(); }

// 64 bytes in four lines, with no line end after the last one.
const char kZeroLines[] = "vfrapts.dbf,0x0\nvfrchrts.dbf,0x0\nvfrntms.dbf,0x0\nvfrntms.dbt,0x0";

}  // namespace

// Each of the three lists must keep its closing null, where the loops stop. crcfiles.txt is copied
// with this group, so it is in place when AddVFRzeroCRCs looks for it.
const char* const Ras231Loader::s_ras_common[] = {
    "charts.ini", "chrtlink.dbf", "country.dbf",  "coverags.dbf", "crcfiles.txt",
    "ctypes.dbf", "regions.dat",  "sbscrips.dbf", "state.dbf",    nullptr};
const char* const Ras231Loader::s_ras_IFR[] = {"airports.dbf", "charts.dbf", "notams.dbf",
                                               "notams.dbt",   "charts.bin", nullptr};
const char* const Ras231Loader::s_ras_VFR[] = {"vfrapts.dbf", "vfrchrts.dbf",  "vfrntms.dbf",
                                               "vfrntms.dbt", "vfrcharts.bin", nullptr};

uint64_t Ras231Loader::GetRequiredFileSizeTotal(uint64_t* freeable) {
  if (freeable == nullptr) return 0;
  *freeable = 0;
  uint64_t total = GetRequiredSizeForFiles(src_, dest_, s_ras_common, freeable);
  if (total == 0) return 0;
  std::vector<std::string> written = NamesOf(s_ras_common);
  for (const auto& set : {std::make_pair(ifr_, s_ras_IFR), std::make_pair(vfr_, s_ras_VFR)}) {
    // The same flags choose the groups in LoadRas, so the estimate covers the files that are
    // copied.
    if (!set.first) continue;
    total += GetRequiredSizeForFiles(src_, dest_, set.second, freeable);
    for (const std::string& name : NamesOf(set.second)) written.push_back(name);
  }
  if (zeroCrc_) {
    // The zero lines may take the CRC list into one more unit.
    boost::system::error_code ec;
    const uint64_t list = fs::file_size(source(src_, "crcfiles.txt"), ec);
    // Counted even when the list already names the VFR files and nothing will be added, so this is
    // an upper bound. With units of 4096 bytes a list of 4000 grows to 4064 and adds nothing,
    // while one of 4050 grows to 4114 and adds a unit.
    if (!ec) total += AllocatedBytes(list + sizeof(kZeroLines) - 1) - AllocatedBytes(list);
  }
  return total + FolderBytes(dest_, written);
}

// The context holds pointers to strings of svc_, which must outlive the copy. `done` is passed on
// as it comes, without the bytes of earlier files.
int Ras231Loader::ProgressCallback(void* ctx, uint64_t done, uint64_t) {
  auto* info = static_cast<ChartLoader::ProgressInfo*>(ctx);
  if (info == nullptr) return 0;
  if (stats* hub = stats::Instance()) hub->setEvent(done, *info->uid, *info->vers, "", "");
  return 0;
}

// Gives 0 for a full copy, 1 for a missing source and 2 for a failed write. It stops at the first
// failure and leaves the files already copied.
int Ras231Loader::CopyChartFiles(const char* const* names, const path& src, const path& dest) {
  for (; *names != nullptr; ++names) {
    const path from = source(src, *names);
    boost::system::error_code ec;
    if (!fs::exists(from, ec)) {
      // A subset only softens the log entry; the file is still required and the result is still 1.
      if (svc_.subset_enabled) {
        logger()->LogFmt(LL_WARN, svc_.user_name.c_str(),
                         "Missing file. Coverage may have been excluded in chart subset. [%s]",
                         from.string().c_str());
      } else {
        logger()->LogFmt(LL_ERROR, svc_.user_name.c_str(), "Missing required file: [%s]",
                         from.string().c_str());
      }
      SetErrorMsg("Missing required file");
      return 1;
    }
    ChartLoader::ProgressInfo info;
    info.uid = &svc_.unique_service_id;
    info.vers = &svc_.version;
    if (!PathUtil::CopyFileWithProgress(from, dest / *names, &Ras231Loader::ProgressCallback, &info)) {
      SetErrorMsg("Failed to write chart file");
      return 2;
    }
  }
  return 0;
}

int Ras231Loader::LoadRas(const path& src, const path& dest, FileList& files) {
  int rc = CopyChartFiles(s_ras_common, src, dest);
  // Runs before the result is tested, so the group is handed on for listing after a failed copy
  // too.
  addFileSet(s_ras_common, dest, files);
  if (rc != 0) return rc;
  // A chart kind the coverages call for must be complete: a unit given half a
  // set shows charts without their tables.
  if (ifr_) {
    rc = CopyChartFiles(s_ras_IFR, src, dest);
    addFileSet(s_ras_IFR, dest, files);
    if (rc != 0) {
      logger()->LogFmt(LL_WARN, "", "Copying raster ifr files produced an error [%d]", rc);
      return rc;
    }
  }
  if (vfr_) {
    rc = CopyChartFiles(s_ras_VFR, src, dest);
    addFileSet(s_ras_VFR, dest, files);
    if (rc != 0) {
      logger()->LogFmt(LL_WARN, "", "Copying raster vfr files produced an error [%d]", rc);
      return rc;
    }
  }
  return 0;
}

// Returns quietly when the list is absent, empty or unreadable; the result of Load does not depend
// on it.
void Ras231Loader::AddVFRzeroCRCs(const path& folder) {
  const path list = folder / "crcfiles.txt";
  boost::system::error_code ec;
  if (!fs::is_regular_file(list, ec) || fs::file_size(list, ec) == 0 || ec) return;
  std::string text;
  {
    std::ifstream in(list.string(), std::ios::binary);
    if (!in) return;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return;
  }
  // The first name in kZeroLines stands for all four. Finding it means the list has VFR entries,
  // real or zero, so these are kept and a second run adds nothing.
  if (text.find("vfrapts.dbf") != std::string::npos) return;
  PathUtil::FilePtr out = PathUtil::OpenForWrite(list, true);
  // sizeof counts the closing zero byte of the literal, which must not get into the file.
  if (out) fwrite(kZeroLines, 1, sizeof(kZeroLines) - 1, out.get());
}

int Ras231Loader::Load(FileList& files) {
  if (stats* hub = stats::Instance()) {
    hub->ClearProgBar(svc_.unique_service_id, svc_.version);
    hub->AddBracket(svc_.unique_service_id, svc_.version, 7, 1, 98);
    stats::INIT_DATA init;
    init.message = "Transferring";
    init.mediaID = svc_.media_id;
    init.state = 7;
    hub->InitProgBar(svc_.unique_service_id, svc_.version, init, static_cast<stats::EVENT>(0), false);
  }
  const int rc = LoadRas(src_, dest_, files);
  if (rc != 0) {
    logger()->Log(LL_DBG1, svc_.user_name.c_str(), "Failed to load charts");
  } else if (zeroCrc_) {
    // Must follow the copies, because crcfiles.txt is one of them and would overwrite the added
    // lines.
    AddVFRzeroCRCs(dest_);
  }
  return rc;
}

std::vector<std::string> Ras231Loader::GetMissingSources() {
  std::vector<std::string> missing;
  // Every file goes through the copy with progress, which takes no empty one.
  FindUnloadableFiles(src_, s_ras_common, &AnyName, missing);
  // A group that the flags leave out is not searched, so its absence is not reported.
  if (ifr_) FindUnloadableFiles(src_, s_ras_IFR, &AnyName, missing);
  if (vfr_) FindUnloadableFiles(src_, s_ras_VFR, &AnyName, missing);
  return missing;
}
