/*
 * Runs openssl, ykchalresp and ykman through ToolRunner to make and protect a vault's key
 * material. Every call goes through run, which finds the tool by name and bounds its start and its
 * finish; a run that gives nothing becomes an empty result plus, through setReason, a line built
 * by reasonOf. wrapWithCertificate chains two openssl runs through files in a private temporary
 * folder: the public key out of the certificate, then the key encrypted to it.
 */
#include "vault/VaultKeyTools.h"

#include "core/SecureZero.h"
#include "core/ToolRunner.h"

#include <QFile>
#include <QTemporaryDir>

namespace VaultKeyTools {

namespace {

// startMs bounds the wait for the tool to start, 3 s unless given; finishMs bounds its run; input
// goes to its standard input.
ToolRunner::Result run(const QString& tool, const QStringList& args, int finishMs,
                       const QByteArray& input = {}, int startMs = 3000)
{
    ToolRunner::Options options;
    options.standardInput = input;
    options.startTimeoutMs = startMs;
    options.finishTimeoutMs = finishMs;
    return ToolRunner::run(ToolRunner::findTool(tool), args, options);
}

// The tool's account of a run that gave nothing usable: its standard error,
// else why it did not finish, else its exit code. Long enough to carry the
// tool's sentence, short enough for a message box.
QString reasonOf(const QString& tool, const ToolRunner::Result& result)
{
    QString reason = result.stdErrText().trimmed();
    if (reason.isEmpty())
        reason = result.failure;
    if (reason.isEmpty() && result.exitCode != 0)
        reason = QStringLiteral("exit code %1").arg(result.exitCode);
    if (reason.isEmpty())
        reason = QStringLiteral("no output");
    // Cut to 400 characters so a tool that prints a page still fits a message box; with no
    // standard error, no failure text and exit code 1 it reads "ykman: exit code 1".
    return tool + QStringLiteral(": ") + reason.left(400);
}

// Lets every caller pass nullptr for why and skip the reason.
void setReason(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
}

} // namespace

QString randomHex()
{
    // Only standard output is read: the exit code is not checked and no reason is kept, so failure
    // shows only as what was printed.
    return run(QStringLiteral("openssl"), {QStringLiteral("rand"), QStringLiteral("-hex"), QStringLiteral("32")},
               5000)
        .stdOutText()
        .trimmed();
}

QString sha256Hex(const QByteArray& input)
{
    QString digest =
        run(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-hex")},
            5000, input)
            .stdOutText()
            .trimmed();
    // Reading standard input, openssl prints a label and a space first.
    const qsizetype space = digest.lastIndexOf(QLatin1Char(' '));
    // For "label= abcd" the text after the last space, "abcd", is returned; with no space the
    // trimmed text comes back as is, empty included.
    return space < 0 ? digest : digest.mid(space + 1);
}

QString challengeResponse(const QString& challenge, QString* why)
{
    const QString tool = QStringLiteral("ykchalresp");
    // The only run here given 30 s to finish.
    const ToolRunner::Result result = run(tool, {QStringLiteral("-2"), QStringLiteral("-x"), challenge}, 30000);
    const QString response = result.stdOutText().trimmed();
    // Success is judged by output alone: a response printed with a non-zero exit still counts, and
    // no output sets the reason even after exit 0.
    if (response.isEmpty())
        setReason(why, reasonOf(tool, result));
    return response;
}

std::optional<QStringList> yubiKeySerials(QString* why)
{
    const QString tool = QStringLiteral("ykman");
    const ToolRunner::Result result = run(tool, {QStringLiteral("list"), QStringLiteral("--serials")}, 10000);
    // Here the exit status decides: a failed run gives nullopt, while a run that succeeds with no
    // key connected gives an empty list.
    if (!result.succeeded()) {
        setReason(why, reasonOf(tool, result));
        return std::nullopt;
    }
    QStringList serials;
    for (const QString& line : result.stdOutText().split(QLatin1Char('\n'))) {
        const QString serial = line.trimmed();
        bool number = false;
        // Only lines that parse as an unsigned number count; blank lines, the one after the last
        // newline included, fail and are skipped, and a repeated serial is kept once.
        serial.toULongLong(&number);
        // Anything but a serial (a warning on the wrong stream) is no key.
        if (number && !serials.contains(serial))
            serials << serial;
    }
    return serials;
}

QString exportPivCertificate(QString* why)
{
    const QString tool = QStringLiteral("ykman");
    const ToolRunner::Result result =
        run(tool,
            {QStringLiteral("piv"), QStringLiteral("certificates"), QStringLiteral("export"), QStringLiteral("9a"),
             QStringLiteral("-")},
            10000);
    // Returned untrimmed so the PEM keeps its line ends; only the emptiness test trims.
    const QString pem = result.stdOutText();
    if (pem.trimmed().isEmpty())
        setReason(why, reasonOf(tool, result));
    return pem;
}

QByteArray wrapWithCertificate(const QString& certificatePem, const QString& key, QString* why)
{
    // Either input empty fails before any folder is made or tool run.
    if (certificatePem.isEmpty() || key.isEmpty()) {
        setReason(why, QStringLiteral("no certificate or no key to wrap"));
        return {};
    }
    // A folder of our own (0700): fixed names in the shared temporary folder
    // could be links planted by someone else.
    QTemporaryDir dir;
    // QTemporaryDir removes the folder and the files in it when dir goes out of scope, on every
    // return below.
    if (!dir.isValid()) {
        setReason(why, dir.errorString());
        return {};
    }
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    const QString publicKeyPath = dir.filePath(QStringLiteral("pub.pem"));
    const QString wrappedPath = dir.filePath(QStringLiteral("wrapped.bin"));
    {
        QFile cert(certPath);
        // A negative write count fails as a failed open does; the closing brace closes the file
        // before openssl reads it.
        if (!cert.open(QIODevice::WriteOnly) || cert.write(certificatePem.toUtf8()) < 0) {
            setReason(why, certPath + QStringLiteral(": ") + cert.errorString());
            return {};
        }
    }
    const QString openssl = QStringLiteral("openssl");
    // Writes the public key to pub.pem; text that is no certificate fails at this step.
    const ToolRunner::Result publicKey =
        run(openssl,
            {QStringLiteral("x509"), QStringLiteral("-in"), certPath, QStringLiteral("-pubkey"),
             QStringLiteral("-noout"), QStringLiteral("-out"), publicKeyPath},
            5000);
    if (!publicKey.succeeded()) {
        setReason(why, reasonOf(openssl, publicKey));
        return {};
    }
    // The key goes in on standard input, so this code never writes it into the folder.
    QByteArray input = key.toUtf8();
    const ToolRunner::Result wrap =
        run(openssl,
            {QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-pubin"), QStringLiteral("-inkey"),
             publicKeyPath, QStringLiteral("-out"), wrappedPath},
            10000, input);
    // Zeroed before success is checked, so every way out has cleared the copy.
    secureZero(input);
    // An elliptic-curve key cannot encrypt: openssl fails and leaves an
    // empty or no file.
    if (!wrap.succeeded()) {
        setReason(why, reasonOf(openssl, wrap));
        return {};
    }
    QFile wrapped(wrappedPath);
    if (!wrapped.open(QIODevice::ReadOnly)) {
        setReason(why, wrappedPath + QStringLiteral(": ") + wrapped.errorString());
        return {};
    }
    const QByteArray bytes = wrapped.readAll();
    // A run that succeeded yet left an empty file still gets a reason, from that run's output.
    if (bytes.isEmpty())
        setReason(why, reasonOf(openssl, wrap));
    return bytes;
}

} // namespace VaultKeyTools
