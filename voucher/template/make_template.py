#!/usr/bin/env python3
"""Writes the voucher workbook template as a flat OpenDocument spreadsheet (temp.fods).

The template is the bank's form 0402300, "Препроводительная ведомость к сумке", in its three
parts: sheet 1 holds the ведомость к сумке (it goes into the bag) and, below a dashed cut line,
the квитанция к сумке (the client's receipt, signed by the collector); sheet 3 the накладная к
сумке (it travels with the bag to the cash centre), with a box below its last line where the
program puts the bag's QR picture; sheets 2 and 4 the опись of the cash on the backs of the
ведомость and of the накладная: each list stands at the top of its page, so that a sheet printed
on both sides puts it behind its part.

The program fills fixed cells of these four sheets. Each of those cells is the first cell of a
box (bordered on all sides) or of a ruled line (bordered below) of its own, with its caption in
small type beside, above or under it, and is itself empty in the template. Amounts are
right-aligned in their boxes, texts left. Values are set in 8 pt, captions in 7 pt and the hints
under a line in 6 pt; the areas of the long texts wrap and are high enough for two lines (the
firm, the recipient, the bank, the amount in words, the bag's number in the title) or six (the
bag's number in its box), so that their texts keep that size. Each sheet prints as one A4 page,
portrait, with margins of 10 mm, within its print range. The font is PT Sans Narrow (Debian's
fonts-paratype, made for Russian texts): in the width that the form's boxes leave, it holds a
firm name of 160 characters on two lines at 8 pt.

The sheets are grids of 150 narrow columns, so that every box can begin at the cell the program
writes; the widths of the column bands differ, so that each box has the width its text needs.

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
FONT = "PT Sans Narrow"

# Page: A4 portrait; 10 mm margins all round leave 190 x 277 mm for the cells.
PAGE_WIDTH_CM, PAGE_HEIGHT_CM, MARGIN_CM = 21.0, 29.7, 1.0

# The parts of sheets 1 and 3: the row of the title (with the bag's number), of the amount in
# words, of the source of the cash and of the client's name, and the name's first column.
PARTS = {
    "ведомость": dict(sheet=1, code=2, title=6, words=18, source=21, name=24, name_column="AJ"),
    "квитанция": dict(sheet=1, code=32, title=36, words=48, source=50, name=53,
                      name_column="AN"),
    "накладная": dict(sheet=3, code=1, title=3, words=15, source=18, name=21, name_column="AI"),
}
TITLES = {"ведомость": "ВЕДОМОСТЬ К СУМКЕ №", "квитанция": "КВИТАНЦИЯ К СУМКЕ №",
          "накладная": "НАКЛАДНАЯ К СУМКЕ №"}
FORM_CODE = "0402300"


def part_cells(p):
    """The cells of a part that the program fills, in the order of its cell map, then the bank
    and its БИК, filled when the firm's settings name them."""
    n, w, s, m = p["title"], p["words"], p["source"], p["name"]
    cells = ["AQ%d" % n, "BN%d" % n, "EL%d" % n, "L%d" % (n + 3), "CA%d" % (n + 3),
             "Q%d" % (n + 5), "CA%d" % (n + 5), "I%d" % (n + 7), "BF%d" % (n + 7),
             "%s%d" % (p["name_column"], m), "DR%d" % (n + 9), "EG%d" % (n + 9),
             "DR%d" % (n + 3), "W%d" % w, "AC%d" % s]
    return cells + ["AN%d" % (n + 8), "CI%d" % (n + 8)]


# The cells the program fills, by sheet; on the lists the denomination, its kind (банкнота or
# монета), the count and the sum of rows 5 to 19, and the total.
FILLED = {
    1: part_cells(PARTS["ведомость"]) + part_cells(PARTS["квитанция"]),
    2: ["A%d" % r for r in range(5, 20)] + ["AF%d" % r for r in range(5, 20)]
       + ["BA%d" % r for r in range(5, 20)] + ["DC%d" % r for r in range(5, 21)],
    3: part_cells(PARTS["накладная"]),
}
FILLED[4] = FILLED[2]

SHEET_NAMES = {1: "Ведомость", 2: "Опись к ведомости", 3: "Накладная",
               4: "Опись к накладной"}
# Each list is the back of a part: its heading and its words show that part's cells.
LIST_OF = {2: "ведомость", 4: "накладная"}

# Sheet 3's current cell, in an empty row between the amount in words and the source of the
# cash: the QR picture is pasted there and then moved 120 pt left and 150 pt down, which puts it
# into the box made for it below the накладная's last line.
ORDER_CURSOR = "DR17"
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
        text = ['style:font-name="%s"' % FONT, 'fo:font-size="%gpt"' % size]
        if bold:
            text.append('fo:font-weight="bold"')
        if italic:
            text.append('fo:font-style="italic"')
        margin = ' fo:margin-left="0.05cm" fo:margin-right="0.05cm"' if align != "center" else ""
        return ('<style:table-cell-properties %s/>'
                '<style:paragraph-properties fo:text-align="%s"%s/>'
                '<style:text-properties %s/>' % (" ".join(cell_props), align, margin,
                                                 " ".join(text)))


# Values 8 pt, captions 7 pt, the hints under a line 6 pt, the titles 9 pt.
CAPTION = Look(size=7.0)
CAPTION_RIGHT = Look(size=7.0, align="end")
CAPTION_CENTER = Look(size=7.0, align="center")
HINT = Look(size=6.0, align="center", valign="top", italic=True)
HINT_LEFT = Look(size=6.0, valign="top", italic=True)
HEAD = Look(size=7.0, align="center", valign="middle", box=True)
TITLE = Look(size=9.0, bold=True, align="end", valign="middle")
NUMBER = Look(size=9.0, bold=True, align="center", valign="middle", line=True, wrap=True)
NUMBER_BOX = Look(size=8.0, align="center", valign="middle", box=True, wrap=True)
TEXT_LINE = Look(size=8.0, line=True, shrink=True)
LONG_TEXT = Look(size=8.0, line=True, wrap=True, valign="middle")
TEXT_BOX = Look(size=8.0, box=True, shrink=True, valign="middle")
MIDDLE_BOX = Look(size=8.0, align="center", valign="middle", box=True, shrink=True)
AMOUNT_BOX = Look(size=8.0, bold=True, align="end", valign="middle", box=True, shrink=True)
CODE_BOX = Look(size=8.0, bold=True, align="center", valign="middle", box=True)
SIGNATURE = Look(size=8.0, line=True)
PLACE = Look(box=True)
CUT = Look(size=6.0, align="center", valign="bottom", italic=True, dashed_below=True)
LIST_TITLE = Look(size=10.0, bold=True, align="center", valign="middle")
LIST_HEAD = Look(size=7.0, bold=True, align="center", valign="middle", box=True, wrap=True)
LIST_VALUE = Look(size=8.0, align="end", valign="middle", box=True, shrink=True)
LIST_KIND = Look(size=8.0, align="center", valign="middle", box=True, shrink=True)
LIST_TOTAL_CAPTION = Look(size=8.0, bold=True, align="end", valign="middle", box=True,
                          thick_above=True)
LIST_TOTAL = Look(size=8.0, bold=True, align="end", valign="middle", box=True, shrink=True,
                  thick_above=True)
HEADING = Look(size=9.0, bold=True, align="end", valign="bottom")
HEADING_VALUE = Look(size=9.0, bold=True, align="center", line=True, shrink=True)
HEADING_NUMBER = Look(size=9.0, bold=True, align="center", valign="middle", line=True, wrap=True)
HEADING_TEXT = Look(size=8.0, line=True, wrap=True, valign="middle")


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


def band_widths(bands):
    """Column widths (cm) from bands: (last column of the band, the band's width in cm)."""
    widths, first = [], 1
    for last, band in bands:
        count = column_index(last) - first + 1
        widths += [band / count] * count
        first = column_index(last) + 1
    assert len(widths) == COLUMNS
    return [round(w, 5) for w in widths]


def voucher_widths():
    """Sheets 1 and 3, 189.5 mm: the captions' bands at the left (as wide as "ИНН", "От кого",
    "Получатель", "Сумма прописью", "Источник поступления", "Подпись клиента", "Наименование
    банка-получателя" and the title need), the title's number (AQ:BM, two lines of a 50-character
    number), the firm and the recipient (L or Q to BZ, two lines of 160 characters), the accounts
    (CA:DQ, 21 digits), the symbol (DR:EF) and the amounts (EG:ET, "999 999 999,99")."""
    return band_widths([("H", 0.6), ("K", 0.3), ("P", 0.3), ("V", 0.5), ("AB", 0.7),
                        ("AI", 0.6), ("AM", 0.3), ("AP", 0.3), ("BE", 1.6), ("BM", 4.4),
                        ("BT", 2.0), ("BZ", 1.3), ("CH", 0.6), ("DQ", 2.35), ("EF", 0.75),
                        ("EK", 0.05), ("ET", 2.3)])


def draw_form_code(sheet, top):
    """The form's code in its box at the top right, on rows `top` and the next."""
    sheet.put("BF%d:DQ%d" % (top, top + 1), Look(size=7.0, align="end", valign="middle"),
              "Код формы документа по ОКУД")
    sheet.put("DR%d:ET%d" % (top, top + 1), CODE_BOX, FORM_CODE)
    sheet.height([top, top + 1], 0.3)


def draw_part(sheet, name):
    """One part of form 0402300 (ведомость, квитанция or накладная): its title with the bag's
    number, the date and the bag's box; the firm with its debit account and the amount in
    figures; the recipient with the credit account, the INN, the recipient's bank and its БИК;
    the symbol and its amount; the amount in words; the source of the cash; the client's
    signature with the full name, and the signatures of the part."""
    p = PARTS[name]
    n = p["title"]
    r = lambda k: n + k  # noqa: E731
    draw_form_code(sheet, p["code"])
    # The title with its number, the date and the bag's box (four lines of a long number).
    sheet.put("A%d:AP%d" % (n, n), TITLE, TITLES[name])
    sheet.put("AQ%d:BM%d" % (n, n), NUMBER)
    sheet.put("BN%d:BT%d" % (n, n), MIDDLE_BOX)
    sheet.put("BN%d:BT%d" % (r(1), r(1)), HINT, "(дата)")
    sheet.put("BU%d:EK%d" % (n, n), Look(size=7.0, align="end", valign="middle"), "Сумка №")
    sheet.put("EL%d:ET%d" % (n, r(1)), NUMBER_BOX)
    sheet.height(n, 0.85)
    sheet.height(r(1), 1.25)
    # The firm, its account (debit) and the amount in figures.
    sheet.put("CA%d:DQ%d" % (r(2), r(2)), CAPTION_CENTER, "ДЕБЕТ    счет №")
    sheet.put("DR%d:ET%d" % (r(2), r(2)), CAPTION_CENTER, "Сумма цифрами")
    sheet.height(r(2), 0.32)
    sheet.put("A%d:K%d" % (r(3), r(3)), CAPTION, "От кого")
    sheet.put("L%d:BZ%d" % (r(3), r(4)), LONG_TEXT)
    sheet.put("CA%d:DQ%d" % (r(3), r(3)), TEXT_BOX)
    sheet.put("DR%d:ET%d" % (r(3), r(3)), AMOUNT_BOX)
    sheet.put("CA%d:DQ%d" % (r(4), r(4)), CAPTION_CENTER, "КРЕДИТ    счет №")
    # The recipient and its account (credit); its INN, and the account again beside it.
    sheet.put("A%d:P%d" % (r(5), r(5)), CAPTION, "Получатель")
    sheet.put("Q%d:BZ%d" % (r(5), r(6)), LONG_TEXT)
    sheet.put("CA%d:DQ%d" % (r(5), r(5)), TEXT_BOX)
    sheet.height([r(3), r(4), r(5), r(6)], 0.45)
    sheet.put("A%d:H%d" % (r(7), r(7)), CAPTION, "ИНН")
    sheet.put("I%d:AI%d" % (r(7), r(7)), TEXT_BOX)
    sheet.put("AJ%d:BE%d" % (r(7), r(7)), CAPTION_RIGHT, "Счет получателя")
    sheet.put("BF%d:BT%d" % (r(7), r(7)), TEXT_BOX)
    sheet.height(r(7), 0.45)
    # The recipient's bank and its БИК (left for the hand unless the firm's settings name them);
    # beside them the symbol and its amount.
    sheet.put("A%d:AM%d" % (r(8), r(8)), CAPTION, "Наименование банка-получателя")
    sheet.put("AN%d:BZ%d" % (r(8), r(9)), LONG_TEXT)
    sheet.put("CA%d:CH%d" % (r(8), r(8)), CAPTION_RIGHT, "БИК")
    sheet.put("CI%d:DQ%d" % (r(8), r(8)), TEXT_BOX)
    sheet.put("DR%d:EF%d" % (r(8), r(8)), HEAD, "Символ")
    sheet.put("EG%d:ET%d" % (r(8), r(8)), HEAD, "Сумма")
    sheet.put("DR%d:EF%d" % (r(9), r(9)), MIDDLE_BOX)
    sheet.put("EG%d:ET%d" % (r(9), r(9)), AMOUNT_BOX)
    sheet.height([r(8), r(9)], 0.45)
    sheet.height([r(10), r(11)], 0.2)
    # The amount in words on two ruled lines' height, wrapped inside its area.
    w = p["words"]
    sheet.put("A%d:V%d" % (w, w), CAPTION, "Сумма прописью")
    sheet.put("A%d:V%d" % (w + 1, w + 1), HINT_LEFT, "(рублей, копеек)")
    sheet.put("W%d:ET%d" % (w, w + 1), LONG_TEXT)
    sheet.height([w, w + 1], 0.45)
    # The source of the cash.
    s = p["source"]
    sheet.put("A%d:AB%d" % (s, s), CAPTION, "Источник поступления")
    sheet.put("AC%d:ET%d" % (s, s), TEXT_LINE)
    sheet.height(s, 0.45)
    # The client's signature, with the full name.
    m, name_column = p["name"], p["name_column"]
    before = column_letters(column_index(name_column) - 1)
    sheet.put("A%d:%s%d" % (m, before, m), CAPTION, "Подпись клиента")
    sheet.put("%s%d:BZ%d" % (name_column, m, m), LONG_TEXT)
    sheet.put("CA%d:ET%d" % (m, m), SIGNATURE)
    sheet.put("%s%d:BZ%d" % (name_column, m + 1, m + 1), HINT, "(фамилия, имя, отчество)")
    sheet.put("CA%d:ET%d" % (m + 1, m + 1), HINT, "(подпись)")
    sheet.height(m, 0.47)
    sheet.height(m + 1, 0.28)
    if name == "квитанция":
        # The collector who took the bag signs the receipt and sets his seal on it.
        sheet.put("A%d:AP%d" % (m + 2, m + 2), CAPTION, "Сумку принял инкассаторский работник")
        sheet.put("AQ%d:BZ%d" % (m + 2, m + 2), SIGNATURE)
        sheet.put("CA%d:ET%d" % (m + 2, m + 2), SIGNATURE)
        sheet.put("AQ%d:BZ%d" % (m + 3, m + 3), HINT, "(подпись)")
        sheet.put("CA%d:ET%d" % (m + 3, m + 3), HINT, "(фамилия, инициалы)")
        sheet.height(m + 2, 0.5)
        sheet.height(m + 3, 0.28)
        sheet.height(m + 4, 0.3)
        sheet.put("A%d:BE%d" % (m + 5, m + 5), CAPTION,
                  "Место для печати (штампа) инкассаторского работника")
        sheet.height(m + 5, 0.35)
        sheet.put("A%d:BE%d" % (m + 6, m + 13), PLACE)
        sheet.height(range(m + 6, m + 14), 0.4)
        return
    sheet.put("A%d:AI%d" % (m + 2, m + 2), CAPTION, "Бухгалтерский работник")
    sheet.put("AJ%d:BZ%d" % (m + 2, m + 2), SIGNATURE)
    sheet.put("AJ%d:BZ%d" % (m + 3, m + 3), HINT, "(подпись)")
    sheet.put("A%d:BZ%d" % (m + 4, m + 4), CAPTION,
              "Сумка с объявленной суммой принята кассовым (контролирующим) работником")
    sheet.put("CA%d:ET%d" % (m + 4, m + 4), SIGNATURE)
    sheet.put("CA%d:ET%d" % (m + 5, m + 5), HINT, "(подпись)")
    sheet.height([m + 2, m + 4], 0.45)
    sheet.height([m + 3, m + 5], 0.28)


def column_letters(index):
    letters = ""
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def sheet_bag_statement():
    """Sheet 1: the ведомость, a dashed cut line low enough that the опись printed behind it
    (sheet 2) stays above it, then the квитанция."""
    sheet = Sheet(1, voucher_widths(), 0.2)
    draw_part(sheet, "ведомость")
    cut = PARTS["квитанция"]["code"] - 1
    sheet.put("A%d:ET%d" % (cut, cut), CUT, "линия отреза")
    sheet.height(cut, 0.3)
    gap = cut - 1
    behind = sheet_list(2)
    room = behind.y_cm(behind.rows() + 1) + 0.3 - sheet.y_cm(gap)
    sheet.height(gap, round(max(room, 0.2), 3))
    draw_part(sheet, "квитанция")
    return sheet


def sheet_waybill():
    """Sheet 3: the накладная, and below its last line the QR picture's box, where the picture
    pasted at the current cell lands once moved."""
    sheet = Sheet(3, voucher_widths(), 0.2)
    draw_part(sheet, "накладная")
    assert cell(ORDER_CURSOR) not in sheet.taken, "the current cell lies in a merged area"
    last = max(p[3] for p in sheet.pieces)
    caption_row, box_row = last + 2, last + 4
    picture_top = sheet.y_cm(cell(ORDER_CURSOR)[1]) + PICTURE_DOWN_PT * POINT_CM
    picture_left = sheet.x_cm(cell(ORDER_CURSOR)[0]) + PICTURE_LEFT_PT * POINT_CM
    sheet.height(caption_row, 0.35)
    # The row between the captions and the box makes the box begin 5 mm above the picture.
    gap = picture_top - 0.5 - sheet.y_cm(caption_row + 1)
    assert gap > 0.05, "the накладная's lines reach below the picture (%.2f cm)" % gap
    sheet.height(caption_row + 1, round(gap, 3))
    box_rows = 14
    sheet.height(range(box_row, box_row + box_rows), 0.5)
    assert box_rows * 0.5 >= PICTURE_MOST_CM + 0.4
    # The workbook keeps column widths in steps of its font's character width, which makes them
    # up to 2 % narrower than drawn here: the picture lands up to 0.7 cm further left.
    first = first_column_at(sheet, picture_left - 0.7)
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
    """Sheets 2 and 4: the опись of the cash counted, the back of its part. Its heading, the
    client, the amount in words and the client's name are formulas on the part's cells, so that
    nothing the export writes is overwritten."""
    part = PARTS[LIST_OF[number]]
    sheet = Sheet(number, band_widths([("AE", 3.9), ("AZ", 2.7), ("DB", 6.8), ("ET", 5.55)]),
                  0.42)
    n = part["title"]

    def ref(column, row):
        return 'of:=""&[$\'%s\'.%s%d]' % (SHEET_NAMES[part["sheet"]], column, row)

    sheet.put("A1:ET1", LIST_TITLE, "ОПИСЬ НАЛИЧНЫХ ДЕНЕГ")
    sheet.height(1, 0.6)
    sheet.put("A2:AE2", HEADING, "к %s к сумке №" % ("ведомости" if number == 2
                                                     else "накладной"))
    sheet.put("AF2:CL2", HEADING_NUMBER, formula=ref("AQ", n))
    sheet.put("CM2:CR2", Look(size=9.0, bold=True, align="center"), "от")
    sheet.put("CS2:DJ2", HEADING_VALUE, formula=ref("BN", n))
    sheet.height(2, 0.85)
    sheet.put("A3:P3", CAPTION, "Клиент")
    sheet.put("Q3:ET3", HEADING_TEXT, formula=ref("L", n + 3))
    sheet.height(3, 0.75)
    sheet.put("A4:AE4", LIST_HEAD, "Номинал банкнот, монеты")
    sheet.put("AF4:AZ4", LIST_HEAD, "Вид")
    sheet.put("BA4:DB4", LIST_HEAD, "Количество, листов (штук)")
    sheet.put("DC4:ET4", LIST_HEAD, "Сумма, руб. коп.")
    sheet.height(4, 0.75)
    for row in range(5, 20):
        sheet.put("A%d:AE%d" % (row, row), LIST_VALUE)
        sheet.put("AF%d:AZ%d" % (row, row), LIST_KIND)
        sheet.put("BA%d:DB%d" % (row, row), LIST_VALUE)
        sheet.put("DC%d:ET%d" % (row, row), LIST_VALUE)
    sheet.put("A20:DB20", LIST_TOTAL_CAPTION, "Итого")
    sheet.put("DC20:ET20", LIST_TOTAL)
    sheet.height(20, 0.45)
    sheet.height(21, 0.2)
    sheet.put("A22:P22", CAPTION, "Сумма прописью")
    sheet.put("A23:P23", HINT_LEFT, "(рублей, копеек)")
    sheet.put("Q22:ET23", HEADING_TEXT, formula=ref("W", part["words"]))
    sheet.height([22, 23], 0.45)
    sheet.height(24, 0.2)
    sheet.put("A25:AB25", CAPTION, "Подпись клиента")
    sheet.put("AC25:DB25", HEADING_TEXT, formula=ref(part["name_column"], part["name"]))
    sheet.put("DC25:ET25", SIGNATURE)
    sheet.put("AC26:DB26", HINT, "(фамилия, имя, отчество)")
    sheet.put("DC26:ET26", HINT, "(подпись)")
    sheet.height(25, 0.47)
    sheet.height(26, 0.28)
    return sheet


def sheets():
    return [sheet_bag_statement(), sheet_list(2), sheet_waybill(), sheet_list(4)]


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
 <style:font-face style:name="{FONT}" svg:font-family="{FONT}" style:font-family-generic="swiss"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="table-cell">
  <style:text-properties style:font-name="{FONT}" fo:font-size="8pt"/>
 </style:default-style>
 <style:style style:name="Default" style:family="table-cell">
  <style:text-properties style:font-name="{FONT}" fo:font-size="8pt"/>
 </style:style>
</office:styles>
<office:automatic-styles>
{styles.xml()}
 <style:style style:name="ta1" style:family="table" style:master-page-name="Default">
  <style:table-properties table:display="true"/>
 </style:style>
 <style:page-layout style:name="pm1">
  <style:page-layout-properties fo:page-width="{PAGE_WIDTH_CM}cm" fo:page-height="{PAGE_HEIGHT_CM}cm"
   style:print-orientation="portrait" fo:margin-top="{margin}" fo:margin-bottom="{margin}"
   fo:margin-left="{margin}" fo:margin-right="{margin}" style:scale-to="100%"
   style:print="objects charts drawings" style:print-page-order="ttb"/>
  <style:header-style/>
  <style:footer-style/>
 </style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <!-- Header and footer said to be off: without that, the Excel workbook gets LibreOffice's
      default ones in its margins, 30 mm at the top and at the bottom. -->
 <style:master-page style:name="Default" style:page-layout-name="pm1">
  <style:header style:display="false"/>
  <style:footer style:display="false"/>
 </style:master-page>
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
