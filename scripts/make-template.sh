#!/usr/bin/env bash
# Builds the voucher workbook template temp.xls from its source, voucher/template/make_template.py:
#   scripts/make-template.sh OUTDIR SET_CURRENT_CELL
# writes OUTDIR/temp.xls: LibreOffice converts the source to an Excel 97-2003 workbook, then the
# program's tool SET_CURRENT_CELL (kvirt-set-current-cell) gives sheet 3 its current cell, which
# the conversion does not keep and where the program pastes the QR picture, and hides every
# sheet's grid lines, so that the vouchers look on the screen as they print.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/make-template.sh OUTDIR SET_CURRENT_CELL}
set_cell=${2:?usage: scripts/make-template.sh OUTDIR SET_CURRENT_CELL}
mkdir -p "$out"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
fail() { echo "make-template: FAILED: $*" >&2; exit 1; }
python3 "$here/voucher/template/make_template.py" "$work/temp.fods"
# What is wrong with the workbook $1, nothing when it is one. An Excel 97-2003 workbook is an
# OLE2 compound file: it begins with D0 CF 11 E0 A1 B1 1A E1.
workbook_fault() {
  if [ ! -f "$1" ]; then
    echo "there is no $1"
  elif [ ! -s "$1" ]; then
    echo "$1 is empty"
  elif [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" != d0cf11e0a1b11ae1 ]; then
    echo "$1 is not an Excel 97-2003 workbook (no OLE2 signature)"
  fi
}
# A profile of its own, so that a running office of the user's is not disturbed.
command -v soffice > /dev/null || fail "LibreOffice (soffice) is not installed"
HOME="$work" soffice --headless "-env:UserInstallation=file://$work/profile" \
  --convert-to xls --outdir "$work" "$work/temp.fods" > "$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log" >&2; fail "LibreOffice could not convert the template"; }
# The office ends with success after some failures, writing no workbook or a broken one.
fault=$(workbook_fault "$work/temp.xls")
[ -z "$fault" ] || { cat "$work/soffice.log" >&2; fail "LibreOffice's conversion: $fault"; }
read -r sheet cell < <(python3 "$here/voucher/template/make_template.py" --current-cell)
"$set_cell" "$work/temp.xls" "$sheet" "$cell" --hide-grid
fault=$(workbook_fault "$work/temp.xls")
[ -z "$fault" ] || fail "$set_cell: $fault"
mv "$work/temp.xls" "$out/temp.xls"
