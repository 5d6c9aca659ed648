#include "settings/SettingKeys.h"

#include "settings/ProfileFile.h"

QString SettingsFileName(TSettingsFile file) {
    return file == TSettingsFile::Register ? QStringLiteral("register.ini")
                                           : QStringLiteral("firmname.ini");
}

QString ReadSetting(const ProfileFile& file, const TSettingKey& key) {
    return ReadSetting(file, key, key.Default.isEmpty() ? QString() : key.Default.toString());
}

QString ReadSetting(const ProfileFile& file, const TSettingKey& key, const QString& missing) {
    // A value never holds a control character (the reader refuses one): this one stands for a
    // key the file does not have.
    const QString absent(QChar(1));
    const QString value = file.ReadString(key.Section.toString(), key.Key.toString(), absent);
    if (value == absent || (value.isEmpty() && key.EmptyIsDefault)) return missing;
    return value;
}
