/*
 * Starts a detached office process that listens on a uniquely named pipe, finds it again through
 * /proc, kills it, and bounds waits with a watchdog thread. The pipe name is the link between the
 * process methods: Start makes it, ProcessIds searches command lines for it, and Kill acts on what
 * ProcessIds returns. The watchdog's thread and its callers share an armed flag, a deadline and a
 * callback under one mutex; Arm comes before the guarded work and Disarm after it.
 */
#include "voucher/libreoffice/OfficeProcess.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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

// Each process that carries the pipe argument counts, so children that were handed it on are found
// too. Before Start the list is empty.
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
            // The command name stands in parentheses and may itself contain ')', so the last one
            // is sought: in "4711 (soffice.bin) S 1" it is at index 17 and the state letter at 19.
            const qsizetype close = line.lastIndexOf(')');
            if (close >= 0 && close + 2 < line.size() && line[close + 2] == 'Z') continue;
        }
        ids << pid;
    }
    return ids;
}

void TOfficeProcess::Kill() const {
    const QList<qint64> ids = ProcessIds();
    // The sockets are looked up before the kill, because /proc/<pid>/fd goes with the process.
    // SIGKILL leaves the office no chance to remove its socket file.
    for (const QString& path : ListeningSocketPaths(ids))
        if (QFileInfo(path).fileName().startsWith(QLatin1String("OSL_PIPE_")))
            ::unlink(QFile::encodeName(path).constData());
    for (const qint64 pid : ids) ::kill(pid_t(pid), SIGKILL);
}

QStringList ListeningSocketPaths(const QList<qint64>& pids) {
    // /proc/net/unix: "Num RefCount Protocol Flags Type St Inode Path", a listening socket's
    // flags holding __SO_ACCEPTCON (0x10000); a descriptor of it links to "socket:[inode]".
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) return {};
    QHash<QByteArray, QString> byLink;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Drops unnamed sockets, abstract ones (their names start with '@') and the heading line.
        if (fields.size() < 8 || !fields[7].startsWith('/')) continue;
        bool number = false;
        const uint flags = fields[3].toUInt(&number, 16);
        if (number && (flags & 0x10000u) != 0)
            byLink.insert("socket:[" + fields[6] + "]", QFile::decodeName(fields[7]));
    }
    QStringList paths;
    for (const qint64 pid : pids) {
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
        // QDir::System is needed to list these links, since "socket:[inode]" is no existing file.
        for (const QString& fd : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char link[64] = {};
            const QByteArray path = QFile::encodeName(descriptors.filePath(fd));
            // readlink writes no terminating zero; the zeroed buffer and the byte held back supply
            // it.
            if (::readlink(path.constData(), link, sizeof link - 1) <= 0) continue;
            const auto found = byLink.constFind(QByteArray(link));
            if (found != byLink.constEnd() && !paths.contains(*found)) paths << *found;
        }
    }
    return paths;
}

TOfficeWatchdog::TOfficeWatchdog() : FThread([this] { Run(); }) {}

TOfficeWatchdog::~TOfficeWatchdog() {
    {
        const std::lock_guard lock(FMutex);
        FStop = true;
    }
    // The join also waits for a callback that is still running.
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

// True means the deadline passed since the last Arm; the callback may still be running then. The
// thread isn't woken: it finds itself disarmed at the old deadline.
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
        // A timeout alone isn't enough: the wait may have been for an earlier deadline, replaced
        // by a new Arm just as it ran out.
        if (FChanged.wait_until(lock, FDeadline) == std::cv_status::timeout && FArmed &&
            std::chrono::steady_clock::now() >= FDeadline) {
            FArmed = false;
            FExpired = true;
            const std::function<void()> onExpiry = std::move(FOnExpiry);
            FOnExpiry = nullptr;
            // The callback runs unlocked, so Arm and Disarm needn't wait for it to finish.
            lock.unlock();
            if (onExpiry) onExpiry();
            lock.lock();
        }
    }
}
