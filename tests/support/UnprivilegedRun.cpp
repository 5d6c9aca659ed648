/*
 * Runs a program, or the current test again, as the user nobody when the tests run as root. The
 * constructor of TUnprivilegedStart works out in the parent which folders bar the way and plans
 * mounts around them; Prepare gives the QProcess a step that carries out the plan in the child and
 * then drops root; StartFailure tells afterwards whether the program started at all.
 * RanAsUnprivilegedUser uses the three in that order, after checking Problem.
 */
#include "tests/support/UnprivilegedRun.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Set in the child's environment: a child that is root all the same fails instead of starting
// a child of its own.
const char kChildMarker[] = "KVIRT_TEST_UNPRIVILEGED_CHILD";
// The first words of what the child writes when its set-up is refused before its program starts.
const char kSetUpRefused[] = "unprivileged start refused: ";
// The child's exit status then, as a shell's for a program it could not run.
const int kSetUpRefusedStatus = 126;

// The trees of the build that every test binary may read: its sources (fixtures, scripts) and the
// build itself (tools, templates, shared libraries).
QStringList BuildTrees() {
    return {QString::fromUtf8(KVIRT_TEST_SOURCE_DIR), QString::fromUtf8(KVIRT_TEST_BINARY_DIR)};
}

std::string Native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Whether the user (uid, its groups) may pass through the folder, by its mode bits.
bool Searchable(const std::string& folder, uid_t uid, const std::vector<gid_t>& groups) {
    // One class of bits decides, as in the kernel: the owner's, else the group's, else the
    // others'. A folder of root's with mode 0750 is closed to a user outside its group. A folder
    // that cannot be examined counts as closed.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    if (info.st_uid == uid) return (info.st_mode & S_IXUSR) != 0;
    if (std::find(groups.begin(), groups.end(), info.st_gid) != groups.end())
        return (info.st_mode & S_IXGRP) != 0;
    return (info.st_mode & S_IXOTH) != 0;
}

// "/a/b/c" → "/a", "/a/b", "/a/b/c".
std::vector<std::string> PathsDownTo(const std::string& path) {
    std::vector<std::string> paths;
    // The search starts at 1 to pass the leading slash, so "/" itself is not in the list. The path
    // must be absolute and have no slash at its end.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        paths.push_back(path.substr(0, slash));
    paths.push_back(path);
    return paths;
}

bool Under(const std::string& path, const std::string& folder) {
    // The character after the prefix must be a slash: "/a/bc" is not under "/a/b".
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// In the child, between fork and exec: writes only through write(2), allocates nothing.
void Say(const char* text) {
    [[maybe_unused]] const auto written = ::write(2, text, std::strlen(text));
}

[[noreturn]] void Refuse(const char* step, const char* path) {
    // Taken first, because the writes below may change errno. strerrordesc_np gives a fixed text,
    // where strerror may allocate or translate.
    const char* reason = ::strerrordesc_np(errno);
    Say(kSetUpRefused);
    Say(step);
    if (path != nullptr) {
        Say(" «");
        Say(path);
        Say("»");
    }
    Say(": ");
    Say(reason != nullptr ? reason : "unknown error");
    Say("\n");
    ::_exit(kSetUpRefusedStatus);
}

}  // namespace

TUnprivilegedStart::TUnprivilegedStart(const QString& program, const QStringList& reach)
    : FProgram(program) {
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) {
        FProblem = QStringLiteral("there is no user nobody to run it as");
        return;
    }
    FUid = user->pw_uid;
    FGid = user->pw_gid;
    int count = 0;
    ::getgrouplist("nobody", FGid, nullptr, &count);
    // The call before, with room for none, fails but leaves the needed number in count. At least
    // one slot is kept for the second call, which fills the list.
    std::vector<gid_t> groups(size_t(std::max(count, 1)), FGid);
    ::getgrouplist("nobody", FGid, groups.data(), &count);
    groups.resize(size_t(std::max(count, 0)));
    if (!FStaging.isValid()) {
        FProblem = QStringLiteral("no temporary folder in /tmp for the child's mounts");
        return;
    }

    // The folders to reach, by their real paths, each once: one inside another goes with it.
    std::vector<std::string> trees;
    // A file stands for the folder it is in, so the program's own folder is among the trees. A
    // path that does not exist has an empty canonical path and is passed over.
    for (const QString& path : QStringList{program} + reach + BuildTrees()) {
        const QFileInfo info(path);
        const QString folder = info.isDir() ? info.canonicalFilePath() : info.canonicalPath();
        if (!folder.isEmpty()) trees.push_back(Native(folder));
    }
    // std::unique drops equal neighbours only, hence the sort first.
    std::sort(trees.begin(), trees.end());
    trees.erase(std::unique(trees.begin(), trees.end()), trees.end());
    trees.erase(std::remove_if(trees.begin(), trees.end(),
                               [&trees](const std::string& tree) {
                                   return std::any_of(trees.begin(), trees.end(),
                                                      [&tree](const std::string& other) {
                                                          return other != tree &&
                                                                 Under(tree, other);
                                                      });
                               }),
                trees.end());

    const std::string staging = Native(FStaging.path());
    for (const std::string& tree : trees) {
        if (tree == "/") continue;
        const std::vector<std::string> down = PathsDownTo(tree);
        // The tree's own mode comes along with a bind mount, so covering a folder above it would
        // not open it.
        if (!Searchable(tree, FUid, groups)) {
            FProblem = QStringLiteral(
                           "the folder «%1» is closed to others (the user nobody cannot "
                           "enter it): open it, or build the tree where others may read")
                           .arg(QFile::decodeName(tree.c_str()));
            return;
        }
        // The topmost closed folder above the tree, the tree itself left out. For /root/src/kvirt
        // with /root closed, that is /root. Taking the topmost one means that no cover lies inside
        // another.
        const auto closed = std::find_if(down.begin(), down.end() - 1, [&](const std::string& p) {
            return !Searchable(p, FUid, groups);
        });
        // Each folder above is open: this tree needs no mount.
        if (closed == down.end() - 1) continue;
        // A cover on such a folder would hide the staging folders before the trees could be bound
        // back from them.
        if (Under(staging, *closed) || Under("/tmp", *closed)) {
            FProblem =
                QStringLiteral(
                    "the folder «%1» above «%2» is closed to others and holds "
                    "/tmp, where the child's own folders are")
                    .arg(QFile::decodeName(closed->c_str()), QFile::decodeName(tree.c_str()));
            return;
        }
        // Trees below the same closed folder share one cover.
        if (std::find(FCovers.begin(), FCovers.end(), *closed) == FCovers.end())
            FCovers.push_back(*closed);
        TBind bind;
        bind.Path = tree;
        bind.Staging = staging + "/" + std::to_string(FBinds.size());
        // The folders to make again on the empty cover, from just below it down to the tree: for
        // /root/src/kvirt under /root, they are /root/src and /root/src/kvirt.
        bind.Folders.assign(closed + 1, down.end());
        if (!QDir().mkpath(QFile::decodeName(bind.Staging.c_str()))) {
            FProblem = QStringLiteral("no folder %1 for the child's mounts")
                           .arg(QFile::decodeName(bind.Staging.c_str()));
            return;
        }
        FBinds.push_back(std::move(bind));
    }
}

// Call it before the process is started and with Problem() empty. The modifier keeps pointers to
// FCovers and FBinds, so this object must stay alive, and unmoved, until the start is done.
void TUnprivilegedStart::Prepare(QProcess& process) const {
    process.setProgram(FProgram);
    const uid_t uid = FUid;
    const gid_t gid = FGid;
    const std::vector<std::string>* covers = &FCovers;
    const std::vector<TBind>* binds = &FBinds;
    // Runs in the child between fork and exec, where another thread of the parent may have held
    // the allocator's lock: system calls on strings made beforehand, no Qt and no allocation.
    process.setChildProcessModifier([uid, gid, covers, binds] {
        if (!covers->empty()) {
            // A mount namespace of the child's own; nothing it mounts is seen outside it.
            if (::unshare(CLONE_NEWNS) != 0) Refuse("a mount namespace of its own", nullptr);
            // The new namespace copies the propagation of the old one; with shared mounts, those
            // below would otherwise show up outside the child. So this comes before the first of
            // them.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                Refuse("the mounts made private", "/");
            // All trees are bound aside before any cover goes on, since a cover hides the original
            // paths beneath it.
            for (const TBind& bind : *binds)
                if (::mount(bind.Path.c_str(), bind.Staging.c_str(), nullptr, MS_BIND | MS_REC,
                            nullptr) != 0)
                    Refuse("the tree bound aside", bind.Path.c_str());
            // An empty folder with mode 0755 in place of the closed one. It holds just the folders
            // leading to the trees, so a megabyte is enough.
            for (const std::string& cover : *covers)
                if (::mount("tmpfs", cover.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "mode=0755,size=1m") != 0)
                    Refuse("an open folder mounted over", cover.c_str());
            for (const TBind& bind : *binds) {
                // EEXIST is expected when trees share part of the way: /root/a/b and /root/a/c
                // both need /root/a.
                for (const std::string& folder : bind.Folders)
                    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                        Refuse("the way down to the tree made", folder.c_str());
                if (::mount(bind.Staging.c_str(), bind.Path.c_str(), nullptr, MS_BIND | MS_REC,
                            nullptr) != 0)
                    Refuse("the tree bound back", bind.Path.c_str());
                // MNT_DETACH takes away the mounts inside the tree as well, where a plain unmount
                // would fail as busy. The bind at the real path stays.
                if (::umount2(bind.Staging.c_str(), MNT_DETACH) != 0)
                    Refuse("the tree's aside mount removed", bind.Staging.c_str());
            }
        }
        // No groups of root's, then nobody's group and user, for good.
        if (::setgroups(0, nullptr) != 0) Refuse("root's groups dropped", nullptr);
        // The group goes before the user: after setuid the process no longer has the right to
        // change it. The mounts above need root too, so setuid is last.
        if (::setgid(gid) != 0) Refuse("the group of nobody taken", nullptr);
        if (::setuid(uid) != 0) Refuse("the user nobody taken", nullptr);
    });
}

QString TUnprivilegedStart::StartFailure(const QProcess& process, const QString& output) const {
    if (process.error() == QProcess::FailedToStart)
        return QStringLiteral(
                   "«%1» could not be started as the user nobody: %2 (the program and "
                   "every folder above it within the tree must be open to others)")
            .arg(FProgram, process.errorString());
    // Exit status 126 alone could be the program's own, so the refusal's words must be in the
    // output as well. The caller has to pass the child's standard error in `output`.
    const qsizetype refused = output.indexOf(QString::fromUtf8(kSetUpRefused));
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == kSetUpRefusedStatus && refused >= 0)
        return QStringLiteral("«%1» as the user nobody: %2")
            .arg(FProgram, output.mid(refused).section(QLatin1Char('\n'), 0, 0));
    // Empty means that the program did start, whatever its result was.
    return QString();
}

// True means that the test has been dealt with here, passed or failed, and its body must not run
// in this process. False means that this process is not root, as in the child, and the body is to
// run. Call it inside a running test, whose name picks the test for the child.
bool RanAsUnprivilegedUser() {
    if (::geteuid() != 0) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Without this stop, a child still root would start another child, and so on without end.
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        ADD_FAILURE() << name << ": the child meant to run as nobody is root";
        return true;
    }
    const TUnprivilegedStart start(QCoreApplication::applicationFilePath());
    if (!start.Problem().isEmpty()) {
        ADD_FAILURE() << name
                      << " cannot run as the user nobody: " << start.Problem().toStdString();
        return true;
    }
    QTemporaryDir home(QStringLiteral("/tmp/kvirt-test-nobody-XXXXXX"));
    // The temporary folder belongs to root and is closed to others, so nobody must own it before
    // it can serve as home and working directory.
    if (!home.isValid() ||
        ::chown(QFile::encodeName(home.path()).constData(), start.Uid(), start.Gid()) != 0) {
        ADD_FAILURE() << name << ": no folder for the user nobody in /tmp";
        return true;
    }
    QProcess child;
    start.Prepare(child);
    child.setArguments({QStringLiteral("--gtest_filter=") + QString::fromStdString(name)});
    child.setWorkingDirectory(home.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Root's folders are not for the child; without the XDG variables, its configuration and cache
    // go under the new HOME.
    for (const char* variable : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Refuse writes to standard error; merged, its words reach the output that StartFailure
    // searches.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    const bool ended = child.waitForFinished(120000);
    // waitForFinished also returns false for a child that never started, so the state tells a
    // time-out from that.
    const bool stillRunning = !ended && child.state() != QProcess::NotRunning;
    if (stillRunning) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAll());
    const QString failure = start.StartFailure(child, output);
    // GoogleTest exits with 0 when the filter matches nothing or the test skips itself, so the
    // line counting one passed test is required too.
    const bool passed = failure.isEmpty() && !stillRunning &&
                        child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                        output.contains(QStringLiteral("[  PASSED  ] 1 test."));
    // The first cause that fits is named: a failed start comes before the exit code, which would
    // say less.
    const std::string how = !failure.isEmpty() ? "did not start: " + failure.toStdString()
                            : stillRunning     ? std::string("no end within 120 s")
                            : child.exitStatus() == QProcess::CrashExit
                                ? std::string("ended by a signal")
                                : "exit " + std::to_string(child.exitCode());
    EXPECT_TRUE(passed) << name << " as the user nobody (" << how << "):\n" << output.toStdString();
    return true;
}
