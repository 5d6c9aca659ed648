// Damaged Jet files and the Jet reader's process: every damaged copy of a real Jet register (cut
// at a page border or inside a page, a byte flipped in its catalogue, its property blocks or the
// definition of Clients) ends in a refusal within the reader's deadline with the folder as it was;
// every fault of the reader's answer or of its end (shown with a stand-in reader) is a damaged
// file; the reader gets nothing of the program's but its pipe, and limits itself.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "store/StoreError.h"
#include "store/upkeep/RegisterImport.h"
#include "store/upkeep/RegisterSource.h"
#include "support/StoreTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace storetest;
using ::testing::HasSubstr;

// Turns a page number into a byte offset: page 14 starts at 57344, page 24 at 98304. The flip
// offsets below count from the start of the file, so 98320 lies 16 bytes into page 24.
constexpr int kPage = 4096;

QString Fixture(const QString& name) {
    return QStringLiteral(KVIRT_STORE_TEST_DATA "/jet4/") + name;
}

QByteArray FixtureBytes(const QString& name) {
    QFile file(Fixture(name));
    // Not an ASSERT, which cannot be used in a function that returns a value; a file that does not
    // open marks the test failed and comes back as an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

QString DamagedMessage(const QString& path, const QString& detail) {
    // Both values go in with one call of arg, so a "%2" inside the path is left as text; two calls
    // in a row would put the detail there.
    return QStringLiteral(
               "Файл «%1» — повреждённая база данных Jet (Microsoft Access): %2. Реестр не "
               "перенесён.")
        .arg(path, detail);
}

// The longest a refusal may take on a file of `size` bytes: the reader's deadline, and the time
// to start the programs and end the reader on a loaded machine.
qint64 LongestMs(qint64 size) {
    return JetReadDeadline(size).count() + 5000;
}

// Runs `job(i)` for i in [0, count) on a few threads at once.
void RunAtOnce(size_t count, const std::function<void(size_t)>& job) {
    // The threads draw their indices from this counter, and each index is handed out once, so the
    // jobs need no lock as long as job(i) writes only to slot i. A job must also keep its
    // exceptions in: one that left a thread would end the process.
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1;
    // with 4 cores there are 4 threads, with 32 there are 8.
    const size_t width = std::min<size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    for (size_t t = 0; t < width; ++t) {
        threads.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) job(i);
        });
    }
    // The threads hold references to `next`, `count` and `job`, so none may outlive this call;
    // after the joins the caller can read the results without locking.
    for (std::thread& thread : threads) thread.join();
}

// ---------------------------------------------------------------------------------------------
// Damaged copies of every Jet fixture, brought over with kvirt-register import (a few hundred of
// them, a few at a time)

struct Variant {
    QString Name;
    QByteArray Bytes;
    // The refusal besides the damaged-file one that is this variant's true outcome (the
    // fixture's own: it has no Clients, or no column ФИО; or a column's kind that the flip
    // changed); empty: only the damaged-file one.
    QString OwnRefusal;
};

// DamagedVariants makes of one such row LastCutPage cuts at page borders, 18 cuts inside pages and
// one file per flip: 27 + 18 + 7 = 52 for jet4-register.mdb.
struct FixtureDamage {
    const char* Name;
    // The page borders at which a cut loses something Clients needs: every border up to here.
    int LastCutPage;
    // Bytes turned over (XOR 0xFF), each checked to damage the structure and not to make another
    // sound file: the catalogue page (14), the property blocks that Access writes for the
    // database, the tables and their columns (pages 14, 23, 26), the definition of Clients
    // (page 24). With a message, the flip's true outcome is that refusal ("%1" the file).
    struct Flip {
        int Offset;
        const char* What;
        // Left empty, the flip is expected to end like the fixture's cuts, with OwnRefusal or the
        // damaged-file message; the default lets a row give only the offset and the text.
        const char* Refusal = "";
    };
    std::vector<Flip> Flips;
    const char* OwnRefusal;
};

const std::vector<FixtureDamage>& Fixtures() {
    static const std::vector<FixtureDamage> fixtures = {
        {"jet4-register.mdb",
         27,
         {{57344, "the catalogue page's type"},
          {57349, "the catalogue page's table"},
          {59761, "the page of Clients in its catalogue row"},
          {60262, "a property block in the catalogue"},
          {98320, "the row count of Clients"},
          {98359, "the definition of Clients (the library crashes)"},
          {98367, "the type of a column of Clients",
           "Столбец «Номер сумки» таблицы Clients базы данных Jet «%1» — неизвестный (код 245), "
           "а нужен текстовый. Реестр не перенесён."}},
         ""},
        {"jet4-unicode.mdb",
         27,
         {{57344, "the catalogue page's type"},
          {59761, "the page of Clients in its catalogue row"},
          {60262, "a property block in the catalogue"},
          {98320, "the row count of Clients"},
          {98359, "the definition of Clients (the library crashes)"}},
         ""},
        {"jet4-properties.mdb",
         29,
         {{57344, "the catalogue page's type"},
          {59538, "a property block in the catalogue (the library loops)"},
          {59569, "a property block in the catalogue"},
          {59672, "the page of Clients in its catalogue row"},
          {98320, "the row count of Clients"},
          {98359, "the definition of Clients (the library crashes)"},
          {108546, "a property block of a column (the library loops)"},
          {108822, "a property block of a column (the library loops)"}},
         ""},
        {"jet4-other-table.mdb",
         27,
         {{57344, "the catalogue page's type"}, {60262, "a property block in the catalogue"}},
         "В базе данных Jet «%1» нет таблицы Clients: это не реестр сумок. Реестр не перенесён."},
        {"jet4-missing-column.mdb",
         27,
         {{57344, "the catalogue page's type"},
          {59761, "the page of Clients in its catalogue row"},
          {60262, "a property block in the catalogue"}},
         "В таблице Clients базы данных Jet «%1» нет столбца «ФИО»: это не реестр сумок. Реестр "
         "не перенесён."},
    };
    return fixtures;
}

QByteArray LargeRegister() {
    QProcess gunzip;
    // gzip has to be on the PATH: where it cannot be started, the wait returns false and the test
    // is marked failed.
    gunzip.start(QStringLiteral("gzip"),
                 {QStringLiteral("-dc"), Fixture(QStringLiteral("jet4-register-20007.mdb.gz"))});
    EXPECT_TRUE(gunzip.waitForFinished(60000) && gunzip.exitCode() == 0) << "gzip -dc";
    return gunzip.readAllStandardOutput();
}

// The five fixtures give 252 files, and the large register with the looping fixture 16 more, 268
// in all, held in memory together. A variant with an empty OwnRefusal must be refused as damaged.
std::vector<Variant> DamagedVariants() {
    std::vector<Variant> variants;
    for (const FixtureDamage& fixture : Fixtures()) {
        const QString name = QString::fromLatin1(fixture.Name);
        const QByteArray bytes = FixtureBytes(name);
        const QString own = QString::fromUtf8(fixture.OwnRefusal);
        // Starts at 1, since a cut at page 0 would leave an empty file. A cut at page 27 keeps
        // pages 0 to 26, 110592 bytes.
        for (int page = 1; page <= fixture.LastCutPage; ++page) {
            variants.push_back({QStringLiteral("%1 cut at page %2").arg(name).arg(page),
                                bytes.left(page * kPage), own});
        }
        // Page 0 cut at 100 leaves a file of 100 bytes; page 24 cut at 4095 leaves 102399, one
        // byte short of a whole page.
        for (const int page : {0, 1, 2, 14, 24, fixture.LastCutPage}) {
            for (const int inside : {100, 2048, kPage - 1}) {
                variants.push_back(
                    {QStringLiteral("%1 cut inside page %2 at %3").arg(name).arg(page).arg(inside),
                     bytes.left(page * kPage + inside), own});
            }
        }
        for (const FixtureDamage::Flip& flip : fixture.Flips) {
            QByteArray flipped = bytes;
            // XOR with 0xFF turns all eight bits over, so the byte differs from the old one
            // whatever it was. At 98367 a 10 becomes 245, the code which that flip's refusal
            // names.
            flipped[flip.Offset] = char(flipped[flip.Offset] ^ 0xFF);
            const QString refusal = QString::fromUtf8(flip.Refusal);
            variants.push_back({QStringLiteral("%1 flipped at %2 (%3)")
                                    .arg(name)
                                    .arg(flip.Offset)
                                    .arg(QLatin1String(flip.What)),
                                flipped, refusal.isEmpty() ? own : refusal});
        }
    }
    // The 20 007-bag register, kept compressed: cuts through its catalogue, its table's
    // definition and its rows from the first data page to the last.
    const QByteArray large = LargeRegister();
    EXPECT_EQ(large.size(), 844 * kPage);
    for (const int page : {1, 2, 14, 15, 24, 25, 28, 100, 300, 500, 700, 842, 843}) {
        variants.push_back({QStringLiteral("jet4-register-20007.mdb cut at page %1").arg(page),
                            large.left(page * kPage), QString()});
    }
    // 843 whole pages and 100 bytes of the last one: 3453028 bytes, a size that is no multiple of
    // the page.
    variants.push_back({QStringLiteral("jet4-register-20007.mdb cut inside its last page"),
                        large.left(843 * kPage + 100), QString()});
    QByteArray flipped = large;
    flipped[57344] = char(flipped[57344] ^ 0xFF);
    variants.push_back({QStringLiteral("jet4-register-20007.mdb flipped at 57344 (the catalogue "
                                       "page's type)"),
                        flipped, QString()});
    // The fixture whose property block makes the library loop.
    variants.push_back({QStringLiteral("jet4-properties-loop.mdb"),
                        FixtureBytes(QStringLiteral("jet4-properties-loop.mdb")), QString()});
    return variants;
}

TEST(DamagedJetFiles, EveryCutOrFlipEndsInARefusalWithinTheDeadlineAndTheFolderAsItWas) {
    ASSERT_TRUE(QFileInfo(ToolPath()).isExecutable()) << "kvirt-register is not built";
    const std::vector<Variant> variants = DamagedVariants();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Outcome {
        // -2 stays where no run was recorded, and -1 is a tool that crashed or was killed; neither
        // passes for the 1 of a refusal.
        int ExitCode = -2;
        QString Err;
        qint64 Ms = 0;
    };
    // Sized before the threads start: each job writes to its own element, and a vector that grew
    // meanwhile would move the others.
    std::vector<Outcome> outcomes(variants.size());
    std::vector<QString> sources(variants.size());
    std::vector<QString> targets(variants.size());
    for (size_t i = 0; i < variants.size(); ++i) {
        const QString folder = dir.filePath(QString::number(i));
        QDir().mkpath(folder + QStringLiteral("/target"));
        sources[i] = folder + QStringLiteral("/source.mdb");
        targets[i] = folder + QStringLiteral("/target");
        WriteBytes(sources[i], variants[i].Bytes);
        // With a file already in the target, the test also sees whether a refusal removes
        // something that was there.
        WriteBytes(targets[i] + QStringLiteral("/keep.txt"), "не трогать");
    }

    // The checks wait until all the jobs are done, so that the assertions and their traces run on
    // the main thread alone.
    RunAtOnce(variants.size(), [&](size_t i) {
        QProcess tool;
        QElapsedTimer clock;
        clock.start();
        tool.start(ToolPath(), {QStringLiteral("import"), sources[i], targets[i]});
        // 30 seconds more than the test allows: a tool that is slow but ends is measured and fails
        // on its time below, and one still running after that is killed.
        if (!tool.waitForFinished(int(LongestMs(variants[i].Bytes.size())) + 30000)) {
            tool.kill();
            tool.waitForFinished();
        }
        outcomes[i].Ms = clock.elapsed();
        outcomes[i].ExitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        outcomes[i].Err = QString::fromUtf8(tool.readAllStandardError());
    });

    const QString damaged = QStringLiteral(
        "kvirt-register: Файл «%1» — повреждённая база данных Jet (Microsoft Access): ");
    for (size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(variants[i].Name.toStdString());
        const Outcome& outcome = outcomes[i];
        EXPECT_EQ(outcome.ExitCode, 1) << outcome.Err.toStdString();
        // The whole of stderr has to be this one line, so a second message beside the right
        // refusal does not match.
        const bool own = !variants[i].OwnRefusal.isEmpty() &&
                         outcome.Err == QStringLiteral("kvirt-register: ") +
                                            variants[i].OwnRefusal.arg(sources[i]) +
                                            QLatin1Char('\n');
        const bool isDamaged = outcome.Err.startsWith(damaged.arg(sources[i])) &&
                               outcome.Err.endsWith(QStringLiteral(". Реестр не перенесён.\n"));
        // A variant with an own refusal may end in either message; without one `own` is false and
        // the file must be called damaged. The detail of the damage is not compared.
        EXPECT_TRUE(own || isDamaged) << outcome.Err.toStdString();
        EXPECT_LT(outcome.Ms, LongestMs(variants[i].Bytes.size()));
        const std::map<QString, QByteArray> left = Contents(targets[i]);
        // One entry, and the next line says that it is keep.txt: no half-written register was left
        // behind.
        EXPECT_EQ(left.size(), 1u);
        EXPECT_EQ(left.count(QStringLiteral("keep.txt")), 1u);
        // The source must not change either, byte for byte; if it were gone, `at` would throw and
        // the test would fail.
        EXPECT_EQ(Contents(QFileInfo(sources[i]).absolutePath()).at(QStringLiteral("source.mdb")),
                  variants[i].Bytes);
    }
}

// ---------------------------------------------------------------------------------------------
// The reader's answer and end, shown with a stand-in reader

class FakeReaderTest : public ::testing::Test {
protected:
    void SetUp() override { SetJetReaderPath(QStringLiteral(KVIRT_FAKE_JET_READER)); }
    void TearDown() override { SetJetReaderPath(QString()); }

    // A Jet file named for what the stand-in is to do.
    QString Source(const QString& mode) {
        // For the mode "hang" the path ends in sources/hang.mdb; the content is the same sound
        // register for each mode, so the name alone tells them apart.
        const QString path = FDir.filePath(QStringLiteral("sources/%1.mdb").arg(mode));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy neither overwrites a file nor makes folders: a mode can be asked for just
        // once in a test, and the mkpath has to come first.
        EXPECT_TRUE(QFile::copy(Fixture(QStringLiteral("jet4-register.mdb")), path));
        return path;
    }
    QString Target(const QString& mode) {
        const QString folder = FDir.filePath(QStringLiteral("targets/") + mode);
        QDir().mkpath(folder);
        return folder;
    }

    QTemporaryDir FDir;
};

TEST_F(FakeReaderTest, ASoundAnswerIsBroughtOver) {
    const QString target = Target(QStringLiteral("sound"));
    TLogCapture log;
    const TImportReport report = ImportRegister(Source(QStringLiteral("sound")), target);
    EXPECT_EQ(report.Bags, 2);
    EXPECT_EQ(log.Texts(QStringLiteral("kvirt.import"), QtInfoMsg),
              QStringList({QStringLiteral("Реестр «%1» перенесён в «%2»: 2 сумки")
                               .arg(report.Source, report.Target)}));
    const std::vector<Values> rows = Peer(QDir(target).filePath(QStringLiteral("db.mdb"))).Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0].toString(), QStringLiteral("2"));
    EXPECT_EQ(rows[1][2].toString(), QStringLiteral("ООО «Клиент 2»"));
    // A null from the reader must stay a null and not become an empty text.
    EXPECT_TRUE(rows[1][3].isNull());
    EXPECT_EQ(rows[1][5].toLongLong(), 2);
}

TEST_F(FakeReaderTest, EveryFaultOfTheAnswerOrOfTheReadersEndIsADamagedFile) {
    // Shared by the three hanging modes; the 3 seconds are the deadline for a file of this
    // fixture's size.
    const QString hang = QStringLiteral("её чтение не закончилось за отведённое время (3 с)");
    struct Case {
        const char* Mode;
        QString Detail;  // of the damaged-file refusal; or the whole message, with "%1"
    };
    const std::vector<Case> cases = {
        {"nothing", QStringLiteral("ответ программы чтения базы оборван")},
        {"cut-header", QStringLiteral("ответ программы чтения базы оборван")},
        {"short", QStringLiteral("ответ программы чтения базы оборван")},
        {"cut-row", QStringLiteral("ответ программы чтения базы оборван")},
        {"garbage", QStringLiteral("ответ программы чтения базы искажён (нет заголовка)")},
        {"bad-magic", QStringLiteral("ответ программы чтения базы искажён (неверный заголовок)")},
        {"bad-version", QStringLiteral("ответ программы чтения базы искажён (неверный заголовок)")},
        {"bad-format",
         QStringLiteral("ответ программы чтения базы искажён (неизвестный формат базы)")},
        {"too-many-stated", QStringLiteral("ответ программы чтения базы искажён (невозможное "
                                           "число строк 1099511627776)")},
        {"unknown-frame", QStringLiteral("ответ программы чтения базы искажён (неизвестный кадр)")},
        {"rows-beyond-stated",
         QStringLiteral("ответ программы чтения базы искажён (строк больше заявленных 1)")},
        {"end-miscounted", QStringLiteral("ответ программы чтения базы искажён (в конце названо "
                                          "строк 3, передано 2)")},
        {"after-end",
         QStringLiteral("ответ программы чтения базы искажён (данные после конца ответа)")},
        {"bad-utf8", QStringLiteral("ответ программы чтения базы искажён (строка 1, столбец "
                                    "«Получатель»: текст не в UTF-8)")},
        {"surrogate", QStringLiteral("ответ программы чтения базы искажён (строка 1, столбец "
                                     "«ФИО»: текст не в UTF-8)")},
        {"overlong", QStringLiteral("ответ программы чтения базы искажён (строка 1, столбец "
                                    "«Номер сумки»: текст не в UTF-8)")},
        {"text-in-integer", QStringLiteral("ответ программы чтения базы искажён (строка 1, "
                                           "столбец «Номер пакета»: недопустимый текст)")},
        {"integer-in-text", QStringLiteral("ответ программы чтения базы искажён (строка 1, "
                                           "столбец «Счет»: недопустимое число)")},
        {"integer-too-large", QStringLiteral("ответ программы чтения базы искажён (строка 1, "
                                             "столбец «Символ»: недопустимое число)")},
        {"unknown-kind", QStringLiteral("ответ программы чтения базы искажён (строка 1, столбец "
                                        "«Инн»: неизвестный вид значения)")},
        {"text-too-long", QStringLiteral("ответ программы чтения базы искажён (строка 1, столбец "
                                         "«Получатель»: недопустимый текст)")},
        {"text-length-beyond-row", QStringLiteral("ответ программы чтения базы искажён (строка "
                                                  "1, столбец «ФИО»: недопустимый текст)")},
        {"row-too-long",
         QStringLiteral("ответ программы чтения базы искажён (строка 1 длиннее возможной)")},
        {"row-with-more",
         QStringLiteral("ответ программы чтения базы искажён (строка 1 длиннее своих значений)")},
        {"flood", QStringLiteral("ответ программы чтения базы больше возможного для файла этого "
                                 "размера")},
        {"segv", QStringLiteral("программа чтения базы аварийно завершилась (сигнал 11)")},
        {"exit-3", QStringLiteral("программа чтения базы завершилась с кодом 3")},
        {"hang", hang},
        {"silent-hang", hang},
        {"closed-hang", hang},
        {"rows-missing", QStringLiteral("в таблице Clients 7 строк, прочитано 1")},
        {"unknown-damage", QStringLiteral("ответ программы чтения базы искажён (неверный отказ)")},
        {"unknown-refusal", QStringLiteral("ответ программы чтения базы искажён (неверный отказ)")},
        {"missing-column-out-of-range",
         QStringLiteral("ответ программы чтения базы искажён (неверный отказ)")},
        {"no-clients", QStringLiteral("В базе данных Jet «%1» нет таблицы Clients: это не реестр "
                                      "сумок. Реестр не перенесён.")},
        {"missing-column", QStringLiteral("В таблице Clients базы данных Jet «%1» нет столбца "
                                          "«ФИО»: это не реестр сумок. Реестр не перенесён.")},
        {"wrong-kind", QStringLiteral("Столбец «Номер пакета» таблицы Clients базы данных Jet "
                                      "«%1» — числовой (двойное с плавающей точкой), а нужен "
                                      "числовой (длинное целое). Реестр не перенесён.")},
    };
    std::vector<QString> sources;
    std::vector<QString> targets;
    for (const Case& c : cases) {
        sources.push_back(Source(QString::fromLatin1(c.Mode)));
        targets.push_back(Target(QString::fromLatin1(c.Mode)));
    }
    // The hanging ones take their deadline each: all of them at once.
    std::vector<QString> messages(cases.size());
    std::vector<qint64> times(cases.size());
    RunAtOnce(cases.size(), [&](size_t i) {
        QElapsedTimer clock;
        clock.start();
        // The exception has to be caught in the job, as it may not leave the thread. An import
        // that succeeds leaves "imported", which matches no expected message.
        try {
            ImportRegister(sources[i], targets[i]);
            messages[i] = QStringLiteral("imported");
        } catch (const EStoreError& error) {
            messages[i] = error.Message();
        }
        times[i] = clock.elapsed();
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Mode);
        // "%1" marks a whole message. The detail for "exit-3" has none and is wrapped: the file's
        // path goes before it, «Реестр не перенесён.» after it.
        const QString expected = cases[i].Detail.contains(QStringLiteral("%1"))
                                     ? cases[i].Detail.arg(sources[i])
                                     : DamagedMessage(sources[i], cases[i].Detail);
        EXPECT_EQ(messages[i], expected);
        // A refusal that comes after rows were already passed on, as for "end-miscounted", must
        // leave no file either.
        EXPECT_TRUE(Contents(targets[i]).empty());
        EXPECT_LT(times[i], LongestMs(QFileInfo(sources[i]).size()));
    }
}

// A reader ended at its deadline, and the import it failed, are told to the administrator.
TEST_F(FakeReaderTest, AReaderEndedAtItsDeadlineIsTold) {
    const QString source = Source(QStringLiteral("hang"));
    TLogCapture log;
    QString refusal;
    try {
        ImportRegister(source, Target(QStringLiteral("hang")));
        ADD_FAILURE() << "a hanging reader's file was brought over";
    } catch (const EStoreError& error) {
        refusal = error.Message();
    }
    const QStringList warnings = log.Texts(QStringLiteral("kvirt.import"), QtWarningMsg);
    ASSERT_EQ(warnings.size(), 2) << log.All().toStdString();
    // The number of milliseconds stands between the two compared parts and is left open.
    EXPECT_TRUE(warnings[0].startsWith(
        QStringLiteral("Программа чтения Jet не прочитала «%1» за ").arg(source)))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].endsWith(QStringLiteral("мс и остановлена")));
    EXPECT_EQ(warnings[1], refusal);
}

TEST_F(FakeReaderTest, TheReaderGetsNothingOfTheProgramButItsPipe) {
    // Descriptors the program holds open without close-on-exec: a file and a pipe.
    const int file = ::open("/dev/zero", O_RDONLY);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_GE(file, 0);
    const QString target = Target(QStringLiteral("descriptors"));
    const QString source = Source(QStringLiteral("descriptors"));
    ImportRegister(source, target);
    ::close(file);
    ::close(pipe[0]);
    ::close(pipe[1]);

    const std::vector<Values> rows = Peer(QDir(target).filePath(QStringLiteral("db.mdb"))).Rows();
    ASSERT_EQ(rows.size(), 1u);
    // Its answer goes out through descriptor 1; the file and the pipe's two ends would show here
    // as further numbers had they been passed on.
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("0 1 2"));
    EXPECT_EQ(rows[0][2].toString(), QStringLiteral("/dev/null"));  // standard input
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("/dev/null"));  // standard error
    EXPECT_EQ(rows[0][4].toString(), QStringLiteral("0"));          // no environment
    // Its limits: 1 GiB of address space, processor time a backstop past the deadline.
    const qint64 deadline = JetReadDeadline(QFileInfo(source).size()).count();
    // The deadline is in milliseconds and is rounded up to whole seconds before 2 are added: 3000
    // gives 5, 3001 gives 6.
    EXPECT_EQ(rows[0][6].toString(),
              QStringLiteral("1073741824 %1").arg((deadline + 999) / 1000 + 2));
}

TEST(JetReader, AMissingReaderIsNamedInTheRefusal) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("db.mdb"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("jet4-register.mdb")), source));
    const QString target = dir.filePath(QStringLiteral("target"));
    QDir().mkpath(target);
    // The reader beside the program again however the test ends.
    const auto besideTheProgram = qScopeGuard([] { SetJetReaderPath(QString()); });
    // Two ways of having no reader: a path in a folder that does not exist, and a path that exists
    // but is itself a folder.
    for (const QString& reader : {dir.filePath(QStringLiteral("нет/kvirt-jet-reader")),
                                  dir.filePath(QStringLiteral("target"))}) {
        SCOPED_TRACE(reader.toStdString());
        SetJetReaderPath(reader);
        try {
            ImportRegister(source, target);
            ADD_FAILURE() << "imported";
        } catch (const EStoreError& error) {
            EXPECT_EQ(error.Message(),
                      QStringLiteral("Не найдена программа чтения баз данных Jet «%1»: она "
                                     "ставится вместе с программой, в ту же папку. Реестр не "
                                     "перенесён.")
                          .arg(reader));
        }
        SetJetReaderPath(QString());
        EXPECT_TRUE(Contents(target).empty());
    }
}

// The reader is the one beside the running program: not one in the current folder or on PATH.
TEST(JetReader, TheReaderIsTheOneBesideTheRunningProgram) {
    EXPECT_EQ(JetReaderPath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/kvirt-jet-reader"));
    EXPECT_TRUE(QFileInfo(JetReaderPath()).isExecutable());

    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QString impostor = dir.filePath(QStringLiteral("kvirt-jet-reader"));
    // A script that would leave `marker` behind if it were started; the single quotes keep a path
    // with spaces whole.
    WriteBytes(impostor, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    // Without the execute permission it could not be started from anywhere, and a missing marker
    // would prove nothing.
    QFile::setPermissions(impostor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Put first in PATH, so a search there would meet the impostor before any other file of that
    // name.
    const TEnvironmentVariable path("PATH", QFile::encodeName(dir.path()) + ':' + qgetenv("PATH"));
    const QString source = dir.filePath(QStringLiteral("db.mdb"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("jet4-register.mdb")), source));
    TImportReport report;
    {
        const CurrentDirectory current(dir.path());
        QDir().mkpath(QStringLiteral("target"));
        report = ImportRegister(QStringLiteral("db.mdb"), QStringLiteral("target"));
    }
    // The count of the fixture's 7 rows shows that a reader did run and read the file, which the
    // missing marker alone would not.
    EXPECT_EQ(report.Bags, 7);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// The limits the reader sets itself before it opens the file, read from the kernel's account
// of the process while it loops on the damaged fixture.
TEST(JetReader, TheReaderLimitsItselfBeforeReading) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("loop.mdb"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("jet4-properties-loop.mdb")), source));
    QProcess reader;
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    // Address space in bytes, processor seconds, file. The 30 seconds outlast the 10 that the loop
    // below may wait, so the limit does not end the reader before it is looked at.
    reader.start(JetReaderPath(), {QStringLiteral("1073741824"), QStringLiteral("30"), source});
    ASSERT_TRUE(reader.waitForStarted());
    // Until it has opened the file: its limits were set before.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(reader.processId());
    QElapsedTimer clock;
    clock.start();
    bool opened = false;
    // Bounded, so a reader that never opens the file fails the test at `opened` and does not hang
    // it.
    while (!opened && clock.elapsed() < 10000) {
        // Each entry is a link whose target is the open file's path; QDir::System lets in the ones
        // that are no plain files.
        for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::Files | QDir::System))
            opened = opened || fd.symLinkTarget() == source;
        if (!opened) QThread::msleep(5);
    }
    // Read while the process lives: after the kill its folder in /proc is gone.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(reader.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    // The kernel pads its columns with blanks; simplified() makes each run of them one space, so
    // the lines can be searched for as plain text.
    const QString text = QString::fromLatin1(limits.readAll()).simplified();
    reader.kill();
    reader.waitForFinished();
    EXPECT_TRUE(opened);
    // The soft limit is the argument and the hard one a second more: SIGXCPU comes at 30 seconds
    // of processor time, SIGKILL at 31.
    EXPECT_THAT(text.toStdString(), HasSubstr("Max cpu time 30 31 seconds"));
    EXPECT_THAT(text.toStdString(), HasSubstr("Max file size 0 0 bytes"));
    EXPECT_THAT(text.toStdString(), HasSubstr("Max core file size 0 0 bytes"));
    EXPECT_THAT(text.toStdString(), HasSubstr("Max address space 1073741824 1073741824 bytes"));
}

// Its processor limit ends a reader that loops even when nobody ends it.
TEST(JetReader, TheProcessorLimitEndsALoopingReaderOnItsOwn) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("loop.mdb"));
    ASSERT_TRUE(QFile::copy(Fixture(QStringLiteral("jet4-properties-loop.mdb")), source));
    // Encoded before the fork, so that the child makes plain system calls only and allocates
    // nothing.
    const QByteArray program = QFile::encodeName(JetReaderPath());
    const QByteArray file = QFile::encodeName(source);
    QElapsedTimer clock;
    clock.start();
    const pid_t child = ::fork();
    // The child must not return into the test: if execl fails, _exit ends it with 127, which is no
    // signal and so fails the check below.
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(program.constData(), program.constData(), "1073741824", "1", file.constData(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    // Ended by SIGXCPU after a second of processor time, by SIGKILL a second later at most.
    for (int waited = 0; waited < 1000 && !ended; ++waited) {
        // With WNOHANG waitpid returns 0 while the child runs, and its pid once it has ended and
        // been reaped. 1000 rounds of 10 ms give it about 10 seconds.
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) QThread::msleep(10);
    }
    // FAIL returns from the test, so the child is killed and reaped first, or it would be left
    // running.
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the reader ran on past its processor limit";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        << status;
    // Elapsed time, not processor time: the limit of 1 to 2 seconds counts only while the reader
    // is on a processor, so a busy machine needs the wider bound.
    EXPECT_LT(clock.elapsed(), 8000);
}

}  // namespace
