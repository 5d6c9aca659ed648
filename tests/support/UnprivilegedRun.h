#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>
#include <vector>

// For a test case whose behaviour is an ordinary user's (a write-protected file, a folder without
// write permission: root may write them all the same). Run as root, the case runs once more in a
// child process of the test binary under the unprivileged user nobody, and passes when the child
// passes; run as any other user, it runs in the process itself. In the case's body, first:
//     if (RanAsUnprivilegedUser()) return;
// The child's working directory, home and runtime folder are a temporary folder of nobody's, and
// its own temporary folders are made in /tmp. Wherever the tree lies (a clone in /root, in a home
// of mode 0700), the child reaches the test binary, the build tree and the source tree at their
// own paths (see TUnprivilegedStart).
bool RanAsUnprivilegedUser();

// Starts a process as the user nobody, from root: no groups of root's, then nobody's group and
// user. Where a folder above the program, the build tree or the source tree is closed to others
// (/root is mode 0700 on Debian, many homes are), the process gets a mount namespace of its own
// in which the topmost such folder is an empty folder open to all, with only the path down to the
// trees made in it and each tree bind-mounted at its own path: every path compiled into the test
// binaries and tools holds in the child, and nothing outside the namespace changes (no mode of
// any folder is touched; the namespace and its mounts go with the process).
class TUnprivilegedStart {
public:
    // Also reached: the folder of `program` and each folder of `reach` (a file stands for its
    // folder). Problem() is empty when the start is prepared, else says why nobody cannot run it.
    TUnprivilegedStart(const QString& program, const QStringList& reach = {});
    TUnprivilegedStart(const TUnprivilegedStart&) = delete;
    TUnprivilegedStart& operator=(const TUnprivilegedStart&) = delete;

    const QString& Problem() const { return FProblem; }
    uid_t Uid() const { return FUid; }
    gid_t Gid() const { return FGid; }
    // Sets the program and the child's set-up on `process` (its arguments, environment and
    // channels are the caller's). The object must outlive the start.
    void Prepare(QProcess& process) const;
    // When a prepared process did not run its program: the reason (exec refused, a mount or the
    // change of user refused in the child), with the program's path; else an empty string. Call
    // it after the process ended or failed; `output` is what it wrote.
    QString StartFailure(const QProcess& process, const QString& output) const;

private:
    // One tree bind-mounted back at its own path under a covered folder: first bound at Staging,
    // then, once the covered folder is an empty folder, the folders down to Path are made and the
    // tree bound there.
    struct TBind {
        std::string Path;
        std::string Staging;
        std::vector<std::string> Folders;
    };

    QString FProgram;
    QString FProblem;
    uid_t FUid = 0;
    gid_t FGid = 0;
    QTemporaryDir FStaging{QStringLiteral("/tmp/kvirt-test-reach-XXXXXX")};
    std::vector<std::string> FCovers;
    std::vector<TBind> FBinds;
};
