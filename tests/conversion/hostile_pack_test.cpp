// Packs whose table claims sizes the file cannot hold: the conversions refuse them before they
// ask for a buffer of the claimed size.
#include "ChartGenGeo.h"
#include "ChartQS2Convert.h"
#include "ConversionFixture.h"
#include "g1000geofix.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Requests past this are refused and counted, so a test sees a huge buffer asked for without
// the machine having to give it.
const size_t kLargestAllocation = size_t(256) << 20;
std::atomic<size_t> g_refused{0};

}  // namespace

void* operator new(size_t n) {
  if (n > kLargestAllocation) {
    ++g_refused;
    throw std::bad_alloc();
  }
  if (void* p = malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
// Every form, so that nothing this program allocates is freed by another allocator's delete
// (a sanitizer's, for one).
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

namespace fs = boost::filesystem;
using chartgen::Le32;
using chartgen::ReadBytes;
using chartgen::WriteBytes;

class HostilePack : public ConversionFixture {
 protected:
  void SetUp() override {
    ConversionFixture::SetUp();
    fs::create_directories(src_);
    fs::create_directories(target_);
    g_refused = 0;
  }
  // A pack of one georeferenced chart of an airport near the equator.
  std::string geoPack() {
    chartgen::GeoChart chart;
    chart.corners = {chartgen::Corner(), chartgen::Corner{0, -30, 0}};
    chartgen::Member m;
    m.name = "AAAB90.TCL";
    m.data = chartgen::GeoTclBytes(chart);
    m.version = 0x10;
    return chartgen::PackBytes({m});
  }
  size_t timesLogged(const std::string& text) {
    const std::string log = testsupport::readFile(dir_ / "wisp.log");
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  fs::path src_ = dir_ / "set", dst_ = dir_ / "out", target_ = dir_ / "medium";
};

TEST_F(HostilePack, DisplaySetRefusesACountThatWrapsTheTableEnd) {
  // A count of 2^29 + k gives the same 32-bit table end as k entries.
  const std::string pack = geoPack();
  const uint32_t table = chartgen::LeU32(pack, 12);
  const struct {
    const char* what;
    uint32_t count, tableOffset;
    bool badAlloc;  // a negative count is an allocation error, as ever
  } cases[] = {{"21 GB of entries", 0x20000001u, table, false},
               {"4 GiB of entries", 0x06666667u, table + 16, false},
               {"a negative count", 0x80000001u, table, true}};
  fs::create_directories(dst_);
  for (const auto& c : cases) {
    std::string bytes = pack;
    bytes.replace(8, 4, Le32(c.count));
    bytes.replace(12, 4, Le32(c.tableOffset));
    WriteBytes(src_ / "charts.bin", bytes);
    try {
      ChartQS2Convert::createQS2ChartsBIN(src_, dst_, {}, false);
      ADD_FAILURE() << c.what << ": converted";
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(c.badAlloc) << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.badAlloc) << c.what;
      EXPECT_EQ("File format error " + (src_ / "charts.bin").string(), std::string(e.what())) << c.what;
    }
    EXPECT_EQ(0u, g_refused.load()) << c.what << ": a buffer of the claimed size was asked for";
    EXPECT_FALSE(fs::exists(dst_ / "charts.bin")) << c.what;
    g_refused = 0;
  }
}

TEST_F(HostilePack, GeoFixRefusesAMemberThatCannotHoldItsFullSize) {
  chartgen::WriteGeoAirports(src_, {{"AAAB", "N00300000", "W073465000"}});
  const std::string pack = geoPack();
  const uint32_t entry = chartgen::LeU32(pack, 12);
  const struct {
    const char* what;
    uint32_t stored, full;  // 0: as written
  } cases[] = {{"a full size past what the stored bytes inflate to", 0, 0xFFFFFFFFu},
               {"stored bytes past the end of the pack", 0xFFFFFF00u, 0xF0000000u}};
  size_t failures = 0;
  for (const auto& c : cases) {
    std::string bytes = pack;
    if (c.stored != 0) bytes.replace(entry + 30, 4, Le32(c.stored));
    bytes.replace(entry + 34, 4, Le32(c.full));
    WriteBytes(src_ / "charts.bin", bytes);
    fs::remove_all(dst_);
    EXPECT_FALSE(g1000geofix::geofix(src_.string(), dst_.string(), target_.string(), "U1", "7")) << c.what;
    EXPECT_EQ(0u, g_refused.load()) << c.what << ": a buffer of the claimed size was asked for";
    EXPECT_EQ(++failures, timesLogged("FixProblemCharts(): GetTCLFile failed (error -1)")) << c.what;
    EXPECT_FALSE(fs::exists(dst_ / "charts.bin")) << c.what;
    g_refused = 0;
  }
}

}  // namespace
