/*
 * Drives the platform's hdiutil to create, attach and detach an encrypted sparse-bundle vault,
 * always attached at one fixed mount point under volumesRoot. vaultInfo records what this object
 * last did. mountPoint, isMounted and isWritable also look at the disk, so a volume found at the
 * fixed point counts even when another run attached it. Results go out as the vaultLog and
 * vaultError signals, and as vaultMounted or vaultUnmounted when the attached state changes. Pass
 * phrases reach hdiutil only on standard input and are wiped afterwards.
 */
#include "vault/TessarilVault.h"

#include "core/LogText.h"
#include "core/SecureZero.h"
#include "core/ToolRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Given to hdiutil as the volume name, and the last name of fixedMountPoint.
const QString kVolumeName = QStringLiteral("Tessaril Vault");
// Stripped from the path before create, because hdiutil appends ".sparsebundle" to the name it is
// given.
const QString kExtension = QStringLiteral(".qvimgv");
const QString kEncryption = QStringLiteral("AES-256");

// A folder, and not a link to one: a link at the mount point is no volume
// attached there, and following it would take the vault's files elsewhere.
bool isDir(const QString& path)
{
    // An empty path never counts as a folder, so a cleared mountPoint never passes for a mounted
    // one.
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace

TessarilVault::TessarilVault(QObject* parent)
    : QObject(parent)
{
}

QString TessarilVault::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/Ostrevan/OstrevanTessaril/vault.qvimgv");
}

QString TessarilVault::volumesRoot()
{
    // An empty or unset variable falls back to /Volumes; with the variable set to /tmp/v, the
    // fixed point becomes "/tmp/v/Tessaril Vault".
    const QString root = qEnvironmentVariable("OT_VOLUMES_ROOT");
    return root.isEmpty() ? QStringLiteral("/Volumes") : root;
}

QString TessarilVault::fixedMountPoint()
{
    return volumesRoot() + QLatin1Char('/') + kVolumeName;
}

bool TessarilVault::isVaultImage(const QString& path, QString* why)
{
    // Every refusal sets *why when a pointer was given, and returns false.
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QFileInfo info(path);
    const QString shown = LogText::escaped(path);
    if (!info.exists())
        return refuse(QStringLiteral("nothing is at %1.").arg(shown));
    if (!info.isDir())
        return refuse(QStringLiteral("%1 is a file; a vault is the disk-image bundle folder the vault was created as.")
                          .arg(shown));
    // hdiutil describes every bundle it makes in its Info.plist, an XML
    // property list a few hundred bytes long.
    QFile plist(path + QStringLiteral("/Info.plist"));
    const QFileInfo plistInfo(plist.fileName());
    // The description must be a regular file rather than a link, no larger than 64 KiB, and
    // openable; the size cap keeps readAll small.
    if (!plistInfo.isFile() || plistInfo.isSymLink() || plistInfo.size() > 65536 || !plist.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("%1 is a folder, not a vault: it holds no disk-image bundle description "
                                     "(Info.plist).")
                          .arg(shown));
    // Whitespace is allowed around the tags and their text; the regular expression is static, so
    // it is compiled only once.
    static const QRegularExpression bundleType(QStringLiteral(
        R"(<key>\s*diskimage-bundle-type\s*</key>\s*<string>\s*com\.apple\.diskimage\.sparsebundle\s*</string>)"));
    if (!bundleType.match(QString::fromUtf8(plist.readAll())).hasMatch())
        return refuse(QStringLiteral("%1 is a folder, not a vault: its Info.plist describes no sparse bundle.").arg(shown));
    return true;
}

// Timeouts come from the object's members. Any non-empty pass phrase goes to the tool followed by
// a newline, because -stdinpass reads it from standard input. An empty one sends no input at all.
ToolRunner::Result TessarilVault::runTool(const QStringList& args, const QString& passphrase)
{
    ToolRunner::Options options;
    options.startTimeoutMs = startTimeoutMs;
    options.finishTimeoutMs = finishTimeoutMs;
    // The only copy of the pass phrase's bytes this side of the tool: built in
    // place so that wiping it wipes the one buffer.
    if (!passphrase.isEmpty()) {
        options.standardInput = passphrase.toUtf8();
        options.standardInput.append('\n');
    }
    ToolRunner::Result result =
        ToolRunner::run(ToolRunner::findTool(QStringLiteral("hdiutil")), args, options);
    // Wiped whether the tool succeeded, failed or timed out.
    secureZero(options.standardInput);
    return result;
}

QString TessarilVault::failureText(const ToolRunner::Result& result)
{
    // A run that never finished is told as "hdiutil " plus the runner's reason; a finished one is
    // told by its trimmed standard error, which may be empty.
    if (!result.finished())
        return QStringLiteral("hdiutil ") + result.failure;
    return result.stdErrText().trimmed();
}

QString TessarilVault::runHdiutil(const QList<QString>& args, const QString& stdinData)
{
    // vaultError is emitted only for a failure that has text, and standard output is returned
    // either way.
    const ToolRunner::Result result = runTool(args, stdinData);
    if (!result.succeeded()) {
        const QString error = failureText(result);
        if (!error.isEmpty())
            Q_EMIT vaultError(error);
    }
    return result.stdOutText();
}

void TessarilVault::detach(const QString& mountPoint)
{
    // The result is not returned: callers judge a detach by whether the mount folder is still
    // there afterwards.
    runHdiutil({QStringLiteral("detach"), mountPoint, QStringLiteral("-force")}, QString());
}

bool TessarilVault::create(const QString& path, int sizeMB, const QString& password,
                           const QString& filesystem)
{
    if (QFileInfo::exists(path)) {
        Q_EMIT vaultError(QStringLiteral("Vault already exists: ") + path);
        return false;
    }
    // The parent folder is made first, so hdiutil has a place to write the bundle.
    QDir().mkpath(QFileInfo(path).absolutePath());
    Q_EMIT vaultLog(QStringLiteral("Creating %1MB encrypted vault: %2").arg(sizeMB).arg(path));

    // For ".../vault.qvimgv", hdiutil is given ".../vault" and writes ".../vault.sparsebundle",
    // which is later renamed to ".../vault.qvimgv".
    const QString target = path.endsWith(kExtension) ? path.chopped(kExtension.size()) : path;
    const QString bundle = target + QStringLiteral(".sparsebundle");
    // A bundle left by a failed or killed run is under a pass phrase nobody
    // knows; moving it onto the path would report a vault that cannot open.
    if (QFileInfo::exists(bundle)) {
        Q_EMIT vaultError(QStringLiteral("Vault creation failed: %1 already exists").arg(bundle));
        return false;
    }

    // The size goes in with an "m" suffix: a sizeMB of 512 becomes "512m".
    const ToolRunner::Result result = runTool(
        {QStringLiteral("create"), QStringLiteral("-size"), QString::number(sizeMB) + QLatin1Char('m'),
         QStringLiteral("-encryption"), kEncryption, QStringLiteral("-stdinpass"),
         QStringLiteral("-type"), QStringLiteral("SPARSEBUNDLE"), QStringLiteral("-fs"), filesystem,
         QStringLiteral("-volname"), kVolumeName, target},
        password);

    // Success needs both a clean exit and the bundle folder on disk; the reported error is cut to
    // 200 characters.
    if (!result.succeeded() || !isDir(bundle)) {
        QString error = result.finished() ? result.stdErrText() : failureText(result);
        if (error.trimmed().isEmpty())
            error = QStringLiteral("hdiutil made no image");
        Q_EMIT vaultError(QStringLiteral("Vault creation failed: ") + error.left(200));
        return false;
    }
    // If this rename fails, the bundle stays where hdiutil made it, and later creates refuse
    // because it exists.
    if (!QDir().rename(bundle, path)) {
        Q_EMIT vaultError(
            QStringLiteral("Vault creation failed: could not move %1 to %2").arg(bundle, path));
        return false;
    }
    // Only the creation details are recorded; the new vault is not attached yet.
    vaultInfo.path = path;
    vaultInfo.sizeMB = sizeMB;
    vaultInfo.encrypted = true;
    vaultInfo.encryption = kEncryption;
    vaultInfo.filesystem = filesystem;
    Q_EMIT vaultLog(QStringLiteral("Vault created: ") + path);
    return true;
}

bool TessarilVault::mount(const QString& path, const QString& password)
{
    if (!QFileInfo::exists(path)) {
        Q_EMIT vaultError(QStringLiteral("Vault not found: ") + path);
        return false;
    }
    const QString fixed = fixedMountPoint();
    // Anything already at the fixed point is detached first with -force, whoever attached it.
    if (isDir(fixed)) {
        Q_EMIT vaultLog(QStringLiteral("Detaching existing mount (may be read-only)..."));
        detach(fixed);
        // Whoever had attached it, the volume the pages were following is gone.
        if (!isDir(fixed)) {
            vaultInfo.mounted = false;
            vaultInfo.mountPoint.clear();
            Q_EMIT vaultUnmounted();
        }
    }
    Q_EMIT vaultLog(QStringLiteral("Mounting vault: ") + path);
    const ToolRunner::Result result =
        runTool({QStringLiteral("attach"), path, QStringLiteral("-stdinpass"), QStringLiteral("-nobrowse"),
                 QStringLiteral("-noverify"), QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"),
                 fixed},
                password);

    // A run that timed out or never started gets the runner's reason, then "Mount failed.".
    if (!result.finished()) {
        // An attach that was cut off may still have left a volume behind.
        if (isDir(fixed))
            detach(fixed);
        Q_EMIT vaultError(failureText(result));
        Q_EMIT vaultError(QStringLiteral("Mount failed."));
        return false;
    }
    // Any nonzero exit detaches whatever did appear at the fixed point, then reports the
    // pass-phrase message.
    if (result.exitCode != 0) {
        if (isDir(fixed))
            detach(fixed);
        Q_EMIT vaultError(QStringLiteral("Mount failed \u2014 check your password."));
        return false;
    }
    // A clean exit that left no folder at the fixed point still counts as a failure.
    if (!isDir(fixed)) {
        Q_EMIT vaultError(QStringLiteral("Mount failed."));
        return false;
    }
    vaultInfo.path = path;
    vaultInfo.mountPoint = fixed;
    vaultInfo.mounted = true;
    vaultInfo.encrypted = true;
    // The standard folders are made before vaultMounted is emitted, so listeners already find
    // them; the result is not checked here.
    ensureVaultDirs();
    Q_EMIT vaultLog(QStringLiteral("Vault mounted: ") + fixed);
    Q_EMIT vaultMounted(fixed);
    return true;
}

bool TessarilVault::unmount()
{
    // mountPoint may name the fixed point even when vaultInfo holds none, so a volume attached by
    // another run is detached too. With nothing there at all, unmount succeeds.
    const QString point = mountPoint();
    if (point.isEmpty())
        return true;
    Q_EMIT vaultLog(QStringLiteral("Unmounting vault..."));
    detach(point);
    // Success is judged by the folder being gone, not by hdiutil's exit.
    if (isDir(point)) {
        Q_EMIT vaultError(QStringLiteral("Unmount failed \u2014 volume may be in use."));
        return false;
    }
    vaultInfo.mounted = false;
    vaultInfo.mountPoint.clear();
    Q_EMIT vaultLog(QStringLiteral("Vault unmounted."));
    Q_EMIT vaultUnmounted();
    return true;
}

bool TessarilVault::ensureVaultDirs()
{
    if (!isMounted())
        return false;
    const QString root = mountPoint();
    // Made without following a link at any name; one found there is left
    // for the operation that would write into it to refuse.
    bool all = true;
    // The call comes before "&& all", so a failed folder does not stop the rest from being made.
    for (const char* folder : {"ssh", "gpg", "certificates", "cloud", "files"})
        all = PrivateFiles::Folder::openBelow(root, QLatin1String(folder)).isValid() && all;
    return all;
}

PrivateFiles::Folder TessarilVault::vaultFolder(const QString& relative, QString* why)
{
    // Without a mounted vault, an invalid folder is returned and *why says so.
    if (!isMounted()) {
        if (why)
            *why = QStringLiteral("Vault not mounted.");
        return {};
    }
    return PrivateFiles::Folder::openBelow(mountPoint(), relative, why);
}

void TessarilVault::tellNotWritten(const PrivateFiles::Folder& folder, const QString& item, const QString& name,
                                   const QString& reason)
{
    // Names the item and the reason. If a copy already exists under name, the message adds the
    // time it was saved, formatted "yyyy-MM-dd HH:mm".
    QString line = QStringLiteral("%1 not written: %2").arg(item, reason);
    // A reader must not take an older copy for the one just attempted.
    const QDateTime earlier = folder.modified(name);
    if (earlier.isValid())
        line += QStringLiteral(" \u2014 the vault keeps the earlier one, saved %1")
                    .arg(earlier.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    Q_EMIT vaultError(line);
}

QString TessarilVault::mountPoint() const
{
    // Prefers the recorded point while it is a real folder, then the fixed point, then the
    // recorded value, which may be empty or gone.
    if (isDir(vaultInfo.mountPoint))
        return vaultInfo.mountPoint;
    const QString fixed = fixedMountPoint();
    if (isDir(fixed))
        return fixed;
    return vaultInfo.mountPoint;
}

bool TessarilVault::isMounted() const
{
    // True as well when the fixed point exists without this object having attached it.
    if (vaultInfo.mounted && isDir(vaultInfo.mountPoint))
        return true;
    return isDir(fixedMountPoint());
}

bool TessarilVault::isWritable() const
{
    // A volume this object attached is taken as writable without a probe; any other is tested by
    // writing a new file at its root.
    if (vaultInfo.mounted)
        return true;
    const QString point = mountPoint();
    if (!isDir(point))
        return false;
    // The probe is a fresh file of its own: a link planted at a fixed name
    // would have its target emptied.
    return PrivateFiles::Folder::openBelow(point, QString()).canWrite();
}

bool TessarilVault::isCreated(const QString& path) const
{
    // Only checks that something exists at path; isVaultImage is the stricter test.
    return QFileInfo::exists(path);
}

VaultInfo TessarilVault::info() const
{
    // A copy of what this object recorded, which can lag the disk; mountPoint and isMounted look
    // at the disk itself.
    return vaultInfo;
}
