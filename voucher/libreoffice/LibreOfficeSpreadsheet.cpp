#include "voucher/libreoffice/LibreOfficeSpreadsheet.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <com/sun/star/awt/Point.hpp>
#include <com/sun/star/awt/Size.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/UnknownPropertyException.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/ConnectionSetupException.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/drawing/XDrawPage.hpp>
#include <com/sun/star/drawing/XDrawPageSupplier.hpp>
#include <com/sun/star/drawing/XShape.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicProvider.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/io/SequenceInputStream.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/table/XColumnRowRange.hpp>
#include <com/sun/star/table/XTableColumns.hpp>
#include <com/sun/star/table/XTableRows.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <rtl/bootstrap.hxx>
#include <type_traits>

#include "errors/OperatorError.h"
#include "voucher/WorkbookView.h"
#include "voucher/libreoffice/LibreOfficeState.h"
#include "voucher/libreoffice/OfficeLog.h"
#include "voucher/libreoffice/OfficeProcess.h"

using namespace com::sun::star;
using com::sun::star::uno::Any;
using com::sun::star::uno::Reference;
using com::sun::star::uno::Sequence;
using com::sun::star::uno::UNO_QUERY;
using com::sun::star::uno::UNO_QUERY_THROW;
using rtl::OUString;
using namespace libreoffice;

namespace {

// For a message that is already complete. Thrown inside the work given to Call, it passes through
// unchanged, since Call translates uno exceptions only.
[[noreturn]] void Fail(const QString& message) {
    throw EOperatorError(message);
}

constexpr int kHundredthMmPerPoint100 = 2540;  // 1 pt = 2540 / 72 hundredths of a millimetre

// Used when the soffice program is missing, when the UNO types cannot be loaded and when the
// process does not start. The bytes are UTF-8 and are read with fromUtf8.
const char kNotInstalled[] =
    "Не удалось запустить LibreOffice Calc: установите его (пакет libreoffice-calc) и повторите "
    "экспорт.";

// The closing words of messages about a lost office. Their promise holds because Desktop is empty
// by then, which makes CreateApplication start a new one.
QString AgainLater() {
    return QStringLiteral(
        "Бланки не заполнены. Повторите экспорт — LibreOffice Calc будет "
        "запущен заново.");
}

// The connection to the office is a socket: a write to it after the office has ended (killed by
// the watchdog, before the connection has noticed) ends the program with SIGPIPE, the window and
// all, as the failure tests showed once in some seventy runs on a loaded machine. Ignored, the
// write fails, and the connection is lost like any other: the export's message, and a new office
// at the next export.
void IgnoreBrokenPipes() {
    // The signal setting belongs to the whole process, so setting it once is enough however often
    // an office is started.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    });
}

}  // namespace

namespace libreoffice {

// For a refusal by an office that is still running: the office's own words follow what was being
// attempted.
[[noreturn]] void Refuse(const QString& what, const uno::Exception& e) {
    throw EOperatorError(what + QStringLiteral(": ") + FromOUString(e.Message));
}

}  // namespace libreoffice

void TLibreOfficeState::Failed(const char* call, const QString& what, const uno::Exception& e,
                               bool timedOut, bool disposed) {
    if (timedOut) {
        qCWarning(LogOffice).noquote()
            << QStringLiteral("LibreOffice Calc не ответил за %1 с (%2) и остановлен")
                   .arg(CallSeconds)
                   .arg(QString::fromLatin1(call));
        Forget();
        Fail(QStringLiteral("%1: LibreOffice Calc не ответил за %2 с и был остановлен. %3")
                 .arg(what)
                 .arg(CallSeconds)
                 .arg(AgainLater()));
    }
    if (disposed || (Owned && !Process.Alive())) {
        // Once: an office the program stopped or found gone already is no news.
        if (Desktop.is()) {
            qCWarning(LogOffice).noquote()
                << QStringLiteral("LibreOffice Calc завершился во время работы (%1)")
                       .arg(QString::fromLatin1(call));
        }
        Forget();
        if (std::strcmp(call, "Visible") == 0 && DisplayLess()) {
            Fail(QStringLiteral(
                "LibreOffice Calc завершился, когда ему было велено показать окно с "
                "бланками: установлен LibreOffice без окон (пакет libreoffice-calc-nogui). "
                "Установите пакет libreoffice-calc и повторите экспорт."));
        }
        Fail(QStringLiteral("%1: LibreOffice Calc неожиданно завершился, связь с ним "
                            "потеряна. %2")
                 .arg(what, AgainLater()));
    }
    Refuse(what, e);
}

void TLibreOfficeState::Start() {
    const QString program = QDir(ProgramFolder).filePath(QStringLiteral("soffice"));
    if (!QFileInfo(program).isExecutable()) Fail(QString::fromUtf8(kNotInstalled));
    try {
        // The program's own side of the connection reads the office's type library, as the
        // office's bootstrap does.
        OUString bootstrap;
        if (!rtl::Bootstrap::get("URE_BOOTSTRAP", bootstrap)) {
            const QString ini = QDir(ProgramFolder).filePath(QStringLiteral("fundamentalrc"));
            rtl::Bootstrap::set("URE_BOOTSTRAP",
                                ToOUString(QStringLiteral("vnd.sun.star.pathname:") + ini));
        }
        if (!LocalContext.is()) LocalContext = cppu::defaultBootstrap_InitialComponentContext();
    } catch (const uno::Exception&) {
        Fail(QString::fromUtf8(kNotInstalled));
    }
    IgnoreBrokenPipes();
    if (!Process.Start(program)) Fail(QString::fromUtf8(kNotInstalled));

    const Reference<bridge::XUnoUrlResolver> resolver =
        bridge::UnoUrlResolver::create(LocalContext);
    const OUString url = ToOUString(
        QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(Process.PipeName()));
    QElapsedTimer clock;
    clock.start();
    qint64 lastSeen = 0;
    // The office opens its pipe when it is ready: until then a connection is refused. Each try
    // is bounded too, for an office that took the connection and does not answer on it.
    for (int round = 0;; ++round) {
        if (WhileStarting) WhileStarting(round);
        Watchdog.Arm(StartSeconds, [this] { Process.Kill(); });
        try {
            Context.set(resolver->resolve(url), UNO_QUERY_THROW);
            Watchdog.Disarm();
            break;
        } catch (const connection::NoConnectException&) {
        } catch (const connection::ConnectionSetupException&) {
        } catch (const uno::Exception&) {
        }
        const bool timedOut = Watchdog.Disarm();
        if (timedOut || clock.elapsed() > StartSeconds * 1000) {
            qCWarning(LogOffice).noquote()
                << QStringLiteral(
                       "LibreOffice Calc не ответил за %1 с после запуска и "
                       "остановлен")
                       .arg(StartSeconds);
            Process.Kill();
            Fail(QStringLiteral("LibreOffice Calc не ответил за %1 с после запуска и был "
                                "остановлен. %2")
                     .arg(StartSeconds)
                     .arg(AgainLater()));
        }
        // Gone for a while: it ended. (Just after the start it may not show yet, and an office
        // that handed the work over to one already running for the same user ends at once,
        // while that one opens the pipe.)
        if (Process.Alive()) lastSeen = clock.elapsed();
        if (clock.elapsed() - lastSeen > kGoneMilliseconds) {
            Fail(
                QStringLiteral("LibreOffice Calc завершился при запуске. Бланки не заполнены. "
                               "Повторите экспорт; если это повторяется, проверьте, что "
                               "установлен пакет libreoffice-calc."));
        }
        QThread::msleep(100);
    }
    // Connected to the office started, or to one that took the work over from it.
    Owned = Process.Alive();
    Desktop = Call("Desktop", QStringLiteral("Не удалось запустить LibreOffice Calc"),
                   [&] { return frame::Desktop::create(Context); });
}

namespace libreoffice {

sal_Int32 LaidOutHeight(const TLibreOfficeState& state, const Reference<beans::XPropertySet>& from,
                        sal_Int32 width, const OUString& text, float charHeight) {
    Sequence<beans::PropertyValue> args(1);
    args.getArray()[0].Name = "Hidden";
    args.getArray()[0].Value <<= true;
    const Reference<lang::XComponent> scratch =
        state.Desktop->loadComponentFromURL("private:factory/scalc", "_blank", 0, args);
    struct TClose {
        Reference<lang::XComponent> Document;
        ~TClose() {
            try {
                Reference<util::XCloseable>(Document, UNO_QUERY_THROW)->close(true);
            } catch (const uno::Exception&) {
            }
        }
    } closing{scratch};
    Reference<table::XColumnRowRange> grid(state.Sheets(scratch)->getByIndex(0), UNO_QUERY_THROW);
    Reference<beans::XPropertySet>(grid->getColumns()->getByIndex(0), UNO_QUERY_THROW)
        ->setPropertyValue("Width", Any(width));
    Reference<table::XCellRange> cells(grid, UNO_QUERY_THROW);
    const Reference<table::XCell> target = cells->getCellByPosition(0, 0);
    const Reference<beans::XPropertySet> to(target, UNO_QUERY_THROW);
    for (const char* name :
         {"CharFontName", "CharHeight", "CharWeight", "CharPosture", "ParaIndent", "ParaLeftMargin",
          "ParaRightMargin", "ParaTopMargin", "ParaBottomMargin", "HoriJustify"})
        to->setPropertyValue(OUString::createFromAscii(name),
                             from->getPropertyValue(OUString::createFromAscii(name)));
    if (charHeight > 0) to->setPropertyValue("CharHeight", Any(charHeight));
    to->setPropertyValue("IsTextWrapped", Any(true));
    Reference<text::XText>(target, UNO_QUERY_THROW)->setString(text);
    const Reference<beans::XPropertySet> row(grid->getRows()->getByIndex(0), UNO_QUERY_THROW);
    row->setPropertyValue("OptimalHeight", Any(true));
    sal_Int32 height = 0;
    row->getPropertyValue("Height") >>= height;
    return height;
}

}  // namespace libreoffice

namespace {

TLibreOfficeState::TCellLayout ReadCellLayout(const Reference<sheet::XSpreadsheet>& sheet,
                                              const Reference<table::XCell>& cell) {
    TLibreOfficeState::TCellLayout layout;
    const Reference<beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
    properties->getPropertyValue("IsTextWrapped") >>= layout.Wrapped;
    if (!layout.Wrapped) return layout;
    const Reference<sheet::XSheetCellCursor> cursor =
        sheet->createCursorByRange(Reference<sheet::XSheetCellRange>(cell, UNO_QUERY_THROW));
    cursor->collapseToMergedArea();
    awt::Size area;
    Reference<beans::XPropertySet>(cursor, UNO_QUERY_THROW)->getPropertyValue("Size") >>= area;
    layout.Width = area.Width;
    layout.Height = area.Height;
    properties->getPropertyValue("CharHeight") >>= layout.Size;
    return layout;
}

// A text that wraps in its area keeps the template's size while the area holds it. One that the
// area cannot hold (a firm name far longer than any the form is drawn for) is set smaller, half
// a point at a time, until it fits: the office neither shrinks a wrapped text itself nor shows
// what runs past its area, and no text of the form may be cut. Only a text long enough that it
// may not fit is measured.
void FitWrappedText(const TLibreOfficeState& state, const TLibreOfficeState::TCellLayout& layout,
                    const Reference<table::XCell>& cell, const OUString& text) {
    if (!layout.Wrapped || text.isEmpty() || layout.Size <= 0 || layout.Width <= 0 ||
        layout.Height <= 0)
        return;
    // A character is at most about an em wide and a line about 1.25 em high (1 pt = 35.28
    // 1/100 mm): a text whose characters, an em each, fill one line of an area of a line or more
    // fits, and so does one that fills no more than its lines but one (what wrapping leaves
    // empty at the lines' ends is less than a line).
    const double em = layout.Size * 35.28;
    const double lines = std::floor(layout.Height / (1.25 * em));
    const double width = double(text.getLength()) * em;
    if (lines >= 1 && (width <= layout.Width || width <= (lines - 1) * layout.Width)) return;
    const Reference<beans::XPropertySet> properties(cell, UNO_QUERY_THROW);
    for (float smaller = layout.Size; smaller >= 1.0f; smaller -= 0.5f) {
        if (LaidOutHeight(state, properties, layout.Width, text, smaller) <= layout.Height) {
            if (smaller < layout.Size) properties->setPropertyValue("CharHeight", Any(smaller));
            return;
        }
    }
    properties->setPropertyValue("CharHeight", Any(1.0f));
}

class TLibreOfficeApplication : public TSpreadsheetApplication {
public:
    explicit TLibreOfficeApplication(std::shared_ptr<TLibreOfficeState> state)
        : FState(std::move(state)) {}

    void WorkBooksOpen(const QString& path) override {
        const QString what = QStringLiteral("Не удалось открыть шаблон %1").arg(path);
        FState->Call("Workbooks.Open", what, [&] {
            // Opened as a template: each export fills a new untitled workbook made from it, so
            // the template is neither locked nor ever saved over, and two exports never share
            // one document.
            Sequence<beans::PropertyValue> args(3);
            args.getArray()[0].Name = "Hidden";
            args.getArray()[0].Value <<= true;
            args.getArray()[1].Name = "MacroExecutionMode";
            args.getArray()[1].Value <<= document::MacroExecMode::NEVER_EXECUTE;
            args.getArray()[2].Name = "AsTemplate";
            args.getArray()[2].Value <<= true;
            const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
            FDocument = FState->Desktop->loadComponentFromURL(ToOUString(url), "_blank", 0, args);
            if (!FDocument.is()) Fail(what);
            FState->LastDocument = FDocument;
            const QFileInfo file(path);
            FTemplate = QStringLiteral("%1\n%2\n%3")
                            .arg(file.absoluteFilePath())
                            .arg(file.size())
                            .arg(file.lastModified().toMSecsSinceEpoch());
            Reference<frame::XModel> model(FDocument, UNO_QUERY_THROW);
            FView.set(model->getCurrentController(), UNO_QUERY_THROW);
            RestoreCurrentCells(path);
        });
    }

    void SheetsItemActivate(int number) override {
        FState->Call("Sheets.Item.Activate", QStringLiteral("Лист %1 не выбран").arg(number), [&] {
            const Reference<container::XIndexAccess> sheets = FState->Sheets(FDocument);
            if (number < 1 || number > sheets->getCount())
                Fail(QStringLiteral("В шаблоне нет листа %1 (листов: %2)")
                         .arg(number)
                         .arg(sheets->getCount()));
            FSheet.set(sheets->getByIndex(number - 1), UNO_QUERY_THROW);
            FSheetNumber = number;
            FView->setActiveSheet(FSheet);
        });
    }

    void RangeValue(const QString& address, const QString& text) override {
        FState->Call("Range.Value", QStringLiteral("Ячейка %1 не заполнена").arg(address), [&] {
            Reference<table::XCellRange> range(FSheet, UNO_QUERY_THROW);
            const Reference<table::XCell> cell =
                range->getCellRangeByName(ToOUString(address))->getCellByPosition(0, 0);
            Reference<text::XText> cellText(cell, UNO_QUERY_THROW);
            cellText->setString(ToOUString(text));  // literal text, never a formula
            std::map<std::pair<int, QString>, TLibreOfficeState::TCellLayout>& cells =
                FState->Layouts[FTemplate];
            auto known = cells.find({FSheetNumber, address});
            if (known == cells.end())
                known = cells
                            .emplace(std::make_pair(FSheetNumber, address),
                                     ReadCellLayout(FSheet, cell))
                            .first;
            FitWrappedText(*FState, known->second, cell, ToOUString(text));
        });
    }

    // Does the same as RangeValue here, so the hook sees this call under the name "Range.Value"
    // too.
    void RangeWrite(const QString& address, const QString& text) override {
        RangeValue(address, text);
    }

    // Does not use the office's own paste. The picture is read from this program's clipboard, sent
    // over the connection as PNG and placed as a graphic shape at the current cell of the active
    // sheet.
    void ActiveSheetPaste() override {
        FState->Call("ActiveSheet.Paste", QStringLiteral("Рисунок QR-кода не вставлен"), [&] {
            const QImage picture = QGuiApplication::clipboard()->image();
            if (picture.isNull()) Fail(QStringLiteral("В буфере обмена нет рисунка QR-кода"));
            // PNG loses nothing, so the code's modules keep their sharp edges.
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            Sequence<sal_Int8> bytes(reinterpret_cast<const sal_Int8*>(png.constData()),
                                     static_cast<sal_Int32>(png.size()));
            Sequence<beans::PropertyValue> media(1);
            media.getArray()[0].Name = "InputStream";
            // The stream is created in the office's context, so the bytes travel over once and the
            // graphic provider there reads them locally.
            media.getArray()[0].Value <<=
                io::SequenceInputStream::createStreamFromSequence(FState->Context, bytes);
            const Reference<graphic::XGraphic> graphic =
                graphic::GraphicProvider::create(FState->Context)->queryGraphic(media);

            // The shape comes from the document that is to hold it, not from a general service.
            Reference<lang::XMultiServiceFactory> factory(FDocument, UNO_QUERY_THROW);
            Reference<drawing::XShape> shape(
                factory->createInstance("com.sun.star.drawing.GraphicObjectShape"),
                UNO_QUERY_THROW);
            Reference<beans::XPropertySet>(shape, UNO_QUERY_THROW)
                ->setPropertyValue("Graphic", Any(graphic));
            DrawPage()->add(shape);
            // A bitmap pasted at 96 pixels an inch, at the sheet's current cell. A code of more
            // than 60 mm a side (a bag with long texts) is scaled down to that, so that it stays
            // in the place that the voucher has for it.
            constexpr qint64 kMostSide = 6000;  // 1/100 mm
            // A picture 200 pixels wide becomes 200 * 2540 / 96 = 5291, about 52.9 mm, and keeps
            // that size. The multiplication comes first so that the integer division loses less
            // than one unit.
            qint64 width = qint64(picture.width()) * 2540 / 96;
            qint64 height = qint64(picture.height()) * 2540 / 96;
            // The longer side is kept in `side`, so both lengths are scaled by the same ratio even
            // after `width` has changed. A picture of 300 by 150 pixels measures 7937 by 3968 and
            // becomes 6000 by 2999.
            if (const qint64 side = std::max(width, height); side > kMostSide) {
                width = width * kMostSide / side;
                height = height * kMostSide / side;
            }
            shape->setSize(awt::Size(sal_Int32(width), sal_Int32(height)));
            shape->setPosition(SelectionPosition());
        });
    }

    // Counts the shapes on the sheet's draw page. A shape just pasted is the last one, so the
    // count is also its index for ActiveSheetShapesItemSelect.
    int ActiveSheetShapesCount() override {
        return FState->Call("ActiveSheet.Shapes.Count",
                            QStringLiteral("Рисунки листа не сосчитаны"),
                            [&] { return int(DrawPage()->getCount()); });
    }

    // Indexes count from 1. One outside the page makes the office throw, which reaches the
    // operator as the message for this picture. The shape is also kept in FShape for the moves
    // that follow.
    void ActiveSheetShapesItemSelect(int index) override {
        FState->Call(
            "ActiveSheet.Shapes.Item.Select", QStringLiteral("Рисунок %1 не выбран").arg(index),
            [&] {
                FShape.set(DrawPage()->getByIndex(index - 1), UNO_QUERY_THROW);
                Reference<view::XSelectionSupplier>(FView, UNO_QUERY_THROW)->select(Any(FShape));
            });
    }

    // The increment is in points and moves the shape to the right, or to the left when negative.
    void SelectionShapeRangeIncrementLeft(int increment) override {
        FState->Call("Selection.ShapeRange.IncrementLeft", QStringLiteral("Рисунок не сдвинут"),
                     [&] { Move(increment, 0); });
    }
    // The increment is in points and moves the shape down, or up when negative.
    void SelectionShapeRangeIncrementTop(int increment) override {
        FState->Call("Selection.ShapeRange.IncrementTop", QStringLiteral("Рисунок не сдвинут"),
                     [&] { Move(0, increment); });
    }

    // Shows the window that was loaded hidden and brings it to the front. With neither an X11 nor
    // a Wayland display set it returns quietly, so the export still succeeds without a screen.
    void SetVisible(bool visible) override {
        FState->Call("Visible", QStringLiteral("Окно LibreOffice не показано"), [&] {
            Reference<frame::XController> controller(FView, UNO_QUERY_THROW);
            const Reference<awt::XWindow> window = controller->getFrame()->getContainerWindow();
            // Without a display the office runs headless: there is no window to show.
            if (qEnvironmentVariableIsEmpty("DISPLAY") &&
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                return;
            window->setVisible(visible);
            if (visible) {
                // Not every window offers the top window interface; without it the window is shown
                // but not raised.
                const Reference<awt::XTopWindow> top(window, UNO_QUERY);
                if (top.is()) top->toFront();
            }
        });
    }

    void ActiveWorkBookExportAsFixedFormat(const QString& path) override {
        FState->Call("ActiveWorkBook.ExportAsFixedFormat",
                     QStringLiteral("PDF-файл %1 не записан").arg(path), [&] {
                         // A copy through the PDF filter: the document keeps no location.
                         Sequence<beans::PropertyValue> args(2);
                         args.getArray()[0].Name = "FilterName";
                         args.getArray()[0].Value <<= OUString("calc_pdf_Export");
                         args.getArray()[1].Name = "Overwrite";
                         args.getArray()[1].Value <<= true;
                         Reference<frame::XStorable>(FDocument, UNO_QUERY_THROW)
                             ->storeToURL(
                                 ToOUString(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)),
                                 args);
                     });
    }

    // Does nothing without a document, so a second call has no effect. It throws no
    // EOperatorError, because it runs after a failure whose own message is the one to be reported.
    void CloseUnsaved() override {
        if (!FDocument.is()) return;
        // After a failure: the office may be gone or stuck, and nothing more is to be said.
        try {
            // Closing goes through Call as well, so an office that is stuck holds the program up
            // no longer than the time limit.
            FState->Call("Close", QStringLiteral("Книга не закрыта"), [&] {
                try {
                    // Passing true hands the duty to close over to whoever objects. If there is an
                    // objection, the document is disposed of directly.
                    Reference<util::XCloseable>(FDocument, UNO_QUERY_THROW)->close(true);
                } catch (const util::CloseVetoException&) {
                    FDocument->dispose();
                }
            });
        } catch (const EOperatorError&) {
        }
        // LastDocument is cleared only if it is still this document; a later application may have
        // put its own there.
        if (FState->LastDocument == FDocument) FState->LastDocument.clear();
        FDocument.clear();
    }

private:
    // A document loaded hidden gets a fresh view with A1 current on every sheet; the workbook's
    // own current cells, where a paste lands, are read from the file and given back to the view.
    void RestoreCurrentCells(const QString& path) {
        const std::optional<TWorkbookView> stored = ReadWorkbookView(path);
        // Without a readable view the sheets keep A1 as their current cell and the export goes on.
        if (!stored) return;
        const Reference<container::XIndexAccess> sheets = FState->Sheets(FDocument);
        // The two counts come from different readers, the office and the file, so the loop stops
        // at the smaller one.
        const int count = std::min<int>(sheets->getCount(), int(stored->CurrentCells.size()));
        Reference<view::XSelectionSupplier> selection(FView, UNO_QUERY_THROW);
        for (int i = 0; i < count; ++i) {
            const TCellPosition cell = stored->CurrentCells[std::size_t(i)];
            // A1 is already current in a fresh view, so that sheet needs no calls to the office.
            if (cell == TCellPosition{}) continue;
            Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(i), UNO_QUERY_THROW);
            // A selection applies to the active sheet, so the sheet has to be brought forward
            // before its cell is selected.
            FView->setActiveSheet(sheet);
            selection->select(
                Any(sheet->getCellRangeByPosition(cell.Column, cell.Row, cell.Column, cell.Row)));
        }
        // The loop leaves the last sheet it visited active, so the workbook's own active sheet is
        // restored at the end.
        if (stored->ActiveSheet < sheets->getCount())
            FView->setActiveSheet(Reference<sheet::XSpreadsheet>(
                sheets->getByIndex(stored->ActiveSheet), UNO_QUERY_THROW));
    }

    Reference<drawing::XDrawPage> DrawPage() const {
        Reference<drawing::XDrawPageSupplier> supplier(FSheet, UNO_QUERY_THROW);
        return supplier->getDrawPage();
    }

    // The upper left corner of the view's selection in hundredths of a millimetre. A selection
    // that has no position gives the corner of the sheet, 0, 0.
    awt::Point SelectionPosition() const {
        awt::Point at(0, 0);
        Reference<beans::XPropertySet> selection(
            Reference<view::XSelectionSupplier>(FView, UNO_QUERY_THROW)->getSelection(), UNO_QUERY);
        if (selection.is()) {
            try {
                selection->getPropertyValue("Position") >>= at;
            } catch (const beans::UnknownPropertyException&) {
            }
        }
        return at;
    }

    // The export moves the shape it has just selected (ActiveSheetShapesItemSelect, which has
    // it or throws).
    void Move(int rightPoints, int downPoints) {
        Q_ASSERT_X(FShape.is(), "Move", "a shape is moved before one is selected");
        awt::Point at = FShape->getPosition();
        // Multiplied before dividing: 10 points give 25400 / 72 = 352, while 2540 / 72 taken first
        // would give 35 a point and 350 in all.
        at.X += rightPoints * kHundredthMmPerPoint100 / 72;
        at.Y += downPoints * kHundredthMmPerPoint100 / 72;
        FShape->setPosition(at);
    }

    std::shared_ptr<TLibreOfficeState> FState;
    Reference<lang::XComponent> FDocument;
    Reference<sheet::XSpreadsheetView> FView;
    Reference<sheet::XSpreadsheet> FSheet;
    int FSheetNumber = 0;
    // The template as the layouts of its cells know it: its path, size and time of change.
    QString FTemplate;
    // The shape selected last, which the two increment calls move.
    Reference<drawing::XShape> FShape;
};

}  // namespace

TLibreOfficeLauncher::TLibreOfficeLauncher() : FState(std::make_shared<TLibreOfficeState>()) {}

// Drops the launcher's share of the state. The state itself goes when the last application holding
// it has gone too.
TLibreOfficeLauncher::~TLibreOfficeLauncher() = default;

std::unique_ptr<TSpreadsheetApplication> TLibreOfficeLauncher::CreateApplication() {
    // The operator may have quit the office since the last export, or it ended: then it is
    // started anew.
    if (FState->Desktop.is()) {
        try {
            FState->Call("Desktop", QStringLiteral("LibreOffice Calc не отвечает"),
                         [&] { FState->Desktop->getComponents(); });
        } catch (const EOperatorError&) {
            qCInfo(LogOffice) << "LibreOffice Calc с прошлого экспорта не отвечает: он будет "
                                 "запущен заново";
            FState->Forget();
        }
    }
    if (!FState->Desktop.is()) {
        const QString unoPath = qEnvironmentVariable("UNO_PATH");
        FState->ProgramFolder =
            unoPath.isEmpty() ? QStringLiteral("/usr/lib/libreoffice/program") : unoPath;
        FState->Start();
        qCInfo(LogOffice).noquote()
            << QStringLiteral("LibreOffice Calc запущен (%1)").arg(FState->ProgramFolder);
    }
    return std::make_unique<TLibreOfficeApplication>(FState);
}

// Stored in the shared state, so it also applies to applications that were created earlier.
void TLibreOfficeLauncher::SetBeforeOfficeCall(std::function<void(const char* call)> hook) {
    FState->BeforeCall = std::move(hook);
}

void TLibreOfficeLauncher::SetWhileStarting(std::function<void(int round)> hook) {
    FState->WhileStarting = std::move(hook);
}

// Both limits are in seconds. They apply from the next time the watchdog is armed and do not
// change one that is already running.
void TLibreOfficeLauncher::SetTimeouts(int startSeconds, int callSeconds) {
    FState->StartSeconds = startSeconds;
    FState->CallSeconds = callSeconds;
}

// Overrides the folder in which DisplayLess looks for window plug-ins; an empty text goes back to
// the program folder.
void TLibreOfficeLauncher::SetPluginFolder(const QString& folder) {
    FState->PluginFolder = folder;
}

QList<qint64> TLibreOfficeLauncher::OfficeProcessIds() const {
    return FState->Process.ProcessIds();
}
