// The DevOps tab's Kubernetes and Docker / Podman sub-tabs: kubectl and
// docker as recording stand-ins (no cluster or engine can run here), podman
// for real on a throwaway store, curl for real against a loopback registry.
#include "ui/remote/DevOpsSecretsTab.h"

#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "ui/remote/DevOpsPodmanConfig.h"
#include "ui/remote/SshTerminalWindow.h"
#include "ui/remote/TerminalWidget.h"

#include "EndProcess.h"
#include "FakeTools.h"
#include "LoopbackHttpServer.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "TerminalStandIns.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <vector>

class DevOpsContainersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void kubernetesContexts_data();
    void kubernetesContexts();
    void kubernetesList_data();
    void kubernetesList();
    void kubernetesCreate_data();
    void kubernetesCreate();
    void kubernetesDelete();
    void kubernetesDeleteNameAfterDoubleDash();
    void kubernetesChosenContext();
    void kubernetesDeleteWhereListed();
    void kubernetesDeleteWhileContextsArrive();
    void kubernetesDeleteAfterContextSwitch_data();
    void kubernetesDeleteAfterContextSwitch();
    void kubernetesNoCurrentContext();
    void kubernetesContextsReadAgain();
    void kubernetesChosenContextOutlivesReadings_data();
    void kubernetesChosenContextOutlivesReadings();
    void kubernetesKubeconfigFolderMadeLater();

    void engineConnection_data();
    void engineConnection();
    void engineRemoteNeedsHost_data();
    void engineRemoteNeedsHost();
    void engineList_data();
    void engineList();
    void engineCreate_data();
    void engineCreate();
    void engineDelete();
    void engineDeleteWhereListed_data();
    void engineDeleteWhereListed();
    void engineDeleteAfterContextSwitch_data();
    void engineDeleteAfterContextSwitch();
    void engineDockerHostDecides_data();
    void engineDockerHostDecides();
    void backupNames();
    void backupNamesReplacesAPlantedLink();
    void testConnection_data();
    void testConnection();
    void listings();
    void sshSetupRemote_data();
    void sshSetupRemote();
    void registryCatalog();
    void realPodmanRoundTrip();
    void podmanRemoteSetting_data();
    void podmanRemoteSetting();
    void podmanDeleteAfterConnectionSwitch_data();
    void podmanDeleteAfterConnectionSwitch();
    void realDockerReadsItsOwnLayout();
    void optionWords_data();
    void optionWords();
    void toolFailures_data();
    void toolFailures();

private:
    // The home folder for one test function. KubeApi writes its kubeconfig here, docker keeps its
    // contexts here, and the podman client configuration and the hook gates go here too.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<FakeTools> fakes;
    // A folder that TMPDIR names while the test runs, so the backup file the tab writes under the
    // temporary path lands here and goes away with it.
    std::unique_ptr<QTemporaryDir> temp;
    // Sets TMPDIR and puts it back when reset. cleanup resets it before temp, so the variable
    // never names a folder that has already been removed.
    std::unique_ptr<ScopedEnv> tmpdir;
};

namespace {

const QString kubectl = QStringLiteral("kubectl");
const QString docker = QStringLiteral("docker");

// Splits the whole log on newlines. An empty log gives an empty list and not a list holding one
// empty string, so a log with no lines compares equal to QStringList().
QStringList logLines(DevOpsSecretsTab& tab)
{
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("devopsLog"))->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The tabs here are never shown, so nothing but the operations under test
// writes to the log.
QStringList newLines(DevOpsSecretsTab& tab)
{
    // Tests that show the tab get the tool detection line first, so they read logLines and skip
    // that line rather than use this.
    return logLines(tab);
}

// Pages are looked up by their index in the tab widget named devopsPages. The indexes 2 and 3 used
// below rely on the order in which the tab adds its pages.
QWidget* page(DevOpsSecretsTab& tab, int index)
{
    return tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"))->widget(index);
}

QWidget* kubernetesPage(DevOpsSecretsTab& tab)
{
    return page(tab, 2);
}

QWidget* enginePage(DevOpsSecretsTab& tab)
{
    return page(tab, 3);
}

// Joins each top-level item's columns with "|", so a four-column row with two empty columns reads
// e.g. "api|Opaque||". A tree with no items gives an empty list.
QStringList rows(QTreeWidget* tree)
{
    QStringList lines;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QStringList columns;
        for (int c = 0; c < tree->columnCount(); ++c)
            columns << tree->topLevelItem(i)->text(c);
        lines << columns.join(QLatin1Char('|'));
    }
    return lines;
}

QTreeWidget* tree(DevOpsSecretsTab& tab, const char* name)
{
    return tab.findChild<QTreeWidget*>(QLatin1String(name));
}

// The runtime is picked by its visible text and the mode by its item data. A QVERIFY inside a void
// helper returns only from the helper, so a failed match is recorded while the caller goes on.
void setEngine(DevOpsSecretsTab& tab, const QString& runtime, const QString& mode, const QString& host)
{
    auto* runtimes = tab.findChild<QComboBox*>(QStringLiteral("engineRuntime"));
    runtimes->setCurrentIndex(runtimes->findText(runtime));
    auto* modes = tab.findChild<QComboBox*>(QStringLiteral("engineMode"));
    modes->setCurrentIndex(modes->findData(mode));
    // When findText or findData returns -1, setCurrentIndex(-1) clears the box and this check
    // fails. The host is typed in only after the check.
    QVERIFY(runtimes->currentText() == runtime && modes->currentData().toString() == mode);
    tab.findChild<QLineEdit*>(QStringLiteral("engineHost"))->setText(host);
}

// A header row and two secrets in podman's layout. The second secret is a short line carrying only
// ID, NAME and DRIVER, so it reads with empty CREATED and UPDATED columns. engineConnection counts
// these two rows as "2 secrets listed".
const QByteArray secretList = "ID                         NAME        DRIVER      CREATED       UPDATED\n"
                              "2d19dcee8c000a53953f279b6  one         file        2 days ago    1 day ago\n"
                              "7f00aa11bb22cc33dd44ee556  two         file\n";

// Lists the stand-in's secrets into the engine list: every engine command
// answers with them unless a test scripts one call otherwise.
void listEngineSecrets(DevOpsSecretsTab& tab, FakeTools& fakes)
{
    fakes.answer(docker, secretList);
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
}

// Lists one Secret of that name through the docker stand-in and makes its
// row current: a row of the engine list always comes from a listing, and
// remembers where it was listed.
void listOneEngineSecret(DevOpsSecretsTab& tab, FakeTools& fakes, const QString& name)
{
    // leftJustified(12) pads the name to the 12-character width of the header's NAME column, so
    // DRIVER starts where its heading does. For example, "db" becomes "db" followed by ten spaces.
    // A name longer than 12 characters is not cut and pushes the rest of the line to the right.
    fakes.answer(docker,
                 "ID                         NAME        DRIVER      CREATED       UPDATED\n"
                 "2d19dcee8c000a53953f279b6  "
                     + name.leftJustified(12).toUtf8() + "file        2 days ago    1 day ago\n");
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    // Delete acts on the current row. With no current row, Delete runs nothing, as the first click
    // in engineDelete shows.
    secrets->setCurrentItem(secrets->topLevelItem(0));
}

// Chooses a context in the Context box, as its fill from the kubeconfig
// would offer it: the page's kubectl runs then name it alone.
void chooseKubeContext(DevOpsSecretsTab& tab, const QString& context)
{
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    // The context is added only when it is absent, so calling this twice leaves one entry. It is
    // then chosen by its text.
    if (contexts->findText(context) < 0)
        contexts->addItem(context);
    contexts->setCurrentIndex(contexts->findText(context));
}

// Lists one Secret of that name in namespace prod of context "ctx" through
// the kubectl stand-in and makes its row current: a row of the Kubernetes
// table always comes from a listing, and remembers where it was listed.
void listOneKubeSecret(DevOpsSecretsTab& tab, FakeTools& fakes, const QString& name)
{
    chooseKubeContext(tab, QStringLiteral("ctx"));
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    // The answer is bound to the next kubectl call number, so only the listing gets this row. With
    // a context chosen, no "config current-context" call comes before the listing. The
    // tab-separated columns are the name, the type, an empty key list and the creation time.
    fakes.answer(kubectl, name.toUtf8() + "\tOpaque\t\t2024-01-01T00:00:00Z\n", 0, {}, fakes.callCount(kubectl) + 1);
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    QTreeWidget* secrets = tab.findChild<QTreeWidget*>(QStringLiteral("k8sSecrets"));
    secrets->setCurrentItem(secrets->topLevelItem(0));
}

// QDir::tempPath follows TMPDIR, so under init's setting this is e.g.
// "<temp>/docker-secrets-backup.txt" inside the test's own folder.
QString backupPath(const QString& runtime)
{
    return QDir::tempPath() + QLatin1Char('/') + runtime + QStringLiteral("-secrets-backup.txt");
}

// A loopback HTTP server on a thread of its own: the tab waits for its tools
// with blocking waits, so the server must answer from elsewhere.
class ServerThread
{
public:
    ServerThread()
        : server(new LoopbackHttpServer)
    {
        // The server is moved before the thread starts, so every later call, which is queued to
        // the server object, runs on that thread.
        server->moveToThread(&thread);
        thread.start();
    }
    ~ServerThread()
    {
        // The server is deleted on the thread it lives on. quit and wait then join the thread, so
        // the QThread member is not destroyed while it is still running.
        call([this] { delete server; });
        thread.quit();
        thread.wait();
    }
    // Runs f on the server's thread and waits for it.
    void call(const std::function<void()>& f) { QMetaObject::invokeMethod(server, f, Qt::BlockingQueuedConnection); }
    bool listen()
    {
        bool listening = false;
        // Capturing by reference works here because call returns only after the lambda has run.
        call([&] { listening = server->listen(); });
        return listening;
    }
    QString url()
    {
        QString address;
        call([&] { address = server->url(); });
        return address;
    }
    QList<LoopbackHttpServer::Request> requests()
    {
        QList<LoopbackHttpServer::Request> seen;
        call([&] { seen = server->requests(); });
        return seen;
    }
    // method and path of every request, "GET /a/b".
    QStringList requestLines()
    {
        QStringList lines;
        for (const LoopbackHttpServer::Request& request : requests())
            lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        return lines;
    }

    // Public so that route setup written inside call lambdas can reach the server. It is touched
    // only through call, on the server's own thread.
    LoopbackHttpServer* server;

private:
    QThread thread;
};

// One response shape for successes and refusals alike: the given status, 200 when none is given,
// and a JSON content type. setSecrets also uses it for the 403 Status body.
LoopbackHttpServer::Response json(const QByteArray& body, int status = 200)
{
    LoopbackHttpServer::Response response;
    response.status = status;
    response.body = body;
    response.headers = {{"Content-Type", "application/json"}};
    return response;
}

// Just enough of a Kubernetes API server for the real kubectl, which finds
// it through a kubeconfig of the test's own: the discovery documents, the
// Secrets of namespace "prod" and their deletion. One loopback server per
// context named, the first of them kubectl's current context.
class KubeApi
{
public:
    // The real kubectl goes on the stand-ins' search path, recorded.
    // KUBECONFIG names the file at once; with writeNow false it is written
    // only by writeConfig(), as a kubeconfig made after the program started.
    KubeApi(const QString& home, FakeTools& fakes, const QStringList& contexts = {QStringLiteral("loopback-ctx")},
            bool writeNow = true)
    {
        const QString real =
            QStandardPaths::findExecutable(kubectl, {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
        hasKubectl = !real.isEmpty();
        realKubectl = real;
        if (hasKubectl)
            fakes.recordReal(kubectl, real);
        QString clusters, contextList;
        // listening starts true and is ANDed with each server's listen. Writing listen first makes
        // every server listen even after an earlier one has failed.
        listening = true;
        for (const QString& context : contexts) {
            servers.push_back(std::make_unique<ServerThread>());
            ServerThread& server = *servers.back();
            // The discovery documents kubectl fetches before it acts on Secrets. Routes for the
            // Secrets themselves come later from setSecrets and allowDelete, so until then a
            // request for Secrets meets no route.
            server.call([&server] {
                LoopbackHttpServer* s = server.server;
                s->route("GET", QStringLiteral("/version"), json(R"({"major":"1","minor":"32","gitVersion":"v1.32.0"})"));
                s->route("GET", QStringLiteral("/api"), json(R"({"kind":"APIVersions","versions":["v1"],)"
                                                             R"("serverAddressByClientCIDRs":[]})"));
                s->route("GET", QStringLiteral("/apis"), json(R"({"kind":"APIGroupList","apiVersion":"v1","groups":[]})"));
                s->route("GET", QStringLiteral("/api/v1"),
                         json(R"({"kind":"APIResourceList","groupVersion":"v1","resources":[{"name":"secrets",)"
                              R"("singularName":"secret","namespaced":true,"kind":"Secret",)"
                              R"("verbs":["create","delete","get","list"]}]})"));
            });
            listening = server.listen() && listening;
            // Each context gets a cluster of its own name with "-cluster" added, pointing at its
            // own server. For {"near","far"} that gives near-cluster and far-cluster, and
            // current-context becomes "near", the first name.
            clusters += QStringLiteral("- name: %1-cluster\n  cluster: {server: \"%2\"}\n").arg(context, server.url());
            contextList += QStringLiteral("- name: %1\n  context: {cluster: %1-cluster, user: nobody}\n").arg(context);
        }
        kubeconfig = home + QStringLiteral("/kubeconfig");
        // Every context uses the one user "nobody", who carries no credentials, since the loopback
        // servers ask for none.
        config = QStringLiteral("apiVersion: v1\nkind: Config\nclusters:\n%1contexts:\n%2"
                                "current-context: %3\nusers:\n- name: nobody\n  user: {}\n")
                     .arg(clusters, contextList, contexts.value(0))
                     .toUtf8();
        // With writeNow false no file exists yet, but KUBECONFIG already names its path, so the
        // tab first meets a missing kubeconfig.
        if (writeNow)
            writeConfig();
        // KUBECONFIG stays set for as long as this object lives and is restored when it goes, at
        // the end of the test function.
        env = std::make_unique<ScopedEnv>("KUBECONFIG", QFile::encodeName(kubeconfig));
    }
    bool writeConfig() { return writeFile(kubeconfig, config); }
    // The kubeconfig's text, as writeConfig writes it.
    QByteArray text() const { return config; }
    // What a user types in a terminal: the real kubectl on the same kubeconfig.
    ToolRunner::Result kubectlConfig(const QStringList& arguments) const
    {
        // Runs the real kubectl by its own path and not through the recording wrapper, so these
        // terminal-like calls add nothing to fakes' call counts. kubernetesNoCurrentContext counts
        // on this.
        return ToolRunner::run(realKubectl, QStringList{QStringLiteral("config")} + arguments);
    }
    // The server of the context given by its place in the list.
    ServerThread& cluster(int index = 0) { return *servers.at(index); }
    // The Secrets listed in "prod" (a JSON array of Secret objects), or the
    // status the server refuses the list with; on every server.
    void setSecrets(const QByteArray& items, int status = 200)
    {
        // With 200, items is wrapped in a SecretList. Any other status sends items as the whole
        // body, as the Forbidden Status in kubernetesList_data does.
        const QByteArray body = status == 200 ? R"({"kind":"SecretList","apiVersion":"v1","metadata":{},"items":)" + items + "}"
                                              : items;
        // Every server gets the same route, so whichever context kubectl reaches answers the same
        // list. Tests tell the servers apart only by the requests they record.
        for (auto& server : servers) {
            ServerThread* thread = server.get();
            thread->call([thread, body, status] {
                thread->server->route("GET", QStringLiteral("/api/v1/namespaces/prod/secrets"), json(body, status));
            });
        }
    }
    void allowDelete(const QString& name)
    {
        // A Success Status for deleting exactly this name. The route is set per name, so deleting
        // any other name meets no route.
        const QByteArray body = R"({"kind":"Status","apiVersion":"v1","status":"Success","details":{"name":")"
                                + name.toUtf8() + R"(","kind":"secrets"}})";
        for (auto& server : servers) {
            ServerThread* thread = server.get();
            thread->call([thread, name, body] {
                thread->server->route("DELETE", QStringLiteral("/api/v1/namespaces/prod/secrets/") + name, json(body));
            });
        }
    }

    // False when no kubectl was found. Every test that builds a KubeApi checks this and skips.
    bool hasKubectl = false;
    QString realKubectl;
    // True only when every context's server is listening.
    bool listening = false;
    // The kubeconfig's path, which KUBECONFIG names and writeConfig writes to.
    QString kubeconfig;

private:
    // One server per context, in the order of the context names, so cluster(i) is the i-th
    // context's server. The servers are held by pointer because ServerThread owns a QThread and
    // cannot be moved when the vector grows.
    std::vector<std::unique_ptr<ServerThread>> servers;
    std::unique_ptr<ScopedEnv> env;
    // The whole kubeconfig text, built once, so writeConfig and text always give the same bytes.
    QByteArray config;
};

// Two docker engines, each holding the secret "shared-token": loopback
// engines that docker's own client, recorded, speaks to, or the stand-in's
// answer and the two addresses given. program is the docker to type
// commands with; empty when docker's own client is wanted and not here.
struct DockerEngines
{
    QString program;
    std::vector<std::unique_ptr<ServerThread>> engines;
    QStringList endpoints;
};

void setUpDockerEngines(bool realDocker, FakeTools& fakes, DockerEngines& set, const QString& first,
                        const QString& second)
{
    if (!realDocker) {
        set.program = fakes.binDir() + QStringLiteral("/docker");
        fakes.answer(docker, "ID                          NAME           DRIVER    CREATED         UPDATED\n"
                             "6697bflskwj1998km1gnnjr38   shared-token             2 days ago      2 days ago\n");
        set.endpoints = {first, second};
        return;
    }
    // An empty result returns with an empty program, and the caller turns that into a skip.
    set.program = QStandardPaths::findExecutable(docker, {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")});
    if (set.program.isEmpty())
        return;
    fakes.recordReal(docker, set.program);
    for (int i = 0; i < 2; ++i) {
        set.engines.push_back(std::make_unique<ServerThread>());
        ServerThread* engine = set.engines.back().get();
        engine->call([engine] {
            LoopbackHttpServer* s = engine->server;
            LoopbackHttpServer::Response ping;
            ping.body = "OK";
            ping.headers = {{"Api-Version", "1.41"}, {"Content-Type", "text/plain"}};
            // docker's client pings first. The ping answers with Api-Version 1.41, and the secret
            // routes below carry that version in their paths.
            s->route("HEAD", QStringLiteral("/_ping"), ping);
            s->route("GET", QStringLiteral("/_ping"), ping);
            s->route("GET", QStringLiteral("/v1.41/secrets"),
                     json(R"([{"ID":"6697bflskwj1998km1gnnjr38","Version":{"Index":11},)"
                          R"("CreatedAt":"2024-01-01T00:00:00Z","UpdatedAt":"2024-01-01T00:00:00Z",)"
                          R"("Spec":{"Name":"shared-token","Labels":{}}}])"));
            // The deletion answers 204 with no body.
            s->route("DELETE", QStringLiteral("/v1.41/secrets/shared-token"), 204, {});
        });
        // On failure this returns only from the helper, so callers check QTest::currentTestFailed
        // before going on.
        QVERIFY(engine->listen());
        set.endpoints << engine->url().replace(QStringLiteral("http://"), QStringLiteral("tcp://"));
    }
}

// A real podman engine of the test's own: "podman system service" on a
// local socket, over a store in a folder of its own, ended by the test.
class PodmanService
{
public:
    explicit PodmanService(const QString& podman)
        : dir(QDir::tempPath() + QStringLiteral("/ot-pod-XXXXXX"))
    {
        const QString storage = dir.filePath(QStringLiteral("storage.conf"));
        const QString engine = dir.filePath(QStringLiteral("engine.conf"));
        // The vfs storage driver, with the graph and run roots inside the service's own folder, so
        // the machine's container store is never touched.
        writeFile(storage, QStringLiteral("[storage]\ndriver = \"vfs\"\ngraphroot = \"%1/graph\"\nrunroot = \"%1/run\"\n")
                               .arg(dir.path())
                               .toUtf8());
        writeFile(engine, QStringLiteral("[engine]\ntmp_dir = \"%1/tmp\"\n").arg(dir.path()).toUtf8());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The service's environment is the runner's own without these two variables, plus the
        // folder's storage and engine configuration files.
        for (const char* name : {"CONTAINER_HOST", "CONTAINER_CONNECTION"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("CONTAINERS_STORAGE_CONF"), storage);
        environment.insert(QStringLiteral("CONTAINERS_CONF"), engine);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --time=0 keeps the service running with no idle timeout until the destructor ends it. It
        // listens on the unix socket inside the folder.
        process.start(podman, {QStringLiteral("system"), QStringLiteral("service"), QStringLiteral("--time=0"), uri()});
    }
    ~PodmanService()
    {
        // Ends the service, allowing it up to 15 seconds.
        endProcess(process, 15000);
    }
    QString socket() const { return dir.filePath(QStringLiteral("api.sock")); }
    QString uri() const { return QStringLiteral("unix://") + socket(); }
    // Waits up to a minute for the socket file to appear or for the process to stop, then answers
    // true only if the process is still running. A service that exits early ends the wait at once
    // with false instead of using up the minute.
    bool ready()
    {
        return QTest::qWaitFor([this] { return QFileInfo(socket()).exists() || process.state() == QProcess::NotRunning; },
                               60000)
               && process.state() == QProcess::Running;
    }

private:
    // Declared before process, so the folder exists before the service starts and outlives it when
    // the object is destroyed.
    QTemporaryDir dir;
    QProcess process;
};

} // namespace

void DevOpsContainersTest::init()
{
    home = std::make_unique<TestHome>();
    // This machine carries kubectl and docker of its own, which must never
    // run here: the search path holds only what each test puts on it.
    fakes = std::make_unique<FakeTools>(false);
    // These utilities are linked in as the real ones because the search path holds nothing else.
    // The hook in kubernetesDeleteWhileContextsArrive uses sleep, for one.
    for (const char* tool : {"which", "cat", "dirname", "readlink", "basename", "sleep"})
        fakes->linkReal(QString::fromLatin1(tool));
    fakes->install(kubectl);
    // docker's contexts live in ~/.docker of the test's home.
    fakes->install(docker, docker);
    // The names file goes to the temporary folder: one of the test's own.
    temp = std::make_unique<QTemporaryDir>();
    tmpdir = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(temp->path()));
}

void DevOpsContainersTest::cleanup()
{
    // Deferred deletions run first, such as windows closed with delete-on-close. They go before
    // the folders and the environment they may still use are removed, which then happens in the
    // reverse of init's order.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tmpdir.reset();
    temp.reset();
    fakes.reset();
    home.reset();
}

void DevOpsContainersTest::kubernetesContexts_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<QStringList>("contexts");
    QTest::addColumn<QStringList>("lines");   // after the detection line
    // The output's lines are trimmed, the blank line is dropped and the repeated "prod" is kept,
    // giving prod, staging, prod.
    QTest::newRow("trimmed, duplicates kept") << true << QByteArray("prod\n  staging  \n\nprod\n") << 0 << false
                                              << QStringList{"prod", "staging", "prod"} << QStringList{};
    QTest::newRow("none") << true << QByteArray() << 0 << false << QStringList{} << QStringList{};
    QTest::newRow("kubectl fails") << true << QByteArray() << 1 << false << QStringList{}
                                   << QStringList{QString::fromUtf8("k8s: could not list the kubeconfig contexts "
                                                                    "\u2014 error: unreadable kubeconfig")};
    QTest::newRow("kubectl hangs") << true << QByteArray() << 0 << true << QStringList{}
                                   << QStringList{QString::fromUtf8("k8s: could not list the kubeconfig contexts "
                                                                    "\u2014 kubectl timed out after 1500 ms")};
    QTest::newRow("no kubectl: nothing runs") << false << QByteArray() << 0 << false << QStringList{}
                                              << QStringList{};
}

// The context list is filled once the tab is first shown, without holding
// it up; a failure is told, a missing kubectl only by the detection line.
void DevOpsContainersTest::kubernetesContexts()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(bool, hangs);
    QFETCH(QStringList, contexts);
    QFETCH(QStringList, lines);
    if (!present)
        QVERIFY(QFile::remove(fakes->binDir() + QStringLiteral("/kubectl")));
    // Standard error is scripted only for a failing exit, and it becomes the reason in the failure
    // line.
    fakes->answer(kubectl, output, exitCode, exitCode ? QByteArray("error: unreadable kubeconfig\n") : QByteArray());
    if (hangs)
        fakes->setSleep(kubectl, 60);
    DevOpsSecretsTab tab;
    // Set before show, because the context listing starts when the tab is first shown.
    tab.toolTimeoutMs = 1500;
    tab.show();
    // The detection's line, then kubectl's context listing when it was found.
    QTRY_VERIFY(!logLines(tab).isEmpty());
    // The listing runs in the background. No QProcess left among the tab's children means it has
    // finished, answered, failed or timed out. The 20 seconds outlast the 1.5-second timeout.
    QTRY_VERIFY_WITH_TIMEOUT(tab.findChildren<QProcess*>().isEmpty(), 20000);
    QCOMPARE(logLines(tab).value(0), present ? QStringLiteral("DevOps tools detected: kubectl, docker")
                                             : QStringLiteral("DevOps tools detected: docker"));
    QCOMPARE(logLines(tab).mid(1), lines);
    // Exactly one kubectl run, "config get-contexts -o name", when kubectl is present, and none
    // when it is absent.
    QCOMPARE(fakes->callCount(kubectl), present ? 1 : 0);
    if (present)
        QCOMPARE(fakes->arguments(kubectl), (QStringList{"config", "get-contexts", "-o", "name"}));
    auto* selector = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    QStringList shown;
    for (int i = 0; i < selector->count(); ++i)
        shown << selector->itemText(i);
    QCOMPARE(shown, contexts);
    // The first fill chooses the first entry. With no entries nothing is chosen, so the index is
    // -1.
    QCOMPARE(selector->currentIndex(), contexts.isEmpty() ? -1 : 0);
    // Once kubectl has answered, failed or was not found, an empty box says
    // so rather than "detecting" for ever.
    QCOMPARE(selector->placeholderText(), contexts.isEmpty()
                                              ? QStringLiteral("No contexts in kubeconfig")
                                              : QStringLiteral("(detecting kubeconfig...)"));
}

void DevOpsContainersTest::kubernetesList_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("line");
    // Key names are joined with ", " in the order the data object gives them. A Secret with no
    // data shows an empty keys column.
    QTest::newRow("key names, never values")
        << QByteArray(R"([{"metadata":{"name":"db","namespace":"prod","creationTimestamp":"2024-01-01T00:00:00Z"},)"
                      R"("type":"Opaque","data":{"password":"aHVudGVyMg==","user.name":"YWRtaW4="}},)"
                      R"({"metadata":{"name":"site-tls","namespace":"prod","creationTimestamp":"2024-02-02T00:00:00Z"},)"
                      R"("type":"kubernetes.io/tls","data":{"tls.crt":"Y2VydA==","tls.key":"aHVudGVyMg=="}},)"
                      R"({"metadata":{"name":"empty","namespace":"prod","creationTimestamp":"2024-03-03T00:00:00Z"},)"
                      R"("type":"Opaque"}])")
        << 200
        << QStringList{"db|Opaque|password, user.name|2024-01-01T00:00:00Z",
                       "site-tls|kubernetes.io/tls|tls.crt, tls.key|2024-02-02T00:00:00Z",
                       "empty|Opaque||2024-03-03T00:00:00Z"}
        << "k8s: listed secrets in namespace prod in context loopback-ctx";
    QTest::newRow("no secrets") << QByteArray("[]") << 200 << QStringList{}
                                << "k8s: listed secrets in namespace prod in context loopback-ctx";
    // The quotes in the server's message in JSON's "\u0022" form: moc reads a
    // backslash and a quote inside a raw string as an escape.
    QTest::newRow("refused by the cluster")
        << QByteArray(R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)"
                      R"("message":"secrets is forbidden: User \u0022nobody\u0022 cannot list resource \u0022secrets\u0022",)"
                      R"("reason":"Forbidden","code":403})")
        << 403 << QStringList{}
        << QString::fromUtf8("k8s: could not list secrets in namespace prod in context loopback-ctx \u2014 Error "
                             "from server (Forbidden): secrets is forbidden: User \"nobody\" cannot list resource \"secrets\"");
}

// The real kubectl against a loopback API server: its own rendering of the
// Secrets gives the table its rows, with the data's key names and never a
// value, base64 or decoded, on screen or in the log. With no context chosen
// the listing names kubectl's current context, asked first.
void DevOpsContainersTest::kubernetesList()
{
    QFETCH(QByteArray, items);
    QFETCH(int, status);
    QFETCH(QStringList, rows);
    QFETCH(QString, line);
    // Built before the tab, so KUBECONFIG names the test's file whenever the tab runs kubectl.
    KubeApi api(home->path(), *fakes);
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);
    api.setSecrets(items, status);

    DevOpsSecretsTab tab;
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    QCOMPARE(secrets->headerItem()->text(2), QStringLiteral("Data Keys"));
    // A stale row put in before listing must be gone afterwards, so the listing replaces the rows.
    // In the refused row no rows are expected either, so a failed listing also clears the old
    // ones.
    new QTreeWidgetItem(secrets, {QStringLiteral("stale")});
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    // The tab is not shown, so no context listing has run and no context is chosen. Call 1 asks
    // for kubectl's current context, and call 2, the listing, names it.
    QCOMPARE(fakes->arguments(kubectl, 1), (QStringList{"config", "current-context"}));
    // Only the first six words are compared. What follows "-o" is the output format the tab
    // chooses.
    QCOMPARE(fakes->arguments(kubectl, 2).mid(0, 6),
             (QStringList{"--context=loopback-ctx", "get", "secrets", "-n", "prod", "-o"}));
    QCOMPARE(::rows(secrets), rows);
    QCOMPARE(newLines(tab), QStringList{line});
    // The rows and the log are joined into one text so one search covers both. Each string below
    // must be absent from it, and QVERIFY2 names the one that was found.
    const QString shown = ::rows(secrets).join(QLatin1Char('\n')) + newLines(tab).join(QLatin1Char('\n'));
    for (const char* value : {"aHVudGVyMg", "hunter2", "YWRtaW4", "admin", "Y2VydA"})
        QVERIFY2(!shown.contains(QLatin1String(value)), value);
}

void DevOpsContainersTest::kubernetesCreate_data()
{
    // The prompts are answered in order. A prompt with no answer left in the list is never shown,
    // as the "empty name" row shows.
    QTest::addColumn<QStringList>("answers");   // "<cancel>" cancels that prompt
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QString>("line");          // empty: nothing runs
    // The value holds a quote and a backslash, so the test can check it reaches kubectl's standard
    // input as a JSON string unchanged.
    QTest::newRow("created") << QStringList{"S", "api-key", "qz \"quoted\\ value"} << 0 << QByteArray()
                             << "k8s: created secret S in namespace prod in context far";
    QTest::newRow("refused") << QStringList{"S", "api-key", "qz-refused"} << 1
                             << QByteArray("Error from server (Forbidden): forbidden\n")
                             << "k8s: failed to create secret S in namespace prod in context far: Error from server "
                                "(Forbidden): forbidden";
    // An empty name ends the action after the first prompt: no key or value is asked, and nothing
    // but the current-context call runs.
    QTest::newRow("empty name") << QStringList{""} << 0 << QByteArray() << "";
    QTest::newRow("value cancelled") << QStringList{"S", "k", "<cancel>"} << 0 << QByteArray() << "";
}

void DevOpsContainersTest::kubernetesCreate()
{
    QFETCH(QStringList, answers);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);
    QFETCH(QString, line);
    DevOpsSecretsTab tab;
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QSignalSpy reports(&tab, &DevOpsSecretsTab::logRequest);
    // No context chosen: kubectl names its current one before anything is
    // asked, and the Secret goes there.
    fakes->answer(kubectl, "far\n", 0, {}, 1);
    fakes->answer(kubectl, {}, exitCode, error, 2);
    ModalDriver driver;
    driver.answerInOrder(answers);
    clickButton(kubernetesPage(tab), QStringLiteral("Create Secret..."));
    // Every scripted answer was used, so no prompt that was expected was skipped.
    QCOMPARE(driver.pending(), 0);
    // The prompts shown are the first as many of the three as there are answers. For example, the
    // "empty name" row shows only "Secret name:".
    QCOMPARE(driver.texts, (QStringList{"Secret name:", "Key:", "Value:"}.mid(0, answers.size())));
    QCOMPARE(fakes->arguments(kubectl, 1), (QStringList{"config", "current-context"}));
    // Rows that end early ran only the current-context question and left no log line and no
    // report.
    if (line.isEmpty()) {
        QCOMPARE(fakes->callCount(kubectl), 1);
        QCOMPARE(newLines(tab), QStringList());
        QCOMPARE(reports.count(), 0);
        return;
    }
    const QString value = answers.at(2);
    // "-f -" makes kubectl read the manifest from standard input, and the context comes before the
    // verb.
    QCOMPARE(fakes->arguments(kubectl), (QStringList{"--context=far", "create", "-f", "-", "-n", "prod"}));
    // If standard input is not valid JSON, fromJson gives a null document and object() is empty,
    // so every comparison below fails.
    const QJsonObject manifest = QJsonDocument::fromJson(fakes->standardInput(kubectl)).object();
    QCOMPARE(manifest.value(QStringLiteral("apiVersion")).toString(), QStringLiteral("v1"));
    QCOMPARE(manifest.value(QStringLiteral("kind")).toString(), QStringLiteral("Secret"));
    QCOMPARE(manifest.value(QStringLiteral("type")).toString(), QStringLiteral("Opaque"));
    QCOMPARE(manifest.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("name")).toString(),
             QStringLiteral("S"));
    // The value goes in stringData, so it is sent as typed and not base64-encoded.
    QCOMPARE(manifest.value(QStringLiteral("stringData")).toObject().toVariantMap(),
             (QVariantMap{{QStringLiteral("api-key"), value}}));
    QCOMPARE(newLines(tab), QStringList{line});
    QCOMPARE(reports.count(), 1);
    // A report carries the action, the Secret's name, whether it succeeded and the namespace. The
    // "refused" row reports false.
    QCOMPARE(reports.first(), (QVariantList{"k8s Create Secret", "S", exitCode == 0, "prod"}));
    // The value reaches kubectl on standard input only.
    for (const QString& argument : fakes->arguments(kubectl))
        QVERIFY(!argument.contains(QLatin1String("qz")));
    QVERIFY(!logLines(tab).join(QLatin1Char('\n')).contains(value));
}

void DevOpsContainersTest::kubernetesDelete()
{
    DevOpsSecretsTab tab;
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    QSignalSpy reports(&tab, &DevOpsSecretsTab::logRequest);

    // No current row: nothing asks, nothing runs.
    clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    QCOMPARE(fakes->callCount(kubectl), 0);

    // Call 1 names "near" as the current context. Call 2 lists "db" and a short "api" line that
    // carries only a name and a type.
    fakes->answer(kubectl, "near\n", 0, {}, 1);
    fakes->answer(kubectl, "db\tOpaque\ta \t2024-01-01T00:00:00Z\napi\tOpaque\n", 0, {}, 2);
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    secrets->setCurrentItem(secrets->topLevelItem(0));
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::No);
        clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
        QCOMPARE(driver.titles, QStringList{"Delete K8s Secret"});
        // No context was chosen: the one kubectl named when listing is the one.
        QCOMPARE(driver.texts, QStringList{"Delete secret 'db' from namespace prod in context near?"});
    }
    // Answering No runs nothing: the count stays at the two listing calls.
    QCOMPARE(fakes->callCount(kubectl), 2);

    // Call 3, the first delete, is refused, and call 4, the second, succeeds.
    fakes->answer(kubectl, {}, 1, "Error from server (Forbidden): forbidden\n", 3);
    fakes->answer(kubectl, {}, 0, {}, 4);
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        driver.pressButton(QMessageBox::Yes);
        clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
        // No current-context call comes before the delete: the row's listed context, "near", is
        // reused, so the delete is call 3.
        QCOMPARE(fakes->arguments(kubectl, 3),
                 (QStringList{"--context=near", "delete", "secret", "-n", "prod", "--", "db"}));
        QCOMPARE(::rows(secrets).size(), 2);   // refused: the Secret and its row stay
        // The refused row is still current, so the second click deletes "db" again. This time it
        // succeeds and its row is removed.
        clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    }
    QCOMPARE(::rows(secrets), QStringList{"api|Opaque||"});
    QCOMPARE(newLines(tab), (QStringList{"k8s: listed secrets in namespace prod in context near",
                                         "k8s: failed to delete secret db from namespace prod in context near: Error "
                                         "from server (Forbidden): forbidden",
                                         "k8s: deleted secret db from namespace prod in context near"}));
    // One report for each attempt, first the failure and then the success, both for namespace
    // prod.
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.at(0), (QVariantList{"k8s Delete Secret", "db", false, "prod"}));
    QCOMPARE(reports.at(1), (QVariantList{"k8s Delete Secret", "db", true, "prod"}));
}

// The name goes after "--": the real kubectl asks the cluster to delete a
// Secret of that name even when it begins with "-".
void DevOpsContainersTest::kubernetesDeleteNameAfterDoubleDash()
{
    KubeApi api(home->path(), *fakes);
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);
    api.setSecrets(R"([{"metadata":{"name":"-A","namespace":"prod","creationTimestamp":"2024-01-01T00:00:00Z"},)"
                   R"("type":"Opaque"}])");
    api.allowDelete(QStringLiteral("-A"));

    DevOpsSecretsTab tab;
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(newLines(tab), QStringList{"k8s: listed secrets in namespace prod in context loopback-ctx"});
    QCOMPARE(::rows(secrets), QStringList{"-A|Opaque||2024-01-01T00:00:00Z"});
    secrets->setCurrentItem(secrets->topLevelItem(0));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    // The DELETE must reach the cluster with "-A" as the Secret's name. If it does not, the
    // server's whole request list is printed.
    QVERIFY2(api.cluster().requestLines().contains(QStringLiteral("DELETE /api/v1/namespaces/prod/secrets/-A")),
             qPrintable(api.cluster().requestLines().join(QLatin1Char('\n'))));
    // The first line is the listing's, so the deletion's line is the second.
    QCOMPARE(newLines(tab).value(1),
             QStringLiteral("k8s: deleted secret -A from namespace prod in context loopback-ctx"));
    QCOMPARE(secrets->topLevelItemCount(), 0);
}

// Two clusters, the second context not kubectl's current one: chosen in
// the box, it is the only cluster List and Delete reach, and the question
// names it. Choosing another context drops the rows listed in the first.
void DevOpsContainersTest::kubernetesChosenContext()
{
    // Two clusters: "near" is kubectl's current context and "far" is the other.
    KubeApi api(home->path(), *fakes, {QStringLiteral("near"), QStringLiteral("far")});
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);
    api.setSecrets(R"([{"metadata":{"name":"db","namespace":"prod","creationTimestamp":"2024-01-01T00:00:00Z"},)"
                   R"("type":"Opaque"}])");
    api.allowDelete(QStringLiteral("db"));

    DevOpsSecretsTab tab;
    // Showing the tab starts the context listing that fills the box.
    tab.show();
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 2, 20000);
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    // Only Secret requests, so kubectl's discovery requests do not count.
    const auto requests = [&api](int cluster) {
        QStringList lines;
        for (const QString& line : api.cluster(cluster).requestLines()) {
            if (line.contains(QLatin1String("/secrets")))
                lines << line;
        }
        return lines;
    };

    // Choosing a context empties the table before anything is listed in it. Each listing then
    // reaches only the chosen context's cluster, so each server sees exactly one GET.
    for (const QString& chosen : {QStringLiteral("near"), QStringLiteral("far")}) {
        contexts->setCurrentIndex(contexts->findText(chosen));
        QCOMPARE(secrets->topLevelItemCount(), 0);
        clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
        QCOMPARE(::rows(secrets), QStringList{"db|Opaque||2024-01-01T00:00:00Z"});
    }
    // The last listing named "far" itself, and not kubectl's current context.
    QCOMPARE(fakes->arguments(kubectl).value(0), QStringLiteral("--context=far"));
    QCOMPARE(requests(0), QStringList{"GET /api/v1/namespaces/prod/secrets"});
    QCOMPARE(requests(1), QStringList{"GET /api/v1/namespaces/prod/secrets"});

    secrets->setCurrentItem(secrets->topLevelItem(0));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    QCOMPARE(driver.texts, QStringList{"Delete secret 'db' from namespace prod in context far?"});
    // kubectl then waits for the Secret to be gone, asking the same server.
    QCOMPARE(requests(0), QStringList{"GET /api/v1/namespaces/prod/secrets"});
    // The DELETE went to "far"'s server. If not, its Secret requests are printed.
    QVERIFY2(requests(1).contains(QStringLiteral("DELETE /api/v1/namespaces/prod/secrets/db")),
             qPrintable(requests(1).join(QLatin1Char('\n'))));
    QCOMPARE(logLines(tab).constLast(), QStringLiteral("k8s: deleted secret db from namespace prod in context far"));

    // Choosing the other context again: the rows of "far" go.
    contexts->setCurrentIndex(contexts->findText(QStringLiteral("near")));
    QCOMPARE(secrets->topLevelItemCount(), 0);
}

// The Secrets' requests of one cluster, "DELETE /api/v1/...": the discovery
// requests left out.
static QStringList secretRequests(KubeApi& api, int cluster, const char* method = "")
{
    QStringList lines;
    for (const QString& line : api.cluster(cluster).requestLines()) {
        if (line.contains(QLatin1String("/secrets")) && line.startsWith(QLatin1String(method)))
            lines << line;
    }
    return lines;
}

// A row keeps the namespace it was listed in: typed over afterwards, the
// field does not move its Secret's deletion elsewhere, and the question and
// the log name where it happened.
void DevOpsContainersTest::kubernetesDeleteWhereListed()
{
    KubeApi api(home->path(), *fakes);
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);
    api.setSecrets(R"([{"metadata":{"name":"db-creds","namespace":"prod","creationTimestamp":"2024-01-01T00:00:00Z"},)"
                   R"("type":"Opaque"}])");
    api.allowDelete(QStringLiteral("db-creds"));

    DevOpsSecretsTab tab;
    QSignalSpy reports(&tab, &DevOpsSecretsTab::logRequest);
    auto* nameSpace = tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"));
    nameSpace->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(secrets->topLevelItemCount(), 1);
    secrets->setCurrentItem(secrets->topLevelItem(0));
    // The namespace field is changed after listing. Delete still uses the row's namespace, prod.
    nameSpace->setText(QStringLiteral("staging"));

    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    QCOMPARE(driver.texts,
             QStringList{"Delete secret 'db-creds' from namespace prod in context loopback-ctx?"});
    // Exactly one DELETE, on prod's path, and none in staging.
    QCOMPARE(secretRequests(api, 0, "DELETE"), QStringList{"DELETE /api/v1/namespaces/prod/secrets/db-creds"});
    QCOMPARE(logLines(tab).constLast(),
             QStringLiteral("k8s: deleted secret db-creds from namespace prod in context loopback-ctx"));
    QCOMPARE(reports.size(), 1);
    // The report's namespace is prod too, not the field's staging.
    QCOMPARE(reports.first(), (QVariantList{"k8s Delete Secret", "db-creds", true, "prod"}));
    QCOMPARE(secrets->topLevelItemCount(), 0);
}

// The kubeconfig's contexts are listed in the background, and the list may
// land while the Delete question is open: filling the box clears the table,
// the asked-about row with it. Yes then deletes the Secret the question
// named, once, where it said, and nothing freed is touched.
void DevOpsContainersTest::kubernetesDeleteWhileContextsArrive()
{
    KubeApi api(home->path(), *fakes, {QStringLiteral("near"), QStringLiteral("far")});
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);
    api.setSecrets(R"([{"metadata":{"name":"db","namespace":"prod","creationTimestamp":"2024-01-01T00:00:00Z"},)"
                   R"("type":"Opaque"}])");
    api.allowDelete(QStringLiteral("db"));
    // kubectl's first run, "config get-contexts", waits for the test's word,
    // as a large kubeconfig on a busy machine keeps it waiting.
    const QString gate = home->path() + QStringLiteral("/contexts-may-answer");
    // The hook applies only to call 1. It waits in a loop until the gate file exists, then runs
    // the real kubectl with the recorded standard input. Later calls run the real kubectl with no
    // wait.
    fakes->setHook(kubectl,
                   QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done; exec '%2' \"$@\" < \"$FAKE_STDIN\"")
                       .arg(gate, api.realKubectl),
                   1);

    DevOpsSecretsTab tab;
    tab.show();
    // The background context listing has started and is held at the gate.
    QTRY_COMPARE_WITH_TIMEOUT(fakes->callCount(kubectl), 1, 20000);
    QCOMPARE(fakes->arguments(kubectl, 1), (QStringList{"config", "get-contexts", "-o", "name"}));
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    // The box is still empty because that listing has not answered.
    QCOMPARE(contexts->count(), 0);
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    // Listing goes ahead while the context listing waits. With no context chosen, it names
    // kubectl's current context, "near".
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(secrets->topLevelItemCount(), 1);
    secrets->setCurrentItem(secrets->topLevelItem(0));

    ModalDriver driver;
    // Raised so the driver does not give up while the handler below waits up to 20 seconds with
    // the question open.
    driver.answerTimeoutMs = 30000;
    // Runs while the Delete question is open. It opens the gate, waits for both contexts to
    // arrive, checks that the fill has emptied the table, and only then answers Yes.
    driver.enqueueFor<QMessageBox>([&](QMessageBox* box) {
        QVERIFY(writeFile(gate, {}));
        QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 2, 20000);
        QCOMPARE(secrets->topLevelItemCount(), 0);
        box->button(QMessageBox::Yes)->click();
    });
    clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    // The handler ran, so the question did open and was answered.
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts, QStringList{"Delete secret 'db' from namespace prod in context near?"});
    // Listed in kubectl's current context, "near": deleted there alone.
    QCOMPARE(secretRequests(api, 0, "DELETE"), QStringList{"DELETE /api/v1/namespaces/prod/secrets/db"});
    // The other cluster saw no Secret request at all.
    QCOMPARE(secretRequests(api, 1), QStringList());
    QCOMPARE(logLines(tab).constLast(),
             QStringLiteral("k8s: deleted secret db from namespace prod in context near"));
}

void DevOpsContainersTest::kubernetesDeleteAfterContextSwitch_data()
{
    QTest::addColumn<bool>("chosen");            // b-prod chosen in the box; else the box is empty
    QTest::addColumn<QStringList>("terminal");   // "kubectl config ..." between List and Delete
    QTest::addColumn<bool>("deletes");
    QTest::addColumn<QStringList>("contextsAfter");
    // A terminal command that changes kubectl's current context but leaves b-prod in the
    // kubeconfig.
    const QStringList use{"use-context", "a-dev"};
    // A terminal command that removes the listed context from the kubeconfig.
    const QStringList removed{"delete-context", "b-prod"};
    QTest::newRow("box empty (kubeconfig made after the tab was shown), use-context")
        << false << use << true << QStringList{"a-dev", "b-prod"};
    QTest::newRow("box empty, the listed context deleted") << false << removed << false << QStringList{"a-dev"};
    QTest::newRow("context chosen, use-context") << true << use << true << QStringList{"a-dev", "b-prod"};
    QTest::newRow("context chosen, the listed context deleted") << true << removed << false << QStringList{"a-dev"};
}

// Two clusters, a-dev on server A and b-prod on server B, kubectl's current
// context b-prod when List runs. The user switches or deletes the context
// in a terminal before Delete: the DELETE reaches B, where the row came
// from, and nothing else; with the context gone it reaches nothing and the
// log says why. The box follows the kubeconfig, made after the start or
// changed in a terminal.
void DevOpsContainersTest::kubernetesDeleteAfterContextSwitch()
{
    QFETCH(bool, chosen);
    QFETCH(QStringList, terminal);
    QFETCH(bool, deletes);
    QFETCH(QStringList, contextsAfter);
    // The kubeconfig is written at once only when a context is to be chosen. Otherwise it is
    // written after the tab has found none.
    KubeApi api(home->path(), *fakes, {QStringLiteral("a-dev"), QStringLiteral("b-prod")}, chosen);
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);
    api.setSecrets(R"([{"metadata":{"name":"api-token","namespace":"prod","creationTimestamp":"2024-01-01T00:00:00Z"},)"
                   R"("type":"Opaque"}])");
    api.allowDelete(QStringLiteral("api-token"));
    // b-prod becomes kubectl's current context before the tab starts.
    if (chosen)
        QVERIFY(api.kubectlConfig({QStringLiteral("use-context"), QStringLiteral("b-prod")}).succeeded());

    DevOpsSecretsTab tab;
    // Kept short so a change to the kubeconfig is read again soon. kubernetesContextsReadAgain
    // sets it to an hour so that only showing the page reads again.
    tab.kubeconfigSettleMs = 50;
    // The Kubernetes page is the one shown, so showing the tab reads its contexts.
    tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"))->setCurrentIndex(2);
    tab.show();
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    const auto entries = [contexts] {
        QStringList names;
        for (int i = 0; i < contexts->count(); ++i)
            names << contexts->itemText(i);
        return names;
    };
    if (chosen) {
        QTRY_COMPARE_WITH_TIMEOUT(entries(), (QStringList{"a-dev", "b-prod"}), 20000);
        // b-prod, the second entry, is chosen in the box.
        contexts->setCurrentIndex(1);
    } else {
        // Waits until the first reading has ended with an empty box. Only then are the kubeconfig
        // written and b-prod made current, so listing happens before the box catches up.
        QTRY_COMPARE_WITH_TIMEOUT(contexts->placeholderText(), QStringLiteral("No contexts in kubeconfig"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(tab.findChildren<QProcess*>().isEmpty(), 20000);
        QVERIFY(api.writeConfig());
        QVERIFY(api.kubectlConfig({QStringLiteral("use-context"), QStringLiteral("b-prod")}).succeeded());
        // Listed before the box has caught up: kubectl's current context.
        QCOMPARE(contexts->count(), 0);
    }
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(::rows(secrets), QStringList{"api-token|Opaque||2024-01-01T00:00:00Z"});
    // Listing reached only b-prod's server.
    QCOMPARE(secretRequests(api, 0), QStringList());
    QCOMPARE(secretRequests(api, 1), QStringList{"GET /api/v1/namespaces/prod/secrets"});
    QCOMPARE(logLines(tab).constLast(), QStringLiteral("k8s: listed secrets in namespace prod in context b-prod"));

    // The terminal command runs after listing and before Delete. Its standard error is printed if
    // it fails.
    const ToolRunner::Result typed = api.kubectlConfig(terminal);
    QVERIFY2(typed.succeeded(), typed.stdErr.constData());
    secrets->setCurrentItem(secrets->topLevelItem(0));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(kubernetesPage(tab), QStringLiteral("Delete"));
    QCOMPARE(driver.pending(), 0);
    // Both rows ask about b-prod, where the row came from, whatever kubectl's current context is
    // now.
    QCOMPARE(driver.texts, QStringList{"Delete secret 'api-token' from namespace prod in context b-prod?"});
    // Server A, reached by the a-dev context, never saw a Secret request.
    QCOMPARE(secretRequests(api, 0), QStringList());
    QCOMPARE(secretRequests(api, 1, "DELETE"),
             deletes ? QStringList{"DELETE /api/v1/namespaces/prod/secrets/api-token"} : QStringList());
    const QString last = logLines(tab).constLast();
    if (deletes) {
        QCOMPARE(last, QStringLiteral("k8s: deleted secret api-token from namespace prod in context b-prod"));
    } else {
        // With the context gone, kubectl's own refusal is logged after the failure line.
        QVERIFY2(last.startsWith(QStringLiteral("k8s: failed to delete secret api-token from namespace prod in "
                                                "context b-prod: "))
                     && last.contains(QLatin1String("context \"b-prod\" does not exist")),
                 qPrintable(last));
    }
    // The box follows the kubeconfig. A use-context leaves both entries, and a delete-context
    // leaves only a-dev.
    QTRY_COMPARE_WITH_TIMEOUT(entries(), contextsAfter, 20000);
}

// No context chosen and none current in the kubeconfig: kubectl would fall
// back to a server of its own guessing. Nothing is listed, and the log says why.
void DevOpsContainersTest::kubernetesNoCurrentContext()
{
    KubeApi api(home->path(), *fakes, {QStringLiteral("a-dev")});
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    // Removes the current context from the kubeconfig while a-dev stays defined.
    QVERIFY(api.kubectlConfig({QStringLiteral("unset"), QStringLiteral("current-context")}).succeeded());
    DevOpsSecretsTab tab;
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    // The only run is the failing current-context question. No listing runs against a server that
    // kubectl would choose on its own.
    QCOMPARE(fakes->callCount(kubectl), 1);
    QCOMPARE(newLines(tab),
             QStringList{QString::fromUtf8("k8s: could not list secrets in prod \u2014 no context is chosen and kubectl "
                                           "names no current context (error: current-context is not set)")});
    // The server saw no Secret request.
    QCOMPARE(secretRequests(api, 0), QStringList());
}

// The box is read again each time the page is shown and when the kubeconfig
// changes: the choice, and the rows listed in it, stay while its context is
// there; a choice that is gone takes its rows with it, and nothing is chosen
// in its place.
void DevOpsContainersTest::kubernetesContextsReadAgain()
{
    const QString kubeconfig = home->path() + QStringLiteral("/kubeconfig");
    ScopedEnv env("KUBECONFIG", QFile::encodeName(kubeconfig));
    // Call 1, the first context listing, answers "near" alone. Call 2 is the listing in near.
    // Every later call answers "near" and "far".
    fakes->answer(kubectl, "near\n", 0, {}, 1);
    fakes->answer(kubectl, "db\tOpaque\t\t2024-01-01T00:00:00Z\n", 0, {}, 2);
    fakes->answer(kubectl, "near\nfar\n");
    DevOpsSecretsTab tab;
    // Only showing the page reads the box again until the watch is wanted.
    tab.kubeconfigSettleMs = 3600 * 1000;
    tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"))->setCurrentIndex(2);
    tab.show();
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    // The first reading has filled the box with "near", which is chosen.
    QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 1, 20000);
    clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
    QTreeWidget* secrets = tree(tab, "k8sSecrets");
    QCOMPARE(secrets->topLevelItemCount(), 1);

    // Hiding and showing the tab again is what starts the second reading.
    tab.hide();
    tab.show();
    QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 2, 20000);
    QCOMPARE(fakes->arguments(kubectl), (QStringList{"config", "get-contexts", "-o", "name"}));
    // The choice stays "near" because that context is still there, and so does its listed row.
    QCOMPARE(contexts->currentText(), QStringLiteral("near"));
    QCOMPARE(secrets->topLevelItemCount(), 1);

    // A kubeconfig written after the start: the box reads it again.
    const int calls = fakes->callCount(kubectl);
    // Later readings answer "far" alone, so "near" is gone.
    fakes->answer(kubectl, "far\n");
    // Short again, so the watch reads the new file soon.
    tab.kubeconfigSettleMs = 10;
    // The kubeconfig appears after the start, and the watch reads it again.
    QVERIFY(writeFile(kubeconfig, "apiVersion: v1\nkind: Config\n"));
    QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 1, 20000);
    QCOMPARE(fakes->callCount(kubectl), calls + 1);
    // Nothing is chosen in place of the context that has gone.
    QCOMPARE(contexts->currentIndex(), -1);
    QCOMPARE(logLines(tab).constLast(), QStringLiteral("k8s: the chosen context near is no longer in the kubeconfig; "
                                                       "no other context was chosen in its place"));
    QCOMPARE(secrets->topLevelItemCount(), 0);
}

void DevOpsContainersTest::kubernetesChosenContextOutlivesReadings_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("rewritten in two pieces") << "two pieces";
    QTest::newRow("deleted and made again") << "deleted";
    // kubectl refuses a first piece cut inside a line: the box stays as it was.
    QTest::newRow("first piece unreadable") << "unreadable";
}

// b-prod chosen, the second of two contexts, each on a loopback server of
// its own, with the real kubectl. Another program rewrites the kubeconfig
// in two pieces a second apart, or deletes it and makes it again: while
// b-prod is missing, the box shows no other context as chosen and Create
// runs no kubectl that acts; once the whole file is back, b-prod is chosen
// again and Create reaches its cluster alone.
void DevOpsContainersTest::kubernetesChosenContextOutlivesReadings()
{
    QFETCH(QString, how);
    KubeApi api(home->path(), *fakes, {QStringLiteral("a-dev"), QStringLiteral("b-prod")});
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    QVERIFY(api.listening);

    DevOpsSecretsTab tab;
    tab.kubeconfigSettleMs = 50;
    tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"))->setCurrentIndex(2);
    tab.show();
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    // Waits for both contexts to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 2, 20000);
    // The first fill chooses the first entry.
    QCOMPARE(contexts->currentText(), QStringLiteral("a-dev"));
    // b-prod becomes the choice that must survive the kubeconfig's changes.
    contexts->setCurrentIndex(1);
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))->setText(QStringLiteral("prod"));
    QStringList shown;   // every context the box shows as chosen from now on
    // Every millisecond the timer records each distinct text the box shows as chosen. It fires
    // only while the test processes events, which the QTRY waits below do.
    QTimer look;
    look.setInterval(1);
    connect(&look, &QTimer::timeout, &tab, [&] {
        if (!shown.contains(contexts->currentText()))
            shown << contexts->currentText();
    });
    look.start();
    // No QProcess among the tab's children means no context reading is running.
    const auto readingsDone = [&] { return tab.findChildren<QProcess*>().isEmpty(); };

    const QByteArray whole = api.text();
    // For "unreadable", the cut falls 16 characters into a-dev's context line, so the first piece
    // ends inside that line. Otherwise the cut falls just before b-prod's context entry, so the
    // first piece is a whole file whose contexts hold only a-dev.
    const qsizetype cut = how == QLatin1String("unreadable")
                              ? whole.indexOf("  context: {cluster: a-dev") + 16
                              : whole.indexOf("- name: b-prod\n  context:");
    QVERIFY(cut > 0);
    // The file is opened outside the branches so the second piece can be written to the same open
    // file. flush puts the first piece on disk for the watch to read.
    QFile file(api.kubeconfig);
    if (how == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(api.kubeconfig));
    } else {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(whole.left(cut)), cut);
        QVERIFY(file.flush());
    }
    if (how == QLatin1String("unreadable")) {
        // kubectl refuses the cut file, and the tab logs that. The box keeps b-prod as chosen.
        QTRY_VERIFY_WITH_TIMEOUT(logLines(tab).constLast().startsWith(
                                     QString::fromUtf8("k8s: could not list the kubeconfig contexts \u2014 error: ")),
                                 20000);
        QCOMPARE(contexts->currentText(), QStringLiteral("b-prod"));
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(logLines(tab).constLast(),
                                  QStringLiteral("k8s: the chosen context b-prod is no longer in the kubeconfig; no "
                                                 "other context was chosen in its place"),
                                  20000);
        // b-prod is missing, so nothing is chosen.
        QCOMPARE(contexts->currentIndex(), -1);
        ModalDriver driver;
        clickButton(kubernetesPage(tab), QStringLiteral("Create Secret..."));
        // Create is refused before any prompt, naming the missing context, and List is refused the
        // same way.
        QCOMPARE(driver.titles, QStringList());
        QCOMPARE(logLines(tab).constLast(),
                 QString::fromUtf8("k8s: cannot create a secret in prod \u2014 the chosen context b-prod is not in the "
                                   "kubeconfig now; choose a context"));
        clickButton(kubernetesPage(tab), QStringLiteral("List Secrets"));
        QCOMPARE(logLines(tab).constLast(),
                 QString::fromUtf8("k8s: could not list secrets in prod \u2014 the chosen context b-prod is not in the "
                                   "kubeconfig now; choose a context"));
    }
    // Every reading of the partial state must finish before the count is taken, so a later rise in
    // the count comes from the restored file.
    QTRY_VERIFY_WITH_TIMEOUT(readingsDone(), 20000);
    const int readings = fakes->callCount(kubectl);

    if (how == QLatin1String("deleted")) {
        QVERIFY(writeFile(api.kubeconfig, whole));
    } else {
        // The rest of the file is appended to the same open file and closed. For "deleted", the
        // whole file is written again.
        QCOMPARE(file.write(whole.mid(cut)), whole.size() - cut);
        file.close();
    }
    // A new reading has run, all readings have finished, and b-prod is chosen again.
    QTRY_VERIFY_WITH_TIMEOUT(fakes->callCount(kubectl) > readings && readingsDone()
                                 && contexts->currentText() == QLatin1String("b-prod"),
                             20000);
    // The "again" line appears only where b-prod was reported gone.
    if (how != QLatin1String("unreadable"))
        QVERIFY(logLines(tab).contains(QStringLiteral("k8s: the chosen context b-prod is in the kubeconfig again")));
    // Every kubectl call so far was a context reading, so the refused Create and List ran nothing.
    for (int call = 1; call <= fakes->callCount(kubectl); ++call)
        QCOMPARE(fakes->arguments(kubectl, call).mid(0, 2), (QStringList{"config", "get-contexts"}));

    // kubectl asks the cluster for its schema first: the one it asks is the
    // one it would create the Secret on.
    const qsizetype askedA = api.cluster(0).requests().size();
    const qsizetype askedB = api.cluster(1).requests().size();
    ModalDriver driver;
    driver.answerInOrder({QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v")});
    // The driver answers with the name, the key and the value.
    clickButton(kubernetesPage(tab), QStringLiteral("Create Secret..."));
    QVERIFY2(logLines(tab).constLast().contains(QLatin1String(" secret s in namespace prod in context b-prod")),
             qPrintable(logLines(tab).constLast()));
    QCOMPARE(fakes->arguments(kubectl).value(0), QStringLiteral("--context=b-prod"));
    // a-dev's server got no new request, while b-prod's did.
    QCOMPARE(api.cluster(0).requests().size(), askedA);
    QVERIFY(api.cluster(1).requests().size() > askedB);
    look.stop();
    // Only b-prod and the empty text of "nothing chosen" may have been shown. Anything left, such
    // as a-dev, fails the test.
    shown.removeAll(QStringLiteral("b-prod"));
    shown.removeAll(QString());
    QCOMPARE(shown, QStringList());
}

// No ~/.kube when the tab is first shown: the kubeconfig made there
// afterwards fills the box without the page being shown again.
void DevOpsContainersTest::kubernetesKubeconfigFolderMadeLater()
{
    // No file is written yet, and the kubeconfig text is kept for later.
    KubeApi api(home->path(), *fakes, {QStringLiteral("a-dev"), QStringLiteral("b-prod")}, false);
    if (!api.hasKubectl)
        QSKIP("kubectl is not on this machine");
    // With KUBECONFIG unset, kubectl reads its default file in .kube of the home. The test relies
    // on that folder being under this test's home.
    qunsetenv("KUBECONFIG");
    const QString folder = home->path() + QStringLiteral("/.kube");
    QVERIFY(!QFileInfo::exists(folder));
    DevOpsSecretsTab tab;
    tab.kubeconfigSettleMs = 50;
    tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"))->setCurrentIndex(2);
    tab.show();
    auto* contexts = tab.findChild<QComboBox*>(QStringLiteral("k8sContexts"));
    QTRY_COMPARE_WITH_TIMEOUT(contexts->placeholderText(), QStringLiteral("No contexts in kubeconfig"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(tab.findChildren<QProcess*>().isEmpty(), 20000);
    // One reading has run and found nothing.
    QCOMPARE(fakes->callCount(kubectl), 1);

    // The folder and the file are made while the tab is showing. The box fills without the page
    // being shown again and chooses the first entry.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/config"), api.text()));
    QTRY_COMPARE_WITH_TIMEOUT(contexts->count(), 2, 20000);
    QCOMPARE(contexts->currentText(), QStringLiteral("a-dev"));
}

void DevOpsContainersTest::engineConnection_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("connection");
    QTest::addColumn<QString>("connecting");   // the line before the listing; empty: none
    QTest::addColumn<QString>("source");
    // Local: docker's current context, named as docker names it.
    QTest::newRow("local ignores the host") << "docker" << "local" << "ops@10.0.0.5"
                                            << QStringList{"--context=default"} << "" << "context default";
    // The host's spaces are trimmed. The log names the typed host, while the listing line names
    // the -H address.
    QTest::newRow("ssh") << "docker" << "ssh" << "  ops@10.0.0.5 " << QStringList{"-H", "ssh://ops@10.0.0.5"}
                         << "docker: connecting to ops@10.0.0.5 via SSH..." << "ops@10.0.0.5";
    // With no port, podman's SSH address gets ":22". A port that is given is kept.
    QTest::newRow("ssh, podman adds the port") << "podman" << "ssh" << "ops@h" << QStringList{"-H", "ssh://ops@h:22"}
                                               << "podman: connecting to ops@h via SSH..." << "ops@h";
    QTest::newRow("ssh, podman keeps a port") << "podman" << "ssh" << "ops@h:2222"
                                              << QStringList{"-H", "ssh://ops@h:2222"}
                                              << "podman: connecting to ops@h:2222 via SSH..." << "ops@h:2222";
    QTest::newRow("tcp") << "docker" << "tcp" << "tcp://h:2375" << QStringList{"-H", "tcp://h:2375"}
                         << "docker: connecting to tcp://h:2375..." << "tcp://h:2375";
}

void DevOpsContainersTest::engineConnection()
{
    QFETCH(QString, runtime);
    QFETCH(QString, mode);
    QFETCH(QString, host);
    QFETCH(QStringList, connection);
    QFETCH(QString, connecting);
    QFETCH(QString, source);
    fakes->install(QStringLiteral("podman"));
    fakes->answer(runtime, secretList);
    DevOpsSecretsTab tab;
    setEngine(tab, runtime, mode, host);
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    // The last call is the listing: the connection's words, then "secret ls". In local mode a
    // "context show" call comes before it.
    QCOMPARE(fakes->arguments(runtime), (connection + QStringList{"secret", "ls"}));
    QStringList expected;
    if (!connecting.isEmpty())
        expected << connecting;
    expected << runtime + QStringLiteral(": 2 secrets listed from ")
                    + (mode == QLatin1String("local") ? source : connection.value(1));
    QCOMPARE(newLines(tab), expected);
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    QCOMPARE(secrets->topLevelItem(0)->text(3), source);

    // Every engine command carries the same connection.
    clickButton(enginePage(tab), QStringLiteral("List Images"));
    // The image listing starts with the same connection words.
    QCOMPARE(fakes->arguments(runtime).mid(0, connection.size()), connection);
    QCOMPARE(fakes->arguments(runtime).value(connection.size()), QStringLiteral("images"));
}

void DevOpsContainersTest::engineRemoteNeedsHost_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line");
    // Filled with the mode's visible name, e.g. "Remote (SSH)".
    const QString noHost =
        QStringLiteral("docker: %1 mode needs a remote host. Enter one in Remote Host, or choose Local.");
    const QString controls = QStringLiteral(
        "docker: the remote host holds a line break or another control character. Enter the host alone.");
    // Five buttons times three cases, plus the SSH setup row, make 16 rows. A host of a single
    // space counts as no host.
    for (const char* button : {"List Secrets", "Create Secret...", "Test Connection", "List Images", "List Containers"}) {
        QTest::addRow("%s, SSH without a host", button) << "ssh" << " " << button << noHost.arg("Remote (SSH)");
        QTest::addRow("%s, TCP without a host", button) << "tcp" << "" << button << noHost.arg("Remote (TCP)");
        // A host that holds a line break followed by text shaped like a log line.
        QTest::addRow("%s, a line break in the host", button)
            << "ssh" << "ops@h\ndocker: connected" << button << controls;
    }
    QTest::newRow("SSH Setup Remote..., a line break in the host")
        << "ssh" << "ops@h\rx" << "SSH Setup Remote..."
        << "SSH setup: the remote host holds a line break or another control character. Enter the host alone.";
}

// A remote mode without a host would act on the local engine, and a host
// holding a line break is no address: either is refused with one line,
// before anything is asked or run.
void DevOpsContainersTest::engineRemoteNeedsHost()
{
    QFETCH(QString, mode);
    QFETCH(QString, host);
    QFETCH(QString, button);
    QFETCH(QString, line);
    fakes->install(QStringLiteral("ssh"));
    DevOpsSecretsTab tab;
    setEngine(tab, docker, mode, host);
    // The field keeps the text as typed, control characters included. The refusal happens at the
    // click.
    QCOMPARE(tab.findChild<QLineEdit*>(QStringLiteral("engineHost"))->text(), host);
    ModalDriver driver;
    clickButton(enginePage(tab), button);
    // No dialog opened, docker and ssh never ran, and exactly the one refusal line was logged.
    QCOMPARE(driver.titles, QStringList());
    QCOMPARE(fakes->callCount(docker), 0);
    QCOMPARE(fakes->callCount(QStringLiteral("ssh")), 0);
    QCOMPARE(newLines(tab), QStringList{line});
    // No terminal window was opened either.
    for (QWidget* widget : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<SshTerminalWindow*>(widget));
}

void DevOpsContainersTest::engineList_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("rows");
    // docker's documented layout: the DRIVER column is left blank.
    QTest::newRow("docker's layout")
        << QByteArray("ID                          NAME        DRIVER    CREATED         UPDATED\n"
                      "6697bflskwj1998km1gnnjr38   my_secret             6 weeks ago     2 hours ago\n"
                      "9u9hk4br2ej0wgngkga6rp4hq   other                 5 weeks ago     5 weeks ago\n")
        << QStringList{"my_secret|6 weeks ago|2 hours ago|context default",
                       "other|5 weeks ago|5 weeks ago|context default"};
    // Blank lines are skipped. The short "two" line gives empty times, and "solo", which holds
    // only an ID, gives no row.
    QTest::newRow("podman's layout, short and blank lines")
        << QByteArray("ID                         NAME        DRIVER      CREATED                 UPDATED\n"
                      "\n  \n"
                      "2d19dcee8c000a53953f279b6  one         file        Less than a second ago  3 days ago\n"
                      "7f00aa11bb22cc33dd44ee556  two         file\n"
                      "solo\n")
        << QStringList{"one|Less than a second ago|3 days ago|context default", "two|||context default"};
    // Without the heading line there are no column positions to read by, so nothing is listed.
    QTest::newRow("no headings: nothing to read") << QByteArray("abc   three   file   now   now\n") << QStringList{};
    QTest::newRow("nothing printed") << QByteArray() << QStringList{};
}

void DevOpsContainersTest::engineList()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, rows);
    fakes->answer(docker, output);
    DevOpsSecretsTab tab;
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    // A stale row that the listing must replace.
    new QTreeWidgetItem(secrets, {QStringLiteral("stale")});
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(::rows(secrets), rows);
    // The count follows the rows, e.g. "0 secrets listed" when nothing was printed.
    QCOMPARE(newLines(tab),
             QStringList{QStringLiteral("docker: %1 secrets listed from context default").arg(rows.size())});
}

void DevOpsContainersTest::engineCreate_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    // The name goes after "--", and the final "-" makes docker read the value from standard input.
    QTest::newRow("local") << "local" << "s3cr3t" << 0
                           << QStringList{"--context=default", "secret", "create", "--", "api", "-"}
                           << "docker: created secret api on context default";
    // An empty value is created as given and not refused.
    QTest::newRow("remote, empty value")
        << "ssh" << "" << 0 << QStringList{"-H", "ssh://ops@h", "secret", "create", "--", "api", "-"}
        << "docker: created secret api on ssh://ops@h";
    QTest::newRow("failed") << "local" << "s3cr3t" << 1
                            << QStringList{"--context=default", "secret", "create", "--", "api", "-"}
                            << QString::fromUtf8("docker: failed to create secret api on context default \u2014 boom");
}

void DevOpsContainersTest::engineCreate()
{
    QFETCH(QString, mode);
    QFETCH(QString, value);
    QFETCH(int, exitCode);
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    fakes->answer(docker, {}, exitCode, exitCode ? QByteArray("boom\n") : QByteArray());
    DevOpsSecretsTab tab;
    // ops@h is the host in every row, and local mode ignores it.
    setEngine(tab, QStringLiteral("docker"), mode, QStringLiteral("ops@h"));
    QSignalSpy reports(&tab, &DevOpsSecretsTab::logRequest);
    ModalDriver driver;
    driver.typeText(QStringLiteral("api"));
    driver.typeText(value);
    clickButton(enginePage(tab), QStringLiteral("Create Secret..."));
    QCOMPARE(driver.titles, (QStringList{"Create Secret", "Create Secret"}));
    QCOMPARE(driver.texts, (QStringList{"Secret name:", "Secret value:"}));
    QCOMPARE(fakes->arguments(docker), arguments);
    // Standard input is exactly the value, empty in the empty row, and the value never appears
    // among the arguments.
    QCOMPARE(fakes->standardInput(docker), value.toUtf8());
    QCOMPARE(newLines(tab), QStringList{line});
    // Engine creates send no report, unlike Kubernetes creates.
    QCOMPARE(reports.count(), 0);

    // Cancelled at either prompt: nothing is created.
    const int calls = fakes->callCount(docker);
    // The first click is cancelled at the name prompt. The second types a name and is cancelled at
    // the value prompt.
    ModalDriver again;
    again.cancelInput();
    again.typeText(QStringLiteral("api"));
    again.cancelInput();
    clickButton(enginePage(tab), QStringLiteral("Create Secret..."));
    clickButton(enginePage(tab), QStringLiteral("Create Secret..."));
    // After the cancels, only "context show" calls may have run, so no secret was created.
    for (int call = calls + 1; call <= fakes->callCount(docker); ++call)
        QCOMPARE(fakes->arguments(docker, call), (QStringList{"context", "show"}));
    // The log still holds only the first create's line.
    QCOMPARE(newLines(tab).size(), 1);
}

void DevOpsContainersTest::engineDelete()
{
    DevOpsSecretsTab tab;
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));   // no current row
    QCOMPARE(fakes->callCount(docker), 0);
    listEngineSecrets(tab, *fakes);
    // In local mode, "context show" comes first, and the listing then names that context.
    QCOMPARE(fakes->arguments(docker, 1), (QStringList{"context", "show"}));
    QCOMPARE(fakes->arguments(docker, 2), (QStringList{"--context=default", "secret", "ls"}));
    secrets->setCurrentItem(secrets->topLevelItem(0));
    // Call 3 succeeds and call 4 fails.
    fakes->answer(docker, {}, 0, {}, 3);
    fakes->answer(docker, {}, 1, "Error: boom\n", 4);
    ModalDriver driver;
    bool noIsDefault = false;
    // The first question records whether No is its default button and then clicks No. The two
    // queued Yes answers cover the second and third clicks.
    driver.enqueueFor<QMessageBox>([&noIsDefault](QMessageBox* box) {
        noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Yes);
    for (int i = 0; i < 3; ++i)
        clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    QVERIFY(noIsDefault);
    QCOMPARE(driver.titles.value(0), QStringLiteral("Delete Secret"));
    QCOMPARE(driver.texts.value(0), QStringLiteral("Delete secret 'one' from docker on context default?"));
    // Three clicks ran two deletes: No ran nothing, and neither delete asked for the context
    // again.
    QCOMPARE(fakes->callCount(docker), 4);
    QCOMPARE(fakes->arguments(docker, 3), (QStringList{"--context=default", "secret", "rm", "--", "one"}));
    // The listing's line is skipped, then come the success and the failure.
    QCOMPARE(newLines(tab).mid(1),
             (QStringList{"docker: deleted secret one from context default",
                          QString::fromUtf8("docker: failed to delete secret one from context default \u2014 Error: boom")}));
    QCOMPARE(secrets->topLevelItemCount(), 2);   // until the next listing
}

void DevOpsContainersTest::engineDeleteWhereListed_data()
{
    QTest::addColumn<QStringList>("listedFrom");   // runtime, mode, host
    QTest::addColumn<QStringList>("formAtDelete");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("question");
    // Listed from local docker while the form now shows podman over SSH. The delete still goes to
    // docker's default context, and podman never runs.
    QTest::newRow("listed locally, form on a remote host")
        << QStringList{"docker", "local", ""} << QStringList{"podman", "ssh", "admin@prod.example"}
        << QStringList{"--context=default", "secret", "rm", "--", "one"}
        << "Delete secret 'one' from docker on context default?";
    QTest::newRow("listed over SSH, form back to local")
        << QStringList{"docker", "ssh", "admin@prod.example"} << QStringList{"docker", "local", ""}
        << QStringList{"-H", "ssh://admin@prod.example", "secret", "rm", "--", "one"}
        << "Delete secret 'one' from docker on ssh://admin@prod.example?";
    QTest::newRow("listed over TCP, form on another host")
        << QStringList{"docker", "tcp", "tcp://10.0.0.5:2376"} << QStringList{"docker", "tcp", "tcp://10.0.0.9:2376"}
        << QStringList{"-H", "tcp://10.0.0.5:2376", "secret", "rm", "--", "one"}
        << "Delete secret 'one' from docker on tcp://10.0.0.5:2376?";
}

// A row's Secret is deleted on the engine and host it was listed from,
// whatever the form says by then; the question names both.
void DevOpsContainersTest::engineDeleteWhereListed()
{
    QFETCH(QStringList, listedFrom);
    QFETCH(QStringList, formAtDelete);
    QFETCH(QStringList, arguments);
    QFETCH(QString, question);
    fakes->install(QStringLiteral("podman"));
    DevOpsSecretsTab tab;
    // Listing happens with the listedFrom settings. The form then changes to formAtDelete before
    // Delete.
    setEngine(tab, listedFrom.at(0), listedFrom.at(1), listedFrom.at(2));
    listEngineSecrets(tab, *fakes);
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    QCOMPARE(secrets->topLevelItemCount(), 2);
    secrets->setCurrentItem(secrets->topLevelItem(0));
    setEngine(tab, formAtDelete.at(0), formAtDelete.at(1), formAtDelete.at(2));

    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    QCOMPARE(driver.texts, QStringList{question});
    // The listing (with "context show" first when local), then the deletion.
    QCOMPARE(fakes->callCount(docker), listedFrom.at(1) == QLatin1String("local") ? 3 : 2);
    QCOMPARE(fakes->arguments(docker), arguments);
    QCOMPARE(fakes->callCount(QStringLiteral("podman")), 0);
    // The text after " on " in the question with its "?" cut off, e.g. "context default".
    const QString daemon = question.section(QStringLiteral(" on "), 1).chopped(1);
    QCOMPARE(logLines(tab).constLast(), QStringLiteral("docker: deleted secret one from ") + daemon);
}

void DevOpsContainersTest::engineDeleteAfterContextSwitch_data()
{
    QTest::addColumn<bool>("realDocker");        // else docker's stand-in
    QTest::addColumn<QStringList>("terminal");   // "docker context ..." between List and Delete
    QTest::addColumn<bool>("deletes");
    for (const bool real : {false, true}) {
        const char* which = real ? "docker" : "stand-in";
        QTest::addRow("%s, context use", which) << real << QStringList{"context", "use", "prodctx"} << true;
        QTest::addRow("%s, the listed context removed", which)
            << real << QStringList{"context", "rm", "-f", "devctx"} << false;
    }
}

// Two engines, devctx docker's current context when List runs, prodctx
// the other. The user switches or removes the context in a terminal before
// Delete: the deletion reaches devctx's engine, where the row came from,
// and nothing else; with the context gone it reaches nothing and the log
// says why. docker's own client, where this machine has it, speaks to two
// loopback engines; its stand-in tells which engine each call reached.
void DevOpsContainersTest::engineDeleteAfterContextSwitch()
{
    QFETCH(bool, realDocker);
    QFETCH(QStringList, terminal);
    QFETCH(bool, deletes);
    DockerEngines set;
    setUpDockerEngines(realDocker, *fakes, set, QStringLiteral("unix://") + home->path() + QStringLiteral("/dev.sock"),
                       QStringLiteral("unix://") + home->path() + QStringLiteral("/prod.sock"));
    // Only rows with the real client can end up with no program.
    if (set.program.isEmpty())
        QSKIP("the docker client is not on this machine");
    // A failure inside setUpDockerEngines returned only from the helper, so this test stops here.
    if (QTest::currentTestFailed())
        return;
    const QString& program = set.program;
    const auto& engines = set.engines;
    const QStringList& endpoints = set.endpoints;
    // What the user typed in a terminal, on the same configuration folder.
    const auto typed = [&program](const QStringList& arguments) {
        const ToolRunner::Result result = ToolRunner::run(program, arguments);
        return result.succeeded() ? QString() : QString::fromUtf8(result.stdErr) + QLatin1Char('!');
    };
    // Two contexts, each pointing at its own engine, with devctx made current.
    QCOMPARE(typed({"context", "create", "devctx", "--docker", "host=" + endpoints.at(0)}), QString());
    QCOMPARE(typed({"context", "create", "prodctx", "--docker", "host=" + endpoints.at(1)}), QString());
    QCOMPARE(typed({"context", "use", "devctx"}), QString());

    DevOpsSecretsTab tab;
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(secrets->topLevelItemCount(), 1);
    QCOMPARE(secrets->topLevelItem(0)->text(0), QStringLiteral("shared-token"));
    QCOMPARE(secrets->topLevelItem(0)->text(3), QStringLiteral("context devctx"));
    QCOMPARE(newLines(tab).constLast(), QStringLiteral("docker: 1 secrets listed from context devctx"));
    // Listed from devctx's engine alone.
    if (realDocker) {
        QVERIFY(engines.at(0)->requestLines().contains(QStringLiteral("GET /v1.41/secrets")));
        QVERIFY(!engines.at(1)->requestLines().contains(QStringLiteral("GET /v1.41/secrets")));
    } else {
        QCOMPARE(readFile(fakes->stateDir() + QStringLiteral("/docker.%1.endpoint").arg(fakes->callCount(docker))),
                 endpoints.at(0).toUtf8());
    }

    QCOMPARE(typed(terminal), QString());
    // Counted so the delete can be checked to be a single call.
    const int before = fakes->callCount(docker);
    secrets->setCurrentItem(secrets->topLevelItem(0));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts, QStringList{"Delete secret 'shared-token' from docker on context devctx?"});
    // One call with no "context show": the delete uses the row's context.
    QCOMPARE(fakes->callCount(docker), before + 1);
    // The listed context, devctx, is named even after prodctx became current.
    QCOMPARE(fakes->arguments(docker), (QStringList{"--context=devctx", "secret", "rm", "--", "shared-token"}));
    if (realDocker) {
        const auto deletions = [&engines](int engine) {
            QStringList lines;
            for (const QString& line : engines.at(engine)->requestLines()) {
                if (line.startsWith(QLatin1String("DELETE")))
                    lines << line;
            }
            return lines;
        };
        QCOMPARE(deletions(0), deletes ? QStringList{"DELETE /v1.41/secrets/shared-token"} : QStringList());
        QCOMPARE(deletions(1), QStringList());
    } else {
        // The engine the stand-in's call reached; none when docker refused it.
        const QString reached = QString::fromUtf8(
            readFile(fakes->stateDir() + QStringLiteral("/docker.%1.endpoint").arg(fakes->callCount(docker))));
        QCOMPARE(reached, deletes ? endpoints.at(0) : QString());
    }
    const QString last = newLines(tab).constLast();
    if (deletes) {
        QCOMPARE(last, QStringLiteral("docker: deleted secret shared-token from context devctx"));
    } else {
        QVERIFY2(last.startsWith(QString::fromUtf8("docker: failed to delete secret shared-token from context devctx "
                                                   "\u2014 "))
                     && last.contains(QLatin1String("context \"devctx\": context not found")),
                 qPrintable(last));
    }
}

void DevOpsContainersTest::engineDockerHostDecides_data()
{
    QTest::addColumn<bool>("realDocker");   // else docker's stand-in
    QTest::newRow("stand-in") << false;
    QTest::newRow("docker") << true;
}

// DOCKER_HOST set, and a context of the user's current in docker's
// configuration: docker reaches DOCKER_HOST's engine through its "default"
// context. The rows, the log and the Delete question name that address, and
// List and Delete reach that engine alone.
void DevOpsContainersTest::engineDockerHostDecides()
{
    QFETCH(bool, realDocker);
    DockerEngines set;
    setUpDockerEngines(realDocker, *fakes, set, QStringLiteral("tcp://127.0.0.1:2375"),
                       QStringLiteral("unix://") + home->path() + QStringLiteral("/other.sock"));
    if (set.program.isEmpty())
        QSKIP("the docker client is not on this machine");
    if (QTest::currentTestFailed())
        return;
    const QString& program = set.program;
    const auto& engines = set.engines;
    const QStringList& endpoints = set.endpoints;
    // The current context, otherctx, points at the second engine, while DOCKER_HOST names the
    // first.
    QVERIFY(ToolRunner::run(program, {"context", "create", "otherctx", "--docker", "host=" + endpoints.at(1)}).succeeded());
    QVERIFY(ToolRunner::run(program, {"context", "use", "otherctx"}).succeeded());
    ScopedEnv dockerHost("DOCKER_HOST", endpoints.at(0).toUtf8());
    const auto reached = [&](int engine, const char* method) {
        if (!realDocker) {
            return engine == 0 ? QString::fromUtf8(readFile(fakes->stateDir()
                                                             + QStringLiteral("/docker.%1.endpoint")
                                                                   .arg(fakes->callCount(docker))))
                                       == endpoints.at(0)
                               : true;
        }
        for (const QString& line : engines.at(engine)->requestLines()) {
            if (line.startsWith(QLatin1String(method)) && line.contains(QLatin1String("/secrets")))
                return true;
        }
        return false;
    };

    DevOpsSecretsTab tab;
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(::rows(secrets).size(), 1);
    // Column 3 shows DOCKER_HOST's address, not the user's context.
    QCOMPARE(secrets->topLevelItem(0)->text(3), endpoints.at(0));
    QCOMPARE(newLines(tab).constLast(), QStringLiteral("docker: 1 secrets listed from ") + endpoints.at(0));
    QVERIFY(reached(0, "GET"));
    if (realDocker)
        QVERIFY(!reached(1, "GET"));

    secrets->setCurrentItem(secrets->topLevelItem(0));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    QCOMPARE(driver.texts, QStringList{"Delete secret 'shared-token' from docker on " + endpoints.at(0) + "?"});
    QCOMPARE(newLines(tab).constLast(), QStringLiteral("docker: deleted secret shared-token from ") + endpoints.at(0));
    QVERIFY(reached(0, "DELETE"));
    if (realDocker)
        QVERIFY(!reached(1, "DELETE"));
}

void DevOpsContainersTest::backupNames()
{
    DevOpsSecretsTab tab;
    QSignalSpy reports(&tab, &DevOpsSecretsTab::logRequest);
    const QString path = backupPath(QStringLiteral("docker"));
    // Nothing has been listed yet: no file is written and no report is sent.
    clickButton(enginePage(tab), QStringLiteral("Backup All to Vault"));
    QCOMPARE(newLines(tab), QStringList{"No secrets to backup."});
    QVERIFY(!QFile::exists(path));
    QCOMPARE(reports.count(), 0);

    listEngineSecrets(tab, *fakes);
    // A second of margin either side, so a time written to whole seconds still falls between the
    // two.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    clickButton(enginePage(tab), QStringLiteral("Backup All to Vault"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    // Splitting on '\n' gives six parts: two heading lines, a blank line, the two names, and an
    // empty part after the last newline.
    const QList<QByteArray> lines = readFile(path).split('\n');
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0), QByteArray("# docker secrets backup"));
    QVERIFY(lines.at(1).startsWith("# "));
    const QDateTime written = QDateTime::fromString(QString::fromLatin1(lines.at(1).mid(2)), Qt::ISODate);
    QVERIFY2(written.isValid() && written >= before && written <= after, lines.at(1).constData());
    // Neither "Z" nor "+" appears, so the time carries no zone offset.
    QVERIFY(!lines.at(1).endsWith('Z') && !lines.at(1).contains('+'));
    // The second secret has no CREATED column in the list, so nothing follows its tab.
    QCOMPARE(lines.mid(2), (QList<QByteArray>{"", "one\t2 days ago", "two\t", ""}));
    // Only the owner may read or write the file.
    QVERIFY(PrivateFiles::isOwnerOnly(path));
    // It says what it wrote and where, and claims no vault.
    QCOMPARE(newLines(tab).mid(2), QStringList{"docker: wrote 2 secret names with their creation times (no values) to "
                                               + path + "; nothing was stored in a vault"});
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first(), (QVariantList{"docker Backup", path, true, "2 secret names written"}));

    // A name that cannot be replaced (a folder in its place) is reported, and nothing is left beside it.
    QVERIFY(QFile::remove(path));
    // A folder with a child takes the file's place, so the file cannot be written there.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    clickButton(enginePage(tab), QStringLiteral("Backup All to Vault"));
    QVERIFY2(newLines(tab).last().startsWith(QStringLiteral("Could not write %1: ").arg(path)),
             qPrintable(newLines(tab).last()));
    QCOMPARE(reports.count(), 1);
    // Only that name is in the folder: the failed write left no other file beside it.
    QCOMPARE(QDir(temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"docker-secrets-backup.txt"});
}

void DevOpsContainersTest::backupNamesReplacesAPlantedLink()
{
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "keep me\n"));
    const QString path = backupPath(QStringLiteral("docker"));
    // The backup's name is made a symbolic link to a file in another folder before the backup
    // runs.
    QVERIFY(QFile::link(victim, path));

    DevOpsSecretsTab tab;
    listEngineSecrets(tab, *fakes);
    clickButton(enginePage(tab), QStringLiteral("Backup All to Vault"));
    QVERIFY2(newLines(tab).value(1).contains(" to " + path + ";"), qPrintable(newLines(tab).value(1)));
    // The link was replaced by a file of its own, and the linked file kept its text.
    QVERIFY(!QFileInfo(path).isSymLink());
    QVERIFY(readFile(path).startsWith("# docker secrets backup\n"));
    QVERIFY(PrivateFiles::isOwnerOnly(path));
    QCOMPARE(readFile(victim), QByteArray("keep me\n"));
}

void DevOpsContainersTest::testConnection_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    // Filled with the runtime, the target and the reason.
    const QString failed = QString::fromUtf8("%1: connection failed to %2 \u2014 %3");
    const QString cannot = QStringLiteral("Cannot connect to the Docker daemon. Is the docker daemon running?");
    QTest::newRow("docker, local") << "docker" << "local" << "ops@h" << QByteArray("24.0.7\n") << 0
                                   << QStringList{"docker context default: connected, server v24.0.7"};
    QTest::newRow("podman, remote") << "podman" << "ssh" << "ops@h" << QByteArray("4.3.1\n") << 0
                                    << QStringList{"podman ops@h: connected, server v4.3.1"};
    // Local: the context docker reached, not the unused host field.
    QTest::newRow("local failure names the context") << "docker" << "local" << "ops@h" << QByteArray() << 1
                                                     << QStringList{failed.arg("docker", "context default", cannot)};
    // An empty field in local mode changes nothing, since the context is named.
    QTest::newRow("empty field") << "docker" << "local" << "" << QByteArray() << 1
                                 << QStringList{failed.arg("docker", "context default", cannot)};
    // Remote modes add the SSH hint line after the failure. Exit code 125 counts as a failure like
    // any other nonzero code.
    QTest::newRow("ssh failure adds the hint")
        << "podman" << "ssh" << "ops@h" << QByteArray() << 125
        << QStringList{failed.arg("podman", "ops@h", cannot),
                       "  Check SSH key auth and that Docker/Podman is running on remote."};
    // Exit 0 with only white space printed still counts as a failure, because no version was
    // named.
    QTest::newRow("success that names no version")
        << "docker" << "tcp" << "tcp://h:2375" << QByteArray(" \n") << 0
        << QStringList{failed.arg("docker", "tcp://h:2375", "docker named no server version")};
}

void DevOpsContainersTest::testConnection()
{
    QFETCH(QString, runtime);
    QFETCH(QString, mode);
    QFETCH(QString, host);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    fakes->install(QStringLiteral("podman"));
    fakes->answer(runtime, output, exitCode,
                  exitCode ? QByteArray("Cannot connect to the Docker daemon. Is the docker daemon running?\n")
                           : QByteArray());
    DevOpsSecretsTab tab;
    setEngine(tab, runtime, mode, host);
    clickButton(enginePage(tab), QStringLiteral("Test Connection"));
    // podman and docker are asked for their versions by different templates. Only the last three
    // words are compared, because connection words come before them.
    const QString format = runtime == QLatin1String("podman") ? QStringLiteral("{{.Version.Version}}")
                                                              : QStringLiteral("{{.ServerVersion}}");
    QCOMPARE(fakes->arguments(runtime).mid(fakes->arguments(runtime).size() - 3),
             (QStringList{"info", "--format", format}));
    QCOMPARE(newLines(tab), lines);
}

void DevOpsContainersTest::listings()
{
    DevOpsSecretsTab tab;
    // Call 1 is "context show" and call 2 is the image listing. Blank lines are dropped and each
    // image line gets the "  | " prefix.
    fakes->answer(docker, "\nnginx:latest (187MB)\nalpine:3.19 (7.4MB)\n\n", 0, {}, 2);
    // Call 3, the container listing, prints nothing, so only its heading is logged.
    fakes->answer(docker, {}, 0, {}, 3);
    clickButton(enginePage(tab), QStringLiteral("List Images"));
    // Switching to TCP means the container listing asks for no context, so it is call 3.
    setEngine(tab, QStringLiteral("docker"), QStringLiteral("tcp"), QStringLiteral("tcp://h:2375"));
    clickButton(enginePage(tab), QStringLiteral("List Containers"));
    QCOMPARE(fakes->arguments(docker, 1), (QStringList{"context", "show"}));
    QCOMPARE(fakes->arguments(docker, 2),
             (QStringList{"--context=default", "images", "--format", "{{.Repository}}:{{.Tag}} ({{.Size}})"}));
    QCOMPARE(fakes->arguments(docker, 3),
             (QStringList{"-H", "tcp://h:2375", "ps", "-a", "--format", "{{.Names}}\t{{.Status}}\t{{.Image}}"}));
    QCOMPARE(newLines(tab), (QStringList{"=== docker Images (context default) ===", "  | nginx:latest (187MB)",
                                         "  | alpine:3.19 (7.4MB)", "=== docker Containers (tcp://h:2375) ==="}));
}

void DevOpsContainersTest::sshSetupRemote_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("arguments");   // ssh's; empty: the warning
    QTest::addColumn<QString>("label");
    // The host is trimmed and split at its first "@" into "-l" and the user, then the host.
    QTest::newRow("user and host") << " ops@h " << QStringList{"-l", "ops", "h"} << "Setup: h";
    QTest::newRow("host alone") << "h" << QStringList{"h"} << "Setup: h";
    // Only the first "@" splits, so "b@c" stays the host.
    QTest::newRow("second at sign belongs to the host") << "a@b@c" << QStringList{"-l", "a", "b@c"} << "Setup: b@c";
    // With nothing after the "@", the whole text is passed as the host.
    QTest::newRow("nothing after the at sign") << "ops@" << QStringList{"ops@"} << "Setup: ops@";
    QTest::newRow("empty") << "  " << QStringList{} << "";
}

void DevOpsContainersTest::sshSetupRemote()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, arguments);
    QFETCH(QString, label);
    fakes->install(QStringLiteral("ssh"));
    DevOpsSecretsTab tab;
    // Podman in TCP mode: SSH setup uses the host field whatever mode is chosen.
    setEngine(tab, QStringLiteral("podman"), QStringLiteral("tcp"), typed);
    const auto windows = [] {
        QList<SshTerminalWindow*> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<SshTerminalWindow*>(widget))
                found << window;
        }
        return found;
    };
    // An empty host gets an OK box and nothing else: no window and no log line.
    if (arguments.isEmpty()) {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Ok);
        clickButton(enginePage(tab), QStringLiteral("SSH Setup Remote..."));
        QCOMPARE(driver.titles, QStringList{"SSH Setup"});
        QCOMPARE(driver.texts, QStringList{"Enter remote host first."});
        QCOMPARE(windows().size(), 0);
        QCOMPARE(newLines(tab), QStringList());
        return;
    }
    clickButton(enginePage(tab), QStringLiteral("SSH Setup Remote..."));
    QCOMPARE(newLines(tab), QStringList{"SSH session opened for remote setup: " + typed.trimmed()});
    QCOMPARE(windows().size(), 1);
    QPointer<SshTerminalWindow> window = windows().first();
    // The window stands alone and deletes itself when closed.
    QVERIFY(!window->parent());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(window->findChild<QTabWidget*>()->tabText(0), label);
    endStandIn(window->findChild<TerminalWidget*>());
    QCOMPARE(fakes->arguments(QStringLiteral("ssh")), arguments);
    window->close();
    // Deletion is deferred, so the test waits for the QPointer to clear.
    QTRY_VERIFY(window.isNull());
}

void DevOpsContainersTest::registryCatalog()
{
    // The real curl is linked so it can query the loopback registry.
    fakes->linkReal(QStringLiteral("curl"));
    ServerThread registry;
    registry.call([&registry] {
        registry.server->route("GET", QStringLiteral("/v2/_catalog"), 200, "{\"repositories\":[\"a\"]}\n",
                               {{"Content-Type", "application/json"}});
    });
    QVERIFY(registry.listen());
    // host:port without the scheme, as a user types it.
    const QString address = registry.url().mid(QStringLiteral("http://").size());

    DevOpsSecretsTab tab;
    auto* field = tab.findChild<QLineEdit*>(QStringLiteral("engineRegistry"));
    QCOMPARE(field->placeholderText(), QStringLiteral("192.168.1.50:5000 (private registry)"));
    // The first click, with the field empty, logs the prompt line and sends no request.
    clickButton(enginePage(tab), QStringLiteral("Registry Catalog"));
    // The spaces around the address are trimmed before the URL is built.
    field->setText(QLatin1Char(' ') + address + QLatin1Char(' '));
    clickButton(enginePage(tab), QStringLiteral("Registry Catalog"));
    // A registry that answers with an HTTP error has no catalogue to show.
    registry.call([&registry] { registry.server->clearRoutes(); });
    clickButton(enginePage(tab), QStringLiteral("Registry Catalog"));
    const QString url = QStringLiteral("http://%1/v2/_catalog").arg(address);
    QCOMPARE(newLines(tab), (QStringList{"Enter registry address first (e.g., 192.168.1.50:5000)",
                                         "Querying registry: " + url,
                                         "Registry catalog: {\"repositories\":[\"a\"]}",
                                         "Querying registry: " + url,
                                         QString::fromUtf8("Registry catalog: failed \u2014 curl: (22) The requested "
                                                           "URL returned error: 404")}));
    // Two requests: the answered query and the refused one.
    QCOMPARE(registry.requests().size(), 2);
}

void DevOpsContainersTest::realPodmanRoundTrip()
{
    const QString podman = QStandardPaths::findExecutable(QStringLiteral("podman"), {QStringLiteral("/usr/bin")});
    // Not a skip: these tests need podman.
    QVERIFY2(!podman.isEmpty(), "podman is one of the packages the tests need");
    fakes->linkReal(QStringLiteral("podman"));
    // A store of the test's own: nothing lands in the machine's.
    QTemporaryDir store;
    QVERIFY(writeFile(store.filePath(QStringLiteral("storage.conf")),
                      QStringLiteral("[storage]\ndriver = \"vfs\"\ngraphroot = \"%1/graph\"\nrunroot = \"%1/run\"\n")
                          .arg(store.path())
                          .toUtf8()));
    // podman uses the test's store for as long as this variable is set.
    ScopedEnv storage("CONTAINERS_STORAGE_CONF", QFile::encodeName(store.filePath(QStringLiteral("storage.conf"))));
    // The first run sets the store up: not within the create's own wait under load.
    ToolRunner::Options warmUp;
    // The 90 seconds cover the store's first setup, so the tab's shorter waits do not have to.
    warmUp.finishTimeoutMs = 90000;
    const ToolRunner::Result ready = ToolRunner::run(podman, {QStringLiteral("secret"), QStringLiteral("ls")}, warmUp);
    QVERIFY2(ready.succeeded(), ready.stdErr.constData());

    DevOpsSecretsTab tab;
    setEngine(tab, QStringLiteral("podman"), QStringLiteral("local"), QString());
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    const QString name = QStringLiteral("ot-test-secret");
    ModalDriver driver;
    driver.typeText(name);
    driver.typeText(QStringLiteral("v4lue"));
    clickButton(enginePage(tab), QStringLiteral("Create Secret..."));
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(secrets->topLevelItemCount(), 1);
    QCOMPARE(secrets->topLevelItem(0)->text(0), name);
    // Local podman's rows show "local" as their source.
    QCOMPARE(secrets->topLevelItem(0)->text(3), QStringLiteral("local"));
    secrets->setCurrentItem(secrets->topLevelItem(0));
    // Two Yes answers for the two deletes.
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Yes);
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    // The row stays until the next listing: deleting it again meets podman's refusal.
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QCOMPARE(secrets->topLevelItemCount(), 0);
    const QStringList lines = newLines(tab);
    QCOMPARE(lines.mid(0, 3), (QStringList{"podman: created secret " + name + " on the local engine",
                                           "podman: 1 secrets listed from the local engine",
                                           "podman: deleted secret " + name + " from the local engine"}));
    QVERIFY2(lines.value(3).startsWith(
                 QString::fromUtf8("podman: failed to delete secret %1 from the local engine \u2014 ").arg(name))
                 && lines.value(3).contains(QLatin1String("no secret with name or id")),
             qPrintable(lines.value(3)));
    QCOMPARE(lines.mid(4), QStringList{"podman: 0 secrets listed from the local engine"});

    // After "--" a name that begins with "-" is podman's to refuse as a name.
    driver.answerInOrder({QStringLiteral("-x"), QStringLiteral("v")});
    clickButton(enginePage(tab), QStringLiteral("Create Secret..."));
    QVERIFY2(newLines(tab).last().contains(QLatin1String("-x: invalid secret name")), qPrintable(newLines(tab).last()));

    // podman answers the version question it is asked.
    clickButton(enginePage(tab), QStringLiteral("Test Connection"));
    // Only the start of the version is checked, since it depends on the installed podman.
    QVERIFY2(QRegularExpression(QStringLiteral("^podman local: connected, server v\\d+\\.\\d+"))
                 .match(newLines(tab).last())
                 .hasMatch(),
             qPrintable(newLines(tab).last()));
}

void DevOpsContainersTest::podmanRemoteSetting_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expected");   // "remote", "local", or "unknown": podman is asked
    // A file with no engine table reads as local.
    QTest::newRow("no engine table") << QByteArray("[containers]\nlog_size_max = -1\n") << "local";
    QTest::newRow("remote = true") << QByteArray("[engine]\nremote = true\n") << "remote";
    // A comment after the value is ignored.
    QTest::newRow("remote = false, a comment after it") << QByteArray("[engine]\nremote = false # not here\n")
                                                        << "local";
    QTest::newRow("no blanks") << QByteArray("[engine]\nremote=true\n") << "remote";
    QTest::newRow("dotted key") << QByteArray("engine.remote = true\n") << "remote";
    QTest::newRow("quoted and spaced table name") << QByteArray("[ \"engine\" ]\nremote = true\n") << "remote";
    QTest::newRow("quoted key") << QByteArray("[engine]\n\"remote\" = true\n") << "remote";
    // A key in a sub-table of engine is not engine's own remote key.
    QTest::newRow("another table's key") << QByteArray("[engine.volume_plugins]\nremote = \"/usr/bin/true\"\n")
                                         << "local";
    // Strings inside an array that span lines are not taken as table headings, so the final
    // "remote = false" decides.
    QTest::newRow("table names inside a multi-line array")
        << QByteArray("[containers]\nenv = [\n  \"A=[engine]\",\n  \"[engine]\",\n  \"remote = true\",\n]\n"
                      "[engine]\nremote = false\n")
        << "local";
    // The reader gives no answer for these three, and the test stops after the reader's check.
    QTest::newRow("an inline table") << QByteArray("engine = { remote = true }\n") << "unknown";
    QTest::newRow("not a boolean") << QByteArray("[engine]\nremote = 1\n") << "unknown";
    QTest::newRow("a string left open") << QByteArray("[containers]\nenv = [\"A\n") << "unknown";
}

// Whether podman is a remote client, read from its configuration file
// without running it: what podman itself does with the same file judges
// every answer the reader gives.
void DevOpsContainersTest::podmanRemoteSetting()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expected);
    const QString file = home->path() + QStringLiteral("/containers.conf");
    QVERIFY(writeFile(file, config));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the override variable removed and CONTAINERS_CONF set, the one file is the whole
    // configuration read.
    environment.remove(QStringLiteral("CONTAINERS_CONF_OVERRIDE"));
    environment.insert(QStringLiteral("CONTAINERS_CONF"), file);
    QCOMPARE(DevOpsPodmanConfig::configFiles(environment), QStringList{file});
    const std::optional<bool> remote = DevOpsPodmanConfig::remoteByDefault(environment);
    // The optional answer is turned into one of the data's three words.
    QCOMPARE(remote.has_value() ? (*remote ? QStringLiteral("remote") : QStringLiteral("local")) : QStringLiteral("unknown"),
             expected);
    if (!remote)
        return;

    const QString podman = QStandardPaths::findExecutable(QStringLiteral("podman"), {QStringLiteral("/usr/bin")});
    QVERIFY2(!podman.isEmpty(), "podman is one of the packages the tests need");
    // The judging podman gets a store in the home and no host or connection variables.
    QVERIFY(writeFile(home->path() + QStringLiteral("/storage.conf"),
                      QStringLiteral("[storage]\ndriver = \"vfs\"\ngraphroot = \"%1/graph\"\nrunroot = \"%1/run\"\n")
                          .arg(home->path())
                          .toUtf8()));
    environment.insert(QStringLiteral("CONTAINERS_STORAGE_CONF"), home->path() + QStringLiteral("/storage.conf"));
    environment.remove(QStringLiteral("CONTAINER_HOST"));
    environment.remove(QStringLiteral("CONTAINER_CONNECTION"));
    // A remote client with no service to reach cannot answer at all.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->path());
    ToolRunner::Options options;
    options.environment = environment;
    options.finishTimeoutMs = 90000;
    const ToolRunner::Result judged = ToolRunner::run(
        podman, {QStringLiteral("info"), QStringLiteral("--format"), QStringLiteral("{{.Host.ServiceIsRemote}}")}, options);
    // On success, podman's own ServiceIsRemote decides. A failure counts as remote only when
    // podman says it cannot connect.
    const bool podmanRemote = judged.succeeded() ? judged.stdOutText().trimmed() == QLatin1String("true")
                                                 : judged.stdErr.contains("Cannot connect to Podman");
    // Any other failure fails the test with podman's standard error.
    QVERIFY2(judged.succeeded() || podmanRemote, judged.stdErr.constData());
    QCOMPARE(*remote, podmanRemote);
}

void DevOpsContainersTest::podmanDeleteAfterConnectionSwitch_data()
{
    QTest::addColumn<bool>("remoteClient");       // podman set up as a remote client, as it is on a Mac
    QTest::addColumn<QStringList>("terminal");   // "podman system connection ..." between List and Delete
    QTest::addColumn<bool>("deletes");
    // Runs "podman system connection default prod".
    QTest::newRow("default connection switched") << true << QStringList{"default", "prod"} << true;
    QTest::newRow("the listed connection removed") << true << QStringList{"remove", "dev"} << false;
    // On Linux podman works on its own engine whatever connection is the
    // default: Local lists that engine, not a connection.
    QTest::newRow("not a remote client") << false << QStringList{} << false;
}

// The real podman with two connections, dev the default when List runs and
// prod the other, each a podman engine of the test's own holding a secret
// of the same name. The user switches or removes the default in a terminal
// before Delete: the deletion reaches dev, where the row came from, and
// nothing else; with the connection gone it reaches nothing and the log
// says why.
void DevOpsContainersTest::podmanDeleteAfterConnectionSwitch()
{
    QFETCH(bool, remoteClient);
    QFETCH(QStringList, terminal);
    QFETCH(bool, deletes);
    const QString podman = QStandardPaths::findExecutable(QStringLiteral("podman"), {QStringLiteral("/usr/bin")});
    QVERIFY2(!podman.isEmpty(), "podman is one of the packages the tests need");
    // The tab's podman calls are recorded while the real podman runs.
    fakes->recordReal(QStringLiteral("podman"), podman);
    PodmanService dev(podman);
    PodmanService prod(podman);
    QVERIFY(dev.ready());
    QVERIFY(prod.ready());
    // The client's configuration, where "podman system connection" keeps
    // its connections, and its own store for its own engine.
    const QString client = home->path() + QStringLiteral("/containers.conf");
    // The client is remote only in the first two rows.
    QVERIFY(writeFile(client, remoteClient ? "[engine]\nremote = true\n" : "[engine]\n"));
    ScopedEnv clientConfig("CONTAINERS_CONF", QFile::encodeName(client));
    QVERIFY(writeFile(home->path() + QStringLiteral("/storage.conf"),
                      QStringLiteral("[storage]\ndriver = \"vfs\"\ngraphroot = \"%1/graph\"\nrunroot = \"%1/run\"\n")
                          .arg(home->path())
                          .toUtf8()));
    ScopedEnv clientStore("CONTAINERS_STORAGE_CONF", QFile::encodeName(home->path() + QStringLiteral("/storage.conf")));
    // What the user typed in a terminal.
    const auto typed = [&podman](const QStringList& arguments, const QByteArray& input = {}) {
        ToolRunner::Options options;
        options.standardInput = input;
        options.finishTimeoutMs = 90000;
        const ToolRunner::Result result = ToolRunner::run(podman, arguments, options);
        return result.succeeded() ? QString() : QString::fromUtf8(result.stdErr) + QLatin1Char('!');
    };
    // The names of the secrets on a connection, trimmed. The result is empty when there are none.
    const auto secretsOn = [&podman](const QString& connection) {
        ToolRunner::Options options;
        options.finishTimeoutMs = 90000;
        return ToolRunner::run(podman,
                               {QStringLiteral("--connection=") + connection, QStringLiteral("secret"), QStringLiteral("ls"),
                                QStringLiteral("--format"), QStringLiteral("{{.Name}}")},
                               options)
            .stdOutText()
            .trimmed();
    };
    // Two connections with dev as the default, and a secret of the same name, holding a different
    // value, on each engine.
    QCOMPARE(typed({"system", "connection", "add", "dev", dev.uri()}), QString());
    QCOMPARE(typed({"system", "connection", "add", "prod", prod.uri()}), QString());
    QCOMPARE(typed({"system", "connection", "default", "dev"}), QString());
    QCOMPARE(typed({"--connection=dev", "secret", "create", "shared-token", "-"}, "dev value"), QString());
    QCOMPARE(typed({"--connection=prod", "secret", "create", "shared-token", "-"}, "prod value"), QString());

    DevOpsSecretsTab tab;
    setEngine(tab, QStringLiteral("podman"), QStringLiteral("local"), QString());
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    // Whether podman is a remote client is read from its configuration, not
    // asked of "podman info", which sets the whole engine up first.
    for (int call = 1; call <= fakes->callCount(QStringLiteral("podman")); ++call)
        QVERIFY(!fakes->arguments(QStringLiteral("podman"), call).contains(QStringLiteral("info")));
    if (!remoteClient) {
        // Not a remote client: the client's own empty store is listed with a single "secret ls",
        // and dev's secret stays.
        QCOMPARE(secrets->topLevelItemCount(), 0);
        QCOMPARE(newLines(tab), QStringList{"podman: 0 secrets listed from the local engine"});
        QCOMPARE(fakes->callCount(QStringLiteral("podman")), 1);
        QCOMPARE(fakes->arguments(QStringLiteral("podman")), (QStringList{"secret", "ls"}));
        QCOMPARE(secretsOn(QStringLiteral("dev")), QStringLiteral("shared-token"));
        return;
    }
    QCOMPARE(::rows(secrets).size(), 1);
    QCOMPARE(secrets->topLevelItem(0)->text(0), QStringLiteral("shared-token"));
    // The row names the connection it was listed from.
    QCOMPARE(secrets->topLevelItem(0)->text(3), QStringLiteral("connection dev"));
    QCOMPARE(newLines(tab), QStringList{"podman: 1 secrets listed from connection dev"});

    // The terminal command runs between List and Delete.
    QCOMPARE(typed(QStringList{"system", "connection"} + terminal), QString());
    secrets->setCurrentItem(secrets->topLevelItem(0));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    clickButton(enginePage(tab), QStringLiteral("Delete Secret"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts, QStringList{"Delete secret 'shared-token' from podman on connection dev?"});
    // The delete names dev itself and not the current default.
    QCOMPARE(fakes->arguments(QStringLiteral("podman")),
             (QStringList{"--connection=dev", "secret", "rm", "--", "shared-token"}));
    const QString last = newLines(tab).constLast();
    if (deletes) {
        QCOMPARE(last, QStringLiteral("podman: deleted secret shared-token from connection dev"));
        QCOMPARE(secretsOn(QStringLiteral("dev")), QString());
    } else {
        QVERIFY2(last.startsWith(QString::fromUtf8("podman: failed to delete secret shared-token from connection dev "
                                                   "\u2014 "))
                     && last.contains(QLatin1String("\"dev\" service destination not found")),
                 qPrintable(last));
        // dev is added back so its engine can be checked for the secret that was not deleted.
        QCOMPARE(typed({"system", "connection", "add", "dev", dev.uri()}), QString());
        QCOMPARE(secretsOn(QStringLiteral("dev")), QStringLiteral("shared-token"));
    }
    // prod's secret is untouched in every row.
    QCOMPARE(secretsOn(QStringLiteral("prod")), QStringLiteral("shared-token"));
}

// docker's own client against a loopback engine: its secret list, DRIVER
// left blank, reads into the right columns, and a name that begins with "-"
// reaches the engine as a name.
void DevOpsContainersTest::realDockerReadsItsOwnLayout()
{
    const QString real = QStandardPaths::findExecutable(docker, {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")});
    if (real.isEmpty())
        QSKIP("the docker client is not on this machine");
    QFile::remove(fakes->binDir() + QStringLiteral("/docker"));
    fakes->linkReal(docker);
    // now is three hours ago and old is 400 days ago, so docker shows the times in hours and in
    // months.
    const QString now = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600).toString(Qt::ISODate);
    const QString old = QDateTime::currentDateTimeUtc().addDays(-400).toString(Qt::ISODate);
    ServerThread engine;
    engine.call([&engine, now, old] {
        LoopbackHttpServer* s = engine.server;
        LoopbackHttpServer::Response ping;
        ping.body = "OK";
        ping.headers = {{"Api-Version", "1.41"}, {"Content-Type", "text/plain"}};
        s->route("HEAD", QStringLiteral("/_ping"), ping);
        s->route("GET", QStringLiteral("/_ping"), ping);
        s->route("GET", QStringLiteral("/v1.41/secrets"),
                 json(QStringLiteral(R"([{"ID":"6697bflskwj1998km1gnnjr38","Version":{"Index":11},)"
                                     R"("CreatedAt":"%1","UpdatedAt":"%2","Spec":{"Name":"my_secret","Labels":{}}}])")
                          .arg(old, now)
                          .toUtf8()));
        // The secret create route answers with 201 and an ID.
        s->route("POST", QStringLiteral("/v1.41/secrets/create"), json(R"({"ID":"ktnbjxoalbkvbvedmg1urrz8h"})", 201));
    });
    QVERIFY(engine.listen());

    DevOpsSecretsTab tab;
    setEngine(tab, docker, QStringLiteral("tcp"), engine.url().replace(QStringLiteral("http://"), QStringLiteral("tcp://")));
    clickButton(enginePage(tab), QStringLiteral("List Secrets"));
    QTreeWidget* secrets = tree(tab, "engineSecrets");
    QCOMPARE(secrets->topLevelItemCount(), 1);
    QCOMPARE(secrets->topLevelItem(0)->text(0), QStringLiteral("my_secret"));
    // CREATED reads months and UPDATED reads hours, so the blank DRIVER column shifted nothing.
    QVERIFY2(secrets->topLevelItem(0)->text(1).contains(QLatin1String("month")), qPrintable(::rows(secrets).join(' ')));
    QVERIFY2(secrets->topLevelItem(0)->text(2).contains(QLatin1String("hour")), qPrintable(::rows(secrets).join(' ')));

    ModalDriver driver;
    driver.answerInOrder({QStringLiteral("-x"), QStringLiteral("v4lue")});
    clickButton(enginePage(tab), QStringLiteral("Create Secret..."));
    QCOMPARE(newLines(tab).last(), QStringLiteral("docker: created secret -x on ") + engine.url().replace(
                                                                                          QStringLiteral("http://"),
                                                                                          QStringLiteral("tcp://")));
    const QList<LoopbackHttpServer::Request> requests = engine.requests();
    // The last request is the create. Its JSON holds "-x" as the Name and the base64 form of the
    // value as Data.
    QCOMPARE(requests.last().path, QStringLiteral("/v1.41/secrets/create"));
    const QJsonObject spec = QJsonDocument::fromJson(requests.last().body).object();
    QCOMPARE(spec.value(QStringLiteral("Name")).toString(), QStringLiteral("-x"));
    QCOMPARE(QByteArray::fromBase64(spec.value(QStringLiteral("Data")).toString().toLatin1()), QByteArray("v4lue"));
}

void DevOpsContainersTest::optionWords_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("arguments");   // the tool's; empty: nothing runs
    QTest::addColumn<QString>("line");            // the log's last line
    const QString ns = QStringLiteral("k8s: The namespace \"-A\" starts with \"-\" and would be taken as an option by "
                                      "kubectl.");
    // A namespace beginning with "-" is refused before kubectl runs, for both List and Create.
    QTest::newRow("k8s list, namespace") << "k8s list" << "namespace" << "-A" << QStringList{} << ns;
    QTest::newRow("k8s create, namespace") << "k8s create" << "namespace" << "-A" << QStringList{} << ns;
    // The row's own namespace, listed as prod, is the one Delete uses.
    QTest::newRow("k8s delete, namespace typed after listing")
        << "k8s delete" << "namespace" << "-A"
        << QStringList{"--context=ctx", "delete", "secret", "-n", "prod", "--", "db"}
        << "k8s: deleted secret db from namespace prod in context ctx";
    // A name taken from a listing goes after "--".
    QTest::newRow("k8s delete, listed name") << "k8s delete" << "name" << "-x"
                                             << QStringList{"--context=ctx", "delete", "secret", "-n", "prod", "--", "-x"}
                                             << "k8s: deleted secret -x from namespace prod in context ctx";
    QTest::newRow("engine create, typed name") << "engine create" << "name" << "-x"
                                               << QStringList{"--context=default", "secret", "create", "--", "-x", "-"}
                                               << "docker: created secret -x on context default";
    QTest::newRow("engine delete, listed name") << "engine delete" << "name" << "-x"
                                                << QStringList{"--context=default", "secret", "rm", "--", "-x"}
                                                << "docker: deleted secret -x from context default";
    QTest::newRow("ssh setup, host")
        << "ssh setup" << "host" << "-oProxyCommand=x" << QStringList{}
        << "SSH setup: The host \"-oProxyCommand=x\" starts with \"-\" and would be taken as an option by the SSH "
           "client. Enter a host name or address.";
    // The user part before "@" is checked on its own.
    QTest::newRow("ssh setup, user")
        << "ssh setup" << "host" << "-oProxyCommand=x@h" << QStringList{}
        << "SSH setup: The user name \"-oProxyCommand=x\" starts with \"-\" and would be taken as an option by the "
           "SSH client. Enter a user name.";
}

// Every word typed or listed that reaches kubectl, docker or ssh: nothing
// runs, or the word arrives after "--".
void DevOpsContainersTest::optionWords()
{
    QFETCH(QString, action);
    QFETCH(QString, field);
    QFETCH(QString, word);
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    fakes->install(QStringLiteral("ssh"));
    // The tool the action would run: kubectl, docker or ssh.
    const QString tool = action.startsWith(QLatin1String("k8s"))      ? kubectl
                         : action.startsWith(QLatin1String("engine")) ? docker
                                                                      : QStringLiteral("ssh");
    DevOpsSecretsTab tab;
    // In name rows the word is the listed name. In every other row, "db" is listed.
    const QString listed = field == QLatin1String("name") ? word : QStringLiteral("db");
    // Both pages list first so Delete has a current row. The counts are taken afterwards, so any
    // later rise comes from the action alone.
    listOneKubeSecret(tab, *fakes, listed);
    const int kubeCalls = fakes->callCount(kubectl);
    // Typed after listing: the word in namespace rows, and prod otherwise.
    tab.findChild<QLineEdit*>(QStringLiteral("k8sNamespace"))
        ->setText(field == QLatin1String("namespace") ? word : QStringLiteral("prod"));
    listOneEngineSecret(tab, *fakes, listed);
    QCOMPARE(tree(tab, "engineSecrets")->currentItem()->text(0), listed);
    const int engineCalls = fakes->callCount(docker);
    ModalDriver driver;
    // Engine create types the word and a value. Every other row that runs something answers its
    // delete question with Yes.
    if (action == QLatin1String("engine create"))
        driver.answerInOrder({word, QStringLiteral("v")});
    else if (!arguments.isEmpty())
        driver.pressButton(QMessageBox::Yes);
    if (action == QLatin1String("ssh setup"))
        setEngine(tab, docker, QStringLiteral("ssh"), word);

    // Each action's page index and button label.
    const QHash<QString, QPair<int, QString>> buttons{
        {QStringLiteral("k8s list"), {2, QStringLiteral("List Secrets")}},
        {QStringLiteral("k8s create"), {2, QStringLiteral("Create Secret...")}},
        {QStringLiteral("k8s delete"), {2, QStringLiteral("Delete")}},
        {QStringLiteral("engine create"), {3, QStringLiteral("Create Secret...")}},
        {QStringLiteral("engine delete"), {3, QStringLiteral("Delete Secret")}},
        {QStringLiteral("ssh setup"), {3, QStringLiteral("SSH Setup Remote...")}}};
    clickButton(page(tab, buttons.value(action).first), buttons.value(action).second);
    QCOMPARE(driver.pending(), 0);
    // The log's last line.
    QCOMPARE(newLines(tab).value(newLines(tab).size() - 1), line);
    if (arguments.isEmpty()) {
        // Nothing more ran: the tool's count is unchanged since listing, and ssh never ran.
        QCOMPARE(fakes->callCount(tool), tool == docker ? engineCalls : tool == kubectl ? kubeCalls : 0);
        QCOMPARE(driver.titles, QStringList());
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<SshTerminalWindow*>(widget));
    } else {
        QCOMPARE(fakes->arguments(tool), arguments);
    }
}

void DevOpsContainersTest::toolFailures_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("pageIndex");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("lines");   // %1: why the tool failed
    QTest::addColumn<QString>("how");         // "missing", "failing" or "hung"

    // One button, the tool it runs and the log lines it should give, with "%1" standing for the
    // reason.
    struct Operation {
        const char* name;
        const char* tool;
        int page;
        const char* button;
        QStringList answers;
        QStringList lines;
        // A missing docker cannot say which context it would use: the
        // action stops there, before anything is asked.
        QStringList unresolved;
    };
    const QString dash = QString::fromUtf8(" \u2014 ");
    // The unclosed parenthesis is closed by the reason logged after it.
    const QString noContext = QStringLiteral("cannot tell which context docker uses (%1");
    const QList<Operation> operations{
        {"k8s list", "kubectl", 2, "List Secrets", {},
         {"k8s: could not list secrets in namespace prod in context ctx" + dash + "%1"}, {}},
        {"k8s create", "kubectl", 2, "Create Secret...", {"S", "k", "v"},
         {"k8s: failed to create secret S in namespace prod in context ctx: %1"}, {}},
        {"k8s delete", "kubectl", 2, "Delete", {"<yes>"},
         {"k8s: failed to delete secret db from namespace prod in context ctx: %1"}, {}},
        {"engine list", "docker", 3, "List Secrets", {},
         {"docker: could not list secrets from context default" + dash + "%1"},
         {"docker: could not list secrets" + dash + noContext}},
        {"engine create", "docker", 3, "Create Secret...", {"api", "v"},
         {"docker: failed to create secret api on context default" + dash + "%1"},
         {"docker: cannot create a secret" + dash + noContext}},
        {"engine delete", "docker", 3, "Delete Secret", {"<yes>"},
         {"docker: failed to delete secret db from context default" + dash + "%1"}, {}},
        {"test connection", "docker", 3, "Test Connection", {},
         {"docker: connection failed to context default" + dash + "%1"},
         {"docker: connection failed to local" + dash + noContext}},
        {"images", "docker", 3, "List Images", {},
         {"=== docker Images (context default) ===", "docker: could not list images" + dash + "%1"},
         {"=== docker Images (local) ===", "docker: could not list images" + dash + noContext}},
        {"containers", "docker", 3, "List Containers", {},
         {"=== docker Containers (context default) ===", "docker: could not list containers" + dash + "%1"},
         {"=== docker Containers (local) ===", "docker: could not list containers" + dash + noContext}},
        {"registry", "curl", 3, "Registry Catalog", {},
         {"Querying registry: http://127.0.0.1:9/v2/_catalog", "Registry catalog: failed" + dash + "%1"}, {}},
    };
    // Ten operations times three ways of failing make 30 rows.
    for (const char* how : {"missing", "failing", "hung"}) {
        for (const Operation& operation : operations) {
            // The unresolved lines apply only when docker is missing and the operation asks for
            // the context first. Delete has none, because its row already holds its context.
            const bool unresolved = !operation.unresolved.isEmpty() && QByteArray(how) == "missing";
            QTest::addRow("%s, %s", operation.name, how)
                << QString::fromLatin1(operation.tool) << operation.page << QString::fromLatin1(operation.button)
                << (unresolved ? QStringList() : operation.answers)
                << (unresolved ? operation.unresolved : operation.lines) << QString::fromLatin1(how);
        }
    }
}

// A tool that is missing, fails or hangs is told as a failure with its
// reason, never as a success or an empty result.
void DevOpsContainersTest::toolFailures()
{
    QFETCH(QString, tool);
    QFETCH(int, pageIndex);
    QFETCH(QString, button);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, lines);
    QFETCH(QString, how);
    DevOpsSecretsTab tab;
    // All three timeouts are 1.5 seconds, so the hung rows end quickly.
    tab.toolTimeoutMs = tab.createTimeoutMs = tab.registryTimeoutMs = 1500;
    tab.findChild<QLineEdit*>(QStringLiteral("engineRegistry"))->setText(QStringLiteral("127.0.0.1:9"));
    // Listed while the tools still answered.
    listOneKubeSecret(tab, *fakes, QStringLiteral("db"));
    listOneEngineSecret(tab, *fakes, QStringLiteral("db"));
    const int before = newLines(tab).size();

    // The tool's file is removed. curl, which init does not link, is absent already.
    QFile::remove(fakes->binDir() + QLatin1Char('/') + tool);
    QString why;
    if (how == QLatin1String("missing")) {
        // The system's reason follows this text, so those rows compare only the start.
        why = tool + QStringLiteral(" failed to start");
    } else {
        // docker's stand-in still names its context; the command itself fails.
        fakes->install(tool, tool == docker ? docker : QStringLiteral("generic"));
        if (how == QLatin1String("failing")) {
            fakes->answer(tool, {}, 1, "error: it went wrong\n");
            why = QStringLiteral("error: it went wrong");
        } else {
            fakes->setSleep(tool, 60);
            why = tool + QStringLiteral(" timed out after 1500 ms");
        }
    }
    ModalDriver driver;
    driver.answerInOrder(answers);
    clickButton(page(tab, pageIndex), button);
    // Every queued answer was used.
    QCOMPARE(driver.pending(), 0);
    const QStringList logged = newLines(tab).mid(before);
    // Exactly as many new lines as expected, with none added or missing.
    QCOMPARE(logged.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // "%1" is replaced by the reason, and lines without it are compared as they are.
        const QString expected = lines.at(i).contains(QLatin1String("%1")) ? lines.at(i).arg(why) : lines.at(i);
        // A missing tool's reason goes on with what the system said.
        QVERIFY2(how == QLatin1String("missing") ? logged.at(i).startsWith(expected) : logged.at(i) == expected,
                 qPrintable(logged.at(i) + QStringLiteral("\n  expected: ") + expected));
    }
    // A failed delete removes nothing.
    if (button == QLatin1String("Delete"))
        QCOMPARE(tree(tab, "k8sSecrets")->topLevelItemCount(), 1);
}

OT_TEST_MAIN(DevOpsContainersTest)
#include "tst_devopscontainers.moc"
