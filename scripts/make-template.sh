#!/usr/bin/env bash
# Builds the voucher workbook template temp.xls from its source, voucher/template/make_template.py:
#   scripts/make-template.sh OUTDIR      writes OUTDIR/temp.xls (LibreOffice converts the sheet)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: scripts/make-template.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/voucher/template/make_template.py" "$work/temp.fods"
# A profile of its own, so that a running office of the user's is not disturbed.
HOME="$work" soffice --headless "-env:UserInstallation=file://$work/profile" \
  --convert-to xls --outdir "$out" "$work/temp.fods" > /dev/null
echo "wrote $out/temp.xls"
