#include "tests/support/UnprivilegedRun.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <string>

namespace {

// Set in the child's environment: a child that is root all the same fails instead of starting
// a child of its own.
const char kChildMarker[] = "KVIRT_TEST_UNPRIVILEGED_CHILD";

}  // namespace

bool RanAsUnprivilegedUser() {
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        ADD_FAILURE() << name << ": the child meant to run as nobody is root";
        return true;
    }
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) {
        ADD_FAILURE() << name << " runs as an ordinary user: there is no user nobody to run it as";
        return true;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    QTemporaryDir home(QStringLiteral("/tmp/kvirt-test-nobody-XXXXXX"));
    if (!home.isValid() || ::chown(QFile::encodeName(home.path()).constData(), uid, gid) != 0) {
        ADD_FAILURE() << name << ": no folder for the user nobody in /tmp";
        return true;
    }
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=") + QString::fromStdString(name)});
    child.setWorkingDirectory(home.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Between fork and exec: no groups of root's, then nobody's group and user, for good.
    child.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            static const char message[] = "could not become the user nobody\n";
            [[maybe_unused]] const auto written = ::write(2, message, sizeof message - 1);
            ::_exit(126);
        }
    });
    child.start();
    const bool ended = child.waitForFinished(120000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAll());
    const bool passed = ended && child.exitStatus() == QProcess::NormalExit &&
                        child.exitCode() == 0 &&
                        output.contains(QStringLiteral("[  PASSED  ] 1 test."));
    const std::string how =
        !ended ? "no end within 120 s"
        : child.error() == QProcess::FailedToStart
            ? child.errorString().toStdString() +
                  "; the test binary must be readable and every folder above it open to others"
            : "exit " + std::to_string(child.exitCode());
    EXPECT_TRUE(passed) << name << " as the user nobody (" << how << "):\n"
                        << output.toStdString();
    return true;
}
