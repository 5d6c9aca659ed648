// kvirt-icon OUTDIR: writes the program's icon, the picture its window shows, into the icon
// theme's folders under OUTDIR (OUTDIR/16x16/apps/kvirt.png ... OUTDIR/256x256/apps/kvirt.png),
// for the package.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

#include "app/ProgramIcon.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: kvirt-icon OUTDIR\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = out.filePath(QStringLiteral("%1x%1/apps").arg(side));
        if (!QDir().mkpath(folder) ||
            !ProgramIcon(side).save(QDir(folder).filePath(QStringLiteral("kvirt.png")), "PNG")) {
            std::fprintf(stderr, "kvirt-icon: cannot write into %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
