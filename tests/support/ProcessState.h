#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <csignal>
#include <optional>

// Guards of what a test may change for the whole process: each sets its part of the process's
// state for its own life and puts back what was there before, however the test ends. A test that
// changes the locale, the current directory, an environment variable or the umask does it
// through one of these, so that no test depends on the ones that ran before it.

// `locale` is the default QLocale while it lives.
class TDefaultLocale {
public:
    explicit TDefaultLocale(const QLocale& locale);
    ~TDefaultLocale();
    TDefaultLocale(const TDefaultLocale&) = delete;
    TDefaultLocale& operator=(const TDefaultLocale&) = delete;

private:
    QLocale FPrevious;
};

// `folder` is the current directory while it lives; throws std::runtime_error when it cannot be
// entered.
class TCurrentDirectory {
public:
    explicit TCurrentDirectory(const QString& folder);
    ~TCurrentDirectory();
    TCurrentDirectory(const TCurrentDirectory&) = delete;
    TCurrentDirectory& operator=(const TCurrentDirectory&) = delete;

private:
    QString FPrevious;
};

// The environment variable `name` set to `value` (removed for std::nullopt) while it lives; set
// again, or removed, as it was before.
class TEnvironmentVariable {
public:
    TEnvironmentVariable(const char* name, std::optional<QByteArray> value);
    ~TEnvironmentVariable();
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

private:
    QByteArray FName;
    std::optional<QByteArray> FPrevious;
};

// The process's umask is `mask` while it lives.
class TUmask {
public:
    explicit TUmask(mode_t mask);
    ~TUmask();
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t FPrevious;
};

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
