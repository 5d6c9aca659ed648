#!/usr/bin/env bash
# Installs the Debian packages that the build needs and that are missing.
#   scripts/install-deps.sh run    what building and running the program needs, LibreOffice Calc
#                                  and its SDK included (the vouchers are filled in Calc; the SDK
#                                  has what the program's Calc backend is built with)
#   scripts/install-deps.sh test   that, plus the test and benchmark peers, the PostgreSQL
#                                  server the tests start and the tools of the link they cut
#                                  between a desk and that server (ip, nft)
#   scripts/install-deps.sh server the PostgreSQL server of a branch's shared register
# With no profile, test. Any other word is refused (exit 2), nothing installed.
set -euo pipefail

usage() {
  echo "usage: scripts/install-deps.sh [run|test|server]" >&2
  echo "  run     what building and running the program needs" >&2
  echo "  test    that, plus what the tests and benchmarks need (the default)" >&2
  echo "  server  the PostgreSQL server of a branch's shared register" >&2
  exit 2
}
[ $# -le 1 ] || usage
profile=${1:-test}
case "$profile" in
  run | test | server) ;;
  *) echo "install-deps: unknown profile \"$profile\"" >&2; usage ;;
esac

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev libsqlite3-dev mdbtools-dev libpq-dev
  fonts-wine fonts-paratype xvfb xauth
  qt6-translations-l10n
  python3 libreoffice-core libreoffice-calc libreoffice-dev libreoffice-l10n-ru
)
server_packages=(postgresql openssl)
test_packages=(
  postgresql openssl
  libgtest-dev libgmock-dev libbenchmark-dev clang-tidy clang-format clang-14 libclang-rt-14-dev
  libqt6sql6-sqlite sqlite3
  libzbar-dev libqrencode-dev libqrcodegencpp-dev
  dpkg-dev lintian desktop-file-utils xdotool x11-utils devscripts poppler-utils
  systemd
  iproute2 nftables
)

packages=("${run_packages[@]}")
if [ "$profile" = test ]; then
  packages+=("${test_packages[@]}")
elif [ "$profile" = server ]; then
  packages=("${server_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  # An ordinary user without sudo (a minimal Debian has none) is told what root must install.
  if ! command -v sudo > /dev/null 2>&1; then
    echo "install-deps: missing packages, and installing them needs root (sudo is not installed): as root, run: apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
