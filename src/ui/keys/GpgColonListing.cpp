/*
 * Reads gpg's colon-separated listing line by line, with no state kept between calls. parse starts
 * a GpgKeyInfo at each "pub" or "sec" record and folds the "fpr", "uid" and "sub" records that
 * follow into it until the next key record. certifications follows the current user ID through the
 * listing and collects the certification signatures under it as joined texts. shortId and longId
 * only take the tail of a fingerprint.
 */
#include "ui/keys/GpgColonListing.h"

namespace GpgColonListing {

namespace {

QString lastSixteen(const QString& keyId)
{
    return keyId.right(16);
}

// The words come out in a fixed order whatever the input order is, so "scESC" lowercases to
// "scesc" and gives Sign, Encrypt, Certify.
QStringList capabilityWords(const QString& letters)
{
    // Upper case marks what the key as a whole can do, lower case the primary
    // key itself: either counts, and each word is listed once.
    const QString lower = letters.toLower();
    QStringList words;
    if (lower.contains(QLatin1Char('s')))
        words << QStringLiteral("Sign");
    if (lower.contains(QLatin1Char('e')))
        words << QStringLiteral("Encrypt");
    if (lower.contains(QLatin1Char('c')))
        words << QStringLiteral("Certify");
    if (lower.contains(QLatin1Char('a')))
        words << QStringLiteral("Auth");
    return words;
}

} // namespace

QList<GpgKeyInfo> parse(const QString& text)
{
    QList<GpgKeyInfo> keys;
    GpgKeyInfo current;
    bool keyOpen = false;
    // Adds the key being built only when a key record opened it and it got a fingerprint. It runs
    // at each new key record and once after the loop, so the last key is not lost.
    const auto close = [&] {
        if (keyOpen && !current.fingerprint.isEmpty())
            keys.append(current);
    };

    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(':'));
        // With fewer than ten fields, field 9 (the fingerprint or the user ID text) is missing, so
        // the line is skipped whatever its type. This also keeps every at() below, up to index 9,
        // in range.
        if (fields.size() < 10)
            continue;
        const QString& type = fields.at(0);
        if (type == QLatin1String("pub") || type == QLatin1String("sec")) {
            close();
            current = GpgKeyInfo();
            current.isSecret = type == QLatin1String("sec");
            // The length from field 2 is the fallback. Only algorithm numbers 1 and 22 replace it,
            // so any other number leaves a text such as "256-bit".
            current.algorithm = fields.at(2) + QStringLiteral("-bit");
            if (fields.at(3) == QLatin1String("1"))
                current.algorithm = QStringLiteral("RSA");
            else if (fields.at(3) == QLatin1String("22"))
                current.algorithm = QStringLiteral("EdDSA");
            current.keyId = lastSixteen(fields.at(4));
            current.created = fields.at(5);
            current.expires = fields.at(6);
            current.trust = fields.at(1);
            // A record cut short before its capability field still names a key.
            if (fields.size() > 11)
                current.capabilities = capabilityWords(fields.at(11));
            keyOpen = true;
        } else if (!keyOpen) {
            continue;
        } else if (type == QLatin1String("fpr")) {
            // Only the first fpr after the key record is taken; later ones follow "sub" records
            // and belong to subkeys.
            if (current.fingerprint.isEmpty())
                current.fingerprint = fields.at(9);
        } else if (type == QLatin1String("uid")) {
            // A later uid overwrites this, so the key ends with its last user ID. The revoked and
            // expired flags, once set, stay set.
            current.userId = fields.at(9);
            if (fields.at(1) == QLatin1String("r"))
                current.revoked = true;
            else if (fields.at(1) == QLatin1String("e"))
                current.expired = true;
        } else if (type == QLatin1String("sub")) {
            current.subkeys << lastSixteen(fields.at(4));
        }
    }
    close();
    return keys;
}

QStringList certifications(const QString& text)
{
    QStringList found;
    QString userId; // the user ID record the signatures that follow belong to; empty outside one
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(':'));
        // split always returns at least one string, so at(0) is in range even for an empty line.
        const QString& type = fields.at(0);
        if (type == QLatin1String("pub") || type == QLatin1String("sub") || type == QLatin1String("sec")
            || type == QLatin1String("ssb")) {
            // Any key or subkey record ends the current user ID, so the signatures that follow it,
            // such as subkey bindings, are not counted.
            userId.clear();
        } else if (type == QLatin1String("uid") && fields.size() > 9) {
            // The user ID's hash, else its text: a listing may lack either.
            userId = fields.at(7).isEmpty() ? fields.at(9) : fields.at(7);
            if (userId.isEmpty())
                userId = QStringLiteral("?");
        } else if (type == QLatin1String("sig") && !userId.isEmpty() && fields.size() > 10) {
            // Classes 10 to 13, with "x" (exportable) or "l" (local) after them.
            const QString& signatureClass = fields.at(10);
            // "10x" through "13l" pass: the first character must be '1' and the second '0' to '3'.
            // A revocation class such as "30x" fails at the first character.
            if (signatureClass.size() < 2 || signatureClass.at(0) != QLatin1Char('1')
                || signatureClass.at(1) < QLatin1Char('0') || signatureClass.at(1) > QLatin1Char('3'))
                continue;
            // For user ID hash H, issuer in field 4, creation time in field 5 and class "13x", the
            // entry is "H:issuer:time:13x".
            found << QStringList{userId, fields.at(4), fields.at(5), signatureClass}.join(QLatin1Char(':'));
        }
    }
    return found;
}

QString shortId(const QString& fingerprint)
{
    return fingerprint.right(8);
}

QString longId(const QString& fingerprint)
{
    return fingerprint.right(16);
}

} // namespace GpgColonListing
