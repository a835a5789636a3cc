// The GPG page's keyring operations against the real gpg in a throwaway home
// whose agent asks the stub pinentry. The stand-in gpg records each call's
// arguments and standard input, then hands it to the real one. CTest runs this
// program in a session of its own, so gpg meets no terminal, as when the
// program is started from the desktop.
#include "ui/keys/GpgColonListing.h"
#include "ui/keys/GpgKeyManagementTab.h"

#include "FakeTools.h"
#include "GpgHome.h"
#include "ModalDriver.h"
#include "PageFillWait.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

class GpgOpsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void generate();
    void generateStopsAtEveryPrompt_data();
    void generateStopsAtEveryPrompt();
    void generateFailure();
    void generateHostileUserId_data();
    void generateHostileUserId();
    void importAndExportPublic();
    void importJudgedByWhatGpgTook_data();
    void importJudgedByWhatGpgTook();
    void exportSecret();
    void deleteKey();
    void signKey();
    void signOnlyWhatGpgCertified_data();
    void signOnlyWhatGpgCertified();
    void trust_data();
    void trust();
    void revokeRefused_data();
    void revokeRefused();
    void revoke();
    void revocationCertificate();
    void subkeys();
    void addUid();
    void addHostileUserId_data();
    void addHostileUserId();
    void withoutKeyOrOnSubkeyRow();

private:
    std::unique_ptr<TestHome> home;
};

namespace {

const QString gpgName = QStringLiteral("gpg");

// A keyring with the recording stand-in in front of the real gpg.
struct Keyring {
    GpgHome gnupg;
    FakeTools fakes;
    Keyring() { fakes.install(gpgName, gpgName); }

    int calls() const { return fakes.callCount(gpgName); }
    QStringList arguments(int call = -1) const { return fakes.arguments(gpgName, call); }
    QByteArray input(int call = -1) const { return fakes.standardInput(gpgName, call); }

    // A key made in a second keyring and imported here as public only.
    QString addPeer(const QString& userId, QByteArray* armoured = nullptr)
    {
        QTemporaryDir dir;
        GpgHome other(dir.path(), false);
        const QString fpr = other.generateKey(userId);
        const QByteArray exported = other.exportPublicKey(fpr);
        if (armoured)
            *armoured = exported;
        return !fpr.isEmpty() && gnupg.importKey(exported) ? fpr : QString();
    }
};

QWidget* gpgPage(GpgKeyManagementTab& tab)
{
    return tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"))->widget(0);
}

QTreeWidget* gpgTree(GpgKeyManagementTab& tab)
{
    return tab.findChild<QTreeWidget*>(QStringLiteral("gpgKeyTree"));
}

// The keyring page lists in the background, when first shown and after an
// operation that changed the keyring: wait until it has.
bool listed(GpgKeyManagementTab& tab)
{
    return QTest::qWaitFor([&tab] { return pageFilled(gpgTree(tab)); }, 60000);
}

// Import Key with keyFile chosen in its file dialog, as a person chooses
// it; the dialogs' titles, once the page has listed again.
QStringList importThroughPage(GpgKeyManagementTab& tab, const QString& keyFile)
{
    ModalDriver driver;
    driver.chooseFile(keyFile);
    clickButton(gpgPage(tab), QStringLiteral("Import Key"));
    return listed(tab) ? driver.titles : QStringList{QStringLiteral("(the page did not list again)")};
}

QString logText(GpgKeyManagementTab& tab)
{
    return tab.findChild<QTextEdit*>(QStringLiteral("gpgSshLogView"))->toPlainText();
}

QStringList logLines(GpgKeyManagementTab& tab)
{
    return logText(tab).split(QLatin1Char('\n'));
}

QTreeWidgetItem* rowFor(GpgKeyManagementTab& tab, const QString& fingerprint)
{
    QTreeWidget* tree = gpgTree(tab);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->data(0, Qt::UserRole).toString() == fingerprint)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

bool select(GpgKeyManagementTab& tab, const QString& fingerprint)
{
    QTreeWidgetItem* row = rowFor(tab, fingerprint);
    gpgTree(tab)->setCurrentItem(row);
    return row;
}

QVariantList request(const QString& op, const QString& device, bool success, const QString& detail)
{
    return {op, device, success, detail};
}

QString colourName(const QTreeWidgetItem* item, int column)
{
    const QVariant brush = item->data(column, Qt::ForegroundRole);
    return brush.isValid() ? brush.value<QBrush>().color().name() : QString();
}

int fileMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

bool writeWithMode(const QString& path, const QByteArray& data, int mode)
{
    return writeFile(path, data) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The user IDs of a colon listing as gpg stored them: the listing writes
// ":" and "\\" (and control characters) as "\xNN".
QStringList storedUserIds(const QString& listing)
{
    QStringList userIds;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(':'));
        if (fields.value(0) != QLatin1String("uid"))
            continue;
        const QByteArray escaped = fields.value(9).toUtf8();
        QByteArray text;
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped.at(i) == '\\' && i + 3 < escaped.size() && escaped.at(i + 1) == 'x') {
                text += char(escaped.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
            } else {
                text += escaped.at(i);
            }
        }
        userIds << QString::fromUtf8(text);
    }
    return userIds;
}

// Names and addresses that gpg would read as options, or that its listing
// escapes: each must become exactly the user ID typed.
void hostileUserIdRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("an option with a value") << "--comment=INJ" << "x@y";
    QTest::newRow("a leading dash") << "-n" << "ann@example.org";
    QTest::newRow("--x=y") << "--x=y" << "x@y";
    QTest::newRow("an address like an option") << "Ann" << "--batch";
    QTest::newRow("colons") << "Team: Ops" << "ops:1@example.org";
    QTest::newRow("backslashes") << "C:\\Users\\ann" << "a\\b@example.org";
    QTest::newRow("all at once") << "--a:b\\c" << "-d:e\\f@x";
}

} // namespace

void GpgOpsTest::generate()
{
    Keyring keyring;
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    ModalDriver driver;
    driver.typeText(QStringLiteral("Test Key Two"));
    driver.typeText(QStringLiteral("key@example.org"));
    driver.typeText(QStringLiteral("ed25519"));
    clickButton(gpgPage(tab), QStringLiteral("Generate Key Pair..."));
    QVERIFY(listed(tab));

    QCOMPARE(driver.titles, QStringList(3, QStringLiteral("Generate GPG Key")));
    QCOMPARE(keyring.arguments(3), (QStringList{"--no-tty", "--quick-generate-key", "--yes", "--",
                                                "Test Key Two <key@example.org>", "ed25519"}));
    QVERIFY(keyring.input(3).isEmpty());
    QVERIFY(logText(tab).contains(QStringLiteral("Generating ed25519 key for Test Key Two <key@example.org>...\n"
                                                 "GPG will prompt for passphrase in a separate dialog.\n"
                                                 "Key generated successfully.\n"
                                                 "GPG: 1 public keys, 1 secret keys")));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), request("GPG Generate", "key@example.org", true, "ed25519"));
    QTreeWidget* tree = gpgTree(tab);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Test Key Two <key@example.org>"));
    QCOMPARE(colourName(tree->topLevelItem(0), 0), QStringLiteral("#22c55e"));
}

void GpgOpsTest::generateStopsAtEveryPrompt_data()
{
    QTest::addColumn<QStringList>("answers"); // "<cancel>" dismisses the prompt
    QTest::newRow("name cancelled") << QStringList{"<cancel>"};
    QTest::newRow("name empty") << QStringList{""};
    QTest::newRow("address cancelled") << QStringList{"Ann", "<cancel>"};
    QTest::newRow("address empty") << QStringList{"Ann", ""};
    QTest::newRow("algorithm cancelled") << QStringList{"Ann", "ann@example.org", "<cancel>"};
    // A user ID is one line of gpg's listing and of every log line naming it.
    QTest::newRow("name with a line break")
        << QStringList{"Ann\nGPG: 0 public keys", "ann@example.org", "ed25519", "<ok>"};
    QTest::newRow("address with an escape sequence")
        << QStringList{"Ann", "ann@example.org\x1b[2J", "ed25519", "<ok>"};
}

void GpgOpsTest::generateStopsAtEveryPrompt()
{
    QFETCH(QStringList, answers);
    Keyring keyring;
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    const QString logBefore = logText(tab);
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    ModalDriver driver;
    driver.answerInOrder(answers);
    clickButton(gpgPage(tab), QStringLiteral("Generate Key Pair..."));
    QVERIFY(listed(tab));
    QCOMPARE(driver.pending(), 0);
    if (answers.last() == QLatin1String("<ok>"))
        QCOMPARE(driver.texts.last(), QStringLiteral("The %1 must not contain a line break or other control character.")
                                          .arg(answers.first().contains(QLatin1Char('\n')) ? "full name"
                                                                                           : "email address"));
    QCOMPARE(keyring.calls(), 2); // the two listings of the first refresh only
    QCOMPARE(logText(tab), logBefore);
    QCOMPARE(requests.size(), 0);
}

void GpgOpsTest::generateFailure()
{
    FakeTools fakes;
    fakes.install(gpgName);
    // 120 characters, blanks at both ends: the detail is the first 80 as
    // they came, the log line the whole text trimmed.
    QByteArray error = "  gpg: agent_genkey failed: No pinentry ";
    error += QByteArray(117 - error.size(), 'x') + "\n  ";
    QCOMPARE(error.size(), 120);
    fakes.answer(gpgName, {}, 2, error, 3);
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    ModalDriver driver;
    driver.typeText(QStringLiteral("Ann"));
    driver.typeText(QStringLiteral("ann@example.org"));
    driver.typeText(QStringLiteral("rsa4096"));
    clickButton(gpgPage(tab), QStringLiteral("Generate Key Pair..."));
    QVERIFY(listed(tab));

    QCOMPARE(fakes.arguments(gpgName, 3).last(), QStringLiteral("rsa4096"));
    QCOMPARE(logLines(tab).last(),
             QStringLiteral("Key generation failed: ") + QString::fromUtf8(error).trimmed());
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(),
             request("GPG Generate", "ann@example.org", false, QString::fromUtf8(error.left(80))));
    QCOMPARE(fakes.callCount(gpgName), 3); // no refresh
}

void GpgOpsTest::generateHostileUserId_data()
{
    hostileUserIdRows();
}

void GpgOpsTest::generateHostileUserId()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    const QString userId = name + QStringLiteral(" <") + address + QLatin1Char('>');
    Keyring keyring;
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    {
        ModalDriver driver;
        driver.answerInOrder({name, address, QStringLiteral("ed25519")});
        clickButton(gpgPage(tab), QStringLiteral("Generate Key Pair..."));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(3),
             (QStringList{"--no-tty", "--quick-generate-key", "--yes", "--", userId, "ed25519"}));
    QVERIFY2(logText(tab).contains(QStringLiteral("Key generated successfully.")), qPrintable(logText(tab)));
    // One key, of the algorithm chosen, with exactly the user ID typed.
    const QString listing = keyring.gnupg.listing();
    const QList<GpgKeyInfo> keys = GpgColonListing::parse(listing);
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys.first().algorithm, QStringLiteral("EdDSA"));
    QCOMPARE(storedUserIds(listing), QStringList{userId});
}

void GpgOpsTest::importAndExportPublic()
{
    Keyring keyring;
    QTemporaryDir otherDir;
    GpgHome other(otherDir.path(), false);
    const QString peer = other.generateKey(QStringLiteral("Peer Key <peer@example.org>"));
    QVERIFY2(!peer.isEmpty(), qPrintable(other.errorString()));
    const QByteArray armoured = other.exportPublicKey(peer);
    const QString keyFile = home->path() + QStringLiteral("/peer.asc");
    QVERIFY(writeFile(keyFile, armoured));

    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QCOMPARE(importThroughPage(tab, keyFile), QStringList{"Import GPG Key"});
    QCOMPARE(keyring.arguments(3), (QStringList{"--status-fd", "1", "--import", "--", keyFile}));
    QVERIFY2(logText(tab).contains(QStringLiteral("Key imported: gpg: key ")), qPrintable(logText(tab)));
    QCOMPARE(logLines(tab).last(), QStringLiteral("GPG: 1 public keys, 0 secret keys"));
    QCOMPARE(requests.takeFirst(), request("GPG Import", "file", true, keyFile));

    // Written as gpg printed it, the file's mode left to the process.
    QVERIFY(select(tab, peer));
    const QString target = home->path() + QStringLiteral("/out/peer-pub.asc");
    QDir().mkpath(QFileInfo(target).path());
    {
        ModalDriver driver;
        driver.chooseFile(target, [&](QFileDialog* dialog) {
            QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), peer.right(8) + "-pub.asc");
        });
        clickButton(gpgPage(tab), QStringLiteral("Export Public Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(), (QStringList{"--armor", "--export", "--", peer}));
    QCOMPARE(readFile(target), keyring.gnupg.exportPublicKey(peer));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    QCOMPARE(fileMode(target), int(0666 & ~mask));
    QCOMPARE(logLines(tab).last(), QStringLiteral("Public key exported: ") + target);
    QCOMPARE(requests.takeFirst(), request("GPG Export Pub", peer.right(8), true, target));

    // A key gpg no longer knows prints nothing: the file keeps what it held.
    QVERIFY(keyring.gnupg.gpg({"--batch", "--yes", "--delete-keys", peer}).succeeded());
    QVERIFY(writeWithMode(target, "kept\n", 0644));
    {
        ModalDriver driver;
        driver.chooseFile(target);
        driver.pressButton(QMessageBox::Yes); // replace the existing file?
        clickButton(gpgPage(tab), QStringLiteral("Export Public Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(readFile(target), QByteArray("kept\n"));
    QCOMPARE(logLines(tab).last(), QStringLiteral("Public key export failed."));
    QCOMPARE(requests.size(), 0);

    // An import gpg refuses.
    const QString junk = home->path() + QStringLiteral("/junk.asc");
    QVERIFY(writeFile(junk, "not a key\n"));
    const int callsBefore = keyring.calls();
    {
        ModalDriver driver;
        driver.chooseFile(junk);
        clickButton(gpgPage(tab), QStringLiteral("Import Key"));
        QVERIFY(listed(tab));
    }
    QVERIFY2(logText(tab).section(QStringLiteral("Public key export failed.\n"), 1).startsWith("Import failed: gpg: "),
             qPrintable(logText(tab)));
    QCOMPARE(keyring.calls(), callsBefore + 1);
    QCOMPARE(requests.size(), 0);
}

void GpgOpsTest::importJudgedByWhatGpgTook_data()
{
    QTest::addColumn<QString>("file");     // what the chosen file holds
    QTest::addColumn<bool>("imported");    // told as done
    QTest::addColumn<int>("rows");         // keys listed afterwards
    QTest::addColumn<QString>("said");     // part of gpg's words in the log line
    // As a key server hands out a key whose address it has not confirmed:
    // gpg skips it and still ends with 0.
    QTest::newRow("a key without user ID") << "bare" << false << 0 << "contains no user ID - skipped";
    QTest::newRow("two keys, one without user ID") << "whole and bare" << false << 1 << "contains no user ID";
    // gpg names no key on its status channel for a revocation it applies.
    QTest::newRow("a revocation certificate") << "revocation" << true << 1 << "revocation certificate imported";
    QTest::newRow("a key already there") << "known" << true << 1 << "not changed";
}

void GpgOpsTest::importJudgedByWhatGpgTook()
{
    QFETCH(QString, file);
    QFETCH(bool, imported);
    QFETCH(int, rows);
    QFETCH(QString, said);
    Keyring keyring;
    QTemporaryDir otherDir;
    GpgHome other(otherDir.path(), false);
    const QString whole = other.generateKey(QStringLiteral("Whole Key <whole@example.org>"));
    const QString bare = other.generateKey(QStringLiteral("Bare Key <bare@example.org>"));
    QVERIFY2(!whole.isEmpty() && !bare.isEmpty(), qPrintable(other.errorString()));
    const QByteArray withoutUserId =
        other.gpg({"--armor", "--export", "--export-filter", "keep-uid=uid=nobody", bare}).stdOut;
    QVERIFY(withoutUserId.startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    QByteArray content;
    if (file == QLatin1String("bare")) {
        content = withoutUserId;
    } else if (file == QLatin1String("whole and bare")) {
        content = other.exportPublicKey(whole) + withoutUserId;
    } else {
        QVERIFY(keyring.gnupg.importKey(other.exportPublicKey(whole)));
        content = file == QLatin1String("revocation") ? other.revocationCertificate(whole)
                                                      : other.exportPublicKey(whole);
    }
    const QString keyFile = home->path() + QStringLiteral("/keys.asc");
    QVERIFY(writeFile(keyFile, content));

    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QCOMPARE(importThroughPage(tab, keyFile), QStringList{"Import GPG Key"});
    QCOMPARE(keyring.arguments(3), (QStringList{"--status-fd", "1", "--import", "--", keyFile}));
    const QString verdict = imported ? QStringLiteral("Key imported: ") : QStringLiteral("Import failed: ");
    const QStringList told = logLines(tab).filter(QRegularExpression(QStringLiteral("^(Key imported|Import failed): ")));
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith(verdict) && told.first().contains(said), qPrintable(told.first()));
    QCOMPARE(requests.size(), imported ? 1 : 0);
    if (imported)
        QCOMPARE(requests.first(), request("GPG Import", "file", true, keyFile));
    // The rows show what gpg took, whether or not it took it all.
    const QList<GpgKeyInfo> keys = GpgColonListing::parse(keyring.gnupg.listing());
    QCOMPARE(keys.size(), rows);
    QCOMPARE(gpgTree(tab)->topLevelItemCount(), rows);
    if (rows > 0)
        QCOMPARE(keys.first().fingerprint, whole);
    QCOMPARE(keys.value(0).revoked, file == QLatin1String("revocation"));
    if (file == QLatin1String("revocation"))
        QCOMPARE(rowFor(tab, whole)->text(3), QStringLiteral("r"));
}

void GpgOpsTest::exportSecret()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    const QString peer = keyring.addPeer(QStringLiteral("Peer Key <peer@example.org>"));
    QVERIFY(!peer.isEmpty());
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    const QString target = home->path() + QStringLiteral("/own-secret.asc");
    QVERIFY(writeWithMode(target, "an older backup\n", 0644));

    // No: no dialog follows and gpg is not started.
    QVERIFY(select(tab, own));
    const int callsBefore = keyring.calls();
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::No);
        clickButton(gpgPage(tab), QStringLiteral("Export Secret Key"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList{"Export SECRET Key"});
    }
    QCOMPARE(keyring.calls(), callsBefore);

    // Onto a file others could read: owner-only from the first byte.
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        driver.chooseFile(target, [&](QFileDialog* dialog) {
            QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), own.right(8) + "-secret.asc");
        });
        driver.pressButton(QMessageBox::Yes); // replace the existing file?
        clickButton(gpgPage(tab), QStringLiteral("Export Secret Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(), (QStringList{"--armor", "--export-secret-keys", "--", own}));
    QVERIFY(readFile(target).startsWith("-----BEGIN PGP PRIVATE KEY BLOCK-----"));
    QCOMPARE(fileMode(target), 0600);
    QCOMPARE(logLines(tab).mid(logLines(tab).size() - 2),
             (QStringList{"GPG will prompt for passphrase...", "Secret key exported: " + target}));
    QCOMPARE(requests.takeFirst(), request("GPG Export Secret", own.right(8), true, target));

    // A key without its secret part here: gpg exports nothing yet ends with
    // 0, and the earlier backup stays.
    const QByteArray backup = readFile(target);
    QVERIFY(select(tab, peer));
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        driver.chooseFile(target);
        driver.pressButton(QMessageBox::Yes);
        clickButton(gpgPage(tab), QStringLiteral("Export Secret Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(), (QStringList{"--armor", "--export-secret-keys", "--", peer}));
    QCOMPARE(readFile(target), backup);
    QCOMPARE(logLines(tab).last(), QStringLiteral("Export failed or cancelled."));
    QCOMPARE(requests.size(), 0);
}

void GpgOpsTest::deleteKey()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QVERIFY(select(tab, own));
    const QString question = QStringLiteral("Permanently delete key:\n\n  Own Key <own@example.org>\n  %1\n\n"
                                            "CANNOT be undone.")
                                 .arg(own.right(16));
    const int callsBefore = keyring.calls();
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::No);
        clickButton(gpgPage(tab), QStringLiteral("Delete"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList{"DELETE GPG Key"});
        QCOMPARE(driver.texts, QStringList{question});
    }
    QCOMPARE(keyring.calls(), callsBefore);
    QVERIFY(rowFor(tab, own));

    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        clickButton(gpgPage(tab), QStringLiteral("Delete"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(callsBefore + 1),
             (QStringList{"--batch", "--yes", "--delete-secret-and-public-key", "--", own}));
    QVERIFY(logText(tab).contains(QStringLiteral("Key deleted: ") + own.right(8) +
                                  QStringLiteral("\nGPG: 0 public keys, 0 secret keys")));
    QCOMPARE(gpgTree(tab)->topLevelItemCount(), 0);
    QVERIFY(!keyring.gnupg.listing().contains(own));
    QCOMPARE(requests.takeFirst(), request("GPG Delete", own.right(8), true, "Own Key <own@example.org>"));

    // The row still shown for a key already gone: gpg fails.
    const QString peer = keyring.addPeer(QStringLiteral("Peer Key <peer@example.org>"));
    tab.refreshGpgKeys();
    QVERIFY(listed(tab));
    QVERIFY(select(tab, peer));
    QVERIFY(keyring.gnupg.gpg({"--batch", "--yes", "--delete-keys", peer}).succeeded());
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        clickButton(gpgPage(tab), QStringLiteral("Delete"));
        QVERIFY(listed(tab));
    }
    // gpg's own reason, not a guess.
    QVERIFY2(logLines(tab).last().startsWith(QStringLiteral("Delete failed: gpg: key \"%1\" not found").arg(peer)),
             qPrintable(logLines(tab).last()));
    QCOMPARE(requests.size(), 0);
}

void GpgOpsTest::signKey()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    const QString peer = keyring.addPeer(QStringLiteral("Peer Key <peer@example.org>"));
    QVERIFY(!peer.isEmpty());
    const auto certifiedByOwn = [&] {
        return keyring.gnupg.gpg({"--with-colons", "--list-sigs", peer}).stdOutText().contains(
            QStringLiteral(":") + own.right(16) + QStringLiteral(":"));
    };
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QVERIFY(select(tab, peer));
    const int callsBefore = keyring.calls();
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::No);
        clickButton(gpgPage(tab), QStringLiteral("Sign Key"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList{"Sign Key"});
        QCOMPARE(driver.texts, QStringList{"Certify key:\n\n  Peer Key <peer@example.org>\n  " + peer.right(16) +
                                           "\n\nwith your default secret key?"});
    }
    QCOMPARE(keyring.calls(), callsBefore);
    QVERIFY(!certifiedByOwn());

    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        clickButton(gpgPage(tab), QStringLiteral("Sign Key"));
        QVERIFY(listed(tab));
    }
    // Its certifications are read before and after: gpg's exit code does not tell.
    QCOMPARE(keyring.arguments(callsBefore + 1), (QStringList{"--with-colons", "--list-sigs", "--", peer}));
    QCOMPARE(keyring.arguments(callsBefore + 2), (QStringList{"--batch", "--yes", "--sign-key", "--", peer}));
    QCOMPARE(keyring.arguments(callsBefore + 3), (QStringList{"--with-colons", "--list-sigs", "--", peer}));
    QVERIFY(certifiedByOwn());
    QVERIFY2(logText(tab).contains(QStringLiteral("Signing key %1...\nGPG will prompt for confirmation and "
                                                  "passphrase.\nKey signed.\nGPG: 2 public keys")
                                       .arg(peer.right(8))),
             qPrintable(logText(tab)));
    QCOMPARE(requests.takeFirst(), request("GPG Sign Key", peer.right(8), true, "Signed"));

    // The refresh after it keeps the key chosen: the next operation needs no
    // new choice, and acts on the same key.
    QVERIFY(gpgTree(tab)->currentItem());
    QCOMPARE(gpgTree(tab)->currentItem()->data(0, Qt::UserRole).toString(), peer);
    {
        ModalDriver driver;
        driver.typeText(QStringLiteral("3 - Marginal"));
        clickButton(gpgPage(tab), QStringLiteral("Edit Trust"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(callsBefore + 6).mid(6, 2), (QStringList{"--", peer}));
    QCOMPARE(requests.takeFirst(), request("GPG Edit Trust", peer.right(8), true, "3 - Marginal"));

    // A row still shown for a key gpg no longer has: gpg cannot read it, and
    // is not asked to sign it.
    const QString gone = keyring.addPeer(QStringLiteral("Gone Key <gone@example.org>"));
    tab.refreshGpgKeys();
    QVERIFY(listed(tab));
    QVERIFY(select(tab, gone));
    QVERIFY(keyring.gnupg.gpg({"--batch", "--yes", "--delete-keys", gone}).succeeded());
    const int callsBeforeGone = keyring.calls();
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        clickButton(gpgPage(tab), QStringLiteral("Sign Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.calls(), callsBeforeGone + 1);
    QCOMPARE(logLines(tab).last(), QStringLiteral("Key not signed: gpg: error reading key: No public key"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), request("GPG Sign Key", gone.right(8), false, "gpg: error reading key: No public key"));
}

void GpgOpsTest::signOnlyWhatGpgCertified_data()
{
    QTest::addColumn<QString>("state");   // of the peer's key when the user signs it
    QTest::addColumn<QString>("refusal"); // gpg's words; empty: it signs
    QTest::newRow("valid") << "valid" << QString();
    QTest::newRow("expired") << "expired" << "This key has expired!  Unable to sign.";
    QTest::newRow("revoked") << "revoked" << "Key is revoked.  Unable to sign.";
    QTest::newRow("signed already") << "signed" << "was already signed by key";
    // gpg's error, not the note it ends with.
    QTest::newRow("no secret key to sign with") << "no signer" << "gpg: no default secret key: No secret key";
}

void GpgOpsTest::signOnlyWhatGpgCertified()
{
    QFETCH(QString, state);
    QFETCH(QString, refusal);
    Keyring keyring;
    QString own;
    if (state != QLatin1String("no signer")) {
        own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
        QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    }
    QString peer;
    {
        QTemporaryDir dir;
        GpgHome other(dir.path(), false);
        const QString userId = QStringLiteral("Peer Key <peer@example.org>");
        peer = state == QLatin1String("expired") ? other.generateExpiredKey(userId) : other.generateKey(userId);
        QVERIFY2(!peer.isEmpty(), qPrintable(other.errorString()));
        if (state == QLatin1String("revoked"))
            QVERIFY2(other.revokeKey(peer), qPrintable(other.errorString()));
        QVERIFY2(keyring.gnupg.importKey(other.exportPublicKey(peer)), qPrintable(keyring.gnupg.errorString()));
    }
    if (state == QLatin1String("signed"))
        QVERIFY(keyring.gnupg.gpg({"--batch", "--yes", "--sign-key", peer}).succeeded());
    // gpg, checking every signature on the key, judges what it carries.
    const auto certificationsByOthers = [&] {
        int count = 0;
        const QString listing = keyring.gnupg.gpg({"--with-colons", "--check-sigs", peer}).stdOutText();
        for (const QString& line : listing.split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char(':'));
            if (fields.value(0) == QLatin1String("sig") && fields.value(1) == QLatin1String("!")
                && fields.value(4) != peer.right(16) && fields.value(10).startsWith(QLatin1Char('1')))
                ++count;
        }
        return count;
    };
    const int certifiedBefore = certificationsByOthers();
    QCOMPARE(certifiedBefore, state == QLatin1String("signed") ? 1 : 0);

    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QVERIFY(select(tab, peer));
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        clickButton(gpgPage(tab), QStringLiteral("Sign Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(requests.size(), 1);
    const QVariantList told = requests.first();
    if (refusal.isEmpty()) {
        QCOMPARE(certificationsByOthers(), 1);
        QVERIFY2(logText(tab).contains(QStringLiteral("Key signed.\nGPG: 2 public keys")), qPrintable(logText(tab)));
        QCOMPARE(told, request("GPG Sign Key", peer.right(8), true, "Signed"));
        return;
    }
    QCOMPARE(certificationsByOthers(), certifiedBefore);
    QVERIFY2(!logText(tab).contains(QStringLiteral("Key signed.")), qPrintable(logText(tab)));
    const QString line = logLines(tab).last();
    QVERIFY2(line.startsWith(QStringLiteral("Key not signed: ")) && line.contains(refusal), qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral("pub ")), qPrintable(line)); // not gpg's display of the key
    QCOMPARE(told, request("GPG Sign Key", peer.right(8), false, line.mid(int(qstrlen("Key not signed: ")))));
}

void GpgOpsTest::trust_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("ownertrust"); // gpg's export numbers run one above the menu's
    QTest::newRow("unknown") << "1 - Unknown" << 2;
    QTest::newRow("never") << "2 - Never trust" << 3;
    QTest::newRow("marginal") << "3 - Marginal" << 4;
    QTest::newRow("full") << "4 - Full" << 5;
    QTest::newRow("ultimate") << "5 - Ultimate" << 6;
}

void GpgOpsTest::trust()
{
    QFETCH(QString, level);
    QFETCH(int, ownertrust);
    Keyring keyring;
    const QString peer = keyring.addPeer(QStringLiteral("Peer Key <peer@example.org>"));
    QVERIFY(!peer.isEmpty());
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QVERIFY(select(tab, peer));
    {
        ModalDriver driver;
        driver.typeText(level);
        clickButton(gpgPage(tab), QStringLiteral("Edit Trust"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList{"Edit Owner Trust"});
        QCOMPARE(driver.texts, QStringList{"Set trust level for:\nPeer Key <peer@example.org>"});
    }
    QCOMPARE(keyring.arguments(3), (QStringList{"--command-fd", "0", "--no-tty", "--batch", "--yes", "--edit-key",
                                                "--", peer, "trust"}));
    QCOMPARE(keyring.input(3), level.left(1).toLatin1() + "\ny\nquit\n");
    QVERIFY(keyring.gnupg.gpg({"--export-ownertrust"})
                .stdOutText()
                .contains(QStringLiteral("%1:%2:").arg(peer).arg(ownertrust)));
    QVERIFY(logText(tab).contains(QStringLiteral("Trust set to %1 for %2\nGPG: 1 public keys")
                                      .arg(level, peer.right(8))));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), request("GPG Edit Trust", peer.right(8), true, level));
}

void GpgOpsTest::revokeRefused_data()
{
    QTest::addColumn<QStringList>("answers"); // the confirmation word, then the reason; "<cancel>" dismisses
    QTest::addColumn<QString>("logged");      // the line added, if any
    QTest::newRow("lower case") << QStringList{"revoke"} << "Revocation cancelled.";
    QTest::newRow("trailing blank") << QStringList{"REVOKE "} << "Revocation cancelled.";
    QTest::newRow("nothing typed") << QStringList{""} << "Revocation cancelled.";
    QTest::newRow("word cancelled") << QStringList{"<cancel>"} << "Revocation cancelled.";
    QTest::newRow("reason cancelled") << QStringList{"REVOKE", "<cancel>"} << QString();
}

void GpgOpsTest::revokeRefused()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, logged);
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QVERIFY(select(tab, own));
    const QString logBefore = logText(tab);
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        for (const QString& answer : answers) {
            if (answer == QLatin1String("<cancel>"))
                driver.cancelInput();
            else
                driver.typeText(answer);
        }
        clickButton(gpgPage(tab), QStringLiteral("Revoke Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.calls(), 2);
    QCOMPARE(logText(tab), logged.isEmpty() ? logBefore : logBefore + QLatin1Char('\n') + logged);
}

void GpgOpsTest::revoke()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    const QString peer = keyring.addPeer(QStringLiteral("Peer Key <peer@example.org>"));
    QVERIFY(!peer.isEmpty());
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);

    // Without its secret part gpg makes no certificate, whatever it returns.
    QVERIFY(select(tab, peer));
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        driver.typeText(QStringLiteral("REVOKE"));
        driver.typeText(QStringLiteral("1 - Key compromised"));
        clickButton(gpgPage(tab), QStringLiteral("Revoke Key"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.calls(), 3);
    QCOMPARE(keyring.input(3), QByteArray("y\n1\n\ny\n"));
    QCOMPARE(logLines(tab).last(), QStringLiteral("Revocation cert generation failed."));

    // No at the first question asks nothing more.
    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::No);
        clickButton(gpgPage(tab), QStringLiteral("Revoke Key"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList{"REVOKE GPG Key"});
        QVERIFY(driver.texts.value(0).startsWith(
            QStringLiteral("PERMANENTLY REVOKE key:\n\n  Own Key <own@example.org>\n  %1\n\n").arg(own.right(16))));
    }
    QCOMPARE(keyring.calls(), 3);

    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Yes);
        driver.typeText(QStringLiteral("REVOKE"));
        driver.typeText(QStringLiteral("0 - No reason"));
        clickButton(gpgPage(tab), QStringLiteral("Revoke Key"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, (QStringList{"REVOKE GPG Key", "Confirm Revocation", "Revocation Reason"}));
    }
    QCOMPARE(keyring.arguments(4), (QStringList{"--command-fd", "0", "--no-tty", "--gen-revoke", "--yes", "--output",
                                                "-", "--", own}));
    QCOMPARE(keyring.input(4), QByteArray("y\n0\n\ny\n"));
    // The certificate goes from the first run to the second in memory.
    QCOMPARE(keyring.arguments(5), QStringList{"--import"});
    QVERIFY(keyring.input(5).startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    QVERIFY(keyring.input(5).contains("revocation certificate"));
    QVERIFY(logText(tab).contains(QStringLiteral("Key REVOKED: ") + own.right(8)));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), request("GPG Revoke", own.right(8), true, "0 - No reason"));
    QTreeWidgetItem* row = rowFor(tab, own);
    QVERIFY(row);
    QCOMPARE(row->text(3), QStringLiteral("r"));
    QCOMPARE(colourName(row, 3), QStringLiteral("#f59e0b"));
}

void GpgOpsTest::revocationCertificate()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    const QString peer = keyring.addPeer(QStringLiteral("Peer Key <peer@example.org>"));
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    // Over an existing file others may read. A second name for that file
    // shows whether any byte of the certificate ever landed in it.
    const QString target = home->path() + QStringLiteral("/own-revoke.asc");
    const QString secondName = home->path() + QStringLiteral("/old-file");
    QVERIFY(writeWithMode(target, "an old file\n", 0644));
    QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(secondName).constData()) == 0);

    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.chooseFile(target, [&](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Revocation Certificate"));
            QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), own.right(8) + "-revoke.asc");
        });
        driver.pressButton(QMessageBox::Yes); // replace the existing file?
        clickButton(gpgPage(tab), QStringLiteral("Gen Revocation Cert"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.calls(), 3); // no refresh: the keyring is as it was
    // gpg prints the certificate: it opens no file of its own.
    QCOMPARE(keyring.arguments(3), (QStringList{"--command-fd", "0", "--no-tty", "--gen-revoke", "--yes", "--output",
                                                "-", "--", own}));
    QCOMPARE(keyring.input(3), QByteArray("y\n0\n\ny\n"));
    const QByteArray certificate = readFile(target);
    QVERIFY(certificate.startsWith("-----BEGIN PGP PUBLIC KEY BLOCK-----"));
    QVERIFY(certificate.contains("revocation certificate"));
    QCOMPARE(fileMode(target), 0600);
    QCOMPARE(readFile(secondName), QByteArray("an old file\n"));
    QCOMPARE(fileMode(secondName), 0644);
    // It is the key's certificate: imported into a copy of the keyring, it revokes the key.
    {
        QTemporaryDir copyDir;
        GpgHome copy(copyDir.path(), false);
        QVERIFY(copy.importKey(keyring.gnupg.exportPublicKey(own)));
        QVERIFY2(copy.importKey(certificate), qPrintable(copy.errorString()));
        QVERIFY(GpgColonListing::parse(copy.listing()).first().revoked);
    }
    QCOMPARE(logLines(tab).mid(logLines(tab).size() - 2),
             (QStringList{"Revocation cert saved: " + target,
                          "STORE THIS SAFELY. If your key is compromised, import this cert."}));
    QCOMPARE(requests.takeFirst(), request("GPG Gen Revoke", own.right(8), true, target));
    QVERIFY(!GpgColonListing::parse(keyring.gnupg.listing()).first().revoked);

    // No secret part, no certificate.
    QVERIFY(select(tab, peer));
    const QString peerTarget = home->path() + QStringLiteral("/peer-revoke.asc");
    {
        ModalDriver driver;
        driver.chooseFile(peerTarget);
        clickButton(gpgPage(tab), QStringLiteral("Gen Revocation Cert"));
        QVERIFY(listed(tab));
    }
    QVERIFY(!QFile::exists(peerTarget));
    QCOMPARE(logLines(tab).last(), QStringLiteral("Revocation cert generation failed or cancelled."));
    QCOMPARE(requests.size(), 0);
}

void GpgOpsTest::subkeys()
{
    Keyring keyring;
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    // A key made through the program: its pass phrase came from the pinentry,
    // and the pinentry gives it again for the subkey.
    {
        ModalDriver driver;
        driver.typeText(QStringLiteral("Own Key"));
        driver.typeText(QStringLiteral("own@example.org"));
        driver.typeText(QStringLiteral("ed25519"));
        clickButton(gpgPage(tab), QStringLiteral("Generate Key Pair..."));
        QVERIFY(listed(tab));
    }
    QCOMPARE(gpgTree(tab)->topLevelItemCount(), 1);
    const QString own = gpgTree(tab)->topLevelItem(0)->data(0, Qt::UserRole).toString();
    const int subkeysBefore = gpgTree(tab)->topLevelItem(0)->childCount();
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);

    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.typeText(QStringLiteral("sign (signing)"));
        driver.typeText(QStringLiteral("ed25519"));
        clickButton(gpgPage(tab), QStringLiteral("Add Subkey"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Add Subkey")));
    }
    const int call = keyring.calls() - 2; // before the refresh's two listings
    QCOMPARE(keyring.arguments(call), (QStringList{"--no-tty", "--quick-add-key", "--", own, "ed25519", "sign"}));
    QVERIFY(keyring.input(call).isEmpty());
    QVERIFY2(logText(tab).contains(QStringLiteral("Adding sign subkey (ed25519) to %1...\nGPG will prompt for "
                                                  "passphrase.\nSubkey added.")
                                       .arg(own.right(8))),
             qPrintable(logText(tab)));
    QCOMPARE(rowFor(tab, own)->childCount(), subkeysBefore + 1);
    QCOMPARE(requests.takeFirst(), request("GPG Add Subkey", own.right(8), true, "sign ed25519"));

    // Offered as chosen, refused by gpg: its own words are logged.
    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.typeText(QStringLiteral("encrypt (encryption)"));
        driver.typeText(QStringLiteral("ed25519"));
        clickButton(gpgPage(tab), QStringLiteral("Add Subkey"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(), (QStringList{"--no-tty", "--quick-add-key", "--", own, "ed25519", "encrypt"}));
    const QString failure = logText(tab).section(QStringLiteral("GPG will prompt for passphrase.\n"), -1);
    QVERIFY2(failure.startsWith(QStringLiteral("Failed: gpg: ")) && failure.contains(QStringLiteral("usage"))
                 && failure == failure.trimmed(),
             qPrintable(logText(tab)));
    QCOMPARE(requests.size(), 0);
    QCOMPARE(rowFor(tab, own)->childCount(), subkeysBefore + 1);
}

void GpgOpsTest::addUid()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.typeText(QStringLiteral("Ann Marie Example"));
        driver.typeText(QStringLiteral("ann@example.org"));
        clickButton(gpgPage(tab), QStringLiteral("Add UID"));
        QVERIFY(listed(tab));
        QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Add UID")));
    }
    QCOMPARE(keyring.arguments(3), (QStringList{"--quick-add-uid", "--", own, "Ann Marie Example <ann@example.org>"}));
    QVERIFY(keyring.gnupg.listing().contains(QStringLiteral("::Ann Marie Example <ann@example.org>::")));
    QVERIFY(logText(tab).contains(
        QStringLiteral("Adding UID Ann Marie Example <ann@example.org> to %1...\nUID added.").arg(own.right(8))));
    QCOMPARE(requests.takeFirst(), request("GPG Add UID", own.right(8), true, "ann@example.org"));

    // The same user ID again: gpg refuses and says why.
    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.typeText(QStringLiteral("Ann Marie Example"));
        driver.typeText(QStringLiteral("ann@example.org"));
        clickButton(gpgPage(tab), QStringLiteral("Add UID"));
        QVERIFY(listed(tab));
    }
    QVERIFY2(logLines(tab).last().startsWith(QStringLiteral("Failed: gpg: ")), qPrintable(logText(tab)));
    QCOMPARE(requests.size(), 0);
}

void GpgOpsTest::addHostileUserId_data()
{
    hostileUserIdRows();
}

void GpgOpsTest::addHostileUserId()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    const QString userId = name + QStringLiteral(" <") + address + QLatin1Char('>');
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    GpgKeyManagementTab tab;
    tab.show();
    QVERIFY(listed(tab));
    QVERIFY(select(tab, own));
    {
        ModalDriver driver;
        driver.answerInOrder({name, address});
        clickButton(gpgPage(tab), QStringLiteral("Add UID"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.arguments(3), (QStringList{"--quick-add-uid", "--", own, userId}));
    QVERIFY2(logText(tab).contains(QStringLiteral("UID added.")), qPrintable(logText(tab)));
    QStringList stored = storedUserIds(keyring.gnupg.listing());
    stored.sort();
    QStringList expected{QStringLiteral("Own Key <own@example.org>"), userId};
    expected.sort();
    QCOMPARE(stored, expected);
}

void GpgOpsTest::withoutKeyOrOnSubkeyRow()
{
    Keyring keyring;
    const QString own = keyring.gnupg.generateKey(QStringLiteral("Own Key <own@example.org>"));
    QVERIFY2(!own.isEmpty(), qPrintable(keyring.gnupg.errorString()));
    QVERIFY2(keyring.gnupg.addSubkey(own, QStringLiteral("cv25519"), QStringLiteral("encr")),
             qPrintable(keyring.gnupg.errorString()));
    GpgKeyManagementTab tab;
    tab.resize(900, 600);
    tab.show();
    QVERIFY(listed(tab));
    QTreeWidget* tree = gpgTree(tab);
    QVERIFY(!tree->currentItem());
    const QString logBefore = logText(tab);

    // Export and Trust say so; the others do nothing visible (an unanswered
    // dialog would fail the test).
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Ok);
        driver.pressButton(QMessageBox::Ok);
        for (const char* button : {"Export Public Key", "Export Secret Key", "Sign Key", "Delete", "Edit Trust",
                                      "Revoke Key", "Gen Revocation Cert", "Add Subkey", "Add UID"})
            clickButton(gpgPage(tab), QString::fromLatin1(button));
        QCOMPARE(driver.titles, (QStringList{"Export", "Trust"}));
        QCOMPARE(driver.texts, QStringList(2, QStringLiteral("Select a key first.")));
    }
    // The context menu's entries take the current row too.
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Ok);
        QVERIFY(runTreeContextMenu(tree, 0, {"Trust", "Edit Owner Trust..."}));
        QCOMPARE(driver.titles, QStringList{"Trust"});
    }
    QCOMPARE(keyring.calls(), 2);
    QCOMPARE(logText(tab), logBefore);

    // A subkey row has no fingerprint: public export and trust stop, the
    // revocation certificate is proposed as "-revoke.asc".
    QTreeWidgetItem* subkeyRow = rowFor(tab, own)->child(0);
    QVERIFY(subkeyRow);
    tree->setCurrentItem(subkeyRow);
    clickButton(gpgPage(tab), QStringLiteral("Export Public Key"));
    QVERIFY(listed(tab));
    clickButton(gpgPage(tab), QStringLiteral("Edit Trust"));
    QVERIFY(listed(tab));
    {
        ModalDriver driver;
        driver.enqueueFor<QFileDialog>([](QFileDialog* dialog) {
            QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QStringLiteral("-revoke.asc"));
            dialog->reject();
        });
        clickButton(gpgPage(tab), QStringLiteral("Gen Revocation Cert"));
        QVERIFY(listed(tab));
    }
    QCOMPARE(keyring.calls(), 2);
    QCOMPARE(logText(tab), logBefore);
}

OT_TEST_MAIN(GpgOpsTest)
#include "tst_gpgops.moc"
