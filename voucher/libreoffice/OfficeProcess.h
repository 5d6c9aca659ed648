#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The office process the program starts: soffice with a pipe of its own for the UNO connection.
// The office runs on after the program ends, as the spreadsheet application always has; it is
// told apart from other offices by its pipe's name on its command line.
class TOfficeProcess {
public:
    // Starts `program` (the office's soffice) listening on a new pipe; false when it cannot be
    // started.
    bool Start(const QString& program);
    const QString& PipeName() const { return FPipe; }
    // The processes of this office (soffice, its splash helper and soffice.bin).
    QList<qint64> ProcessIds() const;
    bool Alive() const { return !ProcessIds().isEmpty(); }
    // Ends the office at once (SIGKILL), whatever it is doing. Its pipes are removed first, while
    // they are still its own: a killed office cannot remove them, and would leave dead sockets in
    // /tmp at every end.
    void Kill() const;

private:
    QString FPipe;
};

// The paths of the Unix sockets that the processes `pids` listen on (an office's pipes are such
// sockets, /tmp/OSL_PIPE_<uid>_<name>).
QStringList ListeningSocketPaths(const QList<qint64>& pids);

// Bounds a wait for the office: armed before a call, disarmed after it. When a call outlasts its
// limit, the watchdog ends the office, so that the call waiting on it fails instead of waiting
// for ever.
class TOfficeWatchdog {
public:
    TOfficeWatchdog();
    ~TOfficeWatchdog();
    TOfficeWatchdog(const TOfficeWatchdog&) = delete;
    TOfficeWatchdog& operator=(const TOfficeWatchdog&) = delete;

    void Arm(int seconds, std::function<void()> onExpiry);
    // True when the call it watched outlasted its limit.
    bool Disarm();

private:
    void Run();

    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FArmed = false;
    bool FExpired = false;
    bool FStop = false;
    std::chrono::steady_clock::time_point FDeadline;
    std::function<void()> FOnExpiry;
    std::thread FThread;
};
