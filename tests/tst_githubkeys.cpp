// The GitHub tab's SSH / GPG Keys page: public keys of the test home's ~/.ssh
// read with the real ssh-keygen, an OpenPGP key exported by the real gpg, and
// the account's and a repository's keys on a loopback server standing in for
// the API.
#include "ui/github/GitHubTab.h"

#include "config/UserProfile.h"
#include "core/ToolRunner.h"
#include "github/GitHubClient.h"

#include "FakeTools.h"
#include "GpgHome.h"
#include "Heartbeat.h"
#include "LoopbackHttpServer.h"
#include "ModalDriver.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Request = LoopbackHttpServer::Request;

namespace {

// Token stored with alice's account in init; the tab starts from this profile, so it opens with a
// token in hand.
const QString kToken = QStringLiteral("tok-alice");

// The log's lines without their time stamps.
QStringList logLines(GitHubTab& tab)
{
    // Looks the log up by object name each call, so every call sees the current text; blank lines
    // are skipped, which keeps last() on the latest real message.
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("gitHubLog"))->toPlainText();
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.mid(11);
    return lines;
}

// "METHOD target" of every request the server saw.
QStringList requestLines(const LoopbackHttpServer& server)
{
    QStringList lines;
    for (const Request& request : server.requests())
        lines << QString::fromUtf8(request.method + ' ' + request.target);
    return lines;
}

// Returns an empty string on success and the failing path otherwise, so a QCOMPARE against
// QString() prints the reason when it fails.
QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as a failure, just as a failed open does; WriteOnly truncates any
    // earlier content of the file.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QStringLiteral("cannot write ") + path;
    return {};
}

} // namespace

// Drives a real GitHubTab against a loopback server whose routes are rebuilt per test, with a
// fresh home and profile for each test.
class GitHubKeysTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once: the server listens for the whole run and the client's base URL is pointed at it
    // before any tab exists.
    void initTestCase();
    // Runs before every test function, and once per data row for the data-driven ones.
    void init();
    void cleanup();

    void layout();
    void localScan();
    void keygenThatHangsLeavesTheWindowAnswering();
    void pushSshKey();
    void githubKeys();
    void pushGpgKey();
    void refusalsWithoutToken();
    void deployKeys_data();
    void deployKeys();
    void onlyAPublicKeyLineLeaves_data();
    void onlyAPublicKeyLineLeaves();

private:
    // The tab connected to alice, once the first scan and the first replies
    // are in.
    std::unique_ptr<GitHubTab> openTab();
    // Creates a key pair in the test home's ~/.ssh with the real ssh-keygen; returns an empty
    // string on success, or stderr plus the failure text.
    QString makeKey(const QString& name, const QString& type, const QString& comment);
    // Null if no tree of that object name exists, so a misspelt name crashes the test at first use
    // rather than failing softly.
    QTreeWidget* tree(GitHubTab& tab, const char* name) { return tab.findChild<QTreeWidget*>(QLatin1String(name)); }
    // Index 1 of the first QTabWidget found is the keys page and index 0 the account page; openTab
    // relies on the same index.
    QWidget* keysPage(GitHubTab& tab) { return tab.findChild<QTabWidget*>()->widget(1); }
    QWidget* accountPage(GitHubTab& tab) { return tab.findChild<QTabWidget*>()->widget(0); }
    GitHubClient* client(GitHubTab& tab) { return tab.findChild<GitHubClient*>(); }

    // Kept for the whole run; init clears its routes and recorded requests, so nothing carries
    // over between tests.
    LoopbackHttpServer server;
    // Read by the /user/repos route each time a request arrives, not when the route is set, so a
    // test can change the repository list between fetches.
    QByteArray reposBody;
    std::unique_ptr<TestHome> home;
    // Destroyed before the home in cleanup, the reverse of the order init makes them in.
    std::unique_ptr<UserProfile> profile;
};

void GitHubKeysTest::initTestCase()
{
    // The base URL must be set before the first GitHubClient exists, hence here rather than in
    // init.
    QVERIFY(server.listen());
    GitHubClient::setBaseUrlForTesting(server.url());
}

void GitHubKeysTest::init()
{
    // Each test gets a new home and then a profile loaded after it, with alice as the only and
    // active account.
    home = std::make_unique<TestHome>();
    profile = std::make_unique<UserProfile>();
    QVERIFY(profile->load());
    // Only the first, second and fourth fields are relied on here: the login, the display name and
    // the token.
    QVERIFY(profile->addGithubAccount({"alice", "Alice", "", kToken, ""}));
    QVERIFY(profile->setActiveGithubLogin(QStringLiteral("alice")));

    reposBody = R"([{"full_name":"alice/tools"},{"full_name":"alice/web"}])";
    // Routes added by a single test, such as the deploy-key ones, are dropped here so they cannot
    // answer in a later test.
    server.clearRoutes();
    server.clearRequests();
    server.route("GET", QStringLiteral("/user"), 200, R"({"login":"alice","name":"Alice"})");
    // The lambda reads reposBody at reply time; deployKeys first serves "[]" and later the two
    // repositories from the same route.
    server.route("GET", QStringLiteral("/user/repos?per_page=100&sort=updated"),
                 [this](const Request&) {
                     LoopbackHttpServer::Response response;
                     response.body = reposBody;
                     return response;
                 });
    server.route("POST", QStringLiteral("/user/keys"), 201, "{}");
    server.route("POST", QStringLiteral("/user/gpg_keys"), 201, "{}");
    // One entry, so listing GPG keys ends in "[OK] List GPG Keys: 1 keys".
    server.route("GET", QStringLiteral("/user/gpg_keys"), 200, R"([{"id":1}])");
    // Only ID 42 can be deleted; any other ID has no route.
    server.route("DELETE", QStringLiteral("/user/keys/42"), 204, "");
    // Two edge cases: the ed25519 key is shown as its first 40 characters plus "...", and even the
    // 12-character "ssh-rsa AAAA" gets "..."; the full date shows as its first 10 characters,
    // "2024-01-02", while "2023-05" is kept whole.
    server.route("GET", QStringLiteral("/user/keys"), 200,
                 R"([{"id":42,"title":"T","key":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKzq0123456789abcdef","created_at":"2024-01-02T03:04:05Z"},
                     {"id":7,"title":"short","key":"ssh-rsa AAAA","created_at":"2023-05"}])");
}

void GitHubKeysTest::cleanup()
{
    profile.reset();
    home.reset();
}

std::unique_ptr<GitHubTab> GitHubKeysTest::openTab()
{
    auto tab = std::make_unique<GitHubTab>(profile.get());
    // ~/.ssh is first scanned when the keys page is first shown.
    tab->findChild<QTabWidget*>()->setCurrentIndex(1);
    tab->show();
    // Both the repository fetch and the first local scan must be logged, or a test could start
    // clicking before the key tree is filled; the wait is capped at 20 seconds.
    const bool ready = QTest::qWaitFor(
        [&] {
            const QStringList lines = logLines(*tab);
            return !lines.filter(QStringLiteral("[OK] Fetch Repos: ")).isEmpty()
                && !lines.filter(QStringLiteral("Local: found")).isEmpty();
        },
        20000);
    // QVERIFY cannot be used in a function that returns a value, so a tab that never gets ready
    // comes back null with its log printed, and the caller's QVERIFY(tab) fails.
    if (!ready) {
        qWarning().noquote() << "the tab did not connect and scan:\n" << logLines(*tab).join(QLatin1Char('\n'));
        return nullptr;
    }
    // Requests from connecting are forgotten, so each test's requestLines shows only what its own
    // clicks sent.
    server.clearRequests();
    return tab;
}

QString GitHubKeysTest::makeKey(const QString& name, const QString& type, const QString& comment)
{
    // mkpath also succeeds when ~/.ssh already exists, so makeKey can be called several times in
    // one test.
    QDir().mkpath(home->path() + QStringLiteral("/.ssh"));
    const QString path = home->path() + QStringLiteral("/.ssh/") + name;
    // -q keeps ssh-keygen quiet, -N with an empty string gives a key without a passphrase, -C sets
    // the comment and -f the private file; the public key goes next to it with ".pub".
    const ToolRunner::Result run = ToolRunner::run(
        QStringLiteral("ssh-keygen"),
        {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), QString(), QStringLiteral("-C"),
         comment, QStringLiteral("-f"), path});
    // An empty string means success, which lets callers write QCOMPARE(makeKey(...), QString()).
    return run.succeeded() ? QString() : run.stdErrText() + run.failure;
}

void GitHubKeysTest::layout()
{
    auto tab = openTab();
    QVERIFY(tab);
    QWidget* page = keysPage(*tab);
    QCOMPARE(tab->findChild<QTabWidget*>()->tabText(1), QStringLiteral("SSH / GPG Keys"));
    QStringList headers;
    // The local tree's five columns come first and then the GitHub tree's four, giving the nine
    // headers compared below.
    for (const char* name : {"localKeyTree", "githubKeyTree"}) {
        QTreeWidgetItem* header = tree(*tab, name)->headerItem();
        for (int i = 0; i < header->columnCount(); ++i)
            headers << header->text(i);
    }
    QCOMPARE(headers, (QStringList{"Type", "Bits", "Fingerprint", "Comment", "File", "Title", "Key (truncated)",
                                   "Created", "ID"}));
    for (const char* text : {"Refresh Local", "Push to GitHub", "Refresh GitHub Keys", "Delete from GitHub",
                                "Push GPG Key to GitHub...", "List Deploy Keys...", "Add Deploy Key...",
                                "List GitHub GPG Keys"})
        QVERIFY2(findButton(page, text), qPrintable(text));
    // The delete button is told apart from the other buttons by its object name.
    QCOMPARE(findButton(page, QStringLiteral("Delete from GitHub"))->objectName(), QStringLiteral("dangerButton"));
    QStringList groups;
    // findChildren returns the group boxes in creation order, which is the order compared next.
    for (QGroupBox* group : page->findChildren<QGroupBox*>())
        groups << group->title();
    // "&&" in a group box title shows a single ampersand, since a lone "&" would mark a shortcut
    // letter.
    QCOMPARE(groups, (QStringList{"Local SSH Keys (~/.ssh/)", "GitHub SSH Keys", "Deploy Keys && GPG"}));
    // Without ~/.ssh the first scan finds nothing.
    QCOMPARE(logLines(*tab).filter(QStringLiteral("Local: found")), QStringList{"Local: found 0 SSH key(s)"});
    QCOMPARE(tree(*tab, "localKeyTree")->topLevelItemCount(), 0);
}

void GitHubKeysTest::localScan()
{
    // A comment with blanks; later the Comment column must show only its first word.
    QCOMPARE(makeKey(QStringLiteral("id_test"), QStringLiteral("ed25519"), QStringLiteral("tester key with blanks")),
             QString());
    QCOMPARE(makeKey(QStringLiteral("alpha"), QStringLiteral("ecdsa"), QStringLiteral("a@b")), QString());
    // A .pub file that is not a key: it is still listed, but with "?" and empty columns.
    QCOMPARE(writeFile(home->path() + QStringLiteral("/.ssh/Zed.pub"), "this is not a key\n"), QString());
    // A directory whose name ends in .pub must not be counted as a key.
    QDir().mkpath(home->path() + QStringLiteral("/.ssh/folder.pub"));
    // A named pipe, as itself and behind a link: opening either would wait
    // for a writer for ever.
    const QByteArray fifo = QFile::encodeName(home->path() + QStringLiteral("/.ssh/pipe"));
    // mkfifo and symlink return 0 on success; the pipe, the link to it and fifo.pub must all be
    // skipped without being opened.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QCOMPARE(::symlink(fifo.constData(), QFile::encodeName(home->path() + QStringLiteral("/.ssh/link.pub")).constData()), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(home->path() + QStringLiteral("/.ssh/fifo.pub")).constData(), 0600), 0);
    auto tab = openTab();
    QVERIFY(tab);
    // Three of the six .pub-named entries: alpha, id_test and Zed; the directory, the link and
    // fifo.pub are left out.
    QVERIFY(logLines(*tab).contains(QStringLiteral("Local: found 3 SSH key(s)")));

    QTreeWidget* local = tree(*tab, "localKeyTree");
    QCOMPARE(local->topLevelItemCount(), 3);
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << local->topLevelItem(i)->text(4);
    // Sorted without regard to case: by byte value "Zed.pub" would come first, since 'Z' sorts
    // before 'a'.
    QCOMPARE(files, (QStringList{"alpha.pub", "id_test.pub", "Zed.pub"}));

    QTreeWidgetItem* ecdsa = local->topLevelItem(0);
    QCOMPARE(ecdsa->text(0), QStringLiteral("ECDSA"));
    // An ecdsa key made without -b has 256 bits.
    QCOMPARE(ecdsa->text(1), QStringLiteral("256"));
    QTreeWidgetItem* tester = local->topLevelItem(1);
    QCOMPARE(tester->text(0), QStringLiteral("ED25519"));
    QCOMPARE(tester->text(1), QStringLiteral("256"));
    QVERIFY2(tester->text(2).startsWith(QLatin1String("SHA256:")), qPrintable(tester->text(2)));
    // Only "tester" is shown out of "tester key with blanks".
    QCOMPARE(tester->text(3), QStringLiteral("tester"));
    // The row's user data keeps the full path; Push to GitHub later reads this file.
    QCOMPARE(tester->data(0, Qt::UserRole).toString(), home->path() + QStringLiteral("/.ssh/id_test.pub"));
    QTreeWidgetItem* broken = local->topLevelItem(2);
    // The unreadable key's row has "?" for its type and nothing under Bits, Fingerprint and
    // Comment.
    QCOMPARE((QStringList{broken->text(0), broken->text(1), broken->text(2), broken->text(3)}),
             (QStringList{"?", "", "", ""}));

    // OT_PAGE_SHOT=/tmp/page.png keeps a picture of the page for a look.
    const QString shot = qEnvironmentVariable("OT_PAGE_SHOT");
    if (!shot.isEmpty()) {
        tab->findChild<QTabWidget*>()->setCurrentIndex(1);
        tab->resize(900, 640);
        tab->show();
        QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
        QVERIFY(tab->grab().save(shot));
    }

    // A later scan starts afresh.
    QVERIFY(QDir(home->path() + QStringLiteral("/.ssh")).removeRecursively());
    // No scan error so far, so the status label under the tree stays hidden.
    QVERIFY(!tab->findChild<QLabel*>(QStringLiteral("localKeyStatus"))->isVisibleTo(tab.get()));
    clickButton(keysPage(*tab), QStringLiteral("Refresh Local"));
    // Checked straight after the click, so a refresh must have finished by the time clickButton
    // returns.
    QCOMPARE(local->topLevelItemCount(), 0);
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Local: found 0 SSH key(s)"));
}

void GitHubKeysTest::keygenThatHangsLeavesTheWindowAnswering()
{
    // The real key is made before the fake ssh-keygen is installed, so only the tab's scan meets
    // the one that hangs.
    QCOMPARE(makeKey(QStringLiteral("id_test"), QStringLiteral("ed25519"), QStringLiteral("tester")), QString());
    FakeTools fakes;
    fakes.install(QStringLiteral("ssh-keygen"));
    // The fake sleeps for 60 seconds, far longer than the scan's 1000 ms limit set below.
    fakes.setSleep(QStringLiteral("ssh-keygen"), 60);
    // Nobody to connect: what the window waits on, if anything, is the scan.
    QVERIFY(profile->setActiveGithubLogin(QString()));
    auto tab = std::make_unique<GitHubTab>(profile.get());
    // The default limit is 15 seconds; lowering it to 1000 ms keeps the test short and fixes the
    // number in the expected message.
    QCOMPARE(tab->fingerprintTimeoutMs, 15000);
    tab->fingerprintTimeoutMs = 1000;
    tab->findChild<QTabWidget*>()->setCurrentIndex(1);
    tab->show();
    QVERIFY(QTest::qWaitForWindowExposed(tab.get()));
    // The gap bound is 250 ms, well under the 1000 ms timeout, so a scan that held the event loop
    // until the timeout would fail it.
    Heartbeat heartbeat;
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("Local: found 1 SSH key(s)")); },
                            20000));
    QVERIFY2(heartbeat.longestGapMs() <= 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    // Told under the page and in the log; the file is listed without its
    // fingerprint.
    const QString told = QStringLiteral("Local SSH keys: ssh-keygen timed out after 1000 ms");
    QVERIFY(logLines(*tab).contains(told));
    auto* status = tab->findChild<QLabel*>(QStringLiteral("localKeyStatus"));
    QCOMPARE(status->text(), told);
    QVERIFY(status->isVisibleTo(tab.get()));
    QTreeWidgetItem* row = tree(*tab, "localKeyTree")->topLevelItem(0);
    // The timed-out file is still listed by name, with "?" for its type and no fingerprint.
    QCOMPARE((QStringList{row->text(0), row->text(2), row->text(4)}), (QStringList{"?", "", "id_test.pub"}));
    // One call to the fake: the scan does not try again after the timeout.
    QCOMPARE(fakes.callCount(QStringLiteral("ssh-keygen")), 1);
}

void GitHubKeysTest::pushSshKey()
{
    QCOMPARE(makeKey(QStringLiteral("id_test"), QStringLiteral("ed25519"), QStringLiteral("tester key with blanks")),
             QString());
    // "gone" sorts before "id_test", so it is row 0 of the tree.
    QCOMPARE(makeKey(QStringLiteral("gone"), QStringLiteral("ed25519"), QStringLiteral("gone")), QString());
    auto tab = openTab();
    QVERIFY(tab);
    QTreeWidget* local = tree(*tab, "localKeyTree");
    QCOMPARE(local->topLevelItemCount(), 2);
    QWidget* page = keysPage(*tab);

    // Nothing is selected yet, so the push stops before asking anything.
    clickButton(page, QStringLiteral("Push to GitHub"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Select a local key first."));
    local->setCurrentItem(local->topLevelItem(0));   // gone.pub
    // The file is removed after the scan, so its row is still there but reading it fails.
    QVERIFY(QFile::remove(home->path() + QStringLiteral("/.ssh/gone.pub")));
    clickButton(page, QStringLiteral("Push to GitHub"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Cannot read: ") + home->path() + QStringLiteral("/.ssh/gone.pub"));

    // The default title is the comment's first word; cancelling or clearing it
    // sends nothing.
    local->setCurrentItem(local->topLevelItem(1));
    {
        // The three queued answers meet the three clicks in order: accept the default title,
        // cancel, then clear the title.
        ModalDriver driver;
        driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
            QCOMPARE(dialog->textValue(), QStringLiteral("tester"));
            dialog->accept();
        });
        driver.cancelInput();
        driver.typeText(QString());
        for (int i = 0; i < 3; ++i)
            clickButton(page, QStringLiteral("Push to GitHub"));
        QCOMPARE(driver.titles.value(0), QStringLiteral("Push SSH Key to GitHub"));
    }
    // Only the accepted dialog logs a push; the cancelled and the emptied one send nothing.
    QCOMPARE(logLines(*tab).count(QStringLiteral("Pushing SSH key to GitHub: tester")), 1);
    QTRY_COMPARE(server.requestCount(), 1);
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] Add SSH Key: tester")); }, 20000));
    QCOMPARE(requestLines(server), QStringList{"POST /user/keys"});

    QFile pub(home->path() + QStringLiteral("/.ssh/id_test.pub"));
    QVERIFY(pub.open(QIODevice::ReadOnly));
    const QJsonObject body = QJsonDocument::fromJson(server.requests().at(0).body).object();
    QCOMPARE(body.value("title").toString(), QStringLiteral("tester"));
    // The whole trimmed .pub line is sent, comment and all, though the title uses only its first
    // word.
    QCOMPARE(body.value("key").toString(), QString::fromUtf8(pub.readAll()).trimmed());
    QVERIFY(body.value("key").toString().endsWith(QLatin1String("tester key with blanks")));
}

void GitHubKeysTest::githubKeys()
{
    auto tab = openTab();
    QVERIFY(tab);
    QWidget* page = keysPage(*tab);
    QTreeWidget* remote = tree(*tab, "githubKeyTree");

    // No GitHub key is selected yet, so the delete stops with a message.
    clickButton(page, QStringLiteral("Delete from GitHub"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Select a GitHub key first."));

    clickButton(page, QStringLiteral("Refresh GitHub Keys"));
    QTRY_COMPARE(remote->topLevelItemCount(), 2);
    QTreeWidgetItem* first = remote->topLevelItem(0);
    QCOMPARE((QStringList{first->text(0), first->text(1), first->text(2), first->text(3)}),
             (QStringList{"T", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKzq...", "2024-01-02", "42"}));
    // The key's ID is kept as user data as well as shown in the ID column.
    QCOMPARE(first->data(0, Qt::UserRole).toInt(), 42);
    QCOMPARE(remote->topLevelItem(1)->text(1), QStringLiteral("ssh-rsa AAAA..."));
    QCOMPARE(remote->topLevelItem(1)->text(2), QStringLiteral("2023-05"));

    // "No" sends nothing; "Yes" deletes, even without a token, and the tree
    // keeps its rows until the next refresh.
    remote->setCurrentItem(first);
    // Earlier requests are forgotten so that the "No" answer is shown to send nothing.
    server.clearRequests();
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::No);
        clickButton(page, QStringLiteral("Delete from GitHub"));
        QCOMPARE(driver.titles, QStringList{"Delete GitHub SSH Key"});
        QCOMPARE(driver.texts,
                 QStringList{"Remove 'T' (ID 42) from GitHub?\n\nThis revokes SSH access for this key."});
    }
    // The client's token is emptied; the delete still goes out, with an empty bearer value in its
    // Authorization header.
    tab->findChild<GitHubClient*>()->setToken(QString());
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        clickButton(page, QStringLiteral("Delete from GitHub"));
    }
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Deleting GitHub key: T"));
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] Delete SSH Key: 42")); }, 20000));
    QCOMPARE(requestLines(server), QStringList{"DELETE /user/keys/42"});
    QVERIFY(server.requests().at(0).head.contains("\r\nAuthorization: Bearer \r\n"));
    // The deleted key stays listed, as the tree is only rebuilt by the next refresh.
    QCOMPARE(remote->topLevelItemCount(), 2);
    // A disconnect leaves no key of the account listed.
    clickButton(accountPage(*tab), QStringLiteral("Disconnect"));
    QCOMPARE(remote->topLevelItemCount(), 0);
}

void GitHubKeysTest::pushGpgKey()
{
    GpgHome gnupg;
    // Returns the new key's fingerprint, or an empty string with the reason in errorString.
    const QString fingerprint = gnupg.generateKey(QStringLiteral("Tess <tess@example.org>"));
    QVERIFY2(!fingerprint.isEmpty(), qPrintable(gnupg.errorString()));
    auto tab = openTab();
    QVERIFY(tab);
    QWidget* page = keysPage(*tab);

    // An unknown id, and one that gpg would take for an option: no request,
    // and nothing written anywhere.
    const QString leak = home->path() + QStringLiteral("/leak.asc");
    {
        ModalDriver driver;
        // Three clicks take these answers in turn: an unknown id, an option-like id, then a cancel
        // that logs nothing.
        driver.typeText(QStringLiteral("DEADBEEFDEADBEEF"));
        driver.typeText(QStringLiteral("--output=") + leak);
        driver.cancelInput();
        for (int i = 0; i < 3; ++i)
            clickButton(page, QStringLiteral("Push GPG Key to GitHub..."));
        QCOMPARE(driver.titles.value(0), QStringLiteral("Push GPG Key to GitHub"));
    }
    QStringList lines = logLines(*tab);
    // The cancel adds no line, so the two failures are the last two lines of the log.
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{"GPG export failed for: DEADBEEFDEADBEEF", "GPG export failed for: --output=" + leak}));
    QVERIFY(!QFile::exists(leak));

    {
        ModalDriver driver;
        driver.typeText(fingerprint);
        clickButton(page, QStringLiteral("Push GPG Key to GitHub..."));
    }
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Pushing GPG key to GitHub: ") + fingerprint);
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] Add GPG Key: Key added")); }, 20000));
    QCOMPARE(requestLines(server), QStringList{"POST /user/gpg_keys"});
    const QString armored =
        QJsonDocument::fromJson(server.requests().at(0).body).object().value("armored_public_key").toString();
    // The exported key is sent ASCII-armoured, in the armored_public_key field.
    QVERIFY2(armored.startsWith(QLatin1String("-----BEGIN PGP PUBLIC KEY BLOCK-----")), qPrintable(armored));
    QVERIFY(armored.endsWith(QLatin1String("-----END PGP PUBLIC KEY BLOCK-----")));

    clickButton(page, QStringLiteral("List GitHub GPG Keys"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Listing GPG keys on GitHub..."));
    // The /user/gpg_keys route lists one entry, hence "1 keys".
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] List GPG Keys: 1 keys")); }, 20000));
}

void GitHubKeysTest::refusalsWithoutToken()
{
    QCOMPARE(makeKey(QStringLiteral("id_test"), QStringLiteral("ed25519"), QStringLiteral("tester")), QString());
    auto tab = openTab();
    QVERIFY(tab);
    // Disconnecting clears the token; a key is then selected so that Push to GitHub fails for want
    // of a token, not for want of a selection.
    clickButton(accountPage(*tab), QStringLiteral("Disconnect"));
    tree(*tab, "localKeyTree")->setCurrentItem(tree(*tab, "localKeyTree")->topLevelItem(0));
    const QStringList buttons{"Push to GitHub", "Refresh GitHub Keys", "Push GPG Key to GitHub...",
                              "List GitHub GPG Keys", "List Deploy Keys...", "Add Deploy Key..."};
    for (const QString& text : buttons) {
        clickButton(keysPage(*tab), text);
        QCOMPARE(logLines(*tab).last(), QStringLiteral("Not authenticated. Connect first."));
    }
    // Six buttons, six refusals: each click logs the message exactly once.
    QCOMPARE(logLines(*tab).count(QStringLiteral("Not authenticated. Connect first.")), int(buttons.size()));
    // Gives the event loop one pass before the server's request count is read.
    QTest::qWait(0);
    QCOMPARE(server.requestCount(), 0);
}

void GitHubKeysTest::deployKeys_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("readOnly");
    // Yes in the access question means read-only, No means read-write.
    QTest::newRow("read-only") << QMessageBox::Yes << true;
    QTest::newRow("read-write") << QMessageBox::No << false;
}

void GitHubKeysTest::deployKeys()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, readOnly);
    QCOMPARE(makeKey(QStringLiteral("deploy"), QStringLiteral("ed25519"), QStringLiteral("ci")), QString());
    QCOMPARE(makeKey(QStringLiteral("Other"), QStringLiteral("ed25519"), QStringLiteral("other")), QString());
    // Added to this test only; the next init clears these routes.
    server.route("GET", QStringLiteral("/repos/alice/web/keys"), 200, R"([{"id":1},{"id":2}])");
    server.route("POST", QStringLiteral("/repos/alice/web/keys"), 201, "{}");

    // Before any repository is listed the two buttons say so.
    reposBody = "[]";
    auto tab = openTab();
    QVERIFY(tab);
    QWidget* page = keysPage(*tab);
    clickButton(page, QStringLiteral("List Deploy Keys..."));
    clickButton(page, QStringLiteral("Add Deploy Key..."));
    QCOMPARE(logLines(*tab).mid(logLines(*tab).size() - 2),
             (QStringList{"Fetch repositories first.", "Fetch repositories first."}));

    reposBody = R"([{"full_name":"alice/tools"},{"full_name":"alice/web"}])";
    clickButton(accountPage(*tab), QStringLiteral("Refresh"));
    // Fetching again with the real list fills the tab's repository list that the deploy-key
    // dialogs offer.
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] Fetch Repos: 2 repos")); }, 20000));
    server.clearRequests();

    {
        ModalDriver driver;
        // A fixed combo box offering the repositories in fetched order, with the first chosen by
        // default.
        driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
            QCOMPARE(dialog->comboBoxItems(), (QStringList{"alice/tools", "alice/web"}));
            QCOMPARE(dialog->textValue(), QStringLiteral("alice/tools"));
            QVERIFY(!dialog->isComboBoxEditable());
            dialog->setTextValue(QStringLiteral("alice/web"));
            dialog->accept();
        });
        clickButton(page, QStringLiteral("List Deploy Keys..."));
        QCOMPARE(driver.titles, QStringList{"Deploy Keys"});
    }
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Listing deploy keys for alice/web"));
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] List Deploy Keys: 2 keys")); }, 20000));

    // Each cancelled question ends the action; then the whole way through.
    server.clearRequests();
    {
        ModalDriver driver;
        // Four clicks: the first is cancelled at the repository, the second at the title, the
        // third at the key file, and the fourth goes all the way to the access question.
        driver.cancelInput();
        driver.typeText(QStringLiteral("alice/web"));
        driver.cancelInput();
        driver.typeText(QStringLiteral("alice/web"));
        driver.typeText(QStringLiteral("CI key"));
        driver.cancelInput();
        driver.typeText(QStringLiteral("alice/web"));
        driver.typeText(QStringLiteral("CI key"));
        driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
            // Ordered without regard to case: by byte value "Other.pub" would come before
            // "deploy.pub".
            QCOMPARE(dialog->comboBoxItems(), (QStringList{"deploy.pub", "Other.pub"}));
            dialog->setTextValue(QStringLiteral("deploy.pub"));
            dialog->accept();
        });
        driver.enqueueFor<QMessageBox>([answer](QMessageBox* box) {
            // The access question has no default button, so the answer must be an explicit click
            // on Yes or No.
            QVERIFY(!box->defaultButton());
            box->button(answer)->click();
        });
        for (int i = 0; i < 4; ++i)
            clickButton(page, QStringLiteral("Add Deploy Key..."));
        // Every queued answer was used, so no click stopped earlier or later than planned.
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(driver.titles.last(), QStringLiteral("Deploy Key Access"));
        QCOMPARE(driver.texts.last(), QStringLiteral("Read-only access? (No = read-write)"));
    }
    const QString access = readOnly ? QStringLiteral("read-only") : QStringLiteral("read-write");
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Adding deploy key 'CI key' to alice/web (%1)").arg(access));
    QVERIFY(QTest::qWaitFor([&] { return logLines(*tab).contains(QStringLiteral("[OK] Add Deploy Key: CI key")); }, 20000));
    QCOMPARE(requestLines(server), QStringList{"POST /repos/alice/web/keys"});
    QFile pub(home->path() + QStringLiteral("/.ssh/deploy.pub"));
    QVERIFY(pub.open(QIODevice::ReadOnly));
    const QJsonObject body = QJsonDocument::fromJson(server.requests().at(0).body).object();
    QCOMPARE(body.value("title").toString(), QStringLiteral("CI key"));
    QCOMPARE(body.value("key").toString(), QString::fromUtf8(pub.readAll()).trimmed());
    // read_only is sent as a JSON boolean, true for the Yes row and false for the No row.
    QCOMPARE(body.value("read_only"), QJsonValue(readOnly));
}

void GitHubKeysTest::onlyAPublicKeyLineLeaves_data()
{
    QTest::addColumn<QString>("content");   // "private": the private key of the pair
    QTest::newRow("private key in x.pub") << "private";
    QTest::newRow("two public keys") << "two";
    QTest::newRow("a line that only looks like a key") << "fake";
}

// x.pub is overwritten after both pairs are made, and the tab must refuse to send it either as an
// account key or as a deploy key.
void GitHubKeysTest::onlyAPublicKeyLineLeaves()
{
    QFETCH(QString, content);
    QCOMPARE(makeKey(QStringLiteral("x"), QStringLiteral("ed25519"), QStringLiteral("mine")), QString());
    QCOMPARE(makeKey(QStringLiteral("y"), QStringLiteral("ed25519"), QStringLiteral("other")), QString());
    const QString ssh = home->path() + QStringLiteral("/.ssh/");
    QFile privateKey(ssh + QStringLiteral("x"));
    QVERIFY(privateKey.open(QIODevice::ReadOnly));
    const QByteArray privateText = privateKey.readAll();
    QFile other(ssh + QStringLiteral("y.pub"));
    QVERIFY(other.open(QIODevice::ReadOnly));
    const QByteArray otherLine = other.readAll();
    QFile mine(ssh + QStringLiteral("x.pub"));
    QVERIFY(mine.open(QIODevice::ReadOnly));
    const QByteArray mineLine = mine.readAll();
    mine.close();
    // One of three contents: the private key of the pair, two public key lines, or one line shaped
    // like a key that is not one.
    const QByteArray planted = content == QLatin1String("private") ? privateText
                             : content == QLatin1String("two")     ? mineLine + otherLine
                                                                   : QByteArray("ssh-ed25519 bm90IGEga2V5 me\n");
    QCOMPARE(writeFile(ssh + QStringLiteral("x.pub"), planted), QString());
    server.route("POST", QStringLiteral("/repos/alice/web/keys"), 201, "{}");

    auto tab = openTab();
    QVERIFY(tab);
    QWidget* page = keysPage(*tab);
    QTreeWidget* local = tree(*tab, "localKeyTree");
    QTreeWidgetItem* row = nullptr;
    // Found by its file name, as the row order may change with the planted content.
    for (int i = 0; i < local->topLevelItemCount(); ++i) {
        if (local->topLevelItem(i)->text(4) == QLatin1String("x.pub"))
            row = local->topLevelItem(i);
    }
    QVERIFY(row);
    const QString refusal = QStringLiteral("Not sent: x.pub does not hold one public key line (a private key or other "
                                           "content stays on this machine).");
    {
        // No question is asked: the file is refused first.
        ModalDriver driver;
        local->setCurrentItem(row);
        // The refusal comes before the title question, so no dialog opens for the push.
        clickButton(page, QStringLiteral("Push to GitHub"));
        QCOMPARE(logLines(*tab).last(), refusal);
        // For the deploy key the repository, title and file are asked first; the refusal comes
        // after the file is chosen, before the access question.
        driver.typeText(QStringLiteral("alice/web"));
        driver.typeText(QStringLiteral("CI key"));
        driver.typeText(QStringLiteral("x.pub"));
        clickButton(page, QStringLiteral("Add Deploy Key..."));
        QCOMPARE(logLines(*tab).last(), refusal);
        QCOMPARE(driver.pending(), 0);
        // Three dialogs, repository, title and file, and no access question.
        QCOMPARE(driver.titles.size(), 3);
    }
    // A round trip of its own shows that nothing else went out before it.
    clickButton(page, QStringLiteral("Refresh GitHub Keys"));
    QTRY_COMPARE(server.requestCount(), 1);
    // The only request is the refresh, so neither refused action reached the server.
    QCOMPARE(requestLines(server), QStringList{"GET /user/keys?per_page=100"});
    // No request body carries a private key's marker line.
    for (const Request& request : server.requests())
        QVERIFY(!request.body.contains("PRIVATE KEY"));
}

OT_TEST_MAIN(GitHubKeysTest)
#include "tst_githubkeys.moc"
