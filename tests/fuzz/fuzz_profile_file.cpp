// The settings-file reader and writer on any bytes, as register.ini or firmname.ini: a read gives
// a value or refuses the file with its own error, a write leaves a file that reads the value back.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

#include "settings/ProfileFile.h"

namespace {

const QTemporaryDir& Folder() {
    static const QTemporaryDir folder;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = Folder().filePath(QStringLiteral("settings.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    ProfileFile settings(path);
    try {
        for (const char* key : {"name", "acc", "server", "folder", "keep"})
            settings.ReadString(QStringLiteral("user"), QString::fromLatin1(key), QString());
        settings.ReadString(QStringLiteral("backup"), QStringLiteral("keep"), QString());
        settings.WriteString(QStringLiteral("user"), QStringLiteral("name"),
                             QStringLiteral("ООО «Проверка»"));
        if (settings.ReadString(QStringLiteral("user"), QStringLiteral("name"), QString()) !=
            QStringLiteral("ООО «Проверка»"))
            __builtin_trap();
    } catch (const EIniFileException&) {
        // A file the reader refuses (too large, a control character in a value): its own error.
    }
    return 0;
}
