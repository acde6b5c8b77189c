#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all are present.
set -euo pipefail

packages=(
  cmake g++ pkg-config make git python3 openssl curl
  libboost-system-dev libboost-filesystem-dev libboost-regex-dev libboost-thread-dev
  libboost-chrono-dev libboost-date-time-dev libboost-program-options-dev
  libsqlite3-dev libjsoncpp-dev libtinyxml-dev libminizip-dev libzip-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev libcivetweb-dev civetweb libusb-1.0-0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libisal-dev   # CRC-32 kernels
  clang libclang-rt-14-dev
  fuse fusefat exfat-fuse dosfstools exfatprogs
  libwebkit2gtk-4.1-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core   # the shell and its window tests
  libxtst-dev libx11-dev   # keys typed into the shell window by its tests
  zip unzip python3-dbf   # peer-made archives and dBASE tables in tests
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
