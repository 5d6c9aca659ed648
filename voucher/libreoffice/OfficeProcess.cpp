#include "voucher/libreoffice/OfficeProcess.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

bool TOfficeProcess::Start(const QString& program) {
    FPipe = QStringLiteral("kvirt-office-%1-%2")
                .arg(QCoreApplication::applicationPid())
                .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    // As the office's own bootstrap starts it: no start centre, no document recovery, no lock
    // check, and the pipe the program connects to.
    const QStringList arguments = {
        QStringLiteral("--nologo"),
        QStringLiteral("--nodefault"),
        QStringLiteral("--norestore"),
        QStringLiteral("--nolockcheck"),
        QStringLiteral("--accept=pipe,name=%1;urp;").arg(FPipe),
    };
    // The office outlives the program: it must not hold the program's standard streams (a
    // terminal, or the pipe of whatever started the program) open after it.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

QList<qint64> TOfficeProcess::ProcessIds() const {
    QList<qint64> ids;
    if (FPipe.isEmpty()) return ids;
    const QByteArray marker = "pipe,name=" + FPipe.toUtf8() + ';';
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains(marker)) continue;
        // A process that has ended but is not yet reaped is gone all the same.
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close >= 0 && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        }
        ids << pid;
    }
    return ids;
}

void TOfficeProcess::Kill() const {
    for (const qint64 pid : ProcessIds()) ::kill(pid_t(pid), SIGKILL);
}

TOfficeWatchdog::TOfficeWatchdog() : FThread([this] { Run(); }) {}

TOfficeWatchdog::~TOfficeWatchdog() {
    {
        const std::lock_guard lock(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void TOfficeWatchdog::Arm(int seconds, std::function<void()> onExpiry) {
    {
        const std::lock_guard lock(FMutex);
        FArmed = true;
        FExpired = false;
        FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        FOnExpiry = std::move(onExpiry);
    }
    FChanged.notify_all();
}

bool TOfficeWatchdog::Disarm() {
    const std::lock_guard lock(FMutex);
    FArmed = false;
    FOnExpiry = nullptr;
    return FExpired;
}

void TOfficeWatchdog::Run() {
    std::unique_lock lock(FMutex);
    while (!FStop) {
        if (!FArmed) {
            FChanged.wait(lock);
            continue;
        }
        if (FChanged.wait_until(lock, FDeadline) == std::cv_status::timeout && FArmed &&
            std::chrono::steady_clock::now() >= FDeadline) {
            FArmed = false;
            FExpired = true;
            const std::function<void()> onExpiry = std::move(FOnExpiry);
            FOnExpiry = nullptr;
            lock.unlock();
            if (onExpiry) onExpiry();
            lock.lock();
        }
    }
}
