#!/usr/bin/env bash
# Installs, builds and runs the service kel from the staged application folder.
# Extra arguments go to kel (for example: -p 8082 -w /tmp/kelhome).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KEL_BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh"
kel="$build/stage/KelApp.app/Contents/MacOS/kel"
if [ ! -x "$kel" ]; then
  echo "kel is not built yet" >&2
  exit 1
fi
exec "$kel" "$@"
