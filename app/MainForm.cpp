#include "app/MainForm.h"

#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QShowEvent>
#include <QTabBar>
#include <initializer_list>

#include "app/CompactStyle.h"
#include "app/ProgramIcon.h"
#include "qr/QR_URL.h"
#include "qr/QR_Win1251.h"
#include "qrgraphics/QRGraphics.h"
#include "store/DataModuleUnit.h"
#include "ui/LocaleNumbers.h"
#include "ui/MessageBoxes.h"
#include "ui/TahomaFont.h"
#include "voucher/Reg.h"
#include "voucher/VoucherExport.h"

TForm1* Form1 = nullptr;

namespace {

// Windows' gradient inactive caption colour, the colour of the bag form panel.
const QColor kGradientInactiveCaption(215, 228, 242);

const QString kSymbolHint = QStringLiteral(
    "2 - Поступления от продажи товаров\n"
    "11 - Поступления от реализации платных услуг (выполненных работ) \n"
    "19 - Поступления на счета индивидуальных предпринимателей\n"
    "32 - Прочие поступления");

const QString kRecipientHint =
    QStringLiteral("Указывается точное краткое наименование организации (уточняйте в банке)");

QLabel* MakeCaption(QWidget* parent, const QString& name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(TahomaFont(15));
    label->setGeometry(geometry);
    label->setWordWrap(true);
    return label;
}

template <typename Control>
Control* Place(Control* control, const QString& name, QRect geometry) {
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(ApplicationTitle());
    setFont(TahomaFont(11));
    // Twice the symbol's size, as the window has always shown it.
    setWindowIcon(QIcon(QPixmap::fromImage(ProgramIcon(2 * ProgramIconModules()))));
    CreateControls();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    N2 = menuBar()->addAction(QStringLiteral("Добавить фирму"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = menuBar()->addAction(QStringLiteral("Экспорт в эксель"));
    N3->setObjectName(QStringLiteral("N3"));
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));

    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFixedSize(778, 547);
    setCentralWidget(ClientArea);

    // The bag form panel; its upper 16 pixels lie above the client area, so the coordinates of
    // its children are client coordinates plus 16 in y.
    Panel1 = Place(new QFrame(ClientArea), QStringLiteral("Panel1"), QRect(0, -16, 505, 377));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, kGradientInactiveCaption);
    Panel1->setPalette(panelPalette);

    Bevel1 = Place(new QFrame(Panel1), QStringLiteral("Bevel1"), QRect(8, 22, 257, 252));
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Bevel1->setLineWidth(1);

    Label1 = MakeCaption(Panel1, QStringLiteral("Label1"), QStringLiteral("Номер сумки"),
                         QRect(16, 31, 118, 19));
    Label2 = MakeCaption(Panel1, QStringLiteral("Label2"), QStringLiteral("Номер пакета"),
                         QRect(16, 65, 118, 19));
    Label3 = MakeCaption(Panel1, QStringLiteral("Label3"), QStringLiteral("Получатель"),
                         QRect(16, 99, 118, 19));
    Label4 = MakeCaption(Panel1, QStringLiteral("Label4"), QStringLiteral("Расчетный счет"),
                         QRect(16, 127, 90, 38));
    Label5 = MakeCaption(Panel1, QStringLiteral("Label5"), QStringLiteral("ИНН"),
                         QRect(16, 173, 118, 19));
    Label6 = MakeCaption(Panel1, QStringLiteral("Label6"), QStringLiteral("Символ"),
                         QRect(16, 207, 118, 19));
    Label7 = MakeCaption(Panel1, QStringLiteral("Label7"), QStringLiteral("ФИО"),
                         QRect(16, 241, 118, 19));

    DBEdit6 = Place(new TDBEdit(Panel1), QStringLiteral("DBEdit6"), QRect(136, 64, 121, 21));
    DBComboBox1 =
        Place(new TDBComboBox(Panel1), QStringLiteral("DBComboBox1"), QRect(136, 206, 121, 21));
    DBComboBox1->addItems({QStringLiteral("   "), QStringLiteral("2"), QStringLiteral("11"),
                           QStringLiteral("19"), QStringLiteral("32")});

    Button2 = Place(new QPushButton(QStringLiteral("Удалить"), Panel1), QStringLiteral("Button2"),
                    QRect(14, 288, 65, 33));
    Button1 = Place(new QPushButton(QStringLiteral("Сохранить"), Panel1), QStringLiteral("Button1"),
                    QRect(96, 288, 65, 33));
    Button3 = Place(new QPushButton(QStringLiteral("Добавить"), Panel1), QStringLiteral("Button3"),
                    QRect(178, 288, 65, 33));

    Label11 = Place(new QLabel(QStringLiteral("Label11"), Panel1), QStringLiteral("Label11"),
                    QRect(16, 330, 240, 16));
    Label11->setVisible(false);

    pgcQRDetails =
        Place(new QTabWidget(Panel1), QStringLiteral("pgcQRDetails"), QRect(268, 22, 233, 294));
    tsPreview = new QWidget;
    tsPreview->setObjectName(QStringLiteral("tsPreview"));
    tsEncodedData = new QWidget;
    tsEncodedData->setObjectName(QStringLiteral("tsEncodedData"));
    pgcQRDetails->addTab(tsPreview, QStringLiteral("просмотр"));
    pgcQRDetails->addTab(tsEncodedData, QStringLiteral("закодированная информация"));
    pgcQRDetails->setCurrentWidget(tsPreview);
    pbPreview = Place(new TPaintBox(tsPreview), QStringLiteral("pbPreview"), QRect(0, 0, 225, 253));
    pbPreview->OnPaint = [this](QPainter& canvas) { pbPreviewPaint(canvas); };
    lblQRMetrics = Place(new QLabel(QStringLiteral("lblQRMetrics"), tsPreview),
                         QStringLiteral("lblQRMetrics"), QRect(0, 253, 225, 16));
    lblQRMetrics->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lblQRMetrics->setAttribute(Qt::WA_TranslucentBackground);
    mmoEncodedData = Place(new QPlainTextEdit(tsEncodedData), QStringLiteral("mmoEncodedData"),
                           QRect(0, 0, 225, 269));
    mmoEncodedData->setReadOnly(true);
    mmoEncodedData->setFrameStyle(QFrame::NoFrame);
    mmoEncodedData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The edits that belong to the window itself, over the panel beside their captions.
    DBEdit1 = Place(new TDBEdit(ClientArea), QStringLiteral("DBEdit1"), QRect(136, 14, 121, 21));
    DBEdit1->setToolTip(QStringLiteral("Является уникальным "));
    DBEdit2 = Place(new TDBEdit(ClientArea), QStringLiteral("DBEdit2"), QRect(136, 82, 121, 21));
    DBEdit3 = Place(new TDBEdit(ClientArea), QStringLiteral("DBEdit3"), QRect(136, 119, 121, 21));
    DBEdit3->setMaxLength(20);
    DBEdit3->setToolTip(QStringLiteral("20 цифр"));
    DBEdit4 = Place(new TDBEdit(ClientArea), QStringLiteral("DBEdit4"), QRect(136, 156, 121, 21));
    DBEdit4->setToolTip(QStringLiteral("10 цифр"));
    DBEdit5 = Place(new TDBEdit(ClientArea), QStringLiteral("DBEdit5"), QRect(136, 224, 121, 21));

    StringGrid1 =
        Place(new TStringGrid(ClientArea), QStringLiteral("StringGrid1"), QRect(505, 0, 273, 361));
    StringGrid1->OnKeyPress = [this](QChar& key) { StringGrid1KeyPress(key); };
    StringGrid1->OnSelectCell = [this](int column, int row, bool& canSelect) {
        RunHandler([&] { StringGrid1SelectCell(column, row, canSelect); });
    };
    StringGrid1->OnSetEditText = [this](int column, int row, const QString& value) {
        RunHandler([&] { StringGrid1SetEditText(column, row, value); });
    };

    DBGrid1 = Place(new TDBGrid(ClientArea), QStringLiteral("DBGrid1"), QRect(0, 361, 777, 185));

    // Paddings narrow enough for every tab, column title and cell text to read in full.
    auto* compact = new TCompactStyle;
    compact->setParent(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{pgcQRDetails->tabBar(), DBGrid1,
                                                           DBGrid1->horizontalHeader(),
                                                           DBGrid1->verticalHeader(), StringGrid1})
        widget->setStyle(compact);
    pgcQRDetails->setUsesScrollButtons(false);
    pgcQRDetails->setElideMode(Qt::ElideNone);

    setTabOrder(DBGrid1, Button1);
    setTabOrder(Button1, DBComboBox1);
    setTabOrder(DBComboBox1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, pgcQRDetails);
    setTabOrder(pgcQRDetails, DBEdit6);
    setTabOrder(DBEdit6, DBEdit1);
    setTabOrder(DBEdit1, DBEdit2);
    setTabOrder(DBEdit2, DBEdit3);
    setTabOrder(DBEdit3, DBEdit4);
    setTabOrder(DBEdit4, StringGrid1);
    setTabOrder(StringGrid1, DBEdit5);

    // Each event runs its handler under the default error report.
    const auto handler = [this](void (TForm1::*method)()) {
        return [this, method] { RunHandler([this, method] { (this->*method)(); }); };
    };
    connect(Button1, &QPushButton::clicked, this, handler(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, handler(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, handler(&TForm1::Button3Click));
    connect(DBEdit1, &QLineEdit::textChanged, this, handler(&TForm1::DBEdit1Change));
    connect(DBEdit2, &QLineEdit::textChanged, this, handler(&TForm1::DBEdit2Change));
    connect(DBEdit3, &QLineEdit::textChanged, this, handler(&TForm1::DBEdit2Change));
    DBEdit3->OnKeyPress = [this](QObject* sender, QChar& key) { DBEdit3KeyPress(sender, key); };
    DBEdit4->OnKeyPress = [this](QObject* sender, QChar& key) { DBEdit3KeyPress(sender, key); };
    connect(DBGrid1, &TDBGrid::CellClick, this, handler(&TForm1::DBGrid1CellClick));
    connect(N2, &QAction::triggered, this, handler(&TForm1::N2Click));
    connect(N3, &QAction::triggered, this, handler(&TForm1::N3Click));
    // F5 reads the register again: the bags other desks stored since.
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setObjectName(QStringLiteral("RefreshShortcut"));
    refresh->setContext(Qt::WindowShortcut);
    connect(refresh, &QShortcut::activated, this, handler(&TForm1::RefreshRegister));

    // Fixed size: the client area plus the menu bar; placed at the top-left corner.
    const QSize size(778, 547 + menuBar()->sizeHint().height());
    setFixedSize(size);
    move(0, 0);
}

void TForm1::FormCreate() {
    DBComboBox1->setToolTip(kSymbolHint);
    DBEdit2->setToolTip(kRecipientHint);
    FQRCode = std::make_unique<TQRCodeGenerator>();
    FQRCode->SetEncoderClass(7, EncoderClassOf<TWin1251Encoder>());
    FQRCode->SetEncoderClass(6, EncoderClassOf<TURLEncoder>());
    SetUpCashGrid();
}

namespace {

struct Denomination {
    double Value;
    const char* Kind;
};

const Denomination kDenominations[15] = {
    {5000, "банкнота"}, {2000, "банкнота"}, {1000, "банкнота"}, {500, "банкнота"},
    {200, "банкнота"},  {100, "банкнота"},  {50, "банкнота"},   {10, "банкнота"},
    {25, "монета"},     {10, "монета"},     {5, "монета"},      {2, "монета"},
    {1, "монета"},      {0.5, "монета"},    {0.1, "монета"},
};

}  // namespace

void TForm1::SetUpCashGrid() {
    StringGrid1->SetDimensions(4, 17, 1, 1);
    StringGrid1->SetColumnWidths({50, 72, 72, 72});
    StringGrid1->SetRowHeights(20);
    StringGrid1->SetCell(0, 0, QStringLiteral("Номинал"));
    StringGrid1->SetCell(1, 0, QStringLiteral("Тип"));
    StringGrid1->SetCell(2, 0, QStringLiteral("Кол-во"));
    StringGrid1->SetCell(3, 0, QStringLiteral("Сумма"));
    for (int row = 1; row <= 15; ++row) {
        const Denomination& d = kDenominations[row - 1];
        StringGrid1->SetCell(0, row, FormatLocaleNumber(d.Value));
        StringGrid1->SetCell(1, row, QString::fromUtf8(d.Kind));
        StringGrid1->SetCell(2, row, QStringLiteral("0"));
    }
    StringGrid1->SetCell(2, 16, QStringLiteral("Итого"));
    StringGrid1->FitColumnsToTitles(TCompactStyle::kTextMargin);
}

void TForm1::StringGrid1KeyPress(QChar& key) {
    const bool passes = (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QChar(8);
    if (!passes) key = QChar();
}

void TForm1::StringGrid1SelectCell(int column, int, bool&) {
    // Only the count column is edited in place.
    StringGrid1->SetEditing(column != 1 && column != 3);
}

void TForm1::StringGrid1SetEditText(int, int, const QString&) {
    double total = 0;
    for (int row = 1; row <= 15; ++row) {
        const double sum = ReadLocaleNumber(StringGrid1->Cell(0, row)) *
                           ReadLocaleNumber(StringGrid1->Cell(2, row));
        StringGrid1->SetCell(3, row, FormatLocaleNumber(sum));
        total += ReadLocaleNumber(StringGrid1->Cell(3, row));
    }
    StringGrid1->SetCell(3, 16, FormatLocaleNumber(total));
    QRRefresh();
}

void TForm1::BindDataSource(TDataSource* source) {
    DBEdit1->SetDataField(QStringLiteral("Номер сумки"));
    DBEdit6->SetDataField(QStringLiteral("Номер пакета"));
    DBEdit2->SetDataField(QStringLiteral("Получатель"));
    DBEdit3->SetDataField(QStringLiteral("Счет"));
    DBEdit4->SetDataField(QStringLiteral("Инн"));
    DBComboBox1->SetDataField(QStringLiteral("Символ"));
    DBEdit5->SetDataField(QStringLiteral("ФИО"));
    // The controls without a change handler are linked first, so that when a record is shown
    // the edits whose changes rebuild the QR code find the whole record already in the form.
    DBGrid1->SetDataSource(source);
    DBComboBox1->SetDataSource(source);
    DBEdit6->SetDataSource(source);
    DBEdit4->SetDataSource(source);
    DBEdit5->SetDataSource(source);
    DBEdit1->SetDataSource(source);
    DBEdit2->SetDataSource(source);
    DBEdit3->SetDataSource(source);
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) RunHandler([this] { FormShow(); });
}

void TForm1::FormShow() {
    ApplyDescriptionRule();
}

void TForm1::ApplyDescriptionRule() {
    switch (DBComboBox1->currentIndex()) {
        case 1:
            Label11->setText(QStringLiteral("Поступления от продажи товаров"));
            break;
        case 2:
            Label11->setText(
                QStringLiteral("Поступления от реализации платных услуг (выполненных работ)"));
            break;
        case 3:
            Label11->setText(
                QStringLiteral("Поступления на счета индивидуальных предпринимателей"));
            break;
        case 4:
            Label11->setText(QStringLiteral("Прочие поступления"));
            break;
        default:
            Label11->setText(QString());
            break;  // no symbol, or none shown
    }
}

void TForm1::Button1Click() {
    TADOTable* table = Form2->ADOTable1;
    if (!table->Modified()) return;
    if (DBEdit1->text().isEmpty()) {
        ShowMessage(QStringLiteral("Введите номер сумки"));
        DBEdit1->setFocus();
    }
    if (DBEdit6->text().isEmpty()) {
        ShowMessage(QStringLiteral("Введите номер сейф-пакета"));
        DBEdit6->setFocus();
    }
    if (DBEdit3->text().size() != 20) ShowMessage(QStringLiteral("Проверьте номер счета"));
    if (DBEdit4->text().size() != 10) ShowMessage(QStringLiteral("Проверьте номер ИНН"));
    if (DBEdit2->text().isEmpty()) {
        ShowMessage(QStringLiteral("Введите получателя"));
        DBEdit2->setFocus();
    }
    QRRefresh();
    table->Post();
    ApplyDescriptionRule();
}

void TForm1::Button2Click() {
    Form2->ADOTable1->Delete();
}

void TForm1::Button3Click() {
    Form2->ADOTable1->Insert();
}

void TForm1::DBEdit1Change() {
    QRRefresh();
}

void TForm1::DBEdit2Change() {
    QRRefresh();
}

void TForm1::DBEdit3KeyPress(QObject*, QChar& key) {
    const QChar separator = QLocale().decimalPoint().front();
    const bool passes =
        (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QChar(8) || key == separator;
    if (!passes) key = QChar();
}

void TForm1::DBGrid1CellClick() {
    ApplyDescriptionRule();
    QRRefresh();
}

void TForm1::RefreshRegister() {
    Form2->ADOTable1->Refresh();
    ApplyDescriptionRule();
    QRRefresh();
}

void TForm1::N2Click() {
    Form4->exec();
}

namespace {

// The export's view of the program: the firm window, the current record, the hidden symbol
// description and the cash count, each read when the export asks.
class TWindowVoucherSource : public TVoucherSource {
public:
    explicit TWindowVoucherSource(TForm1& window) : FW(window) {}
    QString FirmName() const override { return Form4->Edit1->text(); }
    QString FirmAccount() const override { return Form4->Edit2->text(); }
    QString BagNumber() const override { return Form2->ADOTable1WideStringField->AsString(); }
    QString Recipient() const override { return Form2->ADOTable1WideStringField2->AsString(); }
    QString Account() const override { return Form2->ADOTable1WideStringField3->AsString(); }
    QString Inn() const override { return Form2->ADOTable1WideStringField4->AsString(); }
    QString FullName() const override { return Form2->ADOTable1WideStringField5->AsString(); }
    QString CashSymbol() const override { return Form2->ADOTable1IntegerField->AsString(); }
    QString SymbolDescription() const override { return FW.Label11->text(); }
    QString Total() const override { return FW.StringGrid1->Cell(3, 16); }
    QString Denomination(int row) const override { return FW.StringGrid1->Cell(0, row); }
    QString Count(int row) const override { return FW.StringGrid1->Cell(2, row); }
    QString RowSum(int row) const override { return FW.StringGrid1->Cell(3, row); }
    const TQRCodeGenerator& QRCode() const override { return FW.QRCode(); }
    QDate Today() const override { return QDate::currentDate(); }

private:
    TForm1& FW;
};

// A program built without a spreadsheet backend stops the export where it would start one and
// says what it lacks.
class TNoSpreadsheet : public TSpreadsheetLauncher {
public:
    std::unique_ptr<TSpreadsheetApplication> CreateApplication() override {
        throw std::runtime_error(
            "Бланки не заполнены: программа собрана без LibreOffice Calc. Установите пакеты "
            "libreoffice-calc и libreoffice-dev и соберите программу заново (./run.sh).");
    }
};

}  // namespace

void TForm1::SetSpreadsheetLauncher(TSpreadsheetLauncher* launcher) {
    FLauncher = launcher;
}

void TForm1::N3Click() {
    static TNoSpreadsheet none;
    const TWindowVoucherSource source(*this);
    const QString folder =
        TemplateFolder.isEmpty() ? QCoreApplication::applicationDirPath() : TemplateFolder;
    ExportVouchers(source, FLauncher != nullptr ? *FLauncher : none,
                   {QDir(folder).filePath(QStringLiteral("temp.xls")), QStringLiteral("QR.bmp")});
}

namespace {

// A field as one line of the payload: a line break inside it (a text brought over from another
// register, or pasted) would otherwise start a line of its own, such as a forged "Сумма:".
QString PayloadField(QString text) {
    return text.replace(u'\r', u' ').replace(u'\n', u' ');
}

}  // namespace

QString TForm1::BagPayload() const {
    const QString symbol =
        DBComboBox1->currentIndex() >= 0 ? DBComboBox1->currentText() : QString();
    const QString end = QStringLiteral(";\r\n");
    return QStringLiteral("№ сумки:") + PayloadField(DBEdit1->text()) + end +
           QStringLiteral("№ пакета:") + PayloadField(DBEdit6->text()) + end +
           QStringLiteral("Получатель:") + PayloadField(DBEdit2->text()) + end +
           QStringLiteral("Транзитный счет:") + PayloadField(DBEdit3->text()) + end +
           QStringLiteral("Сумма:") + PayloadField(StringGrid1->Cell(3, 16)) +
           QStringLiteral(" руб.;\r\n") + QStringLiteral("Кассовый символ:") +
           PayloadField(symbol) + end;
}

void TForm1::BuildBagPayload() {
    // The preview is repainted at once on every way out, a refused payload included.
    struct RepaintOnExit {
        QWidget* Box;
        ~RepaintOnExit() { Box->repaint(); }
    } repaint{pbPreview};
    FQRCode->BeginChanges();
    FQRCode->SetText(BagPayload().toStdU16String());
    FQRCode->EndChanges(true);
    const int quiet = 2 * FQRCode->QuietZoneWidth();
    lblQRMetrics->setText(QStringLiteral("%1x%2 (%3x%4)")
                              .arg(FQRCode->ColumnCount())
                              .arg(FQRCode->RowCount())
                              .arg(FQRCode->ColumnCount() - quiet)
                              .arg(FQRCode->RowCount() - quiet));
}

void TForm1::QRRefresh() {
    BuildBagPayload();
    mmoEncodedData->setPlainText(QString::fromStdU16String(FQRCode->EncodedText()));
}

void TForm1::pbPreviewPaint(QPainter& canvas) {
    canvas.setPen(QColor(0, 0, 0));
    canvas.setBrush(QColor(255, 255, 255));
    PaintQRCode(canvas, {0, 0, pbPreview->width(), pbPreview->height()}, *FQRCode, 0,
                QRDrawingMode::DrawRegion, kKeepSquare);
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    if (OnPaint) RunHandler([&] { OnPaint(canvas); });
}
