#pragma once

// The program's window in a process of its own, driven from the benchmark: the benchmark starts
// itself again with --window-session FOLDER, and that process starts the program's objects in
// FOLDER as kvirt does (the application object, Tahoma, Qt's translations, TProgram) and shows
// the main window; then it answers one command a line on its standard input — its resident
// memory as the process reports it, a scroll through the register grid, a post, F5, the jump to
// the last bag and a click on it — each answer a line "@ ok …" or "@ error …" on its standard
// output. Its memory is the program's with the register open, plus the benchmark's own code,
// which is the same at every register size.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "app/Application.h"
#include "app/MainForm.h"
#include "store/DataModuleUnit.h"
#include "tests/support/ProcessState.h"
#include "tests/support/RecordingMessageBoxes.h"
#include "ui/TahomaFont.h"
#include "ui/Translations.h"

// Resident memory as the process reports it in /proc/self/status, in KiB: now (VmRSS) and the
// most it has been (VmHWM).
struct TResidentMemory {
    long RssKiB = 0;
    long PeakKiB = 0;
};

inline TResidentMemory ResidentMemory() {
    TResidentMemory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return memory;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2) continue;
        if (words[0] == "VmRSS:") memory.RssKiB = words[1].toLong();
        if (words[0] == "VmHWM:") memory.PeakKiB = words[1].toLong();
    }
    return memory;
}

namespace window_session {

inline double SecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// How long the window may take to show what a key or a click asked for.
constexpr double kWaitSeconds = 120;

// Watches the paint events of `widget`: counts them, and notes whether one came while
// `condition` held (the widget then paints what the condition describes).
class TPaintWatch : public QObject {
public:
    explicit TPaintWatch(QWidget* widget, std::function<bool()> condition = {})
        : FWidget(widget), FCondition(std::move(condition)) {
        FWidget->installEventFilter(this);
    }
    ~TPaintWatch() override { FWidget->removeEventFilter(this); }
    TPaintWatch(const TPaintWatch&) = delete;
    TPaintWatch& operator=(const TPaintWatch&) = delete;

    int Paints = 0;
    bool Seen = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FWidget && event->type() == QEvent::Paint) {
            ++Paints;
            if (!FCondition || FCondition()) Seen = true;
        }
        return false;
    }

private:
    QWidget* FWidget;
    std::function<bool()> FCondition;
};

// Events processed until `done` holds or `seconds` have passed; whether it held.
inline bool ProcessUntil(const std::function<bool()>& done, double seconds) {
    const auto started = std::chrono::steady_clock::now();
    while (!done()) {
        if (SecondsSince(started) > seconds) return false;
        QApplication::processEvents();
    }
    return true;
}

// The register grid's vertical scroll bar: the visible vertical QScrollBar inside the grid,
// whether it is the view's own or one the grid puts in its place.
inline QScrollBar* VerticalScrollBar(QWidget* grid) {
    for (QScrollBar* bar : grid->findChildren<QScrollBar*>())
        if (bar->orientation() == Qt::Vertical && bar->isVisible()) return bar;
    return nullptr;
}

inline void Answer(const QString& text) {
    std::fputs(("@ " + text + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

inline QString Memory() {
    const TResidentMemory memory = ResidentMemory();
    return QStringLiteral("%1 %2").arg(memory.RssKiB).arg(memory.PeakKiB);
}

// The session's commands, on the running program's window.
class TSession {
public:
    explicit TSession(TRecordingMessageBoxes& boxes) : FBoxes(boxes) {}

    QString Run(const QStringList& words) {
        const QString& command = words.value(0);
        try {
            QString answer;
            if (command == QLatin1String("memory"))
                answer = Memory();
            else if (command == QLatin1String("scroll"))
                answer = Scroll(words.value(1).toInt());
            else if (command == QLatin1String("middle"))
                answer = Middle();
            else if (command == QLatin1String("post"))
                answer = Post(words.value(1).toInt());
            else if (command == QLatin1String("f5"))
                answer = Refresh();
            else if (command == QLatin1String("last"))
                answer = LastBag();
            else if (command == QLatin1String("keys"))
                answer = KeysWhileReading(words.value(1).toInt());
            else
                return QStringLiteral("error unknown command ") + command;
            // A message box during a command is a failure of the command.
            const QStringList boxes = FBoxes.TakeTexts();
            if (!boxes.isEmpty())
                return QStringLiteral("error ") + boxes.join(QStringLiteral(" | "));
            return QStringLiteral("ok ") + answer;
        } catch (const std::exception& e) {
            return QStringLiteral("error ") + QString::fromUtf8(e.what());
        } catch (const QString& text) {
            return QStringLiteral("error ") + text;
        }
    }

private:
    static QAbstractItemView* Grid() { return Form1->DBGrid1; }
    static TADOTable* Table() { return Form2->ADOTable1; }

    // Scrolls the grid from its top by pages (a click in the scroll bar's trough, the view
    // painted after each) through `rows` rows, or to its end if it has fewer: the seconds, the
    // rows passed, the pages and the paints of the grid.
    static QString Scroll(int rows) {
        QScrollBar* bar = VerticalScrollBar(Grid());
        const int count = Table()->RecordCount();
        if (bar == nullptr || count == 0 || rows <= 0) return QStringLiteral("0 0 0 0");
        bar->setValue(bar->minimum());
        QApplication::processEvents();
        // The scroll bar's document (its range and a page) is the whole register, in rows or in
        // pixels.
        const double unitsPerRow =
            double(bar->maximum() - bar->minimum() + bar->pageStep()) / double(count);
        const int target =
            std::min(bar->maximum(), bar->minimum() + int(std::lround(rows * unitsPerRow)));
        TPaintWatch paints(Grid()->viewport());
        const auto started = std::chrono::steady_clock::now();
        int pages = 0;
        while (bar->value() < target && pages <= rows) {
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            QApplication::processEvents();
            ++pages;
        }
        const double seconds = SecondsSince(started);
        const long passed = std::lround((bar->value() - bar->minimum()) / unitsPerRow);
        if (paints.Paints == 0) throw QStringLiteral("the grid was not painted while it scrolled");
        return QStringLiteral("%1 %2 %3 %4")
            .arg(seconds, 0, 'g', 9)
            .arg(passed)
            .arg(pages)
            .arg(paints.Paints);
    }

    // The bag in the middle of the register becomes current, as a click on it makes it.
    static QString Middle() {
        const int count = Table()->RecordCount();
        if (count > 0) Table()->MoveTo(count / 2);
        QApplication::processEvents();
        return QString::number(Table()->RecNo());
    }

    // The current bag's name changed (untimed), then posted: the seconds of the post (the row
    // written, the bound controls told at once), then of the window's repaint after it.
    static QString Post(int n) {
        if (Table()->IsEmpty()) throw QStringLiteral("no bag to change");
        Form2->ADOTable1WideStringField5->SetAsString(QStringLiteral("Петров %1").arg(n));
        const auto started = std::chrono::steady_clock::now();
        Table()->Post();
        const double post = SecondsSince(started);
        const auto posted = std::chrono::steady_clock::now();
        QApplication::processEvents();
        const double repaint = SecondsSince(posted);
        if (Table()->Modified()) throw QStringLiteral("the bag was not posted");
        return QStringLiteral("%1 %2").arg(post, 0, 'g', 9).arg(repaint, 0, 'g', 9);
    }

    // F5 pressed on the window (its shortcut: the register read again, the current bag kept),
    // until the window has processed what followed: the seconds.
    static QString Refresh() {
        int reads = 0;
        const QMetaObject::Connection reset =
            QObject::connect(Table(), &TADOTable::RowsReset, [&reads] { ++reads; });
        const QMetaObject::Connection changed =
            QObject::connect(Table(), &TADOTable::DataChanged, [&reads] { ++reads; });
        const int current = Table()->RecNo();
        const auto started = std::chrono::steady_clock::now();
        QTest::keyClick(Form1, Qt::Key_F5);
        QApplication::processEvents();
        const double seconds = SecondsSince(started);
        QObject::disconnect(reset);
        QObject::disconnect(changed);
        if (reads == 0) throw QStringLiteral("F5 did not read the register again");
        if (Table()->RecNo() != current) throw QStringLiteral("F5 did not keep the current bag");
        return QString::number(seconds, 'g', 9);
    }

    // Ctrl+Home (untimed), then Ctrl+End on the grid until the last bag's row is painted with its
    // values, then a click on that row until the QR code is the last bag's and the preview
    // painted: the seconds of the jump and of the click.
    static QString LastBag() {
        QAbstractItemView* grid = Grid();
        TADOTable* table = Table();
        const int last = table->RecordCount() - 1;
        if (last < 0) throw QStringLiteral("no bag to jump to");
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        if (!ProcessUntil([&] { return table->RecNo() == 0; }, kWaitSeconds))
            throw QStringLiteral("Ctrl+Home did not make the first bag current");
        QApplication::processEvents();

        // The last bag current, its values read, and the grid's current cell (the last bag's)
        // within the viewport's height: Ctrl+End also goes to the last column, so the first
        // ones may be scrolled out sideways.
        const auto lastRowShown = [grid, table, last] {
            if (table->RecNo() != last || table->DisplayText(last, 0).isEmpty()) return false;
            const QRect cell = grid->visualRect(grid->currentIndex());
            return cell.height() > 0 && cell.top() >= 0 && cell.top() < grid->viewport()->height();
        };
        TPaintWatch rowPainted(grid->viewport(), lastRowShown);
        const auto jumped = std::chrono::steady_clock::now();
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        if (!ProcessUntil([&] { return rowPainted.Seen; }, kWaitSeconds))
            throw QStringLiteral("Ctrl+End did not show the last bag");
        const double jump = SecondsSince(jumped);

        const std::u16string payloadStart =
            (QStringLiteral("№ сумки:") + table->DisplayText(last, 0) + QLatin1Char(';'))
                .toStdU16String();
        const QRect cell = grid->visualRect(grid->currentIndex());
        TPaintWatch previewPainted(Form1->pbPreview);
        const auto clicked = std::chrono::steady_clock::now();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        if (!ProcessUntil(
                [&] {
                    return previewPainted.Paints > 0 &&
                           Form1->QRCode().Text().compare(0, payloadStart.size(), payloadStart) ==
                               0;
                },
                kWaitSeconds))
            throw QStringLiteral("the click did not make the last bag's QR code");
        const double click = SecondsSince(clicked);
        return QStringLiteral("%1 %2").arg(jump, 0, 'g', 9).arg(click, 0, 'g', 9);
    }

    // While the benchmark holds the server frozen: the grid sent far up from the current bag (in
    // the middle), to rows whose pages are not read since the last F5 (their reads then wait on
    // the server), and `count` letters typed into the
    // recipient's edit of the current bag, each timed from the key pressed to the edit painted
    // with it; the typing dropped after. The seconds at the 50th and 99th percentiles and the
    // most, and whether the rows far down were still not read at the end.
    static QString KeysWhileReading(int count) {
        QScrollBar* bar = VerticalScrollBar(Grid());
        if (bar == nullptr || count <= 0) throw QStringLiteral("no grid to send down");
        bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) / 8);
        QApplication::processEvents();
        const int far = Form1->DBGrid1->TopRecord();
        if (Table()->RowRead(far)) throw QStringLiteral("the rows far down were read at once");
        QWidget* edit = Form1->DBEdit2;
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_End);
        TPaintWatch painted(edit);
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            const int before = painted.Paints;
            const auto pressed = std::chrono::steady_clock::now();
            QTest::keyClick(edit, char('a' + i % 26));
            if (!ProcessUntil([&] { return painted.Paints > before; }, kWaitSeconds))
                throw QStringLiteral("a key typed was not painted");
            times.push_back(SecondsSince(pressed));
        }
        const bool stillWaiting = !Table()->RowRead(far);
        Table()->Cancel();
        QApplication::processEvents();
        std::sort(times.begin(), times.end());
        const auto at = [&](double share) {
            return times[std::min(times.size() - 1, size_t(share * double(times.size())))];
        };
        return QStringLiteral("%1 %2 %3 %4")
            .arg(at(0.5), 0, 'g', 9)
            .arg(at(0.99), 0, 'g', 9)
            .arg(times.back(), 0, 'g', 9)
            .arg(stillWaiting ? 1 : 0);
    }

    TRecordingMessageBoxes& FBoxes;
};

}  // namespace window_session

// The process of --window-session FOLDER: the program's window on the register of FOLDER, then
// the commands until standard input ends. Its first answer: "@ ok shown SECONDS RSS PEAK" once
// the window is shown and active (offscreen) or exposed (on an X display), the seconds from the
// start of the program's objects, the memory in KiB.
inline int RunWindowSession(int argc, char** argv, const QString& folder) {
    using namespace window_session;
    // As kvirt: the layout in pixels, not rescaled.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TKvirtApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvirt"));
    InstallQtTranslations(app);
    app.setFont(TahomaFont(11));
    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    int status = 0;
    {
        const TCurrentDirectory current(folder);
        TProgram program;
        program.FirmFolder = folder;
        const auto started = std::chrono::steady_clock::now();
        bool shown = program.Start();
        if (shown) {
            QApplication::setActiveWindow(Form1);
            shown = QGuiApplication::platformName() == QLatin1String("offscreen")
                        ? QTest::qWaitForWindowActive(Form1, 600000)
                        : QTest::qWaitForWindowExposed(Form1, 600000);
            QApplication::processEvents();
        }
        const double seconds = SecondsSince(started);
        if (!shown) {
            Answer(QStringLiteral("error the window was not shown: ") +
                   boxes.TakeTexts().join(QStringLiteral(" | ")));
            status = 1;
        } else {
            Answer(QStringLiteral("ok shown %1 ").arg(seconds, 0, 'g', 9) + Memory());
            TSession session(boxes);
            std::string line;
            while (std::getline(std::cin, line)) {
                const QStringList words =
                    QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (words.isEmpty()) continue;
                Answer(session.Run(words));
            }
        }
    }
    SetMessageBoxes(nullptr);
    return status;
}

// The benchmark's side of a window session: the process started, its commands sent and its
// answers read, each within a deadline; the process ended, by its id, when the session goes.
class TWindowSession {
public:
    TWindowSession() = default;
    TWindowSession(const TWindowSession&) = delete;
    TWindowSession& operator=(const TWindowSession&) = delete;
    ~TWindowSession() {
        if (FProcess.state() == QProcess::NotRunning) return;
        FProcess.closeWriteChannel();
        if (!FProcess.waitForFinished(120000)) {
            FProcess.kill();
            FProcess.waitForFinished(10000);
        }
    }

    // Starts the window on the register of `folder`; the words after "shown" (seconds, RSS,
    // peak), or nothing with Problem() saying why.
    std::optional<QStringList> Start(const QString& folder, int seconds) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString display = qEnvironmentVariable("KVIRT_BENCH_DISPLAY");
        if (!display.isEmpty()) {
            environment.insert(QStringLiteral("DISPLAY"), display);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        FProcess.setProcessEnvironment(environment);
        FProcess.setStandardErrorFile(FLog.filePath(QStringLiteral("session.log")));
        FProcess.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--window-session"), folder});
        if (!FProcess.waitForStarted(60000)) {
            FProblem = QStringLiteral("the window's process did not start");
            return std::nullopt;
        }
        std::optional<QStringList> words = Read(seconds);
        if (!words) return std::nullopt;
        if (words->value(0) != QLatin1String("shown")) {
            FProblem = QStringLiteral("unexpected answer: ") + words->join(QLatin1Char(' '));
            return std::nullopt;
        }
        return words->mid(1);
    }

    // Sends `command`; the words of its answer after "ok", or nothing with Problem() saying why.
    std::optional<QStringList> Ask(const QString& command, int seconds) {
        if (FProcess.state() != QProcess::Running) {
            FProblem = QStringLiteral("the window's process has ended");
            return std::nullopt;
        }
        FProcess.write((command + QLatin1Char('\n')).toUtf8());
        FProcess.waitForBytesWritten(10000);
        return Read(seconds);
    }

    const QString& Problem() const { return FProblem; }

private:
    std::optional<QStringList> Read(int seconds) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (FProcess.canReadLine()) {
                const QString line = QString::fromUtf8(FProcess.readLine()).trimmed();
                if (!line.startsWith(QLatin1String("@ "))) continue;
                QStringList words = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (words.value(0) == QLatin1String("ok")) return words.mid(1);
                FProblem = words.mid(1).join(QLatin1Char(' '));
                return std::nullopt;
            }
            const qint64 left = qint64(seconds) * 1000 - timer.elapsed();
            if (left <= 0 || FProcess.state() != QProcess::Running) break;
            FProcess.waitForReadyRead(int(std::min<qint64>(left, 1000)));
        }
        FProblem = FProcess.state() == QProcess::Running
                       ? QStringLiteral("no answer within %1 s").arg(seconds)
                       : QStringLiteral("the window's process ended (status %1): %2")
                             .arg(FProcess.exitCode())
                             .arg(LogTail());
        return std::nullopt;
    }

    QString LogTail() const {
        QFile log(FLog.filePath(QStringLiteral("session.log")));
        if (!log.open(QIODevice::ReadOnly)) return {};
        const QByteArray text = log.readAll();
        return QString::fromUtf8(text.right(600)).simplified();
    }

    QTemporaryDir FLog;
    QProcess FProcess;
    QString FProblem;
};
