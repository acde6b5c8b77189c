// Compaction copies members in runs through a large buffer: members larger than the buffer,
// runs that cross its end, runs broken by dropped members and members that updates placed
// after the old table must all arrive whole, in table order, under a seal of the bytes written.
#include "ChartBinUtil.h"
#include "ChartTestBase.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using chartgen::Member;

std::string RandomBytes(size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::pair<size_t, size_t> Digest(const std::string& data) {
  return std::make_pair(data.size(), std::hash<std::string>()(data));
}

Member M(const std::string& name, const std::string& data, uint8_t flags = 0) {
  Member m;
  m.name = name;
  m.data = data;
  m.flags = flags;
  return m;
}

class ChartBinCompactTest : public ChartTestBase {
 protected:
  // charts.dbf listing the charts that stay.
  void chartsTable(const std::vector<std::string>& live) {
    chartgen::Table t;
    t.fields = {{"FILENAM_BA", 'C', 12}, {"ACTION", 'C', 2}, {"DATE_EFF", 'C', 8}};
    for (const std::string& n : live) t.rows.push_back({n, "A", ""});
    put("db/charts.dbf", chartgen::DbfBytes(t));
  }
  // Member name -> size and hash of the inflated bytes of every entry of the pack.
  std::map<std::string, std::pair<size_t, size_t>> contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    ChartBinUtil::SPackFileHdr hdr{};
    ChartBinUtil::Table table;
    std::map<std::string, std::pair<size_t, size_t>> out;
    EXPECT_TRUE(ChartBinUtil::ReadHeaderAndFileTable(in, 0, hdr, table));
    for (const auto& e : table) {
      std::vector<unsigned char> buf(e.fullSize);
      EXPECT_EQ(0, ChartBinUtil::ExtractChart(in, &e, buf.data(), e.fullSize)) << e.name;
      EXPECT_TRUE(out.emplace(e.name, Digest(std::string(buf.begin(), buf.end()))).second) << e.name;
    }
    return out;
  }
};

struct Shape {
  const char* what;
  std::vector<size_t> sizes;  // inflated (and, being random, about the stored) size per chart
};

TEST_F(ChartBinCompactTest, RunsOfAnySizeArriveWholeUnderTheSeal) {
  const std::vector<Shape> shapes = {
      {"many small members filling the buffer several times", std::vector<size_t>(3000, 700)},
      {"members larger than the buffer between tiny ones", {3, 1600000, 1, 2500000, 40, 1048576, 5}},
      {"one member", {12345}},
  };
  std::mt19937 rng(23);
  for (const Shape& shape : shapes) {
    fs::remove_all(dir_ / "db");
    // Every third chart is left out of the chart table, every fifth replaced by an update: the
    // old version is dropped in place and the new one lies after the old table.
    std::vector<Member> base, update;
    std::vector<std::string> live;
    std::map<std::string, std::pair<size_t, size_t>> want;
    for (size_t i = 0; i < shape.sizes.size(); ++i) {
      const std::string stem = "C" + std::to_string(100000 + i);
      const std::string name = std::string(stem) + ".TCL";
      std::string data = RandomBytes(shape.sizes[i], rng);
      base.push_back(M(name, data));
      if (i % 3 == 1) continue;
      live.push_back(stem);
      if (i % 5 == 2) {
        data = RandomBytes(shape.sizes[i] / 2 + 1, rng);
        update.push_back(M(name, data));
      }
      want[name] = Digest(data);
    }
    chartgen::PackOptions o;
    o.beginDate = "100";
    const std::string pack = put("db/charts.bin", chartgen::PackBytes(base, o));
    if (!update.empty()) {
      o.beginDate = "200";
      const std::string u = put("u.bin", chartgen::PackBytes(update, o));
      ASSERT_EQ(0, ChartBinUtil::AddCoverageToChartsBin(u, pack)) << shape.what;
    }
    chartsTable(live);

    std::vector<std::pair<uint64_t, uint64_t>> calls;
    auto record = +[](void* ctx, uint64_t done, uint64_t total) {
      static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(ctx)->emplace_back(done, total);
      return 0;
    };
    ASSERT_EQ(0, ChartBinUtil::FinalizeChartsBin(pack, record, &calls, nullptr)) << shape.what;

    EXPECT_EQ(want, contents(pack)) << shape.what;
    const std::string bytes = testsupport::readFile(pack);
    EXPECT_EQ(chartgen::Le32(chartgen::Crc32Q(bytes.substr(4))), bytes.substr(0, 4)) << shape.what;
    // Members back to back from the header on, the table right after them.
    uint32_t count = 0;
    uint64_t at = chartgen::kHeaderSize;
    for (const chartgen::PackEntry& e : chartgen::ParsePack(bytes, &count)) {
      EXPECT_EQ(at, e.offset) << shape.what << " " << e.name;
      at += e.stored;
    }
    EXPECT_EQ(bytes.size(), at + uint64_t(count) * chartgen::kEntrySize) << shape.what;
    ASSERT_FALSE(calls.empty());
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LT(calls[i - 1].first, calls[i].first) << shape.what;
    EXPECT_EQ(std::make_pair(uint64_t(bytes.size() - 4), uint64_t(bytes.size())), calls.back()) << shape.what;
  }
}

// A table entry that points past the end of the pack is a member that cannot be read.
TEST_F(ChartBinCompactTest, AMemberOutsideThePackFailsTheCompaction) {
  std::mt19937 rng(29);
  const std::string pack =
      put("db/charts.bin", chartgen::PackBytes({M("A.TCL", RandomBytes(3000, rng)), M("B.TCL", "b")}));
  chartsTable({"A", "B"});
  std::string bytes = testsupport::readFile(pack);
  // The first entry (A.TCL) claims more stored bytes than the file holds.
  const size_t table = bytes.size() - 2 * chartgen::kEntrySize;
  bytes.replace(table + 30, 4, chartgen::Le32(static_cast<uint32_t>(bytes.size())));
  put("db/charts.bin", bytes);
  EXPECT_EQ(1, ChartBinUtil::CompactFile(pack, path("out.bin")));
  EXPECT_EQ(1, ChartBinUtil::FinalizeChartsBin(pack, nullptr, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "db"));
}

}  // namespace
