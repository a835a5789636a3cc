#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class OpenscBridge;

// Which connected PKCS#11 token holds a PIV vault's key, told from what each
// token shows without a login: its label and serial, and the certificate
// whose key decrypts the vault (slot 9A's, object id 01), known by its
// SHA-256 fingerprint. Nothing here sends a PIN: a PIN sent to a token that
// does not hold the key costs that token an attempt.
namespace PivTokens {

struct Token {
    QString slotId;            // as the slot listing prints it, what "--slot" takes
    QString label;
    QString serial;
    QString certificateSha256; // lowercase hex; empty: no certificate of that id
};

// The SHA-256 fingerprint, in lowercase hex, of a certificate given as DER
// or as PEM text (its first CERTIFICATE block); empty when it holds none.
QString certificateSha256(const QByteArray& certificate);

// Every token present, in the order the slot listing gives, each with the
// fingerprint of its certificate of this id.
QList<Token> connected(OpenscBridge& bridge, const QString& id);

// The tokens whose certificate has this fingerprint.
QList<Token> holding(const QList<Token>& tokens, const QString& certificateSha256);

// The same token as before, found again among tokens by its serial and
// label (its slot may have moved); nullptr when it is gone.
const Token* findAgain(const QList<Token>& tokens, const Token& token);

// "Label (serial S)", as the user tells tokens apart.
QString describe(const Token& token);

// The fingerprint as certificate viewers print it: uppercase pairs joined
// by ":".
QString printedFingerprint(const QString& certificateSha256);

} // namespace PivTokens
