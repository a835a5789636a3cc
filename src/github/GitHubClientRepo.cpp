// The repository-scoped endpoints of GitHubClient: Actions secrets and
// variables, deploy keys, security alerts, workflows and their runs.
#include "github/GitHubClient.h"

#include "core/SecureZero.h"
#include "core/ToolRunner.h"
#include "github/GitHubJson.h"
#include "github/GitHubText.h"
#include "github/SealedBox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QUrl>

namespace {

// The operation name that every step after the public key reports under, so a caller sees one name
// whether gh or the REST call stored the value; a failed key fetch itself is reported by watch as
// "Fetch Public Key".
const QString kCreateSecret = QStringLiteral("Create Secret");
// Used for a key reply without "key_id", one whose "key" does not decode, and for a missing
// sealing library alike, so all three read the same to the user.
const QString kNoPublicKey = QStringLiteral("Failed to fetch repo public key");

// GitHub's own rule for secret and variable names. Checking it here also keeps
// a name from being read as a gh option ("--env-file=...") or from reaching
// into another path of the API ("../keys").
bool isValidActionsName(const QString& name)
{
    // The first character is checked on its own, so "1_TOKEN" is refused even though every
    // character in it is allowed; an empty name is refused before front() is read.
    if (name.isEmpty() || name.front().isDigit())
        return false;
    for (const QChar c : name) {
        // Plain ASCII ranges only: "MY_TOKEN_2" passes, while "MY-TOKEN" fails at '-' and "CLÉ"
        // fails at 'É', although QChar would call it a letter.
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
            || (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok)
            return false;
    }
    return true;
}

// "repo: N what", filled in one pass so that a "%2" in the repository's name
// stays text.
QString repoCount(const QString& repo, qsizetype count, const QString& what)
{
    // With chained arg calls, a repository named "a/%2x" would have its "%2" replaced by the next
    // argument; the multi-argument form substitutes all three at once, so it yields "a/%2x: 3
    // secrets".
    return QStringLiteral("%1: %2 %3").arg(repo, QString::number(count), what);
}

using GitHubText::listDetail;

} // namespace

void GitHubClient::listSecrets(const QString& repo, const Listed<GitHubSecret>& listed)
{
    // The pages are objects whose "secrets" member holds the elements; the service's total is
    // ignored, so the count shown is the number of records made from the items received.
    getAllPages(QStringLiteral("/repos/%1/actions/secrets").arg(repo), QStringLiteral("List Secrets"),
                QStringLiteral("secrets"), [this, repo, listed](const QJsonArray& items, qint64, const QString& note) {
                    const QList<GitHubSecret> secrets = recordsFromJson<GitHubSecret>(items);
                    // An empty listed is skipped, so callers that only listen to secretsFetched
                    // pass nothing.
                    if (listed)
                        listed(secrets);
                    emit secretsFetched(repo, secrets);
                    // The detail reads like "owner/repo: 3 secrets", joined by listDetail with the
                    // "N of M shown" note when pages were left out.
                    emit operationComplete(QStringLiteral("List Secrets"), true,
                                           listDetail(repoCount(repo, secrets.size(), QStringLiteral("secrets")), note));
                });
}

void GitHubClient::createSecret(const QString& repo, const QString& name, const QString& value, const Done& done)
{
    // Each refusal path calls this once, so done hears false exactly once, and nothing breaks when
    // the caller passed no done.
    const auto failed = [done] {
        if (done)
            done(false);
    };
    // The name is checked before the value, so only one refusal is reported even when both are
    // wrong.
    if (!isValidActionsName(name)) {
        emit apiError(kCreateSecret, QStringLiteral("Invalid secret name"));
        failed();
        return;
    }
    if (valueTooLong(kCreateSecret, QStringLiteral("The secret value"), value)) {
        failed();
        return;
    }
    // Every step stores the secret as the account it was asked for, whoever
    // is connected by the time the key arrives or gh ends; and its outcome
    // is told in any case.
    const QString token = m_token;
    // The key is fetched afresh for every secret: GitHub may rotate it.
    watch(sendTo("GET", QUrl(m_baseUrl + QStringLiteral("/repos/%1/actions/secrets/public-key").arg(repo),
                             QUrl::TolerantMode),
                 nullptr, token),
          QStringLiteral("Fetch Public Key"), false,
          [this, token, repo, name, value, done, failed](const QJsonDocument& document, QNetworkReply*) {
              // watch was told false for tiedToToken, so this reply is handled even after
              // setToken; the captured token, not m_token, carries every later step. A body that
              // is not an object yields an empty object, so keyId comes out empty and the request
              // is refused.
              const QJsonObject object = document.object();
              const QString keyId = GitHubJson::string(object, QStringLiteral("key_id"));
              QByteArray publicKey;
              // A key of any other length would have the sealing read past
              // its end; without the library nothing could be sealed at all.
              if (keyId.isEmpty()
                  || !SealedBox::decodePublicKey(GitHubJson::string(object, QStringLiteral("key")), &publicKey)
                  || !SealedBox::available()) {
                  // Reported under "Create Secret" rather than "Fetch Public Key", since the fetch
                  // itself succeeded; done then hears false.
                  emit apiError(kCreateSecret, kNoPublicKey);
                  failed();
                  return;
              }
              // A failed fetch never gets here: watch reports it and the error handler above calls
              // done(false).
              storeSecretWithGh(token, repo, name, value, keyId, publicKey, done);
          },
          [failed](const QString&, int) { failed(); });
}

void GitHubClient::storeSecretWithGh(const QString& token, const QString& repo, const QString& name,
                                     const QString& value, const QString& keyId, const QByteArray& publicKey,
                                     const Done& done)
{
    // Without a token gh would fall back to its own stored login, which need
    // not be the account the secret was asked for.
    if (token.isEmpty()) {
        // Goes straight to the REST call, which is sent with the same empty token.
        putSealedSecret(token, repo, name, keyId, publicKey, value, done);
        return;
    }
    ToolRunner::Options options;
    options.finishTimeoutMs = ghTimeoutMs;
    // GH_TOKEN outranks whatever gh has stored, so the secret is written as
    // the connected account; it reaches gh only through its environment.
    options.environment = QProcessEnvironment::systemEnvironment();
    // Set on a copy of the system environment, so this process's own environment never holds the
    // token.
    options.environment.insert(QStringLiteral("GH_TOKEN"), token);
    // Without --body gh reads the value from standard input, so the value
    // never shows in a process listing.
    options.standardInput = value.toUtf8();
    // Copied now, so the notice names the limit gh actually ran under even if ghTimeoutMs changes
    // before it ends.
    const int waitMs = ghTimeoutMs;
    // "--" ends gh's options, so the name is taken as the secret's name and never as a flag.
    ToolRunner::runAsync(
        QStringLiteral("gh"),
        {QStringLiteral("secret"), QStringLiteral("set"), QStringLiteral("--repo"), repo, QStringLiteral("--"), name},
        options, this,
        [this, token, repo, name, value, keyId, publicKey, waitMs, done](const ToolRunner::Result& result) {
            // On success the detail reads like "MY_TOKEN on owner/repo", and done(true) follows
            // operationComplete.
            if (result.succeeded()) {
                emit operationComplete(kCreateSecret, true, name + QStringLiteral(" on ") + repo);
                if (done)
                    done(true);
                return;
            }
            // Only a timeout earns a notice; any other gh failure, such as a non-zero exit, falls
            // through to the REST call without one.
            if (result.timedOut)
                emit notice(kCreateSecret, QStringLiteral("gh did not finish within %1 s; the secret goes through "
                                                          "the API instead")
                                               .arg(GitHubText::seconds(waitMs)));
            // The lambda kept its own value, key and token, so the fallback needs nothing from
            // this object's current state.
            putSealedSecret(token, repo, name, keyId, publicKey, value, done);
        });
    // Clears this function's copy of the value bytes once runAsync has returned.
    secureZero(options.standardInput);
}

void GitHubClient::putSealedSecret(const QString& token, const QString& repo, const QString& name,
                                   const QString& keyId, const QByteArray& publicKey, const QString& value,
                                   const Done& done)
{
    // Zeroed right after sealing, whether sealing worked or not.
    QByteArray plain = value.toUtf8();
    QByteArray sealed;
    const bool ok = SealedBox::seal(publicKey, plain, &sealed);
    secureZero(plain);
    // Nothing is sent when sealing fails; done hears false under "Create Secret".
    if (!ok) {
        emit apiError(kCreateSecret, QStringLiteral("Failed to seal the secret value"));
        if (done)
            done(false);
        return;
    }
    // Base64 is pure ASCII, so reading it as Latin-1 loses nothing.
    const QJsonObject body{{QStringLiteral("encrypted_value"), QString::fromLatin1(sealed.toBase64())},
                           {QStringLiteral("key_id"), keyId}};
    // Sent with the captured token through sendTo rather than apiPut, which would use whatever
    // token is stored by then; watchChange reports the outcome and then calls done.
    watchChange(sendTo("PUT", QUrl(m_baseUrl + QStringLiteral("/repos/%1/actions/secrets/%2").arg(repo, name),
                                   QUrl::TolerantMode),
                       &body, token),
                kCreateSecret, name + QStringLiteral(" on ") + repo, done);
}

void GitHubClient::deleteSecret(const QString& repo, const QString& name, const Done& done)
{
    // Sent through apiDelete with the stored token; the detail is the name alone, with no
    // repository.
    watchChange(apiDelete(QStringLiteral("/repos/%1/actions/secrets/%2").arg(repo, name)),
                QStringLiteral("Delete Secret"), name, done);
}

void GitHubClient::listVariables(const QString& repo, const Listed<GitHubVariable>& listed)
{
    // Same flow as listSecrets: the elements are under "variables", and the count is the number of
    // records made from them.
    getAllPages(QStringLiteral("/repos/%1/actions/variables").arg(repo), QStringLiteral("List Variables"),
                QStringLiteral("variables"), [this, repo, listed](const QJsonArray& items, qint64, const QString& note) {
                    const QList<GitHubVariable> vars = recordsFromJson<GitHubVariable>(items);
                    if (listed)
                        listed(vars);
                    emit variablesFetched(repo, vars);
                    emit operationComplete(QStringLiteral("List Variables"), true,
                                           listDetail(repoCount(repo, vars.size(), QStringLiteral("vars")), note));
                });
}

void GitHubClient::createVariable(const QString& repo, const QString& name, const QString& value, const Done& done)
{
    // valueTooLong is consulted only for a valid name, so at most one refusal is reported.
    bool refused = !isValidActionsName(name);
    if (refused)
        emit apiError(QStringLiteral("Create Variable"), QStringLiteral("Invalid variable name"));
    else
        refused = valueTooLong(QStringLiteral("Create Variable"), QStringLiteral("The variable value"), value);
    if (refused) {
        if (done)
            done(false);
        return;
    }
    // Sent as plain JSON: variables are not sealed the way secrets are.
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
    watchChange(apiPost(QStringLiteral("/repos/%1/actions/variables").arg(repo), body),
                QStringLiteral("Create Variable"), name, done);
}

void GitHubClient::deleteVariable(const QString& repo, const QString& name, const Done& done)
{
    watchChange(apiDelete(QStringLiteral("/repos/%1/actions/variables/%2").arg(repo, name)),
                QStringLiteral("Delete Variable"), name, done);
}

void GitHubClient::listDeployKeys(const QString& repo)
{
    // An empty arrayKey takes each page as the array itself. The keys reach no signal: only the
    // count in operationComplete's detail, with no repository name.
    getAllPages(QStringLiteral("/repos/%1/keys").arg(repo), QStringLiteral("List Deploy Keys"), QString(),
                [this](const QJsonArray& items, qint64, const QString& note) {
                    emit operationComplete(QStringLiteral("List Deploy Keys"), true,
                                           listDetail(QStringLiteral("%1 keys").arg(items.size()), note));
                });
}

void GitHubClient::addDeployKey(const QString& repo, const QString& title, const QString& key, bool readOnly)
{
    const QJsonObject body{{QStringLiteral("title"), title},
                           {QStringLiteral("key"), key},
                           {QStringLiteral("read_only"), readOnly}};
    // Goes through handleReply, not watchChange, so there is no Done to hear the outcome; the
    // detail is the key's title.
    handleReply(apiPost(QStringLiteral("/repos/%1/keys").arg(repo), body), QStringLiteral("Add Deploy Key"),
                [this, title](const QJsonDocument&) {
                    emit operationComplete(QStringLiteral("Add Deploy Key"), true, title);
                });
}

void GitHubClient::listDependabotAlerts(const QString& repo)
{
    // The query already carries "state=open", so only open alerts are listed; getAllPages adds the
    // page size and follows the pages.
    getAllPages(QStringLiteral("/repos/%1/dependabot/alerts?state=open").arg(repo),
                QStringLiteral("Dependabot Alerts"), QString(),
                [this, repo](const QJsonArray& alerts, qint64, const QString& note) {
                    // The alerts are emitted before operationComplete, so a view has them by the
                    // time the status line changes.
                    emit alertsFetched(QStringLiteral("dependabot"), repo, alerts);
                    emit operationComplete(QStringLiteral("Dependabot Alerts"), true,
                                           listDetail(repoCount(repo, alerts.size(), QStringLiteral("open alerts")), note));
                });
}

void GitHubClient::listCodeScanningAlerts(const QString& repo)
{
    // Also asks only for open alerts, though its detail says just "alerts".
    getAllPages(QStringLiteral("/repos/%1/code-scanning/alerts?state=open").arg(repo),
                QStringLiteral("Code Scanning"), QString(),
                [this, repo](const QJsonArray& alerts, qint64, const QString& note) {
                    emit alertsFetched(QStringLiteral("code-scanning"), repo, alerts);
                    emit operationComplete(QStringLiteral("Code Scanning"), true,
                                           listDetail(repoCount(repo, alerts.size(), QStringLiteral("alerts")), note));
                });
}

void GitHubClient::listSecretScanningAlerts(const QString& repo)
{
    getAllPages(QStringLiteral("/repos/%1/secret-scanning/alerts?state=open").arg(repo),
                QStringLiteral("Secret Scanning"), QString(),
                [this, repo](const QJsonArray& alerts, qint64, const QString& note) {
                    emit alertsFetched(QStringLiteral("secret-scanning"), repo, alerts);
                    emit operationComplete(QStringLiteral("Secret Scanning"), true,
                                           listDetail(repoCount(repo, alerts.size(), QStringLiteral("alerts")), note));
                });
}

void GitHubClient::listWorkflows(const QString& repo)
{
    // The detail shows the service's own "total_count", not the items received: 1200 workflows cut
    // at 10 pages of 100 reads "owner/repo: 1200 workflows" together with the note; a missing
    // total (-1) shows as 0.
    getAllPages(QStringLiteral("/repos/%1/actions/workflows").arg(repo), QStringLiteral("List Workflows"),
                QStringLiteral("workflows"), [this, repo](const QJsonArray& workflows, qint64 total, const QString& note) {
                    emit workflowsFetched(repo, workflows);
                    // The service's own count of the repository's workflows.
                    emit operationComplete(QStringLiteral("List Workflows"), true,
                                           listDetail(repoCount(repo, total < 0 ? 0 : total, QStringLiteral("workflows")),
                                                      note));
                });
}

void GitHubClient::listWorkflowRuns(const QString& repo)
{
    // One page of at most 10 runs through handleReply; no "next" links are followed, so this is
    // the most recent runs only.
    handleReply(apiGet(QStringLiteral("/repos/%1/actions/runs?per_page=10").arg(repo)),
                QStringLiteral("Workflow Runs"), [this, repo](const QJsonDocument& document) {
                    const QJsonObject object = document.object();
                    const QJsonValue runs = object.value(QStringLiteral("workflow_runs"));
                    // A body that is not an object, or a "workflow_runs" that is present but not
                    // an array, is an error; a missing member is let through.
                    if (!document.isObject() || !(runs.isUndefined() || runs.isArray())) {
                        emit apiError(QStringLiteral("Workflow Runs"), QStringLiteral("the server's answer was not a list"));
                        return;
                    }
                    emit runsFetched(repo, GitHubJson::array(object, QStringLiteral("workflow_runs")));
                    // The total counts all the repository's runs, not the ten received: 250 runs
                    // reads "owner/repo: 250 recent runs".
                    const int total = GitHubJson::integer(object, QStringLiteral("total_count"));
                    emit operationComplete(QStringLiteral("Workflow Runs"), true,
                                           repoCount(repo, total, QStringLiteral("recent runs")));
                });
}

void GitHubClient::triggerWorkflow(const QString& repo, qint64 workflowId, const QString& ref)
{
    const QJsonObject body{{QStringLiteral("ref"), ref}};
    // The workflow is named by its numeric id in the path; the ref names the branch or tag that
    // the run dispatches on.
    handleReply(apiPost(QStringLiteral("/repos/%1/actions/workflows/%2/dispatches")
                            .arg(repo, QString::number(workflowId)),
                        body),
                QStringLiteral("Trigger Workflow"), [this](const QJsonDocument&) {
                    // The reply body is not read; success means only that the service accepted the
                    // dispatch.
                    emit operationComplete(QStringLiteral("Trigger Workflow"), true, QStringLiteral("Dispatched"));
                });
}
