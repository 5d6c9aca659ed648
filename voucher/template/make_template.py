#!/usr/bin/env python3
"""Writes the voucher workbook template as a flat OpenDocument spreadsheet (temp.fods).

The program fills fixed cells of the template's first four sheets: sheets 1 and 3 are the
cash-deposit voucher (the announcement with its lower copy on sheet 1, the third copy on sheet 3,
which also receives the bag's QR picture), sheets 2 and 4 the list of the counted denominations.
Every cell the program fills has its label to its left in the same row (or, where that row has
no room for it, on the line above, over the value); the cells themselves stay empty, so a value runs on to the right over the empty cells after it. The sheet is a grid of 150
narrow columns so that the cells of the vouchers can sit where the form has them, and it prints on
one A4 page in width.

    make_template.py OUTPUT.fods     write the template
    make_template.py --check         write it to a temporary file and check it (used by the tests)
    make_template.py --current-cell  print the sheet (from 1) and the cell that must be current

LibreOffice turns the result into the Excel workbook the program opens (scripts/make-template.sh):
    soffice --headless --convert-to xls --outdir DIR OUTPUT.fods
Its conversion keeps no window settings, so the current cell of sheet 3 is then written into the
workbook by kvirt-set-current-cell.
"""

import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

COLUMNS = 150
COLUMN_WIDTH_CM = 0.13
ROW_HEIGHT_CM = 0.45


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + (ord(ch) - ord("A") + 1)
    return n


def cell(address):
    """(column, row), both from 1, of an A1 address."""
    m = re.fullmatch(r"([A-Z]+)([0-9]+)", address)
    return column_index(m.group(1)), int(m.group(2))


def voucher_copy(top, number_label, source_row):
    """The labels of one copy of the voucher whose title row is `top` (its value rows follow
    the layout of the first copy on sheet 1, where `top` is 2); the source of the cash stands
    on `source_row`."""
    r = lambda k: str(top + k)  # noqa: E731
    return [
        ("A" + r(0), "ОБЪЯВЛЕНИЕ НА ВЗНОС НАЛИЧНЫМИ (0402001)", True),
        ("A" + r(4), number_label, False),
        ("BD" + r(4), "Дата", False),
        ("DZ" + r(4), "Сумка №", False),
        ("A" + r(7), "От кого", False),
        ("BQ" + r(7), "Счет №", False),
        ("DR" + r(6), "Сумма цифрами", False),
        ("A" + r(9), "Получатель", False),
        ("BQ" + r(9), "Счет №", False),
        ("A" + r(11), "ИНН", False),
        ("BF" + r(10), "Счет получателя", False),
        ("DF" + r(13), "Символ", False),
        ("DW" + r(13), "Сумма", False),
        ("A" + r(16), "Сумма прописью", False),
        ("A" + str(source_row), "Источник поступления", False),
    ]


# The cells the program fills, by sheet; each needs a label before it in its row.
FILLED = {
    1: ["AQ6", "BN6", "L9", "CA9", "EL6", "Q11", "CA11", "I13", "BF13", "AJ24", "DR15", "EG15",
        "DR9", "W18", "AC21", "AQ36", "BN36", "L39", "CA39", "EL36", "Q41", "CA41", "I43", "BF43",
        "AN53", "DR45", "EG45", "DR39", "W48", "AC50"],
    2: ["A5", "BA5", "DC5", "DC20"],
    3: ["AQ3", "BN3", "EL3", "L6", "CA6", "Q8", "CA8", "I10", "BF10", "DR12", "EG12", "W15",
        "AC18", "AI21", "DR6"],
    4: ["A5", "BA5", "DC5", "DC20"],
}


def sheet_labels():
    announcement = voucher_copy(2, "Объявление №", 21) + [
        ("A24", "Вноситель (подпись)", False),
        ("A29", "Квитанция к объявлению — нижняя копия", True),
    ]
    lower = voucher_copy(32, "Квитанция №", 50) + [("A53", "Вноситель (подпись)", False)]
    order = [
        ("A1", "ОРДЕР К ОБЪЯВЛЕНИЮ НА ВЗНОС НАЛИЧНЫМИ", True),
        ("A3", "Ордер №", False),
        ("BD3", "Дата", False),
        ("DZ3", "Сумка №", False),
        ("A6", "От кого", False),
        ("BQ6", "Счет №", False),
        ("DR5", "Сумма цифрами", False),
        ("A8", "Получатель", False),
        ("BQ8", "Счет №", False),
        ("A10", "ИНН", False),
        ("BF9", "Счет получателя", False),
        ("DF12", "Символ", False),
        ("DW12", "Сумма", False),
        ("A15", "Сумма прописью", False),
        ("A18", "Источник поступления", False),
        ("A21", "Вноситель", False),
    ]
    listing = [
        ("A2", "ОПИСЬ СДАВАЕМЫХ НАЛИЧНЫХ ДЕНЕГ", True),
        ("A4", "Номинал", True),
        ("BA4", "Количество", True),
        ("DC4", "Сумма", True),
        ("CP20", "Итого", True),
    ]
    return {1: announcement + lower, 2: listing, 3: order, 4: listing}


SHEET_NAMES = {1: "Объявление", 2: "Опись", 3: "Ордер", 4: "Опись (копия)"}

# Sheet 3's current cell: the QR picture is pasted there and then moved 120 pt left and 150 pt
# down, which puts it below the third copy's last line, clear of its texts.
ORDER_CURSOR = "DV12"

# The list's column heads and the rows the program fills are labels of their own columns: the
# denominations go under "Номинал", counts under "Количество", sums under "Сумма".
LIST_ROWS = range(5, 20)


def table_xml(number, labels):
    by_row = {}
    for address, text, bold in labels:
        col, row = cell(address)
        by_row.setdefault(row, {})[col] = (text, bold)
    rows = max(list(by_row) + [60 if number == 1 else 30])
    out = ['<table:table table:name="%s" table:style-name="ta1" table:print="true">'
           % escape(SHEET_NAMES[number])]
    out.append('<table:table-column table:style-name="co1" table:number-columns-repeated="%d" '
               'table:default-cell-style-name="ce1"/>' % COLUMNS)
    for row in range(1, rows + 1):
        out.append('<table:table-row table:style-name="ro1">')
        cells = by_row.get(row, {})
        col = 1
        while col <= COLUMNS:
            if col in cells:
                text, bold = cells[col]
                style = "ce2" if bold else "ce1"
                out.append('<table:table-cell table:style-name="%s" office:value-type="string">'
                           '<text:p>%s</text:p></table:table-cell>' % (style, escape(text)))
                col += 1
            else:
                nxt = min([c for c in cells if c > col] + [COLUMNS + 1])
                out.append('<table:table-cell table:number-columns-repeated="%d"/>' % (nxt - col))
                col = nxt
        out.append("</table:table-row>")
    out.append("</table:table>")
    return "\n".join(out)


def settings_xml():
    x, y = cell(ORDER_CURSOR)
    return f"""<office:settings>
 <config:config-item-set config:name="ooo:view-settings">
  <config:config-item-map-indexed config:name="Views">
   <config:config-item-map-entry>
    <config:config-item config:name="ViewId" config:type="string">view1</config:config-item>
    <config:config-item-map-named config:name="Tables">
     <config:config-item-map-entry config:name="{SHEET_NAMES[3]}">
      <config:config-item config:name="CursorPositionX" config:type="int">{x - 1}</config:config-item>
      <config:config-item config:name="CursorPositionY" config:type="int">{y - 1}</config:config-item>
     </config:config-item-map-entry>
    </config:config-item-map-named>
    <config:config-item config:name="ActiveTable" config:type="string">{SHEET_NAMES[1]}</config:config-item>
   </config:config-item-map-entry>
  </config:config-item-map-indexed>
 </config:config-item-set>
</office:settings>"""


def document():
    labels = sheet_labels()
    tables = "\n".join(table_xml(n, labels[n]) for n in (1, 2, 3, 4))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
{settings_xml()}
<office:font-face-decls>
 <style:font-face style:name="Tahoma" svg:font-family="Tahoma" style:font-family-generic="swiss"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="table-cell">
  <style:text-properties style:font-name="Tahoma" fo:font-size="8pt"/>
 </style:default-style>
</office:styles>
<office:automatic-styles>
 <style:style style:name="co1" style:family="table-column">
  <style:table-column-properties style:column-width="{COLUMN_WIDTH_CM}cm"/>
 </style:style>
 <style:style style:name="ro1" style:family="table-row">
  <style:table-row-properties style:row-height="{ROW_HEIGHT_CM}cm"/>
 </style:style>
 <style:style style:name="ta1" style:family="table" style:master-page-name="A4">
  <style:table-properties table:display="true"/>
 </style:style>
 <style:style style:name="ce1" style:family="table-cell">
  <style:text-properties fo:font-size="8pt"/>
 </style:style>
 <style:style style:name="ce2" style:family="table-cell">
  <style:text-properties fo:font-size="9pt" fo:font-weight="bold"/>
 </style:style>
 <style:page-layout style:name="pm1">
  <style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"
   style:print-orientation="portrait" fo:margin-top="1cm" fo:margin-bottom="1cm"
   fo:margin-left="0.7cm" fo:margin-right="0.7cm" style:scale-to-X="1" style:scale-to-Y="0"/>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="A4" style:page-layout-name="pm1"/>
</office:master-styles>
<office:body>
<office:spreadsheet>
{tables}
</office:spreadsheet>
</office:body>
</office:document>
"""


def check(path):
    """The template has the four sheets, every filled cell has a label before it in its row
    and is itself empty, and sheet 3's current cell is set; raises AssertionError otherwise."""
    ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
          "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
          "config": "urn:oasis:names:tc:opendocument:xmlns:config:1.0"}
    root = ET.parse(path).getroot()
    tables = root.findall(".//table:table", ns)
    assert len(tables) >= 4, "fewer than four sheets"
    repeated = "{%s}number-columns-repeated" % ns["table"]
    for number in (1, 2, 3, 4):
        grid = {}
        for r, row in enumerate(tables[number - 1].findall("table:table-row", ns), start=1):
            c = 1
            for tc in row.findall("table:table-cell", ns):
                span = int(tc.get(repeated, "1"))
                text = "".join(tc.itertext())
                if text:
                    grid[(c, r)] = text
                c += span
            assert c - 1 == COLUMNS, "sheet %d row %d has %d columns" % (number, r, c - 1)
        for address in FILLED[number]:
            col, row = cell(address)
            assert (col, row) not in grid, "%s on sheet %d is not empty" % (address, number)
            before = [c for (c, r) in grid if r == row and c < col]
            above = [r for (c, r) in grid if c == col and r < row]
            assert before or above, "%s on sheet %d has no label" % (address, number)
    items = {e.get("{%s}name" % ns["config"]): e.text for e in root.iter(
        "{%s}config-item" % ns["config"])}
    x, y = cell(ORDER_CURSOR)
    assert items.get("CursorPositionX") == str(x - 1) and items.get("CursorPositionY") == str(y - 1)


def main(argv):
    if argv[1:] == ["--check"]:
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "temp.fods")
            with open(path, "w", encoding="utf-8") as f:
                f.write(document())
            check(path)
        print("template checked: 4 sheets, every filled cell labelled and empty")
        return 0
    if argv[1:] == ["--current-cell"]:
        print(3, ORDER_CURSOR)
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "w", encoding="utf-8") as f:
        f.write(document())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
