// Start-up: identity, the single-instance guard, the command line, the theme
// choice, the quit signals that end the tools with the program, and the
// program's end, which first finishes the profile's accepted writes.
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "config/UserProfile.h"
#include "core/ToolRunner.h"
#include "github/GitHubClient.h"
#include "ui/github/GitHubTab.h"
#include "ui/profile/WelcomeDialog.h"
#include "ui/remote/SiteStore.h"

#include "FakeTools.h"
#include "LoopbackHttpServer.h"
#include "ModalDriver.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

class StartupTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void versionOption();
    void helpOption();
    void secondInstanceIsRefused_data();
    void secondInstanceIsRefused();
    void unusableConfigFolderIsNamed();
    void windowGetsTheIconOnceShown();
    void themeChoice_data();
    void themeChoice();
    void quitSignalEndsRunningTools_data();
    void quitSignalEndsRunningTools();
    void endFinishesTheProfilesWrites_data();
    void endFinishesTheProfilesWrites();

private:
    // Stands in for the GitHub API of the program ended in the tests above.
    LoopbackHttpServer server;
};

namespace {
QString runApp(const QStringList& args, const QString& home, int* exitCode)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(OT_APP_BINARY), args);
    // Waits for the program to end, however busy the machine; the test's own
    // time limit ends a hang.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        *exitCode = -1;
        return QStringLiteral("did not finish: ") + process.errorString();
    }
    *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}
} // namespace

void StartupTest::initTestCase()
{
    QVERIFY(server.listen());
}

void StartupTest::versionOption()
{
    TestHome home;
    int code = -1;
    const QString out = runApp({"--version"}, home.path(), &code);
    QCOMPARE(code, 0);
    QCOMPARE(out.trimmed(), QStringLiteral("OstrevanTessaril 2.1.0"));
}

void StartupTest::helpOption()
{
    TestHome home;
    int code = -1;
    const QString out = runApp({"--help"}, home.path(), &code);
    QCOMPARE(code, 0);
    QVERIFY(out.contains("Hardware security key management & code signing toolkit"));
    QVERIFY(out.contains("--dark"));
    QVERIFY(out.contains("Force dark theme"));
    QVERIFY(out.contains("Force light theme"));
    QVERIFY(QDir(home.configDir()).exists());
    // --help exits from inside the parser and leaves its lock behind; the lock
    // of a process that is gone must not keep the next start out.
    QVERIFY(runApp({"--version"}, home.path(), &code).contains("2.1.0"));
    QCOMPARE(code, 0);
}

void StartupTest::secondInstanceIsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << QStringList{"ostrevantessaril"};
    // The lock is taken before the command line is read.
    QTest::newRow("--help") << QStringList{"ostrevantessaril", "--help"};
}

void StartupTest::secondInstanceIsRefused()
{
    QFETCH(QStringList, args);
    TestHome home;
    QDir().mkpath(UserProfile::configDir());
    QLockFile running(UserProfile::configDir() + "/ostrevantessaril.lock");
    QVERIFY(running.tryLock(0));

    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    const int status = Startup::run(*qApp, args);
    QCOMPARE(status, 1);
    QCOMPARE(driver.titles, QStringList{"Ostrevan Tessaril"});
    QCOMPARE(driver.texts, QStringList{QString::fromUtf8(Startup::alreadyRunningText)});
    QVERIFY(QApplication::topLevelWidgets().isEmpty()
            || std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                            [](QWidget* w) { return w->inherits("MainWindow"); }));
}

// Not "already running": the folder and the system's reason, in the box and
// on standard error, and no window.
void StartupTest::unusableConfigFolderIsNamed()
{
    TestHome home;
    // A file where the home folder should be: every folder below it fails,
    // for root too.
    QFile blocker(home.path() + "/not-a-folder");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ScopedEnv badHome("HOME", QFile::encodeName(blocker.fileName() + "/home"));
    const QString expected = "The configuration folder could not be created.\n\n"
                             + blocker.fileName() + "/home: " + QString::fromLocal8Bit(std::strerror(ENOTDIR));

    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(expected));
    QCOMPARE(Startup::run(*qApp, {"ostrevantessaril"}), 1);
    QCOMPARE(driver.titles, QStringList{"Ostrevan Tessaril"});
    QCOMPARE(driver.texts, QStringList{expected});
    const QWidgetList windows = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(windows.cbegin(), windows.cend(),
                         [](QWidget* w) { return w->inherits("MainWindow"); }));
}

// The icon is drawn from its SVG only once the window is on screen; the
// window must still get it, the welcome dialog over it on a first start or not.
void StartupTest::windowGetsTheIconOnceShown()
{
    TestHome home;
    FakeTools noTools(false);
    bool shownWithIcon = false;
    QTimer watch;
    watch.setInterval(20);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->close();
            return;
        }
        const QWidgetList windows = QApplication::topLevelWidgets();
        shownWithIcon = std::any_of(windows.cbegin(), windows.cend(), [](QWidget* w) {
            return w->inherits("MainWindow") && w->isVisible() && !w->windowIcon().isNull();
        });
        if (shownWithIcon)
            QCoreApplication::exit(0);
    });
    watch.start();
    QTimer::singleShot(60000, this, [] { QCoreApplication::exit(2); });
    QCOMPARE(Startup::run(*qApp, {"ostrevantessaril"}), 0);
    QVERIFY(shownWithIcon);
    QVERIFY(!QApplication::windowIcon().availableSizes().isEmpty() || !QApplication::windowIcon().pixmap(32).isNull());
}

void StartupTest::themeChoice_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("theme");
    QTest::newRow("--dark") << true << false << "light" << int(StyleManager::Dark);
    QTest::newRow("--light") << false << true << "dark" << int(StyleManager::Light);
    QTest::newRow("both") << true << true << "light" << int(StyleManager::Dark);
    QTest::newRow("stored light") << false << false << "light" << int(StyleManager::Light);
    QTest::newRow("stored Light") << false << false << "Light" << int(StyleManager::Dark);
    QTest::newRow("missing") << false << false << "dark" << int(StyleManager::Dark);
    QTest::newRow("other value") << false << false << "blue" << int(StyleManager::Dark);
}

void StartupTest::themeChoice()
{
    QFETCH(bool, dark);
    QFETCH(bool, light);
    QFETCH(QString, stored);
    QFETCH(int, theme);
    QCOMPARE(int(Startup::chooseTheme(dark, light, stored)), theme);
}

namespace {

// A tool that never ends, and a helper it started: both write their process
// ids to the file named by $1, then wait. They do so once standard input is
// closed, which the runner does only after it has noted the tool's start.
const char* const hungTool = "cat > /dev/null; sleep 100000 & echo $! >> \"$1\"; echo $$ >> \"$1\"; wait";

// The test program, started again with "--hold-hung-tool <waiting|background>
// <file>", is a program that runs the hung tool the way the application does,
// under the application's quit signals, until a signal ends it.
int holdHungTool(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Startup::quitOnSignals(app);
    const QString how = QString::fromLocal8Bit(argv[2]);
    const QString pidFile = QString::fromLocal8Bit(argv[3]);
    const QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(hungTool), QStringLiteral("tool"), pidFile};
    ToolRunner::Options options;
    options.finishTimeoutMs = 24 * 3600 * 1000;
    if (how == QLatin1String("waiting")) {
        // The event loop itself waits for the tool, as a page does for a
        // short run.
        QTimer::singleShot(0, &app, [&] { ToolRunner::run(QStringLiteral("/bin/bash"), arguments, options); });
    } else {
        ToolRunner::runAsync(QStringLiteral("/bin/bash"), arguments, options, &app, [](const ToolRunner::Result&) {});
    }
    const int status = app.exec();
    ToolRunner::endAllTools();
    return status;
}

// Gone, or a zombie that nobody has reaped yet: either way no longer running.
bool processGone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

void StartupTest::quitSignalEndsRunningTools_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("how");
    QTest::newRow("SIGTERM while the program waits for the tool") << int(SIGTERM) << "waiting";
    QTest::newRow("SIGINT while the program waits for the tool") << int(SIGINT) << "waiting";
    QTest::newRow("SIGTERM with the tool in the background") << int(SIGTERM) << "background";
    QTest::newRow("SIGINT with the tool in the background") << int(SIGINT) << "background";
    QTest::newRow("SIGHUP with the tool in the background") << int(SIGHUP) << "background";
}

void StartupTest::quitSignalEndsRunningTools()
{
    QFETCH(int, signal);
    QFETCH(QString, how);
    QTemporaryDir work;
    const QString pidFile = work.filePath(QStringLiteral("pids"));
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-hung-tool"), how, pidFile});
    QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));

    QList<pid_t> tools;
    const auto readPids = [&] {
        QFile file(pidFile);
        tools.clear();
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    tools << pid_t(line.toInt());
            }
        }
        return tools.size() == 2;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readPids(), 60000);
    for (const pid_t pid : tools)
        QVERIFY(!processGone(pid));

    QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY2(program.waitForFinished(60000), "the program did not quit");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    for (const pid_t pid : tools)
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid), qPrintable(QStringLiteral("process %1 still runs").arg(pid)), 30000);
}

namespace {

// The site store as the Site Manager keeps it, and the one site the "site"
// action below saves into it.
QString siteStorePath()
{
    return UserProfile::configDir() + QStringLiteral("/sites.enc");
}

QByteArray siteStoreKey()
{
    return EncryptedFile::machineKey(QStringLiteral("Lanthorn-Quays-v4")).toHex();
}

SiteProfile savedSite()
{
    SiteProfile site;
    site.name = QStringLiteral("prod");
    site.hostname = QStringLiteral("127.0.0.22");
    site.user = QStringLiteral("bob");
    site.auth = QStringLiteral("agent");
    site.protocol = QStringLiteral("ssh");
    return site;
}

// Encryptions the openssl stand-in has been asked for so far: each write of
// an encrypted file is one ("-out" names the new file).
int encryptionsStarted()
{
    QFile log(qEnvironmentVariable("FAKE_STATE") + QStringLiteral("/openssl.log"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains(" -out "))
            ++count;
    }
    return count;
}

// The program's window; a closed one too, unless onScreen.
MainWindow* programWindow(bool onScreen)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget); window && (window->isVisible() || !onScreen))
            return window;
    }
    return nullptr;
}

// The test program, started again with "--end-during-save <action> <how>
// <API URL> <openssl time-out in ms>", is the program itself (Startup::run,
// as main runs it) with a user who, once the GitHub page lists the stored
// accounts, makes one change to the profile: "add" pastes the token
// "tok-bob" and presses Add, "remove" removes @bob, "preference" sets a
// preference as the preference dialogs do, and "site" saves a site as the
// Site Manager does, both on the window's own thread. 300 ms
// after that change's encryption has begun, the program is ended: "sigterm"
// or "sigint" sends that signal, "close" closes the window through the event
// loop. It prints what the GitHub page showed as the event loop ended.
int endDuringSave(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString action = QString::fromLocal8Bit(argv[2]);
    const QString how = QString::fromLocal8Bit(argv[3]);
    GitHubClient::setBaseUrlForTesting(QString::fromLocal8Bit(argv[4]));
    const int finishTimeoutMs = QByteArray(argv[5]).toInt();

    const auto fail = [](const QString& why) {
        std::fprintf(stderr, "driver: %s\n", qPrintable(why));
        std::fflush(stderr);
        ::_exit(3);
    };
    ModalDriver driver;
    driver.onFailure = fail;

    // Ends the program 300 ms after the change's encryption has begun; a
    // thread of its own, so that a write on the window's thread cannot hold
    // it up.
    std::thread ender;
    std::atomic<bool> stopEnder{false};
    const auto endAfterEncryptionBegins = [&](int before) {
        if (how == QLatin1String("close")) {
            auto* watch = new QTimer(&app);
            QObject::connect(watch, &QTimer::timeout, &app, [watch, before] {
                if (encryptionsStarted() <= before)
                    return;
                watch->stop();
                QTimer::singleShot(300, qApp, [] {
                    if (MainWindow* window = programWindow(true))
                        window->close();
                });
            });
            watch->start(5);
            return;
        }
        const int signal = how == QLatin1String("sigint") ? SIGINT : SIGTERM;
        ender = std::thread([&stopEnder, before, signal] {
            while (!stopEnder.load() && encryptionsStarted() <= before)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (stopEnder.load())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(::getpid(), signal);
        });
    };

    bool acted = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, &app, [&] {
        MainWindow* window = programWindow(true);
        if (acted || !window)
            return;
        auto* profile = window->findChild<UserProfile*>();
        profile->finishTimeoutMs = finishTimeoutMs;
        qobject_cast<QTabWidget*>(window->centralWidget())->setCurrentIndex(MainWindow::GitHubPage);
        auto* tab = window->findChild<GitHubTab*>();
        auto* accounts = tab ? tab->findChild<QComboBox*>(QStringLiteral("accountCombo")) : nullptr;
        if (!accounts || profile->hasPendingWork() || accounts->count() == 0)
            return;
        acted = true;
        user.stop();
        const int before = encryptionsStarted();
        endAfterEncryptionBegins(before);
        if (action == QLatin1String("add")) {
            tab->findChild<QLineEdit*>(QStringLiteral("patEdit"))->setText(QStringLiteral("tok-bob"));
            findButton(tab, QStringLiteral("Add"))->click();
        } else if (action == QLatin1String("remove")) {
            accounts->setCurrentIndex(accounts->findData(QStringLiteral("bob")));
            driver.pressButton(QMessageBox::Yes);
            findButton(tab, QStringLiteral("Remove"))->click();
        } else if (action == QLatin1String("site")) {
            SiteStore store(siteStorePath(), siteStoreKey());
            store.load();
            const QString failure = store.save({savedSite()});
            if (!failure.isEmpty())
                fail(QStringLiteral("the site was not saved: ") + failure);
        } else {
            if (!profile->setPreference(QStringLiteral("organization"), QStringLiteral("Changed Org")))
                fail(QStringLiteral("the preference was not saved: ") + profile->saveError());
        }
    });
    user.start(10);

    // Ahead of the program's own end: what the page showed, and whether a
    // write was still under way.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        MainWindow* window = programWindow(false);
        auto* tab = window ? window->findChild<GitHubTab*>() : nullptr;
        const QString label = tab ? tab->findChild<QLabel*>(QStringLiteral("userLabel"))->text() : QString();
        const QString shown = QRegularExpression(QStringLiteral("@([A-Za-z0-9-]+)")).match(label).captured(1);
        const bool writing = window && window->findChild<UserProfile*>()->hasPendingWork();
        std::printf("shown: %s\nwriting: %d\n", qPrintable(shown), writing ? 1 : 0);
        std::fflush(stdout);
    });

    const int status = Startup::run(app, {app.arguments().constFirst()});
    stopEnder.store(true);
    if (ender.joinable())
        ender.join();
    if (!acted)
        fail(QStringLiteral("the program ended before the change was made"));
    return status;
}

QJsonObject profileOnDisk()
{
    UserProfile reader;
    return QJsonDocument::fromJson(reader.decrypt(UserProfile::profilePath())).object();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject accountJson(const QString& login, const QString& name, const QString& pat)
{
    return QJsonObject{{"login", login}, {"name", name}, {"email", login + "@example.org"}, {"pat", pat}, {"plan", ""}};
}

} // namespace

void StartupTest::endFinishesTheProfilesWrites_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("how");
    // Set: openssl never finishes an encryption, and a write ends at its
    // time-out of 1500 ms.
    QTest::addColumn<bool>("stalled");
    QTest::newRow("account added, SIGTERM") << "add" << "sigterm" << false;
    QTest::newRow("account added, window closed") << "add" << "close" << false;
    QTest::newRow("account removed, SIGTERM") << "remove" << "sigterm" << false;
    QTest::newRow("account removed, SIGINT") << "remove" << "sigint" << false;
    QTest::newRow("account removed, window closed") << "remove" << "close" << false;
    QTest::newRow("preference set on the window's thread, SIGTERM") << "preference" << "sigterm" << false;
    QTest::newRow("site saved on the window's thread, SIGTERM") << "site" << "sigterm" << false;
    QTest::newRow("write that times out, SIGTERM") << "add" << "sigterm" << true;
}

// The real program, ended 300 ms into a profile write whose openssl takes a
// second (as on a loaded machine): the next start finds exactly the change
// made, and the account the page showed last is the one connected at start.
// A write that cannot finish is cut at its own time-out, told on standard
// error, and leaves the old file whole.
void StartupTest::endFinishesTheProfilesWrites()
{
    QFETCH(QString, action);
    QFETCH(QString, how);
    QFETCH(bool, stalled);
    TestHome home;
    WelcomeDialog::markShown();
    {
        UserProfile seed;
        QVERIFY(seed.load());
        QVERIFY(seed.addGithubAccount({"alice", "Alice", "alice@example.org", "tok-alice", ""}));
        if (action == QLatin1String("remove"))
            QVERIFY(seed.addGithubAccount({"bob", "Bob", "bob@example.org", "tok-bob", ""}));
    }
    const QByteArray fileBefore = fileBytes(UserProfile::profilePath());
    const QJsonObject before = profileOnDisk();
    QVERIFY(!before.isEmpty());

    server.clearRoutes();
    server.route("GET", QStringLiteral("/user"), [](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response;
        if (request.header("Authorization") == "Bearer tok-bob") {
            response.body = QJsonDocument(QJsonObject{{"login", "bob"}, {"name", "Bob"}, {"email", "bob@example.org"}})
                                .toJson();
        } else {
            response.status = 401;
            response.body = R"({"message":"Bad credentials"})";
        }
        return response;
    });
    server.route("GET", QStringLiteral("/user/repos"), 200, "[]");

    const QString realOpenssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    QVERIFY(!realOpenssl.isEmpty());
    QProcess program;
    {
        FakeTools fakes;
        std::unique_ptr<ScopedEnv> fault;
        if (stalled) {
            fakes.install(QStringLiteral("openssl"), QStringLiteral("openssl-broken"));
            fault = std::make_unique<ScopedEnv>("OPENSSL_FAULT", "stall-encrypt");
        } else {
            fakes.recordReal(QStringLiteral("openssl"), realOpenssl);
            fakes.setSleep(QStringLiteral("openssl"), 1);
        }
        program.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--end-during-save"), action, how, server.url(),
                       QString::number(stalled ? 1500 : 30000)});
        QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));
        // The loopback server answers from this event loop meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 120000);
    }
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(err));
    const QString shown = QRegularExpression(QStringLiteral("^shown: (.*)$"), QRegularExpression::MultilineOption)
                              .match(out)
                              .captured(1);
    qInfo("the program ended with a write under way: %s",
          out.contains(QLatin1String("writing: 1")) ? "yes" : "no (it finished before the end)");

    if (stalled) {
        QVERIFY2(err.contains(QLatin1String("A change to the profile was not saved as the program ended (openssl "
                                            "timed out after 1500 ms); the profile file keeps what it held before")),
                 qPrintable(err));
        QCOMPARE(fileBytes(UserProfile::profilePath()), fileBefore);
        QCOMPARE(QDir(UserProfile::configDir()).entryList({QStringLiteral(".profile.enc*")}, QDir::Hidden | QDir::Files),
                 QStringList());
        return;
    }
    QVERIFY2(!err.contains(QLatin1String("not saved")), qPrintable(err));
    QJsonObject expected = before;
    QJsonObject github = expected.value("github").toObject();
    QJsonArray accounts;
    if (action == QLatin1String("add")) {
        accounts = github.value("accounts").toArray();
        accounts.append(accountJson("bob", "Bob", "tok-bob"));
    } else {
        accounts.append(accountJson("alice", "Alice", "tok-alice"));
    }
    github.insert("accounts", accounts);
    // Connected only once the write was done: then the active account too.
    if (!shown.isEmpty())
        github.insert("active", shown);
    expected.insert("github", github);
    if (action == QLatin1String("site")) {
        expected = before;
        SiteStore store(siteStorePath(), siteStoreKey());
        QCOMPARE(store.load(), QList<SiteProfile>{savedSite()});
    }
    if (action == QLatin1String("preference")) {
        expected = before;
        QJsonObject preferences = expected.value("preferences").toObject();
        preferences.insert("organization", "Changed Org");
        expected.insert("preferences", preferences);
    }
    const QJsonObject after = profileOnDisk();
    QCOMPARE(QJsonDocument(after).toJson(QJsonDocument::Compact),
             QJsonDocument(expected).toJson(QJsonDocument::Compact));
    if (action == QLatin1String("remove")) {
        UserProfile reader;
        QVERIFY(!reader.decrypt(UserProfile::profilePath()).contains("tok-bob"));
    }
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--hold-hung-tool") == 0)
        return holdHungTool(argc, argv);
    if (argc == 6 && qstrcmp(argv[1], "--end-during-save") == 0)
        return endDuringSave(argc, argv);
    TestHome processHome;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    StartupTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_startup.moc"
