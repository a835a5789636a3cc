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
    void gpgPublicKeysOnly();
    void gpgFailedExportKeepsEarlier_data();
    void gpgFailedExportKeepsEarlier();
    void gpgRoundTrip();
    void gpgFolderSwappedDuringBackup();
    void gpgRestoreWithoutFiles();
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

    // A file already there is the user's: left alone and not counted.
    QVERIFY(QFile::remove(sshPath("id_x")));
    QVERIFY(writeFile(sshPath("config"), "local config"));
    QVERIFY(e.vault.restoreSshKeys());
    QCOMPARE(readFile(sshPath("config")), QByteArray("local config"));
    QCOMPARE(readFile(sshPath("id_x")), QByteArray("vault id_x"));
    QCOMPARE(e.lines, QStringList({"SSH restore: 3 files restored.", "SSH restore: 1 files restored."}));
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

void VaultContentsTest::gpgRoundTrip()
{
    auto gnupg = std::make_unique<GpgHome>();
    const QString fpr = gnupg->generateKey("Ann <ann@example.org>");
    QVERIFY2(!fpr.isEmpty(), qPrintable(gnupg->errorString()));
    Engine e;
    QVERIFY(e.vault.backupGpgKeyring());
    QCOMPARE(e.lines.last(), QStringLiteral("GPG backup: 3 exports saved to vault."));
    QVERIFY(readFile(e.in("gpg/secret-keys.asc")).startsWith("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
    QCOMPARE(permissionBits(e.in("gpg/secret-keys.asc")), 0600);

    // An empty home: the agent stopped, the keyring gone.
    const QString path = gnupg->path();
    gnupg.reset();
    QVERIFY(QDir(path).removeRecursively());
    gnupg = std::make_unique<GpgHome>();
    QVERIFY(!gnupg->listing().contains(fpr));

    QVERIFY(e.vault.restoreGpgKeyring());
    QCOMPARE(e.lines.last(), QStringLiteral("GPG restore: 3 imports completed."));
    QVERIFY(gnupg->listing().contains(fpr));
    QVERIFY(gnupg->listing(true).contains(fpr));
}

void VaultContentsTest::gpgFolderSwappedDuringBackup()
{
    GpgHome gnupg;
    QVERIFY2(!gnupg.generateKey("Ann <ann@example.org>").isEmpty(), qPrintable(gnupg.errorString()));
    const QString outside = home->path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    Engine e;
    QVERIFY(QDir().mkpath(e.in("gpg")));
    // While gpg runs its first export, another program moves the vault's
    // gpg folder aside and puts a link to a folder outside in its place.
    FakeTools tools;
    tools.install("gpg", "gpg");
    tools.setHook("gpg", QStringLiteral("mv '%1' '%1.moved' && ln -s '%2' '%1'").arg(e.in("gpg"), outside), 1);

    QVERIFY(!e.vault.backupGpgKeyring());

    QCOMPARE(tools.callCount("gpg"), 3);
    QVERIFY(QFileInfo(e.in("gpg")).isSymLink());
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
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
    QVERIFY(!e.vault.retrieveFile("nothing", dest));
    QCOMPARE(readFile(dest), QByteArray("a"));

    // "ssh/../top" names a file outside the vault folders.
    const QString other = home->path() + "/out/top";
    QVERIFY(!e.vault.retrieveFile("../top", other));
    QVERIFY(!QFileInfo::exists(other));
    QCOMPARE(e.lines, QStringList{"ERROR: Invalid filename."});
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
    const QString smallVolume = qEnvironmentVariable("OT_TEST_SMALL_VOLUME");
    std::unique_ptr<QTemporaryDir> volume;
    std::unique_ptr<ScopedEnv> volumesRoot;
    if (!smallVolume.isEmpty()) {
        volume = std::make_unique<QTemporaryDir>(smallVolume + "/volumes-XXXXXX");
        QVERIFY(volume->isValid());
        volumesRoot = std::make_unique<ScopedEnv>("OT_VOLUMES_ROOT", QFile::encodeName(volume->path()));
    }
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
    if (reallyFull) {
        QFile filler(volume->path() + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (const qint64 piece : {qint64(1) << 16, qint64(4096), qint64(1)}) {
            const QByteArray bytes(piece, 'f');
            while (filler.write(bytes) == piece) {
            }
        }
    }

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

OT_TEST_MAIN(VaultContentsTest)
#include "tst_vaultcontents.moc"
