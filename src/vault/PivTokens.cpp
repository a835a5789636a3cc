/*
 * Lists the tokens found in the bridge's slots, each with the hex SHA-256 of its certificate. The
 * other functions here then match, find again and name tokens from that list alone; nothing here
 * logs in.
 */
#include "vault/PivTokens.h"

#include "piv/OpenscBridge.h"
#include "signing/ChainBuilder.h"

namespace PivTokens {

QString certificateSha256(const QByteArray& certificate)
{
    return QString::fromLatin1(ChainBuilder::sha256Of(certificate).toHex());
}

QList<Token> connected(OpenscBridge& bridge, const QString& id)
{
    QList<Token> tokens;
    for (const Pkcs11SlotInfo& slot : bridge.listSlots()) {
        const QString slotId = OpenscBridge::printedSlotId(slot);
        // A slot without a token or without a printed id is skipped; every other slot costs one
        // certificate read under id.
        if (!slot.tokenPresent || slotId.isEmpty())
            continue;
        tokens << Token{slotId, slot.tokenLabel, slot.serialNumber,
                        certificateSha256(bridge.certificateDer(slotId, id))};
    }
    return tokens;
}

QList<Token> holding(const QList<Token>& tokens, const QString& fingerprint)
{
    QList<Token> found;
    for (const Token& token : tokens) {
        // An empty fingerprint matches nothing, so a token without a certificate is never taken
        // for the one asked for.
        if (!fingerprint.isEmpty() && token.certificateSha256 == fingerprint)
            found << token;
    }
    return found;
}

const Token* findAgain(const QList<Token>& tokens, const Token& token)
{
    // The pointer is into tokens and holds only while that list lives unchanged; when two tokens
    // share a serial and label, the first wins.
    for (const Token& candidate : tokens) {
        if (candidate.serial == token.serial && candidate.label == token.label)
            return &candidate;
    }
    return nullptr;
}

QString describe(const Token& token)
{
    const QString label = token.label.isEmpty() ? QStringLiteral("token") : token.label;
    return token.serial.isEmpty() ? label : QStringLiteral("%1 (serial %2)").arg(label, token.serial);
}

QString printedFingerprint(const QString& certificateSha256)
{
    // Goes through the bytes and back to text: "ab12cd" becomes "AB:12:CD".
    return QString::fromLatin1(QByteArray::fromHex(certificateSha256.toLatin1()).toHex(':').toUpper());
}

} // namespace PivTokens
