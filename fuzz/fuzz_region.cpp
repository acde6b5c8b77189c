// Region file reader and the coverage code parser: the input is read as regions.dat and, as
// text, as a coverage code.
#include "FuzzFiles.h"
#include "RegionFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles files;
  RegionFile rf;
  if (rf.Open(files.write("regions.dat", data, size)) == 1) {
    rf.GetLineCount();
    int ifr = 0, vfr = 0, apt = 0;
    rf.CheckForCoverageTypes(ifr, vfr, apt);
    rf.SeekToBegin();
    std::string key, code, name;
    while (rf.ReadLine(key, code, name)) {
      rf.IsVFRCoverage(key);
      rf.IsAptDiagramOnlyCoverage(key);
    }
  }

  // A buffer of exactly the text and its terminator, so a read past the end is caught.
  std::unique_ptr<char[]> text = std::make_unique<char[]>(size + 1);
  memcpy(text.get(), data, size);
  uint32_t key = 0;
  if (CodesNKeys::Code2Key(text.get(), key) == 1) {
    // The canonical code of any key converts back to that key.
    std::string canonical;
    CodesNKeys::Key2Code(key, canonical);
    uint32_t again = 0;
    if (CodesNKeys::Code2Key(canonical, again) != 1 || again != key) abort();
  }
  return 0;
}
