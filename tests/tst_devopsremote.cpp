// The DevOps tab's frame and its remote-access sub-tabs: the tool probe, the
// SSH targets from the site store and ~/.ssh/config with Connect opening a
// terminal window (ssh as a recording stand-in), and the SFTP / SCP form's
// scp, rsync and sftp commands, run for real against a loopback sshd, with
// how each scp transfer ended told in the log and a download that replaces
// nothing local unasked.
#include "ui/remote/DevOpsSecretsTab.h"

#include "core/EncryptedFile.h"
#include "config/UserProfile.h"
#include "core/ToolRunner.h"
#include "ui/remote/SiteStore.h"
#include "ui/remote/SshTerminalWindow.h"
#include "ui/remote/TerminalWidget.h"
#include "ui/widgets/PageFill.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "Heartbeat.h"
#include "LoopbackPorts.h"
#include "LoopbackSshd.h"
#include "ModalDriver.h"
#include "PageFillWait.h"
#include "TestFiles.h"
#include "TerminalScript.h"
#include "TerminalStandIns.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

class DevOpsRemoteTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void frame();
    void nothingRunsUntilShown();
    void firstShowWithToolsThatHang();
    void detectionThatTimesOut();
    void probe_data();
    void probe();
    void sshTargets();
    void connectTarget_data();
    void connectTarget();
    void connectRefusesOptionWords_data();
    void connectRefusesOptionWords();
    void scpCommand_data();
    void scpCommand();
    void terminalCommand_data();
    void terminalCommand();
    void transferOptionWords_data();
    void transferOptionWords();
    void choosingASiteFillsTheForm();
    void launcherThatCannotStartIsReported();
    void scpUploadArrives();
    void uploadFailureIsTold_data();
    void uploadFailureIsTold();
    void transferStillRunningIsNamedAtTheEnd();
    void downloadAsksBeforeReplacing_data();
    void downloadAsksBeforeReplacing();
    void downloadThatFailsChangesNothing();
    void downloadWithoutRemotePathAsks_data();
    void downloadWithoutRemotePathAsks();
    void downloadRemovesWhatAKilledOneLeft();
    void rsyncLineHoldsAgainstARealShell();

private:
    std::unique_ptr<TestHome> home;
    std::unique_ptr<FakeTools> fakes;
};

namespace {

// Each test sees only the tools it puts on PATH: this machine carries
// kubectl, docker and terraform of its own, which must never run here.
std::unique_ptr<FakeTools> isolatedTools()
{
    auto fakes = std::make_unique<FakeTools>(false);
    for (const char* tool : {"which", "cat", "dirname", "readlink", "basename", "sleep", "openssl", "ssh-keygen"})
        fakes->linkReal(QString::fromLatin1(tool));
    return fakes;
}

void storeSites(const QList<SiteProfile>& sites)
{
    SiteStore store(UserProfile::configDir() + QStringLiteral("/sites.enc"),
                    EncryptedFile::machineKey(QStringLiteral("Lanthorn-Quays-v4")).toHex());
    QCOMPARE(store.save(sites), QString());
}

SiteProfile site(const QString& name, const QString& group, const QString& user, const QString& host)
{
    SiteProfile s;
    s.name = name;
    s.group = group;
    s.user = user;
    s.hostname = host;
    s.auth = QStringLiteral("key");
    s.protocol = QStringLiteral("ssh");
    return s;
}

QStringList logLines(DevOpsSecretsTab& tab)
{
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("devopsLog"))->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QWidget* page(DevOpsSecretsTab& tab, int index)
{
    return tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"))->widget(index);
}

// A sub-page reads the stored sites in the background: fill it as its first
// show would, and wait for the answer.
bool filledSubPage(DevOpsSecretsTab& tab, int index)
{
    auto* fill = page(tab, index)->findChild<PageFill*>();
    if (!fill)
        return false;
    fill->refresh();
    return QTest::qWaitFor([fill] { return !fill->isFilling(); }, 30000);
}

// Each entry as its text and what it holds: a stored site is held whole
// ("site:" and its name here), anything else as its text.
QStringList entries(QComboBox* list)
{
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) {
        const QVariant data = list->itemData(i);
        const QString held = data.metaType() == QMetaType::fromType<SiteProfile>()
                                 ? QStringLiteral("site:") + data.value<SiteProfile>().name
                                 : data.toString();
        lines << list->itemText(i) + QStringLiteral(" #") + held;
    }
    return lines;
}

void choose(QComboBox* list, const QString& text)
{
    const int index = list->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    list->setCurrentIndex(index);
}

QLineEdit* edit(DevOpsSecretsTab& tab, const char* name)
{
    return tab.findChild<QLineEdit*>(QLatin1String(name));
}

// scp and osascript start detached: their call is whole once the stand-in
// has logged it.
QStringList detachedCall(const FakeTools& fakes, const QString& tool)
{
    const QString logged = fakes.stateDir() + QLatin1Char('/') + tool + QStringLiteral(".log");
    if (!QTest::qWaitFor([&] { return QFile::exists(logged); }, 20000))
        return {QStringLiteral("<%1 was not called>").arg(tool)};
    return fakes.arguments(tool);
}

struct Form
{
    QString host, user, port, remotePath, key, localPath;
};

void fill(DevOpsSecretsTab& tab, const Form& form)
{
    edit(tab, "sftpHost")->setText(form.host);
    edit(tab, "sftpUser")->setText(form.user);
    edit(tab, "sftpPort")->setText(form.port);
    edit(tab, "sftpRemotePath")->setText(form.remotePath);
    edit(tab, "sftpKey")->setText(form.key);
    edit(tab, "sftpLocalPath")->setText(form.localPath);
}

// A download's private folder in a path, as "<stage>": its name is random.
QString staged(QString path)
{
    static const QRegularExpression stage(QStringLiteral("/\\.ostrevan-download-[0-9a-z]+/files-[0-9a-z]+"));
    return path.replace(stage, QStringLiteral("/<stage>"));
}

QStringList staged(QStringList list)
{
    for (QString& item : list)
        item = staged(item);
    return list;
}

// The download folders of the program's own in folder.
QStringList stages(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".ostrevan-download-*")}, QDir::Dirs | QDir::Hidden);
}

// Every file under folder, as "path=content" with the path relative to
// folder, sorted; what is in the program's download folders is left out.
QStringList filesUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (!relative.startsWith(QLatin1String(".ostrevan-download-")))
            found << relative + QLatin1Char('=') + QString::fromUtf8(readFile(path));
    }
    found.sort();
    return found;
}

// The SFTP / SCP form of a loopback server as the test's account (its key
// comes from the client wrappers); the port may be another server's.
Form loopbackForm(const LoopbackSshd& sshd, quint16 port, const QString& remotePath, const QString& localPath)
{
    return Form{sshd.host(), LoopbackSshd::user(), QString::number(port), remotePath, "", localPath};
}

// Waits until the log's last line tells how the transfer described ended
// ("scp: upload of ..." or "scp: download of ..."), and returns it.
QString endLine(DevOpsSecretsTab& tab, const QString& what)
{
    const QString prefix = QStringLiteral("scp: ") + what;
    if (!QTest::qWaitFor([&] { return logLines(tab).value(logLines(tab).size() - 1).startsWith(prefix); }, 90000))
        return QStringLiteral("<no end of the %1 was told; the log holds: %2>").arg(what, logLines(tab).join(" | "));
    return logLines(tab).value(logLines(tab).size() - 1);
}

} // namespace

Q_DECLARE_METATYPE(Form)

void DevOpsRemoteTest::init()
{
    home = std::make_unique<TestHome>();
    fakes = isolatedTools();
    fakes->install(QStringLiteral("ssh"));
    fakes->install(QStringLiteral("scp"));
    fakes->install(QStringLiteral("osascript"));
}

void DevOpsRemoteTest::cleanup()
{
    // Terminals deleted later end their children before the stand-ins go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fakes.reset();
    home.reset();
}

void DevOpsRemoteTest::frame()
{
    DevOpsSecretsTab tab;
    auto* pages = tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"));
    QStringList titles;
    for (int i = 0; i < pages->count(); ++i)
        titles << pages->tabText(i);
    QCOMPARE(titles, (QStringList{"SSH Terminal", "SFTP / SCP", "Kubernetes", "Docker / Podman", "Ansible Vault",
                                  "Terraform", "SOPS"}));
    auto* log = tab.findChild<QTextEdit*>(QStringLiteral("devopsLog"));
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->maximumHeight(), 80);
    QCOMPARE(log->font().pointSize(), 11);
    QCOMPARE(log->placeholderText(), QStringLiteral("DevOps operations log..."));
    // The log sits below the sub-tabs, and nothing wrote to it yet.
    QCOMPARE(logLines(tab), QStringList());
}

// Building the tab runs no tool: the detection and the kubectl context list
// wait for the tab to be shown, and run once. Tools are found by a search of
// the search path in the program: no "which" runs.
void DevOpsRemoteTest::nothingRunsUntilShown()
{
    fakes->install(QStringLiteral("which"));
    fakes->install(QStringLiteral("kubectl"));
    fakes->answer(QStringLiteral("kubectl"), "prod\n");
    DevOpsSecretsTab tab;
    QCOMPARE(fakes->callCount(QStringLiteral("kubectl")), 0);
    QCOMPARE(logLines(tab), QStringList());

    tab.show();
    QTRY_COMPARE(logLines(tab), QStringList{"DevOps tools detected: kubectl"});
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    QTRY_COMPARE(contexts->count(), 1);
    QCOMPARE(fakes->arguments(QStringLiteral("kubectl")), (QStringList{"config", "get-contexts", "-o", "name"}));

    tab.hide();
    tab.show();
    QCOMPARE(fakes->callCount(QStringLiteral("which")), 0);
    QCOMPARE(fakes->callCount(QStringLiteral("kubectl")), 1);
    QCOMPARE(logLines(tab).size(), 1);
}

// A "which" and a kubectl that never answer hold nothing up: the window
// keeps its beat, the detection does without "which", and kubectl's
// time-out is told.
void DevOpsRemoteTest::firstShowWithToolsThatHang()
{
    // The stored sites are read through openssl, which hangs too.
    storeSites({site(QStringLiteral("Web"), QString(), QStringLiteral("ops"), QStringLiteral("web.example"))});
    fakes->install(QStringLiteral("openssl"));
    fakes->setSleep(QStringLiteral("openssl"), 60);
    fakes->install(QStringLiteral("which"));
    fakes->setSleep(QStringLiteral("which"), 60);
    fakes->install(QStringLiteral("kubectl"));
    fakes->setSleep(QStringLiteral("kubectl"), 60);
    // Building the tab is part of its first show in the window.
    Heartbeat heartbeat;
    DevOpsSecretsTab tab;
    tab.toolTimeoutMs = 1500;
    tab.show();
    QTRY_COMPARE_WITH_TIMEOUT(logLines(tab).size(), 2, 20000);
    QCOMPARE(logLines(tab), (QStringList{"DevOps tools detected: kubectl",
                                         QString::fromUtf8("k8s: could not list the kubeconfig contexts \u2014 "
                                                           "kubectl timed out after 1500 ms")}));
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    QCOMPARE(fakes->callCount(QStringLiteral("which")), 0);
    QCOMPARE(fakes->callCount(QStringLiteral("openssl")), 1);
    QCOMPARE(entries(tab.findChild<QComboBox*>(QStringLiteral("sshTargets"))), QStringList{"(type host manually) #"});
    QCOMPARE(tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"))->placeholderText(),
             QStringLiteral("No contexts in kubeconfig"));
}

// A search that does not finish (a folder on the search path that never
// answers) is waited for no longer than the detection's time: the line names
// what could not be checked and why, and the window kept its beat meanwhile.
void DevOpsRemoteTest::detectionThatTimesOut()
{
    for (const char* tool : {"kubectl", "docker", "sops"})
        fakes->install(QString::fromLatin1(tool));
    auto gate = std::make_shared<QSemaphore>();
    auto looked = std::make_shared<QAtomicInt>(0);
    DevOpsSecretsTab tab;
    tab.probeTimeoutMs = 300;
    // The search stalls at the first tool, however fast the machine.
    tab.toolLookup = [gate, looked](const QString& tool) {
        if (tool == QLatin1String("kubectl"))
            gate->acquire();
        looked->fetchAndAddOrdered(1);
        return ToolRunner::findOnPath(tool);
    };
    auto release = qScopeGuard([gate] { gate->release(); });
    Heartbeat heartbeat;
    tab.show();
    QTRY_COMPARE_WITH_TIMEOUT(logLines(tab).size(), 1, 20000);
    QCOMPARE(logLines(tab).first(),
             QStringLiteral("DevOps tools detected: none; not checked: kubectl, docker, podman, ansible-vault, "
                            "terraform, sops (looking for kubectl on the search path did not finish within 300 ms)"));
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    QCOMPARE(tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"))->placeholderText(),
             QStringLiteral("(kubectl not checked)"));

    // The search finishing late changes nothing that was said, and starts
    // no kubectl.
    auto* fill = tab.findChild<PageFill*>();
    QVERIFY(fill);
    QSignalSpy filled(fill, &PageFill::filled);
    release.dismiss();
    gate->release();
    QTRY_COMPARE_WITH_TIMEOUT(filled.count(), 1, 20000);
    QCOMPARE(*looked, 6);
    QCOMPARE(logLines(tab).size(), 1);
    QCOMPARE(fakes->callCount(QStringLiteral("kubectl")), 0);
}

void DevOpsRemoteTest::probe_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("line");
    QTest::newRow("none") << QStringList{} << "DevOps tools detected: none";
    QTest::newRow("docker and sops") << QStringList{"sops", "docker"} << "DevOps tools detected: docker, sops";
    QTest::newRow("all, in probe order")
        << QStringList{"sops", "terraform", "ansible-vault", "podman", "docker", "kubectl"}
        << "DevOps tools detected: kubectl, docker, podman, ansible-vault, terraform, sops";
}

void DevOpsRemoteTest::probe()
{
    QFETCH(QStringList, present);
    QFETCH(QString, line);
    for (const QString& tool : present)
        fakes->install(tool);
    DevOpsSecretsTab tab;
    tab.show();
    QTRY_COMPARE(logLines(tab), QStringList{line});
}

void DevOpsRemoteTest::sshTargets()
{
    QVERIFY(writeFile(home->path() + QStringLiteral("/.ssh/config"),
                      "Host *\n  User all\nHost build\n  HostName b.example\n    Host   web  \n"
                      "Host *.corp\nHost\tx\nhost y\nHost a b\n# Host commented\n"));
    storeSites({site(QStringLiteral("Grouped"), QStringLiteral("grp"), QStringLiteral("user"), QStringLiteral("host")),
                site(QStringLiteral("Loose"), QString(), QString(), QStringLiteral("host"))});
    DevOpsSecretsTab tab;
    auto* targets = tab.findChild<QComboBox*>(QStringLiteral("sshTargets"));
    QCOMPARE(entries(targets), QStringList{"(type host manually) #"});   // nothing read while building
    QVERIFY(filledSubPage(tab, 0));
    QCOMPARE(entries(targets), (QStringList{"(type host manually) #", "[grp] user@host #site:Grouped",
                                            "[Site] @host #site:Loose", "[SSH Config] build #ssh:build",
                                            "[SSH Config] web #ssh:web", "[SSH Config] a b #ssh:a b"}));

    // Refresh reads the store again and starts from the manual entry.
    targets->setCurrentIndex(2);
    storeSites({site(QStringLiteral("Other"), QStringLiteral("ops"), QStringLiteral("root"), QStringLiteral("o.example"))});
    QFile::remove(home->path() + QStringLiteral("/.ssh/config"));
    clickButton(page(tab, 0), QStringLiteral("Refresh"));
    QTRY_COMPARE(entries(targets), (QStringList{"(type host manually) #", "[ops] root@o.example #site:Other"}));
    QCOMPARE(targets->currentIndex(), 0);
    QCOMPARE(logLines(tab), QStringList());
}

void DevOpsRemoteTest::connectTarget_data()
{
    QTest::addColumn<QString>("entry");       // the list entry made current
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("arguments"); // ssh's; empty: no window
    QTest::addColumn<QString>("line");
    const QString manual = QStringLiteral("(type host manually)");
    QTest::newRow("typed host, trimmed") << manual << " host " << QStringList{"host"} << "SSH: host:22";
    QTest::newRow("second at sign belongs to the host")
        << manual << "a@b@c" << QStringList{"-l", "a", "b@c"} << "SSH: a@b@c:22";
    QTest::newRow("config alias ignores the text")
        << "[SSH Config] build" << "someone@else" << QStringList{"build"} << "SSH: build:22";
    // Two sites named alike: each entry opens its own.
    QTest::newRow("the first of a shared name")
        << "[grp] ops@first.example" << "someone@else"
        << QStringList{"-l", "ops", "-p", "2200", "-i", "/k/id", "first.example"} << "SSH: ops@first.example:2200";
    QTest::newRow("the second of a shared name")
        << "[New] bob@127.0.0.22" << "" << QStringList{"-l", "bob", "127.0.0.22"} << "SSH: bob@127.0.0.22:22";
    QTest::newRow("blank text") << manual << "   " << QStringList{} << "";
    // A site changed or removed since the list was filled opens nothing: the
    // user is told and the list read again.
    const QString stale = QStringLiteral("SSH: the site %1 is no longer in the site store as it was listed: nothing "
                                         "was opened. The list was read again; choose the site again.");
    QTest::newRow("site gone from the store") << "[grp] ops@gone.example" << "host" << QStringList{}
                                              << stale.arg("gone (ops@gone.example:22)");
    // A name holding a placeholder is shown whole, not filled with the port.
    QTest::newRow("site changed in the store") << "[grp] ops@old.example" << "" << QStringList{}
                                               << stale.arg("web%4 (ops@old.example:22)");
}

void DevOpsRemoteTest::connectTarget()
{
    QFETCH(QString, entry);
    QFETCH(QString, typed);
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    QVERIFY(writeFile(home->path() + QStringLiteral("/.ssh/config"), "Host build\n"));
    SiteProfile first = site(QStringLiteral("twin"), QStringLiteral("grp"), QStringLiteral("ops"),
                             QStringLiteral("first.example"));
    first.port = 2200;
    first.keyPath = QStringLiteral("/k/id");
    SiteProfile second = site(QStringLiteral("twin"), QStringLiteral("New"), QStringLiteral("bob"),
                              QStringLiteral("127.0.0.22"));
    SiteProfile gone = site(QStringLiteral("gone"), QStringLiteral("grp"), QStringLiteral("ops"),
                            QStringLiteral("gone.example"));
    SiteProfile moved = site(QStringLiteral("web%4"), QStringLiteral("grp"), QStringLiteral("ops"),
                             QStringLiteral("old.example"));
    storeSites({first, second, gone, moved});

    DevOpsSecretsTab tab;
    QVERIFY(filledSubPage(tab, 0));
    auto* targets = tab.findChild<QComboBox*>(QStringLiteral("sshTargets"));
    choose(targets, entry);
    tab.findChild<QLineEdit*>(QStringLiteral("sshHost"))->setText(typed);
    // Changed in the Site Manager meanwhile.
    moved.hostname = QStringLiteral("new.example");
    storeSites({first, second, moved});
    clickButton(page(tab, 0), QStringLiteral("Connect"));
    // A stored site is checked against the store in the background.
    QTRY_VERIFY_WITH_TIMEOUT(pageFilled(targets), 30000);

    const QList<SshTerminalWindow*> windows = tab.findChildren<SshTerminalWindow*>();
    if (arguments.isEmpty()) {
        QCOMPARE(windows.size(), 0);
        QCOMPARE(logLines(tab), line.isEmpty() ? QStringList() : QStringList{line});
        if (!line.isEmpty()) {
            // The list shows what the store holds now.
            QTRY_VERIFY_WITH_TIMEOUT(targets->findText(QStringLiteral("[grp] ops@new.example")) >= 0, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(pageFilled(targets), 30000);
            QCOMPARE(targets->findText(entry), -1);
            QCOMPARE(targets->findText(QStringLiteral("[grp] ops@gone.example")), -1);
        }
        return;
    }
    QCOMPARE(windows.size(), 1);
    QVERIFY(windows.first()->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(windows.first()->isVisible());
    QCOMPARE(logLines(tab).last(), line);
    endStandIn(windows.first()->findChild<TerminalWidget*>());
    QCOMPARE(fakes->arguments(QStringLiteral("ssh")), arguments);

    // Closing the window ends it and its sessions, not just hides them.
    QPointer<SshTerminalWindow> window = windows.first();
    window->close();
    QTRY_VERIFY(window.isNull());
}

void DevOpsRemoteTest::connectRefusesOptionWords_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("line");
    const QString manual = QStringLiteral("(type host manually)");
    const QString host = QStringLiteral("SSH: The host \"%1\" starts with \"-\" and would be taken as an option by "
                                        "the SSH client. Enter a host name or address.");
    QTest::newRow("typed host") << manual << "-oProxyCommand=touch x" << host.arg("-oProxyCommand=touch x");
    QTest::newRow("typed user") << manual << "-oProxyCommand=x@h"
                                << "SSH: The user name \"-oProxyCommand=x\" starts with \"-\" and would be taken as "
                                   "an option by the SSH client. Enter a user name.";
    QTest::newRow("config alias") << "[SSH Config] -oProxyCommand=x" << "" << host.arg("-oProxyCommand=x");
    QTest::newRow("stored site") << "[grp] ops@-oProxyCommand=y" << "" << host.arg("-oProxyCommand=y");
}

// A word the SSH client would read as an option opens nothing, wherever it
// came from, and the log says why.
void DevOpsRemoteTest::connectRefusesOptionWords()
{
    QFETCH(QString, entry);
    QFETCH(QString, typed);
    QFETCH(QString, line);
    QVERIFY(writeFile(home->path() + QStringLiteral("/.ssh/config"), "Host -oProxyCommand=x\n"));
    storeSites({site(QStringLiteral("planted"), QStringLiteral("grp"), QStringLiteral("ops"),
                     QStringLiteral("-oProxyCommand=y"))});
    DevOpsSecretsTab tab;
    QVERIFY(filledSubPage(tab, 0));
    choose(tab.findChild<QComboBox*>(QStringLiteral("sshTargets")), entry);
    tab.findChild<QLineEdit*>(QStringLiteral("sshHost"))->setText(typed);
    clickButton(page(tab, 0), QStringLiteral("Connect"));
    QTRY_VERIFY_WITH_TIMEOUT(pageFilled(tab.findChild<QComboBox*>(QStringLiteral("sshTargets"))), 30000);
    QCOMPARE(tab.findChildren<SshTerminalWindow*>().size(), 0);
    QCOMPARE(logLines(tab), QStringList{line});
    QCOMPARE(fakes->callCount(QStringLiteral("ssh")), 0);
}

void DevOpsRemoteTest::scpCommand_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<bool>("upload");
    // Empty: nothing runs or is logged. LOCAL stands for a folder of the
    // test's, <stage> for the download's private folder in it.
    QTest::addColumn<QStringList>("arguments");
    const QString local = QStringLiteral("/l/my dir");
    QTest::newRow("port 22, no key, empty remote path")
        << Form{"h", "alice", "22", "", "", local} << true
        << QStringList{"-r", "-o", "BatchMode=yes", "--", local, "alice@h:~"};
    QTest::newRow("port 2222 and a key")
        << Form{"h", "alice", "2222", "/srv", "/k/id", local} << true
        << QStringList{"-r", "-P", "2222", "-i", "/k/id", "-o", "BatchMode=yes", "--", local, "alice@h:/srv"};
    QTest::newRow("port 0") << Form{"h", "alice", "0", "/srv", "", local} << true
                            << QStringList{"-r", "-o", "BatchMode=yes", "--", local, "alice@h:/srv"};
    QTest::newRow("negative port") << Form{"h", "alice", "-5", "/srv", "", local} << true
                                   << QStringList{"-r", "-o", "BatchMode=yes", "--", local, "alice@h:/srv"};
    QTest::newRow("port not a number") << Form{"h", "alice", "abc", "/srv", "", local} << true
                                       << QStringList{"-r", "-o", "BatchMode=yes", "--", local, "alice@h:/srv"};
    QTest::newRow("no user") << Form{"h", "", "22", "/srv", "", local} << true
                             << QStringList{"-r", "-o", "BatchMode=yes", "--", local, "h:/srv"};
    QTest::newRow("download swaps the ends, into a private folder")
        << Form{"h", "alice", "2222", "/srv", "", "LOCAL"} << false
        << QStringList{"-r", "-P", "2222", "-o", "BatchMode=yes", "--", "alice@h:/srv", "LOCAL/<stage>"};
    QTest::newRow("download to a new name")
        << Form{"h", "alice", "22", "/srv/a b.txt", "", "LOCAL/Zoë.txt"} << false
        << QStringList{"-r", "-o", "BatchMode=yes", "--", "alice@h:/srv/a b.txt", "LOCAL/<stage>/Zoë.txt"};
    QTest::newRow("no local path") << Form{"h", "alice", "22", "/srv", "", ""} << true << QStringList{};
    QTest::newRow("no host") << Form{"", "alice", "22", "/srv", "", local} << false << QStringList{};
}

void DevOpsRemoteTest::scpCommand()
{
    QFETCH(Form, form);
    QFETCH(bool, upload);
    QFETCH(QStringList, arguments);
    QTemporaryDir local;
    form.localPath.replace(QLatin1String("LOCAL"), local.path());
    arguments.replaceInStrings(QStringLiteral("LOCAL"), local.path());
    DevOpsSecretsTab tab;
    fill(tab, form);
    clickButton(page(tab, 1), upload ? QStringLiteral("SCP Upload") : QStringLiteral("SCP Download"));
    if (arguments.isEmpty()) {
        QCOMPARE(logLines(tab), QStringList());
        QCOMPARE(fakes->callCount(QStringLiteral("scp")), 0);
        return;
    }
    QCOMPARE(staged(detachedCall(*fakes, QStringLiteral("scp"))), arguments);
    // The stand-in ends at once, having copied nothing.
    const QString ended = upload ? QStringLiteral("scp: upload of %1 to %2 finished").arg(form.localPath, arguments.last())
                                 : QStringLiteral("scp: download of %1 into %2 finished")
                                       .arg(arguments.at(arguments.size() - 2), form.localPath);
    QTRY_COMPARE_WITH_TIMEOUT(staged(logLines(tab)),
                              (QStringList{QStringLiteral("scp ") + arguments.join(QLatin1Char(' ')), ended}), 20000);
    QCOMPARE(stages(local.path()), QStringList());
}

void DevOpsRemoteTest::terminalCommand_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line");      // as logged; empty: nothing runs or is logged
    QTest::addColumn<QString>("command");   // as the Terminal runs it
    const QString rsync = QStringLiteral("Rsync Sync");
    const QString sftp = QStringLiteral("SFTP Session");
    QTest::newRow("rsync, port 22, no key")
        << Form{"h", "alice", "22", "", "", "/l/dir"} << rsync
        << "rsync -avz --progress -e 'ssh' -- /l/dir alice@h:~" << "rsync -avz --progress -e 'ssh' -- '/l/dir' 'alice@h:~'";
    QTest::newRow("rsync, port 2222 and a key")
        << Form{"h", "alice", "2222", "/srv", "~/.ssh/id", "/l/dir"} << rsync
        << "rsync -avz --progress -e 'ssh -p 2222 -i ~/.ssh/id' -- /l/dir alice@h:/srv"
        << "rsync -avz --progress -e 'ssh -p 2222 -i '\\''~/.ssh/id'\\''' -- '/l/dir' 'alice@h:/srv'";
    QTest::newRow("rsync, port not a number")
        << Form{"h", "", "abc", "/srv", "", "/l/dir"} << rsync
        << "rsync -avz --progress -e 'ssh' -- /l/dir h:/srv" << "rsync -avz --progress -e 'ssh' -- '/l/dir' 'h:/srv'";
    QTest::newRow("rsync, double quote escaped only in the script")
        << Form{"h", "alice", "22", "/srv", "", "/l/say \"hi\""} << rsync
        << "rsync -avz --progress -e 'ssh' -- /l/say \"hi\" alice@h:/srv"
        << "rsync -avz --progress -e 'ssh' -- '/l/say \"hi\"' 'alice@h:/srv'";
    QTest::newRow("rsync, no local path") << Form{"h", "alice", "22", "", "", ""} << rsync << "" << "";
    QTest::newRow("sftp, port 22, paths ignored")
        << Form{"h", "alice", "22", "/srv", "", "/l/dir"} << sftp << "sftp -- alice@h" << "sftp -- 'alice@h'";
    QTest::newRow("sftp, port 2222, key, no user")
        << Form{"h", "", "2222", "", "/k/my id", ""} << sftp << "sftp -P 2222 -i /k/my id -- h"
        << "sftp -P 2222 -i '/k/my id' -- 'h'";
    QTest::newRow("sftp, port 0") << Form{"h", "", "0", "", "", ""} << sftp << "sftp -- h" << "sftp -- 'h'";
    QTest::newRow("sftp, no host") << Form{"", "alice", "22", "", "", "/l"} << sftp << "" << "";
}

void DevOpsRemoteTest::terminalCommand()
{
    QFETCH(Form, form);
    QFETCH(QString, button);
    QFETCH(QString, line);
    QFETCH(QString, command);
    DevOpsSecretsTab tab;
    fill(tab, form);
    clickButton(page(tab, 1), button);
    if (line.isEmpty()) {
        QCOMPARE(logLines(tab), QStringList());
        QCOMPARE(fakes->callCount(QStringLiteral("osascript")), 0);
        return;
    }
    QCOMPARE(logLines(tab), QStringList{line});
    const QStringList script = detachedCall(*fakes, QStringLiteral("osascript"));
    QCOMPARE(script.size(), 2);
    QCOMPARE(script.first(), QStringLiteral("-e"));
    QCOMPARE(commandFromScript(script.last()), command);
    if (command.contains(QLatin1Char('"')))
        QVERIFY(script.last().contains(QLatin1String("say \\\"hi\\\"")));
}

void DevOpsRemoteTest::transferOptionWords_data()
{
    QTest::addColumn<Form>("form");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("refusal");       // the log line; empty: the action runs
    QTest::addColumn<QStringList>("scp");       // scp's arguments
    QTest::addColumn<QString>("command");       // the Terminal's command line
    const QString option = QStringLiteral("-oProxyCommand=x");
    const QString refused = QStringLiteral("%1: The %2 \"%3\" starts with \"-\" and would be taken as an option by %1.");
    QTest::newRow("scp upload, host") << Form{option, "", "22", "/srv", "", "/l"} << "SCP Upload"
                                      << refused.arg("scp", "host", option) << QStringList{} << "";
    QTest::newRow("scp download, user") << Form{"h", option, "22", "/srv", "", "/l"} << "SCP Download"
                                        << refused.arg("scp", "user name", option) << QStringList{} << "";
    QTest::newRow("rsync, host") << Form{option, "", "22", "/srv", "", "/l"} << "Rsync Sync"
                                 << refused.arg("rsync", "host", option) << QStringList{} << "";
    QTest::newRow("sftp, user") << Form{"h", option, "22", "", "", ""} << "SFTP Session"
                                << refused.arg("sftp", "user name", option) << QStringList{} << "";
    QTest::newRow("scp upload, local path") << Form{"h", "", "22", "/srv", "", option} << "SCP Upload" << ""
                                            << QStringList{"-r", "-o", "BatchMode=yes", "--", option, "h:/srv"} << "";
    // Relative to the program's folder, CWD here.
    QTest::newRow("scp download, local path")
        << Form{"h", "", "22", "/srv", "", option} << "SCP Download" << ""
        << QStringList{"-r", "-o", "BatchMode=yes", "--", "h:/srv", "CWD/<stage>/" + option} << "";
    QTest::newRow("scp, remote path") << Form{"h", "", "22", option, "", "/l"} << "SCP Upload" << ""
                                      << QStringList{"-r", "-o", "BatchMode=yes", "--", "/l", "h:" + option} << "";
    QTest::newRow("scp, key is the value of -i")
        << Form{"h", "", "22", "/srv", option, "/l"} << "SCP Upload" << ""
        << QStringList{"-r", "-i", option, "-o", "BatchMode=yes", "--", "/l", "h:/srv"} << "";
    QTest::newRow("rsync, local path") << Form{"h", "", "22", "/srv", "", "-esh -c x"} << "Rsync Sync" << ""
                                       << QStringList{}
                                       << "rsync -avz --progress -e 'ssh' -- '-esh -c x' 'h:/srv'";
    QTest::newRow("sftp, key is the value of -i") << Form{"h", "", "22", "", option, ""} << "SFTP Session" << ""
                                                  << QStringList{} << "sftp -i '" + option + "' -- 'h'";
}

// A host or user that scp, rsync or sftp would hand to the SSH client as an
// option is refused; every other typed word reaches the tool after "--" or
// as the value of its option.
void DevOpsRemoteTest::transferOptionWords()
{
    QFETCH(Form, form);
    QFETCH(QString, button);
    QFETCH(QString, refusal);
    QFETCH(QStringList, scp);
    QFETCH(QString, command);
    QTemporaryDir work;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
    scp.replaceInStrings(QStringLiteral("CWD"), QDir::currentPath());
    DevOpsSecretsTab tab;
    fill(tab, form);
    clickButton(page(tab, 1), button);
    if (!refusal.isEmpty()) {
        QCOMPARE(logLines(tab), QStringList{refusal});
        QCOMPARE(fakes->callCount(QStringLiteral("scp")), 0);
        QCOMPARE(fakes->callCount(QStringLiteral("osascript")), 0);
        return;
    }
    if (!scp.isEmpty()) {
        QCOMPARE(staged(detachedCall(*fakes, QStringLiteral("scp"))), scp);
        QTRY_VERIFY_WITH_TIMEOUT(logLines(tab).last().endsWith(QLatin1String(" finished")), 20000);
    }
    else
        QCOMPARE(commandFromScript(detachedCall(*fakes, QStringLiteral("osascript")).value(1)), command);
}

void DevOpsRemoteTest::choosingASiteFillsTheForm()
{
    SiteProfile full = site(QStringLiteral("Web"), QStringLiteral("prod"), QStringLiteral("deploy"),
                            QStringLiteral("web.example"));
    full.port = 2022;
    full.keyPath = QStringLiteral("~/.ssh/id_web");
    full.remoteDir = QStringLiteral("/var/www");
    full.localDir = QStringLiteral("/home/me/site");
    // A second site of the same name: choosing it fills in its own values.
    SiteProfile twin = site(QStringLiteral("Web"), QStringLiteral("old"), QStringLiteral("alice"),
                            QStringLiteral("127.0.0.11"));
    twin.port = 2200;
    storeSites({full, site(QStringLiteral("Bare"), QString(), QString(), QStringLiteral("bare.example")), twin});
    DevOpsSecretsTab tab;
    QVERIFY(filledSubPage(tab, 1));
    auto* sites = tab.findChild<QComboBox*>(QStringLiteral("sftpSites"));
    QCOMPARE(entries(sites), (QStringList{"(manual entry) #", QString::fromUtf8("Web \u2014 deploy@web.example #site:Web"),
                                          QString::fromUtf8("Bare \u2014 @bare.example #site:Bare"),
                                          QString::fromUtf8("Web \u2014 alice@127.0.0.11 #site:Web")}));
    const auto fields = [&tab] {
        QStringList values;
        for (const char* name : {"sftpHost", "sftpUser", "sftpPort", "sftpRemotePath", "sftpKey", "sftpLocalPath"})
            values << edit(tab, name)->text();
        return values;
    };
    QCOMPARE(fields(), (QStringList{"", "", "22", "", "", ""}));
    sites->setCurrentIndex(1);
    const QStringList web{"web.example", "deploy", "2022", "/var/www", "~/.ssh/id_web", "/home/me/site"};
    QCOMPARE(fields(), web);
    // The manual entry keeps what the fields hold; a site's empty values replace them.
    sites->setCurrentIndex(0);
    QCOMPARE(fields(), web);
    sites->setCurrentIndex(2);
    QCOMPARE(fields(), (QStringList{"bare.example", "", "22", "", "", ""}));
    sites->setCurrentIndex(3);
    QCOMPARE(fields(), (QStringList{"127.0.0.11", "alice", "2200", "", "", ""}));
    sites->setCurrentIndex(1);
    QCOMPARE(fields(), web);
}

void DevOpsRemoteTest::launcherThatCannotStartIsReported()
{
    fakes.reset();
    fakes = isolatedTools();   // neither scp nor osascript
    DevOpsSecretsTab tab;
    fill(tab, Form{"h", "", "22", "/srv", "", "/l"});
    clickButton(page(tab, 1), QStringLiteral("SCP Upload"));
    clickButton(page(tab, 1), QStringLiteral("SFTP Session"));
    // scp is watched: its failure to start is told from the event loop.
    QTRY_COMPARE(logLines(tab), (QStringList{"scp -r -o BatchMode=yes -- /l h:/srv", "sftp -- h",
                                             "Could not start osascript.", "Could not start scp."}));
}

void DevOpsRemoteTest::scpUploadArrives()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    QTemporaryDir work;
    // A local path relative to the program's folder that scp would read as
    // an option for its SSH client: after "--" it is the folder it names.
    const QString name = QStringLiteral("-oProxyCommand=touch pwned");
    QVERIFY(writeFile(work.filePath(name) + QStringLiteral("/inside.txt"), "copied"));
    const QString target = work.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });

    DevOpsSecretsTab tab;
    fill(tab, Form{sshd.host(), LoopbackSshd::user(), QString::number(sshd.port()), target, "", name});
    clickButton(page(tab, 1), QStringLiteral("SCP Upload"));
    const QString what = QStringLiteral("upload of %1 to %2@%3:%4").arg(name, LoopbackSshd::user(), sshd.host(), target);
    QCOMPARE(endLine(tab, what), QStringLiteral("scp: ") + what + QStringLiteral(" finished"));
    QCOMPARE(readFile(target + QLatin1Char('/') + name + QStringLiteral("/inside.txt")), QByteArray("copied"));
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("pwned"))));
}

void DevOpsRemoteTest::uploadFailureIsTold_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");   // scp's own words in the log line
    QTest::newRow("refused key") << "refused key" << "Permission denied (publickey)";
    QTest::newRow("closed port") << "closed port" << "Connection refused";
}

// Only the outcome tells a user that nothing arrived: it is the log's last
// line, with scp's own reason.
void DevOpsRemoteTest::uploadFailureIsTold()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    quint16 port = sshd.port();
    if (how == QLatin1String("refused key"))
        QVERIFY(writeFile(sshd.folder() + QStringLiteral("/authorized_keys"), ""));   // no key is let in
    else
        port = closedPort();
    QTemporaryDir work;
    const QString file = work.filePath(QString::fromUtf8("Zoë report.txt"));
    QVERIFY(writeFile(file, "report"));
    DevOpsSecretsTab tab;
    fill(tab, loopbackForm(sshd, port, QStringLiteral("inbox"), file));
    clickButton(page(tab, 1), QStringLiteral("SCP Upload"));
    const QString what = QStringLiteral("upload of %1 to %2@%3:inbox").arg(file, LoopbackSshd::user(), sshd.host());
    const QString line = endLine(tab, what);
    QVERIFY2(line.startsWith(QStringLiteral("scp: ") + what + QString::fromUtf8(" failed — ")), qPrintable(line));
    QVERIFY2(line.contains(reason), qPrintable(line));
    qInfo("told: %s", qPrintable(line));
    QCOMPARE(logLines(tab).size(), 2);
    QVERIFY(!QFile::exists(sshd.homePath() + QStringLiteral("/inbox")));
}

// The program's end names on standard error the transfer it stops, as it
// stops it; once the tab goes, nothing of the download is left and nothing
// local was touched.
void DevOpsRemoteTest::transferStillRunningIsNamedAtTheEnd()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    SilentServer server;
    QVERIFY(server.listen());
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("report.txt")), "local edit"));
    auto tab = std::make_unique<DevOpsSecretsTab>();
    fill(*tab, loopbackForm(sshd, server.port(), QStringLiteral("report.txt"), local.path()));
    clickButton(page(*tab, 1), QStringLiteral("SCP Download"));
    QTRY_VERIFY_WITH_TIMEOUT(server.connected(), 30000);
    QCOMPARE(stages(local.path()).size(), 1);
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Stopped unfinished as the program ended: scp: download of "
                                                   "%1@%2:report.txt into %3")
                                        .arg(LoopbackSshd::user(), sshd.host(), local.path())));
    ToolRunner::tellUnfinished();

    tab.reset();
    QCOMPARE(stages(local.path()), QStringList());
    QCOMPARE(filesUnder(local.path()), QStringList{QStringLiteral("report.txt=local edit")});
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Stopped unfinished")));
    ToolRunner::tellUnfinished();
}

void DevOpsRemoteTest::downloadAsksBeforeReplacing_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("localPath");     // relative to the local folder; empty: the folder
    QTest::addColumn<QStringList>("alsoLocal"); // local files besides the usual ones, "path=content"
    QTest::addColumn<QStringList>("answers");   // "<yes>", "<no>", "<yesall>", or "<yes, edited>": an edit, then yes
    QTest::addColumn<QStringList>("asked");     // the local files the questions name, in order
    QTest::addColumn<QStringList>("said");      // the lines between the command and the end, LOCAL the folder
    QTest::addColumn<QString>("end");           // what the last line says after the transfer's name
    QTest::addColumn<QStringList>("after");     // the local files afterwards
    const QString report = QString::fromUtf8("Zoë report.txt");
    const QString inboxReport = QString::fromUtf8("inbox/Zoë report.txt");
    const QString mine = QStringLiteral("inbox/mine.txt=mine");
    const QString finished = QStringLiteral(" finished");
    QTest::newRow("a file, declined")
        << "inbox/" + report << "" << QStringList{} << QStringList{"<no>"} << QStringList{report}
        << QStringList{"scp: kept LOCAL/" + report + " as it was; the downloaded copy was not placed"} << finished
        << QStringList{inboxReport + "=local edit in inbox", mine, report + "=local edit"};
    QTest::newRow("a file, agreed")
        << "inbox/" + report << "" << QStringList{} << QStringList{"<yes>"} << QStringList{report}
        << QStringList{"scp: replaced LOCAL/" + report} << finished
        << QStringList{inboxReport + "=local edit in inbox", mine, report + "=remote version"};
    QTest::newRow("a folder merged, agreed")
        << "inbox" << "" << QStringList{} << QStringList{"<yes>"} << QStringList{inboxReport}
        << QStringList{"scp: replaced LOCAL/" + inboxReport} << finished
        << QStringList{inboxReport + "=remote version", mine, "inbox/new note.txt=new", report + "=local edit"};
    QTest::newRow("a folder merged, declined")
        << "inbox" << "" << QStringList{} << QStringList{"<no>"} << QStringList{inboxReport}
        << QStringList{"scp: kept LOCAL/" + inboxReport + " as it was; the downloaded copy was not placed"} << finished
        << QStringList{inboxReport + "=local edit in inbox", mine, "inbox/new note.txt=new", report + "=local edit"};
    QTest::newRow("to a file's own name, agreed")
        << "inbox/new note.txt" << report << QStringList{} << QStringList{"<yes>"} << QStringList{report}
        << QStringList{"scp: replaced LOCAL/" + report} << finished
        << QStringList{inboxReport + "=local edit in inbox", mine, report + "=new"};
    QTest::newRow("two local edits, all agreed at once")
        << "inbox" << "" << QStringList{"inbox/new note.txt=local note"} << QStringList{"<yesall>"}
        << QStringList{inboxReport} << QStringList{"scp: replaced LOCAL/" + inboxReport, "scp: replaced LOCAL/inbox/new note.txt"}
        << finished << QStringList{inboxReport + "=remote version", mine, "inbox/new note.txt=new", report + "=local edit"};
    QTest::newRow("agreed after the file was edited again")
        << "inbox/" + report << "" << QStringList{} << QStringList{"<yes, edited>"} << QStringList{report}
        << QStringList{"scp: LOCAL/" + report + " changed after the question; it was kept as it is, and the downloaded "
                       "copy was not placed"}
        << QString::fromUtf8(" failed \u2014 1 item could not be placed")
        << QStringList{inboxReport + "=local edit in inbox", mine, report + "=a newer edit"};
}

// A local edit not yet uploaded meets a download of the same name: it is
// there, untouched, while the question is open, and stays unless the user
// agrees (and then only as the question showed it); a replaced file keeps
// its permissions. Whatever the download holds besides goes into place
// without a question.
void DevOpsRemoteTest::downloadAsksBeforeReplacing()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, localPath);
    QFETCH(QStringList, alsoLocal);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, said);
    QFETCH(QString, end);
    QFETCH(QStringList, after);
    after.sort();
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    const QString report = QString::fromUtf8("Zoë report.txt");
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/inbox/") + report, "remote version"));
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/inbox/new note.txt"), "new"));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(report), "local edit"));
    QVERIFY(writeFile(local.filePath(QStringLiteral("inbox/")) + report, "local edit in inbox"));
    QVERIFY(writeFile(local.filePath(QStringLiteral("inbox/mine.txt")), "mine"));
    for (const QString& file : std::as_const(alsoLocal))
        QVERIFY(writeFile(local.filePath(file.section(QLatin1Char('='), 0, 0)), file.section(QLatin1Char('='), 1).toUtf8()));
    for (const QString& name : {report, QStringLiteral("inbox/") + report})
        QVERIFY(QFile::setPermissions(local.filePath(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QStringList before = filesUnder(local.path());

    QStringList questions;
    QList<QStringList> whileAsked;
    ModalDriver driver;
    for (const QString& answer : std::as_const(answers)) {
        driver.enqueueFor<QMessageBox>([&, answer](QMessageBox* box) {
            questions << box->windowTitle() + QStringLiteral(": ") + box->text();
            whileAsked << filesUnder(local.path());
            if (answer == QLatin1String("<yes, edited>"))
                writeFile(local.filePath(asked.value(questions.size() - 1)), "a newer edit");
            const QMessageBox::StandardButton button = answer == QLatin1String("<no>")       ? QMessageBox::No
                                                       : answer == QLatin1String("<yesall>") ? QMessageBox::YesToAll
                                                                                             : QMessageBox::Yes;
            if (QAbstractButton* pressed = box->button(button))
                pressed->click();
            else
                box->reject();   // and the question count tells
        });
    }
    const QString target = localPath.isEmpty() ? local.path() : local.filePath(localPath);
    DevOpsSecretsTab tab;
    fill(tab, loopbackForm(sshd, sshd.port(), remotePath, target));
    clickButton(page(tab, 1), QStringLiteral("SCP Download"));
    const QString what = QStringLiteral("download of %1@%2:%3 into %4")
                             .arg(LoopbackSshd::user(), sshd.host(), remotePath, target);
    QCOMPARE(endLine(tab, what), QStringLiteral("scp: ") + what + end);
    QCOMPARE(driver.pending(), 0);
    QStringList expectedQuestions;
    for (const QString& name : std::as_const(asked))
        expectedQuestions << QStringLiteral("SCP Download: %1 is already here. Replace it with the downloaded copy?")
                                 .arg(local.filePath(name));
    QCOMPARE(questions, expectedQuestions);
    for (const QStringList& seen : std::as_const(whileAsked))
        QCOMPARE(seen, before);
    QCOMPARE(filesUnder(local.path()), after);
    QCOMPARE(permissionBits(local.filePath(report)), 0600);
    QCOMPARE(permissionBits(local.filePath(QStringLiteral("inbox/")) + report), 0600);
    said.replaceInStrings(QStringLiteral("LOCAL"), local.path());
    const QStringList lines = logLines(tab);
    QCOMPARE(lines.mid(1, lines.size() - 2), said);
    QCOMPARE(stages(local.path()), QStringList());
}

// A download that fails part way (the local disk fills up) places nothing,
// asks nothing, and leaves no copy of what arrived.
void DevOpsRemoteTest::downloadThatFailsChangesNothing()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    const QString report = QString::fromUtf8("Zoë report.txt");
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/inbox/") + report, "remote version"));
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/inbox/big.bin"), QByteArray(1 << 20, 'x')));
    QTemporaryDir local;
    QVERIFY(writeFile(local.filePath(QStringLiteral("inbox/")) + report, "local edit"));
    ModalDriver guard;   // fails the test on any dialog
    DevOpsSecretsTab tab;
    fill(tab, loopbackForm(sshd, sshd.port(), QStringLiteral("inbox"), local.path()));
    const QString what = QStringLiteral("download of %1@%2:inbox into %3").arg(LoopbackSshd::user(), sshd.host(), local.path());
    QString line;
    {
        FileSizeLimit full(64 * 1024);
        clickButton(page(tab, 1), QStringLiteral("SCP Download"));
        line = endLine(tab, what);
    }
    QVERIFY2(line.startsWith(QStringLiteral("scp: ") + what + QString::fromUtf8(" failed — ")), qPrintable(line));
    QVERIFY2(line.endsWith(QLatin1String("; nothing local was changed")), qPrintable(line));
    qInfo("told: %s", qPrintable(line));
    QCOMPARE(filesUnder(local.path()), QStringList{QStringLiteral("inbox/") + report + QStringLiteral("=local edit")});
    QCOMPARE(stages(local.path()), QStringList());
    QCOMPARE(guard.titles, QStringList());
}

void DevOpsRemoteTest::downloadWithoutRemotePathAsks_data()
{
    QTest::addColumn<QString>("answer");        // "<cancel>" or the path typed
    QTest::addColumn<QStringList>("after");     // the local files afterwards
    QTest::newRow("cancelled") << "<cancel>" << QStringList{};
    QTest::newRow("a path typed") << "inbox/new note.txt" << QStringList{"new note.txt=new"};
}

// Left empty, the remote path would copy the whole remote home: it is
// asked for instead.
void DevOpsRemoteTest::downloadWithoutRemotePathAsks()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, after);
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/inbox/new note.txt"), "new"));
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/notes.txt"), "home"));
    QTemporaryDir local;
    ModalDriver driver;
    driver.answerInOrder({answer});
    DevOpsSecretsTab tab;
    fill(tab, loopbackForm(sshd, sshd.port(), QString(), local.path()));
    clickButton(page(tab, 1), QStringLiteral("SCP Download"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, QStringList{QStringLiteral("SCP Download")});
    if (answer == QLatin1String("<cancel>")) {
        QCOMPARE(logLines(tab), QStringList());   // scp would have been logged as it started
    } else {
        const QString what = QStringLiteral("download of %1@%2:%3 into %4")
                                 .arg(LoopbackSshd::user(), sshd.host(), answer, local.path());
        QCOMPARE(endLine(tab, what), QStringLiteral("scp: ") + what + QStringLiteral(" finished"));
    }
    QCOMPARE(filesUnder(local.path()), after);
    QCOMPARE(edit(tab, "sftpRemotePath")->text(), QString());
}

// A download's private folder left behind by a program that was killed is
// removed by the next download into the same folder; one still in use, and
// folders of the user's that look alike, are not.
void DevOpsRemoteTest::downloadRemovesWhatAKilledOneLeft()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    QVERIFY(writeFile(sshd.homePath() + QStringLiteral("/inbox/new note.txt"), "new"));
    SilentServer stalled;
    QVERIFY(stalled.listen());
    QTemporaryDir local;
    DevOpsSecretsTab tab;
    fill(tab, loopbackForm(sshd, stalled.port(), QStringLiteral("inbox"), local.path()));
    clickButton(page(tab, 1), QStringLiteral("SCP Download"));
    QTRY_VERIFY_WITH_TIMEOUT(stalled.connected(), 30000);
    QCOMPARE(stages(local.path()).size(), 1);
    const QString live = stages(local.path()).constFirst();
    const QByteArray note = readFile(local.filePath(live + QStringLiteral("/.ostrevan-tessaril")));
    QVERIFY(!note.isEmpty());

    // As a killed download leaves its folder: the note, and part of a tree.
    const auto leave = [&](const QString& name, int mode, const QString& extra) {
        const QString folder = local.filePath(name);
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/files-2n9c/inbox")));
        QVERIFY(writeFile(folder + QStringLiteral("/.ostrevan-tessaril"), note));
        QVERIFY(writeFile(folder + QStringLiteral("/files-2n9c/inbox/partial.txt"), "secret"));
        if (!extra.isEmpty())
            QVERIFY(writeFile(folder + QLatin1Char('/') + extra, "mine"));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode), 0);
    };
    const QString left = QStringLiteral(".ostrevan-download-") + QString::number(123456789, 36);
    leave(left, 0700, QString());
    // A link in what it holds goes as the link: what it leads to stays.
    QVERIFY(writeFile(local.filePath(QStringLiteral("elsewhere/keep.txt")), "kept"));
    QVERIFY(QFile::link(local.filePath(QStringLiteral("elsewhere")),
                        local.filePath(left + QStringLiteral("/files-2n9c/inbox/elsewhere"))));
    const QString withMore = QStringLiteral(".ostrevan-download-") + QString::number(987654321, 36);
    leave(withMore, 0700, QStringLiteral("mine.txt"));
    const QString shared = QStringLiteral(".ostrevan-download-") + QString::number(55555, 36);
    leave(shared, 0755, QString());
    const QString notMade = QStringLiteral(".ostrevan-download-00abc");   // not a name the program writes
    leave(notMade, 0700, QString());

    fill(tab, loopbackForm(sshd, sshd.port(), QStringLiteral("inbox/new note.txt"), local.path()));
    clickButton(page(tab, 1), QStringLiteral("SCP Download"));
    const QString what = QStringLiteral("download of %1@%2:inbox/new note.txt into %3")
                             .arg(LoopbackSshd::user(), sshd.host(), local.path());
    QCOMPARE(endLine(tab, what), QStringLiteral("scp: ") + what + QStringLiteral(" finished"));
    QVERIFY(logLines(tab).contains(QStringLiteral("scp: removed %1, left by a download that did not finish")
                                       .arg(local.filePath(left))));
    QStringList kept{live, withMore, shared, notMade};
    kept.sort();
    QCOMPARE(stages(local.path()), kept);
    QCOMPARE(readFile(local.filePath(QStringLiteral("new note.txt"))), QByteArray("new"));
    QCOMPARE(readFile(local.filePath(QStringLiteral("elsewhere/keep.txt"))), QByteArray("kept"));

    // The first one, let go, fails and takes its own folder along.
    stalled.release();
    const QString first = QStringLiteral("download of %1@%2:inbox into %3").arg(LoopbackSshd::user(), sshd.host(), local.path());
    QVERIFY(endLine(tab, first).contains(QLatin1String(" failed ")));
    kept.removeOne(live);
    QCOMPARE(stages(local.path()), kept);
}

void DevOpsRemoteTest::rsyncLineHoldsAgainstARealShell()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    sshd.installClientWrappers(*fakes);
    fakes->linkReal(QStringLiteral("rsync"));
    QTemporaryDir work;
    // A local path relative to the folder the command runs in, made so that
    // rsync would take it for "-e" and run "sh -c 'touch pwned'" as its remote
    // shell, and so that a shell would run "touch pwned" if it were unquoted.
    const QString name = QStringLiteral("-esh -c 'touch pwned' b'\"$(touch pwned)");
    QVERIFY(writeFile(work.filePath(name) + QStringLiteral("/inside.txt"), "copied"));
    const QString target = work.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(target));
    // The key goes into rsync's -e value: a name that needs quoting there too.
    const QString key = work.filePath(QStringLiteral("k e'y"));
    QVERIFY(QFile::copy(sshd.userKeyPath(), key));
    QVERIFY(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    DevOpsSecretsTab tab;
    fill(tab, Form{sshd.host(), LoopbackSshd::user(), QString::number(sshd.port()), target, key, name});
    clickButton(page(tab, 1), QStringLiteral("Rsync Sync"));
    const QString command = commandFromScript(detachedCall(*fakes, QStringLiteral("osascript")).value(1));
    QVERIFY2(command.startsWith(QLatin1String("rsync ")), qPrintable(command));

    ToolRunner::Options options;
    options.workingDirectory = work.path();
    options.finishTimeoutMs = 60000;
    options.mergeChannels = true;
    const ToolRunner::Result result =
        ToolRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}, options);
    QVERIFY2(result.succeeded(), qPrintable(command + QLatin1Char('\n') + result.stdOutText()));
    QCOMPARE(readFile(target + QLatin1Char('/') + name + QStringLiteral("/inside.txt")), QByteArray("copied"));
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(target + QStringLiteral("/pwned")));
    QVERIFY(!QFile::exists(home->path() + QStringLiteral("/pwned")));
}

OT_TEST_MAIN(DevOpsRemoteTest)
#include "tst_devopsremote.moc"
