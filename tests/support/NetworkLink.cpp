#include "tests/support/NetworkLink.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// The first words of what a child writes when its set-up is refused before its program starts,
// and its exit status then (a shell's for a program it could not run).
const char kSetUpRefused[] = "link set-up refused in the child: ";
const int kSetUpRefusedStatus = 126;
// How long one of the link's own tools (ip, nft, the holder's end) may take.
const int kToolMilliseconds = 30000;

// In a child between fork and exec: writes only through write(2), allocates nothing.
void Say(const char* text) {
    [[maybe_unused]] const auto written = ::write(2, text, std::strlen(text));
}

[[noreturn]] void Refuse(const char* step) {
    const char* reason = ::strerrordesc_np(errno);
    Say(kSetUpRefused);
    Say(step);
    Say(": ");
    Say(reason != nullptr ? reason : "unknown error");
    Say("\n");
    ::_exit(kSetUpRefusedStatus);
}

// CAP_NET_ADMIN made ambient, so that the program exec'd next (run as an ordinary user's uid in
// the test's user namespace) keeps it. In the child: system calls only.
bool KeepNetworkAdministration() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_NET_ADMIN)].inheritable |= CAP_TO_MASK(CAP_NET_ADMIN);
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) == 0;
}

QString SystemError(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

QString ReadLink(const QString& path) {
    char target[256] = {};
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return size > 0 ? QString::fromUtf8(target, int(size)) : QString();
}

// The network namespace of the /proc entry `entry` ("/proc/PID", "/proc/thread-self"), as the
// kernel names it ("net:[4026532301]"); empty when it cannot be read (no such process, another
// user's).
QString NetworkOf(const QString& entry) {
    return ReadLink(entry + QStringLiteral("/ns/net"));
}

struct TProcessState {
    bool Exists = false;
    char State = 0;  // R, S, Z…
    quint64 Started = 0;
    QString Name;
};

// A process as /proc/PID/stat gives it: its name, state and start time.
TProcessState ProcessState(qint64 pid) {
    TProcessState state;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return state;
    const QByteArray text = stat.readAll();
    // "PID (name) S ppid …": the name may hold spaces and parentheses, the last ')' ends it.
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open) return state;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // After the name: state (field 3), …, starttime (field 22).
    if (fields.size() < 20) return state;
    state.Exists = true;
    state.Name = QString::fromUtf8(text.mid(open + 1, close - open - 1));
    state.State = fields[0].isEmpty() ? 0 : fields[0][0];
    state.Started = fields[19].toULongLong();
    return state;
}

bool Running(const TProcessState& state) {
    return state.Exists && state.State != 'Z' && state.State != 'X';
}

QList<qint64> AllProcesses() {
    QList<qint64> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number) pids << pid;
    }
    return pids;
}

QString Tool(const QString& name) {
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(
            name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// Runs the tool `name` with `arguments` and `input` on its standard input, in the namespace
// `network` (-1: the calling thread's), as root or, in an ordinary user's namespace, with
// CAP_NET_ADMIN; true when it did its work, its output (and the reason it failed) in `output`.
bool RunTool(const QString& name, const QStringList& arguments, int network,
             const QByteArray& input, QString* output) {
    const QString program = Tool(name);
    if (program.isEmpty()) {
        *output = QStringLiteral(
                      "%1 is not installed (scripts/install-deps.sh test installs it: nftables, "
                      "iproute2)")
                      .arg(name);
        return false;
    }
    const bool ambient = ::geteuid() != 0;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([network, ambient] {
        if (network >= 0 && ::setns(network, CLONE_NEWNET) != 0)
            Refuse("the server's network namespace entered");
        if (ambient && !KeepNetworkAdministration()) Refuse("CAP_NET_ADMIN kept for the tool");
    });
    process.start(program, arguments);
    if (!process.waitForStarted(kToolMilliseconds)) {
        *output = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    process.write(input);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(kToolMilliseconds);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    *output = QString::fromUtf8(process.readAll()).trimmed();
    if (!ended) {
        *output = QStringLiteral("%1 %2 did not end within %3 s")
                      .arg(program, arguments.join(QLatin1Char(' ')))
                      .arg(kToolMilliseconds / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *output = QStringLiteral("%1 %2 failed (exit %3): %4")
                      .arg(program, arguments.join(QLatin1Char(' ')))
                      .arg(process.exitCode())
                      .arg(*output);
        return false;
    }
    return true;
}

// The loopback of the thread's namespace up, as on any machine. Done by the test process
// itself, which has the namespace's capabilities.
bool LoopbackUp(QString* problem) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *problem = SystemError("a socket to set the loopback up");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) *problem = SystemError("the loopback of the desk's namespace set up");
    ::close(fd);
    return up;
}

bool WriteProcFile(const char* path, const QByteArray& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return written;
}

// For an ordinary user: the test process in a user namespace of its own, its uid and gid mapped
// to themselves, once for the process; empty when it is (or was already), else why not.
QString OwnUserNamespace() {
    static QString problem;
    static bool entered = false;
    if (entered || !problem.isEmpty()) return problem;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const qsizetype threads =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    if (::unshare(CLONE_NEWUSER) != 0) {
        const int error = errno;
        QString why = QString::fromLocal8Bit(std::strerror(error));
        if (error == EINVAL)
            why += QStringLiteral(
                       " (the test process has %1 threads: a process enters a user namespace "
                       "only while it has one)")
                       .arg(threads);
        else if (error == ENOSPC)
            why +=
                QStringLiteral(" (no user namespace left: see /proc/sys/user/max_user_namespaces)");
        else if (error == EPERM)
            why += QStringLiteral(
                " (this machine refuses user namespaces to an ordinary user: "
                "kernel.unprivileged_userns_clone, an AppArmor or seccomp rule)");
        problem = QStringLiteral(
                      "an ordinary user's desk needs a user namespace of its own, and unshare "
                      "refused it: %1")
                      .arg(why);
        return problem;
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map",
                       QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map",
                       QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1\n")) {
        problem = SystemError("the user namespace's map of the test's own user written");
        return problem;
    }
    entered = true;
    return problem;
}

// Holds the server machine's network: waits for the test to close its end of the pipe (when
// the link ends, or the test ends however it ends), then ends by PID every process still in
// that network but itself (a server the test could not stop), so that the namespace, the link
// and its table go with them.
const char kHolder[] = R"holder(while read -r _; do :; done
own=$(readlink /proc/$$/ns/net)
for entry in /proc/[0-9]*; do
  pid=${entry#/proc/}
  [ "$pid" = "$$" ] && continue
  [ "$(readlink "$entry/ns/net" 2>/dev/null)" = "$own" ] && kill -KILL "$pid" 2>/dev/null
done
exit 0
)holder";

std::atomic<int> LinksMade{0};

}  // namespace

TNetworkLink::TNetworkLink() {
    if (!Make() && FProblem.isEmpty()) FProblem = QStringLiteral("the link was not made");
}

void TNetworkLink::Fail(const QString& problem) {
    if (FProblem.isEmpty()) FProblem = problem;
}

bool TNetworkLink::Make() {
    if (::geteuid() != 0) {
        const QString refused = OwnUserNamespace();
        if (!refused.isEmpty()) {
            Fail(refused);
            return false;
        }
    }
    const QString pid = QString::number(::getpid());
    const QString number = QString::number(++LinksMade);
    // Names of this process's and this link's own (an interface name has 15 bytes at most).
    FDeskInterface = QStringLiteral("kvd%1-%2").arg(pid, number);
    FServerInterface = QStringLiteral("kvs%1-%2").arg(pid, number);
    FTable = QStringLiteral("kvirt_link_%1_%2").arg(pid, number);

    // The desk: the calling thread in a network namespace of its own.
    FDeskBefore = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (FDeskBefore < 0) {
        Fail(SystemError("the test's own network namespace opened"));
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        Fail(SystemError("a network namespace for the desk (unshare)"));
        return false;
    }
    FDeskEntered = true;
    FDeskNetwork = NetworkOf(QStringLiteral("/proc/thread-self"));
    QString problem;
    if (!LoopbackUp(&problem)) {
        Fail(problem);
        return false;
    }

    // The server's machine: a namespace of the holder's.
    FHolder.setProcessChannelMode(QProcess::MergedChannels);
    FHolder.setChildProcessModifier([] {
        if (::unshare(CLONE_NEWNET) != 0) Refuse("a network namespace for the server (unshare)");
    });
    FHolder.start(QStringLiteral("/bin/bash"),
                  {QStringLiteral("-c"), QString::fromLatin1(kHolder)});
    if (!FHolder.waitForStarted(kToolMilliseconds)) {
        Fail(QStringLiteral("the holder of the server's namespace did not start: ") +
             FHolder.errorString());
        return false;
    }
    const QString holder = QStringLiteral("/proc/%1").arg(FHolder.processId());
    FServerNamespace = ::open(QFile::encodeName(holder + QStringLiteral("/ns/net")).constData(),
                              O_RDONLY | O_CLOEXEC);
    FServerNetwork = NetworkOf(holder);
    if (FHolder.state() != QProcess::Running || FServerNamespace < 0 ||
        FServerNetwork == FDeskNetwork) {
        // Ended at once: its set-up refused, and it said why.
        if (FHolder.state() != QProcess::Running || FHolder.waitForFinished(1000)) {
            Fail(QStringLiteral("the holder of the server's namespace ended at once: ") +
                 QString::fromUtf8(FHolder.readAll()).trimmed());
        } else {
            Fail(QStringLiteral("the server's namespace could not be opened (%1)").arg(holder));
        }
        return false;
    }

    // The link: made on the desk's side with its other end in the server's namespace.
    if (!RunTool(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")}, -1,
                 QStringLiteral("link add name %1 type veth peer name %2 netns %3\n"
                                "address add %4/30 dev %1\n"
                                "link set %1 up\n")
                     .arg(FDeskInterface, FServerInterface, QString::number(FHolder.processId()),
                          QString::fromLatin1(kDeskAddress))
                     .toUtf8(),
                 &problem) ||
        !RunTool(QStringLiteral("ip"), {QStringLiteral("-batch"), QStringLiteral("-")},
                 FServerNamespace,
                 QStringLiteral("link set lo up\n"
                                "address add %1/30 dev %2\n"
                                "link set %2 up\n")
                     .arg(QString::fromLatin1(kServerAddress), FServerInterface)
                     .toUtf8(),
                 &problem)) {
        Fail(QStringLiteral("the link between the desk and the server was not made: ") + problem);
        return false;
    }
    // The link's table: a chain for what comes from the desk, one for what goes to it, both
    // open until the link is cut.
    if (!RunTool(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")},
                 FServerNamespace,
                 QStringLiteral("table inet %1 {\n"
                                "  chain from_desk { type filter hook input priority 0; policy "
                                "accept; }\n"
                                "  chain to_desk { type filter hook output priority 0; policy "
                                "accept; }\n"
                                "}\n")
                     .arg(FTable)
                     .toUtf8(),
                 &problem)) {
        Fail(QStringLiteral("the link's nftables table was not made: ") + problem);
        return false;
    }

    // The server, every process of it in the server's namespace.
    TPostgresServer::TMachine machine;
    machine.Address = QString::fromLatin1(kServerAddress);
    machine.Desks = QString::fromLatin1(kServerAddress) + QStringLiteral("/30");
    const int network = FServerNamespace;
    machine.Enter = [network] {
        if (::setns(network, CLONE_NEWNET) != 0) Refuse("the server's network namespace entered");
    };
    FServer = std::make_unique<TPostgresServer>(machine);
    if (!FServer->Ok()) {
        Fail(QStringLiteral("the server behind the link: ") + FServer->Problem());
        return false;
    }
    return true;
}

TNetworkLink::~TNetworkLink() {
    // The server stopped first, then the holder told that the test is done with its namespace:
    // it ends whatever is left there, and the namespace, the link and its table go.
    FServer.reset();
    if (FHolder.state() != QProcess::NotRunning) {
        FHolder.closeWriteChannel();
        if (!FHolder.waitForFinished(kToolMilliseconds)) {
            FHolder.kill();
            FHolder.waitForFinished(kToolMilliseconds);
        }
    }
    if (FServerNamespace >= 0) ::close(FServerNamespace);
    if (FDeskEntered && ::setns(FDeskBefore, CLONE_NEWNET) != 0) {
        // An ordinary user may not go back to the machine's own network: a new namespace, with
        // its loopback, lets the desk's namespace go all the same.
        QString problem;
        if (::unshare(CLONE_NEWNET) == 0) LoopbackUp(&problem);
    }
    if (FDeskBefore >= 0) ::close(FDeskBefore);
}

QString TNetworkLink::Connection(const QString& database, const QString& user) const {
    return FServer ? FServer->TcpConnection(database, user) : QString();
}

bool TNetworkLink::Filter(const QString& rules) {
    if (FServerNamespace < 0) return false;
    QString problem;
    const QString script = QStringLiteral(
                               "flush chain inet %1 from_desk\n"
                               "flush chain inet %1 to_desk\n")
                               .arg(FTable) +
                           rules;
    if (RunTool(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")},
                FServerNamespace, script.toUtf8(), &problem))
        return true;
    Fail(QStringLiteral("the link's rules were refused: ") + problem);
    return false;
}

bool TNetworkLink::Cut() {
    return Filter(QStringLiteral("add rule inet %1 from_desk iifname \"%2\" drop\n"
                                 "add rule inet %1 to_desk oifname \"%2\" drop\n")
                      .arg(FTable, FServerInterface));
}

bool TNetworkLink::CutAnswers() {
    return Filter(QStringLiteral("add rule inet %1 to_desk oifname \"%2\" drop\n")
                      .arg(FTable, FServerInterface));
}

bool TNetworkLink::Heal() {
    return Filter(QString());
}

TLinkTraces TNetworkLink::Traces() const {
    TLinkTraces traces;
    traces.DeskInterface = FDeskInterface;
    traces.ServerInterface = FServerInterface;
    traces.Table = FTable;
    traces.DeskNetwork = FDeskNetwork;
    traces.ServerNetwork = FServerNetwork;
    // The holder and every process on the server's machine now (the server's).
    for (const qint64 pid : AllProcesses()) {
        const QString entry = QStringLiteral("/proc/%1").arg(pid);
        if (FServerNetwork.isEmpty() || NetworkOf(entry) != FServerNetwork) continue;
        const TProcessState state = ProcessState(pid);
        if (Running(state)) traces.Processes.push_back({pid, state.Started, state.Name});
    }
    return traces;
}

QStringList LeftBehind(const TLinkTraces& traces) {
    QStringList left;
    for (const TLinkTraces::TProcess& process : traces.Processes) {
        const TProcessState state = ProcessState(process.Pid);
        if (Running(state) && state.Started == process.Started)
            left << QStringLiteral("the process %1 (%2) still runs")
                        .arg(process.Pid)
                        .arg(state.Name);
    }
    const struct {
        const QString& Network;
        const char* Name;
    } networks[] = {{traces.DeskNetwork, "desk's"}, {traces.ServerNetwork, "server's"}};
    for (const auto& network : networks) {
        if (network.Network.isEmpty()) continue;
        for (const qint64 pid : AllProcesses()) {
            const QString entry = QStringLiteral("/proc/%1").arg(pid);
            if (NetworkOf(entry) != network.Network || !Running(ProcessState(pid))) continue;
            left << QStringLiteral("the process %1 (%2) is still in the link's %3 namespace %4")
                        .arg(pid)
                        .arg(ProcessState(pid).Name, QString::fromLatin1(network.Name),
                             network.Network);
        }
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            if (ReadLink(fds.filePath(fd)) == network.Network)
                left << QStringLiteral(
                            "this process still holds the link's %1 namespace open "
                            "(descriptor %2)")
                            .arg(QString::fromLatin1(network.Name), fd);
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(network.Network.toUtf8()))
            left << QStringLiteral("the link's %1 namespace is still mounted")
                        .arg(QString::fromLatin1(network.Name));
    }
    // Nothing of its names in the thread's namespace now (the machine's own, run as root).
    QString links, tables;
    if (!RunTool(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link")}, -1, {},
                 &links))
        left << QStringLiteral("the interfaces could not be listed: ") + links;
    for (const QString& name : {traces.DeskInterface, traces.ServerInterface})
        if (!name.isEmpty() && (links.contains(QStringLiteral(" %1@").arg(name)) ||
                                links.contains(QStringLiteral(" %1:").arg(name))))
            left << QStringLiteral("the interface %1 is still there").arg(name);
    if (!RunTool(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")}, -1, {},
                 &tables))
        left << QStringLiteral("the nftables tables could not be listed: ") + tables;
    if (!traces.Table.isEmpty() &&
        tables.split(QLatin1Char('\n')).contains(QStringLiteral("table inet ") + traces.Table))
        left << QStringLiteral("the nftables table %1 is still there").arg(traces.Table);
    return left;
}
