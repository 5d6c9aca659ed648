#!/usr/bin/env bash
# Builds the Debian package of the program from the release build:
#   scripts/make-package.sh            writes build/release/kvirt_VERSION_ARCH.deb and prints its path
# Installs what the build and the package's dependency computation need (dpkg-shlibdeps).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
if ! command -v dpkg-shlibdeps > /dev/null; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get install -y -q --no-install-recommends dpkg-dev
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVIRT_TESTS=OFF -DKVIRT_BENCH=OFF \
  -DKVIRT_HARDENING=ON
cmake --build build/release -j "$(nproc)"
(cd build/release && cpack -G DEB > /dev/null)
ls "$PWD"/build/release/kvirt_*.deb
