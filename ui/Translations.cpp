/*
 * Loads the qtbase catalogue into a translator owned by the application, and installs it only if
 * loading succeeds.
 */
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& application, const QLocale& locale) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Otherwise the parent would keep the unused translator until it is destroyed itself.
        delete translator;
        return false;
    }
    application.installTranslator(translator);
    return true;
}
