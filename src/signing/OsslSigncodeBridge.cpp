#include "signing/OsslSigncodeBridge.h"

#include "signing/PeCertificateTable.h"
#include "signing/Pkcs11Config.h"

#include "core/LogView.h"
#include "core/SecureZero.h"
#include "core/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

OsslSigncodeBridge::OsslSigncodeBridge(QObject* parent)
    : QObject(parent)
    , path(ToolRunner::findTool(QStringLiteral("osslsigncode")))
{
}

void OsslSigncodeBridge::tell(const QString& line)
{
    // File names and the tool's own words come from outside: the log view
    // that shows the line escapes any line break or control character in it.
    Q_EMIT signingLog(line);
}

bool OsslSigncodeBridge::isAvailable() const
{
    return QFileInfo::exists(path);
}

QString OsslSigncodeBridge::version() const
{
    ToolRunner::Options options;
    options.finishTimeoutMs = versionTimeoutMs;
    const ToolRunner::Result r = ToolRunner::run(path, {QStringLiteral("--version")}, options);
    if (!r.finished())
        return {};
    return r.stdOutText().trimmed();
}

OsslSigncodeBridge::CmdResult OsslSigncodeBridge::run(const QStringList& arguments,
                                                      const QProcessEnvironment& environment,
                                                      int timeoutMs,
                                                      const QByteArray& standardInput)
{
    ToolRunner::Options options;
    options.environment = environment;
    options.finishTimeoutMs = timeoutMs;
    options.standardInput = standardInput;
    const ToolRunner::Result r = ToolRunner::run(path, arguments, options);

    CmdResult result;
    result.exitCode = r.finished() ? r.exitCode : -1;
    // What a tool printed before it hung or was killed is no answer.
    if (r.finished())
        result.stdOut = r.stdOutText();
    if (r.started) {
        result.stdErr = r.stdErrText();
        // A tool killed at the end of its wait may have said nothing; the
        // reason must still reach the log.
        if (!r.finished()) {
            if (!result.stdErr.isEmpty() && !result.stdErr.endsWith(QLatin1Char('\n')))
                result.stdErr += QLatin1Char('\n');
            result.stdErr += r.failure;
        }
    }

    const QString subcommand = arguments.isEmpty() ? QString() : arguments.first();
    tell(QStringLiteral("[osslsigncode %1] exit=%2").arg(subcommand, QString::number(result.exitCode)));
    if (result.exitCode != 0)
        Q_EMIT signingError(maskPinValues(result.stdErr.trimmed()));
    return result;
}

bool OsslSigncodeBridge::signPE(const QString& inputPath, const QString& outputPath,
                                const QString& certsPath, const QString& typedKey,
                                const QString& pkcs11Engine, const QString& pkcs11Module,
                                const QString& opensslConf, const QString& timestampUrl,
                                const QString& description, const QString& pin)
{
    tell(QStringLiteral("Signing: ") + inputPath);
    tell(QStringLiteral("Output:  ") + outputPath);
    tell(QStringLiteral("Cert:    ") + certsPath);
    const QString key = Pkcs11Config::normalizedUri(typedKey);
    // A PIN written into the URI would sit on the tool's command line, where
    // every local user can read it: it travels on standard input instead,
    // like a PIN typed in the dialog. A pin-source would have the tool read
    // a PIN by itself; it goes too.
    QString uriPin;
    const QString toolKey = Pkcs11Config::withoutPin(key, &uriPin);
    // The rest of a PIN typed past its ';' would sign with a wrong PIN and
    // show in the key's log line, where the mask does not reach it; a URI
    // the syntax does not allow may hide an attribute from the PIN's
    // removal ("%zzpin-value") that the tool reads differently. Either is
    // refused before the key is written anywhere, the log included.
    QString problem = Pkcs11Config::pinTailProblem(key);
    if (problem.isEmpty())
        problem = Pkcs11Config::uriProblem(toolKey);
    if (!problem.isEmpty()) {
        secureZero(uriPin);
        tell(QStringLiteral("Signing FAILED: ") + problem);
        return false;
    }
    tell(QStringLiteral("Key:     ") + maskPinValues(key));
    tell(QStringLiteral("TS:      ") + timestampUrl);

    QByteArray pinBytes = (pin.isEmpty() ? uriPin : pin).toUtf8();
    secureZero(uriPin);
    // Taken from the input: a cut output may have lost even its first bytes.
    const bool peInput = PeCertificateTable::looksLikePe(inputPath);

    // osslsigncode refuses to overwrite its output, and a failed or cut run
    // leaves a partial file: it signs into a private folder beside the
    // output, and the result replaces the output only once it is whole.
    const QFileInfo outInfo(outputPath);
    QTemporaryDir staging(outInfo.absolutePath() + QStringLiteral("/.") + outInfo.fileName()
                          + QStringLiteral("-XXXXXX"));
    if (!staging.isValid()) {
        secureZero(pinBytes);
        tell(QStringLiteral("Signing FAILED: cannot write beside %1: %2").arg(outputPath, staging.errorString()));
        return false;
    }
    const QString staged = staging.filePath(outInfo.fileName());

    QStringList arguments{QStringLiteral("sign")};
    if (!pkcs11Engine.isEmpty())
        arguments << QStringLiteral("-pkcs11engine") << pkcs11Engine;
    if (!pkcs11Module.isEmpty())
        arguments << QStringLiteral("-pkcs11module") << pkcs11Module;
    arguments << QStringLiteral("-certs") << certsPath << QStringLiteral("-key") << toolKey;
    // "-" makes the tool read the PIN from standard input.
    if (!pinBytes.isEmpty())
        arguments << QStringLiteral("-readpass") << QStringLiteral("-");
    if (!timestampUrl.isEmpty())
        arguments << QStringLiteral("-ts") << timestampUrl;
    if (!description.isEmpty())
        arguments << QStringLiteral("-n") << description;
    arguments << QStringLiteral("-in") << inputPath << QStringLiteral("-out") << staged;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!opensslConf.isEmpty())
        environment.insert(QStringLiteral("OPENSSL_CONF"), opensslConf);

    const CmdResult result = run(arguments, environment, runTimeoutMs, pinBytes);
    secureZero(pinBytes);

    if (result.exitCode != 0) {
        // The tool repeats the key it failed to load, URI attributes and all.
        tell(QStringLiteral("Signing FAILED: ") + maskPinValues(result.stdErr.trimmed()));
        return false;
    }
    // osslsigncode exits 0 and says "Succeeded" when the disk fills while it
    // writes, leaving a file cut anywhere inside the signature; and a file
    // signed again is no larger than its input, the old signature replaced.
    // Neither the exit code nor the size tells a signed file: the file does.
    const QString fault = signedFileProblem(staged, peInput);
    if (!fault.isEmpty()) {
        tell(QStringLiteral("Signing FAILED: ") + fault);
        return false;
    }
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(outputPath).constData()) != 0) {
        tell(QStringLiteral("Signing FAILED: cannot write %1: %2")
                 .arg(outputPath, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    tell(QStringLiteral("Signed successfully."));
    return true;
}

bool OsslSigncodeBridge::verifyPE(const QString& filePath)
{
    const CmdResult result = run({QStringLiteral("verify"), filePath}, {}, runTimeoutMs);
    if (result.exitCode != 0) {
        tell(QStringLiteral("Verification FAILED: ") + filePath);
        return false;
    }
    tell(QStringLiteral("Verification PASSED: ") + filePath);
    const QStringList report = LogView::outputLines(result.stdOut.trimmed());
    for (const QString& line : report)
        tell(line);
    return true;
}

OsslSigncodeBridge::Extracted OsslSigncodeBridge::extractSignature(const QString& filePath)
{
    // A fixed name in the shared temporary folder could be planted in advance
    // by another local user; a private folder of our own cannot. The tool also
    // refuses to overwrite an existing output, which a fresh folder rules out.
    // It is not the output's folder either, which may be the full disk that
    // a signing just filled.
    Extracted extracted;
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/tessaril-siginfo-XXXXXX"));
    if (!scratch.isValid()) {
        extracted.why = scratch.errorString();
        return extracted;
    }
    const QString pemPath = scratch.filePath(QStringLiteral("signature.pem"));
    extracted.run = run({QStringLiteral("extract-signature"), QStringLiteral("-in"), filePath,
                         QStringLiteral("-pem"), QStringLiteral("-out"), pemPath},
                        {}, runTimeoutMs);
    if (extracted.run.exitCode == 0) {
        QFile pem(pemPath);
        extracted.pemRead = pem.open(QIODevice::ReadOnly);
        if (extracted.pemRead)
            extracted.pem = pem.readAll();
    }
    return extracted;
}

QString OsslSigncodeBridge::signedFileProblem(const QString& written, bool peInput)
{
    if (!QFileInfo(written).isFile())
        return QStringLiteral("osslsigncode wrote no output");
    const QString cut = QStringLiteral("output cut or unreadable: ");
    if (peInput) {
        const PeCertificateTable table = PeCertificateTable::read(written);
        if (!table.isWhole())
            return cut + table.problem();
    }
    // The tool's own reading is the judge for every format it signs (MSI and
    // CAB keep their signature elsewhere than a PE does); for a PE it also
    // checks that the table holds a signature and not bytes of some other kind.
    const Extracted extracted = extractSignature(written);
    if (!extracted.why.isEmpty())
        return QStringLiteral("cannot read the signature back: cannot create a temporary folder: ") + extracted.why;
    if (extracted.run.exitCode != 0) {
        const QString words = maskPinValues(extracted.run.stdErr.trimmed());
        return cut + QStringLiteral("osslsigncode reads no signature back from it")
               + (words.isEmpty() ? QString() : QStringLiteral(": ") + words);
    }
    // The tool exits 0 when its own copy could not be written whole either.
    const QByteArray pem = extracted.pem.trimmed();
    if (!pem.startsWith("-----BEGIN PKCS7-----") || !pem.endsWith("-----END PKCS7-----"))
        return QStringLiteral("cannot read the signature back: osslsigncode's copy of it in %1 is cut")
            .arg(QDir::tempPath());
    return {};
}

QString OsslSigncodeBridge::signatureInfo(const QString& filePath)
{
    const Extracted extracted = extractSignature(filePath);
    if (!extracted.why.isEmpty()) {
        Q_EMIT signingError(QStringLiteral("Cannot create a temporary folder: ") + extracted.why);
        return {};
    }
    if (extracted.pemRead)
        return QString::fromUtf8(extracted.pem);
    return extracted.run.stdOut;
}

QString OsslSigncodeBridge::maskPinValues(const QString& text)
{
    static const QRegularExpression pinValue(QStringLiteral("(pin-value=)[^;&\\r\\n]*"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(pinValue, QStringLiteral("\\1****"));
    return masked;
}
