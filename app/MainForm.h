#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/controls/DBGrid.h"
#include "app/controls/FieldControls.h"
#include "app/controls/StringGrid.h"
#include "qr/QRCodeGenerator.h"

class TDataSource;
class TJournalingEngine;
class TSpreadsheetLauncher;

// The main window: the bag form with its three buttons, the register grid, the cash count
// grid, the QR pane and the menu. Its client area under the menu is 778 x 547 and fixed.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Binds the data-aware controls to the data module's source; they show its current record.
    void BindDataSource(TDataSource* source);

    // Event handlers.
    void FormCreate();
    void FormShow();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void DBEdit1Change();
    void DBEdit2Change();
    void DBEdit3KeyPress(QObject* sender, QChar& key);
    void DBGrid1CellClick();
    void StringGrid1KeyPress(QChar& key);
    void StringGrid1SelectCell(int column, int row, bool& canSelect);
    void StringGrid1SetEditText(int column, int row, const QString& value);
    void pbPreviewPaint(QPainter& canvas);
    void N2Click();
    void N3Click();
    // F5: the register read again, the current bag kept current while it is there. With the
    // server away, the view is kept and read again as soon as the server answers.
    void RefreshRegister();
    // The register grid's commands: what happened to the current bag (its history and this
    // desk's journal entries for it), and this desk's journal, each in a read-only window.
    void BagHistoryClick();
    void DeskJournalClick();

    // The register on a server, with the desk's journal in front of it: the window's status line
    // says when the server does not answer and how many of this desk's changes wait or were
    // refused, the grid marks their bags, and refusals are told once as they come.
    void SetJournaling(TJournalingEngine* engine);
    void JournalChanged();
    // The status line ("JournalStatus"); null until the register is on a server.
    QLabel* JournalStatus = nullptr;

    // Builds the payload of the bag shown, gives it to the QR object (one recompute), sets the
    // size label and repaints the preview (also when the QR object refuses the payload).
    void BuildBagPayload();
    // The QR refresh: BuildBagPayload, then the encoded text in the memo.
    void QRRefresh();
    // The payload of the bag as the controls show it: six labelled lines, CR LF after each.
    QString BagPayload() const;

    TQRCodeGenerator& QRCode() { return *FQRCode; }
    // The spreadsheet application the export drives (not owned).
    void SetSpreadsheetLauncher(TSpreadsheetLauncher* launcher);
    // The folder of the voucher template temp.xls; empty: beside the program.
    QString TemplateFolder;

    // Controls, named as in the form.
    QWidget* ClientArea;
    QFrame* Panel1;
    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label11;
    TDBEdit* DBEdit1;
    TDBEdit* DBEdit2;
    TDBEdit* DBEdit3;
    TDBEdit* DBEdit4;
    TDBEdit* DBEdit5;
    TDBEdit* DBEdit6;
    TDBComboBox* DBComboBox1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QTabWidget* pgcQRDetails;
    QWidget* tsPreview;
    QWidget* tsEncodedData;
    class TPaintBox* pbPreview;
    QLabel* lblQRMetrics;
    QPlainTextEdit* mmoEncodedData;
    TStringGrid* StringGrid1;
    TDBGrid* DBGrid1;
    QAction* N2;
    QAction* N3;
    // The register grid's context menu.
    QAction* BagHistoryAction;
    QAction* DeskJournalAction;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The controls made from the window's table of controls, then set up area by area.
    void CreateControls();
    void CreateMenu();
    void SetUpBagForm();
    void SetUpQRPane();
    void SetUpCashGridEvents();
    void UseCompactStyle();
    void SetUpRegisterGrid();
    // Lays out and fills the cash count grid.
    void SetUpCashGrid();
    void ApplyDescriptionRule();

    // The window's fixed size: the client area, the menu and the status line when it shows.
    void FixSize();

    std::unique_ptr<TQRCodeGenerator> FQRCode;
    TSpreadsheetLauncher* FLauncher = nullptr;
    TJournalingEngine* FJournaling = nullptr;
    bool FWaitingForRow = false;   // the current bag's row is on its way from the server
    bool FReadServerView = false;  // the view is to be read from the server once it answers
};

// A control that is only a surface to paint on: its paint handler draws it.
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void(QPainter& canvas)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

extern TForm1* Form1;
