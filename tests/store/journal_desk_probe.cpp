// A desk in a process of its own, for the tests that kill one: the data module on the register on
// the server that its first argument names, with register.ini (so the desk's journal beside it)
// in the folder of its second. It says "ready" once the register is open, then does what each
// line of its standard input says and answers with a line once it is done; a write is on the
// server, or kept in the desk's journal on the disk, before its "saved" is said:
//   add NUMBER NAME…       a new bag                       saved
//   rename NUMBER NAME…    bag NUMBER given the name       saved
//   delete NUMBER          bag NUMBER deleted              saved
//   send                   the journal sent now            sending
//   state                  the journal as the desk sees it state WAITING REFUSED AWAY|HERE
// A write refused at once is answered "refused: WHY".
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>

#include "store/DataModuleUnit.h"
#include "store/StoreError.h"
#include "store/journal/JournalingEngine.h"

namespace {

void Say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The row of the bag numbered `number`, or -1; the pages read ahead waited for (10 s at most)
// through the event loop.
int RowOf(TForm2& desk, const QString& number) {
    TADOTable& table = *desk.ADOTable1;
    table.FetchRows(0, table.RecordCount());
    const auto read = [&table] {
        for (int row = 0; row < table.RecordCount(); ++row)
            if (!table.RowRead(row)) return false;
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    while (!read() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    for (int row = 0; row < table.RecordCount(); ++row)
        if (table.DisplayText(row, 0) == number) return row;
    return -1;
}

// Does what `words` say; the answer.
QString Do(TForm2& desk, const QStringList& words) {
    TADOTable& table = *desk.ADOTable1;
    const QString command = words.value(0);
    const QString number = words.value(1);
    const QString name = words.mid(2).join(QLatin1Char(' '));
    if (command == QLatin1String("add")) {
        table.Insert();
        desk.ADOTable1WideStringField->SetAsString(number);
        desk.ADOTable1IntegerField2->SetAsString(QStringLiteral("1"));
        desk.ADOTable1IntegerField->SetAsString(QStringLiteral("2"));
        desk.ADOTable1WideStringField5->SetAsString(name);
        table.Post();
        return QStringLiteral("saved");
    }
    if (command == QLatin1String("rename") || command == QLatin1String("delete")) {
        const int row = RowOf(desk, number);
        if (row < 0) return QStringLiteral("refused: no bag ") + number;
        table.MoveTo(row);
        if (command == QLatin1String("delete")) {
            table.Delete();
        } else {
            desk.ADOTable1WideStringField5->SetAsString(name);
            table.Post();
        }
        return QStringLiteral("saved");
    }
    if (command == QLatin1String("send")) {
        desk.Journaling()->SendNow();
        return QStringLiteral("sending");
    }
    if (command == QLatin1String("state")) {
        const TJournalState state = desk.Journaling()->State();
        return QStringLiteral("state %1 %2 %3")
            .arg(state.Waiting)
            .arg(state.Refused)
            .arg(state.Away ? QStringLiteral("AWAY") : QStringLiteral("HERE"));
    }
    return QStringLiteral("refused: unknown command ") + command;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: journal-desk-probe CONNECTION FOLDER\n", stderr);
        return 2;
    }
    TForm2 desk;
    try {
        desk.SetServer(
            QString::fromLocal8Bit(argv[1]),
            QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("register.ini")));
        desk.Load();
    } catch (const EStoreError& error) {
        Say(QStringLiteral("failed: ") + error.Message());
        return 1;
    }
    if (desk.Journaling() == nullptr) {
        Say(QStringLiteral("failed: no journal"));
        return 1;
    }
    Say(QStringLiteral("ready"));
    std::string line;
    while (std::getline(std::cin, line)) {
        // The courier's reports, delivered as the window's event loop delivers them.
        QCoreApplication::processEvents();
        const QStringList words =
            QString::fromUtf8(line.c_str()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty()) continue;
        try {
            Say(Do(desk, words));
        } catch (const EStoreError& error) {
            desk.ADOTable1->Cancel();
            Say(QStringLiteral("refused: ") + error.Message());
        }
    }
    return 0;
}
