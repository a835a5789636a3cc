/*
 * Runs one network check at a time against the host and port typed in the dialog, each by calling
 * an external tool (ping, dig, nc, openssl, traceroute, ssh-keyscan, ssh-keygen) through
 * ToolRunner::runAsync, and writes what it finds as plain text into the log view. Every run is
 * owned by the QObject held in check: beginCheck creates it and disables the check buttons, each
 * chain of callbacks ends in endCheck, and cancelCheck or closing the dialog deletes it, which
 * stops the running tool. Checks with several steps (DNS lookup, certificate decode, key
 * fingerprints) start each next run from the previous run's callback instead of running them side
 * by side. verdictOf turns a failed run's exit and messages into one of a few fixed lines.
 */
#include "ui/remote/NetworkDiagnosticsDialog.h"
#include "app/StyleManager.h"

#include "core/LogView.h"
#include "core/ToolRunner.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The one host check of every check: a name or an address the tools take
// as one word, never as an option.
bool isValidHost(const QString& host)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9][a-zA-Z0-9.:\\-]{0,253}[a-zA-Z0-9]?$"));
    if (pattern.match(host).hasMatch() && !host.contains(QLatin1String("..")))
        return true;
    // An IPv6 address may begin with ":" ("::1") or name its interface
    // ("fe80::1%eth0"); the tools take it as it is written, without
    // brackets. The interface is a name: letters, digits, ".", "_" and "-",
    // not "-" first.
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    static const QRegularExpression scope(QStringLiteral("^[A-Za-z0-9._][A-Za-z0-9._\\-]*$"));
    // Same length cap as the first pattern, for the IPv6 branch.
    if (host.size() > 255)
        return false;
    // For "fe80::1%eth0", percent is 7, the address is "fe80::1" and the scope is "eth0"; for
    // "::1", percent is -1 and the whole host is the address.
    const qsizetype percent = host.indexOf(QLatin1Char('%'));
    const QString address = percent < 0 ? host : host.left(percent);
    if (percent >= 0 && !scope.match(host.mid(percent + 1)).hasMatch())
        return false;
    QHostAddress parsed;
    return ipv6.match(address).hasMatch() && parsed.setAddress(address)
           && parsed.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isAddress(const QString& host)
{
    return !QHostAddress(host).isNull();
}

// Built once and looked up by port number after a port check; a port missing from the table prints
// no Service line.
const QHash<int, QString>& services()
{
    static const QHash<int, QString> table{
        {22, QStringLiteral("SSH")},         {25, QStringLiteral("SMTP")},        {53, QStringLiteral("DNS")},
        {80, QStringLiteral("HTTP")},        {443, QStringLiteral("HTTPS")},      {587, QStringLiteral("SMTP TLS")},
        {993, QStringLiteral("IMAPS")},      {3306, QStringLiteral("MySQL")},     {3389, QStringLiteral("RDP")},
        {5432, QStringLiteral("PostgreSQL")}, {5900, QStringLiteral("VNC")},      {6379, QStringLiteral("Redis")},
        {6443, QStringLiteral("K8s API")},   {8080, QStringLiteral("HTTP Alt")},  {8443, QStringLiteral("HTTPS Alt")},
        {8888, QStringLiteral("HTTP Proxy")}, {27017, QStringLiteral("MongoDB")},
    };
    return table;
}

// What a check says, on a line of its own, when its tool could not tell
// about the host: never mistaken for an empty result ("none", no hops).
const QString timedOut = QStringLiteral("timed out");
const QString noSuchName = QStringLiteral("no such name (NXDOMAIN)");
const QString connectionRefused = QStringLiteral("connection refused");
const QString noAnswer = QStringLiteral("no answer");
const QString nameMismatch = QStringLiteral("name mismatch");
const QString cancelled = QStringLiteral("cancelled");

// The verdict on a run that did not succeed, read from its exit and what
// it said (dig reports on standard output, the others on standard error);
// empty when it succeeded or said nothing the checks recognise.
QString verdictOf(const ToolRunner::Result& result, const QString& tool)
{
    // The order matters: a tool that never started or ran out of time is reported before its exit
    // is looked at, and only a failed exit is read for words.
    if (!result.started)
        return QStringLiteral("could not start %1").arg(tool);
    if (result.timedOut)
        return timedOut;
    if (result.succeeded())
        return {};
    // Both streams are joined so that one search covers dig, which writes to standard output, and
    // the others, which write to standard error.
    const QString said = result.stdErrText() + QLatin1Char('\n') + result.stdOutText();
    const auto says = [&said](const char* words) { return said.contains(QLatin1String(words), Qt::CaseInsensitive); };
    // Matching ignores case, e.g. "ping: cannot resolve x: Unknown host" on standard error gives
    // noSuchName.
    if (says("connection refused"))
        return connectionRefused;
    if (says("timed out"))
        return timedOut;
    // The resolver's words on Linux and on macOS.
    if (says("name or service not known") || says("no address associated with hostname")
        || says("nodename nor servname provided") || says("unknown host"))
        return noSuchName;
    if (says("temporary failure in name resolution") || says("no servers could be reached")
        || says("unexpected eof"))
        return noAnswer;
    // A failure with words not listed above returns empty, and each caller chooses its own
    // fallback (ping uses exit code 1, dig uses noAnswer).
    return {};
}

// The status a DNS server gave ("NOERROR", "NXDOMAIN", "SERVFAIL"...) as
// dig prints it in its header; empty when there was no answer.
QString dnsStatus(const ToolRunner::Result& result)
{
    static const QRegularExpression status(QStringLiteral("status: ([A-Z]+)"));
    // captured(1) is empty when no header matched, e.g. when dig reached no server.
    return status.match(result.stdOutText()).captured(1);
}

} // namespace

NetworkDiagnosticsDialog::NetworkDiagnosticsDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8("Network Diagnostics \u2014 Ostrevan Tessaril"));
    setMinimumSize(750, 500);
    resize(800, 550);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);

    auto* intro = new QLabel(QStringLiteral("Network diagnostic tools for IT admins and DevSecOps engineers. "
                                            "Test connectivity, check SSL certificates, and verify SSH host keys."));
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("font-size: 12px;"));
    StyleManager::setTone(intro, StyleManager::Muted);
    intro->setMaximumHeight(36);
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Host:")), 0, 0);
    hostEdit = new QLineEdit;
    hostEdit->setPlaceholderText(QStringLiteral("hostname, IP, or domain (e.g., example.com)"));
    grid->addWidget(hostEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Port:")), 0, 2);
    portEdit = new QLineEdit(QStringLiteral("22"));
    portEdit->setFixedWidth(60);
    grid->addWidget(portEdit, 0, 3);
    layout->addLayout(grid);

    auto* row = new QHBoxLayout;
    // Each button calls its run method directly; all of them go into checkButtons so beginCheck
    // and endCheck can disable and enable them together.
    const auto addCheck = [this, row](const QString& text, const QString& tip, void (NetworkDiagnosticsDialog::*run)()) {
        auto* button = new QPushButton(text);
        button->setToolTip(tip);
        connect(button, &QPushButton::clicked, this, run);
        row->addWidget(button);
        checkButtons << button;
    };
    addCheck(QStringLiteral("Ping"), QString::fromUtf8("ICMP echo request \u2014 tests basic connectivity and latency"),
             &NetworkDiagnosticsDialog::runPing);
    addCheck(QStringLiteral("DNS Lookup"), QString::fromUtf8("Query DNS records \u2014 A, AAAA, MX, TXT, CNAME"),
             &NetworkDiagnosticsDialog::runDnsLookup);
    addCheck(QStringLiteral("Port Check"), QStringLiteral("Test if a specific TCP port is open and accepting connections"),
             &NetworkDiagnosticsDialog::runPortCheck);
    addCheck(QStringLiteral("SSL Cert Check"), QStringLiteral("Download and display the SSL/TLS certificate from a server"),
             &NetworkDiagnosticsDialog::runSslCertCheck);
    addCheck(QStringLiteral("Traceroute"), QString::fromUtf8("Trace the network path to the host \u2014 shows each hop"),
             &NetworkDiagnosticsDialog::runTraceroute);
    addCheck(QStringLiteral("SSH Fingerprint"),
             QString::fromUtf8("Fetch the SSH host key fingerprint \u2014 verify before first connect"),
             &NetworkDiagnosticsDialog::runSshFingerprint);
    row->addStretch();
    cancelButton = new QPushButton(QStringLiteral("Cancel"));
    cancelButton->setObjectName(QStringLiteral("secondaryButton"));
    cancelButton->setToolTip(QStringLiteral("Stop the running check"));
    // Disabled until beginCheck, since there is nothing to cancel before a check runs.
    cancelButton->setEnabled(false);
    connect(cancelButton, &QPushButton::clicked, this, &NetworkDiagnosticsDialog::cancelCheck);
    row->addWidget(cancelButton);
    layout->addLayout(row);

    // Tool output is untrusted: the view only ever takes plain text.
    output = LogView::createLogView(this);
    QFont font = output->font();
    font.setPointSize(12);
    output->setFont(font);
    output->setPlaceholderText(QStringLiteral("Diagnostic results will appear here..."));
    layout->addWidget(output);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The row of checks is wider than the stated minimum under the program's
    // fonts: the window may not be narrowed past whole button labels.
    setMinimumWidth(qMax(minimumWidth(), layout->minimumSize().width()));
    // A closed window leaves no tool running behind it.
    connect(this, &QDialog::finished, this, &NetworkDiagnosticsDialog::cancelCheck);
}

NetworkDiagnosticsDialog::~NetworkDiagnosticsDialog()
{
    // The running tool goes before the widgets its results would reach.
    delete check;
    check = nullptr;
}

QString NetworkDiagnosticsDialog::host() const
{
    // Trimmed, so spaces around a pasted host do not fail isValidHost.
    return hostEdit->text().trimmed();
}

int NetworkDiagnosticsDialog::port() const
{
    bool ok = false;
    // "443" gives 443; "", "abc" and "22a" fail the conversion and give 0, which the callers read
    // as no port.
    const int value = portEdit->text().toInt(&ok, 10);
    return ok ? value : 0;
}

QString NetworkDiagnosticsDialog::checkedHost(const QString& refusal)
{
    const QString target = host();
    // An empty host field returns empty without a message, so pressing a check with nothing typed
    // does nothing.
    if (target.isEmpty())
        return {};
    if (!isValidHost(target)) {
        append(refusal);
        return {};
    }
    return target;
}

void NetworkDiagnosticsDialog::append(const QString& text)
{
    LogView::appendLine(output, text);
}

void NetworkDiagnosticsDialog::appendOutput(const QString& text)
{
    LogView::appendOutput(output, text);
}

void NetworkDiagnosticsDialog::beginCheck()
{
    // A fresh owner for each check, parented to the dialog; with the buttons disabled, no second
    // check can replace this pointer while one runs.
    check = new QObject(this);
    for (QPushButton* button : std::as_const(checkButtons))
        button->setEnabled(false);
    cancelButton->setEnabled(true);
}

void NetworkDiagnosticsDialog::endCheck()
{
    if (check) {
        // The last tool's report is still on the stack.
        check->deleteLater();
        // Cleared, so a later cancelCheck finds no running check and returns at once.
        check = nullptr;
    }
    for (QPushButton* button : std::as_const(checkButtons))
        button->setEnabled(true);
    cancelButton->setEnabled(false);
}

void NetworkDiagnosticsDialog::cancelCheck()
{
    if (!check)
        return;
    // The tools go with their owner: the one running is killed, and what it
    // would have reported is never heard.
    delete check;
    check = nullptr;
    // The cancelled line and a blank one close this check's section in the log.
    append(cancelled);
    append(QString());
    // With check already null, endCheck only enables the buttons again and disables Cancel.
    endCheck();
}

void NetworkDiagnosticsDialog::runTool(const QString& name, const QStringList& arguments, int startMs, int finishMs,
                                       const QByteArray& input, Done done)
{
    ToolRunner::Options options;
    options.startTimeoutMs = startMs;
    options.finishTimeoutMs = finishMs;
    options.standardInput = input;
    // The run is tied to check, so deleting check stops it and done is not called; each caller
    // picks its start and finish waits from the waits member.
    ToolRunner::runAsync(ToolRunner::findTool(name), arguments, options, check, std::move(done));
}

void NetworkDiagnosticsDialog::runPing()
{
    const QString target = checkedHost(QStringLiteral("Invalid hostname or IP address."));
    if (target.isEmpty())
        return;
    append(QStringLiteral("=== PING ") + target + QStringLiteral(" ==="));
    // The count matches the "-c 4" given to ping below.
    append(QStringLiteral("Sending 4 ICMP echo requests..."));
    append(QString());
    beginCheck();
    runTool(QStringLiteral("ping"),
            {QStringLiteral("-c"), QStringLiteral("4"), QStringLiteral("-W"), QStringLiteral("3"), target},
            waits.startMs, waits.pingMs, {}, [this](const ToolRunner::Result& result) {
                // Standard output is shown whether or not ping succeeded, so any replies that did
                // arrive are visible.
                appendOutput(result.stdOutText());
                if (!result.succeeded()) {
                    QString verdict = verdictOf(result, QStringLiteral("ping"));
                    // ping ends with 1 when no reply came back at all.
                    if (verdict.isEmpty() && result.exitCode == 1)
                        verdict = noAnswer;
                    if (!verdict.isEmpty())
                        append(verdict);
                    append(QString::fromUtf8("Ping failed \u2014 host may be down or ICMP blocked."));
                    append(QStringLiteral("TIP: Many servers block ICMP. Try Port Check instead."));
                }
                endCheck();
            });
}

void NetworkDiagnosticsDialog::runDnsLookup()
{
    const QString target = checkedHost(QStringLiteral("Invalid hostname."));
    if (target.isEmpty())
        return;
    append(QStringLiteral("=== DNS LOOKUP: ") + target + QStringLiteral(" ==="));
    beginCheck();
    // Starts at the first record type, with the name not yet known to exist.
    lookUpRecords(target, 0, false);
}

// One record type after the other. A server that cannot be reached, or a
// name that does not exist, is said once and ends the lookup: the other
// types would only say it again.
void NetworkDiagnosticsDialog::lookUpRecords(const QString& target, int index, bool nameExists)
{
    static const struct {
        const char* type;
        const char* label;
    } records[] = {{"A", "A records (IPv4): "}, {"AAAA", "AAAA records (IPv6): "},
                   {"MX", "MX records (mail): "}, {"TXT", "TXT records: "}};
    // After TXT the index equals the table size (4): a blank line ends the section and the check.
    if (index == int(std::size(records))) {
        append(QString());
        endCheck();
        return;
    }
    const QString type = QString::fromLatin1(records[index].type);
    const QString label = QString::fromLatin1(records[index].label);
    // Prints the verdict, a blank line and ends the check; callers write return stop(...) to leave
    // their callback at the same time.
    const auto stop = [this](const QString& verdict) {
        append(verdict);
        append(QString());
        endCheck();
    };
    runTool(QStringLiteral("dig"), {QStringLiteral("+short"), target, type}, waits.startMs, waits.digMs, {},
            [=, this](const ToolRunner::Result& result) {
                const QString verdict = verdictOf(result, QStringLiteral("dig"));
                // A failed run whose words verdictOf does not recognise is still shown, as
                // noAnswer.
                if (!verdict.isEmpty() || !result.succeeded())
                    return stop(verdict.isEmpty() ? noAnswer : verdict);
                // One record a line from dig; shown on the label's line, so
                // that none of them stands as a line of its own.
                const QString answer =
                    result.stdOutText().trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral(", "));
                // Once one type has answered or the server has confirmed the name, an empty result
                // for a later type prints "none" without a second query.
                if (!answer.isEmpty() || nameExists) {
                    append(label + (answer.isEmpty() ? QStringLiteral("none") : answer));
                    return lookUpRecords(target, index + 1, true);
                }
                // "+short" prints nothing both for a name without such records
                // and for no name at all: the server's status tells them apart.
                runTool(QStringLiteral("dig"), {QStringLiteral("+noall"), QStringLiteral("+comments"), target, type},
                        waits.startMs, waits.digMs, {}, [=, this](const ToolRunner::Result& probe) {
                            const QString status = dnsStatus(probe);
                            if (status == QLatin1String("NXDOMAIN"))
                                return stop(noSuchName);
                            // Any status other than NOERROR or NXDOMAIN ends the lookup with it
                            // shown, e.g. SERVFAIL gives "no answer (SERVFAIL)".
                            if (!status.isEmpty() && status != QLatin1String("NOERROR"))
                                return stop(QStringLiteral("%1 (%2)").arg(noAnswer, status));
                            const QString failed = verdictOf(probe, QStringLiteral("dig"));
                            // With no status, a failed probe ends the lookup with its verdict; a
                            // probe with no status and no recognised failure is treated as an
                            // empty type.
                            if (status.isEmpty() && !failed.isEmpty())
                                return stop(failed);
                            append(label + QStringLiteral("none"));
                            // The name now counts as existing, so later empty types skip the
                            // probe.
                            lookUpRecords(target, index + 1, true);
                        });
            });
}

void NetworkDiagnosticsDialog::runPortCheck()
{
    const QString target = checkedHost(QStringLiteral("Invalid hostname."));
    const int number = port();
    // Both a valid host and a port of at least 1 are needed; a bad port returns silently.
    if (target.isEmpty() || number < 1)
        return;
    append(QStringLiteral("=== PORT CHECK: %1:%2 ===").arg(target, QString::number(number)));
    beginCheck();
    // "--" ends nc's options: a host that begins with "-" is still a host.
    runTool(QStringLiteral("nc"),
            {QStringLiteral("-z"), QStringLiteral("-w"), QStringLiteral("5"), QStringLiteral("--"), target,
             QString::number(number)},
            waits.startMs, waits.ncMs, {}, [this, number](const ToolRunner::Result& result) {
                // With -z, nc only connects and closes, and its exit tells whether the connection
                // succeeded within the five seconds given by -w.
                if (result.succeeded()) {
                    append(QStringLiteral("Port %1: OPEN (accepting connections)").arg(number));
                } else {
                    append(QStringLiteral("Port %1: CLOSED or FILTERED").arg(number));
                    const QString verdict = verdictOf(result, QStringLiteral("nc"));
                    if (!verdict.isEmpty())
                        append(verdict);
                    append(QStringLiteral("TIP: Check firewall rules, security groups, or server status."));
                }
                // The service name is printed whether the port was open or not, e.g. 5432 gives
                // "Service: PostgreSQL".
                const auto service = services().constFind(number);
                if (service != services().constEnd())
                    append(QStringLiteral("Service: ") + service.value());
                append(QString());
                endCheck();
            });
}

void NetworkDiagnosticsDialog::runSslCertCheck()
{
    const QString target = checkedHost(QStringLiteral("Invalid hostname."));
    if (target.isEmpty())
        return;
    // An empty or non-numeric port field falls back to 443.
    const int number = port() < 1 ? 443 : port();
    // An IPv6 address is bracketed, or its last group would read as the port.
    const QString address = (target.contains(QLatin1Char(':')) ? QLatin1Char('[') + target + QLatin1Char(']') : target)
                            + QLatin1Char(':') + QString::number(number);
    // "::1" with port 443 gives "[::1]:443"; "example.com" gives "example.com:443".
    append(QStringLiteral("=== SSL CERT: %1 ===").arg(address));
    beginCheck();

    // The brief summary goes to standard error. The certificate must be for
    // the name (or address) the user gave, not merely signed by someone trusted.
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("s_client"), QStringLiteral("-connect"), address, QStringLiteral("-servername"), target,
             QStringLiteral("-brief"),
             isAddress(target) ? QStringLiteral("-verify_ip") : QStringLiteral("-verify_hostname"), target},
            waits.tlsStartMs, waits.tlsMs, {}, [=, this](const ToolRunner::Result& summary) {
                // Only the summary lines that carry one of the marks are kept; the break shows
                // each line at most once even if it holds several marks.
                const QString said = summary.stdErrText();
                const QStringList lines = said.split(QLatin1Char('\n'));
                for (const QString& line : lines) {
                    for (const char* mark : {"subject=", "issuer=", "Protocol", "Cipher", "Verification"}) {
                        if (line.contains(QLatin1String(mark))) {
                            append(line.trimmed());
                            break;
                        }
                    }
                }
                const QString verdict = verdictOf(summary, QStringLiteral("openssl"));
                // A run that failed or timed out ends the check here, without a second connection.
                if (!verdict.isEmpty()) {
                    append(verdict);
                    append(QString());
                    endCheck();
                    return;
                }
                // openssl names every failed check, the last one only in its summary.
                if (said.contains(QLatin1String("hostname mismatch"))
                    || said.contains(QLatin1String("IP address mismatch")))
                    append(nameMismatch);
                // The certificate is still decoded after a mismatch line, so the user can see
                // which name it was issued for.
                decodeCertificate(address, target);
            });
}

void NetworkDiagnosticsDialog::decodeCertificate(const QString& address, const QString& target)
{
    // A second connection, without -brief, so the server's certificate appears in standard output;
    // a single newline and then end of input close the session instead of leaving it waiting.
    runTool(QStringLiteral("openssl"),
            {QStringLiteral("s_client"), QStringLiteral("-connect"), address, QStringLiteral("-servername"), target},
            waits.tlsStartMs, waits.tlsMs, QByteArray("\n"), [this](const ToolRunner::Result& session) {
                // Only a timeout of the session is kept; any other failure of it leaves the
                // verdict empty.
                const QString verdict = session.timedOut ? timedOut : QString();
                // x509 reads the certificate out of the session output given on its standard input
                // and prints its subject, issuer, dates and fingerprint.
                runTool(QStringLiteral("openssl"),
                        {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject"),
                         QStringLiteral("-issuer"), QStringLiteral("-dates"), QStringLiteral("-fingerprint")},
                        waits.decodeStartMs, waits.decodeMs, session.stdOut,
                        [this, verdict](const ToolRunner::Result& decoded) {
                            // Decoded output wins; the timeout line is shown only when nothing
                            // could be decoded, and with neither only the blank line follows.
                            if (!decoded.stdOut.isEmpty()) {
                                append(QString());
                                appendOutput(decoded.stdOutText().trimmed());
                            }
                            else if (!verdict.isEmpty())
                                append(verdict);
                            append(QString());
                            endCheck();
                        });
            });
}

void NetworkDiagnosticsDialog::runTraceroute()
{
    const QString target = checkedHost(QStringLiteral("Invalid hostname."));
    if (target.isEmpty())
        return;
    append(QStringLiteral("=== TRACEROUTE: ") + target + QStringLiteral(" ==="));
    // The hop count matches the "-m 15" given to traceroute below.
    append(QStringLiteral("Tracing route (max 15 hops)..."));
    append(QString());
    beginCheck();
    runTool(QStringLiteral("traceroute"),
            {QStringLiteral("-m"), QStringLiteral("15"), QStringLiteral("-w"), QStringLiteral("3"), target},
            waits.startMs, waits.tracerouteMs, {}, [this](const ToolRunner::Result& result) {
                // Standard output is shown even on failure, so the hops reached before it stopped
                // remain visible.
                appendOutput(result.stdOutText());
                const QString verdict = verdictOf(result, QStringLiteral("traceroute"));
                if (!verdict.isEmpty())
                    append(verdict);
                endCheck();
            });
}

void NetworkDiagnosticsDialog::runSshFingerprint()
{
    const QString target = checkedHost(QStringLiteral("Invalid hostname."));
    if (target.isEmpty())
        return;
    // An empty or non-numeric port field falls back to 22.
    const int number = port() < 1 ? 22 : port();
    append(QStringLiteral("=== SSH HOST KEY: %1:%2 ===").arg(target, QString::number(number)));
    append(QStringLiteral("Fetching SSH host key fingerprints..."));
    append(QString());
    beginCheck();
    // -p selects the port and -H hashes the host names in the key lines; the fingerprints come
    // from ssh-keygen afterwards.
    runTool(QStringLiteral("ssh-keyscan"), {QStringLiteral("-p"), QString::number(number), QStringLiteral("-H"), target},
            waits.startMs, waits.keyscanMs, {}, [this](const ToolRunner::Result& scan) {
                const QString keys = scan.stdOutText();
                // No output at all, whatever the exit, means no key arrived, and the check ends
                // here.
                if (keys.isEmpty()) {
                    const QString verdict = verdictOf(scan, QStringLiteral("ssh-keyscan"));
                    if (!verdict.isEmpty())
                        append(verdict);
                    append(QString::fromUtf8("No SSH keys received \u2014 port may be closed or filtered."));
                    endCheck();
                    return;
                }
                // The split can leave blank lines, e.g. after the final newline; fingerprintKeys
                // skips them.
                fingerprintKeys(keys.split(QLatin1Char('\n')));
            });
}

// One ssh-keygen run per key line, one after the other.
void NetworkDiagnosticsDialog::fingerprintKeys(QStringList lines)
{
    // Leading blank lines and lines starting with "#" are dropped before each run, so only key
    // lines reach ssh-keygen.
    while (!lines.isEmpty() && (lines.first().trimmed().isEmpty() || lines.first().startsWith(QLatin1Char('#'))))
        lines.removeFirst();
    // The list is empty only after every key line has been handled, so the tip follows the last
    // fingerprint.
    if (lines.isEmpty()) {
        append(QString());
        append(QStringLiteral("TIP: Compare these fingerprints with the server admin's published keys before "
                              "connecting for the first time. This prevents man-in-the-middle attacks."));
        endCheck();
        return;
    }
    // One key line per run; "-f -" makes ssh-keygen read it from standard input.
    const QByteArray line = lines.takeFirst().toUtf8();
    // The callback keeps the list without the line just taken, so three key lines give three runs
    // one after the other and then the tip.
    runTool(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), QStringLiteral("-")},
            waits.keygenStartMs, waits.keygenMs, line, [this, lines](const ToolRunner::Result& fingerprint) {
                const QString shown = fingerprint.stdOutText().trimmed();
                // A line ssh-keygen could not read prints nothing, and the chain still goes on to
                // the next line.
                if (!shown.isEmpty())
                    append(shown);
                fingerprintKeys(lines);
            });
}
