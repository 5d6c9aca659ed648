#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "tests/support/PostgresServer.h"

// What a link made, to show that nothing of it is left once it has ended (LeftBehind).
struct TLinkTraces {
    // A process the link started, with its start time (in clock ticks since boot, as /proc
    // gives it): a PID the kernel hands to another process later is not taken for it.
    struct TProcess {
        qint64 Pid = 0;
        quint64 Started = 0;
        QString Name;
    };

    QString DeskInterface;    // the desk's end of the link, in the desk's namespace
    QString ServerInterface;  // the server's end, in the server's namespace
    QString Table;            // the link's nftables table, in the server's namespace
    QString DeskNetwork;      // the two network namespaces, as the kernel names them
    QString ServerNetwork;    // ("net:[4026532301]")
    std::vector<TProcess> Processes;
};

// A register server on a machine of its own, reached by the desk over a link that a test may
// cut: the test process is the desk, in a network namespace of its own (its calling thread's),
// the server (a TPostgresServer) in another, a veth pair between them, the desk at 10.213.0.2
// and the server at 10.213.0.1 (a /30), and no other way out of either namespace. The link is
// cut with nftables rules on the server's side of it, in a table of the link's own.
//
// Both namespaces are the process's own: a second link, in this process or in another test
// binary at the same time, has namespaces of its own, so the same addresses never meet, and
// nothing of the machine's own network is touched. The server's namespace is held by a process
// of the link's (the holder), which ends, by their PIDs, whatever processes are still in that
// namespace once the test ends, however it ends (its pipe from the test closed): the namespace,
// the link and its table then go with the last of them.
//
// Run as root, the desk's namespace is made by the test's thread itself, which goes back to the
// namespace it was in when the link ends; the server runs as nobody (see TPostgresServer). Run
// as an ordinary user, the test process first enters a user namespace of its own (once, for
// the rest of its life), in which its user and group map to themselves: it keeps its own uid
// there, so that PostgreSQL, which refuses uid 0 even inside a user namespace, runs as that
// user, and has the namespace's capabilities for as long as it does not exec, enough to make
// namespaces of its own; ip and nft get CAP_NET_ADMIN as an ambient capability. An ordinary
// user cannot go back to the machine's own network: once a link has ended, the thread is in a
// new namespace with only its loopback, and a TCP connection to a server started before the
// link (Server()) no longer reaches it; the Unix sockets still do. A process can enter a user
// namespace only while it has one thread: the first link of an ordinary user's test binary is
// made before any thread is started.
//
// A slow link (tc netem) is not offered: this kernel has no netem qdisc.
class TNetworkLink {
public:
    TNetworkLink();
    ~TNetworkLink();
    TNetworkLink(const TNetworkLink&) = delete;
    TNetworkLink& operator=(const TNetworkLink&) = delete;

    // False, with the reason, when the link or its server could not be made here: the tests
    // that need it fail with that reason.
    bool Ok() const { return FProblem.isEmpty(); }
    const QString& Problem() const { return FProblem; }

    // The server behind the link. Its Sql and Psql reach it over its Unix socket, as its own
    // machine would, whatever the link does.
    TPostgresServer& Server() { return *FServer; }
    const TPostgresServer& Server() const { return *FServer; }
    // A libpq connection string for `database` as `user` over the link: kassa.branch.test at
    // the server's address, its certificate checked (verify-full).
    QString Connection(const QString& database, const QString& user = "kvirt") const;

    // No packet passes either way.
    bool Cut();
    // The server's packets to the desk are dropped, the desk's to the server pass: a statement
    // reaches the server and is done there, and its answer is lost.
    bool CutAnswers();
    // Every packet passes again.
    bool Heal();

    // What the link has made and started so far.
    TLinkTraces Traces() const;

    static constexpr const char* kServerAddress = "10.213.0.1";
    static constexpr const char* kDeskAddress = "10.213.0.2";

private:
    // The link's chains as `rules` leave them, in one nftables transaction; false, with the
    // reason in Problem(), when nft refused them.
    bool Filter(const QString& rules);
    void Fail(const QString& problem);
    // Makes what the constructor makes, in order; false at the first step that failed.
    bool Make();

    QString FProblem;
    QString FDeskInterface;
    QString FServerInterface;
    QString FTable;
    QString FDeskNetwork;
    QString FServerNetwork;
    int FDeskBefore = -1;       // the thread's namespace before the link, to go back to
    int FServerNamespace = -1;  // the server's namespace, held open for the server's processes
    bool FDeskEntered = false;
    QProcess FHolder;
    std::unique_ptr<TPostgresServer> FServer;
};

// What is left of a link whose traces are `traces`, one line each: a process of it still
// running, a process still in one of its namespaces, a namespace still open or mounted by this
// process, an interface or table of its name in the thread's namespace now. Empty once the
// link has ended and left nothing.
QStringList LeftBehind(const TLinkTraces& traces);
