// G1000 georeference fix over a pack: candidate members are inflated, examined and rewritten.
#include "DBFFile.h"
#include "FuzzFiles.h"
#include "G1000Fixup.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

// Airports near the equator and the prime meridian, so that members named after them are
// candidates.
void WriteAirports(FuzzFiles& files) {
  DBFFile t;
  t.AddNewField("F5_6", 'C', 4);
  t.AddNewField("F5_36", 'C', 9);
  t.AddNewField("F5_37", 'C', 10);
  if (t.Create(files.path("airports.dbf")) != 1) return;
  const char* rows[][3] = {{"AAAB", "N00300000", "W073465000"}, {"X12", "N40384720", "E000300000"}};
  for (const auto& r : rows) {
    for (int i = 0; i < 3; ++i) t.SetFieldValue(i, std::string(r[i]));
    t.WriteRecord();
  }
  t.AddOptionalEOF();
  t.WriteRecordCount(nullptr, 2);
  t.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles src, dst;
  static const bool ready = (WriteAirports(src), true);
  (void)ready;
  src.write("charts.bin", data, size);
  try {
    G1000Fixup fix(src.path("charts.bin"));
    if (fix.CheckSourceForProblemCharts() > 0)
      fix.FixProblemCharts(dst.path("charts.bin"), dst.dir(), nullptr);
  } catch (const std::exception&) {
  }
  return 0;
}
