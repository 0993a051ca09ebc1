#!/usr/bin/env bash
# Installs every Debian package (and the npm test peers) the runtime and its
# tests need. Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libjavascriptcoregtk-4.1-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libopenal-dev libsndfile1-dev libmpg123-dev libvorbis-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev libboost-dev ca-certificates
  libcairo2-dev libpango1.0-dev libfreetype-dev libharfbuzz-dev fontconfig fonts-dejavu-core
  libminizip-dev libtinyxml2-dev rapidjson-dev uthash-dev libsqlite3-dev sqlite3
  libpng-dev libjpeg-dev libtiff-dev libwebp-dev zlib1g-dev libplist-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-tools
  libwpewebkit-1.1-dev libwpe-1.0-dev libwpebackend-fdo-1.0-dev libwayland-dev bubblewrap
  libgtest-dev libgmock-dev libbenchmark-dev python3 python3-brotli python3-fonttools
  zip unzip gzip file imagemagick webp libtiff-tools openssl curl xfsprogs e2fsprogs
  clang-14 libclang-rt-14-dev lld
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# Node.js is only needed for the network test peers; install Debian's only
# where no npm exists (a preinstalled Node conflicts with Debian's npm).
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends nodejs npm
fi

here="$(cd "$(dirname "$0")/.." && pwd)"
# Test peers from npm: one folder per peer under tests/peers/, each with its
# own package.json and lockfile (peers of different versions must not share
# a node_modules).
for lock in "$here"/tests/peers/*/package-lock.json; do
  [ -f "$lock" ] || continue
  dir="$(dirname "$lock")"
  if [ ! -d "$dir/node_modules" ]; then
    (cd "$dir" && npm ci --ignore-scripts --fetch-retries=0 --no-audit --no-fund)
  fi
done
