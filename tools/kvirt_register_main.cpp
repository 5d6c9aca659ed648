// kvirt-register: makes a new, empty bag register (db.mdb) for the program, optionally with a few
// sample bags stored through the program's own table object; or brings a register over from a
// Jet 4 database of the Windows program (or from another SQLite register) into a new one; or
// makes a register that a server holds from before one that is read page by page and keeps the
// history of every change; or prints that history.
//
//   kvirt-register create FOLDER [--samples]
//   kvirt-register create --server CONNINFO [--samples]
//   kvirt-register import FILE FOLDER
//   kvirt-register import FILE --server CONNINFO
//   kvirt-register upgrade --server CONNINFO
//   kvirt-register history FOLDER [BAG] [--csv]
//   kvirt-register history --server CONNINFO [BAG] [--csv]
//   kvirt-register backup FOLDER
//   kvirt-register restore BACKUP FOLDER
//   kvirt-register archive FOLDER [BAG]    (the PDFs of the exported vouchers, see
//   VoucherArchive.h) kvirt-register password-verifier      (for scripts/register-server.sh: a
//   password read on
//                                          standard input, its SCRAM verifier written out)
//
// With --password-stdin (and --server), the server's password is read first, one line on
// standard input, and handed to libpq with the connection string (scripts/register-server.sh
// gives the owner's short login so: no file and no environment variable holds it).
//
// Exit status: 0 done (an upgrade also when there was nothing to do), 1 the register could not be
// made or upgraded (the message says why), 2 a bad command line (the usage is printed).
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <string>

#include "errors/LogLines.h"
#include "errors/OperatorError.h"
#include "settings/RegisterSettings.h"
#include "store/BagCount.h"
#include "store/DataModuleUnit.h"
#include "store/server/PostgresConnection.h"
#include "store/server/PostgresEngine.h"
#include "store/server/ServerCreate.h"
#include "store/server/ServerUpgrade.h"
#include "store/sqlite/RegisterFile.h"
#include "store/upkeep/FolderFiles.h"
#include "store/upkeep/RegisterBackup.h"
#include "store/upkeep/RegisterHistory.h"
#include "store/upkeep/RegisterImport.h"
#include "store/upkeep/ServerImport.h"
#include "voucher/VoucherArchive.h"

namespace {

// Writes the text as UTF-8 whatever the locale is, and ends the line itself, so callers pass texts
// without a final newline. Output that must stay byte for byte, such as the history, goes through
// fwrite instead.
void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fputc('\n', stream);
}

int Usage(const QString& problem) {
    if (!problem.isEmpty()) Print(stderr, QStringLiteral("kvirt-register: ") + problem);
    Print(stderr, QStringLiteral(
                      "Использование: kvirt-register create ПАПКА [--samples]\n"
                      "               kvirt-register create --server СТРОКА [--samples]\n"
                      "               kvirt-register import ФАЙЛ ПАПКА\n"
                      "               kvirt-register import ФАЙЛ --server СТРОКА\n"
                      "               kvirt-register upgrade --server СТРОКА\n"
                      "               kvirt-register history ПАПКА [СУМКА] [--csv]\n"
                      "               kvirt-register history --server СТРОКА [СУМКА] [--csv]\n"
                      "               kvirt-register password-verifier\n"
                      "               kvirt-register backup ПАПКА\n"
                      "               kvirt-register restore КОПИЯ ПАПКА\n"
                      "               kvirt-register archive ПАПКА [СУМКА]\n"
                      "  create ПАПКА        создать пустой реестр сумок ПАПКА/db.mdb (папка "
                      "создаётся, если её нет;\n"
                      "                      существующий файл не изменяется)\n"
                      "  --samples           сохранить в новый реестр пять образцов сумок\n"
                      "  import ФАЙЛ ПАПКА   перенести все сумки реестра ФАЙЛ (база Jet 4 "
                      "программы для Windows\n"
                      "                      или реестр SQLite) в новый реестр ПАПКА/db.mdb; "
                      "ФАЙЛ только читается,\n"
                      "                      существующий ПАПКА/db.mdb не перезаписывается\n"
                      "  --server СТРОКА     реестр на сервере PostgreSQL (строка подключения "
                      "libpq: host=... dbname=...,\n"
                      "                      postgresql://... или service=...; пароль — в "
                      "~/.pgpass); таблица Clients\n"
                      "                      создаётся там, существующая не изменяется\n"
                      "  upgrade --server СТРОКА\n"
                      "                      научить реестр, созданный на сервере прежней "
                      "версией, постраничному\n"
                      "                      чтению (столбец added, таблицы ClientsPaging и "
                      "ClientsPages, триггеры)\n"
                      "                      и истории изменений (таблица ClientsHistory, "
                      "триггер);\n"
                      "                      сумки не меняются; выполняет владелец таблицы "
                      "Clients\n"
                      "  history ПАПКА|--server СТРОКА [СУМКА]\n"
                      "                      вывести историю изменений реестра, старые "
                      "первыми (с СУМКОЙ — только\n"
                      "                      этой сумки, и под прежним или новым номером)\n"
                      "  --csv               историю — для электронной таблицы (UTF-8, «;»)\n"
                      "  --password-stdin    с --server: пароль роли — одна строка "
                      "стандартного ввода\n"
                      "  password-verifier   прочитать пароль роли (одна строка) со стандартного "
                      "ввода и вывести\n"
                      "                      его проверочное значение SCRAM-SHA-256 для "
                      "сервера (сам пароль\n"
                      "                      на сервер не передаётся)\n"
                      "  backup ПАПКА        сделать резервную копию реестра ПАПКА/db.mdb сейчас "
                      "(в папку из раздела\n"
                      "                      [backup] файла ПАПКА/register.ini, иначе в "
                      "ПАПКА/backup) и вывести её путь\n"
                      "  restore КОПИЯ ПАПКА проверить копию и поставить её на место ПАПКА/db.mdb; "
                      "прежний файл\n"
                      "                      остаётся рядом как "
                      "db-before-restore-ГГГГ-ММ-ДД-ЧЧММСС.mdb\n"
                      "  archive ПАПКА [СУМКА]\n"
                      "                      вывести PDF-копии бланков в архиве ПАПКА "
                      "(ГГГГ/ММ/bag-...pdf), старые\n"
                      "                      первыми: время экспорта, сумка, файл; с СУМКОЙ — "
                      "только этой сумки"));
    return 2;
}

// One sample as the texts a user would type. The numbers are texts too, because StoreSamples
// passes them through SetAsString. The pointers must not be null and each text must end in a zero
// character: QString::fromUtf16 is called without a length and reads up to that end.
struct SampleBag {
    const char16_t* Number;
    const char16_t* Package;
    const char16_t* Recipient;
    const char16_t* Account;
    const char16_t* Inn;
    const char16_t* Symbol;  // empty: no symbol
    const char16_t* Name;
};

// The last sample has an empty Symbol, so the set also covers a bag stored without one;
// StoreSamples prints it as "не указан". The number of entries is taken from the array, so adding
// one needs no other change here, but the usage text speaks of five samples.
const SampleBag kSamples[] = {
    {u"1001", u"4410257", u"ООО «Ромашка»", u"40702810338000012345", u"7704512390", u"2",
     u"Кузнецова Ольга Петровна"},
    {u"1002", u"4410258", u"ООО «Сервис-Плюс»", u"40702810100020004567", u"5408231176", u"11",
     u"Смирнов Алексей Викторович"},
    {u"1003", u"4410259", u"ИП Морозов Д. С.", u"40802810455000007788", u"6670129834", u"19",
     u"Морозов Дмитрий Сергеевич"},
    {u"1004", u"4410260", u"АО «Волжская торговая компания»", u"40702810762000031415",
     u"6315802247", u"32", u"Лебедева Марина Андреевна"},
    {u"1005", u"4410261", u"ООО «Северный ветер»", u"40702810927000009182", u"2901185436", u"",
     u"Васильев Игорь Николаевич"},
};

// Stores the samples through the data module, as the window would: insert, the field texts,
// post.
int StoreSamples(const QString& path, const QString& server) {
    // Exactly one of `path` and `server` is expected to be filled: the create branch for a server
    // passes an empty path, the one for a folder an empty server.
    TForm2 dataModule;
    if (server.isEmpty())
        dataModule.ADOConnection1->SetDatabaseFile(path);
    else
        dataModule.SetServer(server);
    // The file or server must be chosen before Load, because nothing after this point tells the
    // data module where the register is.
    dataModule.Load();
    TADOTable& table = *dataModule.ADOTable1;
    for (const SampleBag& bag : kSamples) {
        // Each bag has its own Insert and Post. The field objects belong to the data module and
        // not to the loop, so every field is set for every bag, the empty symbol included.
        table.Insert();
        dataModule.ADOTable1WideStringField->SetAsString(QString::fromUtf16(bag.Number));
        dataModule.ADOTable1IntegerField2->SetAsString(QString::fromUtf16(bag.Package));
        dataModule.ADOTable1WideStringField2->SetAsString(QString::fromUtf16(bag.Recipient));
        dataModule.ADOTable1WideStringField3->SetAsString(QString::fromUtf16(bag.Account));
        dataModule.ADOTable1WideStringField4->SetAsString(QString::fromUtf16(bag.Inn));
        dataModule.ADOTable1IntegerField->SetAsString(QString::fromUtf16(bag.Symbol));
        dataModule.ADOTable1WideStringField5->SetAsString(QString::fromUtf16(bag.Name));
        table.Post();
        const QString symbol = QString::fromUtf16(bag.Symbol);
        // Printed after Post has returned, so the list names just the bags whose Post did not
        // throw. The four texts go into one arg() call, which replaces the places in a single
        // pass: a percent sign inside a recipient's name would not be taken for a place.
        Print(stdout, QStringLiteral("  сумка %1, пакет %2: %3, символ %4")
                          .arg(QString::fromUtf16(bag.Number), QString::fromUtf16(bag.Package),
                               QString::fromUtf16(bag.Recipient),
                               symbol.isEmpty() ? QStringLiteral("не указан") : symbol));
    }
    // Reached when no Post threw, so the size of the array is also the number of bags stored by
    // this call.
    return int(std::size(kSamples));
}

// Makes `folder` when it is missing; says so.
QString MakeFolder(const QString& folder, bool* made) {
    const QString absoluteFolder = AbsolutePath(folder);
    *made = !QDir(absoluteFolder).exists();
    if (*made && !QDir().mkpath(absoluteFolder))
        throw EOperatorError(QStringLiteral("Не удалось создать папку «%1».").arg(absoluteFolder));
    return absoluteFolder;
}

// The value of `--server VALUE` taken out of `args`; false when it has no value.
// The password of --password-stdin, read before the command runs; empty without it.
QByteArray gServerPassword;

bool TakeServer(QStringList& args, QString* server) {
    const qsizetype at = args.indexOf(QStringLiteral("--server"));
    if (at < 0) return gServerPassword.isEmpty();
    if (at + 1 >= args.size() || args[at + 1].isEmpty()) return false;
    *server = args[at + 1];
    args.remove(at, 2);
    // Handed to libpq in the string alone: never in a file or the environment, where another
    // process of the same user could read it.
    if (!gServerPassword.isEmpty())
        *server += QStringLiteral(" password=") + QString::fromUtf8(ConninfoValue(gServerPassword));
    return true;
}

// A password, one line of standard input: at most 1024 bytes, without its line break (LF or CR
// LF). Empty when there is none; `problem` says why it was refused.
std::string ReadPassword(QString* problem) {
    std::string line;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) {
        if (c == '\0') {
            *problem = QStringLiteral("в пароле символ NUL: такой пароль не передать серверу");
            return {};
        }
        if (line.size() >= 1024) {
            *problem = QStringLiteral("пароль длиннее 1024 байт");
            return {};
        }
        line += char(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty())
        *problem = QStringLiteral("пароль не прочитан (одна строка стандартного ввода)");
    return line;
}

// Takes its own copy of the arguments, because TakeServer removes items from the list. The command
// line is checked completely before the try block, so a usage error leaves no folder behind.
int Import(QStringList args) {
    QString server;
    if (!TakeServer(args, &server))
        return Usage(QStringLiteral("после --server нужна строка подключения"));
    QStringList paths;
    for (const QString& arg : args) {
        // A lone "-" counts as a path here and not as an option; main() treats it as an unknown
        // option for create.
        if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-"))
            return Usage(QStringLiteral("неизвестный ключ «%1»").arg(arg));
        paths << arg;
    }
    // The file and the new folder, or the file alone when the target is a server. After the two
    // size checks below, paths[0] exists, and paths[1] exists whenever `server` is empty.
    const qsizetype wanted = server.isEmpty() ? 2 : 1;
    if (paths.size() < wanted)
        return Usage(server.isEmpty()
                         ? QStringLiteral("укажите файл реестра и папку нового реестра")
                         : QStringLiteral("укажите файл реестра"));
    // Names the first argument too many: with "import a b c", `wanted` is 2 and paths[2], "c", is
    // reported.
    if (paths.size() > wanted)
        return Usage(QStringLiteral("лишний аргумент «%1»").arg(paths[wanted]));
    // Both are declared outside the try block because the handler needs them. `made` stays false
    // for a server or for a folder that was there before, so such a folder is not removed after a
    // failure. rmdir removes empty directories only, so a folder that holds anything stays as
    // well.
    bool made = false;
    QString folder;
    try {
        // Inside the try block, since MakeFolder reports a folder it cannot create by throwing
        // EOperatorError.
        if (server.isEmpty()) folder = MakeFolder(paths[1], &made);
        // On a terminal, a line that counts the bags while they are written.
        const bool terminal = ::isatty(STDOUT_FILENO) != 0;
        // The callback is passed in both cases and does nothing when the output is redirected, so
        // a file or pipe receives the final report without the counting line and its control
        // characters.
        const TImportProgress progress = [terminal](qint64 written, qint64 total) {
            if (!terminal) return;
            std::fputs(QStringLiteral("\rЗаписано сумок: %1 из %2")
                           .arg(written)
                           .arg(total)
                           .toUtf8()
                           .constData(),
                       stdout);
            // The line has no newline, and standard output to a terminal is usually buffered by
            // lines, so without the flush the count would not appear while the import runs.
            std::fflush(stdout);
        };
        const TImportReport report = server.isEmpty()
                                         ? ImportRegister(paths[0], folder, progress)
                                         : ImportRegisterToServer(paths[0], server, progress);
        // Returns to the start of the line and erases it to its end. Without this, the end of the
        // longer counting line could remain visible behind the report.
        if (terminal) std::fputs("\r\033[K", stdout);
        Print(stdout, report.Text());
        return 0;
    } catch (const EOperatorError& error) {
        // The error may arrive in the middle of the count, so the counting line is cleared here
        // too before the message. `terminal` belongs to the try block and is out of reach, hence
        // the second isatty call.
        if (::isatty(STDOUT_FILENO)) std::fputs("\r\033[K", stdout);
        // A folder made for the new register goes again with it.
        if (made) QDir().rmdir(folder);
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}

// Makes the server's register one read page by page; says what it found and did.
int Upgrade(QStringList args) {
    QString server;
    if (!TakeServer(args, &server))
        return Usage(QStringLiteral("после --server нужна строка подключения"));
    if (!args.isEmpty()) {
        return Usage(args.first().startsWith(QLatin1Char('-'))
                         ? QStringLiteral("неизвестный ключ «%1»").arg(args.first())
                         : QStringLiteral("лишний аргумент «%1»").arg(args.first()));
    }
    if (server.isEmpty()) return Usage(QStringLiteral("укажите --server СТРОКА"));
    try {
        const TServerUpgrade upgrade = UpgradeServerRegister(server);
        const QString name = DescribeServer(server);
        if (!upgrade.Upgraded) {
            Print(stdout, QStringLiteral("Реестр на сервере (%1) уже поддерживает постраничное "
                                         "чтение: ничего не изменено.")
                              .arg(name));
        } else if (!upgrade.PagingAdded) {
            Print(stdout, QStringLiteral("Реестр на сервере (%1) уже поддерживает постраничное "
                                         "чтение (страница — %2 ключей).")
                              .arg(name)
                              .arg(upgrade.PageWidth));
        } else {
            Print(stdout, QStringLiteral("Реестр на сервере (%1) обновлён: он читается "
                                         "постранично (страница — %2 ключей). Сумок: %3, "
                                         "страниц с сумками: %4.")
                              .arg(name)
                              .arg(upgrade.PageWidth)
                              .arg(upgrade.Bags)
                              .arg(upgrade.Pages));
        }
        if (upgrade.Upgraded) {
            Print(stdout, QStringLiteral("Реестр на сервере (%1): версия схемы реестра %2 → %3.")
                              .arg(name)
                              .arg(upgrade.FromVersion)
                              .arg(upgrade.ToVersion));
        }
        if (upgrade.Marked > 0) {
            Print(stdout, QStringLiteral("Реестр на сервере (%1): сумки, восстановленные из копии "
                                         "другого сервера (%2), отмечены как сохранённые раньше "
                                         "любого чтения: их видно на каждом рабочем месте.")
                              .arg(name)
                              .arg(upgrade.Marked));
        }
        if (upgrade.HistoryAdded) {
            Print(stdout, QStringLiteral("Реестр на сервере (%1) теперь ведёт историю изменений "
                                         "(таблица ClientsHistory): она начинается сейчас.")
                              .arg(name));
        }
        if (upgrade.WritesAdded) {
            Print(stdout, QStringLiteral("Реестр на сервере (%1): рабочие места теперь "
                                         "записывают сумки только через функции реестра "
                                         "(ClientsAdd, ClientsChange, ClientsRemove); права "
                                         "мест даёт scripts/register-server.sh upgrade.")
                              .arg(name));
        }
        return 0;
    } catch (const std::exception& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + QString::fromUtf8(error.what()));
        return 1;
    }
}

// Prints the history of a register, of one bag with BAG; as CSV with --csv.
int History(QStringList args) {
    QString server;
    if (!TakeServer(args, &server))
        return Usage(QStringLiteral("после --server нужна строка подключения"));
    const bool csv = args.removeAll(QStringLiteral("--csv")) > 0;
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1Char('-')))
            return Usage(QStringLiteral("неизвестный ключ «%1»").arg(arg));
    const qsizetype most = server.isEmpty() ? 2 : 1;
    if (server.isEmpty() && args.isEmpty()) return Usage(QStringLiteral("укажите папку реестра"));
    if (args.size() > most) return Usage(QStringLiteral("лишний аргумент «%1»").arg(args[most]));
    const QString bag = args.size() == most ? args.last() : QString();
    try {
        // Row by row, as read: the history's size costs no memory. With BAG, one reading finds
        // the keys the bag had, a second prints their rows.
        const QString file = server.isEmpty() ? QDir(QDir::current().absoluteFilePath(args.first()))
                                                    .filePath(QStringLiteral("db.mdb"))
                                              : QString();
        const auto read = [&](const THistorySink& sink) {
            if (server.isEmpty())
                ReadFileHistory(file, sink);
            else
                ReadServerHistory(server, sink);
        };
        QSet<qint64> keys;
        if (!bag.isEmpty())
            read([&](const THistoryEntry& entry) {
                if (HoldsBag(entry, bag)) keys.insert(entry.Key);
            });
        const auto write = [](const QByteArray& bytes) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        };
        if (csv) write(HistoryCsvHeader());
        if (bag.isEmpty() || !keys.isEmpty())
            read([&](const THistoryEntry& entry) {
                if (!bag.isEmpty() && !(entry.HasKey && keys.contains(entry.Key))) return;
                write(csv ? HistoryCsvRow(entry) : HistoryLine(entry).toUtf8());
            });
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const EOperatorError& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}

// A role's password, one line on standard input, as the SCRAM-SHA-256 verifier the server stores:
// the password itself never reaches the server.
int PasswordVerifier(const QStringList& args) {
    if (!args.isEmpty()) return Usage(QStringLiteral("лишний аргумент «%1»").arg(args.first()));
    QString problem;
    const std::string password = ReadPassword(&problem);
    if (password.empty()) {
        Print(stderr, QStringLiteral("kvirt-register: ") + problem);
        return 1;
    }
    try {
        const QByteArray verifier =
            ServerPasswordVerifier(QByteArray(password.data(), qsizetype(password.size())));
        std::fwrite(verifier.constData(), 1, size_t(verifier.size()), stdout);
        std::fputc('\n', stdout);
        return 0;
    } catch (const EOperatorError& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}

// Lists the vouchers' PDFs in the archive FOLDER, oldest first: the moment of the export, the bag
// as in the file's name, the file's path; with BAG, only that bag's.
int Archive(const QStringList& args) {
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1Char('-')))
            return Usage(QStringLiteral("неизвестный ключ «%1»").arg(arg));
    if (args.isEmpty()) return Usage(QStringLiteral("укажите папку архива"));
    if (args.size() > 2) return Usage(QStringLiteral("лишний аргумент «%1»").arg(args[2]));
    try {
        const QString folder = AbsolutePath(args[0]);
        const std::vector<TArchivedVoucher> archived =
            ListVoucherArchive(folder, args.size() == 2 ? args[1] : QString());
        for (const TArchivedVoucher& pdf : archived)
            Print(stdout, QStringLiteral("%1\t%2\t%3")
                              .arg(pdf.At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), pdf.Bag,
                                   pdf.Path));
        if (archived.empty())
            Print(stderr, QStringLiteral("kvirt-register: в архиве «%1» %2 нет.")
                              .arg(folder, args.size() == 2
                                               ? QStringLiteral("бланков сумки «%1»").arg(args[1])
                                               : QStringLiteral("бланков")));
        return 0;
    } catch (const EOperatorError& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}

// The backup settings of the register in `folder`: its register.ini's section [backup].
TBackupSettings FolderBackupSettings(const QString& folder) {
    const TRegisterSettings settings = TRegisterSettings::InFolder(folder);
    return BackupSettings(settings.BackupFolder(), settings.BackupKeep(), settings.FileName(),
                          folder);
}

// Makes a backup of FOLDER/db.mdb now; prints its path.
int Backup(const QStringList& args) {
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1Char('-')))
            return Usage(QStringLiteral("неизвестный ключ «%1»").arg(arg));
    if (args.isEmpty()) return Usage(QStringLiteral("укажите папку реестра"));
    if (args.size() > 1) return Usage(QStringLiteral("лишний аргумент «%1»").arg(args[1]));
    try {
        const QString folder = AbsolutePath(args[0]);
        const TRegisterSettings ini = TRegisterSettings::InFolder(folder);
        if (!ini.Server().isEmpty()) {
            Print(stderr, QStringLiteral("kvirt-register: Реестр папки «%1» — на сервере (раздел "
                                         "[register] файла «%2»): его копии делает сервер "
                                         "(pg_dump), копия не сделана.")
                              .arg(folder, ini.FileName()));
            return 1;
        }
        const TBackupSettings settings = FolderBackupSettings(folder);
        if (!settings.Problem.isEmpty())
            Print(stderr, QStringLiteral("kvirt-register: ") + settings.Problem);
        const TBackupReport report = BackupRegister(QDir(folder).filePath(QStringLiteral("db.mdb")),
                                                    settings.Folder, QDateTime::currentDateTime(),
                                                    settings.Keep, TBackupNaming::TimeWhenTaken);
        Print(stdout, report.Path);
        return 0;
    } catch (const EOperatorError& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}

// Puts the backup BACKUP in the place of FOLDER/db.mdb; says what it kept.
int Restore(const QStringList& args) {
    for (const QString& arg : args)
        if (arg.startsWith(QLatin1Char('-')))
            return Usage(QStringLiteral("неизвестный ключ «%1»").arg(arg));
    if (args.size() < 2) return Usage(QStringLiteral("укажите файл копии и папку реестра"));
    if (args.size() > 2) return Usage(QStringLiteral("лишний аргумент «%1»").arg(args[2]));
    try {
        const TRestoreReport report =
            RestoreRegister(args[0], args[1], QDateTime::currentDateTime());
        const QString backup = AbsolutePath(args[0]);
        Print(stdout, QStringLiteral("Реестр «%1» восстановлен из копии «%2»: %3.")
                          .arg(report.Target, backup, BagCount(report.Bags)));
        if (!report.Kept.isEmpty())
            Print(stdout,
                  QStringLiteral("Прежний файл реестра сохранён как «%1».").arg(report.Kept));
        return 0;
    } catch (const EOperatorError& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    SetLogLinePattern();
    // The tool says what it did and why it refused on its own output: the store's log lines
    // would say it twice. QT_LOGGING_RULES turns them on again.
    QLoggingCategory::setFilterRules(QStringLiteral("kvirt.*=false"));
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments();
    args.removeFirst();
    if (args.isEmpty()) return Usage(QString());
    if (args.removeAll(QStringLiteral("--password-stdin")) > 0) {
        // No other process of this user may read the password out of this one (its memory, its
        // descriptors, its environment under /proc).
        ::prctl(PR_SET_DUMPABLE, 0);
        QString problem;
        const std::string password = ReadPassword(&problem);
        if (password.empty()) {
            Print(stderr,
                  QStringLiteral("kvirt-register: пароль сервера (--password-stdin): ") + problem);
            return 1;
        }
        gServerPassword = QByteArray(password.data(), qsizetype(password.size()));
        if (!args.contains(QStringLiteral("--server")))
            return Usage(QStringLiteral("--password-stdin — только с --server"));
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("import")) return Import(args);
    if (command == QLatin1String("upgrade")) return Upgrade(args);
    if (command == QLatin1String("history")) return History(args);
    if (command == QLatin1String("password-verifier")) return PasswordVerifier(args);
    if (command == QLatin1String("backup")) return Backup(args);
    if (command == QLatin1String("restore")) return Restore(args);
    if (command == QLatin1String("archive")) return Archive(args);
    if (command != QLatin1String("create"))
        return Usage(QStringLiteral("неизвестная команда «%1»").arg(command));
    QString server;
    if (!TakeServer(args, &server))
        return Usage(QStringLiteral("после --server нужна строка подключения"));
    bool samples = false;
    QString folder;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--samples")) {
            samples = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return Usage(QStringLiteral("неизвестный ключ «%1»").arg(arg));
        } else if (folder.isEmpty()) {
            folder = arg;
        } else {
            return Usage(QStringLiteral("лишний аргумент «%1»").arg(arg));
        }
    }
    if (folder.isEmpty() == server.isEmpty())
        return Usage(server.isEmpty() ? QStringLiteral("не указана папка реестра")
                                      : QStringLiteral("укажите папку или --server, не оба"));

    try {
        if (!server.isEmpty()) {
            CreateServerRegister(server);
            Print(stdout, QStringLiteral("Создан пустой реестр сумок на сервере (%1)")
                              .arg(TPostgresEngine(server).ServerName()));
            if (samples) {
                Print(stdout, QStringLiteral("Сохранены образцы сумок:"));
                const int stored = StoreSamples(QString(), server);
                Print(stdout, QStringLiteral("Образцов сумок в реестре: %1").arg(stored));
            }
            return 0;
        }
        bool made = false;
        const QString absoluteFolder = MakeFolder(folder, &made);
        if (made) Print(stdout, QStringLiteral("Создана папка %1").arg(absoluteFolder));
        const QString path = QDir(absoluteFolder).filePath(QStringLiteral("db.mdb"));
        CreateRegister(absoluteFolder);
        Print(stdout, QStringLiteral("Создан пустой реестр сумок %1").arg(path));
        if (samples) {
            Print(stdout, QStringLiteral("Сохранены образцы сумок:"));
            const int stored = StoreSamples(path, QString());
            Print(stdout, QStringLiteral("Образцов сумок в реестре: %1").arg(stored));
        }
        return 0;
    } catch (const EOperatorError& error) {
        Print(stderr, QStringLiteral("kvirt-register: ") + error.Message());
        return 1;
    }
}
