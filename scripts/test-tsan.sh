#!/usr/bin/env bash
# Builds the tests of the folders whose code runs threads (event hub and web server, services
# sync, line-up, devices, transfer, API and the program) with ThreadSanitizer in a build folder of its own and runs them there. Every
# process, the children the tests start (kel, cardhost, volhost) included, writes its reports
# into one folder, and any report there fails the run, also when the test that started the
# process passed. Races inside the third-party libraries, and lock orders shown to be no
# deadlock, are suppressed by scripts/tsan-suppressions.txt, each with its reason.
# KEL_TSAN_JOBS sets the build and test jobs (default: every core).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_TSAN_BUILD_DIR:-$here/build-tsan}"
jobs="${KEL_TSAN_JOBS:-$(nproc)}"
folders=(core sync lineup devices transfer api app)

bash "$here/scripts/install-deps.sh"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_TSAN=ON \
  -DKEL_BUILD_BENCH=OFF "${launcher[@]}"
# Only the programs of those test folders, each folder's built in parallel; they bring the
# libraries and the programs they start (kel, the plug-ins).
for folder in "${folders[@]}"; do
  cmake --build "$build/tests/$folder" -j"$jobs"
done

reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# detect_deadlocks: locks taken in two orders are reported as a lock-order inversion, also
# when the two paths never met (tests/core/lockorder_canary_test.cpp proves it, writing its
# child's expected report into a folder of its own).
export TSAN_OPTIONS="log_path=$reports/report:log_exe_name=1:halt_on_error=1:detect_deadlocks=1:second_deadlock_stack=1:suppressions=$here/scripts/tsan-suppressions.txt"

status=0
# The archives over 4 GiB (label large) run in the normal build; here they would only add minutes.
for folder in "${folders[@]}"; do
  (cd "$build/tests/$folder" && ctest --output-on-failure -j"$jobs" -LE large) || status=$?
done

shopt -s nullglob
found=("$reports"/report.*)
if [ ${#found[@]} -gt 0 ]; then
  echo "== ${#found[@]} ThreadSanitizer report(s)"
  for f in "${found[@]}"; do
    echo "-- $f"
    cat "$f"
  done
  status=1
fi
exit "$status"
