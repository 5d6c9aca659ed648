#pragma once

#include <QString>

#include "settings/ProfileFile.h"

// register.ini, the settings of the register in its folder, read key by key as the table of keys
// says (SettingKeys.h). Every read looks at the file as it is now; a file that is no settings
// file, or a value holding a control character, throws EIniFileException (ProfileFile).
class TRegisterSettings {
public:
    // The settings file `fileName`; a relative path is taken from the current directory.
    explicit TRegisterSettings(const QString& fileName);
    // register.ini in the folder `registerFolder`.
    static TRegisterSettings InFolder(const QString& registerFolder);

    // The file's full path.
    const QString& FileName() const { return FFile.FileName(); }

    // [register] server=: the connection string of the server holding the register; empty when
    // the register is db.mdb in its folder.
    QString Server() const;
    // [backup] folder=: the backups' folder as written, relative to the register's folder or
    // absolute; "backup" when absent or empty.
    QString BackupFolder() const;
    // [backup] keep=: how many backups are kept, as written, for BackupSettings (store/), which
    // reads the number against the key's range; empty when absent or empty (the key's default).
    QString BackupKeep() const;
    // [archive] folder=: the vouchers' archive as written, relative to the register's folder or
    // absolute; "vouchers" when absent, empty (no archive) when present and empty.
    QString ArchiveFolder() const;

private:
    ProfileFile FFile;
};
