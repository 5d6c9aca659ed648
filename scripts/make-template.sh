#!/usr/bin/env bash
# Builds the voucher workbook template temp.xls from its source, voucher/template/make_template.py:
#   scripts/make-template.sh OUTDIR SET_CURRENT_CELL
# writes OUTDIR/temp.xls: LibreOffice converts the source to an Excel 97-2003 workbook, then the
# program's tool SET_CURRENT_CELL (kvirt-set-current-cell) gives sheet 3 its current cell, which
# the conversion does not keep and where the program pastes the QR picture.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/make-template.sh OUTDIR SET_CURRENT_CELL}
set_cell=${2:?usage: scripts/make-template.sh OUTDIR SET_CURRENT_CELL}
mkdir -p "$out"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
python3 "$here/voucher/template/make_template.py" "$work/temp.fods"
# A profile of its own, so that a running office of the user's is not disturbed.
HOME="$work" soffice --headless "-env:UserInstallation=file://$work/profile" \
  --convert-to xls --outdir "$work" "$work/temp.fods" > /dev/null 2>&1
read -r sheet cell < <(python3 "$here/voucher/template/make_template.py" --current-cell)
"$set_cell" "$work/temp.xls" "$sheet" "$cell"
mv "$work/temp.xls" "$out/temp.xls"
