// The settings file: a Windows profile (INI) file read and written key by key.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "settings/ProfileFile.h"
#include "tests/support/ProcessState.h"
#include "tests/support/TestText.h"

namespace {

// Source literals are UTF-8 and are decoded here to QString. The length comes from the first NUL,
// so a value that contains one can't pass through this helper and has to be a QByteArray of
// explicit length.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own empty
// folder. The checks that list the whole folder depend on that.
class ProfileFileTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test works on a folder
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    // Gives the name only; nothing exists there until a test creates it.
    QString Path() const { return FDir.filePath(QStringLiteral("firmname.ini")); }

    // The text of the EIniFileException that the write throws, or "no error".
    std::string WriteError(const QString& path, const QString& value) {
        // Turning the outcome into text lets one EXPECT_EQ check both that the write failed and
        // how: a write that unexpectedly succeeds shows up as "no error" against the expected
        // message. Exceptions of other types pass through to GoogleTest.
        try {
            ProfileFile(path).WriteString(U("user"), U("name"), value);
        } catch (const EIniFileException& error) {
            return error.what();
        }
        return "no error";
    }

    // Deletes the folder and its contents when the fixture is destroyed.
    QTemporaryDir FDir;
};

// --- reading ---------------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    const char* file;  // bytes of the file
    const char* section;
    const char* key;
    // "default" here means the key was not found, while "" means it was found and is empty. The
    // two must stay distinct, since an empty value must not bring the default back.
    const char* expected;  // with the default "default"
};

TEST_F(ProfileFileTest, ReadsAsTheWindowsProfileFunctions) {
    // The encoding cases rest on the bytes alone: CE CE CE is not valid UTF-8, because CE must be
    // followed by a byte from 80 to BF, so the line can only be read as Windows-1251, where it is
    // "ООО".
    const std::vector<ReadCase> cases = {
        {"missing section", "[other]\r\nname=x\r\n", "user", "name", "default"},
        {"missing key", "[user]\r\nacc=1\r\n", "user", "name", "default"},
        {"key present with an empty value", "[user]\r\nacc=\r\n", "user", "acc", ""},
        {"key present with blanks only", "[user]\r\nacc= \t \r\n", "user", "acc", ""},
        {"blanks around key and value trimmed, quotes kept",
         "[user]\r\n  name \t=  ООО \"Ромашка\"  \t\r\n", "user", "name", "ООО \"Ромашка\""},
        {"names compare case-insensitively", "[USER]\r\nNaMe=x\r\n", "user", "name", "x"},
        {"Cyrillic names too", "[Фирма]\r\nИМЯ=y\r\n", "фирма", "имя", "y"},
        {"header with blanks", "  [ user ]  \nname=x\n", "user", "name", "x"},
        {"value is all after the first =", "[user]\r\nname=a=b\r\n", "user", "name", "a=b"},
        {"a comment is no key", "[user]\r\n;name=x\r\n", "user", "name", "default"},
        {"a key of another section", "[user]\r\nacc=1\r\n[other]\r\nname=x\r\n", "user", "name",
         "default"},
        {"lines before the first section", "name=x\r\n[user]\r\n", "user", "name", "default"},
        {"the first of two keys", "[user]\r\nname=first\r\nname=second\r\n", "user", "name",
         "first"},
        {"last line without a line break", "[user]\r\nacc=1\r\nname=x", "user", "name", "x"},
        {"empty file", "", "user", "name", "default"},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF[user]\r\nname=ООО\r\n", "user", "name",
         "ООО"},
        {"Windows-1251", "[user]\r\nname=\xCE\xCE\xCE \xAB\xD0\xEE\xEC\xE0\xF8\xEA\xE0\xBB\r\n",
         "user", "name", "ООО «Ромашка»"},
    };
    for (const ReadCase& c : cases) {
        WriteBytes(Path(), c.file);
        // EXPECT rather than ASSERT, so that one failing row doesn't hide the rows after it.
        EXPECT_EQ(ProfileFile(Path()).ReadString(U(c.section), U(c.key), U("default")),
                  U(c.expected))
            << c.what;
    }
}

TEST_F(ProfileFileTest, ReadingAMissingOrUnreadableFileGivesTheDefaultAndCreatesNothing) {
    EXPECT_EQ(ProfileFile(Path()).ReadString(U("user"), U("acc"), U("2020")), U("2020"));
    EXPECT_FALSE(QFile::exists(Path()));

    // A folder under the file's name can't be read as a file even by root, whom permission bits
    // would not stop.
    ASSERT_TRUE(QDir(FDir.path()).mkdir(U("firmname.ini")));
    // A folder gives the default without an exception, unlike the FIFO and the device link further
    // down, which are refused with an error.
    EXPECT_EQ(ProfileFile(Path()).ReadString(U("user"), U("acc"), U("2020")), U("2020"));
}

// A value with a control character comes from no program that writes settings: it is refused,
// naming the file, the key and the character, not cut short at a NUL; a tab is a blank.
TEST_F(ProfileFileTest, AValueWithAControlCharacterIsRefused) {
    const struct {
        // A QByteArray because the first value has a NUL in the middle: the bytes '3', 0, '0' with
        // length 3. Its literal is split in two, as "\00" written together would be one octal
        // escape.
        QByteArray Value;
        // The code as the message prints it, in decimal: the byte 1B is reported as 27 and 7F as
        // 127.
        int Code;
    } cases[] = {{QByteArray("3\0"
                             "0",
                             3),
                  0},
                 {"\x1b[2Kкасса", 27},
                 {"звонок\x07", 7},
                 {"del\x7f", 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        WriteBytes(Path(), "[backup]\r\nkeep=" + c.Value + "\r\n");
        try {
            // The result is dropped on purpose: neither a shortened "3" nor the default "30" is
            // acceptable, only the exception.
            ProfileFile(Path()).ReadString(U("backup"), U("keep"), U("30"));
            // Reached only when nothing was thrown. ADD_FAILURE is not fatal, so the remaining
            // characters are still tried.
            ADD_FAILURE() << "read";
        } catch (const EIniFileException& error) {
            // The whole message is compared. Each arg() call fills the lowest-numbered marker
            // left, so the path has to come before the code.
            EXPECT_EQ(error.Message(),
                      QStringLiteral("Файл настроек «%1» не прочитан: значение ключа keep раздела "
                                     "[backup] содержит управляющий символ (код %2). Исправьте "
                                     "значение в файле.")
                          .arg(Path())
                          .arg(c.Code));
        }
    }
    // The tab is kept inside the value; only blanks at its ends are trimmed.
    WriteBytes(Path(), "[user]\r\nname=ООО\t«Касса»\r\n");
    EXPECT_EQ(ProfileFile(Path()).ReadString(U("user"), U("name"), U("")), U("ООО\t«Касса»"));
}

// --- files that are no settings file --------------------------------------------------------

// The address space the process has mapped now, in bytes (0 when unknown).
rlim_t MappedNow() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    // The line looks like "VmSize:   12345 kB". Cutting the 7 characters of the label, trimming
    // and taking the first word leaves 12345, and the shift by 10 turns kilobytes into bytes:
    // 12641280.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return rlim_t(line.mid(7).trimmed().split(' ')[0].toULongLong()) << 10;
    // With 0 the caller's limit becomes a flat 4 GiB.
    return 0;
}

// What `work` gives, found in a child process that may take a few seconds and 4 GiB of memory
// more than the test has mapped (the sanitizers map terabytes before the test starts), so that a
// read without end fails the test rather than hanging it or filling the machine's memory.
std::string BoundedOutcome(const std::function<std::string()>& work) {
    // RLIMIT_AS counts the whole address space, including what is mapped already, hence the sum: 1
    // GiB mapped gives a limit of 5 GiB. The cast comes before the shift because 4 << 30 does not
    // fit in an int.
    const rlim_t memoryLimit = MappedNow() + (rlim_t(4) << 30);
    int pipeEnds[2];
    // The failure texts here and below match no expected outcome, so a broken harness fails the
    // test instead of passing it.
    if (::pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    // The child must never leave this block by returning: it would carry on with the tests as a
    // second process, on the same temporary folder. It therefore ends in _exit, which also skips
    // exit handlers and the flushing of stdio buffers copied from the parent.
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::alarm(10);
        // Soft and hard limit are equal. An allocation beyond them fails, and if that surfaces as
        // std::bad_alloc the second handler below reports it.
        const rlimit memory{memoryLimit, memoryLimit};
        ::setrlimit(RLIMIT_AS, &memory);
        std::string outcome;
        // An exception can't cross to the parent process, so it travels as text. The "error: "
        // prefix is the one NotRegular and TooLarge put before their messages.
        try {
            outcome = work();
        } catch (const EIniFileException& error) {
            outcome = std::string("error: ") + error.what();
        } catch (const std::exception& error) {
            outcome = std::string("other exception: ") + error.what();
        }
        // Sent with a single write; if fewer bytes go out than the outcome has, the exit code is 1
        // and the parent returns "failed" rather than a cut text.
        const ssize_t written = ::write(pipeEnds[1], outcome.data(), outcome.size());
        ::_exit(written == ssize_t(outcome.size()) ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    // The pipe is emptied before waitpid: a child whose outcome exceeds the pipe's capacity would
    // block in write while the parent waited for its exit. The loop ends only when every write end
    // is closed, which is why the parent closes its own first.
    std::string outcome;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.append(buffer, got);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child stuck on a FIFO or an endless file is killed by SIGALRM, which gives "ended by
    // signal 14" on Linux.
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
    return outcome;
}

// `what` is the verb phrase, "не прочитан" for a read or "не записан" for a write. The signature
// matches Case::refusal, so the table below can hold this function itself.
std::string NotRegular(const QString& path, const char* what) {
    return "error: Файл настроек «" + path.toStdString() + "» " + what + ": это не обычный файл.";
}

// Takes the same arguments as NotRegular, for the same table field.
std::string TooLarge(const QString& path, const char* what) {
    return "error: Файл настроек «" + path.toStdString() + "» " + what + ": он больше 64 КБ.";
}

// A settings file of exactly `size` bytes whose [user] name is "x".
QByteArray FileOfSize(qsizetype size) {
    // These lines take 17 bytes, so `size` must be at least that; for 65536 the padding is 65519
    // characters. The final ";" makes the padding one long comment, which leaves the name
    // readable.
    QByteArray bytes("[user]\r\nname=x\r\n;");
    bytes += QByteArray(size - bytes.size(), 'c');
    return bytes;
}

TEST_F(ProfileFileTest, OnlyARegularFileOfAtMost64KiBIsReadOrWritten) {
    // 65537 bytes, kept for the whole test so that the refused file can be compared with it byte
    // for byte.
    const QByteArray tooLarge = FileOfSize(64 * 1024 + 1);
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        std::function<std::string(const QString&, const char*)> refusal;  // nullptr: it is read
    };
    // The FIFO and /dev/zero report a size of 0, so a check of the size alone would let them
    // through; opening the first without a writer can block, and reading the second never ends.
    // The last two rows stand on either side of the limit.
    const std::vector<Case> cases = {
        {"a FIFO",
         [](const QString& path) {
             // A failed ASSERT returns from this lambda only; the loop goes on, and the checks of
             // the case then fail.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         NotRegular},
        {"a link to /dev/zero",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         NotRegular},
        {"64 KiB and one byte", [&](const QString& path) { WriteBytes(path, tooLarge); }, TooLarge},
        {"exactly 64 KiB", [](const QString& path) { WriteBytes(path, FileOfSize(64 * 1024)); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = FDir.filePath(QStringLiteral("firmname.ini"));
        // mkfifo and link fail when the name is taken, and writing bytes while the link is still
        // there would send them to /dev/zero. In the first round there is nothing to remove, and
        // the result is ignored.
        QFile::remove(path);
        c.make(path);
        // The lambda runs in the child, so only the text it returns comes back. "value: " keeps a
        // value that was read apart from an error text.
        const std::string read = BoundedOutcome([&] {
            return "value: " +
                   ProfileFile(path).ReadString(U("user"), U("name"), U("default")).toStdString();
        });
        EXPECT_EQ(read, c.refusal ? c.refusal(path, "не прочитан") : "value: x");
        if (!c.refusal) {
            // Read, and written like any other file.
            ProfileFile(path).WriteString(U("user"), U("name"), U("y"));
            // "y" is as long as "x", so the file is again exactly 64 KiB and this read meets the
            // limit once more.
            EXPECT_EQ(ProfileFile(path).ReadString(U("user"), U("name"), U("default")), U("y"));
            continue;
        }
        // Nor is it written: the FIFO, the link and the large file stay as they were.
        struct stat before {};
        // lstat, not stat: for the link it describes the link itself rather than /dev/zero.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        // Bounded like the read, because changing one key while keeping the rest of the file
        // requires its old contents.
        const std::string write = BoundedOutcome([&] {
            ProfileFile(path).WriteString(U("user"), U("name"), U("y"));
            return std::string("written");
        });
        EXPECT_EQ(write, c.refusal(path, "не записан"));
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0);
        // The same inode number shows that no new file was put in its place. st_mode holds the
        // file type as well as the permissions, so a FIFO must still be a FIFO.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Only the oversized file is read back; ReadBytes on the FIFO or the link could block or
        // never finish.
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(ReadBytes(path), tooLarge);
        }
    }
    // Hidden and System make the listing include dot files and special files, so a temporary file
    // left by a refused write would show.
    EXPECT_EQ(QDir(FDir.path())
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList{U("firmname.ini")});
}

// --- writing ---------------------------------------------------------------------------------

struct WriteCase {
    const char* what;
    // An empty string is a different case from nullptr: the file exists and has no bytes.
    const char* before;  // nullptr: no file
    const char* key;
    const char* value;
    // The whole file, byte for byte, so a change to any other line or line end fails the row.
    const char* after;
};

TEST_F(ProfileFileTest, WritesOneKeyAndLeavesTheRestOfTheFile) {
    // Each CR or LF in a value becomes one blank, so "a\r\nb" gives two blanks; left as they were,
    // they would split the value over two lines. A file without a final line break gets one before
    // an appended section, but gains none when its last key is replaced.
    const std::vector<WriteCase> cases = {
        {"new file: UTF-8, CR LF", nullptr, "name", "ООО", "[user]\r\nname=ООО\r\n"},
        {"empty file", "", "name", "x", "[user]\r\nname=x\r\n"},
        {"key replaced in its place; sections, keys, comments, blank lines kept",
         "; firm details\r\n[other]\r\nname=keep\r\n\r\n[user]\r\n; the firm\r\nname=old\r\n"
         "acc=1\r\n\r\n[last]\r\nk=v\r\n",
         "name", "Новая",
         "; firm details\r\n[other]\r\nname=keep\r\n\r\n[user]\r\n; the firm\r\nname=Новая\r\n"
         "acc=1\r\n\r\n[last]\r\nk=v\r\n"},
        {"missing key after the last key of its section", "[user]\r\nname=x\r\n\r\n[o]\r\nk=v\r\n",
         "acc", "1", "[user]\r\nname=x\r\nacc=1\r\n\r\n[o]\r\nk=v\r\n"},
        {"a comment is not a key of the section", "[user]\r\n;name=c\r\nacc=1\r\n", "name", "x",
         "[user]\r\n;name=c\r\nacc=1\r\nname=x\r\n"},
        {"section without keys", "[user]\r\n[o]\r\n", "acc", "1", "[user]\r\nacc=1\r\n[o]\r\n"},
        {"missing section appended", "[o]\r\nname=v\r\n", "name", "x",
         "[o]\r\nname=v\r\n[user]\r\nname=x\r\n"},
        {"no final line break, key replaced", "[user]\r\nname=old", "name", "new",
         "[user]\r\nname=new"},
        {"no final line break, section appended", "[o]\r\nk=v", "name", "x",
         "[o]\r\nk=v\r\n[user]\r\nname=x\r\n"},
        {"names as spelt in the file, blanks around = kept", "[USER]\r\nNAME = old\r\n", "name",
         "new", "[USER]\r\nNAME = new\r\n"},
        {"empty value", "[user]\r\nname=old\r\n", "name", "", "[user]\r\nname=\r\n"},
        {"line breaks in a value become blanks", "[user]\r\n", "name", "a\r\nb",
         "[user]\r\nname=a  b\r\n"},
        {"LF line ends kept", "[user]\nname=old\n", "acc", "1", "[user]\nname=old\nacc=1\n"},
    };
    for (const WriteCase& c : cases) {
        // Without this, a row with no `before` would start from the file of the previous row.
        QFile::remove(Path());
        if (c.before) WriteBytes(Path(), c.before);
        ProfileFile(Path()).WriteString(U("user"), U(c.key), U(c.value));
        EXPECT_EQ(ReadBytes(Path()), QByteArray(c.after)) << c.what;
    }
}

TEST_F(ProfileFileTest, WritesAndReadsBackOneFileKeyByKey) {
    ProfileFile ini(Path());
    ini.WriteString(U("user"), U("name"), U("ИП Иванов И. И."));
    ini.WriteString(U("user"), U("acc"), U("202028100000000000001"));
    // Storing an empty value keeps the key, so the read below gives "" and not the default.
    ini.WriteString(U("user"), U("name"), U(""));
    EXPECT_EQ(ini.ReadString(U("user"), U("name"), U("default")), U(""));
    EXPECT_EQ(ini.ReadString(U("user"), U("acc"), U("default")), U("202028100000000000001"));
    // Rewriting name leaves it ahead of acc: a key keeps the place it got when first added.
    EXPECT_EQ(ReadBytes(Path()), QByteArray("[user]\r\nname=\r\nacc=202028100000000000001\r\n"));
}

// --- encodings -------------------------------------------------------------------------------

TEST_F(ProfileFileTest, AWindows1251FileStaysWindows1251) {
    // [other] k=Счёт; [user] name=ООО «Ромашка», as the Windows program writes them.
    WriteBytes(Path(),
               "[other]\r\nk=\xD1\xF7\xB8\xF2\r\n[user]\r\n"
               "name=\xCE\xCE\xCE \xAB\xD0\xEE\xEC\xE0\xF8\xEA\xE0\xBB\r\nacc=1\r\n");
    ProfileFile ini(Path());
    EXPECT_EQ(ini.ReadString(U("user"), U("name"), U("")), U("ООО «Ромашка»"));
    EXPECT_EQ(ini.ReadString(U("other"), U("k"), U("")), U("Счёт"));

    // Every character here, № included (B9), has a Windows-1251 byte, so the line keeps the file's
    // encoding. In the expected bytes the literal is split after \xB9, as the digit 2 would
    // otherwise join the hex escape.
    ini.WriteString(U("user"), U("name"), U("ИП Петров №2"));
    EXPECT_EQ(ReadBytes(Path()), QByteArray("[other]\r\nk=\xD1\xF7\xB8\xF2\r\n[user]\r\n"
                                            "name=\xC8\xCF \xCF\xE5\xF2\xF0\xEE\xE2 \xB9"
                                            "2\r\nacc=1\r\n"));
}

TEST_F(ProfileFileTest, AValueOutsideWindows1251GoesOnItsLineInUtf8) {
    WriteBytes(Path(), "[other]\r\nk=\xD1\xF7\xB8\xF2\r\n[user]\r\nname=\xCE\xCE\xCE\r\n");
    ProfileFile ini(Path());
    // é, Σ and Ω have no byte in Windows-1251, so the value can't be stored in the file's own
    // encoding without loss.
    ini.WriteString(U("user"), U("name"), U("Café ΣΩ"));
    // The other lines stay Windows-1251; reading line by line reads both kinds.
    EXPECT_EQ(ReadBytes(Path()), QByteArray("[other]\r\nk=\xD1\xF7\xB8\xF2\r\n[user]\r\nname=") +
                                     U("Café ΣΩ").toUtf8() + "\r\n");
    EXPECT_EQ(ini.ReadString(U("user"), U("name"), U("")), U("Café ΣΩ"));
    EXPECT_EQ(ini.ReadString(U("other"), U("k"), U("")), U("Счёт"));
}

// Files that mix encodings, as administrators' editors leave them: each line reads in its own
// encoding, a save writes the two keys and leaves every other byte as it was.
TEST_F(ProfileFileTest, FilesMixingEncodingsKeepEveryLineTheyDoNotChange) {
    // 0x98 is the one byte Windows-1251 leaves unassigned, and it is also the second byte of "И"
    // in UTF-8 (D0 98), so it is a hard case for telling the encodings apart.
    const QByteArray cp1251Comment =
        "; \xCA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9 \x98";  // "Комментарий", 0x98
    const QByteArray utf8Comment = U("; Комментарий администратора").toUtf8();
    // Writes each UTF-16 unit as two bytes in the order asked for: "О" (U+041E) becomes 1E 04 in
    // little endian and 04 1E in big endian. It adds no byte-order mark; the cases prepend their
    // own.
    const auto utf16 = [](const QString& text, bool littleEndian) {
        QByteArray bytes;
        for (const QChar c : text) {
            const char low = char(c.unicode() & 0xFF), high = char(c.unicode() >> 8);
            bytes.append(littleEndian ? low : high);
            bytes.append(littleEndian ? high : low);
        }
        return bytes;
    };
    struct Case {
        const char* What;
        QByteArray Before;
        QString ReadName;  // what the file holds
        QString NewName;   // what the operator saves
        QByteArray After;
    };
    // Saving an equal value must leave the line's bytes alone, so "ИП Иванов" stays UTF-8, whereas
    // a changed name takes the file's encoding: "ИП Ивин" becomes C8 CF 20 C8 E2 E8 ED. The byte
    // 98 reads as U+0098, which is not refused as a control character, and goes back as 98.
    const std::vector<Case> cases = {
        {"a UTF-8 comment in a Windows-1251 file, a name outside the code page",
         utf8Comment + "\r\n[user]\r\nname=\xCE\xCE\xCE\r\nacc=1\r\n", U("ООО"), U("ООО «Ω»"),
         utf8Comment + "\r\n[user]\r\nname=" + U("ООО «Ω»").toUtf8() + "\r\nacc=1\r\n"},
        {"a UTF-8 name with И (D0 98) beside a Windows-1251 comment, saved unchanged",
         cp1251Comment + "\r\n[user]\r\nname=" + U("ИП Иванов").toUtf8() + "\r\nacc=1\r\n",
         U("ИП Иванов"), U("ИП Иванов"),
         cp1251Comment + "\r\n[user]\r\nname=" + U("ИП Иванов").toUtf8() + "\r\nacc=1\r\n"},
        {"the same name changed: written in the file's Windows-1251",
         cp1251Comment + "\r\n[user]\r\nname=" + U("ИП Иванов").toUtf8() + "\r\nacc=1\r\n",
         U("ИП Иванов"), U("ИП Ивин"),
         cp1251Comment + "\r\n[user]\r\nname=\xC8\xCF \xC8\xE2\xE8\xED\r\nacc=1\r\n"},
        {"the byte 0x98 inside a Windows-1251 value, saved unchanged",
         "[user]\r\nname=\xCE\x98\xCE\r\nacc=1\r\n", U("О\u0098О"), U("О\u0098О"),
         "[user]\r\nname=\xCE\x98\xCE\r\nacc=1\r\n"},
        {"a Notepad Unicode file (UTF-16 LE with its byte-order mark)",
         "\xFF\xFE" + utf16(U("; Фирма\r\n[user]\r\nname=ООО «Ромашка»\r\nacc=1\r\n"), true),
         U("ООО «Ромашка»"), U("ИП Ω"),
         "\xFF\xFE" + utf16(U("; Фирма\r\n[user]\r\nname=ИП Ω\r\nacc=1\r\n"), true)},
        {"UTF-16 big endian with its byte-order mark",
         "\xFE\xFF" + utf16(U("[user]\nname=ООО\nacc=1\n"), false), U("ООО"), U("АО"),
         "\xFE\xFF" + utf16(U("[user]\nname=АО\nacc=1\n"), false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(Path(), c.Before);
        ProfileFile ini(Path());
        EXPECT_EQ(ini.ReadString(U("user"), U("name"), U("-")), c.ReadName);
        EXPECT_EQ(ini.ReadString(U("user"), U("acc"), U("-")), U("1"));
        // As the firm window saves: both keys.
        ini.WriteString(U("user"), U("name"), c.NewName);
        // acc already holds "1", so this second save must not alter a byte, the line just written
        // for name included.
        ini.WriteString(U("user"), U("acc"), U("1"));
        EXPECT_EQ(ReadBytes(Path()), c.After);
        EXPECT_EQ(ini.ReadString(U("user"), U("name"), U("-")), c.NewName);
    }
}

TEST_F(ProfileFileTest, AUtf8FileStaysUtf8WithItsByteOrderMarkAndLineEnds) {
    struct Case {
        const char* what;
        const char* before;
        const char* after;
    };
    // ASCII bytes are the same in UTF-8 and Windows-1251, so the last file gives no hint of its
    // encoding; the first Cyrillic value written to it goes in as UTF-8.
    const std::vector<Case> cases = {
        {"no byte-order mark, LF", "[user]\nname=ООО\n", "[user]\nname=ИП Петров\n"},
        {"byte-order mark, CR LF", "\xEF\xBB\xBF[user]\r\nname=ООО\r\n",
         "\xEF\xBB\xBF[user]\r\nname=ИП Петров\r\n"},
        {"plain ASCII counts as UTF-8", "[user]\r\nname=\r\n", "[user]\r\nname=ИП Петров\r\n"},
    };
    for (const Case& c : cases) {
        WriteBytes(Path(), c.before);
        ProfileFile ini(Path());
        // The expected name follows from the row's own bytes. The ASCII file has the key with no
        // value and must read as "", not "default".
        EXPECT_EQ(ini.ReadString(U("user"), U("name"), U("default")),
                  QByteArray(c.before).contains("ООО") ? U("ООО") : U(""))
            << c.what;
        ini.WriteString(U("user"), U("name"), U("ИП Петров"));
        EXPECT_EQ(ReadBytes(Path()), QByteArray(c.after)) << c.what;
    }
}

// --- replacing the file ----------------------------------------------------------------------

TEST_F(ProfileFileTest, AWriteReplacesTheFileRatherThanRewritingIt) {
    const QByteArray before("[user]\r\nname=old\r\n");
    WriteBytes(Path(), before);
    // A second name of the old file: rewriting in place would change it too.
    const QString oldFile = FDir.filePath(U("old"));
    // A hard link gives the same inode a second name. A replaced file leaves the old contents
    // reachable through it.
    ASSERT_EQ(link(QFile::encodeName(Path()).constData(), QFile::encodeName(oldFile).constData()),
              0);
    struct stat beforeStat {};
    ASSERT_EQ(stat(QFile::encodeName(Path()).constData(), &beforeStat), 0);

    ProfileFile(Path()).WriteString(U("user"), U("name"), U("new"));

    struct stat afterStat {};
    ASSERT_EQ(stat(QFile::encodeName(Path()).constData(), &afterStat), 0);
    // The comparison is reliable because the link keeps the old inode in use; otherwise the file
    // system could give its number to the new file.
    EXPECT_NE(afterStat.st_ino, beforeStat.st_ino);
    EXPECT_EQ(ReadBytes(oldFile), before);
    EXPECT_EQ(ReadBytes(Path()), QByteArray("[user]\r\nname=new\r\n"));
}

TEST_F(ProfileFileTest, AFailedWriteLeavesTheOldFileAndNoLeftovers) {
    const QByteArray before("[user]\r\nname=old\r\nacc=1\r\n");
    WriteBytes(Path(), before);
    std::string error;
    {
        // The old file has 25 bytes, so the limit is 41, while the new text with its 200
        // characters needs 222. The inner block ends the limit before the checks run.
        const FileSizeLimit limit(before.size() + 16);
        error = WriteError(Path(), QString(200, u'x'));
    }
    EXPECT_EQ(error, "Unable to write to " + Path().toStdString());
    EXPECT_EQ(ReadBytes(Path()), before);
    // Hidden is included because a temporary file's name may start with a dot.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{U("firmname.ini")});
}

TEST_F(ProfileFileTest, ARefusedWriteNamesTheFullPath) {
    // firmname.ini is a folder: no one can write the file there, root included.
    ASSERT_TRUE(QDir(FDir.path()).mkdir(U("firmname.ini")));
    EXPECT_EQ(WriteError(Path(), U("x")), "Unable to write to " + Path().toStdString());
    // Guards against a write that clears the target away to make room: the empty folder has to
    // survive the failure.
    EXPECT_TRUE(QFileInfo(Path()).isDir());

    // The folder does not exist, and is not made.
    const QString missing = FDir.filePath(U("missing/firmname.ini"));
    // The error gives the path as it was passed in, with the folder that doesn't exist.
    EXPECT_EQ(WriteError(missing, U("x")), "Unable to write to " + missing.toStdString());
    EXPECT_FALSE(QFileInfo::exists(FDir.filePath(U("missing"))));
}

}  // namespace
