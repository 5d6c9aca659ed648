#pragma once

#include <QString>

#include "settings/ProfileFile.h"

// firmname.ini, the firm window's settings, read and written key by key as the table of keys says
// (SettingKeys.h): the depositor firm's name and cash account, which the window shows and writes,
// and the recipient's bank and its БИК for the vouchers, only read. Every read looks at the file
// as it is now; a refused file or write throws EIniFileException (ProfileFile).
class TFirmSettings {
public:
    // The settings file `fileName`; a relative path is taken from the current directory.
    explicit TFirmSettings(const QString& fileName);

    // The file's full path.
    const QString& FileName() const { return FFile.FileName(); }

    // The account a firm window shows before a file gives one.
    static QString DefaultAccount();

    // [user] name= and acc=; `missing`: what a missing key stands for (what the window shows).
    QString Name(const QString& missing) const;
    QString Account(const QString& missing) const;
    // [user] bank= and bik=; empty when absent.
    QString RecipientBank() const;
    QString RecipientBik() const;

    // Writes the name, then the account: a refused write of the name throws before the account
    // is written.
    void Write(const QString& name, const QString& account);

private:
    ProfileFile FFile;
};
