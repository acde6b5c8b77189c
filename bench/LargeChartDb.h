#pragma once

#include "ChartGen.h"

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <string>

// The large generated chart database the chart benchmarks share: KEL_BENCH_DIR picks the
// folder (the temporary one by default), KEL_BENCH_AIRPORTS the size (4,000 airports).
namespace benchdb {

inline boost::filesystem::path uniqueRoot(const std::string& tag) {
  const char* dir = std::getenv("KEL_BENCH_DIR");
  return boost::filesystem::path(dir != nullptr && *dir ? dir : boost::filesystem::temp_directory_path()) /
         boost::filesystem::unique_path("kel-" + tag + "-bench-%%%%");
}

inline chartgen::DbParams largeDb() {
  const char* n = std::getenv("KEL_BENCH_AIRPORTS");
  chartgen::DbParams p;
  p.airports = n != nullptr && *n ? std::atoi(n) : 4000;
  p.chartsPerAirport = 11;
  p.memberBytes = 6000;
  p.payloadPool = 512;
  return p;
}

}  // namespace benchdb
