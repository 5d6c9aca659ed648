// The keys of register.ini and firmname.ini: where each stands, what a missing or empty key reads
// as, and the range of [backup] keep as the store applies it, read as the program reads them.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "settings/FirmSettings.h"
#include "settings/RegisterSettings.h"
#include "settings/SettingKeys.h"
#include "store/upkeep/RegisterBackup.h"
#include "tests/support/TestText.h"

namespace {

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

std::string S(QStringView text) {
    return text.toString().toStdString();
}

// The table as the program's files and the README give it.
TEST(SettingKeys, TheTableHoldsEveryKeyOnceWithItsDefaultAndRange) {
    struct Expected {
        const char* File;
        const char* Section;
        const char* Key;
        const char* Default;
        bool EmptyIsDefault;
        std::optional<TSettingNumber> Number;
    };
    const Expected expected[] = {
        {"register.ini", "register", "server", "", true, std::nullopt},
        {"register.ini", "backup", "folder", "backup", true, std::nullopt},
        {"register.ini", "backup", "keep", "", true, TSettingNumber{30, 0, 10000}},
        {"register.ini", "archive", "folder", "vouchers", false, std::nullopt},
        {"firmname.ini", "user", "name", "", false, std::nullopt},
        {"firmname.ini", "user", "acc", "202028100000000000001", false, std::nullopt},
        {"firmname.ini", "user", "bank", "", false, std::nullopt},
        {"firmname.ini", "user", "bik", "", false, std::nullopt},
    };
    ASSERT_EQ(std::size(settingkeys::kAll), std::size(expected));
    std::set<std::tuple<QString, QString, QString>> seen;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const TSettingKey& key = settingkeys::kAll[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(std::string(e.File) + " [" + e.Section + "] " + e.Key);
        EXPECT_EQ(SettingsFileName(key.File), U(e.File));
        EXPECT_EQ(S(key.Section), e.Section);
        EXPECT_EQ(S(key.Key), e.Key);
        EXPECT_EQ(S(key.Default), e.Default);
        EXPECT_EQ(key.EmptyIsDefault, e.EmptyIsDefault);
        ASSERT_EQ(key.Number.has_value(), e.Number.has_value());
        if (key.Number) {
            EXPECT_EQ(key.Number->Default, e.Number->Default);
            EXPECT_EQ(key.Number->Least, e.Number->Least);
            EXPECT_EQ(key.Number->Most, e.Number->Most);
        }
        // The files compare names case-insensitively: no two keys may meet there.
        EXPECT_TRUE(seen.emplace(SettingsFileName(key.File), key.Section.toString().toLower(),
                                 key.Key.toString().toLower())
                        .second);
    }
}

class TypedSettings : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    QString Path(const char* name) const { return FDir.filePath(U(name)); }

    QTemporaryDir FDir;
};

// Each key through the reading the program uses, in a file without it, with it empty, and with a
// value (its names spelt in another case, blanks around the value).
TEST_F(TypedSettings, EachKeyReadsItsDefaultWhenMissingAndItsValueWhenGiven) {
    const auto server = [](const QString& f) { return TRegisterSettings(f).Server(); };
    const auto backupFolder = [](const QString& f) { return TRegisterSettings(f).BackupFolder(); };
    const auto keep = [](const QString& f) { return TRegisterSettings(f).BackupKeep(); };
    const auto archive = [](const QString& f) { return TRegisterSettings(f).ArchiveFolder(); };
    const auto name = [](const QString& f) { return TFirmSettings(f).Name(U("в окне")); };
    const auto account = [](const QString& f) { return TFirmSettings(f).Account(U("в окне")); };
    const auto bank = [](const QString& f) { return TFirmSettings(f).RecipientBank(); };
    const auto bik = [](const QString& f) { return TFirmSettings(f).RecipientBik(); };
    struct Case {
        const char* What;
        std::function<QString(const QString&)> Read;
        const char* File;  // nullptr: no file
        const char* Expected;
    } cases[] = {
        {"server, no file", server, nullptr, ""},
        {"server, no key", server, "[backup]\r\nkeep=5\r\n", ""},
        {"server, empty", server, "[register]\r\nserver=\r\n", ""},
        {"server", server, "[Register]\r\nServer = host=db port=5433 \r\n", "host=db port=5433"},
        {"backup folder, no file", backupFolder, nullptr, "backup"},
        {"backup folder, no key", backupFolder, "[backup]\r\nkeep=5\r\n", "backup"},
        {"backup folder, empty", backupFolder, "[backup]\r\nfolder=\r\n", "backup"},
        {"backup folder", backupFolder, "[BACKUP]\r\nFOLDER=/mnt/копии\r\n", "/mnt/копии"},
        {"keep, no file", keep, nullptr, ""},
        {"keep, empty", keep, "[backup]\r\nkeep=\r\n", ""},
        {"keep, as written", keep, "[backup]\r\nkeep= много \r\n", "много"},
        {"archive, no file", archive, nullptr, "vouchers"},
        {"archive, no key", archive, "[archive]\r\n", "vouchers"},
        {"archive, empty: none", archive, "[archive]\r\nfolder=\r\n", ""},
        {"archive", archive, "[Archive]\r\nfolder=архив бланков\r\n", "архив бланков"},
        {"name, no file", name, nullptr, "в окне"},
        {"name, empty", name, "[user]\r\nname=\r\n", ""},
        {"name", name, "[user]\r\nNAME=ООО «Ромашка»\r\n", "ООО «Ромашка»"},
        {"account, no key", account, "[user]\r\nname=x\r\n", "в окне"},
        {"account, empty", account, "[user]\r\nacc=\r\n", ""},
        {"account", account, "[user]\r\nacc=40702810900000000001\r\n", "40702810900000000001"},
        {"bank, no key", bank, "[user]\r\nname=x\r\n", ""},
        {"bank", bank, "[user]\r\nbank=ПАО Сбербанк\r\n", "ПАО Сбербанк"},
        {"bik, no file", bik, nullptr, ""},
        {"bik", bik, "[user]\r\nbik=044525225\r\n", "044525225"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const QString path = Path(c.What);
        if (c.File) WriteBytes(path, c.File);
        EXPECT_EQ(c.Read(path), U(c.Expected));
    }
    EXPECT_EQ(TFirmSettings::DefaultAccount(), U("202028100000000000001"));
}

// A key the file does not have is told from every value a file can hold: a value of the control
// character that stands for a missing key inside the reading is refused with the reader's message,
// never taken for a missing key.
TEST_F(TypedSettings, NoValueReadsAsAMissingKey) {
    const QString path = Path("register.ini");
    WriteBytes(path, "[archive]\r\nfolder=\x01\r\n");
    try {
        const QString folder = TRegisterSettings(path).ArchiveFolder();
        ADD_FAILURE() << "read as " << folder.toStdString();
    } catch (const EIniFileException& error) {
        EXPECT_EQ(error.Message(),
                  U("Файл настроек «%1» не прочитан: значение ключа folder раздела [archive] "
                    "содержит управляющий символ (код 1). Исправьте значение в файле.")
                      .arg(QDir::toNativeSeparators(path)));
    }
}

// [backup] keep as the program reads it (the text through the settings, the number by the
// store's BackupSettings): the table's range and default are the ones applied.
TEST_F(TypedSettings, TheKeepRangeOfTheTableIsTheOneApplied) {
    const TSettingNumber range = *settingkeys::kBackupKeep.Number;
    struct Case {
        QString Keep;  // null: no key
        int Expected;
        bool Problem;
    } cases[] = {
        {QString(), range.Default, false},
        {U(""), range.Default, false},
        {QString::number(range.Least), range.Least, false},
        {QString::number(range.Most), range.Most, false},
        {QString::number(range.Least - 1), range.Default, true},
        {QString::number(range.Most + 1), range.Default, true},
        {U("семь"), range.Default, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Keep.isNull() ? std::string("no key") : c.Keep.toStdString());
        const QString path = Path("register.ini");
        WriteBytes(path, c.Keep.isNull() ? QByteArray("[backup]\r\n")
                                         : "[backup]\r\nkeep=" + c.Keep.toUtf8() + "\r\n");
        const TRegisterSettings settings(path);
        const TBackupSettings backup = BackupSettings(
            settings.BackupFolder(), settings.BackupKeep(), settings.FileName(), FDir.path());
        EXPECT_EQ(backup.Keep, c.Expected);
        EXPECT_EQ(!backup.Problem.isEmpty(), c.Problem) << backup.Problem.toStdString();
        EXPECT_EQ(backup.Folder, FDir.filePath(U("backup")));
    }
}

}  // namespace
