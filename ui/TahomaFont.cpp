/*
 * Picks a font family by trying the installed fonts, then a font file, then the system default,
 * and builds each requested font from that family.
 */
#include "ui/TahomaFont.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

constexpr char kWineTahoma[] = "/usr/share/wine/fonts/tahoma.ttf";

QString FindTahomaFamily() {
    const QString tahoma = QStringLiteral("Tahoma");
    if (QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive)) return tahoma;
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kWineTahoma));
    // The id is -1 when the file cannot be loaded; the empty list then leads to the system font.
    const QStringList loaded = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (!loaded.isEmpty()) return loaded.first();
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QFont TahomaFont(int pixelSize) {
    // The search runs only on the first call; later calls reuse its result.
    static const QString family = FindTahomaFamily();
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}
