// The default error report: the one place where an error that escaped an event handler or the
// start-up reaches the operator, as one error box with its text.
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <functional>
#include <stdexcept>

#include "errors/OperatorError.h"
#include "qr/QRError.h"
#include "settings/ProfileFile.h"
#include "store/RegisterEngine.h"
#include "store/StoreError.h"
#include "tests/support/RecordingMessageBoxes.h"
#include "tests/support/TestText.h"
#include "ui/MessageBoxes.h"

namespace {

// Cyrillic, guillemets, a dash, a sign outside the first plane (a surrogate pair), and a lone
// surrogate, as a recipient brought over from a damaged register may hold: UTF-8 has no form
// for the last, so only a text handed over as it is arrives whole.
const QString kRecipient = QStringLiteral("«Ёлка» — № 𝄞 ") + QChar(0xD800) + QStringLiteral(" ООО");

struct TReportCase {
    const char* Name;
    std::function<void()> Throw;
    QString Shown;
};

TEST(ErrorReport, ShowsOneErrorBoxWithTheTextOfWhatWasThrown) {
    const QString stored = QStringLiteral("Сумка получателя %1 не сохранена").arg(kRecipient);
    const QString taken = QStringLiteral("Сумка № 105 (%1) уже есть в реестре").arg(kRecipient);
    const QString notInteger = QStringLiteral("'%1' is not a valid integer value").arg(kRecipient);
    const QString unwritable =
        QStringLiteral("Unable to write to /tmp/%1/firmname.ini").arg(kRecipient);
    const QString notAFile =
        QStringLiteral("Файл настроек «/tmp/%1.ini» не прочитан: это не обычный файл.")
            .arg(kRecipient);
    const TReportCase cases[] = {
        {"the operator's error", [&] { throw EOperatorError(stored); }, stored},
        {"the store's refusal", [&] { throw EStoreError(stored); }, stored},
        {"the store's conversion error", [&] { throw EConvertError(notInteger); }, notInteger},
        {"a bag number taken", [&] { throw EValueTaken(taken); }, taken},
        {"the settings file not written", [&] { throw EIniFileException(unwritable); }, unwritable},
        {"the settings file of another kind", [&] { throw EIniFileException(notAFile); }, notAFile},
        {"the QR code unit's own error", [] { throw EQRMatrixTooLarge(); },
         QStringLiteral("Trying to store too many bytes")},
        // A fault of the program itself: its own words, as UTF-8, so that nothing is lost.
        {"another exception", [] { throw std::logic_error("нет строки 17"); },
         QStringLiteral("нет строки 17")},
        {"no exception at all", [] { throw 17; }, QStringLiteral("Неизвестная ошибка")},
    };
    for (const TReportCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingMessageBoxes boxes;
        SetMessageBoxes(&boxes);
        const auto restore = qScopeGuard([] { SetMessageBoxes(nullptr); });
        bool after = false;
        RunHandler([&] {
            c.Throw();
            after = true;
        });
        EXPECT_FALSE(after);
        ASSERT_EQ(boxes.Entries.size(), 1u);
        EXPECT_EQ(boxes.Entries[0].Kind, "error");
        EXPECT_EQ(boxes.Entries[0].Text, c.Shown);
    }
}

// what() is the text in UTF-8, for a terminal or a log, in every copy of the error as well.
TEST(ErrorReport, AnOperatorErrorsWhatIsItsTextInUtf8) {
    const QString text = QStringLiteral("Реестр сумок «%1» не открыт").arg(kRecipient);
    try {
        throw EOperatorError(text);
    } catch (const EOperatorError& error) {
        const EOperatorError copy = error;
        for (const EOperatorError* e : {&error, &copy}) {
            EXPECT_EQ(e->Message(), text);
            EXPECT_EQ(QByteArray(e->what()), text.toUtf8());
        }
    }
}

}  // namespace
