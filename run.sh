#!/usr/bin/env bash
# Installs what is missing, builds the release build, prepares the demo folder (a register of
# a few sample bags, the firm's settings beside the program) and starts the program there. With
# no display, the program runs on Xvfb, saves a screenshot of its main window and ends, and the
# vouchers of the first bag are filled in LibreOffice Calc and printed to demo/vouchers.pdf.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh run

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVIRT_TESTS=OFF -DKVIRT_BENCH=OFF \
  -DKVIRT_HARDENING=ON
# The program, its tools and, with LibreOffice, the voucher template temp.xls beside it.
cmake --build build/release -j "$(nproc)"

demo=$PWD/demo
with_xvfb=$PWD/scripts/with-xvfb.sh
program_dir=$PWD/build/release/app
mkdir -p "$demo"
if [ ! -f "$demo/db.mdb" ]; then
  build/release/tools/kvirt-register create "$demo" --samples
fi
if [ ! -f "$program_dir/firmname.ini" ]; then
  printf '[user]\r\nname=ООО «Демо-Инкассация»\r\nacc=202028100000000000001\r\n' \
    > "$program_dir/firmname.ini"
fi

cd "$demo"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program_dir/kvirt"
fi
shot=$demo/kvirt-main-window.png
KVIRT_SCREENSHOT=$shot KVIRT_SCREENSHOT_QUIT=1 \
  "$with_xvfb" 1024x768x24 -- "$program_dir/kvirt"
echo "No display: the program ran on Xvfb; its main window is in $shot"
# And what "Экспорт в эксель" makes of the first bag with cash counted, printed from LibreOffice Calc.
if [ -f "$program_dir/temp.xls" ]; then
  "$with_xvfb" 1280x1024x24 -- "$PWD/../build/release/tools/kvirt-demo-shot" "$demo" \
    "$demo/kvirt-cash-counted.png" "$demo/vouchers.pdf" > /dev/null 2>&1 &&
    echo "The vouchers of the first bag, filled in LibreOffice Calc, are in $demo/vouchers.pdf"
fi
