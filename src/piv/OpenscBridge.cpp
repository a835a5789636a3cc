/*
 * Drives pkcs11-tool and opensc-tool as child processes and turns what they print into slot lists,
 * object lists, yes-or-no results or raw bytes. Every pkcs11-tool operation goes through
 * runPkcs11Tool. That method adds "--module" when toolModulePath is set and moves the values of
 * secret options into the child's environment. It also logs a masked command line on commandOutput
 * and, on failure, the error text on commandError. The tool and module paths are looked up once,
 * in the constructor. The two listing parsers read the output line by line, start a new record at
 * each header line, and add the last record after the loop ends.
 */
#include "piv/OpenscBridge.h"

#include "core/SecureZero.h"
#include "core/ToolRunner.h"
#include "piv/Pkcs11Modules.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QProcessEnvironment>

namespace {

// Pairs a pkcs11-tool option with the environment variable its value is moved into.
struct SecretOption {
    const char* option;
    const char* variable;
};

// pkcs11-tool reads each of these as "env:NAME" from its environment, which
// other users cannot read the way they can read a command line.
const SecretOption secretOptions[] = {
    {"--pin", "OT_PKCS11_PIN"},
    {"--so-pin", "OT_PKCS11_SO_PIN"},
    {"--new-pin", "OT_PKCS11_NEW_PIN"},
    {"--puk", "OT_PKCS11_PUK"},
};

// The option names from secretOptions, handed to maskedArguments when the command line is logged,
// so the log masks the same options whose values go through the environment.
QStringList secretOptionNames()
{
    QStringList names;
    for (const SecretOption& secret : secretOptions)
        names << QLatin1String(secret.option);
    return names;
}

// Keeps standard output twice: as raw bytes in output and as text in stdOut. When the run reports
// a failure F, any standard error is trimmed and ended with one newline, and then "toolName F" is
// appended. With empty standard error the result is just "pkcs11-tool F".
OpenscBridge::CmdResult fromRun(const ToolRunner::Result& run, const QString& toolName)
{
    OpenscBridge::CmdResult result;
    result.exitCode = run.exitCode;
    result.output = run.stdOut;
    result.stdOut = run.stdOutText();
    result.stdErr = run.stdErrText();
    if (!run.failure.isEmpty()) {
        // Without this a hung or missing tool would leave only "exit=-1" behind.
        if (!result.stdErr.trimmed().isEmpty())
            result.stdErr = result.stdErr.trimmed() + QLatin1Char('\n');
        else
            result.stdErr.clear();
        result.stdErr += toolName + QLatin1Char(' ') + run.failure;
    }
    return result;
}

// Everything after the first ":", trimmed; empty when there is no ":".
QString valueAfterColon(const QString& line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    // For example, "label:  My Key " gives "My Key".
    return colon < 0 ? QString() : line.mid(colon + 1).trimmed();
}

QString slotArgument(int slot)
{
    return QString::number(slot);
}

// Shared by readCertificate and certificateDer; the slot is already text, so callers pass either a
// numeric index or a printedSlotId value.
QStringList certificateReadArguments(const QString& slot, const QString& id)
{
    return {QStringLiteral("--read-object"), QStringLiteral("--type"), QStringLiteral("cert"),
            QStringLiteral("--slot"), slot, QStringLiteral("--id"), id};
}

} // namespace

OpenscBridge::OpenscBridge(QObject* parent)
    : QObject(parent)
    , pkcs11ToolPath(ToolRunner::findTool(QStringLiteral("pkcs11-tool")))
    , openscToolPath(ToolRunner::findTool(QStringLiteral("opensc-tool")))
    , modulePath(Pkcs11Modules::find(Pkcs11Modules::openscModule()))
{
}

// Only checks that the pkcs11-tool path found at construction exists; opensc-tool and the module
// are not checked.
bool OpenscBridge::isAvailable() const
{
    return QFile::exists(pkcs11ToolPath);
}

QString OpenscBridge::pkcs11ModulePath() const
{
    return modulePath;
}

// args keeps the real values and is used only to build the masked log line; toolArgs is what
// actually runs.
OpenscBridge::CmdResult OpenscBridge::runPkcs11Tool(const QStringList& callerArgs, int timeoutMs)
{
    QStringList args = callerArgs;
    if (!toolModulePath.isEmpty())
        args = QStringList{QStringLiteral("--module"), toolModulePath} + args;
    QStringList toolArgs = args;
    QProcessEnvironment environment;
    // The i + 1 bound leaves a secret option that is the last argument untouched. After a match, i
    // also steps over the value, so a value that happens to equal an option name is never read as
    // an option. For example, {"--pin", "1234"} becomes {"--pin", "env:OT_PKCS11_PIN"}, with
    // OT_PKCS11_PIN=1234 set in the child's environment.
    for (qsizetype i = 0; i + 1 < toolArgs.size(); ++i) {
        for (const SecretOption& secret : secretOptions) {
            if (toolArgs.at(i) != QLatin1String(secret.option))
                continue;
            // An empty PIN is no secret, and "--pin" must still be followed
            // by its (empty) value.
            if (!toolArgs.at(i + 1).isEmpty()) {
                // Copied from the system environment only on the first secret found, so the child
                // keeps its other variables; with no secrets the environment stays empty.
                if (environment.isEmpty())
                    environment = QProcessEnvironment::systemEnvironment();
                const QString variable = QLatin1String(secret.variable);
                environment.insert(variable, toolArgs.at(i + 1));
                toolArgs[i + 1] = QStringLiteral("env:") + variable;
            }
            ++i;
            break;
        }
    }

    ToolRunner::Options options;
    options.finishTimeoutMs = timeoutMs;
    options.environment = environment;
    const CmdResult result = fromRun(ToolRunner::run(pkcs11ToolPath, toolArgs, options),
                                     QStringLiteral("pkcs11-tool"));

    // One substitution pass: an argument holding "%1" (a file path may) must
    // not take the exit code's place.
    const QString shown = ToolRunner::maskedArguments(args, secretOptionNames()).join(QLatin1Char(' '));
    Q_EMIT commandOutput(
        QStringLiteral("[pkcs11-tool %1] exit=%2").arg(shown, QString::number(result.exitCode)));
    // Reports an error only for a nonzero exit with some standard error; that includes the failure
    // reason fromRun appends for a run that hung or could not start.
    if (result.exitCode != 0 && !result.stdErr.isEmpty())
        Q_EMIT commandError(result.stdErr.trimmed());
    return result;
}

// Unlike runPkcs11Tool, this does no secret handling and emits neither signal.
OpenscBridge::CmdResult OpenscBridge::runOpenscTool(const QStringList& args, int timeoutMs)
{
    ToolRunner::Options options;
    options.finishTimeoutMs = timeoutMs;
    return fromRun(ToolRunner::run(openscToolPath, args, options), QStringLiteral("opensc-tool"));
}

QList<Pkcs11SlotInfo> OpenscBridge::listSlots()
{
    QList<Pkcs11SlotInfo> found;
    // A failed run gives an empty list, so the caller cannot tell "no slots" from "tool failed".
    const CmdResult r = runPkcs11Tool({QStringLiteral("--list-token-slots")}, operationTimeoutMs);
    if (r.exitCode != 0)
        return found;

    Pkcs11SlotInfo current;
    bool open = false;
    for (const QString& line : r.stdOut.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Slot"))) {
            if (open)
                found << current;
            current = Pkcs11SlotInfo();
            // "Slot 0 (0x1): reader name": the index, not the hexadecimal id.
            const QStringList words = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            // With "Slot 0 (0x1): reader", words[1] is "0", so slotId is 0. A header whose second
            // word is not a decimal number also gets 0, not the struct's default of -1.
            const int id = words.size() > 1 ? words.at(1).toInt(&ok, 10) : 0;
            current.slotId = ok ? id : 0;
            const qsizetype colon = t.indexOf(QLatin1Char(':'));
            // The header up to its first colon, for example "Slot 0 (0x1)"; printedSlotId parses
            // this text later.
            current.description = colon < 0 ? t : t.left(colon);
            open = true;
        } else if (t.startsWith(QLatin1String("token label"))) {
            current.tokenLabel = valueAfterColon(t);
            current.tokenPresent = true;
        } else if (t.startsWith(QLatin1String("token manufacturer"))) {
            current.manufacturer = valueAfterColon(t);
        } else if (t.startsWith(QLatin1String("token model"))) {
            current.model = valueAfterColon(t);
        } else if (t.startsWith(QLatin1String("serial num"))) {
            current.serialNumber = valueAfterColon(t);
        } else if (t.startsWith(QLatin1String("token flags"))) {
            current.flags = valueAfterColon(t);
        }
    }
    // The last record has no following header to push it, so it is added here.
    if (open)
        found << current;
    return found;
}

QString OpenscBridge::printedSlotId(const Pkcs11SlotInfo& slot)
{
    // Anchored at the start of the description: "Slot 0 (0x1)" captures "0x1". Without a match,
    // captured(1) gives an empty string.
    static const QRegularExpression printed(QStringLiteral("^Slot\\s+\\S+\\s+\\((0x[0-9a-fA-F]+)\\)"));
    return printed.match(slot.description).captured(1);
}

QList<Pkcs11ObjectInfo> OpenscBridge::listObjects(int slot, const QString& pin)
{
    QList<Pkcs11ObjectInfo> objects;
    QStringList args{QStringLiteral("--list-objects"), QStringLiteral("--slot"), slotArgument(slot)};
    // With no PIN the listing runs without a login and shows only the objects the token reveals
    // without one.
    if (!pin.isEmpty())
        args << QStringLiteral("--login") << QStringLiteral("--pin") << pin;
    const CmdResult r = runPkcs11Tool(args, operationTimeoutMs);
    if (r.exitCode != 0)
        return objects;

    Pkcs11ObjectInfo current;
    bool open = false;
    for (const QString& line : r.stdOut.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Certificate Object"))
            || t.startsWith(QLatin1String("Public Key Object"))
            || t.startsWith(QLatin1String("Private Key Object"))) {
            if (open)
                objects << current;
            current = Pkcs11ObjectInfo();
            // The type is chosen from the header text; a header that is neither Certificate nor
            // Public is taken as a private key.
            if (t.contains(QLatin1String("Certificate")))
                current.type = QStringLiteral("certificate");
            else if (t.contains(QLatin1String("Public")))
                current.type = QStringLiteral("public-key");
            else
                current.type = QStringLiteral("private-key");
            open = true;
        } else if (t.startsWith(QLatin1String("label:"))) {
            current.label = valueAfterColon(t);
        } else if (t.startsWith(QLatin1String("ID:"))) {
            current.id = valueAfterColon(t);
        }
    }
    if (open)
        objects << current;
    return objects;
}

// Success means exit code 0 and nothing else; the new key's details are not read back. The PIN
// goes through runPkcs11Tool's environment handling.
bool OpenscBridge::generateKeyPair(int slot, const QString& keyType, const QString& id,
                                   const QString& label, const QString& pin)
{
    return runPkcs11Tool({QStringLiteral("--keypairgen"), QStringLiteral("--key-type"), keyType,
                          QStringLiteral("--slot"), slotArgument(slot), QStringLiteral("--id"), id,
                          QStringLiteral("--label"), label, QStringLiteral("--login"),
                          QStringLiteral("--pin"), pin, QStringLiteral("--usage-sign")},
                         operationTimeoutMs)
               .exitCode
           == 0;
}

bool OpenscBridge::writeCertificate(int slot, const QString& certPath, const QString& id,
                                    const QString& pin)
{
    // certPath comes right after "--write-object" as that option's value.
    return runPkcs11Tool({QStringLiteral("--write-object"), certPath, QStringLiteral("--type"),
                          QStringLiteral("cert"), QStringLiteral("--slot"), slotArgument(slot),
                          QStringLiteral("--id"), id, QStringLiteral("--login"),
                          QStringLiteral("--pin"), pin},
                         operationTimeoutMs)
               .exitCode
           == 0;
}

bool OpenscBridge::readCertificate(int slot, const QString& id, const QString& outputPath)
{
    // The same arguments as certificateDer, plus "--output-file", so the certificate goes to
    // outputPath instead of standard output; no PIN is sent.
    return runPkcs11Tool(certificateReadArguments(slotArgument(slot), id)
                             << QStringLiteral("--output-file") << outputPath,
                         operationTimeoutMs)
               .exitCode
           == 0;
}

QByteArray OpenscBridge::certificateDer(const QString& slotId, const QString& id)
{
    // An empty slot id, as printedSlotId gives for an unparsed header, returns at once without
    // running the tool.
    if (slotId.isEmpty())
        return {};
    // Without "--output-file" the tool writes the object to standard output.
    const CmdResult r = runPkcs11Tool(certificateReadArguments(slotId, id), operationTimeoutMs);
    // Uses the raw bytes, because DER is not text and the text copy in stdOut would not keep it
    // intact.
    return r.exitCode == 0 ? r.output : QByteArray();
}

bool OpenscBridge::deleteObject(int slot, const QString& type, const QString& id,
                                const QString& pin)
{
    return runPkcs11Tool({QStringLiteral("--delete-object"), QStringLiteral("--type"), type,
                          QStringLiteral("--slot"), slotArgument(slot), QStringLiteral("--id"), id,
                          QStringLiteral("--login"), QStringLiteral("--pin"), pin},
                         operationTimeoutMs)
               .exitCode
           == 0;
}

QByteArray OpenscBridge::decrypt(const QString& slotId, const QString& id, const QByteArray& ciphertext,
                                 const QString& pin)
{
    if (slotId.isEmpty())
        return {};
    // The ciphertext is no secret and goes in a file; the plain text is, and
    // comes back on the tool's standard output alone: no file ever holds it.
    QTemporaryDir dir;
    // The folder and the input file inside it are removed when dir goes out of scope, on every
    // return path.
    if (!dir.isValid())
        return {};
    const QString inputPath = dir.filePath(QStringLiteral("input.bin"));
    QFile input(inputPath);
    // A failed open or a short write returns empty before the tool runs, so no login is attempted.
    if (!input.open(QIODevice::WriteOnly) || input.write(ciphertext) != ciphertext.size())
        return {};
    input.close();
    CmdResult r = runPkcs11Tool(
        {QStringLiteral("--decrypt"), QStringLiteral("-m"), QStringLiteral("RSA-PKCS"), QStringLiteral("--slot"),
         slotId, QStringLiteral("--id"), id, QStringLiteral("--login"), QStringLiteral("--pin"), pin,
         QStringLiteral("--input-file"), inputPath},
        operationTimeoutMs);
    QByteArray plain;
    // The swap moves the plain text out and leaves r.output empty. On failure r.output keeps
    // whatever the tool printed, so it is zeroed below either way, along with the text copy in
    // stdOut.
    if (r.exitCode == 0)
        plain.swap(r.output);
    secureZero(r.output);
    secureZero(r.stdOut);
    return plain;
}
