// What the operator reads on screen: Qt's own texts in Russian on a Russian desk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <memory>

#include "app/Translations.h"

namespace {

using ::testing::IsSupersetOf;

QStringList MenuTexts(QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator()) texts << action->text().remove('&').section('\t', 0, 0);
    return texts;
}

TEST(QtTexts, AreRussianOnARussianDesk) {
    QLineEdit edit;
    edit.setText("текст");
    const std::unique_ptr<QMenu> english(edit.createStandardContextMenu());
    EXPECT_THAT(MenuTexts(*english), IsSupersetOf({"Undo", "Paste", "Select All"}));

    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance(),
                                      QLocale(QLocale::Russian, QLocale::Russia)));
    QMessageBox question(QMessageBox::Question, "Квирт Инкассация 2019", "Удалить запись?",
                         QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(question.button(QMessageBox::Cancel)->text(), "Отмена");
    const std::unique_ptr<QMenu> russian(edit.createStandardContextMenu());
    const QStringList texts = MenuTexts(*russian);
    EXPECT_THAT(texts, IsSupersetOf({"Отменить действие", "Повторить действие", "Вырезать",
                                     "Копировать", "Вставить", "Удалить", "Выделить всё"}))
        << texts.join(" | ").toStdString();
}

}  // namespace
