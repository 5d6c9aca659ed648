// The runner of an ordinary user's cases, on a probe binary copied into a tree of the test's own
// that lies in a folder closed to others, as a clone in /root or in a home of mode 0700 does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct TRun {
    bool Ended = false;
    int ExitCode = -1;
    std::string Output;
};

mode_t Mode(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// A folder of mode 0700 (as QTemporaryDir makes it) holding a tree whose path has spaces and
// Cyrillic letters, with the probe and the file it reads.
class UnprivilegedRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FClosed.isValid());
        ASSERT_EQ(Mode(FClosed.path()), 0700u);
        FTree = FClosed.filePath(QStringLiteral("рабочая копия/build dir"));
        ASSERT_TRUE(QDir().mkpath(FTree));
        FProbe = FTree + QStringLiteral("/unprivileged-probe");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVIRT_UNPRIVILEGED_PROBE), FProbe));
        ASSERT_EQ(::chmod(QFile::encodeName(FProbe).constData(), 0755), 0);
        QFile data(FTree + QStringLiteral("/probe-data.txt"));
        ASSERT_TRUE(data.open(QIODevice::WriteOnly));
        data.write("reached\n");
    }

    TRun RunProbe() const {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(FProbe, {QStringLiteral("--gtest_filter=UnprivilegedProbe.*")});
        TRun run;
        run.Ended = probe.waitForFinished(180000);
        if (!run.Ended) {
            probe.kill();
            probe.waitForFinished();
        }
        run.ExitCode = probe.exitCode();
        run.Output = probe.readAll().toStdString();
        return run;
    }

    QTemporaryDir FClosed{QStringLiteral("/tmp/kvirt-test-closed-XXXXXX")};
    QString FTree;
    QString FProbe;
};

TEST_F(UnprivilegedRun, ACaseRunsFromATreeInAFolderClosedToOthers) {
    const TRun run = RunProbe();
    ASSERT_TRUE(run.Ended) << run.Output;
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("[  PASSED  ] 1 test."), std::string::npos) << run.Output;
    // Nothing outside the child changed: the folder keeps its mode, nothing is left mounted.
    EXPECT_EQ(Mode(FClosed.path()), 0700u);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(mounts.open(QIODevice::ReadOnly));
    EXPECT_FALSE(mounts.readAll().contains(QFile::encodeName(FClosed.path())));
}

// What keeps the child from running is told as a start that failed, with its reason, not as a
// child that did not end. An ordinary user runs the case itself: the owner may run its own probe.
TEST_F(UnprivilegedRun, AChildThatCannotStartSaysWhy) {
    struct Case {
        const char* what;
        bool folder;  // else the probe itself is closed to others
        const char* reason;
    };
    const Case cases[] = {
        {"the probe closed to others", false, "Permission denied"},
        {"its folder closed to others", true, "is closed to others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString closed = c.folder ? FTree : FProbe;
        ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0700), 0);
        const TRun run = RunProbe();
        ::chmod(QFile::encodeName(closed).constData(), 0755);
        ASSERT_TRUE(run.Ended) << run.Output;
        if (::geteuid() != 0) {
            EXPECT_EQ(run.ExitCode, 0) << run.Output;
            continue;
        }
        EXPECT_NE(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find(c.reason), std::string::npos) << run.Output;
        EXPECT_EQ(run.Output.find("no end within"), std::string::npos) << run.Output;
    }
}

}  // namespace
