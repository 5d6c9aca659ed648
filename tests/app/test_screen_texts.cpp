// What the operator reads on screen: Qt's own texts in Russian on a Russian desk, and every
// caption, label, tab and column title in full at the windows' own geometry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTranslator>
#include <memory>

#include <QFontMetrics>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>

#include "AppFixture.h"
#include "ui/Translations.h"

namespace {

using ::testing::IsSupersetOf;

// The text a user sees for each item, separators skipped: every & goes and only the part before
// the tab stays, so "&Undo\tCtrl+Z" gives "Undo". Without that the comparison would depend on
// mnemonics and shortcuts.
QStringList MenuTexts(QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator()) texts << action->text().remove('&').section('\t', 0, 0);
    return texts;
}

// While it lives, the translators installed into the application are taken out again when it
// ends (a translator takes itself out as it is deleted): the later tests read Qt's texts as
// they were.
class TInstalledTranslators {
public:
    // The snapshot marks what to keep, so the object has to exist before the translators under
    // test are installed.
    TInstalledTranslators() : FBefore(Translators()) {}
    // Translators() returns a list of its own, so a deletion, which takes the translator out of
    // the application's children, does not disturb the loop.
    ~TInstalledTranslators() {
        for (QTranslator* translator : Translators())
            if (!FBefore.contains(translator)) delete translator;
    }
    TInstalledTranslators(const TInstalledTranslators&) = delete;
    TInstalledTranslators& operator=(const TInstalledTranslators&) = delete;

private:
    // Only translators parented directly to the application are found; one with another parent, or
    // none, would stay installed.
    static QList<QTranslator*> Translators() {
        return QCoreApplication::instance()->findChildren<QTranslator*>(QString(),
                                                                        Qt::FindDirectChildrenOnly);
    }
    QList<QTranslator*> FBefore;
};

TEST(QtTexts, AreRussianOnARussianDesk) {
    // Declared first and so destroyed last: the menus, the message box and the edit are gone
    // before the translators are taken out.
    const TInstalledTranslators translators;
    QLineEdit edit;
    edit.setText("текст");
    // The menu's texts are fixed when it is created, hence one menu before the installation and
    // another after it. The caller owns each menu, and being declared after the edit they are
    // deleted before it.
    const std::unique_ptr<QMenu> english(edit.createStandardContextMenu());
    EXPECT_THAT(MenuTexts(*english), IsSupersetOf({"Undo", "Paste", "Select All"}));

    // The locale is given explicitly, so the result does not hang on the language of the machine
    // running the test.
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance(),
                                      QLocale(QLocale::Russian, QLocale::Russia)));
    // Never executed, so nothing waits for an answer; the box only supplies its standard button's
    // text.
    QMessageBox question(QMessageBox::Question, "Квирт Инкассация 2019", "Удалить запись?",
                         QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(question.button(QMessageBox::Cancel)->text(), "Отмена");
    const std::unique_ptr<QMenu> russian(edit.createStandardContextMenu());
    const QStringList texts = MenuTexts(*russian);
    EXPECT_THAT(texts, IsSupersetOf({"Отменить действие", "Повторить действие", "Вырезать",
                                     "Копировать", "Вставить", "Удалить", "Выделить всё"}))
        << texts.join(" | ").toStdString();
}

class ScreenTexts : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        StoreBags({Bag("105", 4410257, "ООО «Ромашка»", "40702810900000000001", "7701234567", 2,
                       "Иванов Иван Иванович")});
        Start();
    }
    // Pixels the text takes on one line in the widget's own font, margins not included: callers
    // add those. The font comes from the widget, so a changed font or size is measured too.
    static int Width(const QWidget* widget, const QString& text) {
        return QFontMetrics(widget->font()).horizontalAdvance(text);
    }
};

TEST_F(ScreenTexts, TheFirmWindowIsItsInsideAndItsLabelsReadInFull) {
    TForm4& firm = *Form4;
    // 465 x 216 with the frame: the inside, fixed.
    EXPECT_EQ(firm.minimumSize(), QSize(449, 177));
    EXPECT_EQ(firm.maximumSize(), QSize(449, 177));
    EXPECT_EQ(firm.Edit1->geometry(), QRect(216, 24, 185, 21));
    EXPECT_EQ(firm.Edit2->geometry(), QRect(216, 64, 185, 21));
    EXPECT_EQ(firm.Button1->geometry(), QRect(160, 136, 129, 33));
    // QRect's bottom is its last pixel row: 136 + 33 - 1 = 168.
    EXPECT_LE(firm.Button1->geometry().bottom(), 177);
    for (const QLabel* label : {firm.Label1, firm.Label2}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_LE(Width(label, label->text()), label->width());
        // A label starting at x 16 must end before the edit at 216, so it can be at most 200
        // pixels wide.
        EXPECT_LT(label->geometry().right(), firm.Edit1->x());
    }
    EXPECT_EQ(firm.Label1->pos(), QPoint(16, 24));
    EXPECT_GE(firm.Label1->width(), 186);
    // KVIRT_SCREENSHOT_DIR: the windows as drawn, to be looked at.
    const QString shots = qEnvironmentVariable("KVIRT_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        firm.show();
        firm.grab().save(shots + "/firm-window.png");
        FW->grab().save(shots + "/main-window.png");
        firm.hide();
    }
}

TEST_F(ScreenTexts, BothTabsReadInFullWhicheverIsActive) {
    QTabWidget* tabs = FW->pgcQRDetails;
    QTabBar* bar = tabs->tabBar();
    // Each tab is made current in turn because a style may size or shift the active tab
    // differently.
    for (int current : {0, 1}) {
        tabs->setCurrentIndex(current);
        for (int i = 0; i < bar->count(); ++i) {
            SCOPED_TRACE(bar->tabText(i).toStdString());
            const QRect rect = bar->tabRect(i);
            EXPECT_GE(rect.width(), Width(bar, bar->tabText(i)) + 4);
            // A tab scrolled out to the left would have a negative left edge; the next check, in
            // the tab widget's coordinates, catches one running past the right.
            EXPECT_GE(rect.left(), 0);
            EXPECT_LE(bar->mapTo(tabs, rect.topRight()).x(), tabs->width());
        }
    }
}

TEST_F(ScreenTexts, EveryColumnTitleOfTheRegisterGridReadsInFull) {
    QHeaderView* header = FW->DBGrid1->horizontalHeader();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < header->count(); ++i) {
        const QString title = FW->DBGrid1->model()->headerData(i, Qt::Horizontal).toString();
        SCOPED_TRACE(title.toStdString());
        EXPECT_GE(header->sectionSize(i), Width(header, title) + 4);
        // The margin lies on both sides of the title. With a margin of 1 the four spare pixels
        // above decide; with 3 this check does, asking for six.
        EXPECT_GE(header->sectionSize(i) - 2 * margin, Width(header, title));
    }
}

TEST_F(ScreenTexts, EveryCellOfTheCashGridReadsInFull) {
    TStringGrid* grid = FW->StringGrid1;
    // An item view keeps the focus frame's margin and one pixel beside a cell's text.
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    int total = 0;
    for (int c = 0; c < grid->columnCount(); ++c) {
        total += grid->columnWidth(c);
        for (int r = 0; r < grid->rowCount(); ++r) {
            SCOPED_TRACE(grid->Cell(c, r).toStdString());
            EXPECT_LE(Width(grid, grid->Cell(c, r)) + 2 * margin, grid->columnWidth(c));
        }
    }
    // Wider columns would pass the cell checks yet push the last ones out of view, so their sum is
    // held to the viewport.
    EXPECT_LE(total, grid->viewport()->width());
}

TEST_F(ScreenTexts, CaptionsAndButtonsOfTheBagFormReadInFull) {
    for (const QLabel* label :
         {FW->Label1, FW->Label2, FW->Label3, FW->Label5, FW->Label6, FW->Label7}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_LE(Width(label, label->text()), label->width());
    }
    for (const QPushButton* button : {FW->Button1, FW->Button2, FW->Button3}) {
        SCOPED_TRACE(button->text().toStdString());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        EXPECT_LE(Width(button, button->text()) + margin, button->width());
    }
    // The firm window's caption and the menu fit the window.
    EXPECT_LE(Width(FW, FW->N2->text()) + Width(FW, FW->N3->text()), FW->width());
}

}  // namespace
