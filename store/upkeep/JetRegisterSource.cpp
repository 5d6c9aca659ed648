// The table `Clients` of a Jet 4 database, read by the program's Jet reader (kvirt-jet-reader,
// beside the program) in a process of its own: mdbtools' library, which reads the file there,
// can loop or crash on a damaged file, and then only that process is lost. The reader runs
// under limits of memory and processor time, with nothing of the program's but its pipe, and
// within a deadline that grows with the file's size; its answer (store/upkeep/JetReaderProtocol.h)
// is checked in full before a single bag is handed on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "store/StoreError.h"
#include "store/StoreLog.h"
#include "store/upkeep/JetAnswer.h"
#include "store/upkeep/JetReaderProtocol.h"
#include "store/upkeep/RegisterSource.h"

namespace {

using namespace jetreader;
using std::chrono::steady_clock;

// The reader's address space: a few times what it takes on the largest register measured.
constexpr unsigned long long kReaderMemory = 1ULL << 30;

QString& ReaderOverride() {
    static QString path;
    return path;
}

// The reader could not be started: errno's value.
struct TSpawnFailure {
    int Error;
};

// The reader's process: ended by its PID and reaped whatever way its reading ends.
class TReaderProcess {
public:
    TReaderProcess(const QString& reader, const QString& file, qint64 deadlineSeconds) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw TSpawnFailure{errno};
        const QByteArray program = QFile::encodeName(reader);
        const QByteArray memory = QByteArray::number(kReaderMemory);
        // A backstop of the reader's own: the program's deadline comes first.
        const QByteArray cpu = QByteArray::number(deadlineSeconds + 2);
        const QByteArray path = QFile::encodeName(file);
        char* const argv[] = {
            const_cast<char*>(program.constData()), const_cast<char*>(memory.constData()),
            const_cast<char*>(cpu.constData()), const_cast<char*>(path.constData()), nullptr};
        // Nothing of the program's environment steers the library.
        char* const envp[] = {nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe first, so that opening /dev/null cannot take its descriptor.
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error =
            ::posix_spawn(&FPid, program.constData(), &actions, &attributes, argv, envp);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (error != 0) {
            ::close(pipe[0]);
            FPid = -1;
            throw TSpawnFailure{error};
        }
        FPipe = pipe[0];
    }
    ~TReaderProcess() {
        if (FPipe >= 0) ::close(FPipe);
        if (FPid > 0) Kill();
    }
    TReaderProcess(const TReaderProcess&) = delete;
    TReaderProcess& operator=(const TReaderProcess&) = delete;

    int Pipe() const { return FPipe; }
    void ClosePipe() {
        ::close(FPipe);
        FPipe = -1;
    }

    // Waits for the reader's end until `deadline`; false when it runs on (it is then ended).
    bool Wait(steady_clock::time_point deadline, int* status) {
        for (;;) {
            const pid_t done = ::waitpid(FPid, status, WNOHANG);
            if (done == FPid) {
                FPid = -1;
                return true;
            }
            if (done < 0 && errno != EINTR) {
                FPid = -1;
                *status = 0;
                return true;
            }
            if (steady_clock::now() >= deadline) {
                Kill();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Ends the reader by its PID, once: a PID of 0 or -1 would name other processes.
    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        int status = 0;
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FPipe = -1;
};

class TJetRegisterSource final : public TRegisterSource {
public:
    explicit TJetRegisterSource(const QString& path) : FPath(path) {
        const QString reader = JetReaderPath();
        if (!QFileInfo(reader).isFile() || !QFileInfo(reader).isExecutable()) {
            throw EStoreError(QStringLiteral("Не найдена программа чтения баз данных Jet «%1»: "
                                             "она ставится вместе с программой, в ту же папку. %2")
                                  .arg(reader, NotBroughtOver()));
        }
        const qint64 size = QFileInfo(path).size();
        const std::chrono::milliseconds allowed = JetReadDeadline(size);
        const steady_clock::time_point deadline = steady_clock::now() + allowed;
        // The reader's own processor limit is a backstop after the deadline, in whole seconds.
        const qint64 seconds = qint64((allowed.count() + 999) / 1000);
        // More than the answer of any sound file: a text takes at most twice its bytes in the
        // file as UTF-8, and a row's framing is less than the row takes in the file.
        const qint64 largest = 8 * size + (1 << 20);

        QByteArray answer;
        int status = 0;
        {
            std::unique_ptr<TReaderProcess> process;
            try {
                process = std::make_unique<TReaderProcess>(reader, path, seconds);
            } catch (const TSpawnFailure& failure) {
                RefuseReader(reader, failure.Error);
            }
            char chunk[65536];
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - steady_clock::now());
                if (left.count() <= 0) Overrun(*process, allowed);
                pollfd wait{process->Pipe(), POLLIN, 0};
                const int ready = ::poll(&wait, 1, int(std::min<qint64>(left.count(), INT_MAX)));
                if (ready < 0 && errno != EINTR)
                    Damaged(
                        QStringLiteral("не читается ответ программы "
                                       "чтения базы"));
                if (ready <= 0) continue;
                const ssize_t got = ::read(process->Pipe(), chunk, sizeof(chunk));
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) break;
                answer.append(chunk, got);
                if (answer.size() > largest) {
                    qCWarning(LogImport).noquote()
                        << QStringLiteral(
                               "Программа чтения Jet остановлена: её ответ о «%1» "
                               "больше возможного для файла этого размера")
                               .arg(FPath);
                    process->Kill();
                    Damaged(
                        QStringLiteral("ответ программы чтения базы больше возможного для "
                                       "файла этого размера"));
                }
            }
            process->ClosePipe();
            if (!process->Wait(deadline, &status)) Overrun(*process, allowed);
        }
        if (WIFSIGNALED(status)) {
            qCWarning(LogImport).noquote()
                << QStringLiteral("Программа чтения Jet аварийно завершилась на «%1» (сигнал %2)")
                       .arg(FPath)
                       .arg(WTERMSIG(status));
            Damaged(QStringLiteral("программа чтения базы аварийно завершилась (сигнал %1)")
                        .arg(WTERMSIG(status)));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Damaged(QStringLiteral("программа чтения базы завершилась с кодом %1")
                        .arg(WEXITSTATUS(status)));
        }
        TJetAnswer parsed = ParseJetAnswer(answer, size, FPath);
        FFormat = parsed.Format;
        FRows = std::move(parsed.Rows);
    }

    qint64 RowCount() const override { return qint64(FRows.size()); }

    QString FormatName() const override {
        return FFormat == TFormat::Jet4
                   ? QStringLiteral("база данных Jet 4 (Microsoft Access 2000)")
                   : QStringLiteral("база данных Microsoft Access (ACE)");
    }

    bool Next(TImportRow& row) override {
        if (FNext == FRows.size()) return false;
        row = std::move(FRows[FNext++]);
        return true;
    }

private:
    [[noreturn]] void Damaged(const QString& detail) const { RefuseDamagedJet(FPath, detail); }
    [[noreturn]] void Overrun(TReaderProcess& process, std::chrono::milliseconds allowed) const {
        qCWarning(LogImport).noquote()
            << QStringLiteral("Программа чтения Jet не прочитала «%1» за %2 мс и остановлена")
                   .arg(FPath)
                   .arg(allowed.count());
        process.Kill();
        Damaged(QStringLiteral("её чтение не закончилось за отведённое время (%1 с)")
                    .arg(std::max<qint64>(1, (allowed.count() + 500) / 1000)));
    }
    [[noreturn]] static void RefuseReader(const QString& reader, int error) {
        throw EStoreError(
            QStringLiteral("Не запускается программа чтения баз данных Jet «%1»: %2. %3")
                .arg(reader, QString::fromLocal8Bit(std::strerror(error)), NotBroughtOver()));
    }

    QString FPath;
    TFormat FFormat = TFormat::Jet4;
    std::vector<TImportRow> FRows;
    size_t FNext = 0;
};

}  // namespace

QString JetReaderPath() {
    if (!ReaderOverride().isEmpty()) return ReaderOverride();
    // Beside the running program, found through the kernel's own link: never through the
    // environment or the current folder, which someone else may have chosen.
    const QFileInfo program(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return program.absoluteDir().filePath(QStringLiteral("kvirt-jet-reader"));
}

void SetJetReaderPath(const QString& path) {
    ReaderOverride() = path;
}

std::chrono::milliseconds JetReadDeadline(qint64 fileSize) {
    // 3 s, and a quarter of a second for every MiB of the file.
    return std::chrono::milliseconds(3000 + fileSize * 250 / (1 << 20));
}

std::unique_ptr<TRegisterSource> OpenJetRegisterSource(const QString& path) {
    return std::make_unique<TJetRegisterSource>(path);
}
