// The table `Clients` of a Jet 4 database, read by the program's Jet reader (kvirt-jet-reader,
// beside the program) in a process of its own: mdbtools' library, which reads the file there,
// can loop or crash on a damaged file, and then only that process is lost. The reader runs
// under limits of memory and processor time, with nothing of the program's but its pipe, and
// within a deadline that grows with the file's size; its answer (store/JetReaderProtocol.h) is
// checked in full before a single bag is handed on.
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

#include "store/JetReaderProtocol.h"
#include "store/RegisterFile.h"
#include "store/RegisterSource.h"
#include "store/StoreError.h"

namespace {

using namespace jetreader;
using std::chrono::steady_clock;

// The reader's address space: a few times what it takes on the largest register measured.
constexpr unsigned long long kReaderMemory = 1ULL << 30;

// An empty string means no override. The static lives inside the function, so it is built on first
// use, and JetReaderPath and SetJetReaderPath share it through the reference.
QString& ReaderOverride() {
    static QString path;
    return path;
}

// The cast to the one-byte TJetType keeps only the low 8 bits, so Refuse passes on codes from 0 to
// 255 only. A code with no case leaves the switch and is named by its number: 0x0d gives "код 13".
QString JetTypeName(int type) {
    switch (TJetType(type)) {
        case TJetType::Bool:
            return QStringLiteral("логический (Да/Нет)");
        case TJetType::Byte:
            return QStringLiteral("числовой (байт)");
        case TJetType::Int:
            return QStringLiteral("числовой (целое)");
        case TJetType::LongInt:
            return QStringLiteral("числовой (длинное целое)");
        case TJetType::Money:
            return QStringLiteral("денежный");
        case TJetType::Float:
            return QStringLiteral("числовой (одинарное с плавающей точкой)");
        case TJetType::Double:
            return QStringLiteral("числовой (двойное с плавающей точкой)");
        case TJetType::DateTime:
            return QStringLiteral("дата/время");
        case TJetType::Binary:
            return QStringLiteral("двоичный");
        case TJetType::Text:
            return QStringLiteral("текстовый");
        case TJetType::Ole:
            return QStringLiteral("поле объекта OLE");
        case TJetType::Memo:
            return QStringLiteral("поле MEMO");
        case TJetType::RepId:
            return QStringLiteral("код репликации");
        case TJetType::Numeric:
            return QStringLiteral("числовой (действительное)");
        case TJetType::Complex:
            return QStringLiteral("составной");
    }
    return QStringLiteral("неизвестный (код %1)").arg(type);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(const char* text, qsizetype size) {
    // Plain char may be signed, and a lead byte such as 0xD0 would then be negative and fail every
    // range below.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        int more = 0;
        char32_t low = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could begin only overlong forms,
        // so none of them may lead. `low` is the smallest code that needs this many bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            low = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = 0x10000;
        } else {
            return false;
        }
        // The lead and its `more` bytes must all be present: E2 82 at the end of a text has 2
        // bytes left with `more` at 2, and is refused before anything past the end is read.
        if (size - i <= more) return false;
        // The mask keeps the lead's own bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 bytes more. D0 9F
        // gives 0x10, then 0x10 << 6 | 0x1F = 0x41F, the letter «П».
        char32_t code = lead & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // What the lead byte alone cannot tell: E0 80 80 decodes to 0, below 0x800; ED A0 80 to
        // the surrogate 0xD800; F4 90 80 80 to 0x110000.
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// Reads the answer's frames from the bytes the reader wrote; every failure is a malformed
// answer, said by `Malformed`.
class TAnswerParser {
public:
    explicit TAnswerParser(const QByteArray& bytes) : FBytes(bytes) {}

    bool AtEnd() const { return FAt == FBytes.size(); }
    // The next frame's type, or false at the end of the bytes.
    bool PeekType(TFrame* type) const {
        // The byte is cast unchecked, so `type` may hold a value that TFrame does not name. Parse
        // compares it with the known types before it calls Frame, and so a wrong type is reported
        // as such and its length is never used.
        if (AtEnd()) return false;
        *type = TFrame(FBytes[FAt]);
        return true;
    }
    // The next frame's type and payload; false when the bytes end inside it.
    bool Frame(TFrame* type, QByteArrayView* payload) {
        if (FBytes.size() - FAt < qsizetype(kFrameHead)) return false;
        *type = TFrame(FBytes[FAt]);
        const auto length = qFromLittleEndian<quint32>(FBytes.constData() + FAt + 1);
        // The check above keeps the left side from being negative, and comparing 64-bit unsigned
        // values lets a stated length near 4 GiB be refused without overflow.
        if (quint64(FBytes.size() - FAt - qsizetype(kFrameHead)) < length) return false;
        *payload = QByteArrayView(FBytes.constData() + FAt + kFrameHead, qsizetype(length));
        // The position moves only once the whole frame is known to be there; the payload handed
        // out is a view into the answer, not a copy.
        FAt += qsizetype(kFrameHead) + qsizetype(length);
        return true;
    }

private:
    // A reference: the answer must outlive the parser and every payload taken from it.
    const QByteArray& FBytes;
    qsizetype FAt = 0;
};

// A cursor over a frame's payload.
class TPayload {
public:
    explicit TPayload(QByteArrayView bytes) : FBytes(bytes) {}
    qsizetype Left() const { return FBytes.size() - FAt; }
    bool Byte(quint8* value) {
        if (Left() < 1) return false;
        *value = quint8(FBytes[FAt++]);
        return true;
    }
    template <typename T>
    bool Number(T* value) {
        if (Left() < qsizetype(sizeof(T))) return false;
        *value = qFromLittleEndian<T>(FBytes.data() + FAt);
        FAt += qsizetype(sizeof(T));
        return true;
    }
    // Gives a view of the next `size` bytes and steps past them; on failure the cursor stays where
    // it was. `size` must not be negative, since only the upper bound is checked.
    bool Bytes(qsizetype size, QByteArrayView* value) {
        if (Left() < size) return false;
        *value = FBytes.sliced(FAt, size);
        FAt += size;
        return true;
    }

private:
    QByteArrayView FBytes;
    qsizetype FAt = 0;
};

// The reader could not be started: errno's value.
struct TSpawnFailure {
    int Error;
};

// The reader's process: ended by its PID and reaped whatever way its reading ends.
class TReaderProcess {
public:
    TReaderProcess(const QString& reader, const QString& file, qint64 deadlineSeconds) {
        int pipe[2];
        // Close-on-exec keeps both ends out of any other process the program starts meanwhile. A
        // stray copy of the write end would hold back the end of file that finishes the reading.
        if (::pipe2(pipe, O_CLOEXEC) != 0) throw TSpawnFailure{errno};
        const QByteArray program = QFile::encodeName(reader);
        const QByteArray memory = QByteArray::number(kReaderMemory);
        // A backstop of the reader's own: the program's deadline comes first.
        const QByteArray cpu = QByteArray::number(deadlineSeconds + 2);
        const QByteArray path = QFile::encodeName(file);
        // The reader's arguments by position: its own path, the memory limit in bytes, the
        // processor time in seconds, the database. The byte arrays above own the strings and live
        // until posix_spawn has returned.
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
        // Closes everything above the three standard descriptors, the original write end of the
        // pipe included; it must come after the dup2 that copies that end to standard output.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        // A child inherits blocked and ignored signals. An empty mask and default actions make the
        // reader die of SIGPIPE, for one, whatever the program has set for itself.
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // posix_spawn returns the error number itself and does not promise to set errno, so the
        // result is what gets thrown.
        const int error =
            ::posix_spawn(&FPid, program.constData(), &actions, &attributes, argv, envp);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        // The program's copy of the write end is closed by now on either outcome; while it stayed
        // open, read would never report the end of the answer.
        if (error != 0) {
            ::close(pipe[0]);
            // A constructor that throws gets no destructor call, so the read end is closed by hand
            // here, and the PID, which is unspecified after a failed spawn, is reset.
            FPid = -1;
            throw TSpawnFailure{error};
        }
        FPipe = pipe[0];
    }
    ~TReaderProcess() {
        if (FPipe >= 0) ::close(FPipe);
        // FPid is still positive only when reading was abandoned, by an exception for example;
        // Wait and Kill both reset it once the child is reaped.
        if (FPid > 0) Kill();
    }
    TReaderProcess(const TReaderProcess&) = delete;
    TReaderProcess& operator=(const TReaderProcess&) = delete;

    int Pipe() const { return FPipe; }
    void ClosePipe() {
        ::close(FPipe);
        // Forgotten at once, because the number may soon belong to another file, which the
        // destructor would then close.
        FPipe = -1;
    }

    // Waits for the reader's end until `deadline`; false when it runs on (it is then ended).
    bool Wait(steady_clock::time_point deadline, int* status) {
        for (;;) {
            // waitpid has no timeout, so it is polled every millisecond. It is asked before the
            // clock is looked at, so a reader that has already ended counts as ended even when the
            // deadline has just passed.
            const pid_t done = ::waitpid(FPid, status, WNOHANG);
            if (done == FPid) {
                // Once reaped, the PID may be given to another process and must not be signalled
                // again.
                FPid = -1;
                return true;
            }
            // The child cannot be waited for, as when SIGCHLD is ignored and the system reaps it
            // itself. Its status is lost and is taken as 0; Parse still demands a complete answer
            // with its end frame.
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
        // SIGKILL cannot be caught, so a blocking wait is enough here. It collects the child,
        // which would otherwise stay as a zombie, and is repeated when a signal interrupts it.
        while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
        }
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FPipe = -1;
};

// The constructor does all the work: it collects the answer, judges how the reader ended and then
// parses. An object that exists therefore holds a fully checked register, and Next only hands out
// rows from memory.
class TJetRegisterSource final : public TRegisterSource {
public:
    explicit TJetRegisterSource(const QString& path) : FPath(path) {
        const QString reader = JetReaderPath();
        if (!QFileInfo(reader).isFile() || !QFileInfo(reader).isExecutable()) {
            throw EStoreError(QStringLiteral("Не найдена программа чтения баз данных Jet «%1»: "
                                             "она ставится вместе с программой, в ту же папку. %2")
                                  .arg(reader, NotBroughtOver()));
        }
        // One size governs the deadline, the largest answer and the number of rows Parse accepts.
        // QFileInfo gives 0 for a file it cannot find, which leaves 3 seconds, 1 MiB and no rows.
        const qint64 size = QFileInfo(path).size();
        const std::chrono::milliseconds allowed = JetReadDeadline(size);
        // One fixed moment for reading and waiting together, on a clock that changes of the system
        // time do not move. For 100 MiB it is 28 seconds away, and the reader's processor limit is
        // then 30.
        const steady_clock::time_point deadline = steady_clock::now() + allowed;
        // The reader's own processor limit is a backstop after the deadline, in whole seconds.
        const qint64 seconds = qint64((allowed.count() + 999) / 1000);
        // More than the answer of any sound file: a text takes at most twice its bytes in the
        // file as UTF-8, and a row's framing is less than the row takes in the file.
        const qint64 largest = 8 * size + (1 << 20);

        QByteArray answer;
        int status = 0;
        {
            // The pointer lets the process be made inside the try and outlive it. Leaving this
            // block by any exception destroys it, which closes the pipe and kills a reader still
            // running.
            std::unique_ptr<TReaderProcess> process;
            try {
                process = std::make_unique<TReaderProcess>(reader, path, seconds);
            } catch (const TSpawnFailure& failure) {
                RefuseReader(reader, failure.Error);
            }
            char chunk[65536];
            for (;;) {
                // Worked out anew on each turn, so a reader that trickles bytes gains no time. The
                // cast drops fractions, so less than a millisecond left counts as none.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - steady_clock::now());
                if (left.count() <= 0) Overrun(*process, allowed);
                pollfd wait{process->Pipe(), POLLIN, 0};
                // poll takes an int, so a longer wait is cut to INT_MAX milliseconds; the loop
                // then simply asks again.
                const int ready = ::poll(&wait, 1, int(std::min<qint64>(left.count(), INT_MAX)));
                if (ready < 0 && errno != EINTR)
                    Damaged(
                        QStringLiteral("не читается ответ программы "
                                       "чтения базы"));
                // A timeout or an interrupting signal: the top of the loop decides whether any
                // time is left.
                if (ready <= 0) continue;
                const ssize_t got = ::read(process->Pipe(), chunk, sizeof(chunk));
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // 0 means that the write end is closed. A read error ends the loop too, and an
                // answer cut short by it is caught by the exit status or by Parse.
                if (got <= 0) break;
                answer.append(chunk, got);
                // Tested after each chunk, so memory exceeds the limit by at most one chunk of 64
                // KiB. For a file of 10 MiB the limit is 81 MiB.
                if (answer.size() > largest) {
                    process->Kill();
                    Damaged(
                        QStringLiteral("ответ программы чтения базы больше возможного для "
                                       "файла этого размера"));
                }
            }
            // Closed before the wait: after a read error the reader may be blocked on a full pipe,
            // and now its write fails instead of lasting until the deadline.
            process->ClosePipe();
            if (!process->Wait(deadline, &status)) Overrun(*process, allowed);
        }
        // The way the reader ended is judged before its answer, since a crash explains a cut
        // answer better than Parse could. It also means that a refusal frame reaches the operator
        // only when the reader exits with 0.
        if (WIFSIGNALED(status)) {
            Damaged(QStringLiteral("программа чтения базы аварийно завершилась (сигнал %1)")
                        .arg(WTERMSIG(status)));
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Damaged(QStringLiteral("программа чтения базы завершилась с кодом %1")
                        .arg(WEXITSTATUS(status)));
        }
        Parse(answer, size);
    }

    // The whole register's count, however many rows Next has already given: FRows does not shrink.
    qint64 RowCount() const override { return qint64(FRows.size()); }

    QString FormatName() const override {
        return FFormat == TFormat::Jet4
                   ? QStringLiteral("база данных Jet 4 (Microsoft Access 2000)")
                   : QStringLiteral("база данных Microsoft Access (ACE)");
    }

    // Moves each row out, so the source can be read through only once. At the end `row` is left
    // untouched.
    bool Next(TImportRow& row) override {
        if (FNext == FRows.size()) return false;
        row = std::move(FRows[FNext++]);
        return true;
    }

private:
    [[noreturn]] void Damaged(const QString& detail) const {
        // The texts are given to arg in one call, so a "%2" inside a file's name is not taken for
        // a place to fill.
        throw EStoreError(
            QStringLiteral("Файл «%1» — повреждённая база данных Jet (Microsoft Access): %2. %3")
                .arg(FPath, detail, NotBroughtOver()));
    }
    [[noreturn]] void Malformed(const QString& what) const {
        Damaged(QStringLiteral("ответ программы чтения базы искажён (%1)").arg(what));
    }
    // Does nothing more to a reader that Wait has already ended. The time is rounded to the
    // nearest second, and to 1 at least: 3250 ms is told as 3.
    [[noreturn]] void Overrun(TReaderProcess& process, std::chrono::milliseconds allowed) const {
        process.Kill();
        Damaged(QStringLiteral("её чтение не закончилось за отведённое время (%1 с)")
                    .arg(std::max<qint64>(1, (allowed.count() + 500) / 1000)));
    }
    [[noreturn]] static void RefuseReader(const QString& reader, int error) {
        throw EStoreError(
            QStringLiteral("Не запускается программа чтения баз данных Jet «%1»: %2. %3")
                .arg(reader, QString::fromLocal8Bit(std::strerror(error)), NotBroughtOver()));
    }

    void Parse(const QByteArray& answer, qint64 fileSize) {
        TAnswerParser frames(answer);
        TFrame type{};
        QByteArrayView payload;
        if (!frames.PeekType(&type)) Damaged(Short());
        if (type != TFrame::Header && type != TFrame::Refusal)
            Malformed(QStringLiteral("нет заголовка"));
        if (!frames.Frame(&type, &payload)) Damaged(Short());
        // Refuse never returns, so from here on the payload is the header's.
        if (type == TFrame::Refusal) Refuse(payload);
        qint64 stated = 0;
        {
            TPayload header(payload);
            QByteArrayView magic;
            quint16 version = 0;
            quint8 format = 0;
            // The conditions run left to right, and each read moves the cursor past its field, so
            // their order is the order of the fields. The exact size, 8 + 2 + 1 + 8 = 19 bytes, is
            // tested first.
            if (payload.size() != qsizetype(kHeaderPayload) ||
                !header.Bytes(sizeof(kMagic), &magic) ||
                magic != QByteArrayView(kMagic, sizeof(kMagic)) || !header.Number(&version) ||
                version != kVersion || !header.Byte(&format) || !header.Number(&stated))
                Malformed(QStringLiteral("неверный заголовок"));
            if (format != quint8(TFormat::Jet4) && format != quint8(TFormat::Ace))
                Malformed(QStringLiteral("неизвестный формат базы"));
            FFormat = TFormat(format);
            // A row takes more than a few bytes of its file.
            if (stated < 0 || stated > fileSize / 4)
                Malformed(QStringLiteral("невозможное число строк %1").arg(stated));
        }
        // `stated` is at most a quarter of the file's size by now, so a false count cannot ask for
        // memory out of proportion: a file of 4 MiB allows 1048576 rows.
        FRows.reserve(size_t(stated));
        for (;;) {
            if (!frames.PeekType(&type)) Damaged(Short());
            if (type != TFrame::Row && type != TFrame::End && type != TFrame::Refusal)
                Malformed(QStringLiteral("неизвестный кадр"));
            if (!frames.Frame(&type, &payload)) Damaged(Short());
            // A refusal after some rows throws out of the constructor, and the rows collected so
            // far go with it.
            if (type == TFrame::Refusal) Refuse(payload);
            if (type == TFrame::End) break;
            // Checked before the row is parsed, so FRows never outgrows what was reserved.
            if (qint64(FRows.size()) == stated)
                Malformed(QStringLiteral("строк больше заявленных %1").arg(stated));
            FRows.push_back(Row(payload));
        }
        TPayload end(payload);
        qint64 written = -1;
        if (payload.size() != qsizetype(kEndPayload) || !end.Number(&written))
            Malformed(QStringLiteral("неверный конец"));
        if (written != qint64(FRows.size()))
            Malformed(QStringLiteral("в конце названо строк %1, передано %2")
                          .arg(written)
                          .arg(FRows.size()));
        // Since `written` equals the rows received here, this finds an answer with fewer rows than
        // its header promised: 10 stated, 9 sent and 9 named at the end.
        if (written != stated)
            Malformed(QStringLiteral("заявлено строк %1, передано %2").arg(stated).arg(written));
        if (!frames.AtEnd()) Malformed(QStringLiteral("данные после конца ответа"));
    }

    QString Short() const { return QStringLiteral("ответ программы чтения базы оборван"); }

    TImportRow Row(QByteArrayView bytes) const {
        // The row's number from 1, for messages. It relies on Parse adding each row to FRows
        // before it asks for the next.
        const qint64 row = qint64(FRows.size()) + 1;
        if (bytes.size() > qsizetype(kMaxRowPayload))
            Malformed(QStringLiteral("строка %1 длиннее возможной").arg(row));
        TPayload payload(bytes);
        TImportRow values;
        for (size_t i = 0; i < kColumns; ++i) {
            // Always throws, through Malformed, so the code after a call to it runs only for a
            // sound value.
            const auto bad = [&](const QString& what) {
                Malformed(QStringLiteral("строка %1, столбец «%2»: %3")
                              .arg(QString::number(row), RegisterColumns()[qsizetype(i)], what));
            };
            quint8 kind = 0;
            if (!payload.Byte(&kind)) bad(QStringLiteral("нет значения"));
            switch (TValueKind(kind)) {
                case TValueKind::Null:
                    values[i].SetNull();
                    break;
                case TValueKind::Integer: {
                    qint64 number = 0;
                    // The kind of the column is tested before the number is read. The reader sends
                    // 8 bytes, but only the range of an int is accepted: 2147483648 is refused.
                    // Null is allowed in any column.
                    if (!IsIntegerColumn(i) || !payload.Number(&number) || number < INT_MIN ||
                        number > INT_MAX)
                        bad(QStringLiteral("недопустимое число"));
                    values[i].SetInteger(number);
                    break;
                }
                case TValueKind::Text: {
                    quint32 length = 0;
                    QByteArrayView text;
                    // The length is held to kMaxText, 3 * 4096 = 12288 bytes, and then to what the
                    // payload still has, before any text is touched.
                    if (IsIntegerColumn(i) || !payload.Number(&length) || length > kMaxText ||
                        !payload.Bytes(qsizetype(length), &text))
                        bad(QStringLiteral("недопустимый текст"));
                    if (!IsUtf8(text.data(), text.size())) bad(QStringLiteral("текст не в UTF-8"));
                    // A copy is needed: the view points into the answer, which is gone when the
                    // constructor ends.
                    values[i].SetText(text.toByteArray());
                    break;
                }
                default:
                    bad(QStringLiteral("неизвестный вид значения"));
            }
        }
        // The values must fill the frame exactly; bytes left over mean that the row was not read
        // as it was written.
        if (payload.Left() != 0)
            Malformed(QStringLiteral("строка %1 длиннее своих значений").arg(row));
        return values;
    }

    // The reader's refusal of the file, in the operator's words.
    [[noreturn]] void Refuse(QByteArrayView bytes) const {
        TPayload payload(bytes);
        quint8 kind = 0;
        quint8 detail = 0;
        qint64 first = 0;
        qint64 second = 0;
        if (bytes.size() != qsizetype(kRefusalPayload) || !payload.Byte(&kind) ||
            !payload.Byte(&detail) || !payload.Number(&first) || !payload.Number(&second))
            Malformed(QStringLiteral("неверный отказ"));
        const QStringList& names = RegisterColumns();
        // `first` may be used as an index into the names only when this holds. For other refusals
        // it is a count or a row number.
        const bool column = first >= 0 && first < qint64(kColumns);
        switch (TRefusal(kind)) {
            case TRefusal::NoClientsTable:
                throw EStoreError(QStringLiteral("В базе данных Jet «%1» нет таблицы Clients: это "
                                                 "не реестр сумок. %2")
                                      .arg(FPath, NotBroughtOver()));
            case TRefusal::MissingColumn:
                if (!column) break;
                throw EStoreError(QStringLiteral("В таблице Clients базы данных Jet «%1» нет "
                                                 "столбца «%2»: это не реестр сумок. %3")
                                      .arg(FPath, names[qsizetype(first)], NotBroughtOver()));
            case TRefusal::WrongColumnKind:
                // Without the range test the cast in JetTypeName would turn 266 into 10 and name a
                // text column. Numbers out of range leave the switch and end as a malformed
                // answer.
                if (!column || second < 0 || second > 255) break;
                throw EStoreError(
                    QStringLiteral("Столбец «%1» таблицы Clients базы данных Jet «%2» — %3, а "
                                   "нужен %4. %5")
                        .arg(names[qsizetype(first)], FPath, JetTypeName(int(second)),
                             IsIntegerColumn(size_t(first))
                                 ? QStringLiteral("числовой (длинное целое)")
                                 : QStringLiteral("текстовый"),
                             NotBroughtOver()));
            case TRefusal::Damaged:
                // Damaged does not return, so these cases cannot run into each other. None, or a
                // detail not listed, goes on to the last line of the method.
                switch (TDamage(detail)) {
                    case TDamage::Header:
                        Damaged(QStringLiteral("не читается заголовок базы"));
                    case TDamage::Catalogue:
                        Damaged(QStringLiteral("не читается каталог её объектов"));
                    case TDamage::TableDefinition:
                        Damaged(QStringLiteral("не читается описание таблицы Clients"));
                    case TDamage::RowsMissing:
                        Damaged(QStringLiteral("в таблице Clients %1 строк, прочитано %2")
                                    .arg(first)
                                    .arg(second));
                    case TDamage::RowOutsidePage:
                        Damaged(QStringLiteral("строка %1 таблицы Clients выходит за свою "
                                               "страницу")
                                    .arg(first));
                    case TDamage::None:
                        break;
                }
                break;
        }
        Malformed(QStringLiteral("неверный отказ"));
    }

    QString FPath;
    TFormat FFormat = TFormat::Jet4;
    std::vector<TImportRow> FRows;
    // Index of the row Next gives; those before it have been moved from.
    size_t FNext = 0;
};

}  // namespace

// The override wins while it is not empty. Otherwise the path is absolute, so a later change of
// the current folder does not affect it.
QString JetReaderPath() {
    if (!ReaderOverride().isEmpty()) return ReaderOverride();
    // Beside the running program, found through the kernel's own link: never through the
    // environment or the current folder, which someone else may have chosen.
    const QFileInfo program(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return program.absoluteDir().filePath(QStringLiteral("kvirt-jet-reader"));
}

// Takes effect for sources opened afterwards; an empty path brings back the reader beside the
// program.
void SetJetReaderPath(const QString& path) {
    ReaderOverride() = path;
}

// Multiplying before dividing keeps parts of a MiB: 512 KiB adds 125 ms, where dividing first
// would add nothing. 4 MiB gives 4000 ms.
std::chrono::milliseconds JetReadDeadline(qint64 fileSize) {
    // 3 s, and a quarter of a second for every MiB of the file.
    return std::chrono::milliseconds(3000 + fileSize * 250 / (1 << 20));
}

// Returns only when the whole file has been read and checked, so it can block until the deadline;
// failures come as EStoreError.
std::unique_ptr<TRegisterSource> OpenJetRegisterSource(const QString& path) {
    return std::make_unique<TJetRegisterSource>(path);
}
