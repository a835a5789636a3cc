// What a mounted vault holds: the SSH folder, the GPG keyring, certificates
// and a small file store in category folders.
#include "vault/TessarilVault.h"

#include "core/LogText.h"
#include "core/PrivateFiles.h"
#include "core/SecureZero.h"
#include "core/SshDirectory.h"
#include "core/ToolRunner.h"
#include "ui/keys/GpgColonListing.h"
#include "vault/GpgImportStatus.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Backs up and restores what a mounted vault holds: the files of ~/.ssh, gpg's three exports,
// certificates and single stored files. Each write goes through a PrivateFiles::Folder opened
// under the mount point, and each read goes through a folder opened for reading, so a link planted
// inside the vault is refused rather than followed. Every public operation first checks that a
// vault is mounted, counts what it wrote or brought back and what failed, and tells each failure
// through vaultError under the item's vault path. After writing, it asks stillInPlace whether the
// folder still stands at its name. gpg runs through runGpg, which wipes its standard input
// afterwards, and a key import is judged by gpg's status output, not by its exit code alone.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPublic =
    kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The names under the vault's "gpg" folder: backupGpgKeyring writes them and restoreGpgKeyring
// reads them back under the same names, so the two lists must stay in step.
const QString kSecretKeys = QStringLiteral("secret-keys.asc");
const QString kPublicKeys = QStringLiteral("public-keys.asc");
const QString kOwnerTrust = QStringLiteral("ownertrust.txt");

// Built from the home folder on each call; backupSshKeys reads from this place and restoreSshKeys
// writes to it.
QString sshFolder()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

// A name that stays inside the folder it is joined to.
bool isPlainName(const QString& name)
{
    // Refuses any name holding "..", even one like "a..b", and any slash, so the name can neither
    // climb out of the folder it is joined to nor reach deeper into it; the empty name is refused
    // too.
    return !name.isEmpty() && !name.contains(QLatin1String("..")) && !name.contains(QLatin1Char('/'));
}

// Copies the file source to name in folder, owner-only. A link planted at
// name is replaced, never written through. False with the reason.
bool copyIntoVault(const QString& source, const PrivateFiles::Folder& folder, const QString& name, QString* why)
{
    const QFileInfo info(source);
    // isFile follows a link: a dangling one, a folder or a device is no file.
    if (!info.isFile()) {
        *why = LogText::escaped(source)
            + (info.exists() ? QStringLiteral(": not a regular file") : QStringLiteral(": no such file"));
        return false;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = LogText::escaped(source) + QStringLiteral(": ") + in.errorString();
        return false;
    }
    return folder.replace(name, in, why);
}

// Whether the two read the same bytes to their ends.
bool sameContents(QIODevice& a, QIODevice& b)
{
    // Compared in 64 KiB chunks, in step. A 150000-byte file takes four rounds: two full chunks, a
    // short one of 18928 bytes, then an empty one that ends the loop.
    constexpr qint64 kChunk = 1 << 16;
    while (true) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        if (left != right)
            return false;
        // Both sides gave nothing at once: they are equal only if both really reached their end,
        // since a read that fails also returns nothing.
        if (left.isEmpty())
            return a.atEnd() && b.atEnd();
    }
}

// Whether the user's file at path, links followed, holds the bytes vaultFile
// reads to its end; nothing, with the reason, when path leads to no regular
// file that can be read (a dangling link, a pipe, no permission). Nothing
// larger than the vault's copy is read whole.
std::optional<bool> sameAsUsers(QFile& vaultFile, const QString& path, QString* why)
{
    QByteArray theirs;
    // The limit is one byte past the vault copy's size: enough to tell a longer file of the user's
    // apart without reading it whole.
    switch (SshDirectory::readRegularFile(path, vaultFile.size() + 1, &theirs, why)) {
    case SshDirectory::ReadOutcome::Read:
        break;
    case SshDirectory::ReadOutcome::Missing:
        *why = QStringLiteral("it leads to no file");
        return std::nullopt;
    case SshDirectory::ReadOutcome::NotRegular:
        *why = QStringLiteral("not a regular file");
        return std::nullopt;
    case SshDirectory::ReadOutcome::Failed:
        // *why is left as readRegularFile set it; only the other two outcomes write their own
        // reason.
        return std::nullopt;
    }
    // The vault file is compared from its current position; restoreSshKeys hands it over freshly
    // opened, so the whole file is compared.
    QBuffer there(&theirs);
    there.open(QIODevice::ReadOnly);
    return sameContents(vaultFile, there);
}

// What one gpg import brought back and whether it took all it was given.
struct ImportOutcome {
    bool complete = false;
    QString reason;     // why not, when not complete
    QString restored;   // what is in the keyring now, for the log; empty: nothing
};

// Each fingerprint is shortened by GpgColonListing::longId, and the results are joined with ", "
// for log lines and reasons.
QString keyIds(const QStringList& fingerprints)
{
    QStringList ids;
    for (const QString& fingerprint : fingerprints)
        ids << GpgColonListing::longId(fingerprint);
    return ids.join(QStringLiteral(", "));
}

// How a gpg run that did not take everything ended, in gpg's own words
// where it gave any.
QString gpgFailure(const ToolRunner::Result& result)
{
    // A run that was cut off or never started has no exit code to report, so its failure text is
    // used instead.
    if (!result.finished())
        return QStringLiteral("gpg ") + result.failure;
    QString reason = QStringLiteral("gpg exited with code %1").arg(result.exitCode);
    const QString complaint = gpgComplaint(result.stdErr);
    if (!complaint.isEmpty())
        reason += QStringLiteral(": ") + complaint;
    return reason;
}

// An import of a key export, judged by what gpg says it took of it: the exit
// code alone passes an export of secret keys that held only public parts.
ImportOutcome judgeKeyImport(const ToolRunner::Result& result, bool secret)
{
    ImportOutcome outcome;
    // One parse gives two lists, as the parser splits them: the fingerprints that came with a
    // secret part and those that came public only.
    const GpgImportStatus status = GpgImportStatus::parse(result.stdOut);
    const QStringList withSecret = status.fingerprints(true);
    const QStringList publicOnly = status.fingerprints(false);
    // What went in is logged whether or not the import is complete, so a partial import still
    // names the keys now in the keyring. A public-key import names every key it read, with or
    // without a secret part.
    if (secret && !withSecret.isEmpty())
        outcome.restored = QStringLiteral("secret keys ") + keyIds(withSecret);
    else if (!secret && !status.keys.isEmpty())
        outcome.restored = QStringLiteral("public keys ") + keyIds(withSecret + publicOnly);

    // The first check that matches gives the reason. Example: status showing 3 secret keys read, 1
    // imported and 1 unchanged, all with secret parts, passes the earlier checks and then fails
    // with "gpg read 3 secret keys and took 2".
    if (!result.succeeded())
        outcome.reason = gpgFailure(result);
    else if (secret && withSecret.isEmpty())
        outcome.reason = QStringLiteral("it holds no secret key gpg could read");
    else if (!secret && status.keys.isEmpty())
        outcome.reason = QStringLiteral("it holds no key gpg could read");
    else if (secret && !publicOnly.isEmpty())
        outcome.reason = QStringLiteral("no secret part came in for ") + keyIds(publicOnly);
    else if (secret && status.secretRead > status.secretImported + status.secretUnchanged)
        outcome.reason = QStringLiteral("gpg read %1 secret keys and took %2")
                             .arg(status.secretRead)
                             .arg(status.secretImported + status.secretUnchanged);
    else if (status.leftOut() > 0)
        outcome.reason = QStringLiteral("gpg left out %1 of the keys it read").arg(status.leftOut());
    else
        outcome.complete = true;
    return outcome;
}

// gpg says nothing on its status channel about owner trust: its exit code
// and its own complaint tell.
ImportOutcome judgeTrustImport(const ToolRunner::Result& result, int entries)
{
    ImportOutcome outcome;
    // Owner trust is complete on a clean exit alone; entries only feeds the log line and was
    // counted from the file before gpg ran.
    if (!result.succeeded()) {
        outcome.reason = gpgFailure(result);
        return outcome;
    }
    outcome.complete = true;
    outcome.restored = QStringLiteral("owner trust of %1 keys").arg(entries);
    return outcome;
}

// The "fingerprint:level:" lines of an owner-trust export.
int trustEntries(const QByteArray& exported)
{
    int entries = 0;
    // Example: "# comment\nABCD:6:\n\n" counts 1, since the comment and the blank lines are
    // skipped. Lines are counted, not checked for form.
    for (const QByteArray& line : exported.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
            ++entries;
    }
    return entries;
}

} // namespace

QString TessarilVault::runFailure(const QString& tool, const ToolRunner::Result& result)
{
    // Example: gpg ending with code 2, whose last non-empty error line is "no secret key", gives
    // "gpg exited with code 2: " followed by that line, escaped. A run that was cut off gives the
    // tool's name and its failure text instead.
    QString reason = result.finished() ? QStringLiteral("%1 exited with code %2").arg(tool, QString::number(result.exitCode))
                                       : tool + QLatin1Char(' ') + result.failure;
    const QStringList lines = result.stdErrText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        reason += QStringLiteral(": ") + LogText::escaped(lines.last().trimmed());
    return reason;
}

bool TessarilVault::requireMounted()
{
    if (isMounted())
        return true;
    Q_EMIT vaultError(QStringLiteral("Vault not mounted."));
    return false;
}

bool TessarilVault::stillInPlace(const PrivateFiles::Folder& folder, const QString& item, int written)
{
    // The folder was opened before the writes. If its name no longer leads to it, a vault that is
    // gone is told apart from a name that was swapped, and the count of files written picks the
    // wording.
    if (folder.isStillAtPath())
        return true;
    if (!isMounted()) {
        Q_EMIT vaultError(written == 0
                              ? QStringLiteral("The vault was detached while this ran: nothing was written to %1.").arg(item)
                              : QStringLiteral("The vault was detached while this ran, after %1 files had been written "
                                               "to %2.")
                                    .arg(written)
                                    .arg(item));
        return false;
    }
    Q_EMIT vaultError(written == 0
                          ? QStringLiteral("%1 was replaced while this ran: nothing was written.").arg(item)
                          : QStringLiteral("%1 was replaced while this ran: what was written went to the folder "
                                           "that stood there before, not to what stands there now.")
                                .arg(item));
    return false;
}

void TessarilVault::tellNotRestored(const QString& item, const QString& reason)
{
    Q_EMIT vaultError(QStringLiteral("%1 not restored: %2").arg(item, reason));
}

PrivateFiles::Folder TessarilVault::vaultFolderToRead(const QString& relative, QString* why, bool* missing)
{
    *missing = false;
    // Both outputs are set on every path: *missing is cleared first and *why is filled when
    // nothing is mounted, so callers can test missing on an invalid folder.
    if (!isMounted()) {
        *why = QStringLiteral("Vault not mounted.");
        return {};
    }
    return PrivateFiles::Folder::openExisting(mountPoint(), relative, why, missing);
}

ToolRunner::Result TessarilVault::runGpg(const QStringList& args, int timeoutMs, QByteArray* input)
{
    ToolRunner::Options options;
    options.finishTimeoutMs = timeoutMs;
    // Moved, not copied: the one buffer that held the export is the one wiped.
    if (input)
        options.standardInput = std::move(*input);
    ToolRunner::Result result = ToolRunner::run(ToolRunner::findTool(QStringLiteral("gpg")), args, options);
    // Wiped after the run whatever its outcome, so the export handed to gpg is not left in memory
    // even when gpg failed or timed out.
    secureZero(options.standardInput);
    return result;
}

bool TessarilVault::backupSshKeys()
{
    if (!requireMounted())
        return false;
    // Its result is not checked here; vaultFolder below makes the missing levels and reports a
    // folder it could not make.
    ensureVaultDirs();
    QString why;
    const PrivateFiles::Folder target = vaultFolder(QStringLiteral("ssh"), &why);
    if (!target.isValid()) {
        Q_EMIT vaultError(QStringLiteral("SSH backup failed: ") + why);
        return false;
    }
    const QDir source(sshFolder());
    int count = 0;
    int failed = 0;
    // Hidden files are included. QDir::Files also lists links to files, and copyIntoVault reads
    // through them.
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden, QDir::Unsorted)) {
        if (name == QLatin1String("known_hosts_old"))
            continue;
        if (copyIntoVault(source.filePath(name), target, name, &why)) {
            ++count;
        } else {
            ++failed;
            tellNotWritten(target, QStringLiteral("ssh/") + name, name, why);
        }
    }
    // Checked before the failure count: a folder that was swapped or detached is the one reason
    // reported, whatever the copies above counted.
    if (!stillInPlace(target, QStringLiteral("ssh"), count))
        return false;
    if (failed > 0) {
        Q_EMIT vaultError(QStringLiteral("SSH backup failed: %1 of %2 files not copied.").arg(failed).arg(failed + count));
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("SSH backup: %1 files copied to vault.").arg(count));
    // Success needs at least one copy: an empty ~/.ssh logs 0 files and returns false.
    return count > 0;
}

bool TessarilVault::restoreSshKeys()
{
    if (!requireMounted())
        return false;
    // Read through the vault's own folder, as backups write: a link planted
    // in the vault (at "ssh" or at a key's name) cannot hand the restore a
    // file from elsewhere.
    QString why;
    bool missing = false;
    const PrivateFiles::Folder source = vaultFolderToRead(QStringLiteral("ssh"), &why, &missing);
    // A missing "ssh" folder is not told here; only a folder that is there but could not be opened
    // stops the restore.
    if (!source.isValid() && !missing) {
        Q_EMIT vaultError(QStringLiteral("SSH restore failed: ") + why);
        return false;
    }
    QStringList names;
    for (const PrivateFiles::Folder::Entry& entry : source.entries()) {
        // Subfolders and hidden names are skipped. Links stay in the list, so openFile refuses
        // them and each refusal is told by name.
        if (entry.kind != PrivateFiles::Folder::Kind::Folder && !entry.name.startsWith(QLatin1Char('.')))
            names << entry.name;
    }
    // Sorted, so items are tried and logged in name order.
    names.sort();

    const QString targetPath = sshFolder();
    PrivateFiles::Folder target;
    // ~/.ssh is made private, and made when missing, before it is opened; if either step fails,
    // the restore stops with that reason.
    if (PrivateFiles::makePrivateDir(targetPath, &why))
        target = PrivateFiles::Folder::open(targetPath, &why);
    if (!target.isValid()) {
        Q_EMIT vaultError(QStringLiteral("SSH restore failed: ") + why);
        return false;
    }

    QStringList restored;
    QStringList inPlace;
    int failed = 0;
    for (const QString& name : names) {
        const QString item = QStringLiteral("ssh/") + name;
        // at is used only for comparing and for messages; the write itself goes through target by
        // name.
        const QString at = targetPath + QLatin1Char('/') + name;
        QFile in;
        if (!source.openFile(name, in, &why)) {
            ++failed;
            tellNotRestored(item, why);
            continue;
        }
        // A file of the user's is never replaced; the same key already there
        // is as good as restored. The user's name is read through any link
        // on it (a dotfile manager's), as the backup read it; the link stays.
        if (target.holds(name)) {
            QString unreadable;
            if (const std::optional<bool> same = sameAsUsers(in, at, &unreadable); !same) {
                ++failed;
                tellNotRestored(item, QStringLiteral("%1 is there already and cannot be read (%2); it was left as it is")
                                          .arg(at, unreadable));
            } else if (*same) {
                inPlace << name;
            } else {
                ++failed;
                tellNotRestored(item, QStringLiteral("%1 is there already and differs; it was left as it is").arg(at));
            }
            continue;
        }
        bool taken = false;
        // Example: "id_ed25519.pub" is created readable by group and others, "id_ed25519" by its
        // owner only.
        const auto mode = name.endsWith(QLatin1String(".pub")) ? kPublic : kOwnerOnly;
        // createNew makes a new file only; taken reports that a file of that name came into being
        // between the holds check and this call.
        if (target.createNew(name, in, mode, &why, &taken)) {
            restored << name;
            continue;
        }
        ++failed;
        tellNotRestored(item, taken ? QStringLiteral("%1 appeared while it was copied; it was left as it is").arg(at)
                                    : why);
    }

    if (!restored.isEmpty())
        Q_EMIT vaultLog(QStringLiteral("Restored to %1: %2").arg(targetPath, restored.join(QStringLiteral(", "))));
    if (!inPlace.isEmpty())
        Q_EMIT vaultLog(QStringLiteral("Already in %1, the same as in the vault: %2")
                            .arg(targetPath, inPlace.join(QStringLiteral(", "))));
    if (failed > 0) {
        // Failures are counted against every name found, so 1 failure among 4 names reads "1 of 4
        // files not restored", however many of the others were already in place.
        Q_EMIT vaultError(QStringLiteral("SSH restore failed: %1 of %2 files not restored.").arg(failed).arg(names.size()));
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("SSH restore: %1 files restored.").arg(restored.size()));
    // Files already in place do not count: a vault whose every key is already in ~/.ssh returns
    // false without an error.
    return !restored.isEmpty();
}

bool TessarilVault::backupGpgKeyring()
{
    if (!requireMounted())
        return false;
    // If ensureVaultDirs could not lay out "gpg", vaultFolder's own check below reports it.
    ensureVaultDirs();
    // Opened, and checked, before gpg runs: the exports go into this very
    // folder, whatever its name leads to by the time they are done.
    QString why;
    const PrivateFiles::Folder folder = vaultFolder(QStringLiteral("gpg"), &why);
    if (!folder.isValid()) {
        Q_EMIT vaultError(QStringLiteral("GPG backup failed: ") + why);
        return false;
    }
    const struct {
        QStringList args;
        int timeoutMs;
        QString file;
    } exports[] = {
        {{QStringLiteral("--armor"), QStringLiteral("--export-secret-keys")}, gpgSecretTimeoutMs, kSecretKeys},
        {{QStringLiteral("--armor"), QStringLiteral("--export")}, gpgPublicTimeoutMs, kPublicKeys},
        {{QStringLiteral("--export-ownertrust")}, gpgTrustTimeoutMs, kOwnerTrust},
    };
    QList<ToolRunner::Result> results;
    // All three exports run before anything is written, each with its own time limit; results[i]
    // belongs to exports[i] in the loop below.
    for (const auto& e : exports)
        results << runGpg(e.args, e.timeoutMs);
    int count = 0;
    int failed = 0;
    // Each export ends one of three ways. A failed run is told and leaves any earlier copy in
    // place, an empty output is skipped without counting as saved or failed, and a non-empty one
    // replaces the file as a whole.
    for (qsizetype i = 0; i < results.size(); ++i) {
        ToolRunner::Result& result = results[i];
        const QString& file = exports[i].file;
        // What a gpg that failed or was cut off printed may be half an
        // export: it must not replace a whole one from an earlier backup.
        if (!result.succeeded()) {
            ++failed;
            tellNotWritten(folder, QStringLiteral("gpg/") + file, file, runFailure(QStringLiteral("gpg"), result));
        } else if (!result.stdOut.isEmpty()) {
            if (folder.replace(file, result.stdOut, &why)) {
                ++count;
            } else {
                ++failed;
                tellNotWritten(folder, QStringLiteral("gpg/") + file, file, why);
            }
        }
        // Wiped after each export, written or not, because the secret-key export is held here in
        // clear.
        secureZero(result.stdOut);
    }
    if (!stillInPlace(folder, QStringLiteral("gpg"), count))
        return false;
    if (failed > 0) {
        Q_EMIT vaultError(QStringLiteral("GPG backup failed: %1 of %2 exports not saved.").arg(failed).arg(results.size()));
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("GPG backup: %1 exports saved to vault.").arg(count));
    // Example: with the secret-key export empty and the other two saved, count is 2 and the backup
    // succeeds.
    return count != 0;
}

bool TessarilVault::restoreGpgKeyring()
{
    if (!requireMounted())
        return false;
    QString why;
    bool missing = false;
    const PrivateFiles::Folder folder = vaultFolderToRead(QStringLiteral("gpg"), &why, &missing);
    // A missing "gpg" folder goes on to the loop instead of being told as a failure.
    if (!folder.isValid() && !missing) {
        Q_EMIT vaultError(QStringLiteral("GPG restore failed: ") + why);
        return false;
    }
    enum class Kind { SecretKeys, PublicKeys, OwnerTrust };
    const struct {
        QString option;
        QString file;
        int timeoutMs;
        Kind kind;
    } imports[] = {
        {QStringLiteral("--import"), kSecretKeys, gpgSecretTimeoutMs, Kind::SecretKeys},
        {QStringLiteral("--import"), kPublicKeys, gpgPublicTimeoutMs, Kind::PublicKeys},
        {QStringLiteral("--import-ownertrust"), kOwnerTrust, gpgTrustTimeoutMs, Kind::OwnerTrust},
    };
    int count = 0;
    int failed = 0;
    int attempted = 0;
    for (const auto& i : imports) {
        // A file the vault lacks is skipped and not counted in attempted, so a vault holding only
        // the public-key export reports against 1 import.
        if (!folder.holds(i.file))
            continue;
        ++attempted;
        const QString item = QStringLiteral("gpg/") + i.file;
        // gpg is given the export on its standard input, read through the
        // vault's own folder, never a path it would open itself.
        QFile in;
        QByteArray data;
        if (folder.openFile(i.file, in, &why)) {
            data = in.readAll();
            if (in.error() != QFileDevice::NoError)
                why = in.errorString();
        }
        // Covers both a file that would not open, with openFile's reason, and a read that broke
        // off, with the file's error.
        if (!in.isOpen() || in.error() != QFileDevice::NoError) {
            secureZero(data);
            ++failed;
            tellNotRestored(item, why);
            continue;
        }
        // Counted now, because runGpg moves data into gpg's input and wipes it.
        const int entries = i.kind == Kind::OwnerTrust ? trustEntries(data) : 0;
        // --status-fd 1 puts gpg's machine-readable status lines on standard output, which
        // judgeKeyImport parses.
        const ToolRunner::Result result = runGpg({QStringLiteral("--status-fd"), QStringLiteral("1"), i.option},
                                                 i.timeoutMs, &data);
        const ImportOutcome outcome = i.kind == Kind::OwnerTrust
            ? judgeTrustImport(result, entries)
            : judgeKeyImport(result, i.kind == Kind::SecretKeys);
        if (!outcome.restored.isEmpty())
            Q_EMIT vaultLog(QStringLiteral("Restored from %1: %2").arg(item, outcome.restored));
        if (outcome.complete) {
            ++count;
        } else {
            ++failed;
            tellNotRestored(item, outcome.reason);
        }
    }
    if (failed > 0) {
        // The count is over the imports attempted, not over all three kinds.
        Q_EMIT vaultError(
            QStringLiteral("GPG restore failed: %1 of %2 imports not completed.").arg(failed).arg(attempted));
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("GPG restore: %1 imports completed.").arg(count));
    return count != 0;
}

bool TessarilVault::backupCertificates(const QList<QString>& paths)
{
    if (!requireMounted())
        return false;
    ensureVaultDirs();
    QString why;
    const PrivateFiles::Folder folder = vaultFolder(QStringLiteral("certificates"), &why);
    if (!folder.isValid()) {
        Q_EMIT vaultError(QStringLiteral("Certificates backup failed: ") + why);
        return false;
    }
    int count = 0;
    int failed = 0;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        // A path with no file-name part, such as one ending in a slash, is counted as failed
        // without any copy being tried.
        if (!name.isEmpty() && copyIntoVault(path, folder, name, &why)) {
            ++count;
            continue;
        }
        ++failed;
        if (name.isEmpty())
            Q_EMIT vaultError(QStringLiteral("%1 not backed up: not a file name").arg(path));
        else
            tellNotWritten(folder, QStringLiteral("certificates/") + name, name, why);
    }
    if (!stillInPlace(folder, QStringLiteral("certificates"), count))
        return false;
    // Failures are counted against every path given, the nameless ones included.
    if (failed > 0) {
        Q_EMIT vaultError(
            QStringLiteral("Certificates backup failed: %1 of %2 files not copied.").arg(failed).arg(paths.size()));
        return false;
    }
    Q_EMIT vaultLog(QStringLiteral("Certificates: %1 files backed up.").arg(count));
    return count > 0;
}

bool TessarilVault::storeFile(const QString& sourcePath, const QString& category)
{
    if (!requireMounted())
        return false;
    // Only ".." is refused in category; its levels are left to vaultFolder, which makes the
    // missing ones and refuses a link.
    if (category.contains(QLatin1String(".."))) {
        Q_EMIT vaultError(QStringLiteral("Invalid path."));
        return false;
    }
    const QString name = QFileInfo(sourcePath).fileName();
    if (!isPlainName(name)) {
        Q_EMIT vaultError(QStringLiteral("Invalid filename."));
        return false;
    }
    // Example: category "/passwords//lastpass/" and source "/tmp/export.csv" give the item
    // "passwords/lastpass/export.csv" for messages.
    const QString item = category.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'))
        + QLatin1Char('/') + name;
    QString why;
    const PrivateFiles::Folder folder = vaultFolder(category, &why);
    if (!folder.isValid()) {
        Q_EMIT vaultError(QStringLiteral("%1 not written: %2").arg(item, why));
        return false;
    }
    if (!copyIntoVault(sourcePath, folder, name, &why)) {
        tellNotWritten(folder, item, name, why);
        return false;
    }
    // Checked after the copy, with a count of 1, so a folder swapped meanwhile is told as written
    // to the one that stood there before.
    if (!stillInPlace(folder, category, 1))
        return false;
    Q_EMIT vaultLog(QStringLiteral("Stored: ") + name);
    return true;
}

bool TessarilVault::retrieveFile(const QString& fileName, const QString& destPath)
{
    if (!isMounted())
        return false;
    if (!isPlainName(fileName)) {
        Q_EMIT vaultError(QStringLiteral("Invalid filename."));
        return false;
    }
    QString why;
    // The first folder holding the name wins: an "id_rsa" in both "ssh" and "files" is taken from
    // "ssh". A missing folder is passed over, but any other failure to open one ends the search.
    for (const char* name : {"ssh", "gpg", "certificates", "cloud", "files"}) {
        const QString folderName = QLatin1String(name);
        const QString item = folderName + QLatin1Char('/') + fileName;
        bool missing = false;
        const PrivateFiles::Folder folder = vaultFolderToRead(folderName, &why, &missing);
        if (!folder.isValid()) {
            if (missing)
                continue;
            tellNotRestored(item, why);
            return false;
        }
        if (!folder.holds(fileName))
            continue;
        QFile in;
        if (!folder.openFile(fileName, in, &why)) {
            tellNotRestored(item, why);
            return false;
        }
        // The caller names the place; a file already there is not replaced.
        const QFileInfo dest(destPath);
        // The destination's folder must already exist and is not made; the copy is created
        // owner-only, whatever mode the vault's file has.
        const PrivateFiles::Folder target = PrivateFiles::Folder::open(dest.absolutePath(), &why);
        bool taken = false;
        if (!target.isValid() || !target.createNew(dest.fileName(), in, kOwnerOnly, &why, &taken)) {
            tellNotRestored(item, taken ? QStringLiteral("%1 is there already; it was left as it is").arg(destPath) : why);
            return false;
        }
        Q_EMIT vaultLog(QStringLiteral("Restored %1 to %2").arg(item, destPath));
        return true;
    }
    // Reached only when no searched folder held the name.
    tellNotRestored(fileName, QStringLiteral("the vault holds no file of that name"));
    return false;
}

QList<QString> TessarilVault::listFiles(const QString& category)
{
    if (!isMounted() || category.contains(QLatin1String("..")))
        return {};
    QString why;
    bool missing = false;
    // With an empty category this is the mount point itself, and its folders are then walked one
    // level down.
    const PrivateFiles::Folder base = vaultFolderToRead(category, &why, &missing);
    const auto visibleOf = [](const PrivateFiles::Folder& folder, PrivateFiles::Folder::Kind kind) {
        QList<QString> names;
        for (const PrivateFiles::Folder::Entry& entry : folder.entries()) {
            // Only entries of exactly the wanted kind count, so links are left out of both lists,
            // as are hidden names.
            if (entry.kind == kind && !entry.name.startsWith(QLatin1Char('.')))
                names << entry.name;
        }
        return names;
    };
    if (!category.isEmpty())
        return visibleOf(base, PrivateFiles::Folder::Kind::File);
    QList<QString> found;
    for (const QString& folder : visibleOf(base, PrivateFiles::Folder::Kind::Folder)) {
        // Opened with the two-argument openExisting, which takes no reason or missing flag, so a
        // failure to open here is not told.
        const PrivateFiles::Folder inner = PrivateFiles::Folder::openExisting(base.path(), folder);
        for (const QString& name : visibleOf(inner, PrivateFiles::Folder::Kind::File))
            found << folder + QLatin1Char('/') + name;
    }
    return found;
}
