/*
 * Talks to the GitHub REST API over Qt networking. Every request goes out through sendTo with the
 * bearer token, the GitHub media type and a same-origin redirect policy. watch then gives the
 * reply a deadline counted from the start, a size limit checked as the body streams in, and a
 * finished handler that yields either a JSON document or an error text. A read tied to the token
 * is dropped when setToken has moved m_tokenGeneration on before it finishes. getAllPages follows
 * Link "next" headers in one shared PageRun until the list ends or a page cap, a loop or another
 * server stops it; results leave as signals and optional callbacks.
 */
#include "github/GitHubClient.h"

#include "github/GitHubJson.h"
#include "github/GitHubText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>

namespace {

// Set on a reply by the deadline and the size check just before they abort it, so that the
// finished handler and failureText can tell these stops apart from a plain cancelled transfer.
const char* const kTimedOutProperty = "ot_timedOut";
const char* const kTooLargeProperty = "ot_tooLarge";
// Shown when a page has the wrong shape; the listing stops there rather than treating the page as
// empty.
const char* const kNotAList = "the server's answer was not a list";
using GitHubText::listDetail;
using GitHubText::seconds;

// One operation name shared by checkToken, userAnswered and fetchUser, so their signals read
// alike.
const QString kFetchUser = QStringLiteral("Fetch User");

// A function-local static, so the override is process-wide and read by each client constructed
// afterwards; an empty value means defaultBaseUrl, and clients that already exist keep their
// m_baseUrl.
QString& baseUrlForTesting()
{
    static QString url;
    return url;
}

// A header that is absent or not a base-10 number reads as 0.
int headerNumber(const QNetworkReply* reply, const QByteArray& name)
{
    // Missing, "12a" and "" all read as 0, so a real 0 cannot be told from an absent header;
    // failureText checks hasRawHeader for that.
    bool ok = false;
    const int value = reply->rawHeader(name).toInt(&ok, 10);
    return ok ? value : 0;
}

int httpStatus(const QNetworkReply* reply)
{
    // A reply that failed before any status line has no attribute, and the invalid QVariant
    // converts to 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const int defaultPort = a.scheme() == QLatin1String("http") ? 80 : 443;
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

// "host" or "host:port", as a user would recognise the server.
QString serverName(const QUrl& url)
{
    // QUrl::port() is -1 when the URL names none, so a port is shown only when it was written out.
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host(), QString::number(url.port()));
}

// The target of the page link whose rel names "next", resolved against the
// page it came with; invalid without one.
QUrl nextPageLink(const QNetworkReply* reply)
{
    static const QRegularExpression link(QStringLiteral(R"(<([^>]*)>\s*((?:;[^,<]*)*))"));
    // Matches rel values quoted or not, in any case, and lists such as rel="prev next", because
    // next only has to appear as a whole word.
    static const QRegularExpression nextRel(QStringLiteral(R"(;\s*rel\s*=\s*"?[^";]*\bnext\b)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString header = QString::fromUtf8(reply->rawHeader("Link"));
    for (auto it = link.globalMatch(header); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (nextRel.match(match.captured(2)).hasMatch())
            return reply->url().resolved(QUrl(match.captured(1), QUrl::TolerantMode));
    }
    // An invalid URL tells getPage that the list has ended.
    return {};
}

QString megabytes(qint64 bytes)
{
    // Whole mebibytes print without decimals, anything else with one: 10485760 gives "10", 1572864
    // gives "1.5".
    return bytes % (1024 * 1024) == 0 ? QString::number(bytes / (1024 * 1024))
                                       : QString::number(double(bytes) / (1024 * 1024), 'f', 1);
}

// When a refused request may be tried again, from the Retry-After header:
// " (try again in N s)" or " (try again at HH:mm:ss local time)"; empty
// without a usable one.
QString retryAfter(const QNetworkReply* reply)
{
    const QByteArray value = reply->rawHeader("Retry-After").trimmed();
    if (value.isEmpty())
        return QString();
    bool ok = false;
    // Retry-After is read as a count of seconds first, then as an RFC 2822 date. "120" gives "
    // (try again in 120 s)"; a negative number falls through to the date parse and fails there.
    const qint64 delay = value.toLongLong(&ok, 10);
    if (ok && delay >= 0)
        return QStringLiteral(" (try again in %1 s)").arg(delay);
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(value), Qt::RFC2822Date);
    if (!at.isValid())
        return QString();
    return QStringLiteral(" (try again at %1 local time)").arg(at.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
}

// What went wrong, in words that say what to do next: the service's message,
// each of its validation errors, a server fault as such, the local time a
// rate limit ends.
QString failureText(const QNetworkReply* reply, const QByteArray& body, int timeoutMs, qint64 maxBytes)
{
    // The client's own stops come first: an aborted reply carries only a cancel error, and its
    // partial body is no answer from the service.
    if (reply->property(kTimedOutProperty).toBool())
        return QStringLiteral("timed out after %1 s").arg(seconds(timeoutMs));
    if (reply->property(kTooLargeProperty).toBool())
        return QStringLiteral("reply too large (more than %1 MB); the request was stopped").arg(megabytes(maxBytes));
    // A redirect that the same-origin policy refused is named by its target, which is the Location
    // header resolved against the reply's URL, since it may be relative.
    if (reply->error() == QNetworkReply::InsecureRedirectError
        || reply->error() == QNetworkReply::TooManyRedirectsError) {
        const QUrl origin = reply->request().url();
        const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // A target that cannot be read or has the same origin falls through to the general text
        // below.
        if (target.isValid() && !target.host().isEmpty() && !sameOrigin(target, origin)) {
            // The same host with another scheme, say https to http, is told apart from a move to
            // another server.
            if (target.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && target.scheme() != origin.scheme())
                return QStringLiteral("refused a redirect from %1 to %2 on the same host (%3); the token was not "
                                      "sent there")
                    .arg(origin.scheme(), target.scheme(), serverName(target));
            return QStringLiteral("refused a redirect to another server (%1); the token was not sent there")
                .arg(serverName(target));
        }
    }
    // A body that is not a JSON object gives an empty object and so no message.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue messageValue = object.value(QStringLiteral("message"));
    const QString message = messageValue.isString() ? messageValue.toString() : QString();
    const int status = httpStatus(reply);

    // Each validation error may be a plain string, an object with a message, or an object with
    // field and code; entries with none of these are skipped. Example: errors
    // [{"field":"key","code":"custom","message":"key is already in use"}] under message
    // "Validation Failed" give "Validation Failed: key is already in use".
    if (status == 422) {
        QStringList details;
        for (const QJsonValue& error : GitHubJson::array(object, QStringLiteral("errors"))) {
            if (error.isString())
                details << error.toString();
            else if (!GitHubJson::string(error.toObject(), QStringLiteral("message")).isEmpty())
                details << GitHubJson::string(error.toObject(), QStringLiteral("message"));
            else if (!GitHubJson::string(error.toObject(), QStringLiteral("code")).isEmpty())
                details << QStringLiteral("%1 %2").arg(GitHubJson::string(error.toObject(), QStringLiteral("field")),
                                                       GitHubJson::string(error.toObject(), QStringLiteral("code")))
                               .trimmed();
        }
        const QString head = message.isEmpty() ? QStringLiteral("Validation Failed") : message;
        return details.isEmpty() ? head : head + QStringLiteral(": ") + details.join(QStringLiteral("; "));
    }
    // A secondary rate limit says when to come back in Retry-After.
    if ((status == 403 || status == 429) && !retryAfter(reply).isEmpty())
        return (message.isEmpty() ? QStringLiteral("rate limited") : message) + retryAfter(reply);
    // The primary limit: 403 or 429 with X-RateLimit-Remaining present and 0. hasRawHeader is
    // needed because headerNumber reads an absent header as 0. The reset value is epoch seconds,
    // shown as local HH:mm:ss.
    if ((status == 403 || status == 429) && reply->hasRawHeader("X-RateLimit-Remaining")
        && headerNumber(reply, "X-RateLimit-Remaining") == 0) {
        bool ok = false;
        const qint64 reset = reply->rawHeader("X-RateLimit-Reset").toLongLong(&ok);
        const QString head = message.isEmpty() ? QStringLiteral("API rate limit exceeded") : message;
        if (!ok)
            return head;
        return QStringLiteral("%1 (the limit resets at %2 local time)")
            .arg(head, QDateTime::fromSecsSinceEpoch(reset).toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    }
    // Example: a 502 with no JSON body and the reason phrase "Bad Gateway" gives "GitHub server
    // error 502 (Bad Gateway); try again later".
    if (status >= 500) {
        const QString reason =
            message.isEmpty() ? reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString() : message;
        return QStringLiteral("GitHub server error %1%2; try again later")
            .arg(QString::number(status), reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + ')');
    }
    // Any other failure: the service's message, or else Qt's own error text.
    return message.isEmpty() ? reply->errorString() : message;
}

// A user answer counts only as a JSON object naming its login.
bool userFromReply(const QJsonDocument& document, GitHubUser* user, QString* error)
{
    *user = GitHubUser::fromJson(document.object());
    // user is filled even when this fails; callers then pass an empty GitHubUser on. A JSON array
    // reads as an empty object, so it fails here too.
    if (document.isObject() && !user->login.isEmpty())
        return true;
    *error = QStringLiteral("the server's answer names no GitHub account (expected a JSON object with a login)");
    return false;
}

} // namespace

// State of one paged listing, held by a shared_ptr captured in each page's handler, so it lives
// until the last handler has run; items collect across pages.
struct GitHubClient::PageRun {
    QString operation;
    QString arrayKey;
    PageCallback done;
    QJsonArray items;
    // Pages received so far, checked against maxListPages.
    int pages = 0;
    qint64 total = -1;   // when the pages say so ("total_count")
    // Every page asked for: a next link back to one of them would go round
    // for ever, listing the same rows again.
    QSet<QUrl> asked;
};

// The network manager is a child of this client, and the base URL is fixed once, here.
GitHubClient::GitHubClient(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_baseUrl(baseUrlForTesting().isEmpty() ? QString::fromLatin1(defaultBaseUrl)
                                              : baseUrlForTesting())
{
}

// Pending replies die with the network manager when QObject's destructor
// deletes the children; by then the handlers' connections (whose context is
// this client) are already cut, so none of them runs.
GitHubClient::~GitHubClient() = default;

void GitHubClient::setBaseUrlForTesting(const QString& url)
{
    baseUrlForTesting() = url;
}

void GitHubClient::setToken(const QString& token)
{
    // Raising the generation makes replies to token-tied reads already in flight discard their
    // answers. Requests already sent keep the token they went out with.
    m_token = token;
    ++m_tokenGeneration;
}

bool GitHubClient::isAuthenticated() const
{
    // Only tells that a token is set, not that GitHub accepts it.
    return !m_token.isEmpty();
}

QNetworkReply* GitHubClient::sendTo(const QByteArray& verb, const QUrl& url, const QJsonObject* body,
                                    const QString& token)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Accept", "application/vnd.github+json");
    request.setRawHeader("X-GitHub-Api-Version", "2022-11-28");
    request.setRawHeader("User-Agent", "OstrevanTessaril/1.0");
    // The Authorization header would travel along with a redirect: only one
    // to the same server is followed, any other fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = nullptr;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        const QByteArray data = QJsonDocument(*body).toJson(QJsonDocument::Indented);
        // A body goes out as PUT only for "PUT" and as POST for any other verb; without a body,
        // "DELETE" deletes and any other verb is a GET.
        reply = verb == "PUT" ? m_network->put(request, data) : m_network->post(request, data);
    } else {
        reply = verb == "DELETE" ? m_network->deleteResource(request) : m_network->get(request);
    }
    // Without a bound the network layer reads the connection as fast as it
    // delivers and queues every byte for this thread: a body without end,
    // sent faster than this thread takes it, fills the memory before the
    // size limit is ever checked. Set before the request starts.
    reply->setReadBufferSize(readBufferBytes);
    return reply;
}

QNetworkReply* GitHubClient::send(const QByteArray& verb, const QString& path, const QJsonObject* body)
{
    // The path is appended to the base URL as text, so it has to start with "/".
    return sendTo(verb, QUrl(m_baseUrl + path, QUrl::TolerantMode), body, m_token);
}

QNetworkReply* GitHubClient::apiGet(const QString& path)
{
    return send("GET", path, nullptr);
}

QNetworkReply* GitHubClient::apiPost(const QString& path, const QJsonObject& body)
{
    return send("POST", path, &body);
}

QNetworkReply* GitHubClient::apiPut(const QString& path, const QJsonObject& body)
{
    return send("PUT", path, &body);
}

QNetworkReply* GitHubClient::apiDelete(const QString& path)
{
    return send("DELETE", path, nullptr);
}

void GitHubClient::handleReply(QNetworkReply* reply, const QString& operation, const Callback& callback)
{
    // A read fills the views of the account it was made for; a change is the
    // user's, and its outcome is told whoever is connected by then.
    const bool read = reply->operation() == QNetworkAccessManager::GetOperation;
    watch(reply, operation, read, [callback](const QJsonDocument& document, QNetworkReply*) {
        if (callback)
            callback(document);
    });
}

void GitHubClient::watch(QNetworkReply* reply, const QString& operation, bool tiedToToken,
                         const ReplyHandler& onSuccess, const ErrorHandler& onError, bool tellErrors)
{
    // An inactivity limit alone would let a body trickled a byte at a time
    // hold the request for ever: the deadline counts from the start.
    const int timeoutMs = transferTimeoutMs;
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kTimedOutProperty, true);
        reply->abort();
    });
    deadline->start(timeoutMs);

    // The body is taken as it arrives, so that one larger than any answer of
    // the service is stopped at the limit instead of piling up in the reply.
    const qint64 maxBytes = maxReplyBytes;
    // Shared by the readyRead and finished handlers, which both append to it.
    auto body = std::make_shared<QByteArray>();
    const auto tooLarge = [reply] {
        reply->setProperty(kTooLargeProperty, true);
        reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, maxBytes, tooLarge] {
        // An announced length above the limit stops the transfer before any body is read; without
        // the header the value is 0 and nothing happens here.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            tooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, maxBytes, tooLarge] {
        // After tooLarge has aborted, any readyRead still delivered is ignored.
        if (reply->property(kTooLargeProperty).toBool())
            return;
        *body += reply->read(maxBytes + 1 - body->size());
        if (body->size() > maxBytes)
            tooLarge();
    });

    // The token generation when the request was sent, compared when it finishes.
    const quint64 generation = m_tokenGeneration;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, operation, tiedToToken, generation, timeoutMs, maxBytes, body, onSuccess, onError,
             tellErrors] {
        // Scheduled first, so every return path below still frees the reply.
        reply->deleteLater();
        // Dropped without any signal or callback, so neither onSuccess nor onError runs.
        if (tiedToToken && generation != m_tokenGeneration)
            return;   // meant for an account that is no longer connected
        const int remaining = headerNumber(reply, "X-RateLimit-Remaining");
        const int limit = headerNumber(reply, "X-RateLimit-Limit");
        // Sent only when a limit header of at least 1 came with the reply.
        if (limit >= 1)
            emit rateLimitInfo(remaining, limit,
                               QString::fromUtf8(reply->rawHeader("X-RateLimit-Reset")));

        const bool stopped =
            reply->property(kTimedOutProperty).toBool() || reply->property(kTooLargeProperty).toBool();
        // An aborted transfer has closed its device: nothing more to read.
        if (!stopped && reply->isOpen())
            *body += reply->read(maxBytes + 1 - body->size());
        // Too large after the fact: nothing is aborted, but the answer is still refused.
        if (!stopped && body->size() > maxBytes)
            reply->setProperty(kTooLargeProperty, true);
        if (reply->error() != QNetworkReply::NoError || reply->property(kTimedOutProperty).toBool()
            || reply->property(kTooLargeProperty).toBool()) {
            const QString error = failureText(reply, *body, timeoutMs, maxBytes);
            // With tellErrors false, only onError hears of the failure, so the caller can report
            // it its own way.
            if (tellErrors)
                emit apiError(operation, error);
            if (onError)
                onError(error, httpStatus(reply));
            return;
        }
        if (onSuccess)
            onSuccess(QJsonDocument::fromJson(*body), reply);
    });
}

void GitHubClient::watchChange(QNetworkReply* reply, const QString& operation, const QString& detail,
                               const Done& done)
{
    // Changes are never dropped on an account switch. On success operationComplete carries detail
    // and done gets true; on failure done gets false after watch has reported the error.
    watch(reply, operation, false,
          [this, operation, detail, done](const QJsonDocument&, QNetworkReply*) {
              emit operationComplete(operation, true, detail);
              if (done)
                  done(true);
          },
          [done](const QString&, int) {
              if (done)
                  done(false);
          });
}

void GitHubClient::getAllPages(const QString& path, const QString& operation, const QString& arrayKey,
                               const PageCallback& done)
{
    auto run = std::make_shared<PageRun>();
    run->operation = operation;
    run->arrayKey = arrayKey;
    run->done = done;
    QString first = path;
    // Asks for 100 rows a page unless the path names a size already. "/user/keys" becomes
    // "/user/keys?per_page=100"; "/user/repos?per_page=100&sort=updated" stays as it is.
    if (!path.contains(QLatin1String("per_page=")))
        first += (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + QStringLiteral("per_page=100");
    getPage(QUrl(m_baseUrl + first, QUrl::TolerantMode), run);
}

void GitHubClient::getPage(const QUrl& url, const std::shared_ptr<PageRun>& run)
{
    // Recorded in normalized form, so "/a/./b" and "/a/b" count as one page for the loop check.
    run->asked.insert(url.adjusted(QUrl::NormalizePathSegments));
    // Each page is tied to the token: after setToken the run stops quietly and done is never
    // called.
    watch(sendTo("GET", url, nullptr, m_token), run->operation, true,
          [this, run](const QJsonDocument& document, QNetworkReply* reply) {
              ++run->pages;
              // A page cut short or of another shape is no list, and never an
              // empty one: that would empty the views as if nothing were there.
              QJsonArray page;
              // An empty arrayKey means the answer is itself the array; otherwise the array is the
              // member of that name. A missing member counts as an empty page, while a member of
              // another type fails.
              if (run->arrayKey.isEmpty()) {
                  if (!document.isArray()) {
                      emit apiError(run->operation, QString::fromLatin1(kNotAList));
                      return;
                  }
                  page = document.array();
              } else {
                  const QJsonObject object = document.object();
                  const QJsonValue member = object.value(run->arrayKey);
                  if (!document.isObject() || !(member.isUndefined() || member.isArray())) {
                      emit apiError(run->operation, QString::fromLatin1(kNotAList));
                      return;
                  }
                  page = member.toArray();
                  // total_count is taken from the first page only.
                  if (run->pages == 1 && object.value(QStringLiteral("total_count")).isDouble())
                      run->total = GitHubJson::integer64(object, QStringLiteral("total_count"));
              }
              for (const QJsonValue& element : std::as_const(page))
                  run->items.append(element);

              const QUrl next = nextPageLink(reply);
              // An empty page ends the list even when it links on, so a server that keeps linking
              // empty pages cannot hold the run open. The note is empty here.
              if (!next.isValid() || page.isEmpty()) {
                  run->done(run->items, run->total, QString());
                  return;
              }
              // Checked after the end test, so a last page that reaches the cap completes with no
              // note. Example: 3000 items held with total_count 4521 give "3000 of 4521 shown";
              // with no larger total, "3000 of more than 3000 shown".
              if (run->pages >= maxListPages) {
                  const qint64 shown = run->items.size();
                  const QString total = run->total > shown ? QString::number(run->total)
                                                           : QStringLiteral("more than %1").arg(shown);
                  run->done(run->items, run->total, QStringLiteral("%1 of %2 shown").arg(QString::number(shown), total));
                  return;
              }
              if (run->asked.contains(next.adjusted(QUrl::NormalizePathSegments))) {
                  emit apiError(run->operation,
                                QStringLiteral("the server's next page is one already listed (%1 pages in); the "
                                               "list was stopped")
                                    .arg(run->pages));
                  return;
              }
              // The next page goes out with the token too: only to this server.
              if (!sameOrigin(next, QUrl(m_baseUrl))) {
                  emit apiError(run->operation,
                                QStringLiteral("refused a next page on another server (%1); the token was not "
                                               "sent there")
                                    .arg(serverName(next)));
                  return;
              }
              // Each page is asked from the previous page's finished handler, so the run never
              // deepens the stack.
              getPage(next, run);
          });
}

bool GitHubClient::valueTooLong(const QString& operation, const QString& what, const QString& value)
{
    // Counted in UTF-8 bytes, not characters: 20000 characters of three bytes each are 60000
    // bytes.
    const qsizetype bytes = value.toUtf8().size();
    if (bytes <= maxValueBytes)
        return false;
    emit apiError(operation, QStringLiteral("%1 is %2 bytes; GitHub takes at most %3 bytes (48 KB). Nothing was sent.")
                                 .arg(what, QString::number(bytes), QString::number(maxValueBytes)));
    return true;
}

void GitHubClient::checkToken(const QString& token, const TokenCheck& done)
{
    // Quiet on failure: the check's own answer is the one line the user needs.
    QNetworkReply* reply =
        sendTo("GET", QUrl(m_baseUrl + QStringLiteral("/user"), QUrl::TolerantMode), nullptr, token);
    watch(reply, kFetchUser, false,
          [this, done](const QJsonDocument& document, QNetworkReply* reply) {
              GitHubUser user;
              QString error;
              if (!userFromReply(document, &user, &error)) {
                  // A success status whose body names no login still fails, with that status
                  // passed on.
                  done(GitHubUser(), error, httpStatus(reply));
                  return;
              }
              done(user, QString(), httpStatus(reply));
              // Unlike userAnswered, this emits no userFetched: checking a token does not sign the
              // account in.
              emit operationComplete(kFetchUser, true, user.login);
          },
          [done](const QString& error, int status) { done(GitHubUser(), error, status); }, false);
}

// Called only for a successful reply; a body without a login is reported here, since watch saw no
// error.
void GitHubClient::userAnswered(const QJsonDocument& document, int status, const TokenCheck& done)
{
    GitHubUser user;
    QString error;
    if (!userFromReply(document, &user, &error)) {
        emit apiError(kFetchUser, error);
        if (done)
            done(GitHubUser(), error, status);
        return;
    }
    if (done)
        done(user, QString(), status);
    emit userFetched(user);
    emit operationComplete(kFetchUser, true, user.login);
}

void GitHubClient::fetchUser()
{
    // The empty callback is allowed: userAnswered and the error handler test done before calling
    // it.
    fetchUser(TokenCheck());
}

void GitHubClient::fetchUser(const TokenCheck& done)
{
    // Tied to the token: if the account changes before the answer arrives, the answer is dropped
    // and done is never called.
    watch(apiGet(QStringLiteral("/user")), kFetchUser, true,
          [this, done](const QJsonDocument& document, QNetworkReply* reply) {
              userAnswered(document, httpStatus(reply), done);
          },
          [done](const QString& error, int status) {
              if (done)
                  done(GitHubUser(), error, status);
          });
}

void GitHubClient::fetchRepos()
{
    // Most recently updated first.
    getAllPages(QStringLiteral("/user/repos?per_page=100&sort=updated"), QStringLiteral("Fetch Repos"), QString(),
                [this](const QJsonArray& items, qint64, const QString& note) {
                    // Only the shown, capped rows become records; a note from getAllPages goes
                    // into the completion detail.
                    const QList<GitHubRepo> repos = recordsFromJson<GitHubRepo>(items);
                    emit reposFetched(repos);
                    emit operationComplete(QStringLiteral("Fetch Repos"), true,
                                           listDetail(QStringLiteral("%1 repos").arg(repos.size()), note));
                });
}

void GitHubClient::listSshKeys()
{
    getAllPages(QStringLiteral("/user/keys"), QStringLiteral("List SSH Keys"), QString(),
                [this](const QJsonArray& items, qint64, const QString& note) {
                    const QList<GitHubSshKey> keys = recordsFromJson<GitHubSshKey>(items);
                    emit sshKeysFetched(keys);
                    emit operationComplete(QStringLiteral("List SSH Keys"), true,
                                           listDetail(QStringLiteral("%1 keys").arg(keys.size()), note));
                });
}

void GitHubClient::addSshKey(const QString& title, const QString& key)
{
    const QJsonObject body{{QStringLiteral("title"), title}, {QStringLiteral("key"), key}};
    // The title, not the key, goes into the completion detail.
    handleReply(apiPost(QStringLiteral("/user/keys"), body), QStringLiteral("Add SSH Key"),
                [this, title](const QJsonDocument&) {
                    emit operationComplete(QStringLiteral("Add SSH Key"), true, title);
                });
}

void GitHubClient::deleteSshKey(qint64 id)
{
    handleReply(apiDelete(QStringLiteral("/user/keys/%1").arg(id)), QStringLiteral("Delete SSH Key"),
                [this, id](const QJsonDocument&) {
                    emit operationComplete(QStringLiteral("Delete SSH Key"), true, QString::number(id));
                });
}

void GitHubClient::listGpgKeys()
{
    getAllPages(QStringLiteral("/user/gpg_keys"), QStringLiteral("List GPG Keys"), QString(),
                [this](const QJsonArray& items, qint64, const QString& note) {
                    // Only the number of keys is reported; no signal carries the key records.
                    emit operationComplete(QStringLiteral("List GPG Keys"), true,
                                           listDetail(QStringLiteral("%1 keys").arg(items.size()), note));
                });
}

void GitHubClient::addGpgKey(const QString& armoredKey)
{
    // The armored text is sent as given and checked by GitHub, whose validation errors come back
    // as failureText builds them.
    const QJsonObject body{{QStringLiteral("armored_public_key"), armoredKey}};
    handleReply(apiPost(QStringLiteral("/user/gpg_keys"), body), QStringLiteral("Add GPG Key"),
                [this](const QJsonDocument&) {
                    emit operationComplete(QStringLiteral("Add GPG Key"), true,
                                           QStringLiteral("Key added"));
                });
}
