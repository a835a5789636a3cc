#include "ui/remote/DevOpsSecretFiles.h"

#include "core/EncryptedFile.h"
#include "core/LogText.h"
#include "core/LogView.h"
#include "core/PrivateFiles.h"
#include "core/SecureZero.h"
#include "core/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <functional>

namespace {

bool isUtf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    const bool valid = !decoder.hasError();
    secureZero(text);
    return valid;
}

// Why the file at path is no variables file to encrypt, or empty. What is
// encrypted here must decrypt here, and decrypting, anything but UTF-8 text
// is taken for the garbage of a wrong password.
QString tfvarsSourceRefusal(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("%1 does not exist").arg(path);
    // A pipe or a device would never end, or never answer.
    if (!info.isFile())
        return QStringLiteral("%1 is not a regular file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    QByteArray content = file.readAll();
    const QString readError = file.error() == QFileDevice::NoError ? QString() : file.errorString();
    const bool text = isUtf8Text(content);
    secureZero(content);
    if (!readError.isEmpty())
        return QStringLiteral("cannot read %1: %2").arg(path, readError);
    if (!text)
        return QStringLiteral("not a text file: Terraform variable files are UTF-8");
    return QString();
}

// A Python tool such as ansible-vault takes a while to come up on a busy
// machine.
constexpr int toolStartTimeoutMs = 10000;

// The rest of a result's failure line: the result was not what it should be,
// so the file was kept.
QString notReplaced(const QString& what, const QString& path)
{
    return what + QStringLiteral("; %1 is as it was").arg(path);
}

// A rewrite's side folder beside the file: "." and the file's name, ".new-"
// and a random 64-bit number in base 36, as makeTemporary makes it.
const QString sideFolderMarker = QStringLiteral(".new-");
// What a side folder holds besides the tool's result: this note, written
// first, which tells the program's folder from a user's of the same shape,
// and the room the result needs, reserved before the tool runs.
const QString sideFolderNote = QStringLiteral(".ostrevan-tessaril");
const QString roomName = QStringLiteral(".room");

QByteArray sideFolderNoteText(const QString& fileName)
{
    return "Ostrevan Tessaril keeps the result of a tool rewriting " + fileName.toUtf8()
           + " here until it has been checked and takes the file's place.\n"
             "Left behind, it is removed, whatever plain text it holds, the next time that file is encrypted "
             "or decrypted.\n";
}

// Whether name is one the program gives the side folder of fileName.
bool isSideFolderOf(const QString& name, const QString& fileName)
{
    const QString prefix = QLatin1Char('.') + fileName + sideFolderMarker;
    if (!name.startsWith(prefix))
        return false;
    const QString suffix = name.mid(prefix.size());
    bool ok = false;
    const qulonglong number = suffix.toULongLong(&ok, 36);
    return ok && QString::number(number, 36) == suffix;
}

// Whether a file of a side folder is one the program puts there: the note,
// the tool's result, the room, or the room's temporary name while it is
// being written.
bool isSideFolderFile(const QString& name, const QString& fileName)
{
    static const QRegularExpression roomBeingWritten(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QLatin1Char('.') + roomName + QLatin1Char('.')) + QStringLiteral("[0-9a-z]{1,13}")));
    return name == sideFolderNote || name == fileName || name == roomName || roomBeingWritten.match(name).hasMatch();
}

// Whether the folder holds nothing but what a rewrite of fileName puts in
// its side folder, the note among it, word for word: a user's folder of the
// same name, or one with anything else in it, is the user's.
bool holdsOnlyRewriteOf(const PrivateFiles::Folder& inner, const QList<PrivateFiles::Folder::Entry>& entries,
                        const QString& fileName)
{
    bool noted = false;
    for (const PrivateFiles::Folder::Entry& entry : entries) {
        if (entry.kind != PrivateFiles::Folder::Kind::File || !isSideFolderFile(entry.name, fileName))
            return false;
        if (entry.name == sideFolderNote) {
            const QByteArray expected = sideFolderNoteText(fileName);
            QFile note;
            if (!inner.openFile(sideFolderNote, note) || note.read(expected.size() + 1) != expected)
                return false;
            noted = true;
        }
    }
    return noted;
}

// A user's file that a tool rewrites. The tool never writes over it: it
// writes into a folder of the program's own, 0700, made beside the file, so
// its result is on the same file system and can take the file's place in one
// rename once it has been checked. A failure anywhere leaves the file as it
// was and the folder is removed with whatever the tool left in it; a run
// killed before that leaves it, and the next rewrite of the same file
// removes it. Runs never overlap (each one holds the window until it ends,
// and the program runs once), so a side folder of the file found then was
// left by a run that was killed or crashed, maybe with plain text in it.
class Rewrite
{
public:
    Rewrite() = default;
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
    ~Rewrite()
    {
        secureZero(original);
        // Its own folder, whatever the tool left in it, and no other.
        if (work.isValid())
            folder.removeOwnFolder(workName, [this](const PrivateFiles::Folder& inner,
                                                    const QList<PrivateFiles::Folder::Entry>&) {
                return inner.isSame(work);
            });
    }

    // Why the file at path cannot be rewritten, or empty: it is missing, no
    // regular file, unreadable, or no file can be made beside it. Links are
    // followed, as the tools follow them: the file a link leads to is the one
    // replaced. room is the size of the result the tool will write: that
    // many bytes are written beside the file and removed again first, so a
    // disk without room for it is told before anything runs. Side folders
    // that killed runs of this file left are removed first; each one
    // removed, and each one that could not be, is told through tell.
    QString prepare(const QString& path, qint64 (*room)(qint64), const std::function<void(const QString&)>& tell)
    {
        const QFileInfo chosen(path);
        if (!chosen.exists())
            return QStringLiteral("%1 does not exist").arg(path);
        target = chosen.canonicalFilePath();
        const QFileInfo info(target);
        // A pipe or a device would never end, or never answer.
        if (!info.isFile())
            return QStringLiteral("%1 is not a regular file").arg(path);
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        original = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        fileName = info.fileName();
        const QString nothingRun = QStringLiteral("; nothing was run and %1 is as it was").arg(path);
        QString why;
        folder = PrivateFiles::Folder::open(info.absolutePath(), &why);
        if (folder.isValid()) {
            removeLeftSideFolders(tell);
            work = folder.makeTemporary(QLatin1Char('.') + fileName + sideFolderMarker, &workName, &why);
        }
        if (!work.isValid() || !work.replace(sideFolderNote, sideFolderNoteText(fileName), &why))
            return QStringLiteral("cannot make a file beside %1 (%2)").arg(path, why) + nothingRun;
        const qint64 bytes = room(original.size());
        if (bytes > 0 && !work.replace(roomName, QByteArray(bytes, '\0'), &why))
            return QStringLiteral("no room beside %1 for the %2 bytes of the result (%3)")
                       .arg(path, QString::number(bytes), why)
                   + nothingRun;
        work.remove(roomName);
        return QString();
    }

    // The file the tool reads: the chosen one, links resolved.
    QString source() const { return target; }
    // Where the tool writes its result.
    QString output() const { return work.path() + QLatin1Char('/') + fileName; }
    const QByteArray& originalBytes() const { return original; }

    // What the tool wrote (the caller wipes it); false when it cannot be read.
    bool readOutput(QByteArray* bytes) const
    {
        QFile file;
        if (!work.openFile(fileName, file))
            return false;
        *bytes = file.readAll();
        return file.error() == QFileDevice::NoError;
    }

    // Puts the result in the file's place when its check found nothing
    // wrong (checkFailure empty): empty, or why the file was kept.
    QString conclude(const QString& checkFailure, const QString& path)
    {
        return checkFailure.isEmpty() ? commit(path) : notReplaced(checkFailure, path);
    }

    // Puts the result in the file's place, owner-only, unless another
    // program changed the file while the tool ran: empty, or why not.
    QString commit(const QString& path)
    {
        QFile file(target);
        QByteArray now;
        if (file.open(QIODevice::ReadOnly))
            now = file.readAll();
        const bool unchanged = file.error() == QFileDevice::NoError && now == original;
        secureZero(now);
        if (!unchanged)
            return QStringLiteral("%1 was changed by another program meanwhile: it was left as it is").arg(path);
        QString why;
        if (!folder.take(work, fileName, fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &why))
            return QStringLiteral("cannot replace %1 (%2); it is as it was").arg(path, why);
        return QString();
    }

private:
    void removeLeftSideFolders(const std::function<void(const QString&)>& tell) const
    {
        for (const PrivateFiles::Folder::Entry& entry : folder.entries()) {
            if (entry.kind != PrivateFiles::Folder::Kind::Folder || !isSideFolderOf(entry.name, fileName))
                continue;
            const QString& name = fileName;
            QString why;
            const PrivateFiles::Folder::Removal removal = folder.removeOwnFolder(
                entry.name,
                [&name](const PrivateFiles::Folder& inner, const QList<PrivateFiles::Folder::Entry>& entries) {
                    return holdsOnlyRewriteOf(inner, entries, name);
                },
                &why);
            const QString where = folder.path() + QLatin1Char('/') + entry.name;
            const QString left = QStringLiteral(", left by an encryption or decryption that did not finish");
            if (removal == PrivateFiles::Folder::Removal::Removed)
                tell(QStringLiteral("removed ") + where + left);
            else if (removal == PrivateFiles::Folder::Removal::Failed)
                tell(QStringLiteral("could not remove ") + where + left
                     + QStringLiteral("; it may hold plain text (") + why + QLatin1Char(')'));
        }
    }

    PrivateFiles::Folder folder;   // the file's own
    PrivateFiles::Folder work;     // the program's, inside it
    QString workName;
    QString target;
    QString fileName;
    QByteArray original;
};

} // namespace

DevOpsSecretFiles::DevOpsSecretFiles(QObject* parent)
    : QObject(parent)
{
}

// Tool output is untrusted: one line of plain text, whatever it held.
QString DevOpsSecretFiles::failureText(const QString& program, const ToolRunner::Result& result)
{
    const QString said = LogText::escaped(result.stdErrText().simplified());
    if (!result.failure.isEmpty())
        return program + QLatin1Char(' ') + result.failure + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
    if (said.isEmpty())
        return QStringLiteral("%1 exited with code %2").arg(program, QString::number(result.exitCode));
    return said;
}

qint64 DevOpsSecretFiles::vaultTextSize(qint64 plainSize)
{
    // Format 1.1: the text padded to whole AES blocks (at least one byte of
    // padding), salt, HMAC and cipher text in hexadecimal on three lines, all
    // of it in hexadecimal once more and cut into lines of 80 under the
    // header line.
    const qint64 padded = (plainSize / 16 + 1) * 16;
    const qint64 body = 2 * (64 + 1 + 64 + 1 + 2 * padded);
    return qint64(sizeof("$ANSIBLE_VAULT;1.1;AES256")) + body + (body + 79) / 80;
}

QProcessEnvironment DevOpsSecretFiles::ansibleVaultEnvironment(const QProcessEnvironment& inherited,
                                                              const QString& configFile)
{
    // ansible-vault adds every password file and identity it is given,
    // however given, to the one typed here: encrypting then fails for want
    // of a choice, and decrypting succeeds with a wrong typed password.
    QProcessEnvironment environment = inherited;
    for (const QString& name : inherited.keys()) {
        if (name.startsWith(QLatin1String("ANSIBLE_VAULT")) || name == QLatin1String("ANSIBLE_ASK_VAULT_PASS"))
            environment.remove(name);
    }
    // An ansible.cfg (in the working folder, the home folder or named by
    // ANSIBLE_CONFIG) may name them too; this one, empty, is read instead.
    environment.insert(QStringLiteral("ANSIBLE_CONFIG"), configFile);
    return environment;
}

ToolRunner::Result DevOpsSecretFiles::runVaultTool(const QStringList& arguments, const QString& password) const
{
    const QString program = QStringLiteral("ansible-vault");
    // ansible-vault takes only a configuration file named ".cfg" or ".ini".
    QTemporaryFile emptyConfig(QDir::tempPath() + QStringLiteral("/ansible-vault-XXXXXX.cfg"));
    if (!emptyConfig.open()) {
        ToolRunner::Result refused;
        refused.failure = QStringLiteral("was not run: cannot create an empty configuration in ") + QDir::tempPath();
        return refused;
    }
    emptyConfig.close();

    ToolRunner::Options options;
    options.standardInput = password.toUtf8();
    options.startTimeoutMs = toolStartTimeoutMs;
    options.finishTimeoutMs = ansibleTimeoutMs;
    options.environment =
        ansibleVaultEnvironment(QProcessEnvironment::systemEnvironment(), emptyConfig.fileName());
    // Without a terminal ansible-vault cannot prompt; reading the password
    // file from standard input keeps the password off the command line.
    QStringList withPassword{arguments.value(0), QStringLiteral("--vault-password-file"), QStringLiteral("/dev/stdin")};
    withPassword += arguments.mid(1);
    ToolRunner::Result result = ToolRunner::run(program, withPassword, options);
    secureZero(options.standardInput);
    return result;
}

bool DevOpsSecretFiles::runAnsibleVault(VaultAction action, const QString& path, const QString& password)
{
    const QString program = QStringLiteral("ansible-vault");
    if (action == VaultAction::View) {
        ToolRunner::Result result = runVaultTool({QStringLiteral("view"), path}, password);
        if (result.succeeded()) {
            Q_EMIT logLine(QStringLiteral("Content:"));
            const QStringList lines = LogView::outputLines(result.stdOutText());
            for (const QString& line : lines)
                Q_EMIT logLine(line);
        } else if (result.finished()) {
            Q_EMIT logLine(QString::fromUtf8("View failed \u2014 check vault password."));
        } else {
            // No password was checked: say what went wrong instead.
            Q_EMIT logLine(QString::fromUtf8("View failed \u2014 ") + failureText(program, result));
        }
        secureZero(result.stdOut);
        return result.succeeded();
    }

    const bool encrypt = action == VaultAction::Encrypt;
    Q_EMIT logLine((encrypt ? QStringLiteral("ansible-vault: encrypting ") : QStringLiteral("ansible-vault: decrypting "))
                   + path);
    const auto fail = [this](const QString& why) {
        Q_EMIT logLine(QString::fromUtf8("ansible-vault: failed \u2014 ") + why);
        return false;
    };

    // A decryption is at most a quarter of its vault text.
    Rewrite rewrite;
    const QString refused =
        rewrite.prepare(path, encrypt ? &vaultTextSize : +[](qint64 size) { return size / 4; },
                        [this, &program](const QString& line) { Q_EMIT logLine(program + QStringLiteral(": ") + line); });
    if (!refused.isEmpty())
        return fail(refused);

    ToolRunner::Result result =
        runVaultTool({encrypt ? QStringLiteral("encrypt") : QStringLiteral("decrypt"), QStringLiteral("--output"),
                      rewrite.output(), rewrite.source()},
                     password);
    secureZero(result.stdOut);
    if (!result.succeeded())
        return fail(failureText(program, result));

    // ansible-vault exits 0 with its file cut short when the disk fills up:
    // what it wrote counts only once it opens again, with the same password,
    // to the very bytes it came from. Decrypting to standard output gives
    // them as they are ("view" adds a line break the text may not end in).
    ToolRunner::Result reopened = runVaultTool({QStringLiteral("decrypt"), QStringLiteral("--output"),
                                                QStringLiteral("-"), encrypt ? rewrite.output() : rewrite.source()},
                                               password);
    QByteArray written;
    QString why;
    if (!reopened.succeeded()) {
        why = (encrypt ? QStringLiteral("the vault ansible-vault wrote does not open again (%1)")
                       : QStringLiteral("ansible-vault cannot open the vault again (%1)"))
                  .arg(failureText(program, reopened));
    } else if (encrypt ? reopened.stdOut != rewrite.originalBytes()
                       : !rewrite.readOutput(&written) || written != reopened.stdOut) {
        why = encrypt ? QStringLiteral("the vault ansible-vault wrote does not open to the original text")
                      : QStringLiteral("the text ansible-vault wrote is not the whole decrypted text");
    }
    secureZero(reopened.stdOut);
    secureZero(written);
    why = rewrite.conclude(why, path);
    if (!why.isEmpty())
        return fail(why);
    Q_EMIT logLine((encrypt ? QStringLiteral("ansible-vault: encrypted ") : QStringLiteral("ansible-vault: decrypted "))
                   + path);
    return true;
}

QString DevOpsSecretFiles::encryptedTfvarsPath(const QString& source)
{
    return source + QStringLiteral(".enc");
}

QString DevOpsSecretFiles::decryptedTfvarsPath(const QString& source)
{
    if (source.endsWith(QStringLiteral(".enc"), Qt::CaseSensitive))
        return source.chopped(4);
    return source + QStringLiteral(".dec");
}

bool DevOpsSecretFiles::encryptTfvars(const QString& source, const QString& password)
{
    const QString target = encryptedTfvarsPath(source);
    EncryptedFile::Options options;
    options.finishTimeoutMs = opensslTimeoutMs;
    options.privateFolder = false;
    QByteArray passPhrase = password.toUtf8();
    // openssl reads the file itself: the pass phrase alone goes on its
    // standard input. A phrase it would not read whole is refused first.
    QString failure = EncryptedFile::passPhraseRefusal(passPhrase);
    if (failure.isEmpty())
        failure = tfvarsSourceRefusal(source);
    if (failure.isEmpty())
        failure = EncryptedFile::encryptFile(source, target, passPhrase, options);
    secureZero(passPhrase);
    if (!failure.isEmpty()) {
        Q_EMIT logLine(QStringLiteral("Encryption failed: ") + failure);
        return false;
    }
    Q_EMIT logLine(QStringLiteral("Encrypted: ") + target);
    return true;
}

bool DevOpsSecretFiles::decryptTfvars(const QString& source, const QString& password)
{
    const QString target = decryptedTfvarsPath(source);
    EncryptedFile::Options options;
    options.finishTimeoutMs = opensslTimeoutMs;
    QByteArray passPhrase = password.toUtf8();
    QByteArray plain;
    bool refused = false;
    // A phrase openssl would not read whole is refused there.
    QString failure = EncryptedFile::read(source, passPhrase, &plain, options, &refused);
    secureZero(passPhrase);
    // The format has no check of its own: about one wrong password in 256
    // passes openssl's padding check and yields a few bytes of garbage. A
    // variables file is text, so anything else is no decryption; a file
    // that was never text (encrypted elsewhere) looks just the same.
    if (failure.isEmpty() && !isUtf8Text(plain)) {
        failure = QStringLiteral("wrong password, or the file does not hold UTF-8 text "
                                 "(Terraform variable files are UTF-8)");
    } else if (refused) {
        failure = QString::fromUtf8("wrong password or damaged file \u2014 ") + failure;
    }
    // openssl has written nothing anywhere: the plain text goes to its file
    // only now, through a private temporary file that replaces it whole.
    QString writeError;
    if (failure.isEmpty() && !PrivateFiles::writeOwnerOnly(target, plain, &writeError))
        failure = QStringLiteral("cannot write %1: %2").arg(target, writeError);
    secureZero(plain);
    if (!failure.isEmpty()) {
        Q_EMIT logLine(QStringLiteral("Decryption failed: ") + failure);
        return false;
    }
    Q_EMIT logLine(QStringLiteral("Decrypted: ") + target);
    return true;
}

ToolRunner::Result DevOpsSecretFiles::runSopsTool(const QStringList& arguments) const
{
    ToolRunner::Options options;
    options.startTimeoutMs = toolStartTimeoutMs;
    options.finishTimeoutMs = sopsTimeoutMs;
    return ToolRunner::run(QStringLiteral("sops"), arguments, options);
}

bool DevOpsSecretFiles::runSops(SopsAction action, const QString& path)
{
    const QString program = QStringLiteral("sops");
    const bool encrypt = action == SopsAction::Encrypt;
    Q_EMIT logLine((encrypt ? QStringLiteral("sops: encrypting ") : QStringLiteral("sops: decrypting ")) + path);
    const auto fail = [this](const QString& why) {
        Q_EMIT logLine(QString::fromUtf8("sops: failed \u2014 ") + why);
        return false;
    };

    // An encryption is at least as long as its plain text; a decryption's
    // length cannot be told beforehand.
    Rewrite rewrite;
    const QString refused =
        rewrite.prepare(path, encrypt ? +[](qint64 size) { return size; } : +[](qint64) { return qint64(0); },
                        [this, &program](const QString& line) { Q_EMIT logLine(program + QStringLiteral(": ") + line); });
    if (!refused.isEmpty())
        return fail(refused);

    // The result keeps the file's name, from which sops reads its format.
    ToolRunner::Result result = runSopsTool({encrypt ? QStringLiteral("--encrypt") : QStringLiteral("--decrypt"),
                                             QStringLiteral("--output"), rewrite.output(), rewrite.source()});
    secureZero(result.stdOut);
    if (!result.succeeded())
        return fail(failureText(program, result));

    // sops writes its own layout of the text, so an encryption is judged by
    // decrypting at all (its MAC covers every value), a decryption by being
    // what sops decrypts the original to.
    ToolRunner::Result reopened =
        runSopsTool({QStringLiteral("--decrypt"), encrypt ? rewrite.output() : rewrite.source()});
    QByteArray written;
    QString why;
    if (!reopened.succeeded()) {
        why = (encrypt ? QStringLiteral("the file sops wrote does not decrypt (%1)")
                       : QStringLiteral("sops cannot decrypt the file again (%1)"))
                  .arg(failureText(program, reopened));
    } else if (!encrypt && (!rewrite.readOutput(&written) || written != reopened.stdOut)) {
        why = QStringLiteral("the text sops wrote is not the whole decrypted text");
    }
    secureZero(reopened.stdOut);
    secureZero(written);
    why = rewrite.conclude(why, path);
    if (!why.isEmpty())
        return fail(why);
    Q_EMIT logLine((encrypt ? QStringLiteral("sops: encrypted ") : QStringLiteral("sops: decrypted ")) + path);
    return true;
}
