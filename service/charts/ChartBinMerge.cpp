// Update, VFR merge and compaction of chart packs.
#include "ChartBinUtil.h"

#include "CalcCRC.h"
#include "ChartFolder.h"
#include "DBFFile.h"
#include "PackIO.h"
#include "PathUtil.h"
#include "UniqueFd.h"
#include "wisplog.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <regex>
#include <string_view>
#include <unordered_map>

namespace fs = boost::filesystem;

namespace {

typedef ChartBinUtil::SFileTableEntry Entry;
typedef ChartBinUtil::SPackFileHdr Header;
typedef ChartBinUtil::Table Table;

const uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

wisplog* Log() { return wisplog::GetInstance(); }

std::string NameOf(const Entry& e) { return std::string(e.name, packio::NameLength(e.name, sizeof e.name)); }

bool SameName(const Entry& a, const Entry& b) {
  const size_t n = packio::NameLength(a.name, sizeof a.name);
  return n == packio::NameLength(b.name, sizeof b.name) && memcmp(a.name, b.name, n) == 0;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The entry's name up to its last '.', lower-cased, in `buf`; names are at most 25 bytes.
std::string_view LowerBaseName(const Entry& e, char (&buf)[sizeof(Entry::name)]) {
  size_t n = packio::NameLength(e.name, sizeof e.name);
  for (size_t i = n; i > 0; --i)
    if (e.name[i - 1] == '.') {
      n = i - 1;
      break;
    }
  for (size_t i = 0; i < n; ++i) {
    const char c = e.name[i];
    buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(buf, n);
}

// Chart names of a chart table, sorted once, so that each of a quarter of a million entries
// is looked up without a string or a hash node of its own.
class NameSet {
 public:
  void Add(const std::string& name) { names_.push_back(name); }
  void Seal() {
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  }
  bool empty() const { return names_.empty(); }
  bool Has(std::string_view name) const {
    return std::binary_search(names_.begin(), names_.end(), name, std::less<>());
  }

 private:
  std::vector<std::string> names_;
};

// Copies one member's stored bytes through a buffer that is reused across members. Given a
// path it reads with pread, one system call per member, which matters for 250,000 members.
class MemberCopier {
 public:
  MemberCopier(std::istream& in, int64_t inSize) : in_(&in), inSize_(inSize) {}
  explicit MemberCopier(const fs::path& file) : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    inSize_ = fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  ~MemberCopier() {
    if (fd_ >= 0) close(fd_);
  }
  MemberCopier(const MemberCopier&) = delete;
  MemberCopier& operator=(const MemberCopier&) = delete;

  // 0; 1 member unreadable; 2 write failure or a pack past 4 GiB.
  // `placed` takes the member's new offset (a whole entry: its packed fields bind no reference).
  int Copy(const Entry& e, std::ostream& out, Entry& placed) {
    const std::streamoff pos = out.tellp();
    if (pos < 0 || uint64_t(pos) + e.storedSize > kMaxOffset) return 2;
    if (inSize_ < 0 || uint64_t(e.offset) + e.storedSize > uint64_t(inSize_)) return 1;
    if (buf_.size() < e.storedSize) buf_.resize(e.storedSize);
    if (!Read(e.offset, e.storedSize)) return 1;
    if (!packio::Write(out, buf_.data(), e.storedSize)) return 2;
    placed.offset = static_cast<uint32_t>(pos);
    return 0;
  }

 private:
  bool Read(uint64_t offset, size_t n) {
    if (fd_ < 0) return in_ != nullptr && packio::ReadAt(*in_, offset, buf_.data(), n);
    for (size_t done = 0; done < n;) {
      const ssize_t r = pread(fd_, buf_.data() + done, n - done, static_cast<off_t>(offset + done));
      if (r <= 0) return false;
      done += static_cast<size_t>(r);
    }
    return true;
  }

  std::istream* in_ = nullptr;
  int fd_ = -1;
  int64_t inSize_ = -1;
  std::vector<char> buf_;
};

int AddEntryWith(MemberCopier& copier, const Entry& entry, ChartBinUtil::Table& table, Header& hdr,
                 std::ostream& out) {
  Entry added = entry;
  added.flags = 0;
  const int rc = copier.Copy(entry, out, added);
  if (rc != 0) return rc;
  table.push_back(added);
  ++hdr.count;
  return 0;
}

// The first-match rule of an update over a target of many members: the target entries of
// each exact name, in table position, with the dropped ones skipped lazily (an entry is
// never un-dropped during an update).
class FirstMatchIndex {
 public:
  explicit FirstMatchIndex(const ChartBinUtil::Table& table) : table_(table) {
    index_.reserve(table.size() * 2);
    for (size_t i = 0; i < table.size(); ++i) Add(i);
  }
  void Add(size_t i) { index_[NameOf(table_[i])].positions.push_back(i); }
  // The first entry with this name whose drop flag is clear, or -1.
  int64_t First(const std::string& name) {
    auto it = index_.find(name);
    if (it == index_.end()) return -1;
    Slot& s = it->second;
    while (s.head < s.positions.size() && (table_[s.positions[s.head]].flags & 0x01)) ++s.head;
    return s.head < s.positions.size() ? static_cast<int64_t>(s.positions[s.head]) : -1;
  }

 private:
  struct Slot {
    std::vector<size_t> positions;
    size_t head = 0;
  };
  const ChartBinUtil::Table& table_;
  std::unordered_map<std::string, Slot> index_;
};

// A pack stream with a 1 MiB buffer, so members of a few KiB do not cost a system call each.
// The buffer must be in place before the file is opened.
class PackStream {
 public:
  PackStream(const std::string& path, std::ios::openmode mode) : buf_(1 << 20) {
    f_.rdbuf()->pubsetbuf(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    f_.open(path, mode | std::ios::in | std::ios::out | std::ios::binary);
  }
  std::fstream& operator*() { return f_; }
  std::fstream* operator->() { return &f_; }

 private:
  std::vector<char> buf_;
  std::fstream f_;
};

// Writes the table at the stream's position and the header at offset 0.
int WriteTableAndHeader(std::ostream& out, const ChartBinUtil::Table& table, Header& hdr) {
  const std::streamoff pos = out.tellp();
  if (pos < 0 || uint64_t(pos) > kMaxOffset) return 2;
  hdr.tableOffset = static_cast<uint32_t>(pos);
  hdr.count = static_cast<uint32_t>(table.size());
  if (!packio::Write(out, table.data(), table.size() * sizeof(Entry))) return 2;
  out.seekp(0);
  if (!out || !packio::Write(out, &hdr, sizeof hdr)) return 2;
  out.flush();
  return out ? 0 : 2;
}

}  // namespace

bool ChartBinUtil::isMatch(const std::string& pattern, const std::string& text) {
  try {
    return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript));
  } catch (const std::regex_error&) {
    return false;
  }
}

int ChartBinUtil::AddEntry(const SFileTableEntry& entry, Table& table, SPackFileHdr& hdr, std::ostream& out,
                           std::istream& in) {
  MemberCopier copier(in, packio::StreamSize(in));
  return AddEntryWith(copier, entry, table, hdr, out);
}

int ChartBinUtil::AddCoverageToChartsBin(const std::string& updatePack, const std::string& targetPack) {
  const fs::path update = ChartFolder::ResolvePath(updatePack);
  const fs::path target = ChartFolder::ResolvePath(targetPack);
  {
    std::fstream probe(target.string(), std::ios::in | std::ios::out | std::ios::binary);
    if (!probe) {
      // No target yet: it becomes a copy of the update, put in place whole.
      if (target.has_parent_path()) fs::create_directories(target.parent_path());
      const fs::path tmp = target.string() + ".tmp";
      try {
        const boost::system::error_code ec = PathUtil::CopyBytes(update, tmp, false);
        if (ec) throw fs::filesystem_error("copy", update, tmp, ec);
        fs::rename(tmp, target);
      } catch (...) {
        boost::system::error_code ec;
        fs::remove(tmp, ec);
        throw;
      }
      return 0;
    }
  }
  std::ifstream in(update.string(), std::ios::binary);
  if (!in) return 1;
  Header uh{}, th{};
  Table updates, table;
  if (!ReadHeaderAndFileTable(in, 0, uh, updates)) return 5;
  uint64_t originalSize = 0;
  {
    std::ifstream t(target.string(), std::ios::binary);
    if (!t || !ReadHeaderAndFileTable(t, static_cast<int>(updates.size()), th, table)) return 5;
    originalSize = static_cast<uint64_t>(packio::StreamSize(t));
  }
  const auto dateOf = [](const Header& h) {
    return atoll(std::string(h.beginDate, packio::NameLength(h.beginDate, sizeof h.beginDate)).c_str());
  };
  if (dateOf(th) > dateOf(uh)) return 6;

  PackStream stream(target.string(), std::ios::openmode());
  std::fstream& out = *stream;
  // New members and the new table go after everything the target holds; the old header and
  // table stay valid until the new header is written last.
  out.seekp(0, std::ios::end);
  if (!out) return 2;
  MemberCopier copier(update);
  FirstMatchIndex index(table);
  SortFileTable(updates);

  int rc = 0;
  for (size_t u = 0; u < updates.size() && rc == 0; ++u) {
    const Entry& e = updates[u];
    const int64_t d = index.First(NameOf(e));
    if (e.flags & 0x20) {
      for (size_t i = static_cast<size_t>(d); d >= 0 && i < table.size() && SameName(table[i], table[d]);
           ++i) {
        Entry& t = table[i];
        if (t.fullSize == e.fullSize && t.storedSize == e.storedSize && t.version == e.version)
          t.flags = 0x01;
      }
    } else if (e.flags & 0x10) {
      rc = AddEntryWith(copier, e, table, th, out);
      if (rc == 0) index.Add(table.size() - 1);
    } else {
      for (size_t i = static_cast<size_t>(d); d >= 0 && i < table.size() && SameName(table[i], table[d]); ++i)
        table[i].flags = 0x01;
      rc = AddEntryWith(copier, e, table, th, out);
      if (rc == 0) index.Add(table.size() - 1);
      if (rc == 0 && u + 1 < updates.size() && SameName(updates[u + 1], e)) {
        rc = AddEntryWith(copier, updates[++u], table, th, out);
        if (rc == 0) index.Add(table.size() - 1);
      }
    }
  }
  if (rc == 0) {
    SortFileTable(table);
    memcpy(th.beginDate, uh.beginDate, sizeof th.beginDate);
    rc = WriteTableAndHeader(out, table, th);
  }
  out.close();
  if (rc == 0 && out.fail()) rc = 2;
  if (rc != 0) {
    // Only appended bytes differ from the old pack; cutting them restores it exactly.
    boost::system::error_code ec;
    fs::resize_file(target, originalSize, ec);
  }
  return rc;
}

int ChartBinUtil::MergeChartsBin(const std::string& srcFolder, const std::string& dstFolder) {
  fs::path ifrPath, vfrPath;
  const bool haveIfr = ChartFolder::Find(srcFolder, "charts.bin", ifrPath);
  const bool haveVfr = ChartFolder::Find(srcFolder, "vfrcharts.bin", vfrPath);
  const fs::path dstPath = ChartFolder::Resolve(dstFolder, "charts.bin");
  std::ifstream ifr;
  if (haveIfr) ifr.open(ifrPath.string(), std::ios::binary);
  if (!ifr.is_open()) {
    // A VFR-only set: its pack becomes the destination's charts.bin once its date is charts.ini's.
    if (!haveVfr) return 0;
    const std::string iniDate = GetChartsIniBeginDate(srcFolder);
    if (GetChartsBinBeginDate(vfrPath.string()) != iniDate) {
      if (!SetChartsBinBeginDate(vfrPath.string(), iniDate)) return 2;
      const int rc = UpdateChartsBinCRC(vfrPath.string(), nullptr, nullptr, nullptr);
      if (rc != 0) return rc;
      if (GetChartsBinBeginDate(vfrPath.string()) != iniDate) return 6;
    }
    return PathUtil::CopyFile(vfrPath, dstPath, false) ? 0 : 2;
  }
  Header h1{}, h2{};
  Table ifrTable, vfrTable;
  // Without a VFR pack there is nothing to merge: the IFR pack's header must be readable,
  // its table is not needed.
  if (!ifr.read(reinterpret_cast<char*>(&h1), sizeof h1)) return 1;
  if (!haveVfr) return 0;
  if (!ReadHeaderAndFileTable(ifr, 0, h1, ifrTable)) return 1;
  std::ifstream vfr(vfrPath.string(), std::ios::binary);
  if (!vfr || !ReadHeaderAndFileTable(vfr, 0, h2, vfrTable)) return 1;

  Table all;
  try {
    all.reserve(ifrTable.size() + vfrTable.size());
  } catch (const std::bad_alloc&) {
    return 3;
  }
  // Written beside the destination and renamed into place, so a failure (or a destination
  // that is the source folder) never leaves a broken charts.bin.
  const fs::path tmp = dstPath.string() + ".tmp";
  boost::system::error_code ec;
  if (!fs::exists(dstPath.parent_path(), ec)) fs::create_directories(dstPath.parent_path(), ec);
  int rc = 0;
  {
    PackStream stream(tmp.string(), std::ios::trunc);
    std::fstream& out = *stream;
    if (!out) return 2;
    Header h = h1;
    if (!packio::Write(out, &h, sizeof h)) rc = 2;
    // The IFR data is one run from offset 27 to its table in every pack the system writes;
    // a pack with gaps (an update not yet compacted) is copied member by member instead.
    uint64_t ifrData = 0;
    bool contiguous = true;
    for (const Entry& e : ifrTable) {
      ifrData += e.storedSize;
      if (e.offset < sizeof(Header) || uint64_t(e.offset) + e.storedSize > h1.tableOffset) contiguous = false;
    }
    contiguous = contiguous && ifrData == uint64_t(h1.tableOffset) - sizeof(Header);
    MemberCopier ifrCopier(ifrPath);
    if (rc == 0 && contiguous) {
      std::vector<char> buf(1 << 20);
      ifr.seekg(sizeof(Header));
      for (uint64_t left = ifrData; left > 0 && rc == 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        if (!ifr.read(buf.data(), static_cast<std::streamsize>(n)))
          rc = 1;
        else if (!packio::Write(out, buf.data(), n))
          rc = 2;
        left -= n;
      }
      all.insert(all.end(), ifrTable.begin(), ifrTable.end());
    } else {
      for (size_t i = 0; i < ifrTable.size() && rc == 0; ++i) {
        all.push_back(ifrTable[i]);
        rc = ifrCopier.Copy(ifrTable[i], out, all.back());
      }
    }
    MemberCopier vfrCopier(vfrPath);
    for (size_t i = 0; i < vfrTable.size() && rc == 0; ++i) {
      all.push_back(vfrTable[i]);
      rc = vfrCopier.Copy(vfrTable[i], out, all.back());
    }
    if (rc == 0) {
      SortFileTable(all);
      rc = WriteTableAndHeader(out, all, h);
    }
    out.close();
    if (rc == 0 && out.fail()) rc = 2;
  }
  if (rc == 0 && !PathUtil::Rename(tmp, dstPath)) rc = 2;
  if (rc != 0) {
    fs::remove(tmp, ec);
    return rc;
  }
  return UpdateChartsBinCRC(dstPath.string(), nullptr, nullptr, nullptr);
}

namespace {

// The seal folded into compaction: the CRC-32Q of everything after the CRC field, taken from
// the bytes as they are written, so finalising reads the new pack no second time.
struct CrcFold {
  ProgressCallback cb = nullptr;
  void* ctx = nullptr;
  uint64_t total = 0;
  uint64_t done = 0;
  uint32_t reg = 0;
  bool cancelled = false;
  void Add(const void* p, size_t n) {
    if (cancelled) return;
    reg = CalcCRC::UpdateCRC32Q(reg, p, n);
    done += n;
    if (cb != nullptr && cb(ctx, done, total) != 0) cancelled = true;
  }
};

// The compacted pack goes out through one large buffer: a run of members is read straight
// into it, and each full buffer is folded into the seal and written with one call. The
// first four bytes (the seal's own field) are left out of the fold.
class BlockWriter {
 public:
  BlockWriter(int fd, CrcFold* fold) : fd_(fd), fold_(fold), buf_(kBlock) {}
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  bool Put(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      if (fill_ == buf_.size() && !Flush()) return false;
      const size_t k = std::min(n, buf_.size() - fill_);
      memcpy(buf_.data() + fill_, p, k);
      fill_ += k;
      p += k;
      n -= k;
    }
    return true;
  }
  // 0; 1 the bytes cannot be read; 2 write failure.
  int CopyFrom(int in, uint64_t offset, uint64_t n) {
    while (n > 0) {
      if (fill_ == buf_.size() && !Flush()) return 2;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(n, buf_.size() - fill_));
      const ssize_t r = pread(in, buf_.data() + fill_, want, static_cast<off_t>(offset));
      if (r <= 0) return 1;
      fill_ += static_cast<size_t>(r);
      offset += static_cast<uint64_t>(r);
      n -= static_cast<uint64_t>(r);
    }
    return 0;
  }
  bool Flush() {
    if (fold_ != nullptr && written_ + fill_ > 4) {
      const size_t skip = written_ < 4 ? static_cast<size_t>(4 - written_) : 0;
      fold_->Add(buf_.data() + skip, fill_ - skip);
    }
    for (size_t done = 0; done < fill_;) {
      const ssize_t w = write(fd_, buf_.data() + done, fill_ - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    written_ += fill_;
    fill_ = 0;
    return true;
  }

 private:
  static const size_t kBlock = 1 << 20;
  int fd_;
  CrcFold* fold_;
  std::vector<char> buf_;
  size_t fill_ = 0;
  uint64_t written_ = 0;
};

int Compact(const std::string& pack, const std::string& output, CrcFold* fold) {
  const char* tag = "ChartBinUtil";
  const fs::path packPath = ChartFolder::ResolvePath(pack);
  std::ifstream in(packPath.string(), std::ios::binary);
  if (!in) {
    Log()->LogFmt(LL_ERROR, tag, "Failed opening file: '%s'\n", packPath.c_str());
    return 1;
  }
  const std::string fileName = packPath.filename().string();
  const fs::path folder = packPath.parent_path();
  fs::path tablePath;
  bool haveTable = false;
  if (ChartBinUtil::isMatch("[vV][fF][rR][cC][hH][aA][rR][tT][sS]\\.[bB][iI][nN]", fileName)) {
    haveTable = ChartFolder::Find(folder, "vfrchrts.dbf", tablePath);
    if (!haveTable)
      Log()->LogFmt(LL_DBG2, tag, "VFR coverage not found: '%s'\n", (folder / "vfrchrts.dbf").c_str());
  } else if (ChartBinUtil::isMatch("[cC][hH][aA][rR][tT][sS]\\.[bB][iI][nN]", fileName)) {
    haveTable = ChartFolder::Find(folder, "charts.dbf", tablePath);
    if (!haveTable) Log()->LogFmt(LL_ERROR, tag, "Missing file: '%s'\n", (folder / "charts.dbf").c_str());
  }
  if (!haveTable) {
    Log()->Log(LL_ERROR, tag, "CompactFile failed due to missing source files\n");
    return 1;
  }
  Header hdr{};
  Table table;
  if (!ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table)) {
    Log()->LogFmt(LL_ERROR, tag, "Bad content file: '%s'\n", packPath.c_str());
    return 1;
  }
  DBFFile dbf;
  const int nameField = dbf.Open(tablePath.string()) ? dbf.GetFieldNumber("filenam_ba") : -1;
  const int actionField = dbf.GetFieldNumber("action");
  const int dateField = dbf.GetFieldNumber("date_eff");
  if (nameField < 0 || actionField < 0 || dateField < 0) {
    Log()->LogFmt(LL_ERROR, tag, "dbf content bad: '%s'\n", tablePath.c_str());
    return 8;
  }
  NameSet all, live;
  std::string name, action, date;
  for (int more = dbf.Query(); more; more = dbf.NextRecord()) {
    dbf.GetFieldValue(nameField, name);
    dbf.GetFieldValue(actionField, action);
    dbf.GetFieldValue(dateField, date);
    name = Lower(name);
    all.Add(name);
    if (!date.empty() || action.empty() || action[0] != 'D') live.Add(name);
  }
  dbf.Close();
  all.Seal();
  live.Seal();

  // Every rule below walks neighbours in table order.
  ChartBinUtil::SortFileTable(table);
  const size_t n = table.size();
  if (!live.empty() && n > 0) {
    char buf[sizeof(Entry::name)];
    // Listed names are lower-cased, so member names are too: a listed chart whose member name
    // has capitals is kept rather than dropped.
    for (Entry& e : table)
      if (!live.Has(LowerBaseName(e, buf))) e.flags |= 0x01;
    // A chart the table lists only as deleted keeps its entry when the pack holds it once,
    // or twice in a row with both dropped.
    for (size_t i = 0; i < n; ++i) {
      if (!(table[i].flags & 0x01) || !all.Has(LowerBaseName(table[i], buf))) continue;
      const bool prevSame = i > 0 && SameName(table[i - 1], table[i]);
      const bool nextSame = i + 1 < n && SameName(table[i + 1], table[i]);
      const bool next2Same = i + 2 < n && SameName(table[i + 2], table[i]);
      if (!prevSame && !nextSame) {
        table[i].flags = 0;
      } else if (nextSame && (table[i + 1].flags & 0x01) && !prevSame && !next2Same) {
        table[i].flags = 0;
        table[i + 1].flags = 0;
      }
    }
  }
  // Of two versions alike, the member written later is the newer.
  for (size_t i = 0; i + 1 < n; ++i) {
    Entry& a = table[i];
    Entry& b = table[i + 1];
    if (!SameName(a, b) || a.version != b.version) continue;
    if (a.offset < b.offset)
      a.flags |= 0x01;
    else
      b.flags |= 0x01;
  }

  UniqueFd outFd(open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!outFd.valid()) {
    Log()->LogFmt(LL_ERROR, tag, "Failed opening file: '%s'\n", output.c_str());
    return 2;
  }
  BlockWriter out(outFd.get(), fold);

  Table kept;
  kept.reserve(n);
  uint64_t dataEnd = sizeof(Header);
  for (const Entry& e : table) {
    if (e.flags & 0x01) continue;
    kept.push_back(e);
    dataEnd += e.storedSize;
  }
  if (dataEnd + kept.size() * sizeof(Entry) > kMaxOffset) return 2;
  // The header's final values are known before the members are copied.
  hdr.crc = 0;
  hdr.count = static_cast<uint32_t>(kept.size());
  hdr.tableOffset = static_cast<uint32_t>(dataEnd);
  if (fold != nullptr) fold->total = dataEnd + kept.size() * sizeof(Entry);
  if (!out.Put(&hdr, sizeof hdr)) return 2;

  const UniqueFd inFd(open(packPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  const uint64_t inSize = inFd.valid() && fstat(inFd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // Members that lie back to back in the pack are copied as one run.
  uint64_t runStart = 0, runEnd = 0, pos = sizeof(Header);
  int rc = 0;
  for (Entry& e : kept) {
    if (uint64_t(e.offset) + e.storedSize > inSize) {
      rc = 1;
      break;
    }
    if (e.offset != runEnd) {
      rc = out.CopyFrom(inFd.get(), runStart, runEnd - runStart);
      if (rc != 0) break;
      runStart = e.offset;
    }
    runEnd = uint64_t(e.offset) + e.storedSize;
    e.offset = static_cast<uint32_t>(pos);
    pos += e.storedSize;
  }
  if (rc == 0) rc = out.CopyFrom(inFd.get(), runStart, runEnd - runStart);
  if (rc == 0 && !out.Put(kept.data(), kept.size() * sizeof(Entry))) rc = 2;
  if (rc == 0 && !out.Flush()) rc = 2;
  if (!outFd.close() && rc == 0) rc = 2;
  return rc;
}

}  // namespace

int ChartBinUtil::CompactFile(const std::string& pack, const std::string& output) {
  return Compact(pack, output, nullptr);
}

int ChartBinUtil::FinalizeChartsBin(const std::string& pack, ProgressCallback cb, void* ctx, ILog* log) {
  const fs::path packPath = ChartFolder::ResolvePath(pack);
  const fs::path work = packPath.string() + "2";
  CrcFold fold;
  fold.cb = cb;
  fold.ctx = ctx;
  int code = Compact(packPath.string(), work.string(), &fold);
  if (code != 0) Log()->LogFmt(LL_WARN, "", "CompactFile failed [%d]: [%s]\n", code, packPath.c_str());
  if (code == 0 && !PathUtil::Rename(work, packPath)) code = 2;
  if (code != 0) {
    const fs::path folder = packPath.parent_path();
    Log()->LogFmt(LL_WARN, "ChartBinUtil",
                  "Removing directory associated with [%s].  Try programming service again...",
                  folder.c_str());
    boost::system::error_code ec;
    fs::remove_all(folder, ec);
    return code;
  }
  (void)log;
  if (fold.cancelled) {
    Log()->Log(LL_WARN, "", "CRC calc cancelled");
    return 4;
  }
  if (fold.reg == 0) return 4;
  FILE* f = fopen(packPath.c_str(), "r+b");
  if (f == nullptr) return 1;
  const unsigned char b[4] = {static_cast<unsigned char>(fold.reg), static_cast<unsigned char>(fold.reg >> 8),
                              static_cast<unsigned char>(fold.reg >> 16),
                              static_cast<unsigned char>(fold.reg >> 24)};
  const bool written = fwrite(b, 1, 4, f) == 4;
  if (fclose(f) != 0 || !written) return 1;
  Log()->LogFmt(LL_DBG1, "", "crc32 [0x%x] [%s]", fold.reg, packPath.c_str());
  return 0;
}
