/*
 * Brings downloaded chart packs into a base folder and then refreshes the files around them.
 * MergeChartFiles drives the run: it checks both folders, lists the packs, merges them one by one
 * through DoChartMerge, measures the changed packs, then copies the supporting files and has the
 * tables cut to the merged coverage codes. A pack that fails does not stop the others, but the
 * result is then 1 even if the rest went in. Filesystem exceptions from the helpers end in its
 * catch block, so a helper called alone can throw.
 */
#include "ChartUpdater.h"

#include "ChartBinUtil.h"
#include "ChartCovUtil.h"
#include "ChartFolder.h"
#include "ChartUtil.h"
#include "PathUtil.h"

#include <boost/filesystem/operations.hpp>

#include <strings.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <set>

namespace fs = boost::filesystem;

namespace {

// A cycle "202201.1" as 2022011, so that cycles compare as numbers.
long CycleValue(const std::string& cycle) { return static_cast<long>(atof(cycle.c_str()) * 10); }

}  // namespace

int ChartUpdater::MergeChartFiles(const std::string& srcFolder, const std::string& baseFolder,
                                  UpdateProgress cb, void* ctx, std::list<ChartBinInfo>& changed,
                                  uint64_t& totalSize) {
  changed.clear();
  totalSize = 0;
  const auto progress = [&](int percent) {
    if (cb != nullptr) cb(ctx, percent);
  };
  try {
    const path src(srcFolder), base(baseFolder);
    if (!fs::exists(src)) return 3;
    if (!fs::exists(base) || !IsWriteable(base)) return 4;
    std::list<ChartBinUpdate> updates;
    GetChartBinUpdates(src, updates);
    if (updates.empty()) return 0;
    // Whole-number division keeps the loop at or below 95: four packs give a step of 22 and the
    // values 5, 27, 49, 71, 93. With more than 90 packs the step is 0 and the figure stays at 5
    // until the loop ends.
    const int step = 90 / static_cast<int>(updates.size());
    int percent = 5;
    progress(percent);
    bool failed = false;
    int merges = 0;
    std::set<std::string> packs;
    std::list<std::string> codes;
    for (const ChartBinUpdate& u : updates) {
      bool merged = false;
      const int rc = DoChartMerge(src, base, u, &merged);
      if (rc != 0) {
        if (log_ != nullptr)
          log_->LogFmt(LL_ERROR, "Chart merge failed [%d]: [%s]->[%s/%s]", rc, srcFolder.c_str(),
                       baseFolder.c_str(), u.pack_name.c_str());
        failed = true;
      } else if (merged) {
        ++merges;
        // Taking the name from the base folder makes updates for CHARTS.BIN and charts.bin count
        // as one pack, so its size is added once.
        packs.insert(ChartFolder::Resolve(base, u.pack_name).filename().string());
        codes.push_back(u.coverage_code);
      }
      percent += step;
      progress(percent);
    }
    progress(95);
    // When every pack was skipped or failed, the base folder keeps the tables that belong to its
    // own packs.
    if (merges == 0) {
      progress(100);
      return failed ? 1 : 0;
    }
    for (const std::string& name : packs) {
      const path pack = ChartFolder::Resolve(base, name);
      boost::system::error_code ec;
      const uintmax_t size = fs::file_size(pack, ec);
      if (ec || size == 0) {
        if (log_ != nullptr) log_->LogFmt(LL_ERROR, "Chart merge, missing/invalid file: [%s]", pack.c_str());
        return 1;
      }
      totalSize += size;
      ChartBinInfo info;
      info.path = pack.string();
      info.size = size;
      changed.push_back(info);
    }
    // The copy has to come first. In the reverse order it would put the source's full tables over
    // the ones just cut.
    if (CopySupportingFiles(src, base) != 0) return 1;
    if (SubsetSupportingFiles(src, base, codes) != 0) return 1;
    PathUtil::CopyDirectory(src / "Fonts", base / "Fonts");
    progress(100);
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    if (log_ != nullptr) log_->LogFmt(LL_ERROR, "Chart merge, caught exception [%s]", e.what());
    return 1;
  }
}

// Adds to the list without clearing it. Names that do not end in one of the two pack names are
// passed over.
int ChartUpdater::GetChartBinUpdates(const path& srcFolder, std::list<ChartBinUpdate>& updates) {
  for (fs::directory_iterator it(srcFolder), end; it != end; ++it) {
    if (!fs::is_regular_file(it->status())) continue;
    const std::string name = it->path().filename().string();
    // The last underscore splits the name, so "A_B_charts.bin" gives the pack "charts.bin" and the
    // code "A_B".
    const size_t cut = name.rfind('_');
    if (cut == std::string::npos) continue;
    const std::string pack = name.substr(cut + 1);
    if (strcasecmp(pack.c_str(), "charts.bin") != 0 && strcasecmp(pack.c_str(), "vfrcharts.bin") != 0)
      continue;
    updates.push_back({name, pack, name.substr(0, cut)});
  }
  return 0;
}

int ChartUpdater::DoChartMerge(const path& srcFolder, const path& baseFolder, const ChartBinUpdate& update,
                               bool* merged) {
  // The flag is set on success and otherwise left alone, so the caller must clear it first; that
  // is how a skipped pack, which also returns 0, is told from a merged one.
  if (merged == nullptr) return -1;
  ChartUtil util;
  const std::string baseCycle = util.GetChartCycle(baseFolder);
  if (!baseCycle.empty()) {
    const std::string cycle = util.GetChartCycle(srcFolder);
    // An equal cycle is merged again and an older one is skipped. A source without a cycle counts
    // as 0 and so loses to a base that has one, while a base without a cycle takes whatever comes.
    if (CycleValue(cycle) < CycleValue(baseCycle)) {
      if (log_ != nullptr)
        log_->LogFmt(LL_WARN, "Skipping chart update with cycle [%s], local [%s]\n", cycle.c_str(),
                     baseCycle.c_str());
      return 0;
    }
  }
  // The set keeps the name its pack has, whatever the case of the update's.
  const int rc = ChartBinUtil::AddCoverageToChartsBin(
      (srcFolder / update.file_name).string(), ChartFolder::Resolve(baseFolder, update.pack_name).string());
  if (rc != 0) {
    if (log_ != nullptr)
      log_->LogFmt(LL_ERROR, "Failed to add coverage to charts bin [%d]: [%s]", rc, update.file_name.c_str());
    return 1;
  }
  *merged = true;
  return 0;
}

int ChartUpdater::CopySupportingFiles(const path& srcFolder, const path& baseFolder) {
  for (fs::directory_iterator it(srcFolder), end; it != end; ++it) {
    if (!fs::is_regular_file(it->status())) continue;
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    // Packs are merged into the base, so copying them here as well would leave the download beside
    // the result.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".bin") == 0) continue;
    // A file of another case in the set is replaced, not joined by a second one.
    if (!PathUtil::CopyFile(it->path(), ChartFolder::Resolve(baseFolder, name), false)) return -1;
  }
  return 0;
}

int ChartUpdater::SubsetSupportingFiles(const path& srcFolder, const path& baseFolder,
                                        const std::list<std::string>& codes) {
  ChartCovUtil cov(log_);
  const int rc = cov.SubsetDBFs(srcFolder, baseFolder, codes);
  if (rc != 0) {
    if (log_ != nullptr) log_->LogFmt(LL_ERROR, "Failed to SubsetDBFs for [%s]:[%d]", baseFolder.c_str(), rc);
    return 1;
  }
  return 0;
}

// Creates a real file to find out whether the folder takes one. The inner block closes the stream
// before the file is removed.
bool ChartUpdater::IsWriteable(const path& folder) {
  const path probe = folder / "tmp001";
  {
    std::ofstream f(probe.string());
    if (!f) return false;
  }
  fs::remove(probe);
  return true;
}
