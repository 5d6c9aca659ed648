/*
 * Reads each setting of the register afresh through its entry in the key table: no value is kept
 * here, and ReadSetting decides what a missing or empty key gives.
 */
#include "settings/RegisterSettings.h"

#include <QDir>

#include "settings/SettingKeys.h"

TRegisterSettings::TRegisterSettings(const QString& fileName) : FFile(fileName) {}

TRegisterSettings TRegisterSettings::InFolder(const QString& registerFolder) {
    return TRegisterSettings(
        QDir(registerFolder).filePath(SettingsFileName(TSettingsFile::Register)));
}

QString TRegisterSettings::Server() const {
    return ReadSetting(FFile, settingkeys::kServer);
}

QString TRegisterSettings::BackupFolder() const {
    return ReadSetting(FFile, settingkeys::kBackupFolder);
}

QString TRegisterSettings::BackupKeep() const {
    return ReadSetting(FFile, settingkeys::kBackupKeep);
}

QString TRegisterSettings::ArchiveFolder() const {
    return ReadSetting(FFile, settingkeys::kArchiveFolder);
}
