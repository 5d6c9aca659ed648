#pragma once

#include <QLocale>

class QCoreApplication;

// Loads Qt's own translations (qtbase_*.qm: the buttons of message boxes, the edits' context
// menu) for `locale` into `application`; the translator lives as long as the application.
// False when there are none for that language (English needs none).
bool InstallQtTranslations(QCoreApplication& application,
                           const QLocale& locale = QLocale::system());
