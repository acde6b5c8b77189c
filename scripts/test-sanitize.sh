#!/usr/bin/env bash
# Builds the project with AddressSanitizer (leak detection included) and UndefinedBehaviorSanitizer
# in a build folder of its own and runs every test there. Every process, the children the tests
# start (kel, cardhost, volhost) included, writes its reports into one folder, and any report
# there fails the run, also when the test that started the process passed.
# KEL_SANITIZE_JOBS sets the build and test jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
jobs="${KEL_SANITIZE_JOBS:-$(nproc)}"

bash "$here/scripts/install-deps.sh"
# clang: one runtime for both sanitizers, so that both honour log_path.
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_SANITIZE=ON \
  -DKEL_BUILD_BENCH=OFF
cmake --build "$build" -j"$jobs"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
options="log_path=$reports/report:log_exe_name=1:print_stacktrace=1:halt_on_error=1"
export ASAN_OPTIONS="$options:detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="$options"

status=0
# The archives over 4 GiB (label large) run in the normal build; here they would only add minutes.
(cd "$build" && ctest --output-on-failure -j"$jobs" -LE large) || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -gt 0 ]; then
  echo "== ${#found[@]} sanitizer report(s)"
  for f in "${found[@]}"; do
    echo "-- $f"
    cat "$f"
  done
  status=1
fi
exit "$status"
