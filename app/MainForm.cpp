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
#include <QStatusBar>
#include <QTabBar>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

#include "app/BagHistoryWindow.h"
#include "app/ProgramIcon.h"
#include "app/Reg.h"
#include "app/controls/CompactStyle.h"
#include "errors/OperatorError.h"
#include "qr/QR_URL.h"
#include "qr/QR_Win1251.h"
#include "qrgraphics/QRGraphics.h"
#include "store/DataModuleUnit.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "ui/LocaleNumbers.h"
#include "ui/MessageBoxes.h"
#include "ui/TahomaFont.h"
#include "voucher/VoucherArchive.h"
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

// Where a control lies: its parent.
enum class TPlace {
    Client,   // the window's client area
    Panel,    // the bag form panel Panel1, whose top lies 16 pixels above the client area: its
              // coordinates are client coordinates plus 16 in y
    Pane,     // a page of the QR pane pgcQRDetails, laid out by the pane, titled by its caption
    Preview,  // the page tsPreview
    Encoded,  // the page tsEncodedData
};
using enum TPlace;

// The form's member that holds a control; its type is the control's class.
template <typename Control>
using TMemberOf = Control* TForm1::*;
using TControlMember =
    std::variant<TMemberOf<QFrame>, TMemberOf<QLabel>, TMemberOf<TDBEdit>, TMemberOf<TDBComboBox>,
                 TMemberOf<QPushButton>, TMemberOf<QTabWidget>, TMemberOf<QWidget>,
                 TMemberOf<TPaintBox>, TMemberOf<QPlainTextEdit>, TMemberOf<TStringGrid>,
                 TMemberOf<TDBGrid>>;

struct TControlRow {
    TControlMember Member;
    QStringView Name;
    TPlace Place;
    QRect Rect;                // left, top, width, height in the parent's coordinates
    QStringView Caption = {};  // the text it shows; empty: none
    int FontHeight = 0;        // Tahoma of this height in pixels; 0: the window's font
};

constexpr int kCaptionFont = 15;  // Tahoma 11 points

// The window's controls in the order they are made, each lying over those made before it.
// KVIRT_CONTROL(X): the member X, named "X".
#define KVIRT_CONTROL(name) &TForm1::name, u"" #name
// clang-format off
constexpr TControlRow kControls[] = {
    // The bag form: the fields' frame, the captions, the two edits and the buttons of the panel,
    // the hidden description of the cash symbol.
    {KVIRT_CONTROL(Panel1),         Client,  {0, -16, 505, 377}},
    {KVIRT_CONTROL(Bevel1),         Panel,   {8, 22, 257, 252}},
    {KVIRT_CONTROL(Label1),         Panel,   {16, 31, 118, 19},   u"Номер сумки",    kCaptionFont},
    {KVIRT_CONTROL(Label2),         Panel,   {16, 65, 118, 19},   u"Номер пакета",   kCaptionFont},
    {KVIRT_CONTROL(Label3),         Panel,   {16, 99, 118, 19},   u"Получатель",     kCaptionFont},
    {KVIRT_CONTROL(Label4),         Panel,   {16, 127, 90, 38},   u"Расчетный счет", kCaptionFont},
    {KVIRT_CONTROL(Label5),         Panel,   {16, 173, 118, 19},  u"ИНН",            kCaptionFont},
    {KVIRT_CONTROL(Label6),         Panel,   {16, 207, 118, 19},  u"Символ",         kCaptionFont},
    {KVIRT_CONTROL(Label7),         Panel,   {16, 241, 118, 19},  u"ФИО",            kCaptionFont},
    {KVIRT_CONTROL(DBEdit6),        Panel,   {136, 64, 121, 21}},
    {KVIRT_CONTROL(DBComboBox1),    Panel,   {136, 206, 121, 21}},
    {KVIRT_CONTROL(Button2),        Panel,   {14, 288, 65, 33},   u"Удалить"},
    {KVIRT_CONTROL(Button1),        Panel,   {96, 288, 65, 33},   u"Сохранить"},
    {KVIRT_CONTROL(Button3),        Panel,   {178, 288, 65, 33},  u"Добавить"},
    {KVIRT_CONTROL(Label11),        Panel,   {16, 330, 240, 16},  u"Label11"},
    // The QR pane, on the panel to the right of the fields.
    {KVIRT_CONTROL(pgcQRDetails),   Panel,   {268, 22, 233, 294}},
    {KVIRT_CONTROL(tsPreview),      Pane,    {},                  u"просмотр"},
    {KVIRT_CONTROL(tsEncodedData),  Pane,    {},                  u"закодированная информация"},
    {KVIRT_CONTROL(pbPreview),      Preview, {0, 0, 225, 253}},
    {KVIRT_CONTROL(lblQRMetrics),   Preview, {0, 253, 225, 16},   u"lblQRMetrics"},
    {KVIRT_CONTROL(mmoEncodedData), Encoded, {0, 0, 225, 269}},
    // The edits that belong to the window itself, over the panel beside their captions.
    {KVIRT_CONTROL(DBEdit1),        Client,  {136, 14, 121, 21}},
    {KVIRT_CONTROL(DBEdit2),        Client,  {136, 82, 121, 21}},
    {KVIRT_CONTROL(DBEdit3),        Client,  {136, 119, 121, 21}},
    {KVIRT_CONTROL(DBEdit4),        Client,  {136, 156, 121, 21}},
    {KVIRT_CONTROL(DBEdit5),        Client,  {136, 224, 121, 21}},
    // The cash count grid along the right edge, the register grid across the bottom.
    {KVIRT_CONTROL(StringGrid1),    Client,  {505, 0, 273, 361}},
    {KVIRT_CONTROL(DBGrid1),        Client,  {0, 361, 777, 185}},
};
// clang-format on
#undef KVIRT_CONTROL

// The order of the Tab key: the register grid, the controls of the panel, the window's own.
constexpr TControlMember kTabOrder[] = {
    &TForm1::DBGrid1, &TForm1::Button1,      &TForm1::DBComboBox1, &TForm1::Button2,
    &TForm1::Button3, &TForm1::pgcQRDetails, &TForm1::DBEdit6,     &TForm1::DBEdit1,
    &TForm1::DBEdit2, &TForm1::DBEdit3,      &TForm1::DBEdit4,     &TForm1::StringGrid1,
    &TForm1::DBEdit5,
};

QWidget* ParentOf(const TForm1& form, TPlace place) {
    switch (place) {
        case Client:
            return form.ClientArea;
        case Panel:
            return form.Panel1;
        case Pane:
            return nullptr;  // the pane takes the page when it is added
        case Preview:
            return form.tsPreview;
        case Encoded:
            return form.tsEncodedData;
    }
    return nullptr;
}

// Makes the control of `row` into the form's member, named, placed and captioned.
template <typename Control>
Control* MakeControl(TForm1& form, TMemberOf<Control> member, const TControlRow& row) {
    auto* control = new Control(ParentOf(form, row.Place));
    form.*member = control;
    control->setObjectName(row.Name.toString());
    if (row.FontHeight != 0) control->setFont(TahomaFont(row.FontHeight));
    if (row.Place == Pane)
        form.pgcQRDetails->addTab(control, row.Caption.toString());
    else
        control->setGeometry(row.Rect);
    if constexpr (requires { control->setText(QString()); }) {
        if (!row.Caption.isEmpty()) control->setText(row.Caption.toString());
    } else {
        Q_ASSERT(row.Caption.isEmpty() || row.Place == Pane);
    }
    return control;
}

struct TMenuCommand {
    TMemberOf<QAction> Member;
    QStringView Name;
    QStringView Caption;
    void (TForm1::*Handler)();
};

// The menu: two commands without submenus.
constexpr TMenuCommand kMenu[] = {
    {&TForm1::N2, u"N2", u"Добавить фирму", &TForm1::N2Click},
    {&TForm1::N3, u"N3", u"Экспорт в эксель", &TForm1::N3Click},
};

// An event's handler, run under the default error report.
auto Reported(TForm1* form, void (TForm1::*handler)()) {
    return [form, handler] { RunHandler([form, handler] { (form->*handler)(); }); };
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
    CreateMenu();
    ClientArea = new QWidget(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setFixedSize(778, 547);
    setCentralWidget(ClientArea);

    for (const TControlRow& row : kControls)
        std::visit([&](auto member) { MakeControl(*this, member, row); }, row.Member);
    SetUpBagForm();
    SetUpQRPane();
    SetUpCashGridEvents();
    UseCompactStyle();
    SetUpRegisterGrid();
    QWidget* previous = nullptr;
    for (const TControlMember& member : kTabOrder) {
        QWidget* control = std::visit([this](auto m) -> QWidget* { return this->*m; }, member);
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }

    // Fixed size: the client area plus the menu bar; placed at the top-left corner.
    FixSize();
    move(0, 0);
}

void TForm1::FixSize() {
    const int status =
        JournalStatus != nullptr && !statusBar()->isHidden() ? statusBar()->sizeHint().height() : 0;
    setFixedSize(QSize(778, 547 + menuBar()->sizeHint().height() + status));
}

void TForm1::CreateMenu() {
    for (const TMenuCommand& command : kMenu) {
        QAction* action = menuBar()->addAction(command.Caption.toString());
        action->setObjectName(command.Name.toString());
        this->*command.Member = action;
        connect(action, &QAction::triggered, this, Reported(this, command.Handler));
    }
    menuBar()->setObjectName(QStringLiteral("MainMenu1"));
}

void TForm1::SetUpBagForm() {
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette panelPalette = Panel1->palette();
    panelPalette.setColor(QPalette::Window, kGradientInactiveCaption);
    Panel1->setPalette(panelPalette);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Bevel1->setLineWidth(1);
    // A caption too long for one line takes two ("Расчетный счет").
    for (QLabel* caption : {Label1, Label2, Label3, Label4, Label5, Label6, Label7})
        caption->setWordWrap(true);
    DBComboBox1->addItems({QStringLiteral("   "), QStringLiteral("2"), QStringLiteral("11"),
                           QStringLiteral("19"), QStringLiteral("32")});
    Label11->setVisible(false);
    DBEdit1->setToolTip(QStringLiteral("Является уникальным "));
    DBEdit3->setMaxLength(20);
    DBEdit3->setToolTip(QStringLiteral("20 цифр"));
    DBEdit4->setToolTip(QStringLiteral("10 цифр"));

    connect(Button1, &QPushButton::clicked, this, Reported(this, &TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, Reported(this, &TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, Reported(this, &TForm1::Button3Click));
    connect(DBEdit1, &QLineEdit::textChanged, this, Reported(this, &TForm1::DBEdit1Change));
    connect(DBEdit2, &QLineEdit::textChanged, this, Reported(this, &TForm1::DBEdit2Change));
    connect(DBEdit3, &QLineEdit::textChanged, this, Reported(this, &TForm1::DBEdit2Change));
    DBEdit3->OnKeyPress = [this](QObject* sender, QChar& key) { DBEdit3KeyPress(sender, key); };
    DBEdit4->OnKeyPress = [this](QObject* sender, QChar& key) { DBEdit3KeyPress(sender, key); };
}

void TForm1::SetUpQRPane() {
    pgcQRDetails->setCurrentWidget(tsPreview);
    pbPreview->OnPaint = [this](QPainter& canvas) { pbPreviewPaint(canvas); };
    lblQRMetrics->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    lblQRMetrics->setAttribute(Qt::WA_TranslucentBackground);
    mmoEncodedData->setReadOnly(true);
    mmoEncodedData->setFrameStyle(QFrame::NoFrame);
    mmoEncodedData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void TForm1::SetUpCashGridEvents() {
    StringGrid1->OnKeyPress = [this](QChar& key) { StringGrid1KeyPress(key); };
    StringGrid1->OnSelectCell = [this](int column, int row, bool& canSelect) {
        RunHandler([&] { StringGrid1SelectCell(column, row, canSelect); });
    };
    StringGrid1->OnSetEditText = [this](int column, int row, const QString& value) {
        RunHandler([&] { StringGrid1SetEditText(column, row, value); });
    };
}

void TForm1::UseCompactStyle() {
    // Paddings narrow enough for every tab, column title and cell text to read in full.
    auto* compact = new TCompactStyle;
    compact->setParent(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{pgcQRDetails->tabBar(), DBGrid1,
                                                           DBGrid1->horizontalHeader(),
                                                           DBGrid1->verticalHeader(), StringGrid1})
        widget->setStyle(compact);
    pgcQRDetails->setUsesScrollButtons(false);
    pgcQRDetails->setElideMode(Qt::ElideNone);
}

void TForm1::SetUpRegisterGrid() {
    connect(DBGrid1, &TDBGrid::CellClick, this, Reported(this, &TForm1::DBGrid1CellClick));
    // F5 reads the register again: the bags other desks stored since.
    auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refresh->setObjectName(QStringLiteral("RefreshShortcut"));
    refresh->setContext(Qt::WindowShortcut);
    connect(refresh, &QShortcut::activated, this, Reported(this, &TForm1::RefreshRegister));
    // Its context menu: what happened to a bag, and what this desk has not sent yet.
    BagHistoryAction = new QAction(QStringLiteral("История сумки…"), DBGrid1);
    BagHistoryAction->setObjectName(QStringLiteral("BagHistoryAction"));
    connect(BagHistoryAction, &QAction::triggered, this, Reported(this, &TForm1::BagHistoryClick));
    DeskJournalAction = new QAction(QStringLiteral("Журнал рабочего места…"), DBGrid1);
    DeskJournalAction->setObjectName(QStringLiteral("DeskJournalAction"));
    connect(DeskJournalAction, &QAction::triggered, this,
            Reported(this, &TForm1::DeskJournalClick));
    DBGrid1->addAction(BagHistoryAction);
    DBGrid1->addAction(DeskJournalAction);
    DBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TForm1::BagHistoryClick() {
    const QString bag = Form2->ADOTable1WideStringField->AsString();
    if (Form2->ADOTable1->RecordCount() == 0 || bag.isEmpty()) {
        throw EOperatorError(
            QStringLiteral("У текущей сумки нет номера: её историю искать не "
                           "по чему."));
    }
    THistorySource source;
    source.Server = Form2->Server();
    if (source.Server.isEmpty()) source.File = Form2->ADOConnection1->FilePath();
    auto* window =
        new TBagHistoryWindow(source, TDeskJournal::PathIn(QDir::currentPath()), bag, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void TForm1::DeskJournalClick() {
    auto* window = FJournaling != nullptr
                       ? new TJournalWindow(
                             FJournaling->JournalPath(), FJournaling,
                             [this] { RunHandler([this] { RefreshRegister(); }); }, this)
                       : new TJournalWindow(TDeskJournal::PathIn(QDir::currentPath()), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
}

void TForm1::SetJournaling(TJournalingEngine* engine) {
    FJournaling = engine;
    if (engine == nullptr) return;
    JournalStatus = new QLabel(this);
    JournalStatus->setObjectName(QStringLiteral("JournalStatus"));
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(JournalStatus, 1);
    statusBar()->hide();
    engine->SetOnChange([this] { JournalChanged(); });
    connect(Form2->ADOTable1, &TADOTable::StateChanged, this, [this] {
        if (FReadServerView)
            QMetaObject::invokeMethod(
                this, [this] { JournalChanged(); }, Qt::QueuedConnection);
    });
    JournalChanged();
}

void TForm1::JournalChanged() {
    if (FJournaling == nullptr) return;
    const TJournalState state = FJournaling->State();
    QStringList said;
    if (state.Away)
        said << QStringLiteral(
            "Нет связи с сервером реестра — сумки сохраняются на этом рабочем месте");
    if (state.WithoutServer)
        said << (state.ViewTaken.isValid()
                     ? QStringLiteral("Показаны сумки, которые это рабочее место видело %1")
                           .arg(QLocale().toString(state.ViewTaken.toLocalTime(),
                                                   QStringLiteral("dd.MM.yyyy HH:mm")))
                     : QStringLiteral("Сумок сервера это рабочее место ещё не видело"));
    if (state.Waiting > 0) said << QStringLiteral("Ждут отправки на сервер: %1").arg(state.Waiting);
    if (state.Refused > 0)
        said << QStringLiteral("Не приняты сервером: %1 (см. «Журнал рабочего места…»)")
                    .arg(state.Refused);
    if (!state.Problem.isEmpty()) said << state.Problem;
    const QString text = said.join(QStringLiteral(". "));
    JournalStatus->setText(text);
    JournalStatus->setToolTip(text);
    if (statusBar()->isHidden() != text.isEmpty()) {
        statusBar()->setHidden(text.isEmpty());
        FixSize();
    }
    DBGrid1->viewport()->update();
    // The server taken up by a desk that worked without it: its view read anew, once the
    // operator is not in the middle of a bag.
    if (FJournaling->TakeServerBack()) FReadServerView = true;
    if (FReadServerView && !state.Away && Form2->ADOTable1->State() == TDataSetState::Browse) {
        FReadServerView = false;
        RunHandler([this] { RefreshRegister(); });
    }
    // Each refusal told once, as it comes.
    const std::vector<TJournalEntry> refusals = FJournaling->TakeRefusals();
    if (refusals.empty()) return;
    QStringList reasons;
    for (const TJournalEntry& entry : refusals) reasons << QStringLiteral("— ") + entry.Reason;
    ShowMessage(QStringLiteral("Сервер реестра не принял изменения сумок, сделанные на этом "
                               "рабочем месте без связи (%1):\n%2\n\nИсправьте сумку и сохраните "
                               "её снова или ответьте на отказ в окне «Журнал рабочего места…» "
                               "(меню таблицы).")
                    .arg(refusals.size())
                    .arg(reasons.join(QLatin1Char('\n'))));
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

// The cash count grid: a title row, a row for each denomination, the total row.
struct TCashColumn {
    QStringView Title;
    int Width;
};
constexpr TCashColumn kCashColumns[] = {
    {u"Номинал", 50},
    {u"Тип", 72},
    {u"Кол-во", 72},
    {u"Сумма", 72},
};
constexpr int kValueColumn = 0;
constexpr int kKindColumn = 1;
constexpr int kCountColumn = 2;
constexpr int kSumColumn = 3;
constexpr int kCashRowHeight = 20;

struct TDenomination {
    double Value;
    QStringView Kind;
};

// The notes and coins counted, one row each from row 1.
constexpr TDenomination kDenominations[] = {
    {5000, u"банкнота"}, {2000, u"банкнота"}, {1000, u"банкнота"}, {500, u"банкнота"},
    {200, u"банкнота"},  {100, u"банкнота"},  {50, u"банкнота"},   {10, u"банкнота"},
    {25, u"монета"},     {10, u"монета"},     {5, u"монета"},      {2, u"монета"},
    {1, u"монета"},      {0.5, u"монета"},    {0.1, u"монета"},
};
constexpr int kFirstCashRow = 1;
constexpr int kLastCashRow = static_cast<int>(std::size(kDenominations));
constexpr int kTotalRow = kLastCashRow + 1;
static_assert(kLastCashRow == 15, "the vouchers list rows 1 to 15 of the count");

}  // namespace

void TForm1::SetUpCashGrid() {
    std::vector<int> widths;
    for (const TCashColumn& column : kCashColumns) widths.push_back(column.Width);
    StringGrid1->SetDimensions(static_cast<int>(widths.size()), kTotalRow + 1, 1, kFirstCashRow);
    StringGrid1->SetColumnWidths(widths);
    StringGrid1->SetRowHeights(kCashRowHeight);
    for (int column = 0; column < static_cast<int>(widths.size()); ++column)
        StringGrid1->SetCell(column, 0, kCashColumns[column].Title.toString());
    for (int row = kFirstCashRow; row <= kLastCashRow; ++row) {
        const TDenomination& d = kDenominations[row - kFirstCashRow];
        StringGrid1->SetCell(kValueColumn, row, FormatLocaleNumber(d.Value));
        StringGrid1->SetCell(kKindColumn, row, d.Kind.toString());
        StringGrid1->SetCell(kCountColumn, row, QStringLiteral("0"));
    }
    StringGrid1->SetCell(kCountColumn, kTotalRow, QStringLiteral("Итого"));
    StringGrid1->FitColumnsToTitles(TCompactStyle::kTextMargin);
}

void TForm1::StringGrid1KeyPress(QChar& key) {
    const bool passes = (key >= QLatin1Char('0') && key <= QLatin1Char('9')) || key == QChar(8);
    if (!passes) key = QChar();
}

void TForm1::StringGrid1SelectCell(int column, int, bool&) {
    // Only the count column is edited in place.
    StringGrid1->SetEditing(column != kKindColumn && column != kSumColumn);
}

void TForm1::StringGrid1SetEditText(int, int, const QString&) {
    double total = 0;
    for (int row = kFirstCashRow; row <= kLastCashRow; ++row) {
        const double sum = ReadLocaleNumber(StringGrid1->Cell(kValueColumn, row)) *
                           ReadLocaleNumber(StringGrid1->Cell(kCountColumn, row));
        StringGrid1->SetCell(kSumColumn, row, FormatLocaleNumber(sum));
        total += ReadLocaleNumber(StringGrid1->Cell(kSumColumn, row));
    }
    StringGrid1->SetCell(kSumColumn, kTotalRow, FormatLocaleNumber(total));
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
    if (FJournaling != nullptr && FJournaling->State().Away) {
        // The server away: the window keeps what it shows rather than wait on the network. An
        // unsaved edit is stored (in the journal), as F5 stores it; the courier is sent at once,
        // and the register is read again as soon as the server answers.
        if (Form2->ADOTable1->Modified()) Form2->ADOTable1->Post();
        FReadServerView = true;
        FJournaling->SendNow();
        return;
    }
    Form2->ADOTable1->Refresh();
    ApplyDescriptionRule();
    QRRefresh();
}

void TForm1::N2Click() {
    Form4->exec();
}

// The bag has two readings, side by side here. The QR code reads the window's edits and the list
// of symbols: it is rebuilt as the operator types a bag's number, recipient or account and counts
// its cash, so that the preview follows the bag being typed, saved or not. The vouchers read the
// current record's fields: the bag as the record holds it, which an edit's change reaches only
// when the record is posted (TDBEdit::UpdateData). The vouchers of a bag changed and not saved yet
// thus print its saved texts beside the window's QR code.

namespace {

// A field as one line of the payload: a line break inside it (a text brought over from another
// register, or pasted) would otherwise start a line of its own, such as a forged "Сумма:".
QString PayloadField(QString text) {
    return text.replace(u'\r', u' ').replace(u'\n', u' ');
}

}  // namespace

// The QR code's reading: the edits and the list of symbols as they show the bag.
QString TForm1::BagPayload() const {
    const QString symbol =
        DBComboBox1->currentIndex() >= 0 ? DBComboBox1->currentText() : QString();
    const QString end = QStringLiteral(";\r\n");
    return QStringLiteral("№ сумки:") + PayloadField(DBEdit1->text()) + end +
           QStringLiteral("№ пакета:") + PayloadField(DBEdit6->text()) + end +
           QStringLiteral("Получатель:") + PayloadField(DBEdit2->text()) + end +
           QStringLiteral("Транзитный счет:") + PayloadField(DBEdit3->text()) + end +
           QStringLiteral("Сумма:") + PayloadField(StringGrid1->Cell(kSumColumn, kTotalRow)) +
           QStringLiteral(" руб.;\r\n") + QStringLiteral("Кассовый символ:") +
           PayloadField(symbol) + end;
}

namespace {

// The vouchers' reading, the export's view of the program: the firm window, the current record's
// fields, the hidden symbol description and the cash count, each read when the export asks.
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
    QString Total() const override { return FW.StringGrid1->Cell(kSumColumn, kTotalRow); }
    QString Bank() const override { return Form4->RecipientBank(); }
    QString Bik() const override { return Form4->RecipientBik(); }
    QString Denomination(int row) const override { return FW.StringGrid1->Cell(kValueColumn, row); }
    QString Kind(int row) const override { return FW.StringGrid1->Cell(kKindColumn, row); }
    QString Count(int row) const override { return FW.StringGrid1->Cell(kCountColumn, row); }
    QString RowSum(int row) const override { return FW.StringGrid1->Cell(kSumColumn, row); }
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
        throw EOperatorError(QStringLiteral(
            "Бланки не заполнены: программа собрана без LibreOffice Calc. Установите пакеты "
            "libreoffice-calc и libreoffice-dev и соберите программу заново (./run.sh)."));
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
    // The register and its register.ini are in the current directory; so is the archive, unless
    // register.ini says otherwise.
    const std::optional<QString> stop =
        ExportVouchers(source, FLauncher != nullptr ? *FLauncher : none,
                       {QDir(folder).filePath(QStringLiteral("temp.xls")), QStringLiteral("QR.bmp"),
                        VoucherArchiveFolder(QDir::currentPath())});
    if (stop) ShowMessage(*stop);
}

void TForm1::BuildBagPayload() {
    // The preview is repainted at once on every way out, a refused payload included.
    struct RepaintOnExit {
        QWidget* Box;
        ~RepaintOnExit() { Box->repaint(); }
    } repaint{pbPreview};
    // A bag whose row has not come from the server yet has no code to show: the pane waits for
    // it, and shows it as it comes.
    FWaitingForRow = Form2 != nullptr && Form2->ADOTable1->Active() &&
                     !Form2->ADOTable1->IsEmpty() && !Form2->ADOTable1->CurrentRead();
    if (FWaitingForRow) {
        lblQRMetrics->setText(QStringLiteral("Сумка читается с сервера…"));
        return;
    }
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
    if (FWaitingForRow) {
        canvas.fillRect(pbPreview->rect(), QColor(255, 255, 255));
        return;
    }
    canvas.setPen(QColor(0, 0, 0));
    canvas.setBrush(QColor(255, 255, 255));
    PaintQRCode(canvas, {0, 0, pbPreview->width(), pbPreview->height()}, *FQRCode, 0,
                QRDrawingMode::DrawRegion, kKeepSquare);
}

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    if (OnPaint) RunHandler([&] { OnPaint(canvas); });
}
