// The cloud credentials kept in a mounted vault: "cloud/credentials.json",
// a JSON array of objects with eight string keys, secrets in clear (the
// vault around it is the protection).
#include "vault/TessarilVault.h"

#include "core/PrivateFiles.h"
#include "core/SecureZero.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kCredentials = QStringLiteral("credentials.json");
const QString kItem = QStringLiteral("cloud/credentials.json");

QJsonObject toJson(const CloudCredential& c)
{
    return QJsonObject{{QStringLiteral("provider"), c.provider},   {QStringLiteral("profile"), c.profile},
                       {QStringLiteral("accountId"), c.accountId}, {QStringLiteral("accessKeyId"), c.accessKeyId},
                       {QStringLiteral("secretKey"), c.secretKey}, {QStringLiteral("region"), c.region},
                       {QStringLiteral("endpoint"), c.endpoint},   {QStringLiteral("notes"), c.notes}};
}

// Anything but an object reads as an empty one, a key that is missing or
// not a string as an empty text.
CloudCredential fromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    const auto text = [&o](const char* key) { return o.value(QLatin1String(key)).toString(); };
    return CloudCredential{text("provider"),  text("profile"), text("accountId"), text("accessKeyId"),
                           text("secretKey"), text("region"),  text("endpoint"),  text("notes")};
}

bool samePair(const CloudCredential& c, const QString& provider, const QString& profile)
{
    return c.provider == provider && c.profile == profile;
}

// What reading the credentials file found.
enum class Read {
    List,      // a list (an empty file is an empty one)
    Missing,   // no file, or no "cloud" folder
    Link,      // a link at the name: not the vault's file, never followed
    Refused,   // unreadable, or not a credentials list; *why says which
};

// Reads the file through the vault's "cloud" folder. *notObjects gets the
// places (from 1) of entries that are no object, each listed as an empty
// credential.
Read readCredentials(const PrivateFiles::Folder& folder, bool folderMissing, QList<CloudCredential>* list,
                     QList<int>* notObjects, QString* why)
{
    list->clear();
    if (!folder.isValid())
        return folderMissing ? Read::Missing : Read::Refused;
    const auto kind = folder.kindAt(kCredentials);
    if (!kind)
        return Read::Missing;
    QFile file;
    if (!folder.openFile(kCredentials, file, why))
        return kind == PrivateFiles::Folder::Kind::Link ? Read::Link : Read::Refused;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *why = file.errorString();
        secureZero(data);
        return Read::Refused;
    }
    const bool empty = data.trimmed().isEmpty();
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parsed);
    secureZero(data);
    if (empty)
        return Read::List;
    if (!document.isArray()) {
        *why = document.isNull() ? QStringLiteral("not JSON (%1)").arg(parsed.errorString())
                                 : QStringLiteral("not a JSON list");
        return Read::Refused;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject() && notObjects)
            *notObjects << int(i + 1);
        *list << fromJson(array.at(i));
    }
    return Read::List;
}

bool writeCredentials(const PrivateFiles::Folder& folder, const QList<CloudCredential>& list, QString* why)
{
    QJsonArray array;
    for (const CloudCredential& c : list)
        array.append(toJson(c));
    QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Indented);
    const bool written = folder.replace(kCredentials, data, why);
    secureZero(data);
    return written;
}

} // namespace

void wipeSecrets(QList<CloudCredential>& credentials)
{
    for (CloudCredential& c : credentials)
        secureZero(c.secretKey);
}

bool TessarilVault::saveCloudCredential(const CloudCredential& credential)
{
    if (!requireMounted())
        return false;
    QString why;
    const PrivateFiles::Folder folder = vaultFolder(QStringLiteral("cloud"), &why);
    if (!folder.isValid()) {
        Q_EMIT vaultError(kItem + QStringLiteral(" not written: ") + why);
        return false;
    }
    QList<CloudCredential> list;
    // A link at the name is no file of the vault's: the write replaces it.
    if (readCredentials(folder, false, &list, nullptr, &why) == Read::Refused) {
        Q_EMIT vaultError(QStringLiteral("Credentials file is unreadable — not overwritten."));
        return false;
    }
    list.removeIf([&](const CloudCredential& c) { return samePair(c, credential.provider, credential.profile); });
    list << credential;
    const bool written = writeCredentials(folder, list, &why);
    wipeSecrets(list);
    if (!written) {
        tellNotWritten(folder, kItem, kCredentials, why);
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("Cloud credential saved: %1 / %2").arg(credential.provider, credential.profile));
    return true;
}

QList<CloudCredential> TessarilVault::loadCloudCredentials()
{
    QList<CloudCredential> list;
    if (!isMounted())
        return list;
    QString why;
    bool missing = false;
    const PrivateFiles::Folder folder = vaultFolderToRead(QStringLiteral("cloud"), &why, &missing);
    QList<int> notObjects;
    switch (readCredentials(folder, missing, &list, &notObjects, &why)) {
    case Read::List:
        for (const int place : notObjects)
            Q_EMIT vaultError(QStringLiteral("%1 entry %2 not read: not a credential; listed empty").arg(kItem).arg(place));
        break;
    case Read::Missing:
        break;
    case Read::Link:
    case Read::Refused:
        Q_EMIT vaultError(QStringLiteral("%1 not read: %2").arg(kItem, why));
        break;
    }
    return list;
}

bool TessarilVault::removeCloudCredential(const QString& provider, const QString& profile)
{
    if (!isMounted())
        return false;
    QString why;
    const PrivateFiles::Folder folder = vaultFolder(QStringLiteral("cloud"), &why);
    if (!folder.isValid()) {
        Q_EMIT vaultError(kItem + QStringLiteral(" not written: ") + why);
        return false;
    }
    QList<CloudCredential> list;
    const Read read = readCredentials(folder, false, &list, nullptr, &why);
    if (read == Read::Refused) {
        Q_EMIT vaultError(QStringLiteral("%1 not read: %2").arg(kItem, why));
        return false;
    }
    const qsizetype removed =
        list.removeIf([&](const CloudCredential& c) { return samePair(c, provider, profile); });
    if (removed == 0) {
        wipeSecrets(list);
        return false;
    }
    const bool written = writeCredentials(folder, list, &why);
    wipeSecrets(list);
    if (!written) {
        tellNotWritten(folder, kItem, kCredentials, why);
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("Cloud credential removed: %1 / %2").arg(provider, profile));
    return true;
}
