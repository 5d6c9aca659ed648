#!/usr/bin/env python3
"""Writes the voucher workbook template as a flat OpenDocument spreadsheet (temp.fods).

The template is drawn as the bank's form 0402001, "Объявление на взнос наличными": sheet 1 holds
the announcement and, below a dashed cut line, its receipt; sheet 3 the order, with a box below
its last line where the program puts the bag's QR picture and a place for the bank's stamp;
sheets 2 and 4 the list of the counted cash as a ruled table. The program fills fixed cells of
these four sheets. Each of those cells is the first cell of a box (bordered on all sides) or of a
ruled line (bordered below) of its own, with its caption in small type beside or under it, and
is itself empty in the template. Amounts are right-aligned in their boxes, texts left. Each sheet
prints as one A4 page, portrait, with margins of 10 mm, within its print range.

The sheets are grids of 150 narrow columns, so that every box can begin at the cell the program
writes; the widths of a few column bands differ, so that the title, the date and the accounts of
the voucher find room on one line.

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
from xml.sax.saxutils import escape, quoteattr

COLUMNS = 150
LAST_COLUMN = "ET"

# Page: A4 portrait; 10 mm margins all round leave 190 x 277 mm for the cells.
PAGE_WIDTH_CM, PAGE_HEIGHT_CM, MARGIN_CM = 21.0, 29.7, 1.0

# The cells the program fills, by sheet.
FILLED = {
    1: ["AQ6", "BN6", "L9", "CA9", "EL6", "Q11", "CA11", "I13", "BF13", "AJ24", "DR15", "EG15",
        "DR9", "W18", "AC21", "AQ36", "BN36", "L39", "CA39", "EL36", "Q41", "CA41", "I43", "BF43",
        "AN53", "DR45", "EG45", "DR39", "W48", "AC50"],
    2: ["A%d" % r for r in range(5, 20)] + ["BA%d" % r for r in range(5, 20)]
       + ["DC%d" % r for r in range(5, 21)],
    3: ["AQ3", "BN3", "EL3", "L6", "CA6", "Q8", "CA8", "I10", "BF10", "DR12", "EG12", "W15",
        "AC18", "AI21", "DR6"],
}
FILLED[4] = FILLED[2]

SHEET_NAMES = {1: "Объявление", 2: "Опись", 3: "Ордер", 4: "Опись (копия)"}

# Sheet 3's current cell: the QR picture is pasted there and then moved 120 pt left and 150 pt
# down, which puts it into the box made for it below the order's last line.
ORDER_CURSOR = "DV12"
PICTURE_LEFT_PT, PICTURE_DOWN_PT = -120, 150
# The program places the picture at 96 pixels an inch and scales a larger one down to this side.
PICTURE_MOST_CM = 6.0

POINT_CM = 2.54 / 72


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + (ord(ch) - ord("A") + 1)
    return n


def cell(address):
    """(column, row), both from 1, of an A1 address."""
    m = re.fullmatch(r"([A-Z]+)([0-9]+)", address)
    return column_index(m.group(1)), int(m.group(2))


def area(reference):
    """(first column, first row, last column, last row) of "A1" or "A1:B2"."""
    first, _, last = reference.partition(":")
    c1, r1 = cell(first)
    c2, r2 = cell(last or first)
    assert c1 <= c2 and r1 <= r2, reference
    return c1, r1, c2, r2


# --- What a piece of the form looks like -----------------------------------------------------

class Look:
    """The look of a cell or merged area: type, alignment, borders."""

    def __init__(self, size=7.0, bold=False, align="start", valign="bottom", wrap=False,
                 shrink=False, box=False, line=False, dashed_below=False, thick_above=False,
                 italic=False):
        self.key = (size, bold, align, valign, wrap, shrink, box, line, dashed_below,
                    thick_above, italic)

    def properties(self, edges):
        """The ODF style properties; `edges` says which of the area's edges this cell lies on
        (a covered cell of a merged area carries the area's borders on its own edges)."""
        (size, bold, align, valign, wrap, shrink, box, line, dashed_below, thick_above,
         italic) = self.key
        # Excel's thin and medium lines: the workbook keeps no width between them.
        thin = "0.75pt solid #000000"
        borders = {}
        if box:
            borders = {side: thin for side in ("top", "bottom", "left", "right")}
        if line:
            borders["bottom"] = thin
        if dashed_below:
            borders["bottom"] = "0.75pt dashed #000000"
        if thick_above:
            borders["top"] = "1.75pt solid #000000"
        cell_props = ['style:vertical-align="%s"' % valign, 'style:text-align-source="fix"',
                      'style:repeat-content="false"']
        for side, value in borders.items():
            if side in edges:
                cell_props.append('fo:border-%s="%s"' % (side, value))
        if wrap:
            cell_props.append('fo:wrap-option="wrap"')
        if shrink:
            cell_props.append('style:shrink-to-fit="true"')
        text = ['style:font-name="Tahoma"', 'fo:font-size="%gpt"' % size]
        if bold:
            text.append('fo:font-weight="bold"')
        if italic:
            text.append('fo:font-style="italic"')
        margin = ' fo:margin-left="0.05cm" fo:margin-right="0.05cm"' if align != "center" else ""
        return ('<style:table-cell-properties %s/>'
                '<style:paragraph-properties fo:text-align="%s"%s/>'
                '<style:text-properties %s/>' % (" ".join(cell_props), align, margin,
                                                 " ".join(text)))


CAPTION = Look(size=6.5)
CAPTION_RIGHT = Look(size=6.5, align="end")
HINT = Look(size=5.5, align="center", valign="top", italic=True)
HEAD = Look(size=7.0, align="center", valign="middle", box=True)
TITLE = Look(size=9.0, bold=True, align="end")
TITLE_REST = Look(size=8.0, bold=True)
NUMBER = Look(size=9.0, bold=True, align="center", line=True, shrink=True)
TEXT_LINE = Look(size=8.0, line=True, shrink=True)
TEXT_BOX = Look(size=8.0, box=True, shrink=True, valign="middle")
MIDDLE_BOX = Look(size=8.0, align="center", valign="middle", box=True, shrink=True)
AMOUNT_BOX = Look(size=8.0, bold=True, align="end", valign="middle", box=True, shrink=True)
WORDS = Look(size=8.0, wrap=True, line=True)
CODE_BOX = Look(size=8.0, bold=True, align="center", valign="middle", box=True)
SIGNATURE = Look(size=8.0, line=True)
PLACE = Look(box=True)
CUT = Look(size=5.5, align="center", valign="bottom", italic=True, dashed_below=True)
LIST_TITLE = Look(size=10.0, bold=True, align="center")
LIST_HEAD = Look(size=8.0, bold=True, align="center", valign="middle", box=True, wrap=True)
LIST_VALUE = Look(size=8.0, align="end", valign="middle", box=True, shrink=True)
LIST_TOTAL_CAPTION = Look(size=8.0, bold=True, align="end", valign="middle", box=True,
                          thick_above=True)
LIST_TOTAL = Look(size=8.0, bold=True, align="end", valign="middle", box=True, shrink=True,
                  thick_above=True)
HEADING_VALUE = Look(size=9.0, bold=True, align="center", line=True, shrink=True)


class Sheet:
    """One sheet: its column widths and row heights, and the pieces drawn on it (texts, boxes,
    lines), each a cell or a merged area that overlaps no other."""

    def __init__(self, number, widths, default_height):
        assert len(widths) == COLUMNS
        self.number = number
        self.widths = widths
        self.default_height = default_height
        self.heights = {}
        self.pieces = []  # (c1, r1, c2, r2, look, text, formula)
        self.taken = {}

    def height(self, rows, cm):
        for row in ([rows] if isinstance(rows, int) else rows):
            self.heights[row] = cm

    def row_height(self, row):
        return self.heights.get(row, self.default_height)

    def put(self, reference, look, text="", formula=None):
        c1, r1, c2, r2 = area(reference)
        assert c2 <= COLUMNS, reference
        for c in range(c1, c2 + 1):
            for r in range(r1, r2 + 1):
                assert (c, r) not in self.taken, "sheet %d: %s overlaps %s" % (
                    self.number, reference, self.taken[(c, r)])
                self.taken[(c, r)] = reference
        self.pieces.append((c1, r1, c2, r2, look, text, formula))

    def rows(self):
        return max([p[3] for p in self.pieces] + list(self.heights))

    def x_cm(self, column):
        return sum(self.widths[:column - 1])

    def y_cm(self, row):
        return sum(self.row_height(r) for r in range(1, row))


def voucher_widths(order=False):
    """Sheets 1 and 3: the title's band (AQ:BM) is wide, the band of the accounts' captions
    (BN:BZ) narrow, the accounts (CA:DQ) take what remains of 188.5 mm beside the symbol's band
    (DR:EF) and the amounts' (EG:ET). On the order the symbol's box is DR:DU and DV:EF a narrow
    gap, so that the current cell DV12 is a cell of its own: a picture pasted at a cell inside a
    merged area would land at the area's corner."""
    bands = [("AP", 0.12), ("BM", 0.235), ("BZ", 0.10), ("DQ", None)]
    bands += [("DU", 0.28), ("EF", 0.02)] if order else [("EF", 0.09)]
    bands += [("ET", 0.14)]
    widths = []
    for c in range(1, COLUMNS + 1):
        widths.append(next(w for last, w in bands if c <= column_index(last)))
    rest = (18.85 - sum(w for w in widths if w)) / widths.count(None)
    return [w if w else round(rest, 4) for w in widths]


def draw_form_code(sheet, top):
    """The form's code in its box at the top right, on rows `top` and the next."""
    sheet.put("BF%d:DQ%d" % (top, top + 1), Look(size=6.5, align="end", valign="middle"),
              "Код формы документа по ОКУД")
    sheet.put("DR%d:ET%d" % (top, top + 1), CODE_BOX, "0402001")
    sheet.height([top, top + 1], 0.33)


def draw_announcement(sheet, n, words_row, source_row, name_row, title, rest, name_cell,
                      symbol_last="EF"):
    """A part of sheet 1 or 3 whose number row is `n` (the title line with the number, the date
    and the bag), the amount in words on `words_row` and the row after it, the source of the
    cash on `source_row`, the depositor on `name_row` from `name_cell`."""
    s = lambda k: str(n + k)  # noqa: E731
    # The title with its number, the date and the bag.
    if rest:
        sheet.put("A%s:AP%s" % (s(0), s(0)), TITLE, title)
        sheet.put("AQ%s:AT%s" % (s(0), s(0)), NUMBER)
        sheet.put("AU%s:BM%s" % (s(0), s(0)), TITLE_REST, rest)
    else:
        sheet.put("A%s:AP%s" % (s(0), s(0)), TITLE, title)
        sheet.put("AQ%s:BF%s" % (s(0), s(0)), NUMBER)
    sheet.put("BN%s:CL%s" % (s(0), s(0)), MIDDLE_BOX)
    sheet.put("BN%s:CL%s" % (s(1), s(1)), HINT, "Дата")
    sheet.put("DR%s:EK%s" % (s(0), s(0)), CAPTION_RIGHT, "Сумка №")
    sheet.put("EL%s:ET%s" % (s(0), s(0)), MIDDLE_BOX)
    sheet.height(n, 0.6)
    sheet.height(n + 1, 0.3)
    # From whom, and the amount in figures.
    sheet.put("DR%s:ET%s" % (s(2), s(2)), Look(size=7.0, align="center"), "Сумма цифрами")
    sheet.height(n + 2, 0.32)
    sheet.put("A%s:K%s" % (s(3), s(3)), CAPTION, "От кого")
    sheet.put("L%s:BM%s" % (s(3), s(3)), TEXT_LINE)
    sheet.put("BN%s:BZ%s" % (s(3), s(3)), CAPTION_RIGHT, "Счет №")
    sheet.put("CA%s:DP%s" % (s(3), s(3)), TEXT_BOX)
    sheet.put("DR%s:ET%s" % (s(3), s(3)), AMOUNT_BOX)
    sheet.put("L%s:BM%s" % (s(4), s(4)), HINT, "(наименование вносителя)")
    # The recipient.
    sheet.put("A%s:P%s" % (s(5), s(5)), CAPTION, "Получатель")
    sheet.put("Q%s:BM%s" % (s(5), s(5)), TEXT_LINE)
    sheet.put("BN%s:BZ%s" % (s(5), s(5)), CAPTION_RIGHT, "Счет №")
    sheet.put("CA%s:DP%s" % (s(5), s(5)), TEXT_BOX)
    sheet.put("Q%s:BM%s" % (s(6), s(6)), HINT, "(наименование получателя)")
    sheet.put("A%s:H%s" % (s(7), s(7)), CAPTION, "ИНН")
    sheet.put("I%s:AP%s" % (s(7), s(7)), TEXT_BOX)
    sheet.put("AQ%s:BE%s" % (s(7), s(7)), CAPTION_RIGHT, "Счет получателя")
    sheet.put("BF%s:DP%s" % (s(7), s(7)), TEXT_BOX)
    for k in (3, 5, 7):
        sheet.height(n + k, 0.55)
    for k in (4, 6):
        sheet.height(n + k, 0.28)
    # The cash symbol and its amount.
    sheet.put("DR%s:%s%s" % (s(8), symbol_last, s(8)), HEAD, "Символ")
    sheet.put("EG%s:ET%s" % (s(8), s(8)), HEAD, "Сумма")
    sheet.put("DR%s:%s%s" % (s(9), symbol_last, s(9)), MIDDLE_BOX)
    sheet.put("EG%s:ET%s" % (s(9), s(9)), AMOUNT_BOX)
    sheet.height(n + 8, 0.42)
    sheet.height(n + 9, 0.55)
    # The amount in words on two ruled lines' height, wrapped inside its area.
    w = str(words_row)
    sheet.put("A%s:V%s" % (w, words_row + 1), CAPTION, "Сумма прописью")
    sheet.put("W%s:ET%s" % (w, words_row + 1), WORDS)
    sheet.height([words_row, words_row + 1], 0.5)
    if words_row + 2 < source_row:
        sheet.put("W%d:ET%d" % (words_row + 2, words_row + 2), HINT, "(рублей, копеек)")
        sheet.height(words_row + 2, 0.28)
    # The source of the cash.
    sheet.put("A%d:AB%d" % (source_row, source_row), Look(size=6.0), "Источник поступления")
    sheet.put("AC%d:DQ%d" % (source_row, source_row), TEXT_LINE)
    sheet.height(source_row, 0.55)
    # The depositor and the signatures.
    name_column = re.match(r"[A-Z]+", name_cell).group(0)
    before = "A%d:%s%d" % (name_row, column_letters(column_index(name_column) - 1), name_row)
    sheet.put(before, CAPTION, "Вноситель")
    sheet.put("%s%d:BM%d" % (name_column, name_row, name_row), TEXT_LINE)
    sheet.put("BN%d:CX%d" % (name_row, name_row), CAPTION_RIGHT, "Подпись вносителя")
    sheet.put("CY%d:ET%d" % (name_row, name_row), SIGNATURE)
    sheet.put("%s%d:BM%d" % (name_column, name_row + 1, name_row + 1), HINT,
              "(фамилия, имя, отчество)")
    sheet.put("CY%d:ET%d" % (name_row + 1, name_row + 1), HINT, "(подпись)")
    sheet.put("A%d:AI%d" % (name_row + 2, name_row + 2), CAPTION, "Бухгалтерский работник")
    sheet.put("AJ%d:BM%d" % (name_row + 2, name_row + 2), SIGNATURE)
    sheet.put("BN%d:CX%d" % (name_row + 2, name_row + 2), CAPTION_RIGHT, "Кассовый работник")
    sheet.put("CY%d:ET%d" % (name_row + 2, name_row + 2), SIGNATURE)
    sheet.put("AJ%d:BM%d" % (name_row + 3, name_row + 3), HINT, "(подпись)")
    sheet.put("CY%d:ET%d" % (name_row + 3, name_row + 3), HINT, "(подпись)")
    sheet.height([name_row, name_row + 2], 0.55)
    sheet.height([name_row + 1, name_row + 3], 0.28)


def column_letters(index):
    letters = ""
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def sheet_announcement():
    sheet = Sheet(1, voucher_widths(), 0.2)
    draw_form_code(sheet, 2)
    draw_announcement(sheet, 6, 18, 21, 24, "ОБЪЯВЛЕНИЕ №", "НА ВЗНОС НАЛИЧНЫМИ", "AJ24")
    # The cut line between the announcement and its receipt.
    sheet.put("A29:ET29", CUT, "линия отреза")
    sheet.height(29, 0.3)
    draw_form_code(sheet, 32)
    draw_announcement(sheet, 36, 48, 50, 53, "КВИТАНЦИЯ №", None, "AN53")
    return sheet


def sheet_order():
    sheet = Sheet(3, voucher_widths(order=True), 0.12)
    draw_form_code(sheet, 1)
    draw_announcement(sheet, 3, 15, 18, 21, "ОРДЕР №", None, "AI21", symbol_last="DU")
    assert cell(ORDER_CURSOR) not in sheet.taken, "the current cell lies in a merged area"
    # Below the order's last line: the place for the bank's stamp on the left, the QR picture's
    # box on the right, where the picture pasted at the current cell lands once moved.
    # Lower lines than on sheet 1 from the symbol's row on, so that all of them stand above the
    # picture.
    sheet.height([12, 18, 21, 23], 0.5)
    caption_row, box_row = 25, 27
    picture_top = sheet.y_cm(cell(ORDER_CURSOR)[1]) + PICTURE_DOWN_PT * POINT_CM
    picture_left = sheet.x_cm(cell(ORDER_CURSOR)[0]) + PICTURE_LEFT_PT * POINT_CM
    sheet.height(caption_row, 0.35)
    # The row between the captions and the boxes makes the boxes begin 5 mm above the picture.
    gap = picture_top - 0.5 - sheet.y_cm(caption_row + 1)
    assert gap > 0.05, "the order's lines reach below the picture (%.2f cm)" % gap
    sheet.height(caption_row + 1, round(gap, 3))
    box_rows = 14
    sheet.height(range(box_row, box_row + box_rows), 0.5)
    assert box_rows * 0.5 >= PICTURE_MOST_CM + 0.4
    # The workbook keeps column widths in steps of its font's character width, which makes them
    # up to 2 % narrower than drawn here: the picture lands up to 0.7 cm further left.
    first = first_column_at(sheet, picture_left - 0.7)
    sheet.put("A%d:BM%d" % (caption_row, caption_row), CAPTION, "Место для штампа банка")
    sheet.put("A%d:BM%d" % (box_row, box_row + 9), PLACE)
    sheet.put("%s%d:ET%d" % (column_letters(first), caption_row, caption_row), CAPTION,
              "QR-код сумки")
    sheet.put("%s%d:ET%d" % (column_letters(first), box_row, box_row + box_rows - 1), PLACE)
    assert sheet.x_cm(column_index(LAST_COLUMN) + 1) - picture_left >= PICTURE_MOST_CM + 0.2
    return sheet


def first_column_at(sheet, x_cm):
    """The last column that begins at or before `x_cm`."""
    column = 1
    while sheet.x_cm(column + 1) <= x_cm:
        column += 1
    return column


def sheet_list(number):
    sheet = Sheet(number, [0.125] * COLUMNS, 0.5)
    sheet.put("A1:ET1", LIST_TITLE, "ОПИСЬ СДАВАЕМЫХ НАЛИЧНЫХ ДЕНЕГ")
    sheet.height(1, 0.7)
    # The bag's number and date, from the announcement's cells.
    announcement = SHEET_NAMES[1]
    sheet.put("A2:BD2", Look(size=9.0, align="end"), "к сумке №")
    sheet.put("BE2:BX2", HEADING_VALUE, formula='of:=""&[$\'%s\'.AQ6]' % announcement)
    sheet.put("BY2:CD2", Look(size=9.0, align="center"), "от")
    sheet.put("CE2:CX2", HEADING_VALUE, formula='of:=""&[$\'%s\'.BN6]' % announcement)
    sheet.height(2, 0.55)
    sheet.height(3, 0.4)
    sheet.put("A4:AZ4", LIST_HEAD, "Номинал, руб.")
    sheet.put("BA4:DB4", LIST_HEAD, "Количество, шт.")
    sheet.put("DC4:ET4", LIST_HEAD, "Сумма, руб.")
    sheet.height(4, 0.7)
    for row in range(5, 20):
        sheet.put("A%d:AZ%d" % (row, row), LIST_VALUE)
        sheet.put("BA%d:DB%d" % (row, row), LIST_VALUE)
        sheet.put("DC%d:ET%d" % (row, row), LIST_VALUE)
    sheet.put("A20:DB20", LIST_TOTAL_CAPTION, "Итого")
    sheet.put("DC20:ET20", LIST_TOTAL)
    sheet.height(21, 0.8)
    for row, caption in ((22, "Пересчитал"), (25, "Проверил")):
        sheet.put("A%d:T%d" % (row, row), Look(size=8.0), caption)
        sheet.put("U%d:BM%d" % (row, row), SIGNATURE)
        sheet.put("BU%d:ET%d" % (row, row), SIGNATURE)
        sheet.put("U%d:BM%d" % (row + 1, row + 1), HINT, "(подпись)")
        sheet.put("BU%d:ET%d" % (row + 1, row + 1), HINT, "(фамилия, инициалы)")
        sheet.height(row + 1, 0.3)
    return sheet


def sheets():
    return [sheet_announcement(), sheet_list(2), sheet_order(), sheet_list(4)]


# --- The flat OpenDocument file ----------------------------------------------------------------

class Styles:
    def __init__(self):
        self.cells = {}
        self.columns = {}
        self.rows = {}

    def cell(self, look, edges):
        key = (look.key, tuple(sorted(edges)))
        if key not in self.cells:
            self.cells[key] = ("ce%d" % (len(self.cells) + 1), look.properties(edges))
        return self.cells[key][0]

    def column(self, width):
        if width not in self.columns:
            self.columns[width] = "co%d" % (len(self.columns) + 1)
        return self.columns[width]

    def row(self, height):
        if height not in self.rows:
            self.rows[height] = "ro%d" % (len(self.rows) + 1)
        return self.rows[height]

    def xml(self):
        out = []
        for width, name in self.columns.items():
            out.append('<style:style style:name="%s" style:family="table-column">'
                       '<style:table-column-properties style:column-width="%gcm"/></style:style>'
                       % (name, width))
        for height, name in self.rows.items():
            out.append('<style:style style:name="%s" style:family="table-row">'
                       '<style:table-row-properties style:row-height="%gcm" '
                       'style:use-optimal-row-height="false"/></style:style>' % (name, height))
        for name, properties in self.cells.values():
            out.append('<style:style style:name="%s" style:family="table-cell" '
                       'style:parent-style-name="Default">%s</style:style>' % (name, properties))
        return "\n".join(out)


def table_xml(sheet, styles):
    name = SHEET_NAMES[sheet.number]
    rows = sheet.rows()
    anchors = {(p[0], p[1]): p for p in sheet.pieces}
    covered = {}
    for p in sheet.pieces:
        c1, r1, c2, r2 = p[:4]
        for c in range(c1, c2 + 1):
            for r in range(r1, r2 + 1):
                edges = set()
                if r == r1:
                    edges.add("top")
                if r == r2:
                    edges.add("bottom")
                if c == c1:
                    edges.add("left")
                if c == c2:
                    edges.add("right")
                covered[(c, r)] = (p, edges)
    print_range = "$'%s'.$A$1:.$%s$%d" % (name, LAST_COLUMN, rows)
    out = ['<table:table table:name=%s table:style-name="ta1" table:print="true" '
           'table:print-ranges=%s>' % (quoteattr(name), quoteattr(print_range))]
    column = 1
    while column <= COLUMNS:
        width = sheet.widths[column - 1]
        span = 1
        while column + span <= COLUMNS and sheet.widths[column + span - 1] == width:
            span += 1
        out.append('<table:table-column table:style-name="%s" table:number-columns-repeated="%d"'
                   ' table:default-cell-style-name="Default"/>' % (styles.column(width), span))
        column += span
    for row in range(1, rows + 1):
        out.append('<table:table-row table:style-name="%s">'
                   % styles.row(sheet.row_height(row)))
        column = 1
        while column <= COLUMNS:
            if (column, row) in anchors:
                c1, r1, c2, r2, look, text, formula = anchors[(column, row)]
                # The first cell of a merged area carries the area's whole outline.
                style = styles.cell(look, {"top", "bottom", "left", "right"})
                attributes = 'table:style-name="%s"' % style
                if c2 > c1 or r2 > r1:
                    attributes += (' table:number-columns-spanned="%d" '
                                   'table:number-rows-spanned="%d"' % (c2 - c1 + 1, r2 - r1 + 1))
                if formula:
                    attributes += ' table:formula=%s office:value-type="string" ' \
                                  'office:string-value=""' % quoteattr(formula)
                    out.append('<table:table-cell %s/>' % attributes)
                elif text:
                    out.append('<table:table-cell %s office:value-type="string">'
                               '<text:p>%s</text:p></table:table-cell>' % (attributes, escape(text)))
                else:
                    out.append('<table:table-cell %s/>' % attributes)
                column += 1
            elif (column, row) in covered:
                piece, edges = covered[(column, row)]
                style = styles.cell(piece[4], edges)
                out.append('<table:covered-table-cell table:style-name="%s"/>' % style)
                column += 1
            else:
                nxt = column
                while nxt <= COLUMNS and (nxt, row) not in covered:
                    nxt += 1
                out.append('<table:table-cell table:number-columns-repeated="%d"/>'
                           % (nxt - column))
                column = nxt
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
    styles = Styles()
    tables = "\n".join(table_xml(sheet, styles) for sheet in sheets())
    margin = "%gcm" % MARGIN_CM
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
{settings_xml()}
<office:font-face-decls>
 <style:font-face style:name="Tahoma" svg:font-family="Tahoma" style:font-family-generic="swiss"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="table-cell">
  <style:text-properties style:font-name="Tahoma" fo:font-size="8pt"/>
 </style:default-style>
 <style:style style:name="Default" style:family="table-cell">
  <style:text-properties style:font-name="Tahoma" fo:font-size="8pt"/>
 </style:style>
</office:styles>
<office:automatic-styles>
{styles.xml()}
 <style:style style:name="ta1" style:family="table" style:master-page-name="A4">
  <style:table-properties table:display="true"/>
 </style:style>
 <style:page-layout style:name="pm1">
  <style:page-layout-properties fo:page-width="{PAGE_WIDTH_CM}cm" fo:page-height="{PAGE_HEIGHT_CM}cm"
   style:print-orientation="portrait" fo:margin-top="{margin}" fo:margin-bottom="{margin}"
   fo:margin-left="{margin}" fo:margin-right="{margin}" style:scale-to="100%"
   style:print="objects charts drawings" style:print-page-order="ttb"/>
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
    """The template has the four sheets; every filled cell begins a box or a ruled line of its
    own and is empty; each sheet fits its printable area; sheet 3's current cell is set. Raises
    AssertionError otherwise."""
    ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
          "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
          "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
          "config": "urn:oasis:names:tc:opendocument:xmlns:config:1.0"}
    root = ET.parse(path).getroot()
    bordered = {}
    for style in root.iter("{%s}style" % ns["style"]):
        props = style.find("style:table-cell-properties", ns)
        if props is not None:
            sides = {s for s in ("top", "bottom", "left", "right")
                     if props.get("{%s}border-%s" % (ns["fo"], s))}
            bordered[style.get("{%s}name" % ns["style"])] = sides
    tables = root.findall(".//table:table", ns)
    assert len(tables) >= 4, "fewer than four sheets"
    repeated = "{%s}number-columns-repeated" % ns["table"]
    for number in (1, 2, 3, 4):
        grid = {}
        for r, row in enumerate(tables[number - 1].findall("table:table-row", ns), start=1):
            c = 1
            for tc in row:
                span = int(tc.get(repeated, "1"))
                if tc.tag == "{%s}table-cell" % ns["table"]:
                    grid[(c, r)] = tc
                c += span
            assert c - 1 == COLUMNS, "sheet %d row %d has %d columns" % (number, r, c - 1)
        for address in FILLED[number]:
            tc = grid.get(cell(address))
            assert tc is not None, "%s on sheet %d is covered by another cell" % (address, number)
            assert not "".join(tc.itertext()) and tc.get("{%s}formula" % ns["table"]) is None, \
                "%s on sheet %d is not empty" % (address, number)
            sides = bordered.get(tc.get("{%s}style-name" % ns["table"]), set())
            assert "bottom" in sides, "%s on sheet %d is on no line and in no box" % (
                address, number)
    for sheet in sheets():
        width = sheet.x_cm(COLUMNS + 1)
        height = sheet.y_cm(sheet.rows() + 1)
        assert width <= PAGE_WIDTH_CM - 2 * MARGIN_CM, "sheet %d is %.2f cm wide" % (
            sheet.number, width)
        assert height <= PAGE_HEIGHT_CM - 2 * MARGIN_CM, "sheet %d is %.2f cm high" % (
            sheet.number, height)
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
        print("template checked: 4 sheets, every filled cell an empty box or line, A4 pages")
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
