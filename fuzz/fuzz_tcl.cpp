// TCL chart header reader and its georeference-free copy.
#include "FuzzFiles.h"
#include "TCLFileObj.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFiles files;
  const std::string chart = files.write("c.tcl", data, size);
  TCLFileObj tcl;
  if (tcl.Open(chart) != 0) return 0;
  // The results are dropped: the lookups run only to exercise the reader, with tags the signed
  // seed holds and tags it lacks.
  for (int tag : {101, 102, 103, 104, 150}) tcl.block(tag);
  tcl.CreateNewNoGeoRef(files.path("cNew.tcl"));
  return 0;
}
