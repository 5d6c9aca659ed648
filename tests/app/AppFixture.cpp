/*
 * Puts a register into a temporary folder, starts the program over it and drives its main window
 * with synthetic mouse and key events. A test calls StoreBags() first if it needs rows, then
 * Start(), which sets FW; the helpers that click rows or check the QR code work through FW and
 * need that start. Rows are written and read back with plain SQL on separate connections, so what
 * a test sees in the register does not pass through the program's own data layer.
 */
#include "AppFixture.h"

#include <gmock/gmock.h>

#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QUuid>

#include "ImageDecode.h"
#include "store/sqlite/RegisterFile.h"

// The parameters follow the column order of kInsert and StoredRows(). The package and the symbol
// are variants so that a test can pass an integer or, with QVariant(), a null.
BagRow Bag(const QString& bag, QVariant package, const QString& recipient, const QString& account,
           const QString& inn, QVariant symbol, const QString& name) {
    return {bag, package, recipient, account, inn, symbol, name};
}

void TypeKeys(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        // Printable ASCII goes as an ordinary key click. Anything else, such as 'П' (U+041F), is
        // sent as an unknown key that carries the character as its text. Control characters take
        // that second way too, so a Backspace has to be sent by the caller as a real key.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QStringList Texts(const BagRow& row) {
    QStringList texts;
    for (const QVariant& v : row) texts << (v.isValid() ? v.toString() : QString());
    return texts;
}

std::vector<QStringList> Texts(const std::vector<BagRow>& rows) {
    std::vector<QStringList> texts;
    for (const BagRow& row : rows) texts.push_back(Texts(row));
    return texts;
}

namespace {

// Runs `work` on a connection of its own to the register in `folder`.
template <typename Work>
void WithConnection(const QString& folder, Work&& work) {
    // A fresh name for each call keeps this connection apart from the program's own and from
    // earlier ones; adding a connection under a name in use would replace the old one.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // The file is called db.mdb but is opened with the SQLite driver.
        db.setDatabaseName(QDir(folder).filePath(QStringLiteral("db.mdb")));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        work(db);
        db.close();
    }
    // Qt wants no QSqlDatabase object left on a connection that is being removed, hence the inner
    // block, which destroys `db` first.
    QSqlDatabase::removeDatabase(name);
}

// The values are bound by position, so this list, the SELECT in StoredRows() and the arguments of
// Bag() must keep one order.
const char* const kInsert =
    "INSERT INTO Clients (\"Номер сумки\", \"Номер пакета\", \"Получатель\", \"Счет\", \"Инн\", "
    "\"Символ\", \"ФИО\") VALUES (?, ?, ?, ?, ?, ?, ?)";

}  // namespace

void AppFixture::SetUp() {
    ASSERT_TRUE(FDir.isValid());
    FCurrentDirectory.emplace(FDir.path());
    CreateRegister(FDir.path());
    SetMessageBoxes(&FBoxes);
}

void AppFixture::TearDown() {
    // The program goes first, while the recording boxes and its current directory are still in
    // place. The directory is left last, before FDir, destroyed with the fixture, removes the
    // folder.
    FProgram.reset();
    SetMessageBoxes(nullptr);
    FCurrentDirectory.reset();
}

void AppFixture::StoreBags(const std::vector<BagRow>& rows) {
    WithConnection(FDir.path(), [&](QSqlDatabase& db) {
        for (const BagRow& row : rows) {
            QSqlQuery q(db);
            ASSERT_TRUE(q.prepare(QString::fromUtf8(kInsert)));
            // An invalid QVariant is bound as SQL NULL. A row needs exactly seven values, one for
            // each placeholder.
            for (const QVariant& v : row) q.addBindValue(v);
            // A failed assertion leaves the lambda, so the rows after the refused one are not
            // stored.
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        }
    });
}

std::vector<BagRow> AppFixture::StoredRows() const {
    std::vector<BagRow> rows;
    WithConnection(FDir.path(), [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QStringLiteral(
            "SELECT \"Номер сумки\", \"Номер пакета\", \"Получатель\", \"Счет\", \"Инн\", "
            "\"Символ\", \"ФИО\" FROM Clients ORDER BY rowid")));
        while (q.next()) {
            BagRow row;
            // Qt returns a database null as a typed variant; it is turned into an invalid one
            // here, so that a row read back compares equal to a Bag() made with QVariant().
            for (int i = 0; i < 7; ++i)
                row.push_back(q.value(i).isNull() ? QVariant() : q.value(i));
            rows.push_back(row);
        }
    });
    return rows;
}

void AppFixture::Start() {
    FProgram = std::make_unique<TProgram>();
    FProgram->FirmFolder = FDir.path();
    ASSERT_TRUE(FProgram->Start()) << FBoxes.Texts().join(" | ").toStdString();
    // The day's backup of the register, begun once the window is shown, has ended before the
    // case goes on: its files and its message, if any, are there for every case alike.
    FProgram->WaitForBackup();
    // Not reached when the start fails: the assertion above returns first and FW stays null.
    FW = Form1;
    QApplication::setActiveWindow(FW);
    // An X display without a window manager shows the window but activates none.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        ASSERT_TRUE(QTest::qWaitForWindowActive(FW));
    else
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FW));
}

void AppFixture::ClickRow(int row) {
    QTableView* grid = FW->DBGrid1;
    // `row` counts from 0. The rectangle is in viewport coordinates, so the click goes to the
    // viewport and not to the grid, and the row has to be scrolled into view.
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

QPoint ThumbCenter(QScrollBar* bar) {
    // QScrollBar's own initStyleOption() is protected, so the option is filled by hand from the
    // bar's public state. The style needs the range, the page step and the position to place the
    // thumb.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()
        ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar)
        .center();
}

void DragThumb(QScrollBar* bar, int dy, int steps) {
    const QPoint from = ThumbCenter(bar);
    const QPoint to = from + QPoint(0, dy);
    QMouseEvent press(QEvent::MouseButtonPress, from, bar->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &press);
    for (int step = 1; step <= steps; ++step) {
        // Each point is reckoned from the start, so rounding does not add up and the last move
        // lands on `dy` exactly: dy = 10 in 4 steps gives 2, 5, 7 and 10.
        const QPoint at = from + QPoint(0, dy * step / steps);
        // A move has no button of its own, but the left one is reported as held; without that it
        // would be a hover and not a drag.
        QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(bar, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, bar->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &release);
}

void AppFixture::ExpectTheQrCodeOfBag(const QString& number) {
    const QString text = QString::fromStdU16String(FW->QRCode().Text());
    // The semicolon makes the number match whole: bag 10 does not pass when the code holds bag
    // 105.
    EXPECT_TRUE(text.startsWith("№ сумки:" + number + ";")) << text.toStdString();
    const auto decoded = DecodePicture(FW->pbPreview->grab().toImage());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_THAT(*decoded, ::testing::HasSubstr(number.toStdString()));
}

void AppFixture::Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void AppFixture::TypeInto(QWidget* widget, const QString& text) {
    widget->setFocus();
    // The End key drops a selection and puts the cursor last, so the text is appended to what the
    // field holds: "7" typed into "105" gives "1057".
    if (qobject_cast<QLineEdit*>(widget) != nullptr) QTest::keyClick(widget, Qt::Key_End);
    TypeKeys(widget, text);
}

QString AppFixture::FocusName() const {
    QWidget* focus = QApplication::focusWidget();
    // Empty both when nothing has the focus and when the focused widget has no name.
    return focus ? focus->objectName() : QString();
}
