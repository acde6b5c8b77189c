#include "G1000Fixup.h"

#include "PackIO.h"
#include "PathUtil.h"
#include "TCLFileObj.h"
#include "wisplog.h"

#include <zlib.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

namespace fs = boost::filesystem;

namespace {

wisplog* Log() { return wisplog::GetInstance(); }

bool ReadWhole(const fs::path& p, std::vector<unsigned char>& out) {
  std::ifstream in(p.string(), std::ios::binary);
  const int64_t size = packio::StreamSize(in);
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  return packio::ReadAt(in, 0, out.data(), out.size());
}

// Deflate codes at most 258 bytes in two bits, so no stream inflates past 1032 times its size.
const uint64_t kMaxInflation = 1032;

// The member's stored bytes lie in the pack and could inflate to its full size: checked before
// a buffer of that size is had, since the sizes come from the file.
bool MemberFits(const ChartBinUtil::SFileTableEntry& e, int64_t packSize) {
  return packSize >= 0 && uint64_t(e.offset) + e.storedSize <= static_cast<uint64_t>(packSize) &&
         e.fullSize <= uint64_t(e.storedSize) * kMaxInflation;
}

bool WriteWhole(const fs::path& p, const unsigned char* data, size_t size) {
  std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
  if (!out || !packio::Write(out, data, size)) return false;
  out.close();
  return static_cast<bool>(out);
}

// The pack being written: stored bytes back to back from offset 27, positions kept as u32.
class PackOut {
 public:
  explicit PackOut(const fs::path& p) : out_(p.string(), std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }
  uint32_t position() const { return static_cast<uint32_t>(pos_); }
  bool Append(const void* data, uint64_t size) {
    if (pos_ + size > std::numeric_limits<uint32_t>::max() || !packio::Write(out_, data, size)) return false;
    pos_ += size;
    return true;
  }
  bool Finish(ChartBinUtil::SPackFileHdr hdr, const ChartBinUtil::Table& table) {
    hdr.tableOffset = position();
    if (!Append(table.data(), table.size() * sizeof(table[0]))) return false;
    out_.seekp(0);
    if (!packio::Write(out_, &hdr, sizeof hdr)) return false;
    out_.close();
    return static_cast<bool>(out_);
  }

 private:
  std::ofstream out_;
  uint64_t pos_ = 0;
};

// Members kept as they are, copied as one run of bytes while they lie back to back in the source.
class KeptRun {
 public:
  KeptRun(std::istream& in, PackOut& out) : in_(in), out_(out) {}
  // Takes the member into the run and sets its new offset; false when the run before it could
  // not be copied.
  bool Take(ChartBinUtil::SFileTableEntry& e, const std::string& name) {
    if (length_ > 0 && e.offset != from_ + length_ && !Flush()) return false;
    if (length_ == 0) {
      from_ = e.offset;
      first_ = name;
    }
    e.offset = static_cast<uint32_t>(out_.position() + length_);
    length_ += e.storedSize;
    return true;
  }
  bool Flush() {
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(length_, 1 << 20)));
    for (uint64_t done = 0; done < length_;) {
      const uint64_t k = std::min<uint64_t>(length_ - done, buffer_.size());
      if (!packio::ReadAt(in_, from_ + done, buffer_.data(), k)) {
        in_.clear();
        Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): Can't read from charts.bin (%s)", first_.c_str());
        return false;
      }
      if (!out_.Append(buffer_.data(), k)) {
        Log()->LogFmt(LL_ERROR, "", "Unable to write packet info for %s.", first_.c_str());
        return false;
      }
      done += k;
    }
    length_ = 0;
    return true;
  }

 private:
  std::istream& in_;
  PackOut& out_;
  uint64_t from_ = 0, length_ = 0;
  std::string first_;
  std::vector<unsigned char> buffer_;
};

}  // namespace

bool G1000Fixup::FixProblemCharts(const path& outPack, const path& workDir, GeoFixContext* progress) {
  // The temporary charts go into the destination, never beside the source, and go with it.
  const PathUtil::AutoRm work(workDir / fs::unique_path(".georef-%%%%%%%%"));
  fs::create_directories(work.get());
  PathUtil::AutoRm partial(outPack);
  Counts counts;
  if (!RewritePack(outPack, work.get(), progress, counts)) return false;
  const int sealed = ChartBinUtil::UpdateChartsBinCRC(outPack.string(), nullptr, nullptr, nullptr);
  Log()->LogFmt(LL_DBG1, "", "Examined %d charts for possible G1000 georef problems.", counts.examined);
  Log()->LogFmt(LL_INFO, "", "Turned G1000 georef info off for %d charts.", counts.turnedOff);
  if (sealed != 0) return false;
  partial.release();
  return true;
}

bool G1000Fixup::RewritePack(const path& outPack, const path& workDir, GeoFixContext* progress,
                             Counts& counts) {
  const std::string P = pack_.string(), Q = outPack.string();
  std::ifstream in(P, std::ios::binary);
  if (!in) {
    Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): Can't open %s", P.c_str());
    return false;
  }
  ChartBinUtil::SPackFileHdr hdr;
  if (!packio::ReadAt(in, 0, &hdr, sizeof hdr)) {
    Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): Can't read header from %s", P.c_str());
    return false;
  }
  in.clear();
  ChartBinUtil::Table table;
  if (!ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table)) {
    Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): Can't read file table from %s", P.c_str());
    return false;
  }
  PackOut out(outPack);
  if (!out.ok() || !out.Append(&hdr, sizeof hdr)) {
    Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): Can't open %s", Q.c_str());
    return false;
  }
  const size_t n = table.size();
  const int64_t packSize = packio::StreamSize(in);
  KeptRun kept(in, out);
  int reported = -1;
  for (size_t i = 0; i < n; ++i) {
    ChartBinUtil::SFileTableEntry& e = table[i];
    const std::string name(e.name, packio::NameLength(e.name, sizeof e.name));
    // Only a change of the amount reaches the hub: a large pack has many thousand members.
    const int amount = static_cast<int>(static_cast<double>(i) * 100 / static_cast<double>(n) + 0.5);
    if (amount != reported) GeoFixCallback(progress, reported = amount, "");
    bool rewritten = false;
    if (IsCandidate(e)) {
      ++counts.examined;
      Log()->LogFmt(LL_DBG1, "", "Examining chart %s for possible G1000 georef problems.", name.c_str());
      const fs::path x = workDir / fs::unique_path("%%%%%%%%%%%%.tcl");
      const fs::path y = workDir / (x.stem().string() + "New.tcl");
      const PathUtil::AutoRm removeX(x), removeY(y);
      std::vector<unsigned char> chart;
      if (MemberFits(e, packSize)) chart.resize(e.fullSize);
      if (chart.size() != e.fullSize || ChartBinUtil::ExtractChart(in, &e, chart.data(), e.fullSize) != 0 ||
          !WriteWhole(x, chart.data(), chart.size())) {
        in.clear();
        Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): GetTCLFile failed (error %d)", -1);
        return false;
      }
      TCLFileObj tcl;
      if (tcl.Open(x.string()) != 0) {
        Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): ProcessTCLFile failed (error %d)", -1);
        return false;
      }
      if (NeedsRewrite(tcl)) {
        // A chart that needs the fix and cannot have it fails the whole fix: the unit would
        // otherwise get it with its faulty georeference, or a broken member.
        const int r = tcl.CreateNewNoGeoRef(y.string());
        tcl.Close();
        std::vector<unsigned char> fixed;
        if (r != 0 || !ReadWhole(y, fixed)) {
          Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): CreateNewNoGeoRef failed for %s (error %d)",
                        name.c_str(), r);
          return false;
        }
        ++counts.turnedOff;
        Log()->LogFmt(LL_DBG1, "", "Turned G1000 georef info off for %s", name.c_str());
        const double room = std::floor(static_cast<double>(fixed.size()) * 1.1 + 12 + 0.5);
        uLongf packed = std::max<uLongf>(static_cast<uLongf>(room), compressBound(fixed.size()));
        std::vector<unsigned char> deflated(packed);
        if (compress(deflated.data(), &packed, fixed.data(), fixed.size()) != Z_OK) {
          Log()->LogFmt(LL_ERROR, "", "FixProblemCharts() can't re-compress TCL file %s status %d",
                        name.c_str(), -1);
          return false;
        }
        if (!kept.Flush()) return false;
        const uint32_t at = out.position();
        if (!out.Append(deflated.data(), packed)) {
          Log()->LogFmt(LL_ERROR, "", "Unable to write packet info for %s.", name.c_str());
          return false;
        }
        e.version = static_cast<uint8_t>(e.version & ~0x10);
        e.fullSize = static_cast<uint32_t>(fixed.size());
        e.storedSize = static_cast<uint32_t>(packed);
        e.offset = at;
        rewritten = true;
      }
    }
    if (!rewritten && !kept.Take(e, name)) return false;
  }
  if (!kept.Flush()) return false;
  if (!out.Finish(hdr, table)) {
    Log()->LogFmt(LL_ERROR, "", "FixProblemCharts(): Can't write the file table to %s", Q.c_str());
    return false;
  }
  return true;
}
