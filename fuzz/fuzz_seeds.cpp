// Writes the seed corpora of the fuzz targets into <folder>/dbf, /chartbin, /tcl, /region,
// /qs2pack, /geofix and /avimuf.
#include "ChartGen.h"
#include "ChartGenAvi.h"
#include "ChartGenGeo.h"

#include <boost/filesystem/operations.hpp>

#include <cstdio>

namespace fs = boost::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  chartgen::DbParams p;
  p.airports = 6;
  p.chartsPerAirport = 2;
  p.memberBytes = 200;
  const chartgen::ChartDb db = chartgen::GenerateChartDb(root / "db", p);
  // dBASE seeds: two length bytes, then the table and its memo file.
  auto dbfSeed = [&](const std::string& table, const std::string& memo, const std::string& name) {
    // A table of 300 bytes gets the prefix 2C 01, which fuzz_dbf reads back as 0x2C | 0x01 << 8 =
    // 300 and splits there. Two bytes carry a length up to 65535, so the tables have to stay below
    // 64 KiB.
    const std::string t = chartgen::ReadBytes(db.folder / table);
    // Without a memo the split falls at the end of the input, and the target writes an empty
    // t.dbt.
    const std::string m = memo.empty() ? "" : chartgen::ReadBytes(db.folder / memo);
    chartgen::WriteBytes(root / "dbf" / name, chartgen::Le16(static_cast<uint32_t>(t.size())) + t + m);
  };
  dbfSeed("notams.dbf", "notams.dbt", "notams");
  dbfSeed("charts.dbf", "", "charts");
  dbfSeed("coverags.dbf", "", "coverags");
  chartgen::WriteBytes(root / "chartbin" / "charts.bin", chartgen::ReadBytes(db.folder / "charts.bin"));
  // Also copied into longName and shortName and used as the last member of the geofix pack, so a
  // change here reaches those seeds too.
  chartgen::Member m;
  m.name = "A.TCL";
  m.data = "small";
  chartgen::WriteBytes(root / "chartbin" / "one.bin", chartgen::PackBytes({m}));
  chartgen::TclOptions plain;
  chartgen::WriteBytes(root / "tcl" / "plain.tcl", chartgen::TclBytes(plain));
  chartgen::TclOptions full;
  full.isSigned = true;
  full.flags1 = 0x87;
  full.flags2 = 0xE8;
  full.listCount = 2;
  // fuzz_tcl looks up tags 101 and 103, present here, and others this chart lacks; tag 9 is one it
  // does not ask for.
  full.blocks = {{101, std::string(20, '\x12')}, {103, "values"}, {9, "other"}};
  chartgen::WriteBytes(root / "tcl" / "signed.tcl", chartgen::TclBytes(full));
  const std::vector<chartgen::Region> regions = {
      {"4456641", "USIFR1", "IFR"}, {"77", "USVFR6", "VFR"}, {"88", "USDIA7", "Diagrams"}};
  chartgen::WriteBytes(root / "region" / "regions88.dat", chartgen::RegionsBytes(regions, true));
  chartgen::WriteBytes(root / "region" / "regions66.dat", chartgen::RegionsBytes({regions[0]}, false));
  // Each code is both file name and content, because fuzz_region passes the whole input to
  // Code2Key as text.
  for (const char* code : {"5AB12", "12CD345", "123EF6", "005AB00012"})
    chartgen::WriteBytes(root / "region" / code, code);
  // Display set seeds: two length bytes, the chart table, then the pack.
  auto displaySeed = [&](const std::string& table, const std::string& pack, const std::string& name) {
    // fuzz_qs2pack also takes the lowest bit of the table length as the last argument of
    // createQS2ChartsBIN, so a table of odd length runs that call with true.
    chartgen::WriteBytes(root / "qs2pack" / name,
                         chartgen::Le16(static_cast<uint32_t>(table.size())) + table + pack);
  };
  chartgen::DbParams d = p;
  d.displayTables = true;
  const chartgen::ChartDb display = chartgen::GenerateChartDb(root / "display", d);
  displaySeed(chartgen::ReadBytes(display.folder / "charts.dbf"),
              chartgen::ReadBytes(display.folder / "charts.bin"), "display");
  chartgen::Table names;
  names.fields = {{"F5_6", 'C', 4}, {"FILENAM_BA", 'C', 12}, {"CHART_TYPE", 'C', 2}};
  // The first and last rows differ in letter case and chart type; the pack below holds the
  // lower-case name beside KJFK109.
  names.rows = {{"KJFK", "ABCDEFGHIJ", "AP"}, {"KJFK", "KJFK109", "10"}, {"KJFK", "abcdefghij", "10"}};
  chartgen::Member longName = m, shortName = m;
  longName.name = "abcdefghij.TCL";
  longName.version = 0x10;
  shortName.name = "KJFK109.tcl";
  std::string twoCharts = chartgen::PackBytes({longName, shortName});
  displaySeed(chartgen::DbfBytes(names), twoCharts, "names");
  // A count of 2^29 + 2 ends its table where two entries do, in 32 bits.
  twoCharts.replace(8, 4, chartgen::Le32(0x20000002u));
  // replace() has changed twoCharts in place, so the intact "names" seed has to be written before
  // this one.
  displaySeed(chartgen::DbfBytes(names), twoCharts, "wrapped");
  // Georeference fix seeds: charts of the airports the target marks as suspect.
  auto geoMember = [](const std::string& name, chartgen::Corner corner, uint8_t version) {
    chartgen::GeoChart chart;
    // The first corner keeps its default value, so a seed is described by its second corner alone.
    chart.corners = {chartgen::Corner(), corner};
    chartgen::Member g;
    g.name = name;
    g.data = chartgen::GeoTclBytes(chart);
    g.version = version;
    return g;
  };
  // AAAB and X12 are the airports that fuzz_geofix puts in its airports.dbf, so the names must
  // keep these prefixes to be candidates. The AAAB pair differs in the sign of one value, -30
  // against 30, and m is named after neither airport.
  chartgen::WriteBytes(root / "geofix" / "charts.bin",
                       chartgen::PackBytes({geoMember("AAAB90.TCL", {0, -30, 0}, 0x10),
                                            geoMember("AAAB91.TCL", {0, 30, 0}, 0x10),
                                            geoMember("X12A0001.tcl", {0, 0, -36}, 0x10), m}));
  // Update files: the smallest, and one with every kind of entry and an extra block.
  std::vector<chartgen::AviEntry> entries;
  chartgen::WriteBytes(root / "avimuf" / "empty.exe", chartgen::AviUpdateBytes("", entries));
  entries.resize(5);
  entries[0].type = 0;
  entries[0].description = "CMax Data Update";
  entries[1].type = 4;
  entries[1].description = "QuorscopeVersion";
  entries[1].texts = {"CH12345\t016\tD:\\AviData\\AviCharts.bin\t2460000\t", "vfr\t"};
  entries[1].vfrWords = {0, 1};
  entries[2].type = 2;
  entries[2].target = "D:\\AviData\\Old\\";
  entries[2].extra = "extra";
  entries[3].type = 1;
  entries[3].target = "D:\\AviData\\DATA\\";
  for (const char* n : {"charts.ini", "charts.bin"}) {
    chartgen::AviMember member;
    member.name = std::string("\\Charts\\") + n;
    member.data = chartgen::ReadBytes(db.folder / n);
    entries[3].members.push_back(member);
  }
  entries[4].type = 7;
  entries[4].description = "other";
  chartgen::WriteBytes(root / "avimuf" / "charts.exe", chartgen::AviUpdateBytes("MZ base", entries));
  // Removed last, because charts.ini and charts.bin are still read from db for the update file
  // just above.
  fs::remove_all(root / "db");
  fs::remove_all(root / "display");
  return 0;
}
