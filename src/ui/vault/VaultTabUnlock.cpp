// Creating a vault and opening it again: where each unlock method gets the
// image pass phrase from, and the side file that records the method.
#include "ui/vault/VaultTab.h"

#include "config/UserProfile.h"
#include "core/SecureZero.h"
#include "fido/FidoDeviceManager.h"
#include "piv/OpenscBridge.h"
#include "vault/TessarilVault.h"
#include "vault/VaultAuthFile.h"
#include "ui/widgets/NewSecretPrompt.h"
#include "ui/widgets/PlainMessage.h"
#include "vault/VaultKeyTools.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QSysInfo>

namespace {

const QString kPassword = QStringLiteral("password");
const QString kYubiKey = QStringLiteral("yk-hmac");
const QString kPiv = QStringLiteral("piv-touch");
const QString kFido = QStringLiteral("fido2-hmac");
const QString kDual = QStringLiteral("dual");
const QString kHmacSecret = QStringLiteral("hmac-secret");

// A vault's password is asked twice: a typo would lock the vault for good.
const QString kConfirmPassword = QStringLiteral("Confirm password:");
const QString kMinLength = QStringLiteral("Min 12 characters (PCI/NIST/ISO).");
const QString kMismatch = QStringLiteral("Passwords do not match.");

// Slot 9A's key, as the PKCS#11 module of a PIV token numbers it.
const QString kPivKeyId = QStringLiteral("01");

// The 32 bytes a 64-character lowercase hex salt stands for; empty for
// anything else, which no key could be asked about.
QByteArray saltBytes(const QString& salt)
{
    const QByteArray bytes = QByteArray::fromHex(salt.toLatin1());
    return bytes.size() == 32 && QString::fromLatin1(bytes.toHex()) == salt ? bytes : QByteArray();
}

// The image pass phrase of a FIDO2 vault in lowercase hex: the key's output
// itself, or for "dual" (a password given) the SHA-256 digest of the
// password's UTF-8 bytes followed by the output.
QString fidoPassphrase(const QByteArray& output, const QString& password)
{
    QByteArray hex;
    if (password.isNull()) {
        hex = output.toHex();
    } else {
        QByteArray typed = password.toUtf8();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(typed);
        hash.addData(output);
        secureZero(typed);
        QByteArray digest = hash.result();
        hex = digest.toHex();
        secureZero(digest);
    }
    QString passphrase = QString::fromLatin1(hex);
    secureZero(hex);
    return passphrase;
}

// The derivation of a side file without "credential_id", as vaults were
// first made: the digest of the salt or password followed by the host name.
// The key takes no part in it.
QString hostBoundPassphrase(const QString& first)
{
    QByteArray input = first.toUtf8() + QSysInfo::machineHostName().toUtf8();
    QString passphrase = VaultKeyTools::sha256Hex(input);
    secureZero(input);
    return passphrase;
}

} // namespace

QString VaultTab::askSecret(const QString& title, const QString& label, bool* ok)
{
    return QInputDialog::getText(this, title, label, QLineEdit::Password, QString(), ok);
}

void VaultTab::warn(const QString& text, const QString& title)
{
    // Plain text: paths and tools' own words are shown as they are.
    plainMessage(this, QMessageBox::Warning, title, text);
}

bool VaultTab::hardwareKeyPresent() const
{
    return fidoManager && fidoManager->deviceCount() > 0;
}

bool VaultTab::oneYubiKeyAnswers(const QString& recorded, QString* serial)
{
    serial->clear();
    // Without ykman's word (not installed, or no key that shows a serial)
    // the one key ykchalresp finds is taken, as before.
    const std::optional<QStringList> serials = VaultKeyTools::yubiKeySerials();
    if (!serials || serials->isEmpty())
        return true;
    const QString connected = serials->join(QStringLiteral(", "));
    QString refusal;
    if (!recorded.isEmpty() && !serials->contains(recorded))
        refusal = QStringLiteral("This vault's YubiKey (serial %1) is not connected; connected: %2.").arg(recorded, connected);
    else if (serials->size() > 1 && !recorded.isEmpty())
        refusal = QStringLiteral("Several YubiKeys are connected (serials %1), and the first one found would be "
                                 "asked: leave only this vault's YubiKey (serial %2) plugged in.")
                      .arg(connected, recorded);
    else if (serials->size() > 1)
        refusal = QStringLiteral("Several YubiKeys are connected (serials %1), and the first one found would be "
                                 "asked: leave only the vault's YubiKey plugged in.")
                      .arg(connected);
    if (!refusal.isEmpty()) {
        appendLog(refusal);
        warn(refusal);
        return false;
    }
    *serial = serials->first();
    return true;
}

void VaultTab::onCreateVault(QComboBox* filesystemCombo)
{
    const QString path = vaultPathEdit->text();
    const int sizeMB = sizeCombo->currentData().toInt();
    const QString filesystem = filesystemCombo->currentData().toString();
    const QString method = authCombo->currentData().toString();

    // Refused before anything runs: a side file written over an existing
    // vault's would lock that vault for good.
    if (path.isEmpty()) {
        warn(QStringLiteral("Choose a vault file first."));
        return;
    }
    if (!VaultAuthFile::takenName(path).isEmpty()) {
        warn(QStringLiteral("Vault already exists: ") + path);
        return;
    }
    // Nothing is made on disk, not even the vault's folder, until the
    // method has its key material: the engine makes the folder itself.

    QString passphrase;
    QJsonObject sideFile;
    if (method == kPassword) {
        bool given = false;
        const NewSecretAnswer answer = askNewSecret(
            this, QStringLiteral("Create Vault"), QStringLiteral("Password (min 12 chars for compliance):"),
            kConfirmPassword, &passphrase, [&given](const QString& first) {
                given = true;
                return first.size() >= 12;
            });
        // A cancelled first prompt is told as a short password is; a
        // cancelled confirmation ends without a word.
        if (answer == NewSecretAnswer::Refused || (answer == NewSecretAnswer::Cancelled && !given))
            warn(kMinLength);
        else if (answer == NewSecretAnswer::Mismatch)
            warn(kMismatch);
        if (answer != NewSecretAnswer::Given)
            return;
    } else if (method == kYubiKey) {
        if (!hardwareKeyPresent()) {
            warn(QStringLiteral("Insert your YubiKey first."));
            return;
        }
        QString serial;
        if (!oneYubiKeyAnswers(QString(), &serial))
            return;
        appendLog(QStringLiteral("Computing HMAC-SHA1 challenge-response on YubiKey slot 2..."));
        appendLog(QStringLiteral("Touch your YubiKey when it blinks."));
        const QString challenge = VaultKeyTools::randomHex();
        QString why;
        if (!challenge.isEmpty())
            passphrase = VaultKeyTools::challengeResponse(challenge, &why);
        if (!challenge.isEmpty() && passphrase.isEmpty()) {
            // The tool knows best whether no key answered or slot 2 did not.
            warn(QStringLiteral("YubiKey challenge-response failed.\n"
                                "Ensure slot 2 is configured for HMAC-SHA1 challenge-response.\n\n")
                 + why);
            return;
        }
        if (!passphrase.isEmpty()) {
            sideFile.insert(QStringLiteral("type"), kYubiKey);
            sideFile.insert(QStringLiteral("challenge"), challenge);
            if (!serial.isEmpty())
                sideFile.insert(QStringLiteral("serial"), serial);
            appendLog(QStringLiteral("YubiKey HMAC response obtained."));
        }
    } else if (method == kFido || method == kDual) {
        if (!hardwareKeyPresent()) {
            warn(method == kFido ? QStringLiteral("Insert your FIDO2 key first.")
                                 : QStringLiteral("Insert your hardware key first."));
            return;
        }
        QString password; // stays null for "fido2-hmac"
        WipeOnExit wipePassword(password);
        if (method == kDual) {
            // The password is one of two factors, not a lesser one. Nothing
            // typed ends the action without a word.
            bool typedNothing = false;
            const NewSecretAnswer answer = askNewSecret(
                this, QStringLiteral("Create Vault \u2014 Dual Factor"),
                QStringLiteral("Password (will be combined with hardware key):"), kConfirmPassword, &password,
                [&typedNothing](const QString& first) {
                    typedNothing = first.isEmpty();
                    return first.size() >= 12;
                });
            if (answer == NewSecretAnswer::Refused && !typedNothing)
                warn(kMinLength);
            else if (answer == NewSecretAnswer::Mismatch)
                warn(kMismatch);
            if (answer != NewSecretAnswer::Given)
                return;
            appendLog(QStringLiteral("Computing hardware key response..."));
        } else {
            appendLog(QStringLiteral("Deriving vault key from FIDO2 hmac-secret..."));
            appendLog(QStringLiteral("Touch your security key when it blinks."));
        }
        const QString salt = VaultKeyTools::randomHex();
        const QByteArray saltKey = saltBytes(salt);
        bool cancelled = saltKey.isEmpty();
        QByteArray credentialId;
        QByteArray output;
        bool verified = false;
        if (!cancelled)
            output = enrollFidoKey(saltKey, &credentialId, &verified, &cancelled);
        if (!cancelled && output.isEmpty()) {
            warn(QStringLiteral("FIDO2 key did not answer \u2014 vault not created."));
            return;
        }
        if (!output.isEmpty()) {
            passphrase = fidoPassphrase(output, password);
            secureZero(output);
            sideFile.insert(QStringLiteral("type"), method);
            sideFile.insert(QStringLiteral("salt"), salt);
            sideFile.insert(QStringLiteral("credential_id"), QString::fromLatin1(credentialId.toBase64()));
            // A PIN set on the key later must not change what it answers.
            sideFile.insert(QStringLiteral("uv"), verified);
            appendLog(method == kFido ? QStringLiteral("FIDO2 key derived.") : QStringLiteral("Dual-factor key derived."));
        }
    } else if (method == kPiv) {
        if (!hardwareKeyPresent()) {
            warn(QStringLiteral("Insert your PIV device first."));
            return;
        }
        appendLog(QStringLiteral("Generating vault key secured by PIV..."));
        passphrase = VaultKeyTools::randomHex();
        if (!passphrase.isEmpty()) {
            appendLog(QStringLiteral("Wrapping vault key with PIV certificate (slot 9A)..."));
            QString why;
            const QString certificate = VaultKeyTools::exportPivCertificate(&why);
            const QByteArray wrapped = certificate.trimmed().isEmpty()
                ? QByteArray()
                : VaultKeyTools::wrapWithCertificate(certificate, passphrase, &why);
            // Keeping the key itself beside the image would let anyone with
            // the two files open the vault.
            if (wrapped.isEmpty()) {
                secureZero(passphrase);
                warn((certificate.trimmed().isEmpty()
                          ? QStringLiteral("PIV slot 9A certificate could not be read \u2014 vault not created.")
                          : QStringLiteral("PIV slot 9A has no RSA certificate \u2014 vault not created."))
                     + QStringLiteral("\n\n") + why);
                return;
            }
            sideFile.insert(QStringLiteral("type"), kPiv);
            // Tells at mount which token holds the key, before any PIN goes
            // to one: the certificate is public, its fingerprint no secret.
            const QString fingerprint = PivTokens::certificateSha256(certificate.toUtf8());
            if (!fingerprint.isEmpty())
                sideFile.insert(QStringLiteral("cert_sha256"), fingerprint);
            sideFile.insert(QStringLiteral("wrapped"), true);
            sideFile.insert(QStringLiteral("wrapped_key"), QString::fromLatin1(wrapped.toBase64()));
            appendLog(QStringLiteral("Vault key encrypted with PIV public key."));
        }
    }

    if (passphrase.isEmpty()) {
        appendLog(QStringLiteral("Vault creation cancelled \u2014 no key material."));
        return;
    }

    const bool created = vault->create(path, sizeMB, passphrase, filesystem);
    secureZero(passphrase);
    if (!created) {
        Q_EMIT logRequest(QStringLiteral("Vault Create"), method, false, path);
        return;
    }
    // Written only once the image exists, so a refused or failed create
    // leaves no side file behind.
    if (!sideFile.isEmpty() && !VaultAuthFile::write(path, sideFile)) {
        QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        warn(QStringLiteral("Could not write %1 \u2014 vault not created.").arg(VaultAuthFile::pathFor(path)));
        Q_EMIT logRequest(QStringLiteral("Vault Create"), method, false, path);
        return;
    }
    if (!userProfile->addVaultPath(path))
        appendLog(QStringLiteral("The vault list in the profile was not saved: ") + userProfile->saveError());
    refreshVaultList();
    Q_EMIT logRequest(QStringLiteral("Vault Create"), method, true, path);
}

std::optional<PivTokens::Token> VaultTab::pivTokenForVault(const QString& certificateSha256)
{
    const QList<PivTokens::Token> tokens = PivTokens::connected(*pivBridge, kPivKeyId);
    if (tokens.isEmpty()) {
        appendLog(QStringLiteral("PIV unwrap failed: no token found."));
        return std::nullopt;
    }
    // A side file written before the certificate was recorded names no
    // token: any connected one may hold the key.
    const QList<PivTokens::Token> candidates =
        certificateSha256.isEmpty() ? tokens : PivTokens::holding(tokens, certificateSha256);
    if (candidates.isEmpty()) {
        QStringList connected;
        for (const PivTokens::Token& token : tokens)
            connected << PivTokens::describe(token);
        const QString missing =
            QStringLiteral("This vault's PIV key is on none of the connected tokens (%1): connect the token whose "
                           "slot 9A certificate has the SHA-256 fingerprint %2. No PIN was sent.")
                .arg(connected.join(QStringLiteral(", ")), PivTokens::printedFingerprint(certificateSha256));
        appendLog(missing);
        warn(missing);
        return std::nullopt;
    }
    if (candidates.size() == 1)
        return candidates.first();
    // The question holds the tokens by value; the answer picks one by its
    // place in this very list.
    QStringList names;
    for (const PivTokens::Token& token : candidates)
        names << PivTokens::describe(token);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(
        this, QStringLiteral("Mount Vault \u2014 PIV"),
        certificateSha256.isEmpty()
            ? QStringLiteral("Several tokens are connected, and this vault does not record which one holds its "
                             "key.\nWhich token holds it?")
            : QStringLiteral("Several connected tokens hold this vault's certificate.\nWhich token holds its key?"),
        names, 0, false, &ok);
    const qsizetype at = names.indexOf(chosen);
    if (!ok || at < 0)
        return std::nullopt;
    return candidates.at(at);
}

QString VaultTab::unwrapPivKey(const QString& wrappedKey, const QString& certificateSha256)
{
    const std::optional<PivTokens::Token> token = pivTokenForVault(certificateSha256);
    if (!token)
        return {};
    bool ok = false;
    QString pin = askSecret(QStringLiteral("Mount Vault \u2014 PIV"),
                            QStringLiteral("PIV PIN for %1:").arg(PivTokens::describe(*token)), &ok);
    WipeOnExit wipePin(pin);
    if (!ok || pin.isEmpty())
        return {};
    // Tokens may come and go while the PIN is typed: it goes to the token it
    // was asked for, found again by its serial and certificate, or nowhere.
    const QList<PivTokens::Token> now = PivTokens::connected(*pivBridge, kPivKeyId);
    const PivTokens::Token* again = PivTokens::findAgain(now, *token);
    if (!again || again->certificateSha256 != token->certificateSha256) {
        appendLog(QStringLiteral("%1 is no longer connected \u2014 no PIN was sent.").arg(PivTokens::describe(*token)));
        return {};
    }
    const QString slot = again->slotId;
    pivError.clear();
    QByteArray plain = pivBridge->decrypt(slot, kPivKeyId, QByteArray::fromBase64(wrappedKey.toLatin1()), pin);
    QString key = QString::fromUtf8(plain);
    secureZero(plain);
    if (key.isEmpty())
        appendLog(pivFailure(slot));
    return key;
}

QString VaultTab::pivFailure(const QString& slot)
{
    // pkcs11-tool names the PKCS#11 return value; the attempts left show
    // only as token flags in its slot listing.
    if (pivError.contains(QLatin1String("CKR_PIN_INCORRECT"))) {
        QString flags;
        for (const Pkcs11SlotInfo& info : pivBridge->listSlots()) {
            if (OpenscBridge::printedSlotId(info) == slot)
                flags = info.flags;
        }
        if (flags.contains(QLatin1String("user PIN locked")))
            return QStringLiteral("Wrong PIN \u2014 the PIN is now blocked.");
        if (flags.contains(QLatin1String("final user PIN try")))
            return QStringLiteral("Wrong PIN \u2014 1 attempt left.");
        if (flags.contains(QLatin1String("user PIN count low")))
            return QStringLiteral("Wrong PIN \u2014 few attempts left.");
        return QStringLiteral("Wrong PIN.");
    }
    if (pivError.contains(QLatin1String("CKR_PIN_LOCKED")))
        return QStringLiteral("PIN blocked: unblock it with the PUK.");
    const QStringList lines = pivError.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString reason = lines.value(0).trimmed();
    for (const QString& line : lines) {
        if (line.contains(QLatin1String("CKR_"))) {
            reason = line.trimmed();
            break;
        }
    }
    return reason.isEmpty() ? QStringLiteral("PIV unwrap failed.") : QStringLiteral("PIV unwrap failed: ") + reason;
}

bool VaultTab::askFidoPin(int index, const FidoKeyInfo& seen, const QString& title, QString* pin, bool* cancelled)
{
    *cancelled = false;
    if (!seen.clientPin)
        return true;
    // With several keys plugged in, the user must know whose PIN is meant.
    const QString name = seen.product.isEmpty() ? QStringLiteral("FIDO2 key") : seen.product;
    // A blocked PIN is told before any prompt: whatever is typed can only
    // fail, and the failure would read as a mistyped PIN.
    if (fidoManager->pinRetries(index) == 0) {
        const QString blocked =
            QStringLiteral("The PIN of %1 (%2) is blocked: only a factory reset clears it.").arg(name, seen.devicePath);
        appendLog(blocked);
        warn(blocked);
        *cancelled = true;
        return false;
    }
    bool ok = false;
    *pin = askSecret(title, QStringLiteral("FIDO2 PIN for %1 (%2):").arg(name, seen.devicePath), &ok);
    if (!ok || pin->isEmpty()) {
        *cancelled = true;
        return false;
    }
    if (fidoManager->isSameKey(index, seen))
        return true;
    const QString why = fidoManager->lastError();
    appendLog(why.isEmpty() ? QStringLiteral("Device list changed \u2014 operation cancelled.") : why);
    return false;
}

QByteArray VaultTab::enrollFidoKey(const QByteArray& salt, QByteArray* credentialId, bool* verified,
                                   bool* cancelled)
{
    *cancelled = false;
    *verified = false;
    // A copy: the PIN prompt lets the poll rebuild the list.
    const QList<FidoKeyInfo> keys = fidoManager->devices();
    int index = 0;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys.at(i).extensions.contains(kHmacSecret)) {
            index = i;
            break;
        }
    }
    // Without any key that offers hmac-secret, the first is asked and its
    // refusal logged.
    const FidoKeyInfo seen = keys.value(index);
    QString pin;
    WipeOnExit wipePin(pin);
    if (seen.extensions.contains(kHmacSecret)
        && !askFidoPin(index, seen, QStringLiteral("Create Vault \u2014 FIDO2"), &pin, cancelled))
        return {};
    QByteArray output;
    *verified = !pin.isEmpty();
    *credentialId = fidoManager->makeHmacCredential(index, pin);
    if (!credentialId->isEmpty())
        output = fidoManager->hmacSecret(index, *credentialId, salt, pin);
    if (output.isEmpty())
        appendLog(fidoManager->lastError());
    return output;
}

QByteArray VaultTab::fidoKeySecret(const QByteArray& credentialId, const QByteArray& salt,
                                   std::optional<bool> verified, bool* cancelled)
{
    *cancelled = false;
    const QList<FidoKeyInfo> keys = fidoManager->devices();
    // Found before any PIN is asked: a PIN sent to a key that does not hold
    // the credential is a wrong PIN to it, and costs it an attempt.
    int holder = -1;
    int unanswered = -1;
    for (int i = 0; i < keys.size() && holder < 0; ++i) {
        if (!keys.at(i).extensions.contains(kHmacSecret))
            continue;
        switch (fidoManager->holdsCredential(i, credentialId)) {
        case FidoDeviceManager::Holding::Held:
            holder = i;
            break;
        case FidoDeviceManager::Holding::NotHeld:
            break;
        case FidoDeviceManager::Holding::Unknown:
            appendLog(fidoManager->lastError());
            if (unanswered < 0)
                unanswered = i;
            break;
        }
    }
    // A key that would not answer the question may still hold the
    // credential: with no key saying so, it is the one asked, so a key that
    // refuses such assertions does not lock its vault away.
    if (holder < 0)
        holder = unanswered;
    if (holder < 0)
        return {};
    const FidoKeyInfo seen = keys.at(holder);
    // Side files from before the setting was kept: verified when the key
    // has a PIN, as such vaults were made and opened.
    const bool verify = verified.value_or(seen.clientPin);
    QString pin;
    WipeOnExit wipePin(pin);
    if (verify && !askFidoPin(holder, seen, QStringLiteral("Mount Vault \u2014 FIDO2"), &pin, cancelled))
        return {};
    QByteArray output = fidoManager->hmacSecret(holder, credentialId, salt, pin);
    if (output.isEmpty())
        appendLog(fidoManager->lastError());
    return output;
}

void VaultTab::mountVaultByPath(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        appendLog(QStringLiteral("Vault file not found: ") + path);
        return;
    }
    const VaultAuthInfo auth = VaultAuthFile::read(path);

    QString passphrase;
    if (auth.type == kPassword) {
        bool ok = false;
        passphrase = askSecret(QStringLiteral("Mount Vault"), QStringLiteral("Password:"), &ok);
        if (!ok)
            secureZero(passphrase);
    } else if (auth.type == kYubiKey) {
        if (!hardwareKeyPresent()) {
            warn(QStringLiteral("Insert your YubiKey to unlock."));
            return;
        }
        QString serial;
        if (!oneYubiKeyAnswers(auth.serial, &serial))
            return;
        appendLog(QStringLiteral("Computing HMAC challenge-response... Touch your YubiKey."));
        QString why;
        passphrase = VaultKeyTools::challengeResponse(auth.challenge, &why);
        if (passphrase.isEmpty()) {
            appendLog(QStringLiteral("YubiKey challenge-response failed."));
            appendLog(why);
            return;
        }
    } else if (auth.type == kFido || auth.type == kDual) {
        if (!hardwareKeyPresent()) {
            warn(auth.type == kFido ? QStringLiteral("Insert your FIDO2 key to unlock.")
                                    : QStringLiteral("Insert your hardware key to unlock."));
            return;
        }
        QString password; // stays null for "fido2-hmac"
        WipeOnExit wipePassword(password);
        if (auth.type == kDual) {
            bool ok = false;
            password = askSecret(QStringLiteral("Mount Vault \u2014 Dual Factor"), QStringLiteral("Password:"), &ok);
            if (!ok || password.isEmpty())
                return;
            appendLog(QStringLiteral("Computing hardware key response..."));
        } else {
            appendLog(QStringLiteral("Deriving key from FIDO2 hmac-secret... Touch your key."));
        }
        if (auth.credentialId.isEmpty()) {
            passphrase = hostBoundPassphrase(auth.type == kFido ? auth.salt : password);
        } else {
            const QByteArray saltKey = saltBytes(auth.salt);
            const auto id = QByteArray::fromBase64Encoding(auth.credentialId.toLatin1(),
                                                           QByteArray::AbortOnBase64DecodingErrors);
            if (saltKey.isEmpty() || !id || id.decoded.isEmpty()) {
                appendLog(QStringLiteral("FIDO2 auth data missing or corrupt."));
                return;
            }
            bool cancelled = false;
            QByteArray output = fidoKeySecret(id.decoded, saltKey, auth.uv, &cancelled);
            if (cancelled)
                return;
            if (output.isEmpty()) {
                appendLog(QStringLiteral("FIDO2 key did not answer \u2014 vault not opened."));
                return;
            }
            passphrase = fidoPassphrase(output, password);
            secureZero(output);
        }
    } else if (auth.type == kPiv) {
        if (!hardwareKeyPresent()) {
            warn(QStringLiteral("Insert your PIV device to unlock."));
            return;
        }
        appendLog(QStringLiteral("Unwrapping vault key via PIV... Touch your device."));
        if (auth.wrappedKey.isEmpty()) {
            appendLog(QStringLiteral("PIV auth data missing or corrupt."));
            return;
        }
        // A side file from before wrapping was refused holds the key itself.
        passphrase = auth.wrapped ? unwrapPivKey(auth.wrappedKey, auth.certificateSha256) : auth.wrappedKey;
    }

    if (passphrase.isEmpty())
        return;
    vault->mount(path, passphrase);
    secureZero(passphrase);
    refreshVaultList();
}
