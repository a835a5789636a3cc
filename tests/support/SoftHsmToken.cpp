/*
 * Creates a SoftHSM token for a test and runs softhsm2-util and pkcs11-tool against it. The first
 * constructor writes a config in a fresh temporary folder that points at its own token directory,
 * then sets SOFTHSM2_CONF and initialises a token. The second adds a token to another token's
 * store by reusing that token's config path. initialise() reads the slot number from the init
 * output and the serial number from the slot listing; only with both is the token valid, and
 * otherwise error says why. The destructor puts the variable back as it found it.
 */
#include "SoftHsmToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const char* const confVariable = "SOFTHSM2_CONF";

QString softhsmUtil()
{
    // Searched on PATH, with a fixed path when it is not found.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("softhsm2-util"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/softhsm2-util") : found;
}

QString percentEncoded(const QByteArray& bytes)
{
    // Escapes bytes for a PKCS#11 URI, so "my token" becomes "my%20token".
    return QString::fromLatin1(bytes.toPercentEncoding());
}

} // namespace

QString SoftHsmToken::modulePath()
{
    return QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
}

bool SoftHsmToken::available()
{
    // Both the module file and the executable tool are needed.
    return QFileInfo::exists(modulePath()) && QFileInfo(softhsmUtil()).isExecutable();
}

SoftHsmToken::SoftHsmToken(const QString& label, const QString& userPin, const QString& soPin)
    : dir(QDir::tempPath() + QStringLiteral("/ot-softhsm-XXXXXX"))
    , conf(dir.path() + QStringLiteral("/softhsm2.conf"))
    , tokenLabel(label)
    , pin(userPin)
    , securityOfficerPin(soPin)
    , oldConf(qgetenv(confVariable))
    , hadConf(qEnvironmentVariableIsSet(confVariable))
{
    const QString tokens = dir.path() + QStringLiteral("/tokens");
    QDir().mkpath(tokens);
    if (!writeConf(tokens))
        return;
    // softhsm2-util, run without explicit options, inherits this environment and so uses this
    // config.
    qputenv(confVariable, QFile::encodeName(confPath()));
    initialise();
}

SoftHsmToken::SoftHsmToken(const SoftHsmToken& store, const QString& label, const QString& userPin,
                           const QString& soPin)
    : dir(QDir::tempPath() + QStringLiteral("/ot-softhsm-XXXXXX"))
    , conf(store.confPath())
    , tokenLabel(label)
    , pin(userPin)
    , securityOfficerPin(soPin)
    , oldConf(qgetenv(confVariable))
    , hadConf(qEnvironmentVariableIsSet(confVariable))
{
    // Destroying tokens in reverse order of creation leaves the variable as it was before the
    // first one.
    qputenv(confVariable, QFile::encodeName(confPath()));
    initialise();
}

bool SoftHsmToken::writeConf(const QString& tokens)
{
    QFile file(confPath());
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write ") + confPath();
        return false;
    }
    // The store is kept as files under the token folder.
    file.write("directories.tokendir = " + QFile::encodeName(tokens) + "\n"
               "objectstore.backend = file\n"
               "log.level = ERROR\n"
               "slots.removable = false\n");
    return true;
}

void SoftHsmToken::initialise()
{
    const auto init = ToolRunner::run(softhsmUtil(),
        {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), tokenLabel,
         QStringLiteral("--so-pin"), securityOfficerPin, QStringLiteral("--pin"), pin});
    if (!init.succeeded()) {
        fail(QStringLiteral("softhsm2-util --init-token"), init);
        return;
    }
    // "The token has been initialized and is reassigned to slot 123456789"
    const auto slotMatch = QRegularExpression(QStringLiteral("reassigned to slot (\\d+)"))
                               .match(init.stdOutText());
    if (!slotMatch.hasMatch()) {
        error = QStringLiteral("no slot in: ") + init.stdOutText();
        return;
    }
    // The reassigned slot id is what pkcs11-tool's --slot takes later.
    slot = slotMatch.captured(1).toULongLong();

    const auto show = ToolRunner::run(softhsmUtil(), {QStringLiteral("--show-slots")});
    if (!show.succeeded()) {
        fail(QStringLiteral("softhsm2-util --show-slots"), show);
        return;
    }
    // "Slot <id>" opens each slot's block; "Slot info:" lines sit inside it.
    const QRegularExpression slotHeader(QStringLiteral("^Slot (\\d+)$"));
    bool inSlot = false;
    // A serial number is taken only inside the block whose header matches this slot.
    for (const QString& line : show.stdOutText().split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        const auto header = slotHeader.match(t);
        if (header.hasMatch())
            inSlot = header.captured(1).toULongLong() == slot;
        else if (inSlot && t.startsWith(QStringLiteral("Serial number:")))
            serialNumber = t.mid(t.indexOf(QLatin1Char(':')) + 1).trimmed();
    }
    if (serialNumber.isEmpty()) {
        error = QStringLiteral("no serial number for slot ") + QString::number(slot);
        return;
    }
    valid = true;
}

SoftHsmToken::~SoftHsmToken()
{
    if (hadConf)
        qputenv(confVariable, oldConf);
    else
        qunsetenv(confVariable);
}

QString SoftHsmToken::confPath() const
{
    return conf;
}

QString SoftHsmToken::flags() const
{
    // Empty when this token's serial is not listed.
    const auto listing = runPkcs11Tool({QStringLiteral("--list-token-slots")});
    // One block per slot, each opened by "Slot N (0x...)"; this token's is
    // the one with its serial.
    QString blockFlags;
    for (const QString& line : listing.stdOutText().split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        // Reset at each slot header, so one block's flags never carry into the next.
        if (t.startsWith(QStringLiteral("Slot ")))
            blockFlags.clear();
        else if (t.startsWith(QStringLiteral("token flags")))
            blockFlags = t.mid(t.indexOf(QLatin1Char(':')) + 1).trimmed();
        else if (t.startsWith(QStringLiteral("serial num")) && t.endsWith(serialNumber))
            return blockFlags;
    }
    return QString();
}

QProcessEnvironment SoftHsmToken::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Given to each child tool explicitly, so it uses this config even after another token has
    // changed the process variable.
    env.insert(QString::fromLatin1(confVariable), confPath());
    return env;
}

QString SoftHsmToken::keyUri(const QString& hexId) const
{
    // The hex id is turned back into bytes first: "0a1b" becomes "%0A%1B".
    return QStringLiteral("pkcs11:token=") + percentEncoded(tokenLabel.toUtf8())
           + QStringLiteral(";id=") + percentEncoded(QByteArray::fromHex(hexId.toLatin1()))
           + QStringLiteral(";type=private");
}

bool SoftHsmToken::fail(const QString& what, const ToolRunner::Result& result)
{
    // For example, "pkcs11-tool --keypairgen failed (exit 1): <stdout> <stderr>".
    error = QStringLiteral("%1 failed (exit %2%3): %4 %5")
                .arg(what)
                .arg(result.exitCode)
                .arg(result.failure.isEmpty() ? QString() : QStringLiteral(", ") + result.failure,
                     result.stdOutText().trimmed(), result.stdErrText().trimmed());
    // Always false, so "r.succeeded() || fail(...)" records the error and returns false.
    return false;
}

ToolRunner::Result SoftHsmToken::runPkcs11Tool(const QStringList& arguments, bool login) const
{
    // The module and slot are always passed; login adds the user PIN.
    QStringList args{QStringLiteral("--module"), modulePath(), QStringLiteral("--slot"),
                     QString::number(slot)};
    if (login)
        args << QStringLiteral("--login") << QStringLiteral("--pin") << pin;
    args << arguments;
    ToolRunner::Options options;
    options.environment = environment();
    return ToolRunner::run(QStringLiteral("/usr/bin/pkcs11-tool"), args, options);
}

bool SoftHsmToken::generateKey(const QString& hexId, const QString& objectLabel,
                               const QString& keyType)
{
    const auto r = runPkcs11Tool({QStringLiteral("--keypairgen"), QStringLiteral("--key-type"),
                                  keyType, QStringLiteral("--id"), hexId,
                                  QStringLiteral("--label"), objectLabel,
                                  QStringLiteral("--usage-sign")},
                                 true);
    return r.succeeded() || fail(QStringLiteral("pkcs11-tool --keypairgen"), r);
}

bool SoftHsmToken::importKey(const QString& pemPath, const QString& hexId,
                             const QString& objectLabel)
{
    ToolRunner::Options options;
    options.environment = environment();
    // softhsm2-util finds the token by its label rather than by its slot.
    const auto r = ToolRunner::run(softhsmUtil(),
        {QStringLiteral("--import"), pemPath, QStringLiteral("--token"), tokenLabel,
         QStringLiteral("--label"), objectLabel, QStringLiteral("--id"), hexId,
         QStringLiteral("--pin"), pin},
        options);
    return r.succeeded() || fail(QStringLiteral("softhsm2-util --import"), r);
}

bool SoftHsmToken::importCertificate(const QString& certPath, const QString& hexId,
                                     const QString& objectLabel)
{
    const auto r = runPkcs11Tool({QStringLiteral("--write-object"), certPath,
                                  QStringLiteral("--type"), QStringLiteral("cert"),
                                  QStringLiteral("--id"), hexId,
                                  QStringLiteral("--label"), objectLabel},
                                 true);
    return r.succeeded() || fail(QStringLiteral("pkcs11-tool --write-object"), r);
}
