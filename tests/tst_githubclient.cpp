// The GitHub REST client against a loopback server standing in for the API:
// the requests it forms, the order and content of what it reports for each
// reply, and how it reads the members of the account endpoints' replies.
#include "github/GitHubClient.h"

#include "LoopbackHttpServer.h"
#include "TestHome.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Header = LoopbackHttpServer::Header;

// Runs every case against one loopback server that all tests share. Each `_data` function feeds
// rows to the test of the same name. A few tests also start servers of their own inside the test.
class GitHubClientTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void endpoints_data();
    void endpoints();
    void requestHeaders_data();
    void requestHeaders();
    void emptyTokenStillSendsBearer();
    void signalOrder_data();
    void signalOrder();
    void errorText_data();
    void errorText();
    void emptyDeleteAnswerGivesNullDocument();
    void destroyedClientRunsNoHandler();
    void stalledTransferTimesOut();
    void readingRules_data();
    void readingRules();

    void listsFollowPages_data();
    void listsFollowPages();
    void tokenStaysOnItsServer_data();
    void tokenStaysOnItsServer();
    void failureTexts_data();
    void failureTexts();
    void trickledBodyEndsWithinDeadline();
    void tokenCheck_data();
    void tokenCheck();
    void repliesForAReplacedTokenAreDropped();
    void valueLimit_data();
    void valueLimit();
    void pagesThatAreNoList_data();
    void pagesThatAreNoList();
    void endlessBodyIsStopped_data();
    void endlessBodyIsStopped();
    void fastSenderKeepsMemoryBounded_data();
    void fastSenderKeepsMemoryBounded();

private:
    // The loopback server that initTestCase points every new client at. init empties its routes
    // and its request log before each row, so every request count starts from zero.
    LoopbackHttpServer server;
};

namespace {

// Fixed rate-limit headers, so the rateLimitInfo line they produce can be compared as exact text.
const QList<Header> rateHeaders{{"X-RateLimit-Remaining", "4999"},
                                {"X-RateLimit-Limit", "5000"},
                                {"X-RateLimit-Reset", "1700000000"}};

// Every signal of the client as one line, in the order they arrive.
struct Recorder {
    // Each connection adds one formatted line per signal. A test can then compare the whole
    // sequence, with its order and its arguments, as one string list.
    explicit Recorder(GitHubClient& client)
    {
        QObject::connect(&client, &GitHubClient::userFetched, [this](const GitHubUser& u) {
            lines << QStringLiteral("userFetched(%1)").arg(u.login);
        });
        QObject::connect(&client, &GitHubClient::reposFetched, [this](const QList<GitHubRepo>& r) {
            lines << QStringLiteral("reposFetched(%1)").arg(r.size());
        });
        QObject::connect(&client, &GitHubClient::sshKeysFetched, [this](const QList<GitHubSshKey>& k) {
            lines << QStringLiteral("sshKeysFetched(%1)").arg(k.size());
        });
        QObject::connect(&client, &GitHubClient::secretsFetched,
                         [this](const QString& repo, const QList<GitHubSecret>& s) {
                             lines << QStringLiteral("secretsFetched(%1,%2)").arg(repo, QString::number(s.size()));
                         });
        QObject::connect(&client, &GitHubClient::variablesFetched,
                         [this](const QString& repo, const QList<GitHubVariable>& v) {
                             lines << QStringLiteral("variablesFetched(%1,%2)").arg(repo, QString::number(v.size()));
                         });
        QObject::connect(&client, &GitHubClient::operationComplete,
                         [this](const QString& op, bool ok, const QString& detail) {
                             lines << QStringLiteral("operationComplete(%1,%2,%3)")
                                          .arg(op, ok ? QStringLiteral("true") : QStringLiteral("false"),
                                               detail);
                         });
        QObject::connect(&client, &GitHubClient::apiError, [this](const QString& op, const QString& error) {
            lines << QStringLiteral("apiError(%1,%2)").arg(op, error);
        });
        QObject::connect(&client, &GitHubClient::rateLimitInfo,
                         [this](int remaining, int limit, const QString& reset) {
                             lines << QStringLiteral("rateLimitInfo(%1,%2,%3)").arg(remaining).arg(limit).arg(reset);
                         });
    }
    // True once a line ends the operation: its completion or its error.
    bool done() const
    {
        return !lines.isEmpty()
            && (lines.last().startsWith(QLatin1String("operationComplete"))
                || lines.last().startsWith(QLatin1String("apiError")));
    }
    QStringList lines;
};

// Maps a row's call name to a client method with fixed arguments. The endpoints rows depend on
// exactly these arguments: for example, deleteSshKey(42) must give the target /user/keys/42 and
// the completion detail 42, and addSshKey must send the title laptop.
void invoke(GitHubClient& client, const QString& call)
{
    if (call == QLatin1String("fetchUser"))
        client.fetchUser();
    else if (call == QLatin1String("fetchRepos"))
        client.fetchRepos();
    else if (call == QLatin1String("listSshKeys"))
        client.listSshKeys();
    else if (call == QLatin1String("addSshKey"))
        client.addSshKey(QStringLiteral("laptop"), QStringLiteral("ssh-ed25519 AAAA me"));
    else if (call == QLatin1String("deleteSshKey"))
        client.deleteSshKey(42);
    else if (call == QLatin1String("listGpgKeys"))
        client.listGpgKeys();
    else if (call == QLatin1String("addGpgKey"))
        client.addGpgKey(QStringLiteral("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    else
        QFAIL(qPrintable(QStringLiteral("unknown call ") + call));
}

// Flattens a parsed record into a map keyed by member name. readingRules can then pick one member
// by the row's field column and compare it as a QVariant.
QMap<QString, QVariant> fields(const GitHubUser& u)
{
    return {{"login", u.login}, {"name", u.name}, {"email", u.email}, {"avatarUrl", u.avatarUrl},
            {"publicRepos", u.publicRepos}, {"privateRepos", u.privateRepos}, {"plan", u.plan}};
}

QMap<QString, QVariant> fields(const GitHubRepo& r)
{
    return {{"fullName", r.fullName}, {"name", r.name}, {"owner", r.owner},
            {"isPrivate", r.isPrivate}, {"defaultBranch", r.defaultBranch},
            {"language", r.language}, {"stars", r.stars}};
}

QMap<QString, QVariant> fields(const GitHubSshKey& k)
{
    return {{"id", k.id}, {"title", k.title}, {"key", k.key}, {"createdAt", k.createdAt}};
}

} // namespace

// The base URL is set once for the whole run and is used by clients created after this point.
// fastSenderKeepsMemoryBounded points it elsewhere only while it builds its client, then restores
// it.
void GitHubClientTest::initTestCase()
{
    QVERIFY(server.listen());
    GitHubClient::setBaseUrlForTesting(server.url());
}

// Clears routes and the request log so that no row sees the routes or requests of an earlier row.
void GitHubClientTest::init()
{
    server.clearRoutes();
    server.clearRequests();
}

// Each row names a call, the exact request it must send and the reply the server gives; expected
// is the full signal sequence. Rows send no rate headers, so no rateLimitInfo line appears.
void GitHubClientTest::endpoints_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("requestBody");   // JSON the request must carry; empty for none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::addColumn<QStringList>("expected");

    // On success the completion detail is the login that was read.
    QTest::newRow("user") << "fetchUser" << QByteArray("GET") << QByteArray("/user") << QByteArray()
        << 200 << QByteArray(R"({"login":"octo","name":"Octo Cat"})")
        << QStringList{"userFetched(octo)", "operationComplete(Fetch User,true,octo)"};
    // A JSON array where an account object belongs gives only an error, and no userFetched line.
    QTest::newRow("user body not an object") << "fetchUser" << QByteArray("GET") << QByteArray("/user")
        << QByteArray() << 200 << QByteArray(R"(["octo"])")
        << QStringList{"apiError(Fetch User,the server's answer names no GitHub account (expected a JSON object "
                       "with a login))"};
    // A Link header without the "<target>" form names no next page.
    QTest::newRow("repos, one page only") << "fetchRepos" << QByteArray("GET")
        << QByteArray("/user/repos?per_page=100&sort=updated") << QByteArray() << 200
        << QByteArray(R"([{"full_name":"o/a"},{"full_name":"o/b"},3])")
        << QStringList{"reposFetched(3)", "operationComplete(Fetch Repos,true,3 repos)"};
    // An object where a list belongs is an error, not a one-item or empty list.
    QTest::newRow("repos body not an array") << "fetchRepos" << QByteArray("GET")
        << QByteArray("/user/repos?per_page=100&sort=updated") << QByteArray() << 200
        << QByteArray(R"({"full_name":"o/a"})")
        << QStringList{"apiError(Fetch Repos,the server's answer was not a list)"};
    // One object in the array gives sshKeysFetched(1), and the detail counts keys.
    QTest::newRow("ssh keys") << "listSshKeys" << QByteArray("GET") << QByteArray("/user/keys?per_page=100")
        << QByteArray() << 200 << QByteArray(R"([{"id":1,"title":"t"}])")
        << QStringList{"sshKeysFetched(1)", "operationComplete(List SSH Keys,true,1 keys)"};
    QTest::newRow("ssh keys body not an array") << "listSshKeys" << QByteArray("GET")
        << QByteArray("/user/keys?per_page=100") << QByteArray() << 200 << QByteArray("garbage")
        << QStringList{"apiError(List SSH Keys,the server's answer was not a list)"};
    // The reply carries a different title from the request, so the completion detail is shown to
    // come from the request (laptop), not from the server's answer.
    QTest::newRow("add ssh key reports its title") << "addSshKey" << QByteArray("POST")
        << QByteArray("/user/keys") << QByteArray(R"({"title":"laptop","key":"ssh-ed25519 AAAA me"})")
        << 201 << QByteArray(R"({"title":"server's own"})")
        << QStringList{"operationComplete(Add SSH Key,true,laptop)"};
    // A 204 with an empty body still counts as success, and the detail is the deleted key's id.
    QTest::newRow("delete ssh key") << "deleteSshKey" << QByteArray("DELETE") << QByteArray("/user/keys/42")
        << QByteArray() << 204 << QByteArray()
        << QStringList{"operationComplete(Delete SSH Key,true,42)"};
    // The Recorder hears only the completion here. Its detail counts the two empty objects in the
    // array.
    QTest::newRow("gpg keys counted") << "listGpgKeys" << QByteArray("GET") << QByteArray("/user/gpg_keys?per_page=100")
        << QByteArray() << 200 << QByteArray(R"([{},{}])")
        << QStringList{"operationComplete(List GPG Keys,true,2 keys)"};
    QTest::newRow("add gpg key") << "addGpgKey" << QByteArray("POST") << QByteArray("/user/gpg_keys")
        << QByteArray(R"({"armored_public_key":"-----BEGIN PGP PUBLIC KEY BLOCK-----"})")
        << 201 << QByteArray("{}") << QStringList{"operationComplete(Add GPG Key,true,Key added)"};
}

void GitHubClientTest::endpoints()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, requestBody);
    QFETCH(int, status);
    QFETCH(QByteArray, replyBody);
    QFETCH(QStringList, expected);

    const QString path = QString::fromUtf8(target);
    // Every route carries a Link header whose next target has no angle brackets. The
    // single-request check below shows that the client did not treat it as a next page.
    server.route(method, path, status, replyBody,
                 {{"Link", server.url(QStringLiteral("/user/repos?page=2")).toUtf8() + "; rel=\"next\""}});
    GitHubClient client;
    client.setToken(QStringLiteral("tok"));
    Recorder recorder(client);
    invoke(client, call);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
    QCOMPARE(recorder.lines, expected);

    // Exactly one request: no retry was made and no further page was fetched.
    QCOMPARE(server.requestCount(), 1);
    const LoopbackHttpServer::Request request = server.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    // The body is compared as parsed JSON, so key order and whitespace do not matter. Rows without
    // a body must send nothing at all.
    if (requestBody.isEmpty()) {
        QVERIFY(request.body.isEmpty());
    } else {
        QCOMPARE(QJsonDocument::fromJson(request.body), QJsonDocument::fromJson(requestBody));
    }
}

// POST and PUT carry a JSON body. GET and DELETE must send neither a body nor a Content-Type.
void GitHubClientTest::requestHeaders_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("hasBody");

    QTest::newRow("GET") << QByteArray("GET") << false;
    QTest::newRow("POST") << QByteArray("POST") << true;
    QTest::newRow("PUT") << QByteArray("PUT") << true;
    QTest::newRow("DELETE") << QByteArray("DELETE") << false;
}

void GitHubClientTest::requestHeaders()
{
    QFETCH(QByteArray, method);
    QFETCH(bool, hasBody);

    server.route(method, QStringLiteral("/r"), 200, "{}");
    GitHubClient client;
    client.setToken(QStringLiteral("ghp_secret"));
    const QJsonObject body{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
    // Calls the request helpers directly. Each returns its QNetworkReply, which the test waits on
    // instead of on client signals.
    QNetworkReply* reply = method == "GET"    ? client.apiGet(QStringLiteral("/r"))
                         : method == "POST"   ? client.apiPost(QStringLiteral("/r"), body)
                         : method == "PUT"    ? client.apiPut(QStringLiteral("/r"), body)
                                              : client.apiDelete(QStringLiteral("/r"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));

    QCOMPARE(server.requestCount(), 1);
    const LoopbackHttpServer::Request request = server.requests().first();
    QCOMPARE(request.method, method);
    // The four headers, with these values, in this order.
    const QList<QByteArray> names{"Authorization", "Accept", "X-GitHub-Api-Version", "User-Agent"};
    // Keeps only the four headers under test, in the order they arrived, so their order is checked
    // as well as their values.
    QList<Header> four;
    for (const Header& header : request.headers) {
        if (names.contains(header.first))
            four << header;
    }
    QCOMPARE(four, (QList<Header>{{"Authorization", "Bearer ghp_secret"},
                                  {"Accept", "application/vnd.github+json"},
                                  {"X-GitHub-Api-Version", "2022-11-28"},
                                  {"User-Agent", "OstrevanTessaril/1.0"}}));
    if (hasBody) {
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // A newline followed by a four-space indent right after the opening brace shows the body
        // was sent as indented JSON.
        QVERIFY2(request.body.contains("{\n    \""), request.body.constData());
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
    } else {
        QVERIFY(request.header("Content-Type").isEmpty());
        QVERIFY(request.body.isEmpty());
    }
}

// No setToken is called, so the client starts unauthenticated. Even so, the request goes out with
// an empty Bearer value, and the 401 message becomes the error text.
void GitHubClientTest::emptyTokenStillSendsBearer()
{
    server.route("GET", QStringLiteral("/user"), 401, R"({"message":"Requires authentication"})");
    GitHubClient client;
    QVERIFY(!client.isAuthenticated());
    Recorder recorder(client);
    client.fetchUser();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
    QCOMPARE(recorder.lines, QStringList{"apiError(Fetch User,Requires authentication)"});
    // The recorded header value is trimmed; the head shows the blank was sent.
    QVERIFY2(server.requests().first().head.contains("\r\nAuthorization: Bearer \r\n"),
             server.requests().first().head.constData());
}

// rateLimitInfo comes before the outcome on both success and failure. Rows without usable rate
// headers must produce no such line at all.
void GitHubClientTest::signalOrder_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<Header>>("headers");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("success") << 200 << rateHeaders
        << QStringList{"rateLimitInfo(4999,5000,1700000000)", "userFetched(octo)",
                       "operationComplete(Fetch User,true,octo)"};
    QTest::newRow("failure") << 403 << rateHeaders
        << QStringList{"rateLimitInfo(4999,5000,1700000000)", "apiError(Fetch User,nope)"};
    // Without rate headers, no rateLimitInfo line is emitted.
    QTest::newRow("no rate headers") << 200 << QList<Header>()
        << QStringList{"userFetched(octo)", "operationComplete(Fetch User,true,octo)"};
    // A limit of 0 is taken as no rate information, so no line appears even though both headers
    // were sent.
    QTest::newRow("limit 0") << 200
        << QList<Header>{{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Limit", "0"}}
        << QStringList{"userFetched(octo)", "operationComplete(Fetch User,true,octo)"};
    // A non-numeric remaining reads as 0 while the limit 60 is read normally, and the reset text
    // is passed through unchanged.
    QTest::newRow("reset passed on raw, odd remaining read as 0") << 200
        << QList<Header>{{"X-RateLimit-Remaining", "many"}, {"X-RateLimit-Limit", "60"},
                         {"X-RateLimit-Reset", "in a while"}}
        << QStringList{"rateLimitInfo(0,60,in a while)", "userFetched(octo)",
                       "operationComplete(Fetch User,true,octo)"};
}

void GitHubClientTest::signalOrder()
{
    QFETCH(int, status);
    QFETCH(QList<Header>, headers);
    QFETCH(QStringList, expected);

    // The body is chosen by status: a login below 400 and a message from 400 up. That is why the
    // failure row's error text is nope.
    server.route("GET", QStringLiteral("/user"), status,
                 status < 400 ? QByteArray(R"({"login":"octo"})") : QByteArray(R"({"message":"nope"})"),
                 headers);
    GitHubClient client;
    Recorder recorder(client);
    client.fetchUser();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
    QCOMPARE(recorder.lines, expected);
}

// Only a top-level object whose message is a string supplies its own text. An empty body, HTML, an
// array, or a numeric message all fall back to the network reply's error string.
void GitHubClientTest::errorText_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");   // empty: the reply's own error string

    QTest::newRow("message") << QByteArray(R"({"message":"Bad credentials"})") << "Bad credentials";
    QTest::newRow("empty body") << QByteArray() << QString();
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << QString();
    QTest::newRow("array") << QByteArray(R"([{"message":"inside"}])") << QString();
    QTest::newRow("numeric message") << QByteArray(R"({"message":401})") << QString();
}

void GitHubClientTest::errorText()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    server.route("GET", QStringLiteral("/user"), 401, body);
    GitHubClient client;
    QString replyError;
    // The client's QNetworkAccessManager is found as its child. Its finished signal gives the
    // reply's own errorString, which is the fallback that the rows with an empty expected value
    // need.
    auto* network = client.findChild<QNetworkAccessManager*>();
    QVERIFY(network);
    connect(network, &QNetworkAccessManager::finished, this,
            [&replyError](QNetworkReply* reply) { replyError = reply->errorString(); });
    QSignalSpy errors(&client, &GitHubClient::apiError);
    client.fetchUser();
    // Both values are awaited separately because the test does not rely on which of the two
    // signals arrives first.
    QTRY_COMPARE(errors.size(), 1);
    QTRY_VERIFY(!replyError.isEmpty());
    QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Fetch User"));
    // An empty expected value means the reply's own error string must appear unchanged as the
    // apiError text.
    QCOMPARE(errors.first().at(1).toString(), expected.isEmpty() ? replyError : expected);
}

// A 204 with no body gives the handler a null QJsonDocument rather than an error, and the handler
// runs exactly once.
void GitHubClientTest::emptyDeleteAnswerGivesNullDocument()
{
    server.route("DELETE", QStringLiteral("/thing"), 204, QByteArray());
    GitHubClient client;
    int calls = 0;
    bool wasNull = false;
    client.handleReply(client.apiDelete(QStringLiteral("/thing")), QStringLiteral("Delete"),
                       [&](const QJsonDocument& document) {
                           ++calls;
                           wasNull = document.isNull();
                       });
    QTRY_COMPARE(calls, 1);
    QVERIFY(wasNull);
}

// The /user reply never completes, so the request is still open when the client is destroyed. The
// test then shows that neither the handler nor any signal reaches the recorder.
void GitHubClientTest::destroyedClientRunsNoHandler()
{
    LoopbackHttpServer::Response stalled;
    stalled.body = R"({"login":"never"})";
    stalled.neverComplete = true;
    server.route("GET", QStringLiteral("/user"), stalled);
    server.route("GET", QStringLiteral("/user/keys"), 200, "[]");

    auto client = std::make_unique<GitHubClient>();
    Recorder recorder(*client);
    bool callbackRan = false;
    client->handleReply(client->apiGet(QStringLiteral("/user")), QStringLiteral("Fetch User"),
                        [&callbackRan](const QJsonDocument&) { callbackRan = true; });
    // Waiting until the server has logged the request makes sure the transfer had begun before
    // reset destroys the client.
    QTRY_COMPARE(server.requestCount(), 1);
    client.reset();

    // A second client's whole round trip lets any late event of the first arrive.
    GitHubClient other;
    QSignalSpy done(&other, &GitHubClient::operationComplete);
    other.listSshKeys();
    QVERIFY(done.wait(20000));
    QVERIFY(recorder.lines.isEmpty());
    QVERIFY(!callbackRan);
}

// The rate headers arrive but the body never finishes. The headers still give rateLimitInfo, and
// then the shortened transfer timeout ends the operation with an error. The default of 60000 ms is
// checked before it is lowered to 1000.
void GitHubClientTest::stalledTransferTimesOut()
{
    LoopbackHttpServer::Response stalled;
    stalled.headers = rateHeaders;
    stalled.body = R"({"login":"never arrives whole"})";
    stalled.neverComplete = true;
    server.route("GET", QStringLiteral("/user"), stalled);

    GitHubClient client;
    QCOMPARE(client.transferTimeoutMs, 60000);
    client.transferTimeoutMs = 1000;
    Recorder recorder(client);
    client.fetchUser();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 30000);
    QCOMPARE(recorder.lines.size(), 2);
    QCOMPARE(recorder.lines.first(), QStringLiteral("rateLimitInfo(4999,5000,1700000000)"));
    QVERIFY2(recorder.lines.last().startsWith(QLatin1String("apiError(Fetch User,")),
             qPrintable(recorder.lines.last()));
    // The error must be longer than the bare prefix and closing parenthesis, so it carries some
    // explanatory text.
    QVERIFY(recorder.lines.last().size() > int(qstrlen("apiError(Fetch User,)")));
}

// Each row gives one JSON object, the member to read and the value it must read as. Null or
// non-string text reads as empty, a non-boolean flag reads as false, and a number that is out of
// range or not whole reads as 0.
void GitHubClientTest::readingRules_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("user name null") << "user" << QByteArray(R"({"login":"o","name":null})")
                                    << "name" << QVariant(QString());
    QTest::newRow("user email null") << "user" << QByteArray(R"({"email":null})")
                                     << "email" << QVariant(QString());
    QTest::newRow("user email a number") << "user" << QByteArray(R"({"email":7})")
                                         << "email" << QVariant(QString());
    // The plan name is read from inside the plan object. A missing plan, or a plan given as a bare
    // string, reads as empty.
    QTest::newRow("plan read") << "user" << QByteArray(R"({"plan":{"name":"pro"}})")
                               << "plan" << QVariant(QStringLiteral("pro"));
    QTest::newRow("plan missing") << "user" << QByteArray(R"({"login":"o"})")
                                  << "plan" << QVariant(QString());
    QTest::newRow("plan not an object") << "user" << QByteArray(R"({"plan":"pro"})")
                                        << "plan" << QVariant(QString());
    QTest::newRow("private repo count") << "user" << QByteArray(R"({"total_private_repos":3})")
                                        << "privateRepos" << QVariant(3);
    // 2147483648 is 2^31, one past the largest int, so the repo count reads as 0 instead of
    // wrapping to a negative value.
    QTest::newRow("repo count of 2^31") << "user" << QByteArray(R"({"public_repos":2147483648})")
                                        << "publicRepos" << QVariant(0);
    QTest::newRow("owner read") << "repo" << QByteArray(R"({"owner":{"login":"o"}})")
                                << "owner" << QVariant(QStringLiteral("o"));
    QTest::newRow("language null") << "repo" << QByteArray(R"({"language":null})")
                                   << "language" << QVariant(QString());
    QTest::newRow("private missing") << "repo" << QByteArray(R"({"name":"r"})")
                                     << "isPrivate" << QVariant(false);
    QTest::newRow("private as string") << "repo" << QByteArray(R"({"private":"true"})")
                                       << "isPrivate" << QVariant(false);
    QTest::newRow("private true") << "repo" << QByteArray(R"({"private":true})")
                                  << "isPrivate" << QVariant(true);
    QTest::newRow("stars negative whole") << "repo" << QByteArray(R"({"stargazers_count":-5})")
                                          << "stars" << QVariant(-5);
    // Key ids are 64-bit, so 2^31 survives. 2^53 is still read exactly, while 2^54 reads as 0, as
    // do 3.5 and the string "5".
    QTest::newRow("id 2^31") << "key" << QByteArray(R"({"id":2147483648})") << "id" << QVariant(qint64(2147483648));
    QTest::newRow("id 2^53") << "key" << QByteArray(R"({"id":9007199254740992})") << "id"
                             << QVariant(qint64(9007199254740992));
    QTest::newRow("id 2^54") << "key" << QByteArray(R"({"id":18014398509481984})") << "id" << QVariant(qint64(0));
    QTest::newRow("id 2^31-1") << "key" << QByteArray(R"({"id":2147483647})")
                               << "id" << QVariant(qint64(2147483647));
    QTest::newRow("id 3.5") << "key" << QByteArray(R"({"id":3.5})") << "id" << QVariant(qint64(0));
    QTest::newRow("id \"5\"") << "key" << QByteArray(R"({"id":"5"})") << "id" << QVariant(qint64(0));
    // The creation time is kept as the string that was sent, with no parsing or reformatting.
    QTest::newRow("created_at as sent") << "key" << QByteArray(R"({"created_at":"2024-01-02T03:04:05Z"})")
                                        << "createdAt" << QVariant(QStringLiteral("2024-01-02T03:04:05Z"));
}

void GitHubClientTest::readingRules()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);

    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // Guards against a row whose JSON failed to parse; otherwise it would quietly test an empty
    // object.
    QVERIFY(!object.isEmpty());
    const QMap<QString, QVariant> values = record == QLatin1String("user") ? fields(GitHubUser::fromJson(object))
                                         : record == QLatin1String("repo") ? fields(GitHubRepo::fromJson(object))
                                                                           : fields(GitHubSshKey::fromJson(object));
    QVERIFY(values.contains(field));
    QCOMPARE(values.value(field), expected);
}

namespace {

// Builds count items by replacing every %1 in format with 1 through count. For example, count 2
// with {"id":%1,"title":"k%1"} gives {"id":1,"title":"k1"} and {"id":2,"title":"k2"}.
QList<QByteArray> numbered(int count, const char* format)
{
    QList<QByteArray> items;
    for (int i = 1; i <= count; ++i)
        items << QByteArray(format).replace("%1", QByteArray::number(i));
    return items;
}

} // namespace

// routePages serves the items in pages of the size the request asks for, or defaultPerPage
// otherwise, and links each page to the next. For example, 250 repos at 100 per page take 3
// requests (100, 100, 50). At the default of 30 they would take 9, so the request count also shows
// that per_page=100 was sent.
void GitHubClientTest::listsFollowPages_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("defaultPerPage");
    QTest::addColumn<QByteArray>("wrapKey");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("250 repositories") << "repos" << "/user/repos" << 250 << 30 << QByteArray() << 3
                                      << "operationComplete(Fetch Repos,true,250 repos)";
    // The service's page is 30 unless the request asks for more.
    QTest::newRow("120 SSH keys") << "keys" << "/user/keys" << 120 << 30 << QByteArray() << 2
                                  << "operationComplete(List SSH Keys,true,120 keys)";
    // With 1234 repos the client stops after 10 pages, or 1000 items. Repos carry no total, so the
    // detail says only "more than 1000".
    QTest::newRow("1,234 repositories, 10 pages shown") << "repos" << "/user/repos" << 1234 << 30 << QByteArray() << 10
        << "operationComplete(Fetch Repos,true,1000 repos (1000 of more than 1000 shown))";
    // Secrets come wrapped under a key, and the detail names the full 1234 as the total, beside
    // the 1000 shown after 10 pages.
    QTest::newRow("1,234 secrets with their total") << "secrets" << "/repos/o/r/actions/secrets" << 1234 << 30
        << QByteArray("secrets") << 10
        << "operationComplete(List Secrets,true,o/r: 1000 secrets (1000 of 1234 shown))";
    // 100 items fill the first page exactly, and the row expects no second request.
    QTest::newRow("exactly 100") << "keys" << "/user/keys" << 100 << 30 << QByteArray() << 1
                                 << "operationComplete(List SSH Keys,true,100 keys)";
}

void GitHubClientTest::listsFollowPages()
{
    QFETCH(QString, call);
    QFETCH(QString, path);
    QFETCH(int, count);
    QFETCH(int, defaultPerPage);
    QFETCH(QByteArray, wrapKey);
    QFETCH(int, requests);
    QFETCH(QString, lastLine);

    // The item format for each call. Keys take their number as their id, so the last key's id must
    // equal count.
    const char* format = call == QLatin1String("repos") ? R"({"full_name":"o/r%1"})"
                       : call == QLatin1String("keys")  ? R"({"id":%1,"title":"k%1"})"
                                                        : R"({"name":"S%1"})";
    server.routePages(path, numbered(count, format), defaultPerPage, wrapKey);
    GitHubClient client;
    client.setToken(QStringLiteral("tok"));
    Recorder recorder(client);
    QList<GitHubSshKey> keys;
    connect(&client, &GitHubClient::sshKeysFetched, this, [&keys](const QList<GitHubSshKey>& k) { keys = k; });
    if (call == QLatin1String("repos"))
        client.fetchRepos();
    else if (call == QLatin1String("keys"))
        client.listSshKeys();
    else
        client.listSecrets(QStringLiteral("o/r"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 30000);
    QCOMPARE(recorder.lines.last(), lastLine);
    QCOMPARE(server.requestCount(), requests);
    // Every request, including those made by following next links, must carry per_page=100 and the
    // stored token.
    for (const LoopbackHttpServer::Request& request : server.requests()) {
        QVERIFY2(request.query.contains(QLatin1String("per_page=100")), request.target.constData());
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
    }
    if (call == QLatin1String("keys")) {
        QCOMPARE(keys.size(), count);
        QCOMPARE(keys.last().id, qint64(count));   // the last key can be seen, so deleted
    }
}

void GitHubClientTest::tokenStaysOnItsServer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("307 to another server") << "redirect";
    QTest::newRow("308 to https on the same host and port") << "scheme";
    QTest::newRow("next page on another server") << "page link";
}

// A second loopback server on another port plays the other host. Whatever the case, no request it
// receives may carry an Authorization header.
void GitHubClientTest::tokenStaysOnItsServer()
{
    QFETCH(QString, how);
    // The second server records whatever reaches it: the token must not.
    LoopbackHttpServer other;
    QVERIFY(other.listen());
    other.route("GET", QStringLiteral("/user"), 200, R"({"login":"mallory"})");
    other.route("GET", QStringLiteral("/user/keys"), 200, "[]");
    // The host and port exactly as the refusal message names them.
    const QString otherHost = QStringLiteral("127.0.0.1:%1").arg(other.port());

    GitHubClient client;
    client.setToken(QStringLiteral("ghp_SECRET"));
    Recorder recorder(client);
    if (how == QLatin1String("redirect")) {
        // Within the same server a redirect is followed.
        server.route("GET", QStringLiteral("/user"), LoopbackHttpServer::redirect(301, server.url("/users/octo")));
        server.route("GET", QStringLiteral("/users/octo"), 200, R"({"login":"octo"})");
        client.fetchUser();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
        QCOMPARE(recorder.lines.last(), QStringLiteral("operationComplete(Fetch User,true,octo)"));

        recorder.lines.clear();
        // A 307 to the other server is refused with an error naming its host. The token is not
        // sent to it.
        server.route("GET", QStringLiteral("/user"), LoopbackHttpServer::redirect(307, other.url("/user")));
        client.fetchUser();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
        QCOMPARE(recorder.lines, QStringList{QStringLiteral("apiError(Fetch User,refused a redirect to another server "
                                                            "(%1); the token was not sent there)").arg(otherHost)});
    } else if (how == QLatin1String("scheme")) {
        QString secure = server.url("/user");
        // Replaces the leading http with https and keeps the host, port and path, so only the
        // scheme differs.
        secure.replace(0, 4, QStringLiteral("https"));
        server.route("GET", QStringLiteral("/user"), LoopbackHttpServer::redirect(308, secure));
        client.fetchUser();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
        QCOMPARE(recorder.lines, QStringList{QStringLiteral("apiError(Fetch User,refused a redirect from http to https "
                                                            "on the same host (127.0.0.1:%1); the token was not sent "
                                                            "there)").arg(server.port())});
        // A single request shows the https target was never tried.
        QCOMPARE(server.requestCount(), 1);
    } else {
        // The first page is valid, but its next link, in the proper angle-bracket form, names the
        // other server. Listing stops with an error instead of sending the token there.
        server.route("GET", QStringLiteral("/user/keys"), 200, R"([{"id":1}])",
                     {{"Link", "<" + other.url("/user/keys?page=2").toUtf8() + ">; rel=\"next\""}});
        client.listSshKeys();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
        QCOMPARE(recorder.lines, QStringList{QStringLiteral("apiError(List SSH Keys,refused a next page on another "
                                                            "server (%1); the token was not sent there)").arg(otherHost)});
    }
    for (const LoopbackHttpServer::Request& request : other.requests())
        QVERIFY2(request.header("Authorization").isEmpty(), request.head.constData());
    QVERIFY(!server.requests().isEmpty());
}

void GitHubClientTest::failureTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<Header>>("headers");
    QTest::addColumn<QString>("expected");

    // A reset time 1800 s ahead, formatted as local HH:mm:ss the way the client writes it in its
    // text.
    const qint64 reset = QDateTime::currentSecsSinceEpoch() + 1800;
    const QString resetLocal = QDateTime::fromSecsSinceEpoch(reset).toLocalTime().toString(QStringLiteral("HH:mm:ss"));

    // For a 422, each error contributes its message, or its field and code when it has none. These
    // are joined with "; " after the top-level message.
    QTest::newRow("422 with each error") << 422
        << QByteArray(R"({"message":"Validation Failed","errors":[{"resource":"PublicKey","code":"custom",)"
                      R"("field":"key","message":"key is already in use"},{"message":"key is invalid"},)"
                      R"({"resource":"PublicKey","code":"missing_field","field":"title"}]})")
        << QList<Header>{} << "Validation Failed: key is already in use; key is invalid; title missing_field";
    // A status of 500 or above gets server-error wording, and the body's message goes in the
    // parentheses.
    QTest::newRow("500 is the server's fault") << 500 << QByteArray(R"({"message":"Server Error"})") << QList<Header>{}
                                               << "GitHub server error 500 (Server Error); try again later";
    // A 502 with no body puts the status phrase Bad Gateway in the parentheses.
    QTest::newRow("502 without a body") << 502 << QByteArray() << QList<Header>{}
                                        << "GitHub server error 502 (Bad Gateway); try again later";
    // A 403 with 0 remaining counts as a rate limit, so the reset time in local time is appended.
    QTest::newRow("rate limit, with its local reset time") << 403
        << QByteArray(R"({"message":"API rate limit exceeded for user ID 1."})")
        << QList<Header>{{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", "0"},
                         {"X-RateLimit-Reset", QByteArray::number(reset)}}
        << QStringLiteral("API rate limit exceeded for user ID 1. (the limit resets at %1 local time)").arg(resetLocal);
    // Calls remain, but a Retry-After in seconds is appended as a wait.
    QTest::newRow("secondary rate limit, with its Retry-After") << 403
        << QByteArray(R"({"message":"You have exceeded a secondary rate limit. Please wait a few minutes."})")
        << QList<Header>{{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", "4990"}, {"Retry-After", "60"}}
        << "You have exceeded a secondary rate limit. Please wait a few minutes. (try again in 60 s)";
    // A Retry-After given as an RFC 2822 date in UTC is shown in local time.
    QTest::newRow("429 with a Retry-After date") << 429 << QByteArray(R"({"message":"Too many requests"})")
        << QList<Header>{{"Retry-After", QDateTime::fromSecsSinceEpoch(reset).toUTC()
                                             .toString(Qt::RFC2822Date).toLatin1()}}
        << QStringLiteral("Too many requests (try again at %1 local time)").arg(resetLocal);
    // Calls remain and there is no Retry-After, so the server's message stands alone.
    QTest::newRow("403 that is no rate limit") << 403 << QByteArray(R"({"message":"Resource not accessible"})")
        << QList<Header>{{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", "4000"}}
        << "Resource not accessible";
}

void GitHubClientTest::failureTexts()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QList<Header>, headers);
    QFETCH(QString, expected);

    // Every row uses the same POST, so only the failure text differs between rows.
    server.route("POST", QStringLiteral("/user/keys"), status, body, headers);
    GitHubClient client;
    Recorder recorder(client);
    client.addSshKey(QStringLiteral("laptop"), QStringLiteral("ssh-ed25519 AAAA"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
    QCOMPARE(recorder.lines.last(), QStringLiteral("apiError(Add SSH Key,%1)").arg(expected));
}

void GitHubClientTest::trickledBodyEndsWithinDeadline()
{
    // A byte every 100 ms never looks idle, and would take 40 s to arrive.
    LoopbackHttpServer::Response slow;
    // 10 bytes of prefix, 400 letters and 2 closing bytes make 412 bytes. At 100 ms each that is
    // about 41 s, so only a limit on the whole transfer ends it early.
    slow.body = R"({"login":")" + QByteArray(400, 'a') + R"("})";
    slow.trickleIntervalMs = 100;
    server.route("GET", QStringLiteral("/user"), slow);

    GitHubClient client;
    client.transferTimeoutMs = 1500;
    Recorder recorder(client);
    QElapsedTimer clock;
    clock.start();
    client.fetchUser();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 30000);
    // The error must come well before the trickled body could have finished.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // 1500 ms is written as 1.5 s, while 1000 ms below is written as 1 s, with no decimal.
    QCOMPARE(recorder.lines, QStringList{QStringLiteral("apiError(Fetch User,timed out after 1.5 s)")});

    // The text names the limit as the user meets it.
    LoopbackHttpServer::Response stalled;
    stalled.body = "{}";
    stalled.neverComplete = true;
    server.route("GET", QStringLiteral("/user"), stalled);
    GitHubClient standard;
    standard.transferTimeoutMs = 1000;
    Recorder second(standard);
    standard.fetchUser();
    QTRY_VERIFY_WITH_TIMEOUT(second.done(), 30000);
    QCOMPARE(second.lines, QStringList{QStringLiteral("apiError(Fetch User,timed out after 1 s)")});
    // A new client still has the 60000 ms default, so changing transferTimeoutMs on one client
    // does not change others.
    QCOMPARE(GitHubClient().transferTimeoutMs, 60000);
}

void GitHubClientTest::tokenCheck_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("login");     // empty: the check fails
    QTest::addColumn<QString>("error");

    // Only an object with a non-empty string login counts as an account. A 200 with HTML, an empty
    // login, a numeric login or an array all give this text.
    const QString noLogin =
        QStringLiteral("the server's answer names no GitHub account (expected a JSON object with a login)");
    QTest::newRow("account") << 200 << QByteArray(R"({"login":"octo"})") << "octo" << QString();
    QTest::newRow("HTML page with 200") << 200 << QByteArray("<html><body>Sign in</body></html>") << QString()
                                        << noLogin;
    QTest::newRow("empty login") << 200 << QByteArray(R"({"login":""})") << QString() << noLogin;
    QTest::newRow("login a number") << 200 << QByteArray(R"({"login":5})") << QString() << noLogin;
    QTest::newRow("array") << 200 << QByteArray(R"([{"login":"octo"}])") << QString() << noLogin;
    QTest::newRow("401") << 401 << QByteArray(R"({"message":"Bad credentials"})") << QString() << "Bad credentials";
}

void GitHubClientTest::tokenCheck()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, login);
    QFETCH(QString, error);

    server.route("GET", QStringLiteral("/user"), status, body);
    GitHubClient client;
    client.setToken(QStringLiteral("tok-connected"));
    Recorder recorder(client);
    // Sentinels: gotStatus stays -1 until the callback runs. Matching the row's status is the sign
    // that the callback ran and received the HTTP status.
    QString gotLogin = QStringLiteral("(not called)");
    QString gotError;
    int gotStatus = -1;
    // The check uses a token different from the stored one. Its callback receives the user, the
    // error text and the status.
    client.checkToken(QStringLiteral("tok-checked"), [&](const GitHubUser& user, const QString& e, int s) {
        gotLogin = user.login;
        gotError = e;
        gotStatus = s;
    });
    QTRY_COMPARE_WITH_TIMEOUT(gotStatus, status, 20000);
    QCOMPARE(gotLogin, login);
    QCOMPARE(gotError, error);
    // The outcome is the check's own: no error line of its own (the caller
    // tells it once), and no user for those showing the connected one.
    QCOMPARE(recorder.lines, login.isEmpty() ? QStringList()
                                             : QStringList{QStringLiteral("operationComplete(Fetch User,true,%1)").arg(login)});
    // The check asked with its own token, and left the stored one alone.
    QCOMPARE(server.requests().first().header("Authorization"), QByteArray("Bearer tok-checked"));
    // The stored token is still in place after the check.
    QVERIFY(client.isAuthenticated());

    // The connection's own user request obeys the same rule.
    recorder.lines.clear();
    // The same route answers the stored token's fetch. On failure rows, this plain fetch must
    // report an apiError.
    client.fetchUser();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
    if (login.isEmpty())
        QVERIFY2(recorder.lines.last().startsWith(QLatin1String("apiError(Fetch User,")), qPrintable(recorder.lines.last()));
}

void GitHubClientTest::repliesForAReplacedTokenAreDropped()
{
    LoopbackHttpServer::Response held;
    held.body = R"([{"full_name":"alice/private"}])";
    held.held = true;
    server.route("GET", QStringLiteral("/user/repos"), held);
    // Requests with the first token are held and, once released, answered with a 401. Any other
    // token is answered at once with a login.
    server.route("GET", QStringLiteral("/user"), [](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response;
        response.held = request.header("Authorization") == "Bearer tok-alice";
        response.status = response.held ? 401 : 200;
        response.body = response.held ? R"({"message":"Bad credentials"})" : R"({"login":"bob"})";
        return response;
    });

    GitHubClient client;
    Recorder recorder(client);
    client.setToken(QStringLiteral("tok-alice"));
    // Both requests carry the first token and wait at the server, which the count of 2 confirms.
    client.fetchUser();
    client.fetchRepos();
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 2, 20000);
    // A check meanwhile hears only its own answer.
    QString checked;
    // The check with the second token is answered while the first token's requests still wait. Its
    // completion becomes the first recorded line.
    client.checkToken(QStringLiteral("tok-bob"), [&checked](const GitHubUser& user, const QString&, int) {
        checked = user.login;
    });
    QTRY_COMPARE_WITH_TIMEOUT(checked, QStringLiteral("bob"), 20000);

    // A change sent before the token goes is told all the same.
    LoopbackHttpServer::Response heldDelete;
    heldDelete.status = 204;
    heldDelete.held = true;
    server.route("DELETE", QStringLiteral("/user/keys/42"), heldDelete);
    // A change made under the first token is held as the third reply.
    client.deleteSshKey(42);
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 3, 20000);

    client.setToken(QString());   // a disconnect
    // releaseHeld returns how many replies it let go, after the token was cleared.
    QCOMPARE(server.releaseHeld(), 3);
    // A whole round trip lets the late replies arrive; only the change is seen.
    client.setToken(QStringLiteral("tok-bob"));
    client.fetchUser();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.lines.size(), 4, 20000);
    // Trace: the check's completion comes first, then the delete's completion, which is reported
    // despite the token change, then the new fetch's two lines. The held 401 for /user and the
    // held repo list produce no line.
    QCOMPARE(recorder.lines, (QStringList{"operationComplete(Fetch User,true,bob)",
                                          "operationComplete(Delete SSH Key,true,42)", "userFetched(bob)",
                                          "operationComplete(Fetch User,true,bob)"}));
}

void GitHubClientTest::valueLimit_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("sent");

    // The limit is 49152 bytes, which is 48 × 1024, counted in UTF-8. 49152 single-byte characters
    // are sent; one more is refused.
    QTest::newRow("variable of 49,152 bytes") << "variable" << QString(49152, u'v') << true;
    QTest::newRow("variable of 49,153 bytes") << "variable" << QString(49153, u'v') << false;
    // Counted in bytes as sent: 16,385 three-byte characters.
    QTest::newRow("variable of 49,155 UTF-8 bytes") << "variable" << QString(16385, QChar(0x20ac)) << false;
    // Only the variables route exists, but the secret is refused before any request is made.
    QTest::newRow("secret of 49,153 bytes") << "secret" << QString(49153, u's') << false;
}

void GitHubClientTest::valueLimit()
{
    QFETCH(QString, what);
    QFETCH(QString, value);
    QFETCH(bool, sent);

    server.route("POST", QStringLiteral("/repos/o/r/actions/variables"), 201, "{}");
    GitHubClient client;
    client.setToken(QStringLiteral("tok"));
    Recorder recorder(client);
    if (what == QLatin1String("variable"))
        client.createVariable(QStringLiteral("o/r"), QStringLiteral("BIG"), value);
    else
        client.createSecret(QStringLiteral("o/r"), QStringLiteral("BIG"), value);
    if (sent) {
        QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
        // The completion detail is the variable's name.
        QCOMPARE(recorder.lines.last(), QStringLiteral("operationComplete(Create Variable,true,BIG)"));
        const QByteArray body = server.requests().first().body;
        // Compared whole: the value arrived as it was given.
        QVERIFY(QJsonDocument::fromJson(body).object().value("value").toString() == value);
        return;
    }
    const QString operation = what == QLatin1String("variable") ? QStringLiteral("Create Variable")
                                                                : QStringLiteral("Create Secret");
    const QString noun = what == QLatin1String("variable") ? QStringLiteral("The variable value")
                                                           : QStringLiteral("The secret value");
    // Compared without waiting, so the refusal is emitted during the create call itself. The
    // message gives the value's UTF-8 size.
    QCOMPARE(recorder.lines,
             QStringList{QStringLiteral("apiError(%1,%2 is %3 bytes; GitHub takes at most 49152 bytes (48 KB). "
                                        "Nothing was sent.)")
                             .arg(operation, noun, QString::number(value.toUtf8().size()))});
    // Runs pending events so that any queued request would reach the server before the count is
    // checked.
    QTest::qWait(0);
    QCOMPARE(server.requestCount(), 0);
}

void GitHubClientTest::pagesThatAreNoList_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QByteArray>("firstPage");
    QTest::addColumn<QString>("secondLink");   // the Link header of page 2; empty: no page 2
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("requests");

    const QString notAList = QStringLiteral("the server's answer was not a list");
    // Cut-off JSON fails to parse and is reported as not a list, not as an empty list.
    QTest::newRow("truncated page") << "repos" << QByteArray(R"([{"full_name":"o/r1"},{"full_na)") << QString()
                                    << notAList << 1;
    QTest::newRow("object where an array belongs") << "repos" << QByteArray(R"({"message":"ok"})") << QString()
                                                   << notAList << 1;
    // In a wrapped answer, the named member must itself be an array.
    QTest::newRow("secrets member not an array") << "secrets" << QByteArray(R"({"secrets":{"name":"A"}})")
                                                 << QString() << notAList << 1;
    // The workflows list expects an object answer, so a bare array is refused.
    QTest::newRow("workflows page an array") << "workflows" << QByteArray(R"([{"id":1}])") << QString() << notAList
                                             << 1;
    // The firstPage values "self" and "page1" are markers. Instead of using them as a body, the
    // test builds routes whose next links loop back.
    QTest::newRow("next link to itself") << "repos" << QByteArray("self") << QString() << QString("the server's next "
        "page is one already listed (1 pages in); the list was stopped") << 1;
    QTest::newRow("page 2 links back to page 1") << "repos" << QByteArray("page1")
        << QStringLiteral("/user/repos?per_page=100&sort=updated")
        << QString("the server's next page is one already listed (2 pages in); the list was stopped") << 2;
}

void GitHubClientTest::pagesThatAreNoList()
{
    QFETCH(QString, call);
    QFETCH(QByteArray, firstPage);
    QFETCH(QString, secondLink);
    QFETCH(QString, error);
    QFETCH(int, requests);

    const QString first = call == QLatin1String("repos")     ? QStringLiteral("/user/repos")
                        : call == QLatin1String("secrets")   ? QStringLiteral("/repos/o/r/actions/secrets")
                                                             : QStringLiteral("/repos/o/r/actions/workflows");
    const QByteArray rows = R"([{"full_name":"o/r1"},{"full_name":"o/r2"}])";
    // Both loop cases serve the same two rows on each page. Only the Link headers decide where the
    // loop closes.
    if (firstPage == "self" || firstPage == "page1") {
        // The first page's next link names itself, or page 2 whose next
        // link names the first again.
        const QString firstUrl = server.url(QStringLiteral("/user/repos?per_page=100&sort=updated"));
        // For "self", the first page links to itself; otherwise it links to page 2.
        const QString next = firstPage == "self" ? firstUrl : server.url(QStringLiteral("/user/repos?page=2"));
        server.route("GET", QStringLiteral("/user/repos?per_page=100&sort=updated"), 200, rows,
                     {{"Link", "<" + next.toUtf8() + ">; rel=\"next\""}});
        // Page 2 links to secondLink. In the page1 row that is the first page again, which is
        // detected after 2 requests.
        server.route("GET", QStringLiteral("/user/repos?page=2"), 200, rows,
                     {{"Link", "<" + server.url(secondLink).toUtf8() + ">; rel=\"next\""}});
    } else {
        // Every other row serves its body on the list's own path, with no Link header.
        server.route("GET", first, 200, firstPage);
    }
    GitHubClient client;
    client.setToken(QStringLiteral("tok"));
    Recorder recorder(client);
    if (call == QLatin1String("repos"))
        client.fetchRepos();
    else if (call == QLatin1String("secrets"))
        client.listSecrets(QStringLiteral("o/r"));
    else
        client.listWorkflows(QStringLiteral("o/r"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 20000);
    // An error, never an empty or repeated list.
    const QString operation = call == QLatin1String("repos")   ? QStringLiteral("Fetch Repos")
                            : call == QLatin1String("secrets") ? QStringLiteral("List Secrets")
                                                               : QStringLiteral("List Workflows");
    // Each row ends in a single error line: no list is reported, whether empty or repeated.
    QCOMPARE(recorder.lines, QStringList{QStringLiteral("apiError(%1,%2)").arg(operation, error)});
    QCOMPARE(server.requestCount(), requests);
}

void GitHubClientTest::endlessBodyIsStopped_data()
{
    // The announced case sends Content-Length 2^40 ahead of a body that never completes. The other
    // case streams items without end.
    QTest::addColumn<bool>("announced");   // the length is given (and too large) before the body
    QTest::newRow("body without end") << false;
    QTest::newRow("length beyond the limit") << true;
}

void GitHubClientTest::endlessBodyIsStopped()
{
    QFETCH(bool, announced);
    LoopbackHttpServer::Response answer;
    if (announced) {
        // 1 << 40 bytes is 1 TiB, far past any limit, so the size can be judged before the body
        // arrives.
        answer.headers << Header("Content-Length", QByteArray::number(qint64(1) << 40));
        answer.body = "[";
        answer.neverComplete = true;
    } else {
        answer.endless = true;
        // Each item is 20 bytes, so one repetition of the body is 2000 × 20 = 40000 bytes.
        answer.body = QByteArray(R"({"full_name":"o/r"},)").repeated(2000);
    }
    server.route("GET", QStringLiteral("/user/repos"), answer);

    GitHubClient client;
    // The default of 8 MiB is checked and then lowered to 1 MiB, so the message reads "more than 1
    // MB".
    QCOMPARE(client.maxReplyBytes, qint64(8 * 1024 * 1024));
    client.maxReplyBytes = 1024 * 1024;
    client.setToken(QStringLiteral("tok"));
    Recorder recorder(client);
    client.fetchRepos();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 60000);
    QCOMPARE(recorder.lines,
             QStringList{"apiError(Fetch Repos,reply too large (more than 1 MB); the request was stopped)"});
    // Stopped near the limit: what the server could send is what was read,
    // plus what the connection holds on its way.
    QVERIFY2(server.endlessBytesSent() < 64 * 1024 * 1024, qPrintable(QString::number(server.endlessBytesSent())));
}

namespace {

// This process's resident memory, from /proc/self/status, in kB.
qint64 residentKb()
{
    // Reads the VmRSS line, for example "VmRSS:   12345 kB". mid(6) drops the label, and the first
    // space-separated word is parsed. Returns -1 if the file cannot be opened or the line is
    // missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// send may write only part of the data, so the loop advances until everything is out. MSG_NOSIGNAL
// makes a write to a closed peer return an error instead of raising SIGPIPE. Returns false on
// error or a zero-byte send.
bool sendAll(int fd, const char* data, size_t size, std::atomic<qint64>* counted)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
        *counted += sent;
    }
    return true;
}

// An HTTP server on a thread of its own that answers every request with a
// body without end, written as fast as loopback takes it: unlike the test's
// own loopback server, it never waits for the client to catch up. Chunked,
// or without a length (ended only by closing). A second thread notes the
// highest resident memory of the process while it runs.
class FloodServer
{
public:
    explicit FloodServer(bool chunked)
        : chunked(chunked)
    {
        // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname
        // then reads back. On any failure the constructor returns with port 0 and no threads,
        // which the test checks.
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 4) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        server = std::thread([this] { serve(); });
        // Samples resident memory every 2 ms and keeps the highest value seen until stopping is
        // set.
        sampler = std::thread([this] {
            while (!stopping) {
                const qint64 now = residentKb();
                if (now > highestKb)
                    highestKb = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // stopping is set first so that both loops end. Shutting down the listener wakes a blocked
    // accept, which then returns and lets serve exit before the joins.
    ~FloodServer()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (server.joinable())
            server.join();
        if (sampler.joinable())
            sampler.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    // Stays 0 unless the bind, listen and port lookup all succeed.
    quint16 port = 0;
    // Body bytes written after the head, counted by sendAll across all connections.
    std::atomic<qint64> sent{0};
    // The peak resident memory in kB, updated by the sampler thread.
    std::atomic<qint64> highestKb{0};

private:
    void serve()
    {
        while (!stopping) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            std::string head;
            char buffer[4096];
            // Reads until the blank line that ends the request head, or until recv fails. The
            // head's contents are not used.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, size_t(got));
            }
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
            answer += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
            std::string piece;
            // Whole 20-byte items are added until there are at least 65536 bytes: 3277 items, or
            // 65540 bytes.
            while (piece.size() < 64 * 1024)
                piece += R"({"full_name":"o/r"},)";
            std::string chunk = piece;
            if (chunked) {
                char size[32];
                // The chunk size is written in hex: 65540 becomes "10004\r\n".
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                chunk = size + piece + "\r\n";
            }
            // The body opens with "[". When chunked, it goes out as its own one-byte chunk.
            answer += chunked ? "1\r\n[\r\n" : "[";
            // The head goes to a throwaway counter, so sent counts only the endless body.
            std::atomic<qint64> ignored{0};
            bool open = sendAll(connection, answer.data(), answer.size(), &ignored);
            // Keeps writing the same chunk until the client closes the connection or the server is
            // stopping.
            while (open && !stopping)
                open = sendAll(connection, chunk.data(), chunk.size(), &sent);
            ::close(connection);
        }
    }

    const bool chunked;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread server;
    std::thread sampler;
};

} // namespace

void GitHubClientTest::fastSenderKeepsMemoryBounded_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("chunked") << true;
    QTest::newRow("without a length") << false;
}

void GitHubClientTest::fastSenderKeepsMemoryBounded()
{
    QFETCH(bool, chunked);
    FloodServer flood(chunked);
    QVERIFY(flood.port != 0);
    // The client is built while the base URL names the flood server, and the URL is restored right
    // away so later tests reach the loopback server. The test relies on the client keeping the URL
    // it was built with.
    GitHubClient::setBaseUrlForTesting(flood.url());
    GitHubClient client;
    GitHubClient::setBaseUrlForTesting(server.url());
    client.setToken(QStringLiteral("tok"));
    Recorder recorder(client);
    // The baseline is taken after the client exists, so only growth during the transfer is
    // measured.
    const qint64 before = residentKb();
    QVERIFY(before > 0);

    client.fetchRepos();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.done(), 120000);
    // With no lowered limit, the default 8 MB stops the stream.
    QCOMPARE(recorder.lines,
             QStringList{"apiError(Fetch Repos,reply too large (more than 8 MB); the request was stopped)"});
    // Growth is measured from the highest sample taken during the run. It must stay under 100 MB
    // while the server sends as fast as loopback allows.
    const qint64 grownMb = (flood.highestKb - before) / 1024;
    qInfo("sent %lld MB; resident memory grew by at most %lld MB", flood.sent / (1024 * 1024), grownMb);
    QVERIFY2(grownMb < 100, qPrintable(QString::number(grownMb)));
}

OT_TEST_MAIN(GitHubClientTest)
#include "tst_githubclient.moc"
