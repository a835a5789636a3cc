// Network diagnostics: each check with the real tools against servers of the
// test's own on loopback (a DNS responder, a TCP listener, openssl s_server,
// sshd), what each says when nothing usable comes back, the window answering
// while a check runs, the host refusals, and stand-ins only where a failure
// must be forced.
#include "ui/remote/NetworkDiagnosticsDialog.h"

#include "AccountHome.h"
#include "EndProcess.h"
#include "FakeTools.h"
#include "LoopbackDns.h"
#include "LoopbackPorts.h"
#include "LoopbackSshd.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TestPki.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

class NetDiagTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Built once for the whole run, before any test function, so that cleanupTestCase can ask it
    // what changed in the account's real home while every check ran.
    void initTestCase() { accountHome = std::make_unique<AccountHome>(); }
    void cleanupTestCase();
    // Qt Test calls init before each test function and each data row, so every test gets a home of
    // its own; dns() and verdicts() write .digrc into home->path(), which dig reads as $HOME, so
    // one test's resolver settings never reach the next.
    void init() { home = std::make_unique<TestHome>(); }
    // Dropped after each test, before the next init builds a fresh one.
    void cleanup() { home.reset(); }

    void layout();
    void blankHostDoesNothing();
    void hostValidation_data();
    void hostValidation();
    void portField();
    void resultsArePlainText();

    void ping();
    void dns();
    void portCheck();
    void portCheckWithoutNc();
    void tlsCertificate();
    void tlsNameIsVerified_data();
    void tlsNameIsVerified();
    void verdicts_data();
    void verdicts();
    void pingKeepsTheWindowAnsweringAndCancelEndsIt();
    void traceroute();
    void sshHostKeys();

private:
    std::unique_ptr<AccountHome> accountHome;
    std::unique_ptr<TestHome> home;
};

namespace {

// The button texts, in the same order as the tooltips in layout(); tests find and click the
// buttons by these texts.
const QStringList checks{"Ping", "DNS Lookup", "Port Check", "SSL Cert Check", "Traceroute", "SSH Fingerprint"};
const QStringList tools{"ping", "dig", "nc", "openssl", "traceroute", "ssh-keyscan", "ssh-keygen"};

// Relies on the host field being the first QLineEdit in findChildren order and the port field the
// second, which layout() checks by placeholder and by the default "22"; the port argument defaults
// to that same value.
void setFields(NetworkDiagnosticsDialog& dialog, const QString& host, const QString& port = QStringLiteral("22"))
{
    const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>();
    edits.at(0)->setText(host);
    edits.at(1)->setText(port);
}

// The dialog's single QTextEdit holds every check's output, so this returns all runs so far, not
// only the last one.
QString results(NetworkDiagnosticsDialog& dialog)
{
    return dialog.findChild<QTextEdit*>()->toPlainText();
}

// Presses the check's button and waits for the check to end, as a user
// sees it: its button takes clicks again.
QString run(NetworkDiagnosticsDialog& dialog, const QString& check)
{
    // Taking the length before the click lets the function return only the text this run added,
    // although the dialog keeps the output of earlier runs on the same dialog.
    const int before = int(results(dialog).size());
    clickButton(&dialog, check);
    // Polls until the check's button is enabled again, for at most 90 s; on timeout qFail records
    // the failure and the function still returns whatever text was added by then.
    if (!QTest::qWaitFor([&] { return findButton(&dialog, check)->isEnabled(); }, 90000))
        QTest::qFail(qPrintable(check + QStringLiteral(" did not end")), __FILE__, __LINE__);
    // For example, if the results held "A" (size 1) and hold "A\nB" afterwards, mid(1) gives
    // "\nB", and the step below trims it to "B".
    QString added = results(dialog).mid(before);
    // Each line is a block of its own: drop the break before the first.
    if (before > 0 && added.startsWith(QLatin1Char('\n')))
        added.remove(0, 1);
    return added;
}

// openssl s_server with the certificate on a free port of address; the port,
// or 0 when it did not come up.
quint16 startTlsServer(QProcess& server, const TestPki::Issued& certificate,
                       const QHostAddress& address = QHostAddress::LocalHost)
{
    const QString form = address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]:%2")
                                                                              : QStringLiteral("%1:%2");
    // Up to five candidates are tried, because a port that is free when closedPort picks it can be
    // taken before s_server binds; s_server then exits, the probe loop below ends and the next
    // candidate is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A zero from closedPort means no free port was found, and nothing is started.
        const quint16 candidate = closedPort(address);
        if (candidate == 0)
            return 0;
        server.start(QStringLiteral("openssl"),
                     {"s_server", "-accept", form.arg(address.toString()).arg(candidate), "-cert",
                      certificate.certPath, "-key", certificate.keyPath, "-quiet"});
        // If openssl cannot be launched at all, another port would not help, so this gives up at
        // once instead of retrying.
        if (!server.waitForStarted(10000))
            return 0;
        // The process can be running before it listens, so the port is probed until it accepts a
        // connection, for at most 20 s or until the server exits.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && server.state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(address, candidate);
            // A successful connect shows s_server is accepting; the server is left running and the
            // caller must end it with stopTlsServer. The probe socket closes when it goes out of
            // scope.
            if (probe.waitForConnected(500))
                return candidate;
            // Paces the probes at about 50 ms apart and lets the loop notice promptly when the
            // server stops running.
            server.waitForReadyRead(50);
        }
        // The server died or never accepted: it is killed and reaped so the same QProcess can be
        // started again on the next candidate.
        server.kill();
        server.waitForFinished(5000);
    }
    return 0;
}

void stopTlsServer(QProcess& server)
{
    // Goes through the shared endProcess helper, so every test ends its TLS server the same way.
    endProcess(server);
}

// The test's own child processes running the program name.
QList<qint64> childProcesses(const QByteArray& name)
{
    // Reads the process table from /proc, so this helper works only where /proc is mounted, as on
    // Linux.
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        // Non-numeric entries such as "self" are not processes and are skipped.
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        // "pid (name) state parent ...": the name may hold blanks and brackets.
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(entry));
        // The name sits between the first "(" and the last ")"; lastIndexOf is used because the
        // name itself may hold ")".
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        // An entry whose stat lacks the bracketed name, for example a process that ended between
        // listing and reading, is skipped.
        if (open < 0 || close < open)
            continue;
        // Past ") " come the state and then the parent pid: for "123 (ping) S 456 ...", close + 2
        // starts at "S 456 ...", so rest[0] is "S" and rest[1] is "456".
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        // Only direct children of this test process count; a short line gives an empty value(1),
        // which parses to 0 and never matches the test's pid.
        if (stat.mid(open + 1, close - open - 1) == name
            && rest.value(1).toLongLong() == QCoreApplication::applicationPid())
            found << pid;
    }
    return found;
}

// A name the resolver refuses on its own (a label longer than 63
// characters): unresolvable without asking any server.
const QString unresolvable = QString(70, QLatin1Char('a')) + QStringLiteral(".test");

} // namespace

// The tools ran as the test's own account: its real home must be as it was.
void NetDiagTest::cleanupTestCase()
{
    // Whatever changed in the real home is put into the failure message, so the report says what
    // the tools left behind.
    const QString changes = accountHome->changes();
    QVERIFY2(changes.isEmpty(), qPrintable(changes));
}

void NetDiagTest::layout()
{
    NetworkDiagnosticsDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Network Diagnostics \u2014 Ostrevan Tessaril"));
    const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>();
    QCOMPARE(edits.at(0)->placeholderText(), QStringLiteral("hostname, IP, or domain (e.g., example.com)"));
    // The port field starts at 22, the same value setFields uses when no port is given.
    QCOMPARE(edits.at(1)->text(), QStringLiteral("22"));
    QCOMPARE(dialog.findChild<QTextEdit*>()->placeholderText(), QStringLiteral("Diagnostic results will appear here..."));
    QVERIFY(dialog.findChild<QTextEdit*>()->isReadOnly());
    const QStringList tips{
        QString::fromUtf8("ICMP echo request \u2014 tests basic connectivity and latency"),
        QString::fromUtf8("Query DNS records \u2014 A, AAAA, MX, TXT, CNAME"),
        QStringLiteral("Test if a specific TCP port is open and accepting connections"),
        QStringLiteral("Download and display the SSL/TLS certificate from a server"),
        QString::fromUtf8("Trace the network path to the host \u2014 shows each hop"),
        QString::fromUtf8("Fetch the SSH host key fingerprint \u2014 verify before first connect")};
    // The tooltips are index-aligned with checks, so the order of both lists must match.
    for (int i = 0; i < checks.size(); ++i) {
        QPushButton* button = findButton(&dialog, checks.at(i));
        // A missing button fails with the check's name here rather than crashing on the null
        // pointer in the next line.
        QVERIFY2(button, qPrintable(checks.at(i)));
        QCOMPARE(button->toolTip(), tips.at(i));
    }
}

void NetDiagTest::blankHostDoesNothing()
{
    FakeTools fakes;
    for (const QString& tool : tools)
        fakes.install(tool);
    NetworkDiagnosticsDialog dialog;
    // Both the empty text and blanks only are tried; the second must also count as blank, so the
    // host is trimmed before it is tested.
    for (const QString& host : {QString(), QStringLiteral("   ")}) {
        setFields(dialog, host);
        // The buttons are clicked without waiting, because a blank host must not start a check at
        // all.
        for (const QString& check : checks)
            clickButton(&dialog, check);
    }
    // Not even a heading may be written for a blank host.
    QCOMPARE(results(dialog), QString());
    for (const QString& tool : tools)
        QCOMPARE(fakes.callCount(tool), 0);
}

// Rows cover the 255/256 length boundary, a leading hyphen that a tool would read as an option,
// characters outside host names, and the IPv6 "%interface" suffix, where the part after "%" may
// hold dots, underscores and hyphens but no blank and no leading hyphen.
void NetDiagTest::hostValidation_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("valid");
    QTest::newRow("one character") << "a" << true;
    QTest::newRow("IPv4") << "192.0.2.1" << true;
    QTest::newRow("IPv6 starting with a digit") << "2001:db8::1" << true;
    QTest::newRow("trimmed") << "  host.example  " << true;
    QTest::newRow("255 characters") << QString(255, QLatin1Char('a')) << true;
    QTest::newRow("256 characters") << QString(256, QLatin1Char('a')) << false;
    QTest::newRow("two dots") << "a..example" << false;
    QTest::newRow("leading hyphen") << "-oProxyCommand=x" << false;
    QTest::newRow("underscore") << "a_b.example" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("IPv6 with its interface") << "fe80::1%lo" << true;
    QTest::newRow("interface with dot, underscore, hyphen") << "fe80::1%br_0.1-a" << true;
    QTest::newRow("blank in the interface") << "::1%eth0 -x" << false;
    QTest::newRow("interface starting with a hyphen") << "fe80::1%-oProxyCommand=x" << false;
    QTest::newRow("no interface after %") << "fe80::1%" << false;
    QTest::newRow("no address before %") << "%lo" << false;
    QTest::newRow("IPv6 in brackets") << "[::1]" << false;
    QTest::newRow("leading colon, no address") << ":x" << false;
    QTest::newRow("blank inside") << "a b" << false;
}

void NetDiagTest::hostValidation()
{
    QFETCH(QString, host);
    QFETCH(bool, valid);
    FakeTools fakes;
    for (const QString& tool : tools)
        fakes.install(tool);
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, host);
    // Valid hosts are compared in trimmed form, since a valid row with blanks around the name must
    // show it without them.
    const QString trimmed = host.trimmed();
    // Ping words its refusal differently from the other five checks; the order follows validating
    // below.
    const QStringList refusals{"Invalid hostname or IP address.", "Invalid hostname.", "Invalid hostname.",
                               "Invalid hostname.", "Invalid hostname.", "Invalid hostname."};
    const QStringList validating{"Ping", "DNS Lookup", "Port Check", "SSL Cert Check", "Traceroute", "SSH Fingerprint"};
    for (int i = 0; i < validating.size(); ++i) {
        // Each check runs to its end before the next one, so its output can be told apart from the
        // others.
        const QString shown = run(dialog, validating.at(i));
        if (valid)
            QVERIFY2(shown.contains(trimmed) && !shown.contains(QLatin1String("Invalid")), qPrintable(shown));
        else
            QCOMPARE(shown, refusals.at(i));
    }
    // A refused host starts no tool, so every count is zero.
    QCOMPARE(fakes.callCount(QStringLiteral("ping")), valid ? 1 : 0);
    // An empty first answer asks once more, for the server's status.
    QCOMPARE(fakes.callCount(QStringLiteral("dig")), valid ? 5 : 0);
    QCOMPARE(fakes.callCount(QStringLiteral("traceroute")), valid ? 1 : 0);
    // One check for all six: a host refused by one reaches no tool.
    QCOMPARE(fakes.callCount(QStringLiteral("nc")), valid ? 1 : 0);
    if (valid) {
        // The port "22" comes from setFields' default; -H asks ssh-keyscan to hash the host names
        // it prints.
        QCOMPARE(fakes.arguments(QStringLiteral("ssh-keyscan")), (QStringList{"-p", "22", "-H", trimmed}));
        // The "--" before the host keeps nc from reading a host as an option, and -w 5 bounds its
        // wait.
        QCOMPARE(fakes.arguments(QStringLiteral("nc")), (QStringList{"-z", "-w", "5", "--", trimmed, "22"}));
    }
}

void NetDiagTest::portField()
{
    FakeTools fakes;
    for (const QString& tool : tools)
        fakes.install(tool);
    NetworkDiagnosticsDialog dialog;
    // "https" is not a number: Port Check refuses it silently, while the TLS and SSH checks below
    // fall back to 443 and 22.
    setFields(dialog, QStringLiteral("host.example"), QStringLiteral("https"));
    QCOMPARE(run(dialog, QStringLiteral("Port Check")), QString());
    QCOMPARE(fakes.callCount(QStringLiteral("nc")), 0);
    // The TLS check shows the port it fell back to in its heading.
    QVERIFY(run(dialog, QStringLiteral("SSL Cert Check")).startsWith(QLatin1String("=== SSL CERT: host.example:443 ===")));
    // The first openssl call sends the typed host as SNI and asks OpenSSL to verify the
    // certificate's name against it.
    QCOMPARE(fakes.arguments(QStringLiteral("openssl"), 1),
             (QStringList{"s_client", "-connect", "host.example:443", "-servername", "host.example", "-brief",
                          "-verify_hostname", "host.example"}));
    // The second openssl call is given only a newline on its standard input.
    QCOMPARE(fakes.standardInput(QStringLiteral("openssl"), 2), QByteArray("\n"));
    QVERIFY(run(dialog, QStringLiteral("SSH Fingerprint")).startsWith(QLatin1String("=== SSH HOST KEY: host.example:22 ===")));
    // A numbered interface after "%" is part of the host, shown whole.
    setFields(dialog, QStringLiteral("::1%1"), QStringLiteral("2222"));
    // Port Check's heading shows an IPv6 host with its interface as typed, without brackets.
    QVERIFY(run(dialog, QStringLiteral("Port Check")).startsWith(QLatin1String("=== PORT CHECK: ::1%1:2222 ===\n")));
    QVERIFY(run(dialog, QStringLiteral("SSH Fingerprint")).startsWith(QLatin1String("=== SSH HOST KEY: ::1%1:2222 ===\n")));
    // Port 0 and a number too large for a port are both refused without output, like a non-numeric
    // port.
    setFields(dialog, QStringLiteral("host.example"), QStringLiteral("0"));
    QCOMPARE(run(dialog, QStringLiteral("Port Check")), QString());
    setFields(dialog, QStringLiteral("host.example"), QStringLiteral("99999999999"));
    QCOMPARE(run(dialog, QStringLiteral("Port Check")), QString());
}

// Tool output is shown as it is: nothing in it is read as markup, and each
// of its lines is marked as the tool's, so none passes for one of the
// dialog's own verdicts.
void NetDiagTest::resultsArePlainText()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("traceroute"));
    fakes.answer(QStringLiteral("traceroute"), " 1  <b>gw</b> &amp; <img src=x>\r\nPort 22: OPEN\x1b[2K\n");
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("host.example"));
    // Expected: every tool line is prefixed "  | ", the "\r" is dropped, the markup stays literal,
    // and the ESC byte is shown as the text \x1b.
    QCOMPARE(run(dialog, QStringLiteral("Traceroute")),
             QStringLiteral("=== TRACEROUTE: host.example ===\nTracing route (max 15 hops)...\n\n"
                            "  |  1  <b>gw</b> &amp; <img src=x>\n"
                            "  | Port 22: OPEN\\x1b[2K"));
}

void NetDiagTest::ping()
{
    // This first part uses the real ping against loopback, which must get all four replies.
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("127.0.0.1"));
    QString shown = run(dialog, QStringLiteral("Ping"));
    QVERIFY2(shown.startsWith(QLatin1String("=== PING 127.0.0.1 ===\nSending 4 ICMP echo requests...\n\n")),
             qPrintable(shown));
    QVERIFY2(shown.contains(QLatin1String("4 packets transmitted, 4 received")), qPrintable(shown));
    QVERIFY(!shown.contains(QLatin1String("Ping failed")));

    FakeTools fakes;
    fakes.install(QStringLiteral("ping"));
    fakes.answer(QStringLiteral("ping"), "1 packets transmitted, 0 received\n", 1);
    shown = run(dialog, QStringLiteral("Ping"));
    // The tool's line is marked as tool output, then the dialog adds its own "no answer" verdict
    // and the tip.
    QVERIFY(shown.endsWith(QString::fromUtf8("  | 1 packets transmitted, 0 received\nno answer\n"
                                             "Ping failed \u2014 host may be down or ICMP blocked.\n"
                                             "TIP: Many servers block ICMP. Try Port Check instead.")));
}

void NetDiagTest::dns()
{
    LoopbackDns server;
    QVERIFY(server.start());
    // Two A records for one name are shown on one line, joined by ", ", in the order they were
    // added.
    server.addRecord(QStringLiteral("host.test"), QStringLiteral("A"), QStringLiteral("192.0.2.7"));
    server.addRecord(QStringLiteral("host.test"), QStringLiteral("A"), QStringLiteral("192.0.2.8"));
    server.addRecord(QStringLiteral("host.test"), QStringLiteral("TXT"), QStringLiteral("v=spf1 -all"));
    // dig reads its defaults from $HOME/.digrc.
    QVERIFY(writeFile(home->path() + QStringLiteral("/.digrc"),
                      QStringLiteral("@127.0.0.1 -p %1 +time=1 +tries=1\n").arg(server.port()).toUtf8()));
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("host.test"));
    QCOMPARE(run(dialog, QStringLiteral("DNS Lookup")),
             QStringLiteral("=== DNS LOOKUP: host.test ===\nA records (IPv4): 192.0.2.7, 192.0.2.8\nAAAA records (IPv6): none\n"
                            "MX records (mail): none\nTXT records: \"v=spf1 -all\"\n"));
    // Four questions, one for each record kind in the output: A, AAAA, MX and TXT.
    QCOMPARE(server.questionCount(), 4);

    // A name without A records is not a name that does not exist.
    server.addRecord(QStringLiteral("text.test"), QStringLiteral("TXT"), QStringLiteral("only"));
    setFields(dialog, QStringLiteral("text.test"));
    QCOMPARE(run(dialog, QStringLiteral("DNS Lookup")),
             QStringLiteral("=== DNS LOOKUP: text.test ===\nA records (IPv4): none\nAAAA records (IPv6): none\n"
                            "MX records (mail): none\nTXT records: \"only\"\n"));
    // Stopped explicitly once the last lookup has ended.
    server.stop();
}

void NetDiagTest::portCheck()
{
    QTcpServer listener;
    // Port 0 lets the system pick a free port, read back through serverPort().
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("127.0.0.1"), QString::number(listener.serverPort()));
    QCOMPARE(run(dialog, QStringLiteral("Port Check")),
             QStringLiteral("=== PORT CHECK: 127.0.0.1:%1 ===\nPort %1: OPEN (accepting connections)\n")
                 .arg(listener.serverPort()));
    // Closed here, before the next part, so it does not hold a port while the closed-port case
    // runs.
    listener.close();

    // closedPort returns a port nothing listens on, so nc is refused there.
    const quint16 released = closedPort();
    setFields(dialog, QStringLiteral("127.0.0.1"), QString::number(released));
    QCOMPARE(run(dialog, QStringLiteral("Port Check")),
             QStringLiteral("=== PORT CHECK: 127.0.0.1:%1 ===\nPort %1: CLOSED or FILTERED\n"
                            "TIP: Check firewall rules, security groups, or server status.\n")
                 .arg(released));

    // The service line comes whether the port is open or not.
    for (const char* port : {"22", "80"}) {
        setFields(dialog, QStringLiteral("127.0.0.1"), QString::fromLatin1(port));
        const QString shown = run(dialog, QStringLiteral("Port Check"));
        QVERIFY2(shown.endsWith(QLatin1String(port[0] == '2' ? "\nService: SSH\n" : "\nService: HTTP\n")),
                 qPrintable(shown));
    }
}

void NetDiagTest::portCheckWithoutNc()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    // Without nc the dialog must still give a verdict and say why, as the next assertion checks.
    FakeTools fakes(false);   // nothing on PATH
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("127.0.0.1"), QString::number(listener.serverPort()));
    const QString shown = run(dialog, QStringLiteral("Port Check"));
    QVERIFY2(shown.contains(QLatin1String("CLOSED or FILTERED\ncould not start nc\nTIP: Check firewall rules")),
             qPrintable(shown));
    // With nc missing, a listening port must not be reported as OPEN.
    QVERIFY(!shown.contains(QLatin1String("OPEN")));
}

void NetDiagTest::tlsCertificate()
{
    TestPki pki;
    QVERIFY2(pki.isValid(), qPrintable(pki.errorString()));
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=localhost/O=Ostrevan Test");
    // The subjectAltName matches the loopback address the check connects to.
    spec.extensions = QStringLiteral("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    // Issued by the intermediate and without SSL_CERT_FILE set, so only the presence of a
    // verification line is checked below, not its result.
    const TestPki::Issued server = pki.issue(QStringLiteral("server"), spec, pki.intermediate());
    QVERIFY2(!server.isNull(), qPrintable(pki.errorString()));

    QProcess sServer;
    // startTlsServer returns 0 when s_server never accepted a connection.
    const quint16 port = startTlsServer(sServer, server);
    QVERIFY(port != 0);

    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("127.0.0.1"), QString::number(port));
    const QString shown = run(dialog, QStringLiteral("SSL Cert Check"));
    // The server is stopped as soon as the check has ended, before any assertion can return early.
    stopTlsServer(sServer);

    QStringList lines = shown.split(QLatin1Char('\n'));
    // Removes the heading so the protocol line must come right after it.
    QCOMPARE(lines.takeFirst(), QStringLiteral("=== SSL CERT: 127.0.0.1:%1 ===").arg(port));
    QVERIFY2(lines.first().startsWith(QLatin1String("Protocol version:")), qPrintable(shown));
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QString& line) { return line.startsWith(QLatin1String("Verification")); }),
             qPrintable(shown));
    // The first empty line separates the dialog's summary from the certificate fields, which
    // follow it in this order, each marked as tool output.
    const qsizetype block = lines.indexOf(QString());
    QVERIFY2(block > 0, qPrintable(shown));
    QVERIFY2(lines.at(block + 1).startsWith(QLatin1String("  | subject=")) && lines.at(block + 1).contains(QLatin1String("localhost")),
             qPrintable(shown));
    QVERIFY(lines.at(block + 2).startsWith(QLatin1String("  | issuer=")));
    QVERIFY(lines.at(block + 3).startsWith(QLatin1String("  | notBefore=")));
    QVERIFY(lines.at(block + 4).startsWith(QLatin1String("  | notAfter=")));
    QVERIFY2(lines.at(block + 5).contains(QLatin1String("Fingerprint=")), qPrintable(shown));
}

void NetDiagTest::tlsNameIsVerified_data()
{
    QTest::addColumn<QString>("names");      // the certificate's subjectAltName
    QTest::addColumn<QString>("address");    // where s_server listens, and the host typed
    QTest::addColumn<bool>("mismatch");
    QTest::newRow("certificate for the address") << "IP:127.0.0.1" << "127.0.0.1" << false;
    QTest::newRow("certificate for another name") << "DNS:other.test" << "127.0.0.1" << true;
    QTest::newRow("certificate for another address") << "IP:127.0.0.2" << "127.0.0.1" << true;
    // The IPv6 row needs an IPv6 loopback; tlsNameIsVerified skips it when none is available.
    QTest::newRow("IPv6 address") << "IP:::1" << "::1" << false;
}

// Trusting the test's own CA, the TLS check says whether the certificate is
// for the host the user typed.
void NetDiagTest::tlsNameIsVerified()
{
    QFETCH(QString, names);
    QFETCH(QString, address);
    QFETCH(bool, mismatch);
    TestPki pki;
    QVERIFY2(pki.isValid(), qPrintable(pki.errorString()));
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=%1").arg(names.section(QLatin1Char(':'), 1));
    spec.extensions = QStringLiteral("subjectAltName=%1\nextendedKeyUsage=serverAuth\n").arg(names);
    // Issued directly by the root, so that trusting the root alone is enough for OpenSSL to verify
    // the chain.
    const TestPki::Issued certificate = pki.issue(QStringLiteral("server"), spec, pki.root());
    QVERIFY2(!certificate.isNull(), qPrintable(pki.errorString()));
    // SSL_CERT_FILE is the variable OpenSSL reads for its trusted certificates, so openssl run by
    // the dialog trusts the test's root.
    ScopedEnv trust("SSL_CERT_FILE", QFile::encodeName(pki.root().certPath));

    QProcess sServer;
    const quint16 port = startTlsServer(sServer, certificate, QHostAddress(address));
    // Only an IPv6 address is skipped when no server came up; an IPv4 failure still fails the test
    // at the next line.
    if (port == 0 && address.contains(QLatin1Char(':')))
        QSKIP("no IPv6 loopback here");
    QVERIFY(port != 0);
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, address, QString::number(port));
    const QString shown = run(dialog, QStringLiteral("SSL Cert Check"));
    stopTlsServer(sServer);

    const QStringList lines = shown.split(QLatin1Char('\n'));
    // The heading brackets an IPv6 host, for example "[::1]:4433".
    const QString where = address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2");
    QCOMPARE(lines.first(), QStringLiteral("=== SSL CERT: %1 ===").arg(where.arg(address).arg(port)));
    // Exactly one of the two verdict lines, each a whole line, must appear, depending on the row.
    QCOMPARE(lines.contains(QStringLiteral("name mismatch")), mismatch);
    QCOMPARE(lines.contains(QStringLiteral("Verification: OK")), !mismatch);
    // The certificate is shown either way.
    QVERIFY2(shown.contains(QLatin1String("\n  | subject=CN = ")), qPrintable(shown));
}

void NetDiagTest::verdicts_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("server");     // what answers at the host
    QTest::addColumn<QString>("host");
    // verdicts() fills %1 with the port through QString::arg.
    QTest::addColumn<QString>("expected");   // %1: the port
    const QString tip = QString::fromUtf8("Ping failed \u2014 host may be down or ICMP blocked.\n"
                                          "TIP: Many servers block ICMP. Try Port Check instead.");
    QTest::newRow("DNS: no such name") << "DNS Lookup" << "dns" << "nosuch.test"
                                       << "=== DNS LOOKUP: nosuch.test ===\nno such name (NXDOMAIN)\n";
    QTest::newRow("DNS: server silent") << "DNS Lookup" << "silent dns" << "host.test"
                                        << "=== DNS LOOKUP: host.test ===\ntimed out\n";
    QTest::newRow("TLS: closed port") << "SSL Cert Check" << "none" << "127.0.0.1"
                                      << "=== SSL CERT: 127.0.0.1:%1 ===\nconnection refused\n";
    QTest::newRow("TLS: silent listener") << "SSL Cert Check" << "silent tcp" << "127.0.0.1"
                                          << "=== SSL CERT: 127.0.0.1:%1 ===\ntimed out\n";
    QTest::newRow("traceroute: unresolvable name")
        << "Traceroute" << "none" << unresolvable
        << "=== TRACEROUTE: " + unresolvable + " ===\nTracing route (max 15 hops)...\n\nno such name (NXDOMAIN)";
    QTest::newRow("ping: unresolvable name")
        << "Ping" << "none" << unresolvable
        << "=== PING " + unresolvable + " ===\nSending 4 ICMP echo requests...\n\nno such name (NXDOMAIN)\n" + tip;
    QTest::newRow("port check: unresolvable name")
        << "Port Check" << "none" << unresolvable
        << "=== PORT CHECK: " + unresolvable + ":%1 ===\nPort %1: CLOSED or FILTERED\nno such name (NXDOMAIN)\n"
               "TIP: Check firewall rules, security groups, or server status.\n";
    QTest::newRow("SSH keys: unresolvable name")
        << "SSH Fingerprint" << "none" << unresolvable
        << QString::fromUtf8("=== SSH HOST KEY: %2:%1 ===\nFetching SSH host key fingerprints...\n\n"
                             "no such name (NXDOMAIN)\nNo SSH keys received \u2014 port may be closed or filtered.")
               .replace(QLatin1String("%2"), unresolvable);
}

// A check whose tool heard nothing, was refused or met an unknown name says
// so on a line of its own, never as an empty result.
void NetDiagTest::verdicts()
{
    QFETCH(QString, check);
    QFETCH(QString, server);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    LoopbackDns dns;
    QTcpServer silent;
    // By default no server listens on the port, so the TLS row with "none" is refused.
    quint16 port = closedPort();
    // Both "dns" and "silent dns" start the responder; host.test has an A record, so the silent
    // row times out only because no answer comes.
    if (server.endsWith(QLatin1String("dns"))) {
        QVERIFY(dns.start());
        dns.addRecord(QStringLiteral("host.test"), QStringLiteral("A"), QStringLiteral("192.0.2.7"));
        dns.setSilent(server.startsWith(QLatin1String("silent")));
        QVERIFY(writeFile(home->path() + QStringLiteral("/.digrc"),
                          QStringLiteral("@127.0.0.1 -p %1 +time=1 +tries=1\n").arg(dns.port()).toUtf8()));
    } else if (server == QLatin1String("silent tcp")) {
        // Connections are taken by the system and never read.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        port = silent.serverPort();
    }
    NetworkDiagnosticsDialog dialog;
    // Bounds the TLS check's wait to 1500 ms, so the silent-listener row reaches its timed-out
    // verdict within that time.
    dialog.waits.tlsMs = 1500;
    setFields(dialog, host, QString::number(port));
    QCOMPARE(run(dialog, check), expected.arg(port));
}

void NetDiagTest::pingKeepsTheWindowAnsweringAndCancelEndsIt()
{
    NetworkDiagnosticsDialog dialog;
    // The dialog is shown so it is a live window while its event loop is turned below.
    dialog.show();
    setFields(dialog, QStringLiteral("127.0.0.1"));
    QPushButton* cancel = findButton(&dialog, QStringLiteral("Cancel"));
    // Cancel is only enabled while a check runs.
    QVERIFY(cancel && !cancel->isEnabled());

    clickButton(&dialog, QStringLiteral("Ping"));
    // The event loop turns while the ping is still going: a window that
    // waited for the tool would only get here once the check had ended.
    bool fired = false;
    bool checkStillRunning = false;
    // A zero-delay timer fires on the next turn of the event loop; if clicking Ping had blocked
    // until the tool ended, Cancel would already be disabled by then.
    QTimer::singleShot(0, &dialog, [&] {
        fired = true;
        checkStillRunning = cancel->isEnabled();
    });
    // QTRY_VERIFY keeps the event loop turning until the timer has fired.
    QTRY_VERIFY(fired);
    QVERIFY(checkStillRunning);
    // While one check runs, every check button is disabled, so no second check can start.
    for (const QString& name : checks)
        QVERIFY2(!findButton(&dialog, name)->isEnabled(), qPrintable(name));
    QVERIFY(cancel->isEnabled());
    // Exactly one ping process, a direct child of this test, is running before Cancel is pressed.
    QTRY_COMPARE(childProcesses("ping").size(), 1);

    clickButton(&dialog, QStringLiteral("Cancel"));
    // Checked without waiting: pressing Cancel must have ended the ping process by the time the
    // click returns.
    QCOMPARE(childProcesses("ping"), QList<qint64>{});
    QVERIFY(findButton(&dialog, QStringLiteral("Ping"))->isEnabled());
    QVERIFY(!cancel->isEnabled());
    // The cancelled run keeps its heading and ends with "cancelled" in place of a verdict.
    QCOMPARE(results(dialog), QStringLiteral("=== PING 127.0.0.1 ===\nSending 4 ICMP echo requests...\n\ncancelled\n"));

    // Closing the window ends a running check as well.
    clickButton(&dialog, QStringLiteral("Ping"));
    QTRY_COMPARE(childProcesses("ping").size(), 1);
    // reject() closes the window as Escape would, and must end the child at once, just as Cancel
    // does.
    dialog.reject();
    QCOMPARE(childProcesses("ping"), QList<qint64>{});
}

void NetDiagTest::traceroute()
{
    NetworkDiagnosticsDialog dialog;
    setFields(dialog, QStringLiteral("127.0.0.1"));
    const QString shown = run(dialog, QStringLiteral("Traceroute"));
    QVERIFY2(shown.startsWith(QLatin1String("=== TRACEROUTE: 127.0.0.1 ===\nTracing route (max 15 hops)...\n\n")),
             qPrintable(shown));
    const QStringList hops = shown.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^  \\|  ?\\d+ ")));
    // Loopback is reached in one hop, so exactly one hop line appears.
    QCOMPARE(hops.size(), 1);
    QVERIFY2(hops.first().startsWith(QLatin1String("  |  1 ")) && hops.first().contains(QLatin1String("127.0.0.1")),
             qPrintable(shown));
}

void NetDiagTest::sshHostKeys()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    NetworkDiagnosticsDialog dialog;
    // The host and port come from the sshd the test started.
    setFields(dialog, sshd.host(), QString::number(sshd.port()));
    const QString shown = run(dialog, QStringLiteral("SSH Fingerprint"));
    // Stopped right after the check, before the checks on its output.
    sshd.stop();
    QStringList lines = shown.split(QLatin1Char('\n'));
    QCOMPARE(lines.mid(0, 3), (QStringList{QStringLiteral("=== SSH HOST KEY: 127.0.0.1:%1 ===").arg(sshd.port()),
                                           "Fetching SSH host key fingerprints...", ""}));
    // The key line begins with the key size and a SHA256 fingerprint, as ssh-keygen prints it.
    QCOMPARE(lines.at(3).left(11), QStringLiteral("256 SHA256:"));
    QVERIFY2(lines.at(3).endsWith(QLatin1String("(ED25519)")), qPrintable(shown));
    QCOMPARE(lines.at(4), QString());
    QVERIFY(lines.at(5).startsWith(QLatin1String("TIP: Compare these fingerprints")));
    // Six lines in all means exactly one key line, the ED25519 one checked above.
    QCOMPARE(lines.size(), 6);

    // A port nothing listens on, so ssh-keyscan gets no keys and the dialog's own verdict is the
    // last line.
    const quint16 released = closedPort();
    setFields(dialog, sshd.host(), QString::number(released));
    QCOMPARE(run(dialog, QStringLiteral("SSH Fingerprint")),
             QString::fromUtf8("=== SSH HOST KEY: 127.0.0.1:%1 ===\nFetching SSH host key fingerprints...\n\n"
                               "No SSH keys received \u2014 port may be closed or filtered.")
                 .arg(released));
}

OT_TEST_MAIN(NetDiagTest)
#include "tst_netdiag.moc"
