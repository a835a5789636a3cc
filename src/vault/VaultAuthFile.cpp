/*
 * Reads and writes the JSON side file that says how a vault is unlocked, at the vault path plus
 * ".qvauth". read starts from VaultAuthInfo's defaults and fills members only once a string "type"
 * is found; write hands compact JSON to an owner-only atomic replace.
 */
#include "vault/VaultAuthFile.h"

#include "core/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

QString VaultAuthFile::pathFor(const QString& vaultPath)
{
    // For "/v/home.img" the side file is "/v/home.img.qvauth": the vault's own extension stays.
    return vaultPath + QStringLiteral(".qvauth");
}

QString VaultAuthFile::takenName(const QString& vaultPath)
{
    // The vault path is checked first, so when both stand it is the one returned.
    for (const QString& path : {vaultPath, pathFor(vaultPath)}) {
        // exists() follows links; a link to nothing is still a name taken.
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            return path;
    }
    return QString();
}

VaultAuthInfo VaultAuthFile::read(const QString& vaultPath)
{
    // Each early return hands back these defaults: a password vault with every other member empty.
    VaultAuthInfo info;
    QFile file(pathFor(vaultPath));
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return info;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    // Without a string type no other member is read, even where the file holds them.
    if (!type.isString())
        return info;
    info.type = type.toString();
    info.salt = object.value(QLatin1String("salt")).toString();
    info.credentialId = object.value(QLatin1String("credential_id")).toString();
    info.challenge = object.value(QLatin1String("challenge")).toString();
    info.serial = object.value(QLatin1String("serial")).toString();
    info.wrappedKey = object.value(QLatin1String("wrapped_key")).toString();
    info.wrapped = object.value(QLatin1String("wrapped")).toBool(false);
    info.certificateSha256 = object.value(QLatin1String("cert_sha256")).toString();
    // Only a real boolean sets uv; absent or of another type it stays unset, where "wrapped" falls
    // to false.
    const QJsonValue uv = object.value(QLatin1String("uv"));
    if (uv.isBool())
        info.uv = uv.toBool();
    return info;
}

bool VaultAuthFile::write(const QString& vaultPath, const QJsonObject& members, QString* error)
{
    // QJsonObject keeps its keys sorted, so Compact gives the stored form.
    return PrivateFiles::replaceOwnerOnly(pathFor(vaultPath), QJsonDocument(members).toJson(QJsonDocument::Compact),
                                          error);
}
