#!/usr/bin/env bash
# Installs what is missing, builds the release build and shows the QR code of a sample bag in
# the terminal with kvirt-qr, the program's command-line QR encoder.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh run

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVIRT_TESTS=OFF -DKVIRT_BENCH=OFF
cmake --build build/release -j "$(nproc)" --target kvirt-qr

# The payload of a bag as the register window builds it: six labelled lines, CR LF after each.
payload=$'№ сумки:105;\r\n№ пакета:77;\r\nПолучатель:ООО Ромашка;\r\nТранзитный счет:40702810900000000001;\r\nСумма:1000,7 руб.;\r\nКассовый символ:2;\r\n'

printf '%s' "$payload" | tr -d '\r'
echo
printf '%s' "$payload" | build/release/tools/kvirt-qr --info --format txt -
