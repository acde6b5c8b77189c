#!/usr/bin/env bash
# Builds the fuzz targets of the chart parsers with clang in a build folder of their own and
# runs each briefly on its seed corpus. KEL_FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${KEL_FUZZ_SECONDS:-20}"
jobs="${KEL_FUZZ_JOBS:-8}"
targets=(fuzz_dbf fuzz_chartbin fuzz_tcl fuzz_region fuzz_qs2pack fuzz_geofix fuzz_avimuf)

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEL_BUILD_FUZZ=ON -DKEL_BUILD_TESTS=OFF -DKEL_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs" --target "${targets[@]}" fuzz_seeds

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  mkdir -p "$work/$name"
  echo "== $t (${seconds}s)"
  # New inputs go to a scratch corpus; the seeds stay as generated.
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" \
    "$work/$name" "$seeds/$name"
done
