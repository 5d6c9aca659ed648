#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "app/Application.h"
#include "app/MainForm.h"
#include "app/Reg.h"
#include "store/DataModuleUnit.h"
#include "tests/support/ProcessState.h"
#include "tests/support/RecordingMessageBoxes.h"
#include "tests/support/TestText.h"

// One bag as stored: the seven columns in order; an invalid QVariant is null.
using BagRow = std::vector<QVariant>;

// A register in a temporary folder, made the current directory, and the program's three
// long-lived objects created in their start-up order over it.
class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Fills the register before Start().
    void StoreBags(const std::vector<BagRow>& rows);
    // The program's start-up over the register; the main window is then shown and active, and
    // the day's backup of the register made (or its failure's message on its way).
    void Start();
    // The register's rows as stored now, read through a connection of its own.
    std::vector<BagRow> StoredRows() const;

    void ClickRow(int row);
    // The QR code holds the bag `number` as the current one, and its picture on the screen
    // reads back with it.
    void ExpectTheQrCodeOfBag(const QString& number);
    void Click(QWidget* widget);
    void TypeInto(QWidget* widget, const QString& text);
    QString FocusName() const;

    QTemporaryDir FDir;
    std::optional<TCurrentDirectory> FCurrentDirectory;
    TRecordingMessageBoxes FBoxes;
    std::unique_ptr<TProgram> FProgram;
    TForm1* FW = nullptr;
};

// Drags the thumb of the vertical scroll bar `bar` by `dy` pixels in `steps` moves, as the
// operator's mouse does: pressed on the thumb, moved, released.
void DragThumb(class QScrollBar* bar, int dy, int steps = 4);
// The middle of the thumb of the vertical scroll bar `bar`.
QPoint ThumbCenter(class QScrollBar* bar);

// Types `text` into `widget` key by key, Cyrillic included (QTest's own keyClicks knows ASCII
// only).
void TypeKeys(QWidget* widget, const QString& text);

// The rows as the register grid shows them: null as the empty text, integers in decimal.
std::vector<QStringList> Texts(const std::vector<BagRow>& rows);
QStringList Texts(const BagRow& row);

BagRow Bag(const QString& bag, QVariant package, const QString& recipient, const QString& account,
           const QString& inn, QVariant symbol, const QString& name);
