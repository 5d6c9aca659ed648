/*
 * Shows bag changes as read-only text in two dialogs. BagHistoryText turns the register's history
 * into lines and JournalText does the same for the desk's journal; both return an operator error's
 * message as their text. TBagHistoryWindow has a TReader thread build both texts and hands the
 * result to the window through a queued call, so widgets are touched only on the window's thread.
 * TJournalWindow reads the journal directly in Fill, and with an engine it also lists the refused
 * entries. RetryClick and DropClick act on the selected entry's seq, then call Fill again so that
 * the text, the list and the buttons agree.
 */
#include "app/BagHistoryWindow.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>
#include <exception>

#include "errors/OperatorError.h"
#include "store/journal/DeskJournal.h"
#include "store/journal/JournalingEngine.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/upkeep/RegisterHistory.h"
#include "ui/MessageBoxes.h"
#include "ui/TahomaFont.h"

namespace {

using TReadAll = std::function<void(const THistorySink& sink)>;

// A server string wins over the file when both are set. The returned function holds its own copy
// of the string and can be called repeatedly, which BagHistoryText needs for its two passes.
TReadAll ReaderOf(const THistorySource& source) {
    if (!source.Server.isEmpty())
        return
            [server = source.Server](const THistorySink& sink) { ReadServerHistory(server, sink); };
    return [file = source.File](const THistorySink& sink) { ReadFileHistory(file, sink); };
}

// A value of the journal's seven as a line shows it.
QString Shown(const QVariant& value) {
    // Null is shown as a word and strings are quoted, so an empty string («») can be told from a
    // missing value.
    if (!value.isValid() || value.isNull()) return QStringLiteral("пусто");
    if (value.typeId() == QMetaType::QString) return QStringLiteral("«%1»").arg(value.toString());
    return value.toString();
}

QString EntryLine(const TJournalEntry& entry) {
    const char* what = entry.What == TJournalWrite::Insert   ? "добавление"
                       : entry.What == TJournalWrite::Update ? "изменение"
                                                             : "удаление";
    // An entry without new values, as a deletion may be, takes its bag number from the values read
    // before. When both are present the new number is used in the heading.
    const std::vector<QVariant>& bag = entry.Values.empty() ? entry.Read : entry.Values;
    QString line = QStringLiteral("%1 %2 сумки %3")
                       .arg(entry.Made.toUTC().toString(Qt::ISODateWithMs), QString::fromUtf8(what),
                            bag.empty() ? QString() : Shown(bag[0]));
    if (entry.What == TJournalWrite::Update) {
        QStringList changes;
        const QStringList& columns = RegisterColumns();
        // Lists only the columns that differ. With Read starting "12" and Values starting "15",
        // the heading names «15» and the list gets "«12» → «15»" after the first column's name.
        // The shorter of the two vectors bounds the loop.
        for (size_t i = 0; i < entry.Values.size() && i < entry.Read.size(); ++i) {
            if (entry.Values[i] != entry.Read[i])
                changes << QStringLiteral("%1: %2 → %3")
                               .arg(columns.value(qsizetype(i)), Shown(entry.Read[i]),
                                    Shown(entry.Values[i]));
        }
        if (!changes.isEmpty()) line += QStringLiteral(": ") + changes.join(QStringLiteral("; "));
    }
    line += entry.Refused ? QStringLiteral(" — отказано сервером: %1").arg(entry.Reason)
                          : QStringLiteral(" — ждёт отправки на сервер");
    // The line break lets callers append lines directly; Fill trims it off for its list items.
    return line + QLatin1Char('\n');
}

// Builds the part both dialogs share. The layout holds the text at index 0 and the button row at
// index 1, and TJournalWindow relies on that order when it inserts its own widgets between them.
// The dialog owns the widgets.
QPlainTextEdit* MakeText(QDialog& dialog) {
    dialog.setFont(TahomaFont(11));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(&dialog);
    text->setObjectName(QStringLiteral("HistoryText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* close =
        buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("CloseButton"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(760, 420);
    return text;
}

}  // namespace

// Takes two passes because a row may belong to the bag without holding its number. If row key 7
// was bag 12 and became 15, asking for 15 collects key 7 first; the second pass then also prints
// the entries from when it was 12. Entries without a key are matched by number alone.
QString BagHistoryText(const THistorySource& source, const QString& bag) {
    const TReadAll read = ReaderOf(source);
    try {
        // The keys of the rows that hold the number, then every row of those keys: the bag's
        // whole story across a change of its number, and nothing else kept.
        QSet<qint64> keys;
        read([&](const THistoryEntry& entry) {
            if (entry.HasKey && HoldsBag(entry, bag)) keys.insert(entry.Key);
        });
        QString text;
        read([&](const THistoryEntry& entry) {
            if ((entry.HasKey && keys.contains(entry.Key)) || HoldsBag(entry, bag))
                text += HistoryLine(entry);
        });
        return text.isEmpty()
                   ? QStringLiteral("В истории изменений реестра нет записей о сумке «%1».\n")
                         .arg(bag)
                   : text;
    } catch (const EOperatorError& error) {
        return error.Message() + QLatin1Char('\n');
    }
}

QString JournalText(const QString& journalPath, const QString& bag) {
    // Returns before a TDeskJournal is built when there is no journal file; the answer is the same
    // as for a journal without matching entries.
    if (!QFileInfo::exists(journalPath))
        return QStringLiteral("Записей, которые ждут отправки на сервер реестра, нет.\n");
    try {
        const TDeskJournal journal(journalPath);
        QString text;
        for (const TJournalEntry& entry : journal.Entries()) {
            // The bag's number after the write, or as it was read.
            const bool holds = (!entry.Values.empty() && entry.Values[0].toString() == bag) ||
                               (!entry.Read.empty() && entry.Read[0].toString() == bag);
            // An empty `bag` switches the filter off, which is how TJournalWindow gets every
            // entry.
            if (bag.isEmpty() || holds) text += EntryLine(entry);
        }
        return text.isEmpty()
                   ? QStringLiteral("Записей, которые ждут отправки на сервер реестра, нет.\n")
                   : text;
    } catch (const EOperatorError& error) {
        return error.Message() + QLatin1Char('\n');
    }
}

// The history read on a thread of its own; its text given to the window, if it is still there.
class TBagHistoryWindow::TReader : public QThread {
public:
    // The arguments are taken by value because the thread may still be running after the window
    // and its caller's strings are gone.
    TReader(THistorySource source, QString journal, QString bag, TBagHistoryWindow* window)
        : FSource(std::move(source)),
          FJournal(std::move(journal)),
          FBag(std::move(bag)),
          FWindow(window) {}

private:
    void run() override {
        // The slow reading and the formatting happen here on the worker thread; only the finished
        // text crosses to the window.
        const QString text = BagHistoryText(FSource, FBag) +
                             QStringLiteral("\nЖурнал этого рабочего места:\n") +
                             JournalText(FJournal, FBag);
        QMetaObject::invokeMethod(
            FWindow.data(),
            [window = FWindow, text] {
                // The window may be closed between the queuing and the running of this call, and
                // the QPointer is null then.
                if (window.isNull()) return;
                window->FText->setPlainText(text);
                // Set after a failed reading too, since the operator error arrives as ordinary
                // text.
                window->FRead = true;
            },
            Qt::QueuedConnection);
    }

    THistorySource FSource;
    QString FJournal, FBag;
    QPointer<TBagHistoryWindow> FWindow;
};

TBagHistoryWindow::TBagHistoryWindow(const THistorySource& source, const QString& journalPath,
                                     const QString& bag, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("BagHistoryWindow"));
    setWindowTitle(QStringLiteral("История сумки № %1").arg(bag));
    // The text widget must exist before the reader starts, because the reader's queued call writes
    // into it.
    FText = MakeText(*this);
    FText->setPlainText(QStringLiteral("Читается история сумки…"));
    // The reader outlives a window closed before the history came (a server slow to answer
    // must not hold the window up): it ends on its own, and is freed then.
    FReader = new TReader(source, journalPath, bag, this);
    // The reader has no parent, so destroying the window does not destroy a running thread. This
    // connection frees it once it has finished.
    connect(FReader, &QThread::finished, FReader, &QObject::deleteLater);
    FReader->start();
}

// Waits at most 200 ms. FReader is a QPointer, so it is already null if the deleteLater made by
// the finished signal has run.
TBagHistoryWindow::~TBagHistoryWindow() {
    // A reader that has given its text is freed with the window; one still reading is left to
    // end on its own.
    if (!FReader.isNull() && FReader->wait(200)) delete FReader.data();
}

QString TBagHistoryWindow::Text() const {
    return FText->toPlainText();
}

TJournalWindow::TJournalWindow(const QString& journalPath, QWidget* parent)
    : TJournalWindow(journalPath, nullptr, nullptr, parent) {}

// Without an engine the list and the buttons are never made and stay null, which Fill and Selected
// test for.
TJournalWindow::TJournalWindow(const QString& journalPath, TJournalingEngine* engine,
                               std::function<void()> resolved, QWidget* parent)
    : QDialog(parent), FJournalPath(journalPath), FEngine(engine), FResolved(std::move(resolved)) {
    setObjectName(QStringLiteral("JournalWindow"));
    setWindowTitle(QStringLiteral("Журнал рабочего места"));
    FText = MakeText(*this);
    if (FEngine != nullptr) {
        auto* box = qobject_cast<QVBoxLayout*>(layout());
        RefusedEntries = new QListWidget(this);
        RefusedEntries->setObjectName(QStringLiteral("RefusedEntries"));
        RefusedEntries->setMaximumHeight(120);
        auto* answers = new QHBoxLayout;
        RetryButton = new QPushButton(QStringLiteral("Отправить снова"), this);
        RetryButton->setObjectName(QStringLiteral("RetryButton"));
        DropButton = new QPushButton(QStringLiteral("Удалить запись…"), this);
        DropButton->setObjectName(QStringLiteral("DropButton"));
        answers->addWidget(RetryButton);
        answers->addWidget(DropButton);
        answers->addStretch();
        // Indices 1 to 3 put the label, the list and the two buttons between the text (0) and the
        // closing button row, which moves from 1 to 4.
        box->insertWidget(1, new QLabel(QStringLiteral("Не принятые сервером реестра:"), this));
        box->insertWidget(2, RefusedEntries);
        box->insertLayout(3, answers);
        // RetryClick can rethrow an engine error, so it runs inside RunHandler rather than
        // directly in the signal.
        connect(RetryButton, &QPushButton::clicked, this,
                [this] { RunHandler([this] { RetryClick(); }); });
        connect(DropButton, &QPushButton::clicked, this,
                [this] { RunHandler([this] { DropClick(); }); });
        connect(RefusedEntries, &QListWidget::currentRowChanged, this, [this] {
            RetryButton->setEnabled(Selected() != 0);
            DropButton->setEnabled(Selected() != 0);
        });
    }
    // Comes last because Fill sets the state of the buttons made above.
    Fill();
}

void TJournalWindow::Fill() {
    FText->setPlainText(JournalText(FJournalPath, QString()));
    if (RefusedEntries == nullptr) return;
    RefusedEntries->clear();
    if (QFileInfo::exists(FJournalPath)) {
        try {
            const TDeskJournal journal(FJournalPath);
            for (const TJournalEntry& entry : journal.Entries()) {
                if (!entry.Refused) continue;
                auto* item = new QListWidgetItem(EntryLine(entry).trimmed(), RefusedEntries);
                // The entry's seq travels with its item, so Selected does not depend on row
                // positions, which shift as entries are resolved.
                item->setData(Qt::UserRole, entry.Seq);
            }
        } catch (const EOperatorError&) {
            // The text above says why the journal is not read.
        }
    }
    if (RefusedEntries->count() > 0) RefusedEntries->setCurrentRow(0);
    // Set here as well as in the row-change handler: a list that was empty and stays empty sends
    // no signal, and the new buttons would remain enabled.
    RetryButton->setEnabled(Selected() != 0);
    DropButton->setEnabled(Selected() != 0);
}

// Zero stands for no selection, so an entry with seq 0 could not be answered.
qint64 TJournalWindow::Selected() const {
    const QListWidgetItem* item = RefusedEntries ? RefusedEntries->currentItem() : nullptr;
    return item ? item->data(Qt::UserRole).toLongLong() : 0;
}

void TJournalWindow::RetryClick() {
    const qint64 seq = Selected();
    if (seq == 0) return;
    try {
        FEngine->RetryEntry(seq);
    } catch (...) {
        // A failed attempt may still have changed the journal, so the view is reread before the
        // error goes on. FResolved is not called in that case.
        Fill();
        throw;
    }
    Fill();
    if (FResolved) FResolved();
}

void TJournalWindow::DropClick() {
    const qint64 seq = Selected();
    if (seq == 0) return;
    // The current item cannot be null here, since Selected returned a seq taken from it.
    const QString line = RefusedEntries->currentItem()->text();
    if (!MessageBoxes().AskOkCancel(
            QStringLiteral("Удалить запись журнала?\n\n%1\n\nЭто изменение не попадёт в реестр "
                           "на сервере.")
                .arg(line)))
        return;
    // Drops the seq read before the question, the same entry whose line the operator confirmed.
    FEngine->DropEntry(seq);
    Fill();
    if (FResolved) FResolved();
}

QString TJournalWindow::Text() const {
    return FText->toPlainText();
}
