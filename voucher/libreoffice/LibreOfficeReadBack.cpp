/*
 * Drives a running office over UNO to look at the last opened document and to end the session. All
 * methods work on the state taken from the launcher: the readers go from its last document to a
 * sheet, then to cells, shapes or a page style, and hand back plain Qt values. Sheets are counted
 * from 1 here and from 0 in UNO; positions and sizes are in hundredths of a millimetre, so
 * rectangles of shapes and cells can be compared directly. The closing methods drop the document
 * reference, after which only the methods that test for it first can be called without a document.
 */
#include "voucher/libreoffice/LibreOfficeReadBack.h"

#include <QThread>
#include <QUrl>
#include <algorithm>
#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPageSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XPrintAreas.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/style/XStyleFamiliesSupplier.hpp>
#include <com/sun/star/table/BorderLine2.hpp>
#include <com/sun/star/table/CellHoriJustify.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "voucher/libreoffice/LibreOfficeState.h"

using namespace com::sun::star;
using com::sun::star::uno::Any;
using com::sun::star::uno::Reference;
using com::sun::star::uno::Sequence;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;
using rtl::OUString;
using namespace libreoffice;

// Takes over the launcher's own state, not a snapshot: a document opened later is seen here, and
// references cleared here are gone for the launcher too.
TLibreOfficeReadBack::TLibreOfficeReadBack(TLibreOfficeLauncher& office) : FState(office.FState) {}

int TLibreOfficeReadBack::SheetCount() const {
    return FState->LastDocument.is() ? FState->Sheets(FState->LastDocument)->getCount() : 0;
}

// False for a document that was never stored under a name, such as one made from a template. With
// no last document the query throws.
bool TLibreOfficeReadBack::LastDocumentHasLocation() const {
    return Reference<frame::XStorable>(FState->LastDocument, UNO_QUERY_THROW)->hasLocation();
}

int TLibreOfficeReadBack::OpenDocumentCount() const {
    if (!FState->Desktop.is()) return 0;  // no office started, or it has been forgotten
    // The desktop's components come as an enumeration, which has no size, so they are counted by
    // walking through it.
    const Reference<container::XEnumeration> documents =
        FState->Desktop->getComponents()->createEnumeration();
    int count = 0;
    for (; documents->hasMoreElements(); documents->nextElement()) ++count;
    return count;
}

QString TLibreOfficeReadBack::CellText(int sheet, const QString& address) const {
    // Sheet 3 of the caller is index 2 here; an index outside the document makes getByIndex throw.
    Reference<table::XCellRange> range(FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1),
                                       UNO_QUERY_THROW);
    // A name gives a range even for a single cell, so its top left cell is taken: for "B2:C3" the
    // text is that of B2.
    Reference<text::XText> text(
        range->getCellRangeByName(ToOUString(address))->getCellByPosition(0, 0), UNO_QUERY_THROW);
    // The string of a cell is its text as displayed, with the number format applied and a formula
    // replaced by its result.
    return FromOUString(text->getString());
}

std::vector<TOfficeShape> TLibreOfficeReadBack::Shapes(int sheet) const {
    Reference<drawing::XDrawPageSupplier> supplier(
        FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1), UNO_QUERY_THROW);
    // The draw page holds the sheet's drawing objects, pasted pictures among them, and lists them
    // in drawing order, from the bottom one up.
    const Reference<drawing::XDrawPage> page = supplier->getDrawPage();
    std::vector<TOfficeShape> shapes;
    for (sal_Int32 i = 0; i < page->getCount(); ++i) {
        Reference<drawing::XShape> shape(page->getByIndex(i), UNO_QUERY_THROW);
        const awt::Point at = shape->getPosition();
        const awt::Size size = shape->getSize();
        shapes.push_back({at.X, at.Y, size.Width, size.Height});
    }
    return shapes;
}

namespace {

// Works for a cell, a range or a cursor, which all carry these two properties. An extraction that
// fails leaves its target as it was, here at zero.
TOfficeShape RectOf(const Reference<beans::XPropertySet>& cells) {
    awt::Point at;
    awt::Size size;
    cells->getPropertyValue("Position") >>= at;
    cells->getPropertyValue("Size") >>= size;
    return {at.X, at.Y, size.Width, size.Height};
}

}  // namespace

TOfficeShape TLibreOfficeReadBack::CellRect(int sheet, const QString& address) const {
    Reference<table::XCellRange> range(FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1),
                                       UNO_QUERY_THROW);
    return RectOf(Reference<beans::XPropertySet>(range->getCellRangeByName(ToOUString(address)),
                                                 UNO_QUERY_THROW));
}

std::vector<TOfficeShape> TLibreOfficeReadBack::FilledCellRects(int sheet) const {
    Reference<sheet::XCellRangesQuery> query(
        FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1), UNO_QUERY_THROW);
    // The flags choose cells by content: numbers, dates, texts and formulas. A cell with only
    // formatting or a note is left out.
    const Reference<sheet::XSheetCellRanges> filled =
        query->queryContentCells(sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME |
                                 sheet::CellFlags::STRING | sheet::CellFlags::FORMULA);
    std::vector<TOfficeShape> rects;
    // getCells goes through the single cells, where the ranges themselves would give one rectangle
    // for a whole block of neighbours.
    const Reference<container::XEnumeration> cells = filled->getCells()->createEnumeration();
    while (cells->hasMoreElements())
        rects.push_back(
            RectOf(Reference<beans::XPropertySet>(cells->nextElement(), UNO_QUERY_THROW)));
    return rects;
}

namespace {

// Column number from 0 to letters, the reverse of the column part of ParseCellAddress.
QString ColumnLetters(sal_Int32 column) {
    QString letters;
    // Letters have no zero digit, hence the step to counting from 1 and the "- 1" in each round.
    // For column 125: 126 gives 125 % 26 = 21, "V", and leaves 125 / 26 = 4; 4 gives "D" and
    // leaves 0, so the result is "DV".
    for (++column; column > 0; column = (column - 1) / 26)
        letters.prepend(QChar(u'A' + (column - 1) % 26));
    return letters;
}

// Rows and columns come from 0, both ends included: columns 1 to 3 of row 2 give "B3:D3", while a
// single cell gives "B3" without a colon.
QString AddressOf(const table::CellRangeAddress& range) {
    const QString first = ColumnLetters(range.StartColumn) + QString::number(range.StartRow + 1);
    if (range.StartColumn == range.EndColumn && range.StartRow == range.EndRow) return first;
    return first + u':' + ColumnLetters(range.EndColumn) + QString::number(range.EndRow + 1);
}

// The width is that of the whole border: a double line of 35 and 35 with a gap of 35 gives 105. A
// single line has only its outer width, and a missing border gives 0.
TOfficeBorder BorderOf(const table::BorderLine2& line) {
    return {int(line.OuterLineWidth + line.InnerLineWidth + line.LineDistance),
            int(line.LineStyle)};
}

}  // namespace

std::vector<std::pair<QString, QString>> TLibreOfficeReadBack::FilledCells(int sheet) const {
    Reference<sheet::XCellRangesQuery> query(
        FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1), UNO_QUERY_THROW);
    // The same query as in FilledCellRects, so on an unchanged document both lists have the same
    // cells in the same order.
    const Reference<sheet::XSheetCellRanges> filled =
        query->queryContentCells(sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME |
                                 sheet::CellFlags::STRING | sheet::CellFlags::FORMULA);
    std::vector<std::pair<QString, QString>> cells;
    const Reference<container::XEnumeration> found = filled->getCells()->createEnumeration();
    while (found->hasMoreElements()) {
        // The element is kept because two interfaces are asked of it; a second nextElement would
        // take the text from the following cell.
        const Any next = found->nextElement();
        Reference<sheet::XCellAddressable> at(next, UNO_QUERY_THROW);
        const table::CellAddress address = at->getCellAddress();
        cells.emplace_back(
            ColumnLetters(address.Column) + QString::number(address.Row + 1),
            FromOUString(Reference<text::XText>(next, UNO_QUERY_THROW)->getString()));
    }
    return cells;
}

TOfficeCellArea TLibreOfficeReadBack::CellArea(int sheet, const QString& address) const {
    Reference<sheet::XSpreadsheet> spreadsheet(
        FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1), UNO_QUERY_THROW);
    Reference<table::XCellRange> range(spreadsheet, UNO_QUERY_THROW);
    const Reference<sheet::XSheetCellRange> cellRange(
        range->getCellRangeByName(ToOUString(address)), UNO_QUERY_THROW);
    const Reference<sheet::XSheetCellCursor> cursor = spreadsheet->createCursorByRange(cellRange);
    // Stretches the cursor over the whole merged area the address belongs to, and leaves an
    // unmerged cell as it is. It has to come before the range and the rectangle are read, or both
    // would describe the named cell alone.
    cursor->collapseToMergedArea();
    TOfficeCellArea area;
    area.Range = AddressOf(
        Reference<sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress());
    const Reference<beans::XPropertySet> properties(cursor, UNO_QUERY_THROW);
    area.Rect = RectOf(properties);
    // The office draws a merged area's outline with the borders of its first cell.
    const Reference<beans::XPropertySet> first(cursor->getCellByPosition(0, 0), UNO_QUERY_THROW);
    // A property that does not hold a BorderLine2 leaves the default line, which reads as no
    // border.
    const auto border = [&](const char* name) {
        table::BorderLine2 line;
        first->getPropertyValue(OUString::createFromAscii(name)) >>= line;
        return BorderOf(line);
    };
    area.Top = border("TopBorder");
    area.Bottom = border("BottomBorder");
    area.Left = border("LeftBorder");
    area.Right = border("RightBorder");
    first->getPropertyValue("IsTextWrapped") >>= area.Wrapped;
    table::CellHoriJustify justify = table::CellHoriJustify_STANDARD;
    first->getPropertyValue("HoriJustify") >>= justify;
    // The order follows the values of CellHoriJustify, from STANDARD = 0 to REPEAT = 5, since the
    // value is used as the index; the clamp keeps it inside the array.
    static const char* const kJustify[] = {"standard", "left",  "center",
                                           "right",    "block", "repeat"};
    area.Alignment = QString::fromLatin1(kJustify[std::clamp(int(justify), 0, 5)]);
    OUString font;
    first->getPropertyValue("CharFontName") >>= font;
    area.Font = FromOUString(font);
    float size = 0;
    first->getPropertyValue("CharHeight") >>= size;
    area.FontSize = size;
    return area;
}

int TLibreOfficeReadBack::WrappedTextHeight(int sheet, const QString& address) const {
    // The width comes from the merged area, but the text and its formatting from the named cell
    // itself. For a merged area, pass the address of its first cell, which holds the text.
    const TOfficeCellArea area = CellArea(sheet, address);
    Reference<table::XCellRange> range(FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1),
                                       UNO_QUERY_THROW);
    const Reference<table::XCell> source =
        range->getCellRangeByName(ToOUString(address))->getCellByPosition(0, 0);
    return LaidOutHeight(*FState, Reference<beans::XPropertySet>(source, UNO_QUERY_THROW),
                         area.Rect.Width,
                         Reference<text::XText>(source, UNO_QUERY_THROW)->getString());
}

TOfficePage TLibreOfficeReadBack::Page(int sheet) const {
    const Reference<beans::XPropertySet> properties(
        FState->Sheets(FState->LastDocument)->getByIndex(sheet - 1), UNO_QUERY_THROW);
    // A sheet has no page settings of its own, only the name of a page style in the document.
    // Sheets that share a style therefore report the same page.
    OUString styleName;
    properties->getPropertyValue("PageStyle") >>= styleName;
    const Reference<container::XNameAccess> pageStyles(
        Reference<style::XStyleFamiliesSupplier>(FState->LastDocument, UNO_QUERY_THROW)
            ->getStyleFamilies()
            ->getByName("PageStyles"),
        UNO_QUERY_THROW);
    const Reference<beans::XPropertySet> style(pageStyles->getByName(styleName), UNO_QUERY_THROW);
    TOfficePage page;
    // The variable's type decides what can be extracted: a 32-bit property does not fit a
    // sal_Int16 and would silently leave the starting value. A new property needs a variable of
    // its UNO type.
    const auto read = [&](const char* name, auto* value) {
        style->getPropertyValue(OUString::createFromAscii(name)) >>= *value;
    };
    sal_Int32 width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
    sal_Int16 scale = 0, scaleToPages = 0;
    sal_Bool landscape = false, header = false, footer = false;
    read("Width", &width);
    read("Height", &height);
    read("LeftMargin", &left);
    read("RightMargin", &right);
    read("TopMargin", &top);
    read("BottomMargin", &bottom);
    read("PageScale", &scale);
    read("ScaleToPages", &scaleToPages);
    read("IsLandscape", &landscape);
    read("HeaderIsOn", &header);
    read("FooterIsOn", &footer);
    // The values are matched to the fields of TOfficePage by position, so a change in the order of
    // its fields must be repeated here.
    page = {width,           height,       left,         right, top,          bottom,
            bool(landscape), bool(header), bool(footer), scale, scaleToPages, {}};
    const Reference<sheet::XPrintAreas> areas(properties, UNO_QUERY_THROW);
    Reference<table::XCellRange> range(properties, UNO_QUERY_THROW);
    // A sheet without set print areas gives an empty list, not the used area of the sheet.
    for (const table::CellRangeAddress& printed : areas->getPrintAreas())
        page.PrintRanges.push_back(RectOf(Reference<beans::XPropertySet>(
            range->getCellRangeByPosition(printed.StartColumn, printed.StartRow, printed.EndColumn,
                                          printed.EndRow),
            UNO_QUERY_THROW)));
    return page;
}

void TLibreOfficeReadBack::StoreLastDocument(const QString& path, const QString& filter) const {
    Sequence<beans::PropertyValue> args(1);
    args.getArray()[0].Name = "FilterName";
    args.getArray()[0].Value <<= ToOUString(filter);
    try {
        // storeToURL writes a copy and leaves the document's own location alone, so
        // LastDocumentHasLocation answers the same afterwards. The encoded URL carries spaces and
        // Cyrillic letters of the path as percent codes.
        Reference<frame::XStorable>(FState->LastDocument, UNO_QUERY_THROW)
            ->storeToURL(ToOUString(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)), args);
    } catch (const uno::Exception& e) {
        Refuse(QStringLiteral("Не удалось сохранить %1").arg(path), e);
    }
}

void TLibreOfficeReadBack::CloseAllDocuments() {
    // Dropped first, even when there is no desktop, so that nothing goes on using a document
    // closed below.
    FState->LastDocument.clear();
    if (!FState->Desktop.is()) return;
    const Reference<container::XEnumeration> documents =
        FState->Desktop->getComponents()->createEnumeration();
    while (documents->hasMoreElements()) {
        // A component that cannot be closed gives an empty reference here instead of an exception,
        // and is passed over.
        Reference<util::XCloseable> document(documents->nextElement(), UNO_QUERY);
        try {
            // With true, whoever objects to the closing takes over the duty to close the document
            // later. The objection arrives as an exception, swallowed so that the remaining
            // documents still get their turn.
            if (document.is()) document->close(true);
        } catch (const uno::Exception&) {
        }
    }
}

void TLibreOfficeReadBack::CloseLastDocument() {
    if (!FState->LastDocument.is()) return;
    try {
        Reference<util::XCloseable>(FState->LastDocument, UNO_QUERY_THROW)->close(true);
    } catch (const uno::Exception&) {
    }
    // The reference goes even when the close was refused, so a second call does nothing.
    FState->LastDocument.clear();
}

// Leaves the desktop reference set, unlike Terminate: afterwards the state still points to an
// office that has gone.
void TLibreOfficeReadBack::QuitOffice() {
    if (!FState->Desktop.is()) return;
    try {
        FState->Desktop->terminate();
        // Until the office has gone: then calls on its desktop fail.
        for (int i = 0; i < 200; ++i) {
            // The exception from this call is the normal way out of the loop. If the office stays,
            // for instance because something vetoed its end, the wait gives up after 200 rounds of
            // 50 ms, about 10 seconds.
            FState->Desktop->getComponents();
            QThread::msleep(50);
        }
    } catch (const uno::Exception&) {
    }
}

void TLibreOfficeReadBack::Terminate() {
    // The document is closed while the office can still answer; the desktop and context are
    // dropped last, since QuitOffice needs the desktop. After that OpenDocumentCount and
    // SheetCount give 0.
    CloseLastDocument();
    QuitOffice();
    FState->Desktop.clear();
    FState->Context.clear();
}
