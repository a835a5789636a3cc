/*
 * Sets up a GnuPG home folder for a test and runs the real gpg against it with "--homedir". The
 * constructor writes gpg-agent.conf and, when active, points GNUPGHOME at the folder. The
 * destructor stops the daemons started there and then puts GNUPGHOME back as it was. Key helpers
 * run gpg with a loopback, empty pass phrase and record the reason for any failure in error, which
 * errorString() returns.
 */
#include "GpgHome.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// Loopback with an empty pass phrase: the fixture's own keys never reach a pinentry.
const QStringList noPassphrase{QStringLiteral("--batch"), QStringLiteral("--pinentry-mode"),
                               QStringLiteral("loopback"), QStringLiteral("--passphrase"), QString()};

} // namespace

// GNUPGHOME's old value and whether it was set at all are read here, before the body changes it,
// so the destructor can restore it exactly.
GpgHome::GpgHome(const QString& dir, bool activate)
    : home(dir.isEmpty() ? QDir::homePath() + QStringLiteral("/.gnupg") : dir)
    , oldGnupgHome(qgetenv("GNUPGHOME"))
    , hadGnupgHome(qEnvironmentVariableIsSet("GNUPGHOME"))
    , active(activate)
{
    QDir().mkpath(home);
    // Only the owner may read, write or enter the folder.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // allow-loopback-pinentry lets the noPassphrase options reach gpg-agent; any other question
    // goes to the stub pinentry.
    writeFile(home + QStringLiteral("/gpg-agent.conf"),
              "pinentry-program " OT_FAKES_DIR "/pinentry\nallow-loopback-pinentry\n");
    if (active)
        qputenv("GNUPGHOME", QFile::encodeName(home));
}

GpgHome::~GpgHome()
{
    ToolRunner::Options options;
    options.finishTimeoutMs = 10000;
    // This runs for passive homes too, and before GNUPGHOME is restored; gpgconf is looked up only
    // in /usr/bin and /bin.
    ToolRunner::run(QStandardPaths::findExecutable(QStringLiteral("gpgconf"),
                                                   {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}),
                    {QStringLiteral("--homedir"), home, QStringLiteral("--kill"), QStringLiteral("all")}, options);
    if (!active)
        return;
    // hadGnupgHome separates a variable set to an empty value from one that was never set.
    if (hadGnupgHome)
        qputenv("GNUPGHOME", oldGnupgHome);
    else
        qunsetenv("GNUPGHOME");
}

QString GpgHome::realGpg()
{
    const QByteArray configured = qgetenv("OT_REAL_GPG");
    if (!configured.isEmpty())
        return QFile::decodeName(configured);
    return QStandardPaths::findExecutable(QStringLiteral("gpg"), {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

ToolRunner::Result GpgHome::gpg(const QStringList& arguments, const QByteArray& input)
{
    ToolRunner::Options options;
    options.standardInput = input;
    options.finishTimeoutMs = 60000;
    // "--homedir" always comes before the caller's arguments.
    return ToolRunner::run(realGpg(), QStringList{QStringLiteral("--homedir"), home} + arguments, options);
}

bool GpgHome::fail(const QString& what, const ToolRunner::Result& result)
{
    // The text reads "what: failure stderr". The result is always false, so callers can write
    // "return ok || fail(...)".
    error = what + QStringLiteral(": ") + result.failure + QLatin1Char(' ') + result.stdErrText();
    return false;
}

QString GpgHome::generateKey(const QString& userId, const QString& algorithm, const QString& expiry)
{
    return makeKey(userId, algorithm, expiry, {});
}

QString GpgHome::generateExpiredKey(const QString& userId)
{
    return makeKey(userId, QStringLiteral("ed25519"), QStringLiteral("1d"),
                   {QStringLiteral("--faked-system-time"), QStringLiteral("20200101T000000")});
}

QString GpgHome::makeKey(const QString& userId, const QString& algorithm, const QString& expiry,
                         const QStringList& options)
{
    // The pass phrase options come first, then extra options such as the faked time, then the
    // command. "default" picks gpg's default usage.
    const ToolRunner::Result result =
        gpg(noPassphrase + options + QStringList{QStringLiteral("--quick-generate-key"), userId, algorithm,
                                                 QStringLiteral("default"), expiry});
    if (!result.succeeded()) {
        fail(QStringLiteral("generate ") + userId, result);
        return QString();
    }
    // The newest key with that user ID is the one just made.
    const ToolRunner::Result listed =
        gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), QStringLiteral("=") + userId});
    QString fingerprint;
    bool afterKey = false;
    // In a colon listing, the fingerprint is field 10 (index 9) of the "fpr" record that follows
    // each "pub" record. afterKey skips the "fpr" records of subkeys, and each later "pub"
    // replaces the earlier result.
    for (const QString& line : listed.stdOutText().split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(':'));
        if (fields.value(0) == QLatin1String("pub"))
            afterKey = true;
        else if (afterKey && fields.value(0) == QLatin1String("fpr")) {
            fingerprint = fields.value(9);
            afterKey = false;
        }
    }
    // On this path the error is set and an empty string is returned.
    if (fingerprint.isEmpty())
        fail(QStringLiteral("list ") + userId, listed);
    return fingerprint;
}

bool GpgHome::addSubkey(const QString& fingerprint, const QString& algorithm, const QString& usage)
{
    const ToolRunner::Result result =
        gpg(noPassphrase + QStringList{QStringLiteral("--quick-add-key"), fingerprint, algorithm, usage});
    // fail() runs only when gpg failed.
    return result.succeeded() || fail(QStringLiteral("add subkey"), result);
}

QByteArray GpgHome::exportPublicKey(const QString& fingerprint)
{
    const ToolRunner::Result result =
        gpg({QStringLiteral("--batch"), QStringLiteral("--armor"), QStringLiteral("--export"), fingerprint});
    // An empty export counts as a failure, but whatever gpg wrote is still returned.
    if (!result.succeeded() || result.stdOut.isEmpty())
        fail(QStringLiteral("export"), result);
    return result.stdOut;
}

bool GpgHome::importKey(const QByteArray& armoured)
{
    const ToolRunner::Result result = gpg({QStringLiteral("--batch"), QStringLiteral("--import")}, armoured);
    return result.succeeded() || fail(QStringLiteral("import"), result);
}

QByteArray GpgHome::revocationCertificate(const QString& fingerprint)
{
    // gpg keeps a certificate for every key it makes, its armour line
    // defused with a leading colon against an accidental import.
    QByteArray certificate = readFile(home + QStringLiteral("/openpgp-revocs.d/") + fingerprint + ".rev");
    // The empty certificate is still returned, so callers test isEmpty().
    if (certificate.isEmpty())
        error = QStringLiteral("no stored revocation certificate for ") + fingerprint;
    certificate.replace(":-----BEGIN PGP PUBLIC KEY BLOCK-----", "-----BEGIN PGP PUBLIC KEY BLOCK-----");
    return certificate;
}

bool GpgHome::revokeKey(const QString& fingerprint)
{
    const QByteArray certificate = revocationCertificate(fingerprint);
    // The import is tried only when a certificate was found; otherwise revocationCertificate() has
    // already set the error.
    return !certificate.isEmpty() && importKey(certificate);
}

QString GpgHome::listing(bool secret)
{
    // Failures are not recorded here: the caller gets whatever gpg printed.
    return gpg({QStringLiteral("--with-colons"),
                secret ? QStringLiteral("--list-secret-keys") : QStringLiteral("--list-keys")})
        .stdOutText();
}
