#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "defaults/BackupDefaults.h"

class ProfileFile;

// The program's two settings files and every key it reads from them: where each key stands, what
// a missing key stands for, and for a number what it may say. The files are read key by key
// through these (ReadSetting), and typed by file in TRegisterSettings and TFirmSettings.

enum class TSettingsFile {
    Register,  // register.ini in the register's folder: its server, its backups, its archive
    Firm,      // firmname.ini, the firm window's (TForm4): the firm, the vouchers' recipient
};

// "register.ini" or "firmname.ini".
QString SettingsFileName(TSettingsFile file);

// A key that holds a whole number: the number a missing or empty key stands for, and the least
// and the most it may say.
struct TSettingNumber {
    int Default;
    int Least;
    int Most;
};

struct TSettingKey {
    TSettingsFile File;
    // As the program writes them; the file may spell them in another case.
    QStringView Section;
    QStringView Key;
    // What a missing key stands for (an empty default: a null text). A key present with an empty
    // value reads as an empty text, unless EmptyIsDefault: then it stands for the default too.
    QStringView Default;
    bool EmptyIsDefault;
    // For a number key: its number and range (its Default text is then empty, and the text as
    // written goes to the one who reads the number).
    std::optional<TSettingNumber> Number;
};

namespace settingkeys {

// [register] server=: the connection string of the database server that holds the register (a
// branch with several desks); empty or absent: the register is db.mdb in its folder.
inline constexpr TSettingKey kServer{
    TSettingsFile::Register, u"register", u"server", u"", true, std::nullopt};
// [backup] folder=: the folder of the backups, relative to the register's folder or absolute.
inline constexpr TSettingKey kBackupFolder{
    TSettingsFile::Register, u"backup", u"folder", u"backup", true, std::nullopt};
// [backup] keep=: how many backups are kept (0: none are made).
inline constexpr TSettingKey kBackupKeep{TSettingsFile::Register,
                                         u"backup",
                                         u"keep",
                                         u"",
                                         true,
                                         TSettingNumber{kDefaultBackupsKept, 0, kMostBackupsKept}};
// [archive] folder=: the archive of the exported vouchers, relative to the register's folder or
// absolute; present and empty: no archive is kept.
inline constexpr TSettingKey kArchiveFolder{
    TSettingsFile::Register, u"archive", u"folder", u"vouchers", false, std::nullopt};
// [user] name= and acc=: the depositor firm's name and cash account, which the firm window shows
// and writes.
inline constexpr TSettingKey kFirmName{TSettingsFile::Firm, u"user", u"name", u"", false,
                                       std::nullopt};
inline constexpr TSettingKey kFirmAccount{TSettingsFile::Firm,      u"user", u"acc",
                                          u"202028100000000000001", false,   std::nullopt};
// [user] bank= and bik=: the recipient's bank and its БИК on the vouchers; never written.
inline constexpr TSettingKey kRecipientBank{TSettingsFile::Firm, u"user", u"bank", u"", false,
                                            std::nullopt};
inline constexpr TSettingKey kRecipientBik{TSettingsFile::Firm, u"user", u"bik", u"", false,
                                           std::nullopt};

// Every key of both files, each once.
inline constexpr TSettingKey kAll[] = {kServer,   kBackupFolder, kBackupKeep,    kArchiveFolder,
                                       kFirmName, kFirmAccount,  kRecipientBank, kRecipientBik};

}  // namespace settingkeys

// The key's value in `file` as the table says: the key's default for a missing key (and for an
// empty one where the empty value stands for it). Throws EIniFileException as ProfileFile does.
QString ReadSetting(const ProfileFile& file, const TSettingKey& key);
// The same with `missing` in place of the key's default.
QString ReadSetting(const ProfileFile& file, const TSettingKey& key, const QString& missing);
