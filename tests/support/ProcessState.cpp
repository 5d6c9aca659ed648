/*
 * Process-wide state is changed in the constructors and written back in the destructors, each
 * guard holding the earlier value itself. Guards of the same kind that overlap must therefore end
 * in reverse order, or an older value is put back too soon.
 */
#include "tests/support/ProcessState.h"

#include <sys/stat.h>

#include <QDir>
#include <stdexcept>

TDefaultLocale::TDefaultLocale(const QLocale& locale) : FPrevious(QLocale()) {
    QLocale::setDefault(locale);
}

TDefaultLocale::~TDefaultLocale() {
    QLocale::setDefault(FPrevious);
}

TCurrentDirectory::TCurrentDirectory(const QString& folder) : FPrevious(QDir::currentPath()) {
    // A throw here leaves nothing to undo: the destructor of a half-made object does not run.
    if (!QDir::setCurrent(folder))
        throw std::runtime_error("cannot make " + folder.toStdString() + " the current directory");
}

TCurrentDirectory::~TCurrentDirectory() {
    QDir::setCurrent(FPrevious);
}

TEnvironmentVariable::TEnvironmentVariable(const char* name, std::optional<QByteArray> value)
    : FName(name) {
    // A variable set to an empty value counts as set and comes back empty, not removed.
    if (qEnvironmentVariableIsSet(name)) FPrevious = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

TEnvironmentVariable::~TEnvironmentVariable() {
    if (FPrevious)
        qputenv(FName.constData(), *FPrevious);
    else
        qunsetenv(FName.constData());
}

TUmask::TUmask(mode_t mask) : FPrevious(::umask(mask)) {}

TUmask::~TUmask() {
    ::umask(FPrevious);
}
