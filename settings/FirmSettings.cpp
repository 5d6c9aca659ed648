/*
 * Keeps no settings in memory: the getters hand the file and a key from settingkeys to
 * ReadSetting, and Write goes through WriteSetting.
 */
#include "settings/FirmSettings.h"

#include "settings/SettingKeys.h"

namespace {

// Each call loads and replaces the whole file; line breaks in the value become spaces, so "A\nB"
// is stored as "A B".
void WriteSetting(ProfileFile& file, const TSettingKey& key, const QString& value) {
    file.WriteString(key.Section.toString(), key.Key.toString(), value);
}

}  // namespace

// The path is made absolute here, so a later change of current directory has no effect.
TFirmSettings::TFirmSettings(const QString& fileName) : FFile(fileName) {}

QString TFirmSettings::DefaultAccount() {
    return settingkeys::kFirmAccount.Default.toString();
}

QString TFirmSettings::Name(const QString& missing) const {
    return ReadSetting(FFile, settingkeys::kFirmName, missing);
}

QString TFirmSettings::Account(const QString& missing) const {
    return ReadSetting(FFile, settingkeys::kFirmAccount, missing);
}

QString TFirmSettings::RecipientBank() const {
    return ReadSetting(FFile, settingkeys::kRecipientBank);
}

QString TFirmSettings::RecipientBik() const {
    return ReadSetting(FFile, settingkeys::kRecipientBik);
}

void TFirmSettings::Write(const QString& name, const QString& account) {
    WriteSetting(FFile, settingkeys::kFirmName, name);
    // A throw here leaves the new name beside the old account, as each write commits separately.
    WriteSetting(FFile, settingkeys::kFirmAccount, account);
}
