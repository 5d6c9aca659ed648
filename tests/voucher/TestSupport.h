#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <csignal>

#include "tests/support/ProcessState.h"
#include "tests/support/TestText.h"

// The texts that the program's error report showed since the last call: errors of handlers
// (reported through the message boxes) and exceptions that escaped to the application object.
QStringList TakeReportedErrors();

// The file's bytes; an empty array with exists false when there is no file.
inline QByteArray ReadBytes(const QString& path, bool* exists = nullptr) {
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (exists) *exists = opened;
    return opened ? file.readAll() : QByteArray();
}

// While it lives, this process cannot make a file longer than the limit, root included: a write
// past it fails (EFBIG) rather than raising SIGXFSZ. A way to refuse a write where permissions
// cannot, since the tests may run as root. It limits the test's own output to a file as well:
// check the results after it has ended.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
};
