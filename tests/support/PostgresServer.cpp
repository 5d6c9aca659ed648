/*
 * Builds a PostgreSQL server in a folder of its own, runs it for a test and gives ways to reach
 * it, over TCP with TLS or over its Unix socket. Construction prepares the data folder and ends in
 * Start; a step that fails leaves its reason in FProblem and ends the sequence. After that, Stop
 * or Crash and Start may alternate on the same data and port, with FRunning telling them whether
 * there is anything to do. FFrozen holds the PIDs that Freeze stopped, and Stop and Crash wake
 * them first. The server's programs go through Run, which picks the user, environment and
 * namespace; psql is started directly.
 */
#include "tests/support/PostgresServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// A port nobody listens on now, as the kernel hands one out.
int FreePort() {
    // The zeroed sin_port asks the kernel to choose a port, and getsockname reads the choice back.
    // The socket does not listen, so closing it frees the port for the server at once. The result
    // is 0 when bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Walks the version folders from the last name to the first: with 15 and 16 installed, 16 is tried
// first. A folder without initdb, such as one holding client programs alone, is passed over. The
// result is empty when none has it.
QString ServerBinaries() {
    const QStringList versions =
        QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        if (QFile::exists(bin + QStringLiteral("/initdb"))) return bin;
    }
    return QString();
}

}  // namespace

// The port is set before Make, because Make ends in Start, which puts it on the server's command
// line.
TPostgresServer::TPostgresServer() {
    FPort = FreePort();
    Make(QStringLiteral("127.0.0.1/32"));
}

TPostgresServer::TPostgresServer(const TMachine& machine)
    : FAddress(machine.Address), FEnter(machine.Enter) {
    // The port comes from the caller: FreePort would look in the calling thread's network
    // namespace, which need not be the server's.
    FPort = machine.Port;
    Make(machine.Desks);
}

// `desks` is the address range, in CIDR form, that pg_hba.conf admits over TCP. The order matters:
// initdb needs the folder handed over, pg_hba.conf replaces the one initdb writes, and Start needs
// the certificates.
void TPostgresServer::Make(const QString& desks) {
    FBin = ServerBinaries();
    if (FBin.isEmpty()) {
        FProblem = QStringLiteral("PostgreSQL is not installed (no /usr/lib/postgresql/*/bin)");
        return;
    }
    GiveFolderToServerUser();
    QString output;
    if (!Run(FBin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), FData, QStringLiteral("-A"), QStringLiteral("trust"),
              QStringLiteral("-U"), QStringLiteral("kvirt"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
              QStringLiteral("--no-sync")},
             &output)) {
        FProblem = QStringLiteral("initdb failed: ") + output;
        return;
    }
    // Over TCP only TLS: a test that reaches the server by a plain connection fails.
    QFile hba(FData + QStringLiteral("/pg_hba.conf"));
    // PostgreSQL takes the first line that matches, so kvirt's line stands before the one for all
    // users; the other way round kvirt would be asked for a password. An address outside `desks`
    // matches no line and is refused. Truncating keeps the file's owner, so the server's user can
    // still read it.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hba.write(QStringLiteral("local all all trust\n"
                                 "local replication all trust\n"
                                 "hostssl all kvirt %1 trust\n"
                                 "hostssl all all %1 scram-sha-256\n"
                                 "hostnossl all all %1 reject\n")
                      .arg(desks)
                      .toUtf8()) < 0) {
        FProblem = QStringLiteral("pg_hba.conf could not be written");
        return;
    }
    // Closing writes out what QFile still buffers, before the server reads the file.
    hba.close();
    if (!MakeCertificates()) return;
    Start();
}

// Makes a standby from a copy of a running primary, taken over the primary's Unix socket under the
// "local replication" line. The copy brings pg_hba.conf along, so the standby admits the same
// clients.
TPostgresServer::TPostgresServer(const TPostgresServer& primary, TStandby) : FBin(primary.FBin) {
    if (!primary.Ok() || FBin.isEmpty()) {
        FProblem = QStringLiteral("no primary server to follow: ") + primary.Problem();
        return;
    }
    GiveFolderToServerUser();
    // The certificates are not copied: this path lies in the primary's folder, which must exist
    // whenever the standby starts with TLS.
    FTls = primary.FTls;
    QString output;
    // With -R, pg_basebackup leaves the settings that make the copy start as a standby following
    // this primary. The fast checkpoint saves waiting for a spread one.
    if (!Run(FBin + QStringLiteral("/pg_basebackup"),
             {QStringLiteral("-D"), FData, QStringLiteral("-h"), primary.FDir.path(),
              QStringLiteral("-p"), QString::number(primary.FPort), QStringLiteral("-U"),
              QStringLiteral("kvirt"), QStringLiteral("-R"), QStringLiteral("--checkpoint=fast"),
              QStringLiteral("--no-sync")},
             &output)) {
        FProblem = QStringLiteral("pg_basebackup failed: ") + output;
        return;
    }
    FPort = FreePort();
    Start();
}

// Immediate mode ends the server without a shutdown checkpoint, so the next Start goes through
// recovery from the WAL. Thaw comes first because a stopped process could not act on the request,
// and pg_ctl -w would wait for it.
void TPostgresServer::Crash() {
    Thaw();
    if (!FRunning) return;
    Run(FBin + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), FData, QStringLiteral("-m"), QStringLiteral("immediate"),
         QStringLiteral("-w"), QStringLiteral("stop")});
    FRunning = false;
}

// Waits for the promotion to end. False also when the server is not a standby, which pg_ctl
// refuses to promote.
bool TPostgresServer::Promote() {
    return Run(FBin + QStringLiteral("/pg_ctl"),
               {QStringLiteral("-D"), FData, QStringLiteral("-w"), QStringLiteral("promote")});
}

// Also sets FData, so it must run before initdb or pg_basebackup. FData is just a path here: those
// programs create the folder as the server's user, who therefore has to own the parent.
void TPostgresServer::GiveFolderToServerUser() {
    // The server's user must reach its folder.
    QFile::setPermissions(FDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                           QFileDevice::ExeGroup);
    if (::geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), FDir.path()});
    FData = FDir.filePath(QStringLiteral("data"));
}

bool TPostgresServer::MakeCertificates() {
    FTls = FDir.filePath(QStringLiteral("tls"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // After -c, bash takes the first argument as $0 and the next as $1: the script is sourced by
    // its path, then its function gets FTls and the names to certify. Those names cover both hosts
    // that TcpConnection uses; without them verify-full would fail. This runs as the test's own
    // user, hence the change of owner below.
    process.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"),
                   QStringLiteral(". \"$0\" && make_certificates \"$1\" localhost 127.0.0.1 "
                                  "kassa.branch.test"),
                   QStringLiteral(KVIRT_REGISTER_SERVER_SCRIPT), FTls});
    const bool ended = process.waitForFinished(60000);
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        FProblem = QStringLiteral("the server's certificates were not made: ") +
                   QString::fromUtf8(process.readAll());
        return false;
    }
    // The server's user must own its key.
    if (::geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("nobody"), FTls});
    return true;
}

QString TPostgresServer::AuthorityCertificate() const {
    return FTls + QStringLiteral("/ca.crt");
}

// Runs before the members are destroyed, so the server is stopped while its folder path is still
// held.
TPostgresServer::~TPostgresServer() {
    Stop();
}

// PostgreSQL refuses to run as root, so root's commands become "runuser -u nobody -- program
// arguments". The "--" keeps options such as -D for the program instead of runuser.
QStringList TPostgresServer::AsServerUser(const QString& program,
                                          const QStringList& arguments) const {
    if (::geteuid() != 0) return QStringList{program} + arguments;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"),
                       QStringLiteral("--"), program} +
           arguments;
}

// True when the program ended by itself within 60 seconds with code 0. `output`, if given, gets
// stdout and stderr together, on failure too, for use in FProblem.
bool TPostgresServer::Run(const QString& program, const QStringList& arguments,
                          QString* output) const {
    const QStringList command = AsServerUser(program, arguments);
    QProcess process;
    // The server takes defaults from libpq's variables (PGCLIENTENCODING among them): it starts
    // without those of the test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing from the environment inside the loop is fine.
    for (const QString& name : environment.keys())
        if (name.startsWith(QLatin1String("PG"))) environment.remove(name);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The modifier runs in the child between fork and exec: the child changes namespace and the
    // test process stays where it is.
    if (FEnter) process.setChildProcessModifier(FEnter);
    process.start(command.first(), command.mid(1));
    const bool ended = process.waitForFinished(60000);
    if (output) *output = QString::fromUtf8(process.readAll());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Does nothing while the server runs, or when no data folder was ever set. Without `tls` the
// hostssl lines cannot match, so TCP clients are turned away while the Unix socket still works.
void TPostgresServer::Start(bool tls) {
    if (FRunning || FData.isEmpty()) return;
    // -k puts the socket in the folder where Sql and Psql look for it. With fsync off, data
    // survives a crash of the server's processes, though not of the machine. With
    // synchronous_commit off, a commit may be answered before its WAL is written, so the last ones
    // before Crash may be lost.
    QString options = QStringLiteral(
                          "-k %1 -p %2 -c listen_addresses=%3 -c fsync=off "
                          "-c synchronous_commit=off")
                          .arg(FDir.path())
                          .arg(FPort)
                          .arg(FAddress);
    if (tls) {
        options += QStringLiteral(
                       " -c ssl=on -c ssl_cert_file=%1/server.crt "
                       "-c ssl_key_file=%1/server.key")
                       .arg(FTls);
    } else {
        options += QStringLiteral(" -c ssl=off");
    }
    QString output;
    // -w makes Start return once the server takes connections; -l sends the server's own messages
    // to a file.
    if (!Run(FBin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("-D"), FData, QStringLiteral("-o"), options, QStringLiteral("-l"),
              FDir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
              QStringLiteral("start")},
             &output)) {
        FProblem = QStringLiteral("the server did not start: ") + output;
        return;
    }
    FRunning = true;
}

namespace {

// The children of `pid`, as the kernel lists them.
QList<qint64> ChildrenOf(qint64 pid) {
    QList<qint64> children;
    // The kernel lists children per thread; the postmaster has one thread, whose id is its PID.
    // For 812 the path is /proc/812/task/812/children.
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return children;
    // The list ends with a space, so the split leaves an empty last piece, which is dropped.
    for (const QByteArray& child : file.readAll().split(' '))
        if (!child.trimmed().isEmpty()) children << child.trimmed().toLongLong();
    return children;
}

}  // namespace

// Makes the server hang without dying: connections stay open, but nothing answers until Thaw. A
// second call while frozen changes nothing.
void TPostgresServer::Freeze() {
    if (!FRunning || !FFrozen.isEmpty()) return;
    QFile pidFile(QDir(FData).filePath(QStringLiteral("postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly)) return;
    const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
    // The first line of postmaster.pid is the PID, and text that is no number reads as 0. kill
    // with 0 would stop the test's own process group, and a negative number another group.
    if (postmaster <= 0) return;
    // The postmaster first, so that it starts no process meanwhile.
    FFrozen << postmaster;
    ::kill(pid_t(postmaster), SIGSTOP);
    for (const qint64 child : ChildrenOf(postmaster)) {
        if (child <= 0) continue;
        FFrozen << child;
        ::kill(pid_t(child), SIGSTOP);
    }
}

void TPostgresServer::Thaw() {
    // Goes backwards, so the postmaster wakes last: 812, 815, 816 are continued as 816, 815, 812.
    for (auto pid = FFrozen.crbegin(); pid != FFrozen.crend(); ++pid) ::kill(pid_t(*pid), SIGCONT);
    // Forgotten at once, so that a later call cannot signal a PID that has passed to another
    // process.
    FFrozen.clear();
}

// Fast mode rolls back open transactions, disconnects the clients and writes a checkpoint, so
// unlike after Crash the next Start needs no recovery.
void TPostgresServer::Stop() {
    Thaw();
    if (!FRunning) return;
    Run(FBin + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), FData, QStringLiteral("-m"), QStringLiteral("fast"),
         QStringLiteral("-w"), QStringLiteral("stop")});
    FRunning = false;
}

// libpq takes a host that begins with a slash as a socket folder. The port is still needed, being
// part of the socket file's name.
QString TPostgresServer::SocketConnection(const QString& database, const QString& user) const {
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 connect_timeout=5")
        .arg(FDir.path())
        .arg(FPort)
        .arg(database, user);
}

QString TPostgresServer::TcpConnection(const QString& database, const QString& user) const {
    // A server on a machine of its own is named as its certificate names it, and reached at its
    // address.
    const QString host = FAddress == QLatin1String("127.0.0.1")
                             ? QStringLiteral("host=127.0.0.1")
                             : QStringLiteral("host=kassa.branch.test hostaddr=") + FAddress;
    return QStringLiteral(
               "%1 port=%2 dbname=%3 user=%4 connect_timeout=5 sslmode=verify-full "
               "sslrootcert=%5")
        .arg(host)
        .arg(FPort)
        .arg(database, user, AuthorityCertificate());
}

// Gives one line per row, its columns parted by tabs. When psql fails, the first line is "ERROR: "
// with its message, ahead of any rows already printed.
QStringList TPostgresServer::Sql(const QString& database, const QString& sql) const {
    QProcess process;
    process.start(
        QStringLiteral("psql"),
        {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
         QStringLiteral("-F"), QStringLiteral("\t"), QStringLiteral("-v"),
         QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), FDir.path(), QStringLiteral("-p"),
         QString::number(FPort), QStringLiteral("-U"), QStringLiteral("kvirt"),
         QStringLiteral("-d"), database, QStringLiteral("-c"), sql});
    process.waitForFinished(60000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Output "a\nb\n" splits into "a", "b" and an empty piece, which is removed. Empty rows at the
    // end of a result go the same way.
    QStringList lines = out.split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (process.exitCode() != 0)
        lines.prepend(QStringLiteral("ERROR: ") +
                      QString::fromUtf8(process.readAllStandardError()).trimmed());
    return lines;
}

// Returns psql's exit code: 0 when the input ran through, 3 when a statement failed under
// ON_ERROR_STOP. It is -1 when psql did not start, did not finish in time or was killed.
int TPostgresServer::Psql(const QString& database, const QByteArray& input, QString* errors) const {
    QProcess process;
    process.start(QStringLiteral("psql"),
                  {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                   QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), FDir.path(),
                   QStringLiteral("-p"), QString::number(FPort), QStringLiteral("-U"),
                   QStringLiteral("kvirt"), QStringLiteral("-d"), database});
    if (!process.waitForStarted(60000)) {
        if (errors) *errors = QStringLiteral("psql did not start");
        return -1;
    }
    process.write(input);
    // End of input is what makes psql finish; without it the wait below would run out.
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(60000);
    if (errors) *errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The counter belongs to this object: the first call gives register_1, the next register_2. CREATE
// DATABASE cannot run inside a transaction block, so it is sent as the sole statement.
QString TPostgresServer::NewDatabase() {
    const QString name = QStringLiteral("register_%1").arg(++FDatabases);
    Sql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name));
    return name;
}
