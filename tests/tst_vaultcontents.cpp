// What a mounted vault holds: the SSH folder and its restore, the GPG keyring
// (real gpg in a throwaway home, a scripted gpg for failures), certificates
// and the file store; and the "Key Backup" page with its keychain export
// through the security stand-in. A folder at the fixed mount point stands
// for a mounted vault, as a volume attached by someone else does.
#include "ui/vault/VaultTab.h"

#include "config/UserProfile.h"
#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "fido/FidoDeviceManager.h"
#include "vault/TessarilVault.h"
#include "vault/VaultAuthFile.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "GpgHome.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "VaultFixture.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

using Engine = VaultFixture::MountedFolder;

QString sshPath(const QString& name = {})
{
    return QDir::homePath() + "/.ssh" + (name.isEmpty() ? QString() : "/" + name);
}

} // namespace

class VaultContentsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void sshBackup_data();
    void sshBackup();
    void sshRestore();
    void sshRestoreItemNotRestored_data();
    void sshRestoreItemNotRestored();
    void sshRestoreThroughTheUsersLinks_data();
    void sshRestoreThroughTheUsersLinks();
    void sshRestoreOntoAFullDisk();
    void sshRestoreKeepsAFileThatAppears();
    void gpgPublicKeysOnly();
    void gpgFailedExportKeepsEarlier_data();
    void gpgFailedExportKeepsEarlier();
    void gpgRestore_data();
    void gpgRestore();
    void gpgFolderGoneDuringBackup_data();
    void gpgFolderGoneDuringBackup();
    void gpgRestoreWithoutFiles();
    void restoresReadOnlyTheVault_data();
    void restoresReadOnlyTheVault();
    void storeFileRefusals_data();
    void storeFileRefusals();
    void storeFileReplacesWhole();
    void certificatesShareAName();
    void listAndRetrieve();
    void nothingMounted();
    void plantedLinks_data();
    void plantedLinks();
    void mountPointIsALink_data();
    void mountPointIsALink();
    void fullDiskItemIsTold_data();
    void fullDiskItemIsTold();

    void pageFollowsMountState();
    void keychainExport_data();
    void keychainExport();
    void keychainNeedsAVault();
    void keychainExportOnAFullDisk();
    void storeFileFromPage();
    void restoreFailureToldOverThePage();

private:
    std::unique_ptr<TestHome> home;
};

void VaultContentsTest::sshBackup_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("copied");
    QTest::newRow("no ~/.ssh") << false << QStringList() << QStringList();
    QTest::newRow("empty ~/.ssh") << true << QStringList() << QStringList();
    QTest::newRow("keys, hidden file, old hosts") << true
                                                  << QStringList{"known_hosts", "known_hosts_old", ".hidden", "id_x",
                                                                 "id_x.pub", "sub/inner"}
                                                  << QStringList{".hidden", "id_x", "id_x.pub", "known_hosts"};
}

void VaultContentsTest::sshBackup()
{
    QFETCH(bool, folder);
    QFETCH(QStringList, files);
    QFETCH(QStringList, copied);
    if (folder)
        QVERIFY(QDir().mkpath(sshPath()));
    for (const QString& name : files)
        QVERIFY(writeFile(sshPath(name), name.toUtf8()));
    Engine e;
    QCOMPARE(e.vault.backupSshKeys(), !copied.isEmpty());
    QCOMPARE(e.lines, QStringList{QStringLiteral("SSH backup: %1 files copied to vault.").arg(copied.size())});
    QCOMPARE(sorted(QDir(e.in("ssh")).entryList(QDir::Files | QDir::Hidden)), copied);
    for (const QString& name : copied) {
        QCOMPARE(readFile(e.in("ssh/" + name)), name.toUtf8());
        QCOMPARE(permissionBits(e.in("ssh/" + name)), 0600);
    }
}

void VaultContentsTest::sshRestore()
{
    Engine e;
    for (const char* name : {".hidden", "id_x", "id_x.pub", "config"})
        QVERIFY(writeFile(e.in(QStringLiteral("ssh/") + name), QByteArray("vault ") + name));

    // No ~/.ssh yet: made owner-only; hidden files stay in the vault.
    QVERIFY(e.vault.restoreSshKeys());
    QCOMPARE(permissionBits(sshPath()), 0700);
    QCOMPARE(sorted(QDir(sshPath()).entryList(QDir::Files | QDir::Hidden)),
             QStringList({"config", "id_x", "id_x.pub"}));
    QCOMPARE(permissionBits(sshPath("id_x.pub")), 0644);
    QCOMPARE(permissionBits(sshPath("id_x")), 0600);
    QCOMPARE(permissionBits(sshPath("config")), 0600);
    QCOMPARE(readFile(sshPath("id_x")), QByteArray("vault id_x"));
    QCOMPARE(e.lines, QStringList({"Restored to " + sshPath() + ": config, id_x, id_x.pub",
                                   "SSH restore: 3 files restored."}));

    // Files already there with the vault's bytes are in place; one restored.
    e.lines.clear();
    QVERIFY(QFile::remove(sshPath("id_x")));
    QVERIFY(e.vault.restoreSshKeys());
    QCOMPARE(readFile(sshPath("id_x")), QByteArray("vault id_x"));
    QCOMPARE(e.lines, QStringList({"Restored to " + sshPath() + ": id_x",
                                   "Already in " + sshPath() + ", the same as in the vault: config, id_x.pub",
                                   "SSH restore: 1 files restored."}));
}

void VaultContentsTest::sshRestoreItemNotRestored_data()
{
    // The vault holds id_x and id_x.pub; something keeps id_x from coming
    // back, and the restore names it with its reason.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");   // %1: ~/.ssh/id_x
    QTest::newRow("unreadable vault file") << "mode 0000" << QString::fromLocal8Bit(std::strerror(EACCES));
    QTest::newRow("link to a key outside the vault") << "link" << "a link, not a file";
    QTest::newRow("pipe in the vault") << "pipe" << "not a regular file";
    QTest::newRow("another key of that name in ~/.ssh")
        << "differs" << "%1 is there already and differs; it was left as it is";
}

void VaultContentsTest::sshRestoreItemNotRestored()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    Engine e;
    QVERIFY(writeFile(e.in("ssh/id_x.pub"), "vault id_x.pub"));
    const QString key = e.in("ssh/id_x");
    const QString outside = home->path() + "/outside/id_x";
    QVERIFY(writeFile(outside, "a key from outside the vault"));
    if (setup == "link") {
        QVERIFY(QFile::link(outside, key));
    } else if (setup == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(key).constData(), 0600), 0);
    } else {
        QVERIFY(writeFile(key, "vault id_x"));
    }
    if (setup == "mode 0000")
        QVERIFY(QFile::setPermissions(key, {}));
    if (setup == "differs")
        QVERIFY(writeFile(sshPath("id_x"), "the user's own id_x"));

    bool restored = false;
    {
        // Root reads any file whatever its mode: not for this restore.
        VaultFixture::WithoutModeOverride asUser;
        if (!asUser.isActive())
            QSKIP(qPrintable("cannot read without the right to override file modes: " + asUser.errorString()));
        restored = e.vault.restoreSshKeys();
    }
    QVERIFY(!restored);
    QCOMPARE(e.lines, QStringList({"ERROR: ssh/id_x not restored: " + QString(reason).replace("%1", sshPath("id_x")),
                                   "Restored to " + sshPath() + ": id_x.pub",
                                   "ERROR: SSH restore failed: 1 of 2 files not restored."}));
    QCOMPARE(readFile(sshPath("id_x.pub")), QByteArray("vault id_x.pub"));
    if (setup == "differs")
        QCOMPARE(readFile(sshPath("id_x")), QByteArray("the user's own id_x"));
    else
        QVERIFY(!QFileInfo::exists(sshPath("id_x")));
    QCOMPARE(sorted(QDir(sshPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
             setup == "differs" ? QStringList({"id_x", "id_x.pub"}) : QStringList{"id_x.pub"});
}

void VaultContentsTest::sshRestoreThroughTheUsersLinks_data()
{
    // ~/.ssh/config is a link (a dotfile manager's) to a file of the user's
    // that holds these bytes; the vault's copy is "Host *\n". told: what the
    // restore says of config, %1 standing for ~/.ssh/config; empty: it is in
    // place, as the same file.
    QTest::addColumn<QByteArray>("linked");
    QTest::addColumn<QString>("told");
    QTest::newRow("link to the same bytes") << QByteArray("Host *\n") << QString();
    QTest::newRow("link to other bytes") << QByteArray("Host work\n")
                                         << "%1 is there already and differs; it was left as it is";
    QTest::newRow("link to nothing") << QByteArray()
                                     << "%1 is there already and cannot be read (it leads to no file); it was left as it is";
}

void VaultContentsTest::sshRestoreThroughTheUsersLinks()
{
    QFETCH(QByteArray, linked);
    QFETCH(QString, told);
    Engine e;
    QVERIFY(writeFile(e.in("ssh/config"), "Host *\n"));
    QVERIFY(writeFile(e.in("ssh/id_x.pub"), "vault id_x.pub"));
    const QString dotfile = home->path() + "/dotfiles/ssh_config";
    if (!linked.isEmpty())
        QVERIFY(writeFile(dotfile, linked));
    QVERIFY(QDir().mkpath(sshPath()));
    QVERIFY(QFile::link(dotfile, sshPath("config")));

    const bool restored = e.vault.restoreSshKeys();

    QCOMPARE(restored, told.isEmpty());
    QStringList lines{"Restored to " + sshPath() + ": id_x.pub"};
    if (told.isEmpty()) {
        lines << "Already in " + sshPath() + ", the same as in the vault: config" << "SSH restore: 1 files restored.";
    } else {
        lines.prepend("ERROR: ssh/config not restored: " + QString(told).replace("%1", sshPath("config")));
        lines << "ERROR: SSH restore failed: 1 of 2 files not restored.";
    }
    QCOMPARE(e.lines, lines);
    // The link stays, pointing where it did, and what it leads to is untouched.
    QCOMPARE(QFileInfo(sshPath("config")).symLinkTarget(), dotfile);
    if (!linked.isEmpty())
        QCOMPARE(readFile(dotfile), linked);
    else
        QVERIFY(!QFileInfo::exists(dotfile));
}

void VaultContentsTest::sshRestoreOntoAFullDisk()
{
    // ~/.ssh on a small file system filled to its last byte when the test
    // kit has one; else a limit on file sizes stands for a full disk.
    std::unique_ptr<QTemporaryDir> small = VaultFixture::smallVolumeFolder();
    const bool reallyFull = small != nullptr;
    if (reallyFull) {
        QVERIFY(QDir().mkpath(small->path() + "/ssh"));
        QVERIFY(QFile::link(small->path() + "/ssh", sshPath()));
    }
    const rlim_t limit = 50000;
    Engine e;
    QVERIFY(writeFile(e.in("ssh/id_small"), "small key"));
    QVERIFY(writeFile(e.in("ssh/id_big"), QByteArray(2 * limit, 'k')));
    if (reallyFull)
        QVERIFY(VaultFixture::fillUp(small->path()));

    bool restored = true;
    {
        std::unique_ptr<FileSizeLimit> diskFull;
        if (!reallyFull)
            diskFull = std::make_unique<FileSizeLimit>(limit);
        restored = e.vault.restoreSshKeys();
    }
    QVERIFY(!restored);
    const QString reason = QString::fromLocal8Bit(std::strerror(reallyFull ? ENOSPC : EFBIG));
    QStringList told{"ERROR: ssh/id_big not restored: " + reason};
    if (reallyFull)
        told << "ERROR: ssh/id_small not restored: " + reason;
    else
        told << "Restored to " + sshPath() + ": id_small";
    told << QStringLiteral("ERROR: SSH restore failed: %1 of 2 files not restored.").arg(reallyFull ? 2 : 1);
    QCOMPARE(e.lines, told);
    // Nothing cut is left in ~/.ssh under any name.
    QCOMPARE(QDir(sshPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             reallyFull ? QStringList() : QStringList{"id_small"});
}

void VaultContentsTest::sshRestoreKeepsAFileThatAppears()
{
    Engine e;
    QVERIFY(writeFile(e.in("ssh/id_x"), "vault id_x"));
    QVERIFY(QDir().mkpath(sshPath()));
    // Another program writes ~/.ssh/id_x while the restore copies the
    // vault's: its file stays, byte for byte.
    const QByteArray theirs("-----BEGIN OPENSSH PRIVATE KEY-----\nmade meanwhile\n");
    VaultFixture::OnFirstRead meanwhile(e.in("ssh/id_x"), [&] { writeFile(sshPath("id_x"), theirs); });
    if (!meanwhile.isActive())
        QSKIP(qPrintable("cannot hold a read to act during the copy: " + meanwhile.errorString()));

    QVERIFY(!e.vault.restoreSshKeys());
    QVERIFY(meanwhile.happened());
    QCOMPARE(readFile(sshPath("id_x")), theirs);
    QCOMPARE(e.lines, QStringList({"ERROR: ssh/id_x not restored: " + sshPath("id_x")
                                       + " appeared while it was copied; it was left as it is",
                                   "ERROR: SSH restore failed: 1 of 1 files not restored."}));
    QCOMPARE(QDir(sshPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"id_x"});
}

void VaultContentsTest::gpgPublicKeysOnly()
{
    GpgHome other(home->path() + "/other", false);
    const QString fpr = other.generateKey("Bo <bo@example.org>");
    QVERIFY2(!fpr.isEmpty(), qPrintable(other.errorString()));
    GpgHome gnupg;
    QVERIFY(gnupg.importKey(other.exportPublicKey(fpr)));
    QVERIFY(gnupg.gpg({"--import-ownertrust"}, fpr.toLatin1() + ":6:\n").succeeded());

    Engine e;
    QVERIFY(writeFile(e.in("gpg/secret-keys.asc"), "earlier secret keys"));
    QVERIFY(e.vault.backupGpgKeyring());
    QCOMPARE(e.lines, QStringList{"GPG backup: 2 exports saved to vault."});
    QCOMPARE(readFile(e.in("gpg/secret-keys.asc")), QByteArray("earlier secret keys"));
    QVERIFY(readFile(e.in("gpg/public-keys.asc")).startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    QVERIFY(readFile(e.in("gpg/ownertrust.txt")).contains(fpr.toLatin1() + ":6:"));
    QCOMPARE(permissionBits(e.in("gpg/public-keys.asc")), 0600);
    QCOMPARE(permissionBits(e.in("gpg/ownertrust.txt")), 0600);
}

void VaultContentsTest::gpgFailedExportKeepsEarlier_data()
{
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QString>("reason");
    QTest::newRow("exit 2 after partial output")
        << "printf -- '-----BEGIN PGP'; echo 'gpg: out of core' >&2; exit 2" << "gpg exited with code 2: gpg: out of core";
    QTest::newRow("past its time-out") << "printf -- '-----BEGIN PGP'; sleep 60" << "gpg timed out after 1500 ms";
}

void VaultContentsTest::gpgFailedExportKeepsEarlier()
{
    QFETCH(QString, hook);
    QFETCH(QString, reason);
    FakeTools tools;
    tools.install("gpg");
    tools.setHook("gpg", hook);
    Engine e;
    e.vault.gpgSecretTimeoutMs = e.vault.gpgPublicTimeoutMs = e.vault.gpgTrustTimeoutMs = 1500;
    const QStringList files{"secret-keys.asc", "public-keys.asc", "ownertrust.txt"};
    QStringList told;
    for (const QString& name : files) {
        QVERIFY(writeFile(e.in("gpg/" + name), "earlier " + name.toUtf8()));
        told << "ERROR: gpg/" + name + " not written: " + reason + VaultFixture::keptEarlier(e.in("gpg/" + name));
    }

    QVERIFY(!e.vault.backupGpgKeyring());
    QCOMPARE(tools.callCount("gpg"), 3);
    QCOMPARE(tools.arguments("gpg", 1), QStringList({"--armor", "--export-secret-keys"}));
    QCOMPARE(tools.arguments("gpg", 2), QStringList({"--armor", "--export"}));
    QCOMPARE(tools.arguments("gpg", 3), QStringList({"--export-ownertrust"}));
    // Each export that failed is told, with the earlier file it leaves; no
    // count passes for a success.
    QCOMPARE(e.lines, told << "ERROR: GPG backup failed: 3 of 3 exports not saved.");
    for (const QString& name : files)
        QCOMPARE(readFile(e.in("gpg/" + name)), "earlier " + name.toUtf8());
    QCOMPARE(sorted(QDir(e.in("gpg")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
             sorted(files));
}

void VaultContentsTest::gpgRestore_data()
{
    // The vault's gpg folder as a backup of Ann's key (and Bob's, whose
    // secret key is his alone) left it, then damaged; restored into an empty
    // keyring with the real gpg.
    QTest::addColumn<QString>("damage");
    QTest::newRow("whole export") << "";
    QTest::newRow("secret-key export cut in half") << "cut";
    QTest::newRow("secret-key export of public keys") << "public";
    QTest::newRow("one key's secret part missing") << "mixed";
}

void VaultContentsTest::gpgRestore()
{
    QFETCH(QString, damage);
    auto gnupg = std::make_unique<GpgHome>();
    const QString ann = gnupg->generateKey("Ann <ann@example.org>");
    QVERIFY2(!ann.isEmpty(), qPrintable(gnupg->errorString()));
    const QString bob = damage == "mixed" ? gnupg->generateKey("Bob <bob@example.org>") : QString();
    Engine e;
    QVERIFY(e.vault.backupGpgKeyring());
    QCOMPARE(e.lines.last(), QStringLiteral("GPG backup: 3 exports saved to vault."));
    const QString secretFile = e.in("gpg/secret-keys.asc");
    QVERIFY(readFile(secretFile).startsWith("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
    QCOMPARE(permissionBits(secretFile), 0600);
    if (damage == "cut") {
        const QByteArray whole = readFile(secretFile);
        QVERIFY(writeFile(secretFile, whole.left(whole.size() / 2)));
    } else if (damage == "public") {
        QVERIFY(writeFile(secretFile, gnupg->exportPublicKey(ann)));
    } else if (damage == "mixed") {
        QVERIFY(writeFile(secretFile, gnupg->gpg({"--armor", "--export-secret-keys", ann}).stdOut
                                          + gnupg->exportPublicKey(bob)));
    }

    // An empty home: the agent stopped, the keyring gone. gpgconf only asks
    // the agent to end, and it takes its own files away as it goes, so the
    // removal is tried until nothing is left to race with.
    const QString path = gnupg->path();
    gnupg.reset();
    QTRY_VERIFY(QDir(path).removeRecursively());
    gnupg = std::make_unique<GpgHome>();
    QVERIFY(!gnupg->listing().contains(ann));
    e.lines.clear();

    const bool restored = e.vault.restoreGpgKeyring();

    const QString annId = ann.right(16);
    const QString bobId = bob.right(16);
    const QString trustLine = QStringLiteral("Restored from gpg/ownertrust.txt: owner trust of %1 keys").arg(bob.isEmpty() ? 1 : 2);
    const QString publicLine =
        "Restored from gpg/public-keys.asc: public keys " + (bob.isEmpty() ? annId : annId + ", " + bobId);
    QStringList expected;
    if (damage.isEmpty()) {
        expected << "Restored from gpg/secret-keys.asc: secret keys " + annId << publicLine << trustLine
                 << "GPG restore: 3 imports completed.";
    } else if (damage == "cut") {
        // gpg's own words on the cut come after the prefix; checked below.
        expected << "ERROR: gpg/secret-keys.asc not restored: gpg exited with code 2: gpg: " << publicLine << trustLine
                 << "ERROR: GPG restore failed: 1 of 3 imports not completed.";
    } else if (damage == "public") {
        expected << "ERROR: gpg/secret-keys.asc not restored: it holds no secret key gpg could read" << publicLine
                 << trustLine << "ERROR: GPG restore failed: 1 of 3 imports not completed.";
    } else {
        expected << "Restored from gpg/secret-keys.asc: secret keys " + annId
                 << "ERROR: gpg/secret-keys.asc not restored: no secret part came in for " + bobId << publicLine
                 << trustLine << "ERROR: GPG restore failed: 1 of 3 imports not completed.";
    }
    QCOMPARE(e.lines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (damage == "cut" && i == 0) {
            // Not gpg's closing count: the line that says what went wrong.
            QVERIFY2(e.lines.at(0).startsWith(expected.at(0)) && !e.lines.at(0).contains("processed")
                         && !e.lines.at(0).contains("imported"),
                     qPrintable(e.lines.at(0)));
        } else {
            QCOMPARE(e.lines.at(i), expected.at(i));
        }
    }
    QCOMPARE(restored, damage.isEmpty());
    // gpg is the judge of what came back.
    QVERIFY(gnupg->listing().contains(ann));
    QCOMPARE(gnupg->listing(true).contains(ann), damage.isEmpty() || damage == "mixed");
    if (!bob.isEmpty())
        QVERIFY(!gnupg->listing(true).contains(bob));
}

void VaultContentsTest::gpgFolderGoneDuringBackup_data()
{
    QTest::addColumn<bool>("detached");
    QTest::newRow("folder swapped for a link") << false;
    QTest::newRow("vault detached") << true;
}

void VaultContentsTest::gpgFolderGoneDuringBackup()
{
    QFETCH(bool, detached);
    GpgHome gnupg;
    QVERIFY2(!gnupg.generateKey("Ann <ann@example.org>").isEmpty(), qPrintable(gnupg.errorString()));
    const QString outside = home->path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    Engine e;
    QVERIFY(QDir().mkpath(e.in("gpg")));
    // While gpg runs its first export, another program moves the vault's
    // gpg folder aside and puts a link to a folder outside in its place, or
    // the volume goes from under the mount point.
    FakeTools tools;
    tools.install("gpg", "gpg");
    tools.setHook("gpg",
                  detached ? QStringLiteral("rm -rf '%1'").arg(TessarilVault::fixedMountPoint())
                           : QStringLiteral("mv '%1' '%1.moved' && ln -s '%2' '%1'").arg(e.in("gpg"), outside),
                  1);

    QVERIFY(!e.vault.backupGpgKeyring());

    QCOMPARE(tools.callCount("gpg"), 3);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (detached) {
        // Nothing could be written, and the closing line says just that.
        const QString gone = QString::fromLocal8Bit(std::strerror(ENOENT));
        QCOMPARE(e.lines, QStringList({"ERROR: gpg/secret-keys.asc not written: " + gone,
                                       "ERROR: gpg/public-keys.asc not written: " + gone,
                                       "ERROR: gpg/ownertrust.txt not written: " + gone,
                                       "ERROR: The vault was detached while this ran: nothing was written to gpg."}));
        QVERIFY(!QFileInfo::exists(TessarilVault::fixedMountPoint()));
        return;
    }
    QVERIFY(QFileInfo(e.in("gpg")).isSymLink());
    // The exports went where the folder was when the backup began, inside
    // the vault; the swap is told.
    QVERIFY(readFile(e.in("gpg.moved/secret-keys.asc")).startsWith("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
    QCOMPARE(permissionBits(e.in("gpg.moved/secret-keys.asc")), 0600);
    QCOMPARE(sorted(QDir(e.in("gpg.moved")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)),
             QStringList({"ownertrust.txt", "public-keys.asc", "secret-keys.asc"}));
    QCOMPARE(e.lines, QStringList{"ERROR: gpg was replaced while this ran: what was written went to the folder that "
                                  "stood there before, not to what stands there now."});
}

void VaultContentsTest::gpgRestoreWithoutFiles()
{
    FakeTools tools;
    tools.install("gpg");
    Engine e;
    QVERIFY(!e.vault.restoreGpgKeyring());
    QCOMPARE(tools.callCount("gpg"), 0);
    QCOMPARE(e.lines, QStringList{"GPG restore: 0 imports completed."});
}

void VaultContentsTest::restoresReadOnlyTheVault_data()
{
    // A link planted in the vault, to something outside it that a restore
    // would gladly take: it is refused, never followed, and told.
    QTest::addColumn<QString>("restore");   // "ssh", "gpg", "cloud" or "file"
    QTest::addColumn<QString>("planted");   // the link's place in the vault
    QTest::addColumn<QString>("told");      // %1: the mount point
    QTest::addColumn<bool>("folder");       // the link points at a folder holding the item
    QTest::newRow("ssh folder") << "ssh" << "ssh" << "SSH restore failed: %1/ssh is a link, not a folder" << true;
    QTest::newRow("gpg folder") << "gpg" << "gpg" << "GPG restore failed: %1/gpg is a link, not a folder" << true;
    QTest::newRow("secret-key export") << "gpg" << "gpg/secret-keys.asc"
                                       << "gpg/secret-keys.asc not restored: a link, not a file" << false;
    QTest::newRow("credentials file") << "cloud" << "cloud/credentials.json"
                                      << "cloud/credentials.json not read: a link, not a file" << false;
    QTest::newRow("cloud folder") << "cloud" << "cloud" << "cloud/credentials.json not read: %1/cloud is a link, not a folder"
                                  << true;
    QTest::newRow("stored file") << "file" << "files/notes.txt" << "files/notes.txt not restored: a link, not a file"
                                 << false;
}

void VaultContentsTest::restoresReadOnlyTheVault()
{
    QFETCH(QString, restore);
    QFETCH(QString, planted);
    QFETCH(QString, told);
    QFETCH(bool, folder);
    // Outside the vault, what the restore would take: a key, an export of
    // a secret key, credentials, a file.
    const QString outside = home->path() + "/outside";
    const QString name = QFileInfo(planted).fileName();
    std::unique_ptr<GpgHome> gnupg;
    QString fpr;
    if (restore == "gpg") {
        GpgHome other(home->path() + "/other", false);
        fpr = other.generateKey("Eve <eve@example.org>");
        QVERIFY2(!fpr.isEmpty(), qPrintable(other.errorString()));
        QVERIFY(writeFile(outside + "/secret-keys.asc", other.gpg({"--armor", "--export-secret-keys", fpr}).stdOut));
        gnupg = std::make_unique<GpgHome>();
    } else if (restore == "ssh") {
        QVERIFY(writeFile(outside + "/id_x", "a key from outside the vault"));
    } else if (restore == "cloud") {
        QVERIFY(writeFile(outside + "/credentials.json", R"([{"provider": "aws", "profile": "planted"}])"));
    } else {
        QVERIFY(writeFile(outside + "/notes.txt", "notes from outside"));
    }
    Engine e;
    const QString at = e.in(planted);
    QVERIFY(QDir().mkpath(QFileInfo(at).path()));
    QVERIFY(QFile::link(folder ? outside : outside + "/" + name, at));

    bool done = false;
    const QString dest = home->path() + "/out/notes.txt";
    if (restore == "ssh") {
        done = e.vault.restoreSshKeys();
        QCOMPARE(QDir(sshPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    } else if (restore == "gpg") {
        done = e.vault.restoreGpgKeyring();
        QVERIFY(!gnupg->listing().contains(fpr));
    } else if (restore == "cloud") {
        done = !e.vault.loadCloudCredentials().isEmpty();
    } else {
        QVERIFY(QDir().mkpath(home->path() + "/out"));
        done = e.vault.retrieveFile("notes.txt", dest);
        QVERIFY(!QFileInfo::exists(dest));
    }
    QVERIFY(!done);
    QCOMPARE(e.lines.value(0), "ERROR: " + QString(told).replace("%1", TessarilVault::fixedMountPoint()));
    if (planted == "gpg/secret-keys.asc")
        QCOMPARE(e.lines.mid(1), QStringList{"ERROR: GPG restore failed: 1 of 1 imports not completed."});
    else
        QCOMPARE(e.lines.size(), 1);
}

void VaultContentsTest::storeFileRefusals_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("dots inside a folder name") << "a..b" << "x.csv" << "ERROR: Invalid path.";
    QTest::newRow("parent folder") << "../outside" << "x.csv" << "ERROR: Invalid path.";
    QTest::newRow("dots in the file name") << "files" << "x..csv" << "ERROR: Invalid filename.";
}

void VaultContentsTest::storeFileRefusals()
{
    QFETCH(QString, category);
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString source = home->path() + "/src/" + name;
    QVERIFY(writeFile(source, "data"));
    Engine e;
    QVERIFY(!e.vault.storeFile(source, category));
    QCOMPARE(e.lines, QStringList{error});
    QVERIFY(QDir(TessarilVault::fixedMountPoint()).isEmpty());
    QVERIFY(!QFileInfo::exists(TessarilVault::volumesRoot() + "/outside"));
}

void VaultContentsTest::storeFileReplacesWhole()
{
    const QString source = home->path() + "/exports/lp.csv";
    Engine e;
    const QString stored = e.in("passwords/lastpass/lp.csv");
    QVERIFY(writeFile(source, "first"));
    QVERIFY(e.vault.storeFile(source, "passwords/lastpass"));
    QVERIFY(writeFile(source, "second"));
    QVERIFY(e.vault.storeFile(source, "passwords/lastpass"));
    QCOMPARE(readFile(stored), QByteArray("second"));
    QCOMPARE(permissionBits(stored), 0600);
    QCOMPARE(e.lines, QStringList({"Stored: lp.csv", "Stored: lp.csv"}));

    // A copy that cannot be made leaves the stored one as it was, and says so.
    QVERIFY(QFile::remove(source));
    QVERIFY(!e.vault.storeFile(source, "passwords/lastpass"));
    QCOMPARE(readFile(stored), QByteArray("second"));
    QCOMPARE(QDir(e.in("passwords/lastpass")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"lp.csv"});
    QCOMPARE(e.lines.mid(2), QStringList{"ERROR: passwords/lastpass/lp.csv not written: " + source + ": no such file"
                                         + VaultFixture::keptEarlier(stored)});
}

void VaultContentsTest::certificatesShareAName()
{
    const QString first = home->path() + "/a/cert.pem";
    const QString second = home->path() + "/b/cert.pem";
    QVERIFY(writeFile(first, "first"));
    QVERIFY(writeFile(second, "second"));
    Engine e;
    QVERIFY(e.vault.backupCertificates({first, second}));
    QCOMPARE(e.lines, QStringList{"Certificates: 2 files backed up."});
    QCOMPARE(readFile(e.in("certificates/cert.pem")), QByteArray("second"));
    QCOMPARE(permissionBits(e.in("certificates/cert.pem")), 0600);

    // One file that is not there makes the backup a failure, told by name.
    e.lines.clear();
    const QString missing = home->path() + "/missing.pem";
    QVERIFY(!e.vault.backupCertificates({first, missing}));
    QCOMPARE(e.lines, QStringList({"ERROR: certificates/missing.pem not written: " + missing + ": no such file",
                                   "ERROR: Certificates backup failed: 1 of 2 files not copied."}));
    QCOMPARE(readFile(e.in("certificates/cert.pem")), QByteArray("first"));
}

void VaultContentsTest::listAndRetrieve()
{
    Engine e;
    QVERIFY(writeFile(e.in("ssh/a"), "a"));
    QVERIFY(writeFile(e.in("files/b"), "b"));
    QVERIFY(writeFile(e.in("files/.c"), "hidden"));
    QVERIFY(writeFile(e.in("top"), "top level"));
    QVERIFY(writeFile(e.in("ssh/deeper/d"), "deeper"));
    QVERIFY(writeFile(e.in(".hiddenfolder/e"), "e"));
    QCOMPARE(sorted(e.vault.listFiles("")), QStringList({"files/b", "ssh/a"}));
    QCOMPARE(e.vault.listFiles("files"), QStringList{"b"});
    QCOMPARE(e.vault.listFiles("nothing"), QStringList());

    const QString dest = home->path() + "/out/a";
    QVERIFY(QDir().mkpath(home->path() + "/out"));
    QVERIFY(e.vault.retrieveFile("a", dest));
    QCOMPARE(readFile(dest), QByteArray("a"));
    QCOMPARE(permissionBits(dest), 0600);
    QVERIFY(!e.vault.retrieveFile("nothing", home->path() + "/out/nothing"));
    QVERIFY(!QFileInfo::exists(home->path() + "/out/nothing"));

    // A file of the user's at the place named is never replaced.
    QVERIFY(writeFile(dest, "the user's a"));
    QVERIFY(!e.vault.retrieveFile("a", dest));
    QCOMPARE(readFile(dest), QByteArray("the user's a"));

    // "ssh/../top" names a file outside the vault folders.
    const QString other = home->path() + "/out/top";
    QVERIFY(!e.vault.retrieveFile("../top", other));
    QVERIFY(!QFileInfo::exists(other));
    QCOMPARE(e.lines, QStringList({"Restored ssh/a to " + dest, "ERROR: nothing not restored: the vault holds no file of that name",
                                   "ERROR: ssh/a not restored: " + dest + " is there already; it was left as it is",
                                   "ERROR: Invalid filename."}));
    QCOMPARE(QDir(home->path() + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"a"});
}

void VaultContentsTest::nothingMounted()
{
    FakeTools tools;
    tools.install("gpg");
    const QString source = home->path() + "/x.txt";
    QVERIFY(writeFile(source, "x"));
    QVERIFY(writeFile(sshPath("id_x"), "key"));
    Engine e(false);
    QVERIFY(!e.vault.backupSshKeys());
    QVERIFY(!e.vault.restoreSshKeys());
    QVERIFY(!e.vault.backupGpgKeyring());
    QVERIFY(!e.vault.restoreGpgKeyring());
    QVERIFY(!e.vault.backupCertificates({source}));
    QVERIFY(!e.vault.storeFile(source, "files"));
    QCOMPARE(e.lines, QStringList(6, QStringLiteral("ERROR: Vault not mounted.")));
    QVERIFY(!e.vault.retrieveFile("x.txt", home->path() + "/y.txt"));
    QCOMPARE(e.vault.listFiles(""), QStringList());
    QCOMPARE(e.lines.size(), 6);
    QCOMPARE(tools.callCount("gpg"), 0);
    QVERIFY(!QFileInfo::exists(TessarilVault::volumesRoot()));
}

void VaultContentsTest::plantedLinks_data()
{
    // What writes: "gpg", "cloud", "ssh", "store", "certificates" or "side"
    // (the side file beside the image). Planted: the name taken by a link
    // (in the vault), pointing at nothing, at a file or at a folder outside.
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("pointsAt");
    QTest::addColumn<QByteArray>("secret");
    const QByteArray gpgSecret("-----BEGIN PGP PRIVATE KEY BLOCK-----");
    for (const char* pointsAt : {"nothing", "file"}) {
        const QString at = QLatin1String(pointsAt);
        QTest::addRow("secret-key export, link to %s", pointsAt) << "gpg" << "gpg/secret-keys.asc" << at << gpgSecret;
        QTest::addRow("credentials, link to %s", pointsAt)
            << "cloud" << "cloud/credentials.json" << at << QByteArray("s3cr3t-value");
        QTest::addRow("SSH key copy, link to %s", pointsAt) << "ssh" << "ssh/id_x" << at << QByteArray("PRIVATE KEY x");
        QTest::addRow("side file, link to %s", pointsAt) << "side" << "" << at << QByteArray("k3y");
    }
    QTest::newRow("gpg folder") << "gpg" << "gpg" << "folder" << gpgSecret;
    QTest::newRow("cloud folder") << "cloud" << "cloud" << "folder" << QByteArray("s3cr3t-value");
    QTest::newRow("ssh folder") << "ssh" << "ssh" << "folder" << QByteArray("PRIVATE KEY x");
    QTest::newRow("files folder") << "store" << "files" << "folder" << QByteArray("secret notes");
    QTest::newRow("outer level of a category") << "store" << "passwords" << "folder" << QByteArray("secret notes");
    QTest::newRow("certificates folder") << "certificates" << "certificates" << "folder" << QByteArray("secret notes");
}

void VaultContentsTest::plantedLinks()
{
    QFETCH(QString, write);
    QFETCH(QString, planted);
    QFETCH(QString, pointsAt);
    QFETCH(QByteArray, secret);
    const QString outside = home->path() + "/outside/" + pointsAt;
    if (pointsAt == "file")
        QVERIFY(writeFile(outside, "outside data"));
    else if (pointsAt == "folder")
        QVERIFY(QDir().mkpath(outside));
    std::unique_ptr<GpgHome> gnupg;
    if (write == "gpg" && pointsAt != "folder") {
        gnupg = std::make_unique<GpgHome>();
        QVERIFY2(!gnupg->generateKey("Ann <ann@example.org>").isEmpty(), qPrintable(gnupg->errorString()));
    }
    const QString source = home->path() + "/src/notes.txt";
    QVERIFY(writeFile(source, "secret notes"));
    QVERIFY(writeFile(sshPath("id_x"), "PRIVATE KEY x"));
    Engine e;
    const QString image = home->path() + "/vaults/v.qvimgv";
    const QString at = write == "side" ? VaultAuthFile::pathFor(image) : e.in(planted);
    QVERIFY(QDir().mkpath(QFileInfo(at).path()));
    QVERIFY(QFile::link(outside, at));

    bool written = false;
    QString inside = at;
    if (write == "gpg") {
        written = e.vault.backupGpgKeyring();
        inside = e.in("gpg/secret-keys.asc");
    } else if (write == "cloud") {
        written = e.vault.saveCloudCredential({"aws", "default", "1234", "AKIA1", "s3cr3t-value", "us-east-1", {}, {}});
        inside = e.in("cloud/credentials.json");
    } else if (write == "ssh") {
        written = e.vault.backupSshKeys();
        inside = e.in("ssh/id_x");
    } else if (write == "store") {
        written = e.vault.storeFile(source, planted == "passwords" ? "passwords/lastpass" : planted);
    } else if (write == "certificates") {
        written = e.vault.backupCertificates({source});
    } else {
        written = VaultAuthFile::write(image, {{"type", "piv-touch"}, {"wrapped", false}, {"wrapped_key", "k3y"}});
    }

    if (pointsAt == "folder") {
        QVERIFY(!written);
        const QString refusal = at + " is a link, not a folder";
        const QMap<QString, QString> told{{"gpg", "GPG backup failed: " + refusal},
                                          {"cloud", "cloud/credentials.json not written: " + refusal},
                                          {"ssh", "SSH backup failed: " + refusal},
                                          {"store", QString(planted == "passwords" ? "passwords/lastpass" : planted)
                                                        + "/notes.txt not written: " + refusal},
                                          {"certificates", "Certificates backup failed: " + refusal}};
        QCOMPARE(e.lines, QStringList{"ERROR: " + told.value(write)});
        QVERIFY(QDir(outside).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        return;
    }
    QVERIFY2(written, qPrintable(e.lines.join('\n')));
    // The link gave way to a file of the vault's own, and nothing reached
    // where it pointed.
    const QFileInfo file(inside);
    QVERIFY(!file.isSymLink());
    QVERIFY(file.isFile());
    QCOMPARE(permissionBits(inside), 0600);
    QVERIFY(readFile(inside).contains(secret));
    if (pointsAt == "file")
        QCOMPARE(readFile(outside), QByteArray("outside data"));
    else
        QVERIFY(!QFileInfo::exists(outside));
    QCOMPARE(QDir(QFileInfo(outside).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             pointsAt == "file" ? QStringList{"file"} : QStringList());
}

void VaultContentsTest::mountPointIsALink_data()
{
    QTest::addColumn<bool>("mountedFirst");
    QTest::newRow("link in place of any volume") << false;
    QTest::newRow("volume swapped for a link after the mount") << true;
}

void VaultContentsTest::mountPointIsALink()
{
    QFETCH(bool, mountedFirst);
    FakeTools tools;
    VaultFixture::installHdiutil(tools);
    const QString outside = home->path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    const QString source = home->path() + "/notes.txt";
    QVERIFY(writeFile(source, "secret notes"));
    Engine e(false);
    const QString point = TessarilVault::fixedMountPoint();
    QVERIFY(QDir().mkpath(TessarilVault::volumesRoot()));
    if (mountedFirst) {
        QVERIFY(VaultFixture::makeAndMount(e.vault, home->path() + "/v.qvimgv", "pass phrase 123"));
        QVERIFY(QDir().rename(point, point + " aside"));
    }
    QVERIFY(QFile::link(outside, point));
    e.lines.clear();

    // Nothing is mounted there as far as the engine goes: nothing is
    // written, through the link or otherwise.
    QVERIFY(!e.vault.isMounted());
    // The engine takes a vault it attached for writable without a probe;
    // the probe of any other makes no file through the link.
    QCOMPARE(e.vault.isWritable(), mountedFirst);
    QVERIFY(!e.vault.storeFile(source, "files"));
    QVERIFY(!e.vault.backupGpgKeyring());
    QVERIFY(!e.vault.saveCloudCredential({"aws", "default", "1", "AKIA1", "s3cr3t", {}, {}, {}}));
    QCOMPARE(e.lines, QStringList(3, QStringLiteral("ERROR: Vault not mounted.")));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void VaultContentsTest::fullDiskItemIsTold_data()
{
    // What is written into a vault that cannot take one of its items (a
    // limit on file sizes stands for a full disk: the system's reason is
    // "File too large" rather than "No space left on device").
    QTest::addColumn<QString>("kind");
    QTest::newRow("SSH backup") << "ssh";
    QTest::newRow("GPG backup") << "gpg";
    QTest::newRow("certificates") << "certificates";
    QTest::newRow("stored file") << "store";
    QTest::newRow("cloud credential") << "cloud";
}

void VaultContentsTest::fullDiskItemIsTold()
{
    QFETCH(QString, kind);
    // OT_TEST_SMALL_VOLUME may name an empty small file system (a tmpfs):
    // the vault is then attached there and the disk is filled for real.
    std::unique_ptr<QTemporaryDir> volume = VaultFixture::smallVolumeFolder();
    std::unique_ptr<ScopedEnv> volumesRoot;
    if (volume)
        volumesRoot = std::make_unique<ScopedEnv>("OT_VOLUMES_ROOT", QFile::encodeName(volume->path()));
    const bool reallyFull = volume != nullptr;
    const QString reason = QString::fromLocal8Bit(std::strerror(reallyFull ? ENOSPC : EFBIG));
    rlim_t limit = 50000;
    const QByteArray big(2 * limit, 'k');
    std::unique_ptr<GpgHome> gnupg;
    Engine e;
    // The item that cannot be written, in the vault; an earlier one stays.
    QString item;
    QString successLine;
    QString summary;
    if (kind == "ssh") {
        QVERIFY(writeFile(sshPath("id_small"), "small key"));
        QVERIFY(writeFile(sshPath("id_big"), big));
        item = "ssh/id_big";
        successLine = "SSH backup:";
        summary = QStringLiteral("SSH backup failed: %1 of 2 files not copied.").arg(reallyFull ? 2 : 1);
    } else if (kind == "gpg") {
        gnupg = std::make_unique<GpgHome>();
        const QString fpr = gnupg->generateKey("Ann <ann@example.org>", "rsa2048");
        QVERIFY2(!fpr.isEmpty(), qPrintable(gnupg->errorString()));
        // Room for the public keys, not for the secret ones.
        const qsizetype publicSize = gnupg->gpg({"--armor", "--export"}).stdOut.size();
        const qsizetype secretSize = gnupg->gpg({"--armor", "--export-secret-keys"}).stdOut.size();
        QVERIFY(publicSize > 0 && secretSize > publicSize);
        limit = rlim_t(publicSize + secretSize) / 2;
        item = "gpg/secret-keys.asc";
        successLine = "GPG backup:";
        summary = QStringLiteral("GPG backup failed: %1 of 3 exports not saved.").arg(reallyFull ? 3 : 1);
    } else if (kind == "certificates" || kind == "store") {
        QVERIFY(writeFile(home->path() + "/src/big.p12", big));
        item = (kind == "store" ? "files" : "certificates") + QStringLiteral("/big.p12");
        successLine = kind == "store" ? "Stored:" : "Certificates:";
        if (kind == "certificates")
            summary = QStringLiteral("Certificates backup failed: 1 of 1 files not copied.");
    } else {
        item = "cloud/credentials.json";
        successLine = "Cloud credential saved:";
    }
    // A credentials file must hold a list to be added to.
    const QByteArray earlier = kind == "cloud" ? QByteArray("[]") : QByteArray("earlier copy");
    QVERIFY(writeFile(e.in(item), earlier));
    const QString kept = VaultFixture::keptEarlier(e.in(item));
    if (reallyFull)
        QVERIFY(VaultFixture::fillUp(volume->path()));

    bool done = true;
    {
        std::unique_ptr<FileSizeLimit> diskFull;
        if (!reallyFull)
            diskFull = std::make_unique<FileSizeLimit>(limit);
        if (kind == "ssh")
            done = e.vault.backupSshKeys();
        else if (kind == "gpg")
            done = e.vault.backupGpgKeyring();
        else if (kind == "certificates")
            done = e.vault.backupCertificates({home->path() + "/src/big.p12"});
        else if (kind == "store")
            done = e.vault.storeFile(home->path() + "/src/big.p12", "files");
        else
            done = e.vault.saveCloudCredential({"aws", "default", "1", "AKIA1", QString::fromLatin1(big), {}, {}, {}});
    }

    QVERIFY(!done);
    const QString told = "ERROR: " + item + " not written: " + reason + kept;
    QVERIFY2(e.lines.contains(told), qPrintable(e.lines.join('\n')));
    for (const QString& line : e.lines)
        QVERIFY2(!line.startsWith(successLine), qPrintable(line));
    QCOMPARE(e.lines.last(), summary.isEmpty() ? told : "ERROR: " + summary);
    // The earlier copy is whole, and nothing cut is left beside it.
    QCOMPARE(readFile(e.in(item)), earlier);
    const QDir folder(QFileInfo(e.in(item)).path());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!name.startsWith('.'), qPrintable(name));
    if (kind == "ssh" && !reallyFull)
        QCOMPARE(readFile(e.in("ssh/id_small")), QByteArray("small key"));
    if (kind == "gpg" && !reallyFull)
        QVERIFY(readFile(e.in("gpg/public-keys.asc")).startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
}

namespace {

const QString kReady = QString::fromUtf8("Vault mounted \u2014 ready for backup/restore.");
const QString kWaiting = QStringLiteral("Mount a vault to enable backup/restore.");
const QString kExportFailed = QString::fromUtf8("Keychain export failed \u2014 may need Full Disk Access.");

// The tab as the main window builds it, on its "Key Backup" page.
struct Page {
    FakeTools tools;
    TessarilVault vault;
    FidoDeviceManager fido;
    UserProfile profile;
    std::unique_ptr<VaultTab> tab;
    ModalDriver driver;

    // Without security, nothing but the stand-ins is on PATH.
    explicit Page(bool withSecurity = true)
        : tools(withSecurity)
    {
        VaultFixture::installHdiutil(tools);
        if (withSecurity)
            tools.install("security", "macos-tool");
        profile.load();
        tab = std::make_unique<VaultTab>(&vault, &fido, &profile);
        // The tab's own note of a volume it did not mount is not the page's.
        shownAtStart = allLines().size();
    }
    QWidget* page() const
    {
        return tab->findChild<QTabWidget*>()->widget(1);
    }
    QLabel* status() const { return page()->findChild<QLabel*>(); }
    // The six vault buttons in page order, as "group/text".
    QList<QPushButton*> buttons() const
    {
        QList<QPushButton*> found;
        for (QGroupBox* group : page()->findChildren<QGroupBox*>())
            found << group->findChildren<QPushButton*>();
        return found;
    }
    QStringList names() const
    {
        QStringList out;
        for (QPushButton* b : buttons())
            out << static_cast<QGroupBox*>(b->parentWidget())->title() + "/" + b->text() + "/" + b->objectName();
        return out;
    }
    QPushButton* button(const QString& group, const QString& text) const
    {
        for (QGroupBox* g : page()->findChildren<QGroupBox*>()) {
            if (g->title() == group)
                return findButton(g, text);
        }
        return nullptr;
    }
    QStringList allLines() const
    {
        const QString text = tab->findChild<QTextEdit*>()->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // The lines since the tab was built.
    QStringList log() const { return allLines().mid(shownAtStart); }
    int shownAtStart = 0;
    // Label text, object name, style sheet, and how many buttons are enabled.
    QString state() const
    {
        int enabled = 0;
        for (QPushButton* b : buttons())
            enabled += b->isEnabled() ? 1 : 0;
        return QStringList{status()->text(), status()->objectName(), status()->styleSheet(), QString::number(enabled)}
            .join(QLatin1Char('|'));
    }
};

QString state(const QString& text, const QString& name, const QString& style, int enabled)
{
    return QStringList{text, name, style, QString::number(enabled)}.join(QLatin1Char('|'));
}

} // namespace

void VaultContentsTest::pageFollowsMountState()
{
    {
        Page p;
        QCOMPARE(p.names(), QStringList({"SSH Keys (~/.ssh/)/Backup/", "SSH Keys (~/.ssh/)/Restore/secondaryButton",
                                         "GPG Keyring (~/.gnupg/)/Backup/",
                                         "GPG Keyring (~/.gnupg/)/Restore/secondaryButton",
                                         "macOS Keychain/Backup Keychain/", "Arbitrary Files/Store File.../"}));
        QCOMPARE(p.state(), state(kWaiting, "warningStatus", "", 0));

        const QString image = home->path() + "/v.qvimgv";
        QVERIFY(VaultFixture::makeAndMount(p.vault, image, "pass phrase 123"));
        QCOMPARE(p.state(), state(kReady, "secureStatus", "font-weight: 600;", 6));
        QVERIFY(p.vault.unmount());
        QCOMPARE(p.state(), state(kWaiting, "warningStatus", "", 0));
    }
    // Built while a vault is mounted.
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    Page p;
    QCOMPARE(p.state(), state(kReady, "secureStatus", "", 6));
}

void VaultContentsTest::keychainExport_data()
{
    QTest::addColumn<QString>("hook");
    QTest::addColumn<QString>("reason");   // empty: exported
    QTest::newRow("exports") << "printf 'p12 bytes' > \"$o\"" << "";
    QTest::newRow("exit 1 after a partial file")
        << "printf cut > \"$o\"; echo 'security: SecKeychainItemExport: User interaction is not allowed.' >&2; exit 1"
        << "security exited with code 1: security: SecKeychainItemExport: User interaction is not allowed.";
    QTest::newRow("exit 0 without a file") << "exit 0" << "security wrote no export";
    QTest::newRow("past its time-out") << "sleep 60" << "security timed out after 1500 ms";
    QTest::newRow("no security tool") << "missing"
                                      << "security failed to start: /opt/homebrew/bin/security: not found";
}

void VaultContentsTest::keychainExport()
{
    QFETCH(QString, hook);
    QFETCH(QString, reason);
    const bool exported = reason.isEmpty();
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    Page p(hook != "missing");
    p.tab->keychainTimeoutMs = 1500;
    const QString certificates = TessarilVault::fixedMountPoint() + "/certificates";
    const QString target = certificates + "/login-keychain.p12";
    QVERIFY(writeFile(target, "earlier export"));
    const int earlierMode = permissionBits(target);
    if (hook != "missing") {
        // Where the tool was told to write, and who could reach it there.
        p.tools.setHook("security", QString("o=; for a in \"$@\"; do [ \"$p\" = -o ] && o=$a; p=$a; done\n"
                                            "stat -c %a \"$(dirname \"$o\")\" > \"$FAKE_STATE/outdir.mode\"\n")
                                        + hook);
    }
    clickButton(p.page(), "Backup Keychain");

    if (exported)
        QCOMPARE(p.log(), QStringList{"Keychain exported to vault."});
    else
        QCOMPARE(p.log(), QStringList({kExportFailed, "ERROR: certificates/login-keychain.p12 not written: " + reason
                                                          + VaultFixture::keptEarlier(target)}));
    QCOMPARE(readFile(target), exported ? QByteArray("p12 bytes") : QByteArray("earlier export"));
    QCOMPARE(permissionBits(target), exported ? 0600 : earlierMode);
    // Nothing is left beside it.
    QCOMPARE(QDir(certificates).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"login-keychain.p12"});
    if (hook == "missing")
        return;
    const QStringList args = p.tools.arguments("security");
    QCOMPARE(args.size(), 10);
    QCOMPARE(args.mid(0, 8), QStringList({"export-keychain", "-t", "all", "-f", "pkcs12", "-P", "", "-o"}));
    QCOMPARE(args.at(9), QDir::homePath() + "/Library/Keychains/login.keychain-db");
    const QFileInfo out(args.at(8));
    QCOMPARE(out.fileName(), QStringLiteral("login-keychain.p12"));
    QCOMPARE(QFileInfo(out.absolutePath()).absolutePath(), certificates);
    QCOMPARE(readFile(p.tools.stateDir() + "/outdir.mode").trimmed(), QByteArray("700"));
}

void VaultContentsTest::keychainNeedsAVault()
{
    // Enabled while mounted; the volume went without the engine noticing.
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    Page p;
    QVERIFY(QDir(TessarilVault::fixedMountPoint()).removeRecursively());
    p.driver.pressButton(QMessageBox::Ok);
    clickButton(p.page(), "Backup Keychain");
    QCOMPARE(p.driver.titles, QStringList{"Vault"});
    QCOMPARE(p.driver.texts, QStringList{"Mount vault first."});
    QCOMPARE(p.tools.callCount("security"), 0);
    QCOMPARE(p.log(), QStringList());
}

void VaultContentsTest::keychainExportOnAFullDisk()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    Page p;
    // security writes an export larger than the disk can take.
    p.tools.setHook("security", "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && o=$2; shift; done\n"
                                "head -c 100000 /dev/zero > \"$o\" || exit 1");
    {
        FileSizeLimit diskFull(50000);
        clickButton(p.page(), "Backup Keychain");
    }
    const QStringList log = p.log();
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0), kExportFailed);
    // security's own last words on it follow (here the shell's, whose
    // writer the limit stopped).
    QVERIFY2(log.at(1).startsWith("ERROR: certificates/login-keychain.p12 not written: security exited with code 1: ")
                 && log.at(1).size() > 80,
             qPrintable(log.at(1)));
    QCOMPARE(QDir(TessarilVault::fixedMountPoint() + "/certificates")
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void VaultContentsTest::storeFileFromPage()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    const QString source = home->path() + "/notes.txt";
    QVERIFY(writeFile(source, "secret notes"));
    Page p;
    p.driver.cancelInput();
    clickButton(p.page(), "Store File...");
    QCOMPARE(p.driver.pending(), 0);
    QCOMPARE(p.log(), QStringList());

    p.driver.chooseFile(source);
    clickButton(p.page(), "Store File...");
    QCOMPARE(p.driver.titles, QStringList({"Store in Vault", "Store in Vault"}));
    QCOMPARE(p.log(), QStringList{"Stored: notes.txt"});
    QCOMPARE(readFile(TessarilVault::fixedMountPoint() + "/files/notes.txt"), QByteArray("secret notes"));

    // A file the disk cannot take is told, by name and reason, and not as stored.
    QVERIFY(writeFile(source, QByteArray(100000, 'n')));
    p.driver.chooseFile(source);
    {
        FileSizeLimit diskFull(50000);
        clickButton(p.page(), "Store File...");
    }
    QCOMPARE(p.log().mid(1), QStringList{"ERROR: files/notes.txt not written: "
                                         + QString::fromLocal8Bit(std::strerror(EFBIG))
                                         + VaultFixture::keptEarlier(TessarilVault::fixedMountPoint() + "/files/notes.txt")});
    QCOMPARE(readFile(TessarilVault::fixedMountPoint() + "/files/notes.txt"), QByteArray("secret notes"));
}

void VaultContentsTest::restoreFailureToldOverThePage()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    QVERIFY(writeFile(TessarilVault::fixedMountPoint() + "/ssh/id_x", "vault id_x"));
    Page p;
    // All back: the log says what, and nothing stands over the page.
    QPushButton* restore = p.button("SSH Keys (~/.ssh/)", "Restore");
    restore->click();
    QCOMPARE(p.driver.titles, QStringList());
    QCOMPARE(p.log(), QStringList({"Restored to " + sshPath() + ": id_x", "SSH restore: 1 files restored."}));

    // The vault's key differs from the one now in ~/.ssh: not restored, and
    // the page says the restore failed.
    QVERIFY(writeFile(TessarilVault::fixedMountPoint() + "/ssh/id_x", "another vault id_x"));
    p.driver.pressButton(QMessageBox::Ok);
    restore->click();
    QCOMPARE(p.driver.titles, QStringList{"SSH Restore"});
    QCOMPARE(p.driver.texts, QStringList{"SSH restore failed: 1 of 1 files not restored.\n\n"
                                         "The log below names each item and why."});
    QCOMPARE(p.log().mid(2), QStringList({"ERROR: ssh/id_x not restored: " + sshPath("id_x")
                                              + " is there already and differs; it was left as it is",
                                          "ERROR: SSH restore failed: 1 of 1 files not restored."}));
    QCOMPARE(readFile(sshPath("id_x")), QByteArray("vault id_x"));
}

OT_TEST_MAIN(VaultContentsTest)
#include "tst_vaultcontents.moc"
