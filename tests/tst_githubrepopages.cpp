// The GitHub tab's repository pages (Secrets & Variables, Security,
// Workflows) against a loopback server standing in for the API, on a tab
// connected through a stored account: what each button sends, asks and logs,
// and what the trees show of the replies.
#include "ui/github/GitHubTab.h"

#include "config/UserProfile.h"
#include "github/GitHubClient.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "LoopbackHttpServer.h"
#include "ModalDriver.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include <sodium.h>

using Request = LoopbackHttpServer::Request;

namespace {

// Token stored with the test account that connectedTab adds to the profile; refusalsSendNothing
// later clears it on the client to test the no-token refusals.
const QString kToken = QStringLiteral("ghp_pages_token");

// Serialises an array as an array and anything else through toObject, so a string, number or null
// value comes out as an empty object, "{}".
QByteArray json(const QJsonValue& value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
}

// The log's lines without their time stamps.
QStringList logLines(GitHubTab& tab)
{
    QStringList lines;
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("gitHubLog"))->toPlainText();
    // SkipEmptyParts keeps blank lines out, so a line count is the number of log entries. mid(11)
    // drops the ten characters of the bracketed time and the space after it; a line shorter than
    // that becomes empty.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.mid(11);   // "[hh:mm:ss] "
    return lines;
}

// The tree's rows, columns joined by "|".
QStringList rows(QTreeWidget* tree)
{
    // Only top-level items are read. An empty cell leaves its bars in place: a secret row with a
    // name and no dates in a three-column tree reads "B||".
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QStringList columns;
        for (int c = 0; c < tree->columnCount(); ++c)
            columns << tree->topLevelItem(i)->text(c);
        out << columns.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

// Drives a real GitHubTab whose client is pointed at one loopback server for the whole run. Each
// test routes the replies it needs, clicks the page's buttons, answers dialogs through
// ModalDriver, and checks what reached the server, the log lines and the tree rows.
class GitHubRepoPagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Runs before every test, so each one starts with a fresh home and profile and a server with
    // no held replies, no recorded requests and only the two routes a connection needs.
    void init();
    void cleanup();

    void refusalsSendNothing();
    void secretsListedAndCut();
    void deleteAsksEachTime();
    // Runs listsBelongToTheirRepository once for the secrets page and once for the workflows page.
    void listsBelongToTheirRepository_data();
    void listsBelongToTheirRepository();
    void createSecretWithEmptyValueRelists();
    void ghThatHangsLeavesTheWindowAnswering();
    void variablesCreateAndDeleteRelist();
    void backupLogsNames();
    void scanAllSendsThreeInOrder();
    void workflowsTriggerAndRuns();
    void longValuesTakenWhole();
    void rowsKeepTheServersNames();
    void overlappingCreatesEndInTheirList();
    void disconnectEmptiesEveryPage();

private:
    // A tab connected as the stored account, its choosers on "o/r".
    std::unique_ptr<GitHubTab> connectedTab();
    // The REST answers for creating API_KEY on o/r: the repository's public
    // key, the write, and the list with API_KEY in it.
    void routeApiKeySecret();
    // Page indices as these tests use them: 0 holds Disconnect, 1 the GitHub keys, 2 secrets and
    // variables, 3 security scans, 4 workflows. The first QTabWidget found under the tab is taken.
    QWidget* page(GitHubTab& tab, int index) { return tab.findChild<QTabWidget*>()->widget(index); }
    // findChild gives null when no child has that object name, so a renamed widget fails at its
    // first use rather than here.
    QComboBox* combo(GitHubTab& tab, const char* name) { return tab.findChild<QComboBox*>(QLatin1String(name)); }
    QTreeWidget* tree(GitHubTab& tab, const char* name) { return tab.findChild<QTreeWidget*>(QLatin1String(name)); }
    // Requests the client has sent and not yet finished with, oldest first.
    QList<QNetworkReply*> replies(GitHubTab& tab);
    // Paths of the replies the action created, in the order it created them.
    QStringList sentBy(GitHubTab& tab, const std::function<void()>& action);
    // The target is matched whole, query included: "/repos/o/r/actions/runs?per_page=10" does not
    // match "/repos/o/r/actions/runs".
    bool waitForRequest(const QByteArray& method, const QByteArray& target);
    bool waitForLine(GitHubTab& tab, const QString& line);

    // Listens once in initTestCase and serves every test; init resets its routes, recorded
    // requests and held replies between tests.
    LoopbackHttpServer server;
    std::unique_ptr<TestHome> home;
    std::unique_ptr<UserProfile> profile;
};

void GitHubRepoPagesTest::initTestCase()
{
    // libsodium must be initialised before longValuesTakenWhole makes and opens a sealed box; it
    // returns 1 when already initialised, so only a negative result fails.
    QVERIFY(sodium_init() >= 0);
    QVERIFY(server.listen());
    // Set before any tab exists, so every GitHubClient the tests create sends its requests to the
    // loopback server.
    GitHubClient::setBaseUrlForTesting(server.url());
}

void GitHubRepoPagesTest::init()
{
    home = std::make_unique<TestHome>();
    profile = std::make_unique<UserProfile>();
    QVERIFY(profile->load());
    // Held replies are released before routes and requests are cleared, so a reply kept back by
    // the previous test does not stay held into this one. With requests cleared, indices such as
    // requests().at(3) count from this test's first request.
    server.releaseHeld();
    server.clearRequests();
    server.clearRoutes();
    // The only routes connectedTab needs. The repository list holds two entries, which yields the
    // "2 repos" line, and o/r comes first, which the three choosers are expected to show.
    server.route("GET", QStringLiteral("/user"), 200, R"({"login":"alice","name":"Alice"})");
    server.route("GET", QStringLiteral("/user/repos?per_page=100&sort=updated"), 200,
                 R"([{"full_name":"o/r"},{"full_name":"o/other"}])");
}

void GitHubRepoPagesTest::cleanup()
{
    // Torn down in the reverse order of init: the profile before the home it was loaded in.
    profile.reset();
    home.reset();
}

void GitHubRepoPagesTest::routeApiKeySecret()
{
    // The repository's public key for sealing: a key id and a base64 key of 32 bytes, the length
    // of a crypto_box public key.
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets/public-key"), 200,
                 R"({"key_id":"k1","key":")" + QByteArray(32, '\x05').toBase64() + R"("})");
    // 201 with an empty body answers the write of the sealed value.
    server.route("PUT", QStringLiteral("/repos/o/r/actions/secrets/API_KEY"), 201, QByteArray());
    // The list already holds API_KEY, so the relist that follows a create shows exactly that row.
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200, R"({"secrets":[{"name":"API_KEY"}]})");
}

std::unique_ptr<GitHubTab> GitHubRepoPagesTest::connectedTab()
{
    // Any failure to store or activate the account gives back a null pointer, which every caller
    // checks with QVERIFY.
    if (!profile->addGithubAccount({QStringLiteral("alice"), QStringLiteral("Alice"), QString(), kToken, QString()})
        || !profile->setActiveGithubLogin(QStringLiteral("alice")))
        return {};
    auto tab = std::make_unique<GitHubTab>(profile.get());
    // Waits up to 20 s for the repository fetch to finish; "2 repos" matches the two entries
    // routed in init.
    if (!waitForLine(*tab, QStringLiteral("[OK] Fetch Repos: 2 repos")))
        return {};
    // All three repository choosers must have settled on o/r, the first repository; any other text
    // gives null.
    for (const char* name : {"secretsRepoCombo", "securityRepoCombo", "workflowsRepoCombo"}) {
        if (combo(*tab, name)->currentText() != QLatin1String("o/r"))
            return {};
    }
    return tab;
}

QList<QNetworkReply*> GitHubRepoPagesTest::replies(GitHubTab& tab)
{
    // Replies are children of the client's QNetworkAccessManager; once a finished reply is deleted
    // it drops out of this list, so only replies still alive are seen.
    auto* network = tab.findChild<GitHubClient*>()->findChild<QNetworkAccessManager*>();
    QList<QNetworkReply*> out;
    for (QObject* child : network->children()) {
        if (auto* reply = qobject_cast<QNetworkReply*>(child))
            out << reply;
    }
    return out;
}

// Compares two snapshots of the live replies, so only requests started synchronously inside the
// action and still alive afterwards count. Paths drop the query: the runs request shows as
// "/repos/o/r/actions/runs".
QStringList GitHubRepoPagesTest::sentBy(GitHubTab& tab, const std::function<void()>& action)
{
    const QList<QNetworkReply*> before = replies(tab);
    action();
    QStringList paths;
    for (QNetworkReply* reply : replies(tab)) {
        if (!before.contains(reply))
            paths << reply->url().path();
    }
    return paths;
}

bool GitHubRepoPagesTest::waitForRequest(const QByteArray& method, const QByteArray& target)
{
    // Polls the requests the server has recorded; qWaitFor keeps the event loop running between
    // polls so replies and sends can progress.
    const auto seen = [&] {
        for (const Request& request : server.requests()) {
            if (request.method == method && request.target == target)
                return true;
        }
        return false;
    };
    if (QTest::qWaitFor(seen, 20000))
        return true;
    // On a timeout the missing request is printed so the failing QVERIFY has context.
    qWarning().noquote() << "no request" << method << target;
    return false;
}

bool GitHubRepoPagesTest::waitForLine(GitHubTab& tab, const QString& line)
{
    // Waits up to 20 s for a log line among all lines, so several expected lines can be awaited in
    // any order.
    if (QTest::qWaitFor([&] { return logLines(tab).contains(line); }, 20000))
        return true;
    // Dumps the whole log on a timeout to show what was written instead.
    qWarning().noquote() << "no line" << line << "in the log:\n" << logLines(tab).join(QLatin1Char('\n'));
    return false;
}

void GitHubRepoPagesTest::refusalsSendNothing()
{
    // No account at all: empty choosers.
    {
        // No account is stored, so the choosers are empty and no connection is attempted.
        GitHubTab tab(profile.get());
        // Load on page 2 and Scan All on page 3 are each refused, and each refusal logs the same
        // line once.
        for (int index : {2, 3}) {
            const QStringList sent = sentBy(tab, [&] {
                clickButton(page(tab, index), index == 2 ? QStringLiteral("Load") : QStringLiteral("Scan All"));
            });
            QVERIFY2(sent.isEmpty(), qPrintable(sent.join(u',')));
        }
        // Exactly two lines: a tab without an account logs nothing else.
        QCOMPARE(logLines(tab), QStringList(2, QStringLiteral("Select a repo and authenticate first.")));
        // Refresh asks nothing of the token, but needs a repository.
        QVERIFY(sentBy(tab, [&] { clickButton(page(tab, 4), QStringLiteral("Refresh")); }).isEmpty());
        // Refresh with no repository neither sends nor logs, so the count stays at 2.
        QCOMPARE(logLines(tab).size(), 2);
        // Nothing at all reached the server, not even the /user request a connection would send.
        QCOMPARE(server.requestCount(), 0);
    }

    // Repositories chosen, token gone.
    auto tab = connectedTab();
    QVERIFY(tab);
    // The choosers keep o/r while the client has no token, so the refusals below come from the
    // token check alone.
    tab->findChild<GitHubClient*>()->setToken(QString());
    QCOMPARE(combo(*tab, "secretsRepoCombo")->currentText(), QStringLiteral("o/r"));
    // Only lines written after this point are compared below.
    const int before = int(logLines(*tab).size());
    // Load on page 4 is refused too, unlike Refresh on the same page.
    for (const auto& [index, button] : {std::pair{2, "Load"}, std::pair{3, "Scan All"}, std::pair{4, "Load"}}) {
        const QStringList sent = sentBy(*tab, [&] { clickButton(page(*tab, index), QLatin1String(button)); });
        QVERIFY2(sent.isEmpty(), qPrintable(sent.join(u',')));
    }
    QCOMPARE(logLines(*tab).mid(before), QStringList(3, QStringLiteral("Select a repo and authenticate first.")));
    // Refresh goes out all the same, both requests.
    QCOMPARE(sentBy(*tab, [&] { clickButton(page(*tab, 4), QStringLiteral("Refresh")); }),
             (QStringList{"/repos/o/r/actions/workflows", "/repos/o/r/actions/runs"}));
    // The query-carrying target confirms the runs request arrived with its page size.
    QVERIFY(waitForRequest("GET", "/repos/o/r/actions/runs?per_page=10"));
    // Checks the last recorded request, whichever of the two arrived last: trimmed drops the space
    // after "Bearer", leaving the bare scheme.
    QCOMPARE(server.requests().last().header("Authorization").trimmed(), QByteArray("Bearer"));   // no token
}

void GitHubRepoPagesTest::secretsListedAndCut()
{
    // A has full timestamps, B has a name with markup and no dates at all.
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200,
                 json(QJsonObject{{"secrets", QJsonArray{QJsonObject{{"name", "A"},
                                                                     {"created_at", "2024-01-02T03:04:05Z"},
                                                                     {"updated_at", "2024-02-03"}},
                                                         QJsonObject{{"name", "<b>B</b>"}}}}}));
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200,
                 json(QJsonObject{{"variables", QJsonArray{QJsonObject{{"name", "REGION"},
                                                                       {"value", "eu"},
                                                                       {"created_at", "2023-05-06T07:08:09Z"},
                                                                       {"updated_at", "2023-05-07T00:00:00Z"}}}}}));
    auto tab = connectedTab();
    QVERIFY(tab);
    // One Load asks for both the secrets and the variables of the chosen repository.
    clickButton(page(*tab, 2), QStringLiteral("Load"));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] List Variables: o/r: 1 vars")));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] List Secrets: o/r: 2 secrets")));
    // Dates keep their first ten characters: "2024-01-02T03:04:05Z" shows as "2024-01-02", and
    // "2024-02-03" is unchanged. The markup name is shown as its literal text, and missing dates
    // leave empty cells.
    QCOMPARE(rows(tree(*tab, "secretsTree")), (QStringList{"A|2024-01-02|2024-02-03", "<b>B</b>||"}));
    // Variables have four columns: name, value, created and updated.
    QCOMPARE(rows(tree(*tab, "variablesTree")), QStringList{"REGION|eu|2023-05-06|2023-05-07"});

    // An empty list clears the tree.
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200, R"({"secrets":[]})");
    clickButton(page(*tab, 2), QStringLiteral("Load"));
    // QTRY keeps processing events until the second list has landed and emptied the tree.
    QTRY_COMPARE_WITH_TIMEOUT(tree(*tab, "secretsTree")->topLevelItemCount(), 0, 20000);
}

void GitHubRepoPagesTest::deleteAsksEachTime()
{
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200,
                 R"({"secrets":[{"name":"A"},{"name":"B"}]})");
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200, R"({"variables":[]})");
    // Only A has a delete route; the test deletes only the first row.
    server.route("DELETE", QStringLiteral("/repos/o/r/actions/secrets/A"), 204, QByteArray());
    auto tab = connectedTab();
    QVERIFY(tab);
    clickButton(page(*tab, 2), QStringLiteral("Load"));
    QTRY_COMPARE_WITH_TIMEOUT(rows(tree(*tab, "secretsTree")), (QStringList{"A||", "B||"}), 20000);
    // Row 0 is A, so both questions below name A.
    tree(*tab, "secretsTree")->setCurrentItem(tree(*tab, "secretsTree")->topLevelItem(0));

    ModalDriver driver;
    // Queues an answer for the next message box, after checking that its text is plain and that No
    // is the default button, so pressing Enter would not delete.
    const auto plainBox = [&driver](QMessageBox::StandardButton answer) {
        driver.enqueueFor<QMessageBox>([answer](QMessageBox* box) {
            QVERIFY(box->textFormat() == Qt::PlainText);
            QVERIFY(box->defaultButton() == box->button(QMessageBox::No));
            box->button(answer)->click();
        });
    };
    // Answering No sends no request at all.
    plainBox(QMessageBox::No);
    QVERIFY(sentBy(*tab, [&] { clickButton(page(*tab, 2), QStringLiteral("Delete Secret")); }).isEmpty());
    plainBox(QMessageBox::Yes);
    QCOMPARE(sentBy(*tab, [&] { clickButton(page(*tab, 2), QStringLiteral("Delete Secret")); }),
             QStringList{"/repos/o/r/actions/secrets/A"});
    // Two clicks, two questions: a Yes is not remembered for the next delete.
    QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Delete Secret")));
    QCOMPARE(driver.texts, QStringList(2, QStringLiteral("Delete secret 'A' from o/r?")));

    // The deleted secret's repository is listed again.
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Delete Secret: A")));
    // The relist carries per_page=100, which this full-target match checks.
    QVERIFY(waitForRequest("GET", "/repos/o/r/actions/secrets?per_page=100"));
}

void GitHubRepoPagesTest::listsBelongToTheirRepository_data()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("secrets") << "secrets";
    QTest::newRow("workflows") << "workflows";
}

void GitHubRepoPagesTest::listsBelongToTheirRepository()
{
    QFETCH(QString, list);
    const bool secrets = list == QLatin1String("secrets");
    // o/r answers late, after the user moved on to o/other and loaded it.
    LoopbackHttpServer::Response late;
    late.held = true;
    if (secrets) {
        late.body = R"({"secrets":[{"name":"R_SECRET"}]})";
        server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), late);
        server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200, R"({"variables":[]})");
        server.route("GET", QStringLiteral("/repos/o/other/actions/secrets"), 200, R"({"secrets":[{"name":"OTHER_SECRET"}]})");
        server.route("GET", QStringLiteral("/repos/o/other/actions/variables"), 200, R"({"variables":[]})");
        // The only write routed is for o/other; the last loop checks that nothing but GETs went to
        // o/r.
        server.route("DELETE", QStringLiteral("/repos/o/other/actions/secrets/OTHER_SECRET"), 204, QByteArray());
    } else {
        late.body = R"({"total_count":1,"workflows":[{"id":1,"name":"R flow","path":"r.yml","state":"active"}]})";
        server.route("GET", QStringLiteral("/repos/o/r/actions/workflows"), late);
        server.route("GET", QStringLiteral("/repos/o/other/actions/workflows"), 200,
                     R"({"total_count":1,"workflows":[{"id":2,"name":"Other flow","path":"o.yml","state":"active"}]})");
        // The route key includes the query, so the runs path is given with its per_page=10.
        for (const char* repo : {"o/r", "o/other"})
            server.route("GET", QStringLiteral("/repos/%1/actions/runs?per_page=10").arg(QLatin1String(repo)), 200,
                         R"({"total_count":0,"workflow_runs":[]})");
        server.route("POST", QStringLiteral("/repos/o/other/actions/workflows/2/dispatches"), 204, QByteArray());
    }
    auto tab = connectedTab();
    QVERIFY(tab);
    // Page 2 holds secrets, page 4 workflows.
    const int index = secrets ? 2 : 4;
    QComboBox* chooser = combo(*tab, secrets ? "secretsRepoCombo" : "workflowsRepoCombo");
    QTreeWidget* shown = tree(*tab, secrets ? "secretsTree" : "workflowsTree");
    // %1 takes the repository; the same template builds the o/other line and the late o/r line.
    const QString operation = secrets ? QStringLiteral("List Secrets: %1: 1 secrets")
                                      : QStringLiteral("List Workflows: %1: 1 workflows");

    clickButton(page(*tab, index), QStringLiteral("Load"));
    // Waits until the o/r list is held at the server before moving to o/other.
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 1, 20000);
    chooser->setCurrentText(QStringLiteral("o/other"));
    clickButton(page(*tab, index), QStringLiteral("Load"));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] ") + operation.arg(QLatin1String("o/other"))));
    // releaseHeld reports how many replies it let go; exactly one, the o/r list, was waiting.
    QCOMPARE(server.releaseHeld(), 1);
    // The late reply is still logged under its own repository.
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] ") + operation.arg(QLatin1String("o/r"))));
    // The late list of o/r does not pass for that of o/other.
    QCOMPARE(rows(shown), QStringList{secrets ? QStringLiteral("OTHER_SECRET||") : QStringLiteral("Other flow|o.yml|active|2")});

    // Acting on a row acts on the repository of its list, whatever the
    // chooser shows by now, and the question names it.
    chooser->setCurrentText(QStringLiteral("o/r"));
    shown->setCurrentItem(shown->topLevelItem(0));
    ModalDriver driver;
    if (secrets) {
        // Queues a Yes for the delete question.
        driver.pressButton(QMessageBox::Yes);
        QCOMPARE(sentBy(*tab, [&] { clickButton(page(*tab, index), QStringLiteral("Delete Secret")); }),
                 QStringList{"/repos/o/other/actions/secrets/OTHER_SECRET"});
        QCOMPARE(driver.texts.last(), QStringLiteral("Delete secret 'OTHER_SECRET' from o/other?"));
        // Backup is synchronous: its line is the last one right after the click, and it names
        // o/other, the list's repository.
        clickButton(page(*tab, index), QStringLiteral("Backup All to Vault"));
        QCOMPARE(logLines(*tab).last(), QStringLiteral("Vault backup: 1 secret names from o/other: OTHER_SECRET"));
        QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Delete Secret: OTHER_SECRET")));
    } else {
        // Queues "main" as the ref typed into the trigger dialog.
        driver.typeText(QStringLiteral("main"));
        QCOMPARE(sentBy(*tab, [&] { clickButton(page(*tab, index), QStringLiteral("Trigger Workflow...")); }),
                 QStringList{"/repos/o/other/actions/workflows/2/dispatches"});
        QCOMPARE(driver.texts.last(), QStringLiteral("Branch/ref to dispatch 'Other flow' of o/other on:"));
        QCOMPARE(logLines(*tab).last(), QStringLiteral("Triggered 'Other flow' on o/other (ref: main)"));
        QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Trigger Workflow: Dispatched")));
    }
    // Every write went to o/other; GETs to either repository are allowed.
    for (const Request& request : server.requests())
        QVERIFY2(request.method == "GET" || request.target.contains("/o/other/"), request.target.constData());
}

void GitHubRepoPagesTest::createSecretWithEmptyValueRelists()
{
    // Public key, write and relist for API_KEY on o/r.
    routeApiKeySecret();
    auto tab = connectedTab();
    QVERIFY(tab);
    // Connected (the profile written with the real openssl), then no gh: the
    // sealed value goes over REST.
    FakeTools fakes(false);

    ModalDriver driver;
    // First dialog: the name.
    driver.typeText(QStringLiteral("API_KEY"));
    // Second dialog: the value, asked with masked echo and accepted empty.
    driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        dialog->setTextValue(QString());
        dialog->accept();
    });
    // Both dialogs run modally inside the click, before it returns.
    clickButton(page(*tab, 2), QStringLiteral("Create Secret..."));
    QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Create Actions Secret")));
    QCOMPARE(driver.texts, (QStringList{"Secret name (UPPER_SNAKE_CASE):", "Secret value:"}));

    // An empty value is still created, not refused.
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Create Secret: API_KEY on o/r")));
    QTRY_COMPARE_WITH_TIMEOUT(rows(tree(*tab, "secretsTree")), QStringList{"API_KEY||"}, 20000);
    // Indices follow from init clearing requests: 0 is /user, 1 the repository list, 2 the public
    // key, 3 the write, 4 the relist.
    const QList<Request> requests = server.requests();
    QCOMPARE(requests.at(3).method, QByteArray("PUT"));
    const QJsonObject body = QJsonDocument::fromJson(requests.at(3).body).object();
    // A sealed box adds crypto_box_SEALBYTES, 32 bytes of ephemeral key and a 16-byte tag, so 48
    // bytes is the seal of an empty value.
    QCOMPARE(QByteArray::fromBase64(body.value("encrypted_value").toString().toLatin1()).size(), 48);
    QCOMPARE(requests.at(4).target, QByteArray("/repos/o/r/actions/secrets?per_page=100"));

    // A cancelled name asks nothing more and sends nothing.
    driver.cancelInput();
    QVERIFY(sentBy(*tab, [&] { clickButton(page(*tab, 2), QStringLiteral("Create Secret...")); }).isEmpty());
    // Only one more dialog was shown: three titles in all.
    QCOMPARE(driver.titles.size(), 3);
}

void GitHubRepoPagesTest::ghThatHangsLeavesTheWindowAnswering()
{
    FakeTools fakes;
    // gh is made to sleep past the 1 s limit set below, as the expected log line shows.
    fakes.install(QStringLiteral("gh"));
    fakes.setSleep(QStringLiteral("gh"), 60);
    routeApiKeySecret();
    auto tab = connectedTab();
    QVERIFY(tab);
    auto* client = tab->findChild<GitHubClient*>();
    // The default limit of 15000 ms is checked, then lowered so the test does not wait 15 s.
    QCOMPARE(client->ghTimeoutMs, 15000);
    client->ghTimeoutMs = 1000;

    ModalDriver driver;
    driver.typeText(QStringLiteral("API_KEY"));
    driver.typeText(QStringLiteral("value"));
    clickButton(page(*tab, 2), QStringLiteral("Create Secret..."));
    // Measures gaps in the event loop from here on; the largest must stay at or under 250 ms while
    // gh hangs.
    Heartbeat heartbeat;
    QVERIFY(waitForLine(*tab, QStringLiteral("Create Secret: gh did not finish within 1 s; the secret goes through "
                                             "the API instead")));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Create Secret: API_KEY on o/r")));
    QVERIFY2(heartbeat.longestGapMs() <= 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    // gh was run once and not retried after it timed out.
    QCOMPARE(fakes.callCount(QStringLiteral("gh")), 1);
    // After the timeout the value still goes over REST.
    QVERIFY(waitForRequest("PUT", "/repos/o/r/actions/secrets/API_KEY"));
    // The list asked for after the create is in before the next test.
    QTRY_COMPARE_WITH_TIMEOUT(rows(tree(*tab, "secretsTree")), QStringList{"API_KEY||"}, 20000);
}

void GitHubRepoPagesTest::variablesCreateAndDeleteRelist()
{
    // The create answers 201 with an empty object.
    server.route("POST", QStringLiteral("/repos/o/r/actions/variables"), 201, "{}");
    server.route("DELETE", QStringLiteral("/repos/o/r/actions/variables/REGION"), 204, QByteArray());
    // The listed variable has an empty value and no dates.
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200,
                 R"({"variables":[{"name":"REGION","value":""}]})");
    auto tab = connectedTab();
    QVERIFY(tab);

    ModalDriver driver;
    driver.typeText(QStringLiteral("REGION"));
    // An empty value is typed and accepted.
    driver.typeText(QString());
    clickButton(page(*tab, 2), QStringLiteral("Create Variable..."));
    QCOMPARE(driver.texts, (QStringList{"Variable name:", "Variable value:"}));
    QVERIFY(waitForRequest("GET", "/repos/o/r/actions/variables?per_page=100"));
    // Index 2 follows /user and the repository list; the empty value is sent as "" rather than
    // left out.
    QCOMPARE(QJsonDocument::fromJson(server.requests().at(2).body),
             QJsonDocument::fromJson(R"({"name":"REGION","value":""})"));
    // Name, empty value and two missing dates: "REGION|||".
    QTRY_COMPARE_WITH_TIMEOUT(rows(tree(*tab, "variablesTree")), QStringList{"REGION|||"}, 20000);

    tree(*tab, "variablesTree")->setCurrentItem(tree(*tab, "variablesTree")->topLevelItem(0));
    driver.pressButton(QMessageBox::Yes);
    clickButton(page(*tab, 2), QStringLiteral("Delete Variable"));
    QCOMPARE(driver.texts.last(), QStringLiteral("Delete variable 'REGION' from o/r?"));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Delete Variable: REGION")));
    // Six requests: /user, the repository list, the create, its relist, the delete and its relist,
    // so index 5 is the second relist.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 6, 20000);
    QCOMPARE(server.requests().at(5).target, QByteArray("/repos/o/r/actions/variables?per_page=100"));
}

void GitHubRepoPagesTest::backupLogsNames()
{
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200,
                 R"({"secrets":[{"name":"A"},{"name":"B"},{"name":"C"}]})");
    // A body with no "variables" key is read as zero variables, which is the "0 vars" line awaited
    // below.
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200, "{}");
    auto tab = connectedTab();
    QVERIFY(tab);
    // Records every logRequest the tab emits, with its arguments.
    QSignalSpy session(tab.get(), &GitHubTab::logRequest);

    // Before any Load the tree is empty, so backup only logs and emits nothing.
    clickButton(page(*tab, 2), QStringLiteral("Backup All to Vault"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("No secrets loaded to backup."));
    QCOMPARE(session.size(), 0);

    clickButton(page(*tab, 2), QStringLiteral("Load"));
    QTRY_COMPARE_WITH_TIMEOUT(tree(*tab, "secretsTree")->topLevelItemCount(), 3, 20000);
    // Both lists are in before backing up, so the backup line is the last line.
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] List Variables: o/r: 0 vars")));
    // Drops whatever the Load emitted, so only the backup's emission is counted.
    session.clear();
    clickButton(page(*tab, 2), QStringLiteral("Backup All to Vault"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Vault backup: 3 secret names from o/r: A, B, C"));
    QCOMPARE(session.size(), 1);
    // The emission holds the operation, the repository, true and a count of names; the names
    // themselves appear only in the log line.
    QCOMPARE(session.first(), (QVariantList{"Backup Secrets", "o/r", true, "3 names"}));
}

void GitHubRepoPagesTest::scanAllSendsThreeInOrder()
{
    server.route("GET", QStringLiteral("/repos/o/r/dependabot/alerts?state=open&per_page=100"), 200,
                 json(QJsonArray{QJsonObject{
                     {"dependency", QJsonObject{{"package", QJsonObject{{"name", "lodash"}}}}},
                     {"security_advisory",
                      QJsonObject{{"severity", "high"}, {"summary", "Prototype pollution"}, {"cve_id", "CVE-2020-8203"}}},
                     {"state", "open"}}}));
    // A code-scanning alert reads rule id, severity and description from "rule" and the tool's
    // name from "tool".
    server.route("GET", QStringLiteral("/repos/o/r/code-scanning/alerts?state=open&per_page=100"), 200,
                 json(QJsonArray{QJsonObject{
                     {"rule", QJsonObject{{"id", "cpp/overflow"}, {"severity", "error"}, {"description", "Overflow"}}},
                     {"tool", QJsonObject{{"name", "CodeQL"}}},
                     {"state", "open"}}}));
    // The second alert has no type, a null resolution and no date, so it shows only its state.
    server.route("GET", QStringLiteral("/repos/o/r/secret-scanning/alerts?state=open&per_page=100"), 200,
                 json(QJsonArray{QJsonObject{{"secret_type_display_name", "GitHub Token"},
                                             {"state", "resolved"},
                                             {"created_at", "2024-03-04T05:06:07Z"},
                                             {"resolution", "revoked"}},
                                 QJsonObject{{"state", "open"}, {"resolution", QJsonValue()}}}));
    auto tab = connectedTab();
    QVERIFY(tab);

    // The three requests start synchronously inside the click, and the scanning line is logged
    // before it returns.
    const QStringList sent = sentBy(*tab, [&] {
        clickButton(page(*tab, 3), QStringLiteral("Scan All"));
        QCOMPARE(logLines(*tab).last(), QStringLiteral("Scanning security alerts for o/r..."));
    });
    // Dependabot, then code scanning, then secret scanning.
    QCOMPARE(sent, (QStringList{"/repos/o/r/dependabot/alerts", "/repos/o/r/code-scanning/alerts",
                                "/repos/o/r/secret-scanning/alerts"}));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Dependabot Alerts: o/r: 1 open alerts")));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Code Scanning: o/r: 1 alerts")));
    // The count takes every alert returned, the resolved one too: 2.
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Secret Scanning: o/r: 2 alerts")));
    QCOMPARE(rows(tree(*tab, "dependabotTree")),
             QStringList{"lodash|high|Prototype pollution|CVE-2020-8203|open"});
    QCOMPARE(rows(tree(*tab, "codeScanningTree")), QStringList{"cpp/overflow|error|Overflow|CodeQL|open"});
    // The created date keeps its first ten characters; the null resolution gives an empty cell.
    QCOMPARE(rows(tree(*tab, "secretScanningTree")),
             (QStringList{"GitHub Token|resolved|2024-03-04|revoked", "|open||"}));
}

void GitHubRepoPagesTest::workflowsTriggerAndRuns()
{
    // The ids cover a plain number, a name that looks like a format placeholder, a number above 32
    // bits and a string.
    server.route("GET", QStringLiteral("/repos/o/r/actions/workflows"), 200,
                 json(QJsonObject{{"total_count", 4},
                                  {"workflows",
                                   QJsonArray{QJsonObject{{"id", 161335}, {"name", "CI"},
                                                          {"path", ".github/workflows/ci.yml"}, {"state", "active"}},
                                              QJsonObject{{"id", 7}, {"name", "%2"}, {"path", "p"}, {"state", "x"}},
                                              QJsonObject{{"id", qint64(8589934599)}, {"name", "Big"},
                                                          {"path", "b"}, {"state", "active"}},
                                              QJsonObject{{"id", "abc"}, {"name", "Odd"}, {"path", "o"},
                                                          {"state", "active"}}}}}));
    // Each run shares the same id and date; only name, conclusion, status and address differ.
    const auto run = [](const char* name, const QJsonValue& conclusion, const char* status, const char* url) {
        return QJsonObject{{"id", 30433642}, {"name", name}, {"conclusion", conclusion}, {"status", status},
                           {"head_branch", "main"}, {"event", "push"}, {"created_at", "2024-05-06T07:08:09Z"},
                           {"html_url", url}};
    };
    server.route("GET", QStringLiteral("/repos/o/r/actions/runs?per_page=10"), 200,
                 json(QJsonObject{{"total_count", 5},
                                  {"workflow_runs",
                                   QJsonArray{run("Build", "success", "completed", "https://github.com/o/r/actions/runs/1"),
                                              run("Test", "failure", "completed", ""),
                                              run("Lint", QJsonValue(), "in_progress", ""),
                                              run("Deploy", QJsonValue(), "queued", ""),
                                              run("Docs", "cancelled", "completed", "")}}}));
    server.route("POST", QStringLiteral("/repos/o/r/actions/workflows/161335/dispatches"), 204, QByteArray());
    // The route for workflow 0 catches the dispatch made for the id that is not a number.
    server.route("POST", QStringLiteral("/repos/o/r/actions/workflows/0/dispatches"), 204, QByteArray());
    server.route("POST", QStringLiteral("/repos/o/r/actions/workflows/7/dispatches"), 204, QByteArray());
    server.route("POST", QStringLiteral("/repos/o/r/actions/workflows/8589934599/dispatches"), 204, QByteArray());
    auto tab = connectedTab();
    QVERIFY(tab);
    QTreeWidget* workflows = tree(*tab, "workflowsTree");
    QTreeWidget* runs = tree(*tab, "runsTree");

    // Before Load nothing is selected, so trigger only logs.
    clickButton(page(*tab, 4), QStringLiteral("Trigger Workflow..."));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Select a workflow first."));

    clickButton(page(*tab, 4), QStringLiteral("Load"));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] List Workflows: o/r: 4 workflows")));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Workflow Runs: o/r: 5 recent runs")));
    // The id column shows 8589934599 whole and the string id as its text.
    QCOMPARE(rows(workflows),
             (QStringList{"CI|.github/workflows/ci.yml|active|161335", "%2|p|x|7", "Big|b|active|8589934599",
                          "Odd|o|active|abc"}));
    // Run columns: name, conclusion or status, branch, event, date, id.
    QCOMPARE(rows(runs).first(), QStringLiteral("Build|success|main|push|2024-05-06|30433642"));
    QStringList statuses;
    QStringList colours;
    for (int i = 0; i < runs->topLevelItemCount(); ++i) {
        statuses << runs->topLevelItem(i)->text(1);
        const QVariant colour = runs->topLevelItem(i)->data(1, Qt::ForegroundRole);
        colours << (colour.isValid() ? colour.value<QBrush>().color().name() : QString());
    }
    // Where the conclusion is null the column shows the status instead.
    QCOMPARE(statuses, (QStringList{"success", "failure", "in_progress", "queued", "cancelled"}));
    // Success and failure each get their own foreground colour and the two unfinished states share
    // a third; cancelled sets none, so its role is invalid and gives an empty string.
    QCOMPARE(colours, (QStringList{"#22c55e", "#f87171", "#f59e0b", "#f59e0b", ""}));

    // A double-click copies the run's page address.
    emit runs->itemDoubleClicked(runs->topLevelItem(0), 0);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://github.com/o/r/actions/runs/1"));

    // The default ref, accepted as offered, on the selected workflow.
    ModalDriver driver;
    driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
        // The ref dialog offers "master" before anything is typed; accepting it as is sends that
        // ref.
        QCOMPARE(dialog->textValue(), QStringLiteral("master"));
        // The workflow's name is the service's text: never read as markup.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        dialog->accept();
    });
    workflows->setCurrentItem(workflows->topLevelItem(0));
    clickButton(page(*tab, 4), QStringLiteral("Trigger Workflow..."));
    QCOMPARE(driver.titles.last(), QStringLiteral("Trigger Workflow"));
    QCOMPARE(driver.texts.last(), QStringLiteral("Branch/ref to dispatch 'CI' of o/r on:"));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Triggered 'CI' on o/r (ref: master)"));
    QVERIFY(waitForRequest("POST", "/repos/o/r/actions/workflows/161335/dispatches"));
    // The dispatch body carries only the ref.
    QCOMPARE(QJsonDocument::fromJson(server.requests().last().body), QJsonDocument::fromJson(R"({"ref":"master"})"));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Trigger Workflow: Dispatched")));

    // A name that looks like a placeholder stays itself.
    driver.typeText(QStringLiteral("dev"));
    workflows->setCurrentItem(workflows->topLevelItem(1));
    clickButton(page(*tab, 4), QStringLiteral("Trigger Workflow..."));
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Triggered '%2' on o/r (ref: dev)"));
    QVERIFY(waitForRequest("POST", "/repos/o/r/actions/workflows/7/dispatches"));

    // An id beyond 32 bits dispatches that very workflow.
    driver.typeText(QStringLiteral("main"));
    workflows->setCurrentItem(workflows->topLevelItem(2));
    clickButton(page(*tab, 4), QStringLiteral("Trigger Workflow..."));
    QVERIFY(waitForRequest("POST", "/repos/o/r/actions/workflows/8589934599/dispatches"));

    // An ID that is no number dispatches workflow 0; a cell's text is never
    // read back as the id.
    workflows->topLevelItem(3)->setText(3, QStringLiteral("161335"));
    workflows->setCurrentItem(workflows->topLevelItem(3));
    driver.typeText(QStringLiteral("main"));
    clickButton(page(*tab, 4), QStringLiteral("Trigger Workflow..."));
    QVERIFY(waitForRequest("POST", "/repos/o/r/actions/workflows/0/dispatches"));

    // A cancelled ref sends nothing.
    driver.cancelInput();
    QVERIFY(sentBy(*tab, [&] { clickButton(page(*tab, 4), QStringLiteral("Trigger Workflow...")); }).isEmpty());
}

void GitHubRepoPagesTest::longValuesTakenWhole()
{
    // A keystore in base64, 76 characters to a line: 40,000 characters.
    QString value;
    // Each step adds 77 characters; 520 steps reach 40040, and truncate brings it to exactly
    // 40000.
    while (value.size() < 40000)
        value += QString(76, u'Q') + QLatin1Char('\n');
    value.truncate(40000);

    unsigned char publicKey[crypto_box_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_box_SECRETKEYBYTES];
    // A real key pair, so the sealed value the client sends can be opened and compared below.
    crypto_box_keypair(publicKey, secretKey);
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets/public-key"), 200,
                 R"({"key_id":"k1","key":")"
                     + QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64() + R"("})");
    server.route("PUT", QStringLiteral("/repos/o/r/actions/secrets/KEYSTORE"), 201, QByteArray());
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200, R"({"secrets":[]})");
    server.route("POST", QStringLiteral("/repos/o/r/actions/variables"), 201, "{}");
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200, R"({"variables":[]})");
    auto tab = connectedTab();
    QVERIFY(tab);
    // FakeTools is set up only after connecting, as in createSecretWithEmptyValueRelists.
    FakeTools fakes(false);   // no gh: the sealed value goes over REST

    ModalDriver driver;
    driver.typeText(QStringLiteral("KEYSTORE"));
    driver.enqueueFor<QInputDialog>([&value](QInputDialog* dialog) {
        // Masked as it is typed, and long enough for the whole value.
        QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
        auto* edit = dialog->findChild<QLineEdit*>();
        QVERIFY(edit);
        // QLineEdit's default maximum length is 32767, below the 40000-character value; the field
        // must allow more than maxValueBytes.
        QVERIFY(edit->maxLength() > int(GitHubClient::maxValueBytes));
        dialog->setTextValue(value);
        dialog->accept();
    });
    clickButton(page(*tab, 2), QStringLiteral("Create Secret..."));
    // Both queued dialog handlers were used.
    QCOMPARE(driver.pending(), 0);
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Create Secret: KEYSTORE on o/r")));
    QByteArray sealed;
    // The last write's encrypted_value is kept for opening.
    for (const Request& request : server.requests()) {
        if (request.method == "PUT")
            sealed = QByteArray::fromBase64(
                QJsonDocument::fromJson(request.body).object().value("encrypted_value").toString().toLatin1());
    }
    QVERIFY(sealed.size() > int(crypto_box_SEALBYTES));
    // The plaintext is the sealed length less the 48 bytes the seal adds.
    QByteArray plain(sealed.size() - int(crypto_box_SEALBYTES), '\0');
    QCOMPARE(crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                                  reinterpret_cast<const unsigned char*>(sealed.constData()),
                                  static_cast<unsigned long long>(sealed.size()), publicKey, secretKey),
             0);
    QCOMPARE(plain.size(), 40000);
    // The value is ASCII, so 40000 characters are 40000 bytes and must come back unchanged.
    QCOMPARE(plain, value.toUtf8());

    // A variable takes several lines in a box made for them.
    const QString lines = QStringLiteral("eu-west-1\neu-central-1\n") + QString(45000, u'r');
    driver.typeText(QStringLiteral("REGIONS"));
    driver.enqueueFor<QInputDialog>([&lines](QInputDialog* dialog) {
        // The variable dialog shows a multi-line editor rather than a single line.
        QVERIFY(dialog->findChild<QPlainTextEdit*>());
        QVERIFY(dialog->findChild<QPlainTextEdit*>()->isVisibleTo(dialog));
        dialog->setTextValue(lines);
        dialog->accept();
    });
    clickButton(page(*tab, 2), QStringLiteral("Create Variable..."));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Create Variable: REGIONS")));
    QByteArray posted;
    for (const Request& request : server.requests()) {
        if (request.method == "POST")
            posted = request.body;
    }
    // The posted value equals the typed text, line breaks included.
    QVERIFY(QJsonDocument::fromJson(posted).object().value("value").toString() == lines);

    // Beyond 48 KB: refused with its length, nothing sent.
    QVERIFY(waitForRequest("GET", "/repos/o/r/actions/variables?per_page=100"));   // the relist
    server.clearRequests();
    driver.typeText(QStringLiteral("HUGE"));
    driver.enqueueFor<QInputDialog>([](QInputDialog* dialog) {
        // 60000 bytes is over 49152, that is 48 × 1024.
        dialog->setTextValue(QString(60000, u'x'));
        dialog->accept();
    });
    clickButton(page(*tab, 2), QStringLiteral("Create Secret..."));
    // The refusal is logged synchronously, with the value's length.
    QCOMPARE(logLines(*tab).last(), QStringLiteral("[ERROR] Create Secret: The secret value is 60000 bytes; GitHub "
                                                   "takes at most 49152 bytes (48 KB). Nothing was sent."));
    // Lets pending events run so any request queued by the refused create would be recorded.
    QTest::qWait(0);
    QCOMPARE(server.requestCount(), 0);
}

void GitHubRepoPagesTest::rowsKeepTheServersNames()
{
    // Legal names longer than a cell shows.
    const QString secret = QStringLiteral("S_") + QString(248, u'A');
    const QString variable = QStringLiteral("V_") + QString(248, u'B');
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200,
                 json(QJsonObject{{"secrets", QJsonArray{QJsonObject{{"name", secret}}}}}));
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200,
                 json(QJsonObject{{"variables", QJsonArray{QJsonObject{{"name", variable}, {"value", "v"}}}}}));
    // The delete routes use the whole name, so a cut name would find no route.
    server.route("DELETE", QStringLiteral("/repos/o/r/actions/secrets/") + secret, 204, QByteArray());
    server.route("DELETE", QStringLiteral("/repos/o/r/actions/variables/") + variable, 204, QByteArray());
    auto tab = connectedTab();
    QVERIFY(tab);
    clickButton(page(*tab, 2), QStringLiteral("Load"));
    QTRY_COMPARE_WITH_TIMEOUT(tree(*tab, "secretsTree")->topLevelItemCount(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(tree(*tab, "variablesTree")->topLevelItemCount(), 1, 20000);
    QTreeWidgetItem* secretRow = tree(*tab, "secretsTree")->topLevelItem(0);
    // The cell shows less than the name and ends in a horizontal ellipsis.
    QVERIFY(secretRow->text(0).size() < secret.size());
    QVERIFY(secretRow->text(0).endsWith(QChar(0x2026)));

    clickButton(page(*tab, 2), QStringLiteral("Backup All to Vault"));
    // Backup logs the full name, not the cell's shortened text.
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Vault backup: 1 secret names from o/r: ") + secret);

    // Delete sends, and asks about, the whole name.
    server.clearRequests();
    ModalDriver driver;
    // One Yes for each of the two deletes below.
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Yes);
    tree(*tab, "secretsTree")->setCurrentItem(secretRow);
    clickButton(page(*tab, 2), QStringLiteral("Delete Secret"));
    tree(*tab, "variablesTree")->setCurrentItem(tree(*tab, "variablesTree")->topLevelItem(0));
    clickButton(page(*tab, 2), QStringLiteral("Delete Variable"));
    QCOMPARE(driver.texts, (QStringList{QStringLiteral("Delete secret '%1' from o/r?").arg(secret),
                                        QStringLiteral("Delete variable '%1' from o/r?").arg(variable)}));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Delete Secret: ") + secret));
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Delete Variable: ") + variable));
    QVERIFY(waitForRequest("DELETE", "/repos/o/r/actions/secrets/" + secret.toUtf8()));
    QVERIFY(waitForRequest("DELETE", "/repos/o/r/actions/variables/" + variable.toUtf8()));

    // A row gone from the list while the question was open is not deleted:
    // the list lands meanwhile, without it.
    QVERIFY(waitForRequest("GET", "/repos/o/r/actions/secrets?per_page=100"));
    // Two deletes and two relists, the secrets relist still returning the long name.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 4, 20000);   // both deletes, both lists
    QTRY_COMPARE_WITH_TIMEOUT(tree(*tab, "secretsTree")->topLevelItemCount(), 1, 20000);
    // From now on the secrets list comes back empty.
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200, R"({"secrets":[]})");
    tree(*tab, "secretsTree")->setCurrentItem(tree(*tab, "secretsTree")->topLevelItem(0));
    server.clearRequests();
    // While the question is open, a Load brings the empty list and the tree empties; only then is
    // Yes pressed.
    driver.enqueueFor<QMessageBox>([&](QMessageBox* box) {
        clickButton(page(*tab, 2), QStringLiteral("Load"));
        const bool landed = QTest::qWaitFor([&] { return tree(*tab, "secretsTree")->topLevelItemCount() == 0; }, 20000);
        box->button(QMessageBox::Yes)->click();
        QVERIFY(landed);
    });
    clickButton(page(*tab, 2), QStringLiteral("Delete Secret"));
    QCOMPARE(driver.pending(), 0);
    // The delete is checked against the current list, finds the name gone and sends no delete.
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Delete Secret: '%1' is no longer listed for o/r; nothing was "
                                                   "deleted. Listing again.")
                                        .arg(secret));
    // Only list requests went out after clearRequests.
    for (const Request& request : server.requests())
        QCOMPARE(request.method, QByteArray("GET"));
}

void GitHubRepoPagesTest::overlappingCreatesEndInTheirList()
{
    // The service as it is: a secret is listed once its write is in. The
    // first secret's key is held back, so the second is stored first.
    auto stored = std::make_shared<QStringList>();
    auto keysAsked = std::make_shared<int>(0);
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets/public-key"), [keysAsked](const Request&) {
        LoopbackHttpServer::Response response;
        response.body = R"({"key_id":"k1","key":")" + QByteArray(32, '\x05').toBase64() + R"("})";
        // Only the first key request is held; the second is answered at once.
        response.held = ++*keysAsked == 1;
        return response;
    });
    for (const QString& name : {QStringLiteral("FIRST"), QStringLiteral("SECOND")}) {
        // Each write records its name, so the list shows only secrets whose write is in.
        server.route("PUT", QStringLiteral("/repos/o/r/actions/secrets/") + name, [stored, name](const Request&) {
            *stored << name;
            LoopbackHttpServer::Response response;
            response.status = 201;
            return response;
        });
    }
    // The list is built from the writes recorded so far, in arrival order.
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), [stored](const Request&) {
        QJsonArray secrets;
        for (const QString& name : std::as_const(*stored))
            secrets.append(QJsonObject{{"name", name}});
        LoopbackHttpServer::Response response;
        response.body = json(QJsonObject{{"secrets", secrets}});
        return response;
    });
    auto tab = connectedTab();
    QVERIFY(tab);
    FakeTools fakes(false);   // no gh: the sealed values go over REST

    ModalDriver driver;
    // Both creates start before either finishes; FIRST waits on its held key.
    for (const char* name : {"FIRST", "SECOND"}) {
        driver.typeText(QLatin1String(name));
        driver.typeText(QStringLiteral("value"));
        clickButton(page(*tab, 2), QStringLiteral("Create Secret..."));
    }
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Create Secret: SECOND on o/r")));
    // At this point only SECOND has been written.
    QTRY_COMPARE_WITH_TIMEOUT(rows(tree(*tab, "secretsTree")), QStringList{"SECOND||"}, 20000);
    // Releases FIRST's key; its write and relist follow.
    QCOMPARE(server.releaseHeld(), 1);
    QVERIFY(waitForLine(*tab, QStringLiteral("[OK] Create Secret: FIRST on o/r")));
    // Each create ends in a list that holds it.
    QTRY_COMPARE_WITH_TIMEOUT(rows(tree(*tab, "secretsTree")), (QStringList{"SECOND||", "FIRST||"}), 20000);
}

void GitHubRepoPagesTest::disconnectEmptiesEveryPage()
{
    server.route("GET", QStringLiteral("/repos/o/r/actions/secrets"), 200, R"({"secrets":[{"name":"A"}]})");
    server.route("GET", QStringLiteral("/repos/o/r/actions/variables"), 200, R"({"variables":[{"name":"V"}]})");
    server.route("GET", QStringLiteral("/repos/o/r/dependabot/alerts?state=open&per_page=100"), 200, R"([{"state":"open"}])");
    server.route("GET", QStringLiteral("/repos/o/r/code-scanning/alerts?state=open&per_page=100"), 200, R"([{"state":"open"}])");
    server.route("GET", QStringLiteral("/repos/o/r/secret-scanning/alerts?state=open&per_page=100"), 200, R"([{"state":"open"}])");
    server.route("GET", QStringLiteral("/repos/o/r/actions/workflows"), 200,
                 R"({"total_count":1,"workflows":[{"id":1,"name":"CI"}]})");
    server.route("GET", QStringLiteral("/repos/o/r/actions/runs?per_page=10"), 200,
                 R"({"total_count":1,"workflow_runs":[{"id":2,"name":"CI"}]})");
    // Keys for page 1, so its GitHub key tree also has a row to lose.
    server.route("GET", QStringLiteral("/user/keys"), 200, R"([{"id":3,"title":"laptop","key":"ssh-ed25519 AAAA"}])");
    auto tab = connectedTab();
    QVERIFY(tab);
    clickButton(page(*tab, 1), QStringLiteral("Refresh GitHub Keys"));
    clickButton(page(*tab, 2), QStringLiteral("Load"));
    clickButton(page(*tab, 3), QStringLiteral("Scan All"));
    clickButton(page(*tab, 4), QStringLiteral("Load"));
    // The repository tree shows o/r and o/other.
    QTRY_COMPARE_WITH_TIMEOUT(tree(*tab, "repoTree")->topLevelItemCount(), 2, 20000);
    for (const char* name : {"githubKeyTree", "secretsTree", "variablesTree", "dependabotTree", "codeScanningTree",
                             "secretScanningTree", "workflowsTree", "runsTree"})
        QTRY_VERIFY2_WITH_TIMEOUT(tree(*tab, name)->topLevelItemCount() == 1, name, 20000);

    clickButton(page(*tab, 0), QStringLiteral("Disconnect"));
    // No page keeps the account's rows: every chooser and tree is empty
    // (the local keys of ~/.ssh are no account's).
    for (QComboBox* chooser : tab->findChildren<QComboBox*>()) {
        if (chooser->objectName() != QLatin1String("accountCombo"))
            QVERIFY2(chooser->count() == 0, qPrintable(chooser->objectName()));
    }
    for (QTreeWidget* shown : tab->findChildren<QTreeWidget*>()) {
        // The local key tree is excepted; every other tree is emptied.
        if (shown->objectName() != QLatin1String("localKeyTree"))
            QVERIFY2(shown->topLevelItemCount() == 0, qPrintable(shown->objectName()));
    }
    QCOMPARE(logLines(*tab).last(), QStringLiteral("Disconnected from GitHub."));
}

// The test's main function; the clipboard and widgets need the QApplication it creates.
QTEST_MAIN(GitHubRepoPagesTest)
#include "tst_githubrepopages.moc"
