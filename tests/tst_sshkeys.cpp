// The SSH key pairs page of the GPG / SSH tab: the key list read in the
// background from the test home's ~/.ssh with the real ssh-keygen (one run
// for every key), what a ".pub" file must hold to be offered as a public key
// (a named pipe is never opened), certificates, generation (overwrite and
// refused file names and comments included), deletion that fails, the context
// menu, the hardware-key steps and the way to the config editor.
#include "ui/keys/GpgKeyManagementTab.h"
#include "ui/keys/SshConfigEditor.h"
#include "ui/remote/SshTerminalWindow.h"
#include "ui/remote/TerminalWidget.h"

#include "core/LogText.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "ModalDriver.h"
#include "PageFillWait.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <memory>

class SshKeysTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void listing_data();
    void listing();
    void listingOrderAndColours();
    void manyKeysOneRun();
    void fingerprintRunFails();
    void noSshFolder();
    void privateKeyNeverCopied();
    void namedPipeNeverOpened();
    void certificateListed();

    void generate_data();
    void generate();
    void overwrite_data();
    void overwrite();
    void fileAppearsWhileGenerating();
    void generationCancelled();
    void commentWithLineBreakRefused();
    void keyFileNames_data();
    void keyFileNames();
    void deleteFails();

    void backupToHardwareKey();
    void sshToServer_data();
    void sshToServer();
    void contextMenuActions();
    void actionsOnReplacedPair_data();
    void actionsOnReplacedPair();
    void copyButton();
    void configEditor();

private:
    std::unique_ptr<TestHome> home;
    std::unique_ptr<FakeTools> fakes;
    QTemporaryDir keys;
    QByteArray ed25519Public;
    QString ed25519Fingerprint;
    QString otherFingerprint;   // of the pair "other" in keys
};

namespace {

const QString realKeygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
const QString fingerprintOfKey = QStringLiteral("0123456789ABCDEF0123456789ABCDEF89ABCDEF");

QString sshDir()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QTreeWidget* sshTree(GpgKeyManagementTab& tab)
{
    return tab.findChild<QTreeWidget*>(QStringLiteral("sshKeyTree"));
}

QTreeWidget* gpgTree(GpgKeyManagementTab& tab)
{
    return tab.findChild<QTreeWidget*>(QStringLiteral("gpgKeyTree"));
}

// The key pair page fills in the background: wait for its rows.
bool keysListed(GpgKeyManagementTab& tab)
{
    return QTest::qWaitFor([&tab] { return pageFilled(sshTree(tab)); }, 30000);
}

// Shows the tab on its key pair page, which lists the pairs on this first show.
bool showKeys(GpgKeyManagementTab& tab)
{
    tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"))->setCurrentIndex(1);
    tab.resize(900, 600);
    tab.show();
    return keysListed(tab);
}

QStringList logLines(GpgKeyManagementTab& tab)
{
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("gpgSshLogView"))->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QWidget* page(GpgKeyManagementTab& tab, int index)
{
    return tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"))->widget(index);
}

// "type|bits|fingerprint|comment|file|colour"
QString rowText(QTreeWidgetItem* row)
{
    QStringList columns;
    for (int c = 0; c < 5; ++c)
        columns << row->text(c);
    const QVariant brush = row->data(0, Qt::ForegroundRole);
    columns << (brush.isValid() ? brush.value<QBrush>().color().name() : QString());
    return columns.join(QLatin1Char('|'));
}

// What ssh-keygen says of a key: "<bits> <fingerprint> <comment> (<TYPE>)".
QString keygenList(const QString& path)
{
    QProcess process;
    process.start(realKeygen, {QStringLiteral("-l"), QStringLiteral("-f"), path});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Another program's way of putting a file in place: written beside it, then
// renamed over it.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    const QString staged = path + QStringLiteral(".staged");
    return writeFile(staged, bytes)
           && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) == 0;
}

QList<SshTerminalWindow*> terminalWindows()
{
    QList<SshTerminalWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* terminal = qobject_cast<SshTerminalWindow*>(widget))
            windows << terminal;
    }
    return windows;
}

// A gpg listing of one key, for the steps that act on the GPG page's row.
void scriptOneGpgKey(FakeTools& fakes)
{
    fakes.answer(QStringLiteral("gpg"),
                 "pub:u:255:22:89ABCDEF01234567:1700000000:::u:::scESC:::::ed25519:::0:\n"
                 "fpr:::::::::" + fingerprintOfKey.toLatin1() + ":\n"
                 "uid:u::::1700000000::AB12::Tess <tess@example.org>::::::::::0:\n");
}

} // namespace

void SshKeysTest::initTestCase()
{
    QVERIFY2(!realKeygen.isEmpty(), "ssh-keygen is needed");
    QVERIFY(keys.isValid());
    const QString path = keys.filePath(QStringLiteral("key"));
    QProcess process;
    process.start(realKeygen, {"-q", "-t", "ed25519", "-C", "ops work laptop", "-f", path, "-N", ""});
    QVERIFY(process.waitForFinished(30000));
    ed25519Public = readFile(path + QStringLiteral(".pub"));
    QVERIFY(ed25519Public.startsWith("ssh-ed25519 AAAA"));
    ed25519Fingerprint = keygenList(path + QStringLiteral(".pub")).section(QLatin1Char(' '), 1, 1);
    QVERIFY(ed25519Fingerprint.startsWith(QLatin1String("SHA256:")));
    const QString other = keys.filePath(QStringLiteral("other"));
    process.start(realKeygen, {"-q", "-t", "ed25519", "-C", "someone else", "-f", other, "-N", ""});
    QVERIFY(process.waitForFinished(30000));
    otherFingerprint = keygenList(other + QStringLiteral(".pub")).section(QLatin1Char(' '), 1, 1);
    QVERIFY(otherFingerprint.startsWith(QLatin1String("SHA256:")) && otherFingerprint != ed25519Fingerprint);
}

void SshKeysTest::init()
{
    home = std::make_unique<TestHome>();
    fakes = std::make_unique<FakeTools>();
    // The keyring is not what this page is about: an empty one.
    fakes->install(QStringLiteral("gpg"));
    fakes->recordReal(QStringLiteral("ssh-keygen"), realKeygen);
}

void SshKeysTest::cleanup()
{
    for (SshTerminalWindow* window : terminalWindows())
        delete window;
    fakes.reset();
    home.reset();
}

void SshKeysTest::listing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("row");         // empty: not listed
    QTest::addColumn<QByteArray>("offered");  // the line handed to ssh-keygen, if any
    const QByteArray key = ed25519Public.trimmed();
    const QByteArray data = key.split(' ').at(1);
    const QByteArray line = "ssh-ed25519 " + data + " 0\n";
    // A blob that names its type but holds no valid key: ssh-keygen passes over it.
    const QByteArray broken = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x05short", 24).toBase64();
    QTest::newRow("comment of several words")
        << "id_ed25519.pub" << key + '\n'
        << "ssh-ed25519|256|" + ed25519Fingerprint + "|ops|id_ed25519.pub|#22c55e" << line;
    QTest::newRow("double blank after the type")
        << "double.pub" << "ssh-ed25519  " + data + " ops\n"
        << "ssh-ed25519|256|" + ed25519Fingerprint + "|" + QString::fromLatin1(data) + "|double.pub|#22c55e" << line;
    QTest::newRow("no blank") << "single.pub" << QByteArray("garbage\n") << "||||single.pub|" << QByteArray();
    QTest::newRow("upper-case extension") << "KEY.PUB" << key << "ssh-ed25519|256|" + ed25519Fingerprint
                                                                    + "|ops|KEY.PUB|#22c55e" << line;
    QTest::newRow("hidden") << ".hidden.pub" << key << "" << QByteArray();
    QTest::newRow("not base64") << "bad.pub" << QByteArray("ssh-rsa notbase64 c\n") << "ssh-rsa|||c|bad.pub|#0ea5e9"
                                << QByteArray();
    QTest::newRow("blob of another type") << "other.pub" << "ssh-rsa " + data + " c\n"
                                          << "ssh-rsa|||c|other.pub|#0ea5e9" << QByteArray();
    QTest::newRow("two keys in one file") << "two.pub" << key + '\n' + key + '\n'
                                          << "ssh-ed25519|||ops|two.pub|#22c55e" << QByteArray();
    QTest::newRow("rejected by ssh-keygen") << "short.pub" << "ssh-ed25519 " + broken + " c\n"
                                            << "ssh-ed25519|||c|short.pub|#22c55e"
                                            << "ssh-ed25519 " + broken + " 0\n";
    QTest::newRow("a private key") << "id_ed25519.pub" << readFile(keys.filePath(QStringLiteral("key")))
                                   << "private key||||id_ed25519.pub|#f87171" << QByteArray();
}

void SshKeysTest::listing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, row);
    QFETCH(QByteArray, offered);
    QVERIFY(writeFile(sshDir() + QLatin1Char('/') + name, content));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(tree->topLevelItemCount(), row.isEmpty() ? 0 : 1);
    if (!row.isEmpty()) {
        QCOMPARE(rowText(tree->topLevelItem(0)), row);
        QCOMPARE(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(), sshDir() + QLatin1Char('/') + name);
    }
    // Only a public key line goes to ssh-keygen, on its standard input.
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), offered.isEmpty() ? 0 : 1);
    if (!offered.isEmpty()) {
        QCOMPARE(fakes->arguments(QStringLiteral("ssh-keygen")), (QStringList{"-l", "-f", "-"}));
        QCOMPARE(fakes->standardInput(QStringLiteral("ssh-keygen")), offered);
    }
    QCOMPARE(logLines(tab).last(), QStringLiteral("SSH: %1 key(s) found in ~/.ssh/").arg(row.isEmpty() ? 0 : 1));
}

void SshKeysTest::listingOrderAndColours()
{
    QVERIFY(QDir().mkpath(sshDir()));
    for (const char* name : {"b_ed", "A_ecdsa", "c_rsa"}) {
        const QString type = QString::fromLatin1(name).section(QLatin1Char('_'), 1) == QLatin1String("ed")
                                 ? QStringLiteral("ed25519")
                                 : QString::fromLatin1(name).section(QLatin1Char('_'), 1);
        QProcess process;
        process.start(realKeygen, {"-q", "-t", type, "-b", type == "rsa" ? "1024" : "256", "-C", name, "-f",
                                   sshDir() + QLatin1Char('/') + QLatin1String(name), "-N", ""});
        QVERIFY(process.waitForFinished(30000));
    }
    QVERIFY(writeFile(sshDir() + QStringLiteral("/config"), "Host a\n"));
    QVERIFY(QDir().mkpath(sshDir() + QStringLiteral("/folder.pub")));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        rows << rowText(tree->topLevelItem(i)).section(QLatin1Char('|'), 0, 1) + QLatin1Char('|')
                    + rowText(tree->topLevelItem(i)).section(QLatin1Char('|'), 3);
    QCOMPARE(rows, (QStringList{"ecdsa-sha2-nistp256|256|A_ecdsa|A_ecdsa.pub|", "ssh-ed25519|256|b_ed|b_ed.pub|#22c55e",
                                "ssh-rsa|1024|c_rsa|c_rsa.pub|#0ea5e9"}));
    QCOMPARE(logLines(tab).last(), QStringLiteral("SSH: 3 key(s) found in ~/.ssh/"));
}

void SshKeysTest::manyKeysOneRun()
{
    QVERIFY(QDir().mkpath(sshDir()));
    QStringList made;
    for (const char* name : {"a_ed25519", "c_ecdsa", "f_rsa", "g_ed25519"}) {
        const QString type = QString::fromLatin1(name).section(QLatin1Char('_'), 1);
        QProcess process;
        process.start(realKeygen, {"-q", "-t", type, "-b", type == "rsa" ? "1024" : "256", "-C", "made " + type, "-f",
                                   sshDir() + QLatin1Char('/') + QLatin1String(name), "-N", ""});
        QVERIFY(process.waitForFinished(30000));
        made << QString::fromLatin1(name);
    }
    // Between them, files ssh-keygen rejects or is never given.
    const QByteArray broken = QByteArray("\0\0\0\x0bssh-ed25519\0\0\0\x05short", 24).toBase64();
    QVERIFY(writeFile(sshDir() + QStringLiteral("/b_short.pub"), "ssh-ed25519 " + broken + " c\n"));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/d_private.pub"), readFile(keys.filePath(QStringLiteral("key")))));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/e_garbage.pub"), "garbage\n"));

    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 1);
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(tree->topLevelItemCount(), 7);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        const QString file = row->text(4);
        // Each row carries what ssh-keygen says of its own file, alone.
        const QString alone = made.contains(file.chopped(4)) ? keygenList(sshDir() + QLatin1Char('/') + file)
                                                             : QString();
        QCOMPARE(row->text(1) + QLatin1Char(' ') + row->text(2),
                 alone.isEmpty() ? QStringLiteral(" ") : alone.section(QLatin1Char(' '), 0, 1));
    }
    QCOMPARE(tree->topLevelItem(3)->text(0), QStringLiteral("private key"));
    QCOMPARE(logLines(tab).last(), QStringLiteral("SSH: 7 key(s) found in ~/.ssh/"));
}

void SshKeysTest::fingerprintRunFails()
{
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519.pub"), ed25519Public));
    fakes->install(QStringLiteral("ssh-keygen"));
    fakes->setSleep(QStringLiteral("ssh-keygen"), 60);
    GpgKeyManagementTab tab;
    tab.fingerprintTimeoutMs = 1000;
    // The window keeps answering while ssh-keygen does not.
    Heartbeat heartbeat;
    QVERIFY(showKeys(tab));
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    // The pair is listed, its fingerprint missing, and the page says why.
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(rowText(tree->topLevelItem(0)), QStringLiteral("ssh-ed25519|||ops|id_ed25519.pub|#22c55e"));
    const QString told = QStringLiteral("SSH: fingerprints could not be read (ssh-keygen timed out after 1000 ms).");
    QCOMPARE(logLines(tab).mid(logLines(tab).size() - 2),
             (QStringList{"SSH: 1 key(s) found in ~/.ssh/", told}));
    auto* status = page(tab, 1)->findChild<QLabel*>(QStringLiteral("warningStatus"));
    QVERIFY(status);
    QCOMPARE(status->text(), told);
    QVERIFY(!status->isHidden());
}

void SshKeysTest::noSshFolder()
{
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QCOMPARE(sshTree(tab)->topLevelItemCount(), 0);
    QCOMPARE(logLines(tab), QStringList{"SSH: 0 key(s) found in ~/.ssh/"});
    QVERIFY(!QFileInfo::exists(sshDir()));
}

void SshKeysTest::privateKeyNeverCopied()
{
    const QByteArray privateKey = readFile(keys.filePath(QStringLiteral("key")));
    QVERIFY(privateKey.startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/x.pub"), privateKey));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/y.pub"), ed25519Public));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(rowText(tree->topLevelItem(0)), QStringLiteral("private key||||x.pub|#f87171"));
    QVERIFY(logLines(tab).contains(
        QStringLiteral("SSH: x.pub holds a private key, not a public key. It is not copied or shown.")));

    // y.pub was a public key when listed, and holds a private key by now: the
    // row's key is gone, and the listing shows what is there.
    QVERIFY(writeFile(sshDir() + QStringLiteral("/y.pub"), privateKey));
    {
        ModalDriver driver;
        driver.pressButton(QMessageBox::Ok);
        tree->setCurrentItem(tree->topLevelItem(1));
        clickButton(page(tab, 1), QStringLiteral("Copy Public Key"));
        QCOMPARE(driver.pending(), 0);
        QVERIFY(driver.texts.value(0).startsWith(QStringLiteral("The key pair y / y.pub changed on disk")));
    }
    QVERIFY(keysListed(tab));
    QCOMPARE(rowText(tree->topLevelItem(1)), QStringLiteral("private key||||y.pub|#f87171"));
    const QString secretLine = QString::fromLatin1(privateKey.split('\n').at(1));
    for (int row = 0; row < 2; ++row) {
        const QString why = QStringLiteral("%1 holds a private key, not a public key.")
                                .arg(QLatin1String(row ? "y.pub" : "x.pub"));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        {
            ModalDriver driver;
            driver.pressButton(QMessageBox::Ok);
            driver.pressButton(QMessageBox::Ok);
            tree->setCurrentItem(tree->topLevelItem(row));
            clickButton(page(tab, 1), QStringLiteral("Copy Public Key"));
            QVERIFY(runTreeContextMenu(tree, row, {QStringLiteral("Copy Public Key")}));
            QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Copy")));
            QCOMPARE(driver.texts, QStringList(2, why + QStringLiteral(" Nothing was copied.")));
        }
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(runTreeContextMenu(tree, row, {QStringLiteral("Show Public Key")}));
        QCOMPARE(logLines(tab).last(), QStringLiteral("Not shown: ") + why);
    }
    const QString log = logLines(tab).join(QLatin1Char('\n'));
    QVERIFY(!log.contains(QStringLiteral("BEGIN OPENSSH")) && !log.contains(secretLine));
    QVERIFY(!log.contains(QStringLiteral("Public key copied")));
}

// A ".pub" name that leads to a named pipe (directly, or through a link):
// opening it for reading would wait for a writer for ever. It is listed as not
// a regular file, the listing ends, and no action reads it.
void SshKeysTest::namedPipeNeverOpened()
{
    QVERIFY(writeFile(sshDir() + QStringLiteral("/b.pub"), ed25519Public));
    const QString pipe = home->path() + QStringLiteral("/pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(QFile::link(pipe, sshDir() + QStringLiteral("/a.pub")));
    QCOMPARE(::mkfifo(QFile::encodeName(sshDir() + QStringLiteral("/c.pub")).constData(), 0600), 0);
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(rowText(tree->topLevelItem(0)), QStringLiteral("not a regular file||||a.pub|#f59e0b"));
    QCOMPARE(rowText(tree->topLevelItem(1)), "ssh-ed25519|256|" + ed25519Fingerprint + "|ops|b.pub|#22c55e");
    QCOMPARE(rowText(tree->topLevelItem(2)), QStringLiteral("not a regular file||||c.pub|#f59e0b"));
    QCOMPARE(logLines(tab), (QStringList{"SSH: a.pub is not a regular file. It is not read.",
                                         "SSH: c.pub is not a regular file. It is not read.",
                                         "SSH: 3 key(s) found in ~/.ssh/"}));
    // Only b.pub's line went to ssh-keygen.
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 1);
    QCOMPARE(fakes->standardInput(QStringLiteral("ssh-keygen")).count('\n'), 1);

    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Copy Public Key")}));
    QCOMPARE(driver.texts, QStringList{"a.pub is not a regular file. Nothing was copied."});
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Show Public Key")}));
    QCOMPARE(logLines(tab).last(), QStringLiteral("Not shown: a.pub is not a regular file."));
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Show Fingerprint")}));
    QCOMPARE(logLines(tab).last(), QStringLiteral("Not shown: a.pub is not a regular file."));
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 1);
}

// An OpenSSH certificate beside its key is listed with the bits and the
// fingerprint ssh-keygen gives it, and can be copied.
void SshKeysTest::certificateListed()
{
    QVERIFY(QDir().mkpath(sshDir()));
    const QString ca = keys.filePath(QStringLiteral("ca"));
    const QString user = sshDir() + QStringLiteral("/id_ed25519");
    for (const QStringList& arguments :
         {QStringList{"-q", "-t", "ed25519", "-N", "", "-C", "ca", "-f", ca},
          QStringList{"-q", "-t", "ed25519", "-N", "", "-C", "me", "-f", user},
          QStringList{"-q", "-s", ca, "-I", "me", "-n", "me", user + ".pub"}}) {
        QProcess process;
        process.start(realKeygen, arguments);
        QVERIFY(process.waitForFinished(30000) && process.exitCode() == 0);
    }
    const QString certificate = user + QStringLiteral("-cert.pub");
    const QString printed = keygenList(certificate);
    QVERIFY2(printed.endsWith(QLatin1String("(ED25519-CERT)")), qPrintable(printed));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(rowText(tree->topLevelItem(0)), "ssh-ed25519-cert-v01@openssh.com|" + printed.section(QLatin1Char(' '), 0, 0)
                                                 + "|" + printed.section(QLatin1Char(' '), 1, 1)
                                                 + "|me|id_ed25519-cert.pub|#22c55e");
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 1);
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Copy Public Key")}));
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), readFile(certificate).trimmed());
}

void SshKeysTest::generate_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("typeArguments");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("listed");   // the end of ssh-keygen -l's line
    QTest::newRow("ed25519") << "ed25519 (recommended)" << QStringList{"-t", "ed25519"} << "id_ed25519"
                             << "(ED25519)";
    QTest::newRow("rsa") << "rsa (4096 bits)" << QStringList{"-t", "rsa", "-b", "4096"} << "id_rsa" << "(RSA)";
    QTest::newRow("ecdsa") << "ecdsa (256 bits)" << QStringList{"-t", "ecdsa", "-b", "256"} << "id_rsa"
                           << "(ECDSA)";
}

void SshKeysTest::generate()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, typeArguments);
    QFETCH(QString, proposed);
    QFETCH(QString, listed);
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    // A 4096-bit RSA key takes far longer on a loaded machine than on a desk.
    tab.keyGenerationTimeoutMs = 120000;
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    ModalDriver driver;
    QStringList entries;
    driver.enqueueFor<QInputDialog>([&entries, entry](QInputDialog* input) {
        entries = input->comboBoxItems();
        input->setTextValue(entry);
        input->accept();
    });
    driver.typeText(QStringLiteral("me@example.org"));
    QString offered;
    driver.enqueueFor<QInputDialog>([&offered](QInputDialog* input) {
        offered = input->textValue();
        input->accept();
    });
    clickButton(page(tab, 1), QStringLiteral("Generate SSH Key..."));
    QCOMPARE(driver.pending(), 0);
    QVERIFY(keysListed(tab));
    QCOMPARE(entries, (QStringList{"ed25519 (recommended)", "rsa (4096 bits)", "ecdsa (256 bits)"}));
    QCOMPARE(driver.texts, (QStringList{"Key type:", "Comment (e.g. email):", "Filename (in ~/.ssh/):"}));
    QCOMPARE(offered, proposed);

    const QString privatePath = sshDir() + QLatin1Char('/') + proposed;
    const QString type = typeArguments.at(1);
    // Made in an owner-only folder of its own beside the keys, then moved in.
    const QStringList arguments = fakes->arguments(QStringLiteral("ssh-keygen"), 1);
    const QString staged = arguments.value(typeArguments.size() + 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/\\.keygen-[^/]+/key$")
                                    .arg(QRegularExpression::escape(sshDir())))
                 .match(staged)
                 .hasMatch(),
             qPrintable(staged));
    QCOMPARE(arguments, (typeArguments + QStringList{"-C", "me@example.org", "-f", staged, "-N", ""}));
    QCOMPARE(fakes->standardInput(QStringLiteral("ssh-keygen"), 1), QByteArray());
    QCOMPARE(QDir(sshDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{proposed, proposed + ".pub"}));
    QCOMPARE(modeOf(privatePath), 0600);
    QCOMPARE(modeOf(sshDir()), 0700);   // ssh-keygen makes no folder for -f: the page does
    const QString line = keygenList(privatePath + QStringLiteral(".pub"));
    QVERIFY2(line.endsWith(QStringLiteral("me@example.org ") + listed), qPrintable(line));
    QCOMPARE(line.section(QLatin1Char(' '), 0, 0), typeArguments.size() > 2 ? typeArguments.at(3) : QStringLiteral("256"));
    QCOMPARE(logLines(tab).mid(1), (QStringList{"Generating " + type + " SSH key: " + privatePath,
                                                "SSH key generated: " + privatePath,
                                                "Public key: " + privatePath + ".pub",
                                                "SSH: 1 key(s) found in ~/.ssh/"}));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), (QVariantList{"SSH KeyGen", "me@example.org", true, type + " " + privatePath}));
    QCOMPARE(sshTree(tab)->topLevelItemCount(), 1);
}

// The new pair takes the place of both files: one that exists alone (the
// public half of a token key) is asked about as well, and No keeps it.
void SshKeysTest::overwrite_data()
{
    QTest::addColumn<bool>("publicOnly");
    QTest::newRow("a pair") << false;
    QTest::newRow("a public key alone") << true;
}

void SshKeysTest::overwrite()
{
    QFETCH(bool, publicOnly);
    QVERIFY(QDir().mkpath(sshDir()));
    const QString privatePath = sshDir() + QStringLiteral("/id_ed25519");
    const QString publicPath = privatePath + QStringLiteral(".pub");
    if (!publicOnly)
        QVERIFY(QFile::copy(keys.filePath(QStringLiteral("key")), privatePath));
    QVERIFY(QFile::copy(keys.filePath(QStringLiteral("key.pub")), publicPath));
    const QString asked = publicOnly ? publicPath : privatePath;
    const QByteArray oldAsked = readFile(asked);
    const QByteArray oldPublic = readFile(publicPath);
    // A key file others may read, with a second name that shows whether any
    // byte of the new key ever lands in it.
    QVERIFY(QFile::setPermissions(asked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                             | QFileDevice::ReadOther));
    const QString secondName = home->path() + QStringLiteral("/old-key");
    QVERIFY(::link(QFile::encodeName(asked).constData(), QFile::encodeName(secondName).constData()) == 0);
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    const QStringList logBefore = logLines(tab);
    const int runsBefore = fakes->callCount(QStringLiteral("ssh-keygen"));

    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        ModalDriver driver;
        driver.typeText(QStringLiteral("ed25519 (recommended)"));
        driver.typeText(QStringLiteral("new"));
        driver.typeText(QStringLiteral("id_ed25519"));
        driver.pressButton(answer);
        QElapsedTimer clock;
        clock.start();
        clickButton(page(tab, 1), QStringLiteral("Generate SSH Key..."));
        QCOMPARE(driver.pending(), 0);
        QVERIFY(keysListed(tab));
        QCOMPARE(driver.titles.last(), QStringLiteral("File Exists"));
        QCOMPARE(driver.texts.last(), asked + QStringLiteral(" already exists. Overwrite?"));
        if (answer == QMessageBox::No) {
            QCOMPARE(readFile(asked), oldAsked);
            QCOMPARE(readFile(publicPath), oldPublic);
            QCOMPARE(QFileInfo::exists(privatePath), !publicOnly);
            QCOMPARE(logLines(tab), logBefore);
            QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), runsBefore);
        } else {
            // ssh-keygen writes a new file, so it has no question of its own to wait on.
            QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(fakes->standardInput(QStringLiteral("ssh-keygen"), runsBefore + 1), QByteArray());
            QVERIFY(readFile(privatePath).startsWith("-----BEGIN OPENSSH PRIVATE KEY-----"));
            QVERIFY(readFile(privatePath) != readFile(keys.filePath(QStringLiteral("key"))));
            QCOMPARE(modeOf(privatePath), 0600);
            QCOMPARE(readFile(secondName), oldAsked);
            QVERIFY(readFile(publicPath).endsWith(" new\n"));
            QCOMPARE(logLines(tab).at(logBefore.size() + 1), "SSH key generated: " + privatePath);
            QCOMPARE(requests.size(), 1);
        }
    }
}

// A file another program writes while ssh-keygen runs was asked about by
// nobody: it is not replaced, and the user hears so.
void SshKeysTest::fileAppearsWhileGenerating()
{
    QVERIFY(QDir().mkpath(sshDir()));
    const QString publicPath = sshDir() + QStringLiteral("/id_card.pub");
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    const int generation = fakes->callCount(QStringLiteral("ssh-keygen")) + 1;
    fakes->setHook(QStringLiteral("ssh-keygen"),
                   QStringLiteral("printf 'ssh-ed25519 AAAA card\\n' > '%1'\nexec '%2' \"$@\" < \"$FAKE_STDIN\"")
                       .arg(publicPath, realKeygen),
                   generation);
    ModalDriver driver;
    driver.answerInOrder({"ed25519 (recommended)", "new", "id_card", "<ok>"});
    clickButton(page(tab, 1), QStringLiteral("Generate SSH Key..."));
    QCOMPARE(driver.pending(), 0);
    const QString told = QStringLiteral("SSH key generation stopped: id_card or id_card.pub changed on disk while the "
                                        "key was made, so neither was replaced.");
    QCOMPARE(driver.titles, (QStringList{"Generate SSH Key", "Generate SSH Key", "Generate SSH Key", "Generate SSH Key"}));
    QCOMPARE(driver.texts.last(), told);
    QCOMPARE(logLines(tab).last(), told);
    QCOMPARE(readFile(publicPath), QByteArray("ssh-ed25519 AAAA card\n"));
    QVERIFY(!QFileInfo::exists(sshDir() + QStringLiteral("/id_card")));
    QCOMPARE(QDir(sshDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"id_card.pub"});
}

void SshKeysTest::generationCancelled()
{
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    const QStringList logBefore = logLines(tab);
    for (int prompt = 0; prompt < 4; ++prompt) {
        ModalDriver driver;
        const QStringList answers{"ed25519 (recommended)", "c"};
        for (int i = 0; i < prompt && i < 2; ++i)
            driver.typeText(answers.at(i));
        if (prompt == 3)
            driver.typeText(QString());   // an empty file name
        else
            driver.cancelInput();
        clickButton(page(tab, 1), QStringLiteral("Generate SSH Key..."));
        QCOMPARE(driver.pending(), 0);
    }
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 0);
    QCOMPARE(logLines(tab), logBefore);
    QVERIFY(!QFileInfo::exists(sshDir()));
}

// A comment ends the public key's one line: a line break in it would make a
// file of two lines that is no public key.
void SshKeysTest::commentWithLineBreakRefused()
{
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    const QStringList logBefore = logLines(tab);
    ModalDriver driver;
    driver.answerInOrder({QStringLiteral("ed25519 (recommended)"), QStringLiteral("me\nssh-rsa AAAA evil"), "<ok>"});
    clickButton(page(tab, 1), QStringLiteral("Generate SSH Key..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles.last(), QStringLiteral("Generate SSH Key"));
    QCOMPARE(driver.texts.last(), QStringLiteral("The comment must not contain a line break or other control character."));
    QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 0);
    QCOMPARE(logLines(tab), logBefore);
    QVERIFY(!QFileInfo::exists(sshDir()));
}

void SshKeysTest::keyFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("refused");
    QTest::newRow("parent folder") << "../outside" << true;
    QTest::newRow("absolute path") << "/abs/key" << true;
    QTest::newRow("sub-folder") << "keys/id" << true;
    QTest::newRow("a leading dash") << "-oops" << true;
    QTest::newRow("--x=y") << "--x=y" << true;
    QTest::newRow("hidden") << ".hidden" << true;
    QTest::newRow("the parent itself") << ".." << true;
    QTest::newRow("a public key's name") << "id.pub" << true;
    QTest::newRow("a line break") << "id\nHostName evil" << true;
    QTest::newRow("a bidirectional control") << QString::fromUtf8("id_\u202Ebup.exe") << true;
    QTest::newRow("colons") << "work:laptop" << false;
    QTest::newRow("backslashes") << "back\\slash" << false;
    QTest::newRow("a dash inside") << "id-work" << false;
}

void SshKeysTest::keyFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, refused);
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    const QStringList homeBefore = QDir(home->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    {
        ModalDriver driver;
        driver.answerInOrder({QStringLiteral("ed25519 (recommended)"), QStringLiteral("c"), name});
        if (refused)
            driver.pressButton(QMessageBox::Ok);
        clickButton(page(tab, 1), QStringLiteral("Generate SSH Key..."));
        QCOMPARE(driver.pending(), 0);
        if (refused) {
            QCOMPARE(driver.titles.last(), QStringLiteral("Generate SSH Key"));
            QVERIFY2(driver.texts.last().contains(QLatin1Char('"') + LogText::escaped(name) + QLatin1Char('"')),
                     qPrintable(driver.texts.last()));
        }
    }
    if (refused) {
        // Refused before anything runs or is made.
        QCOMPARE(fakes->callCount(QStringLiteral("ssh-keygen")), 0);
        QCOMPARE(QDir(home->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), homeBefore);
        QVERIFY(!QFileInfo::exists(sshDir()));
        return;
    }
    QVERIFY(keysListed(tab));
    const QString privatePath = sshDir() + QLatin1Char('/') + name;
    QCOMPARE(modeOf(privatePath), 0600);
    QVERIFY2(keygenList(privatePath + QStringLiteral(".pub")).endsWith(QStringLiteral(" c (ED25519)")),
             qPrintable(keygenList(privatePath + QStringLiteral(".pub"))));
    QCOMPARE(QDir(sshDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{name, name + ".pub"}));
}

void SshKeysTest::deleteFails()
{
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519.pub"), ed25519Public));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519"), "private"));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));

    // A folder nothing can be removed from: read-only, or, for root, who
    // ignores that, immutable.
    struct ReadOnlyFolder {
        QString path;
        bool immutable = ::geteuid() == 0;
        bool set(bool on)
        {
            if (!immutable)
                return QFile::setPermissions(path, on ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                      : QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                            | QFileDevice::ExeOwner);
            QProcess chattr;
            chattr.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
            return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit
                   && chattr.exitCode() == 0;
        }
        ~ReadOnlyFolder() { set(false); }
    } folder{sshDir()};
    if (!folder.set(true))
        QSKIP("no way to make a folder read-only for this user here");

    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Ok);
    QVERIFY(runTreeContextMenu(sshTree(tab), 0, {QStringLiteral("Delete Key...")}));
    QCOMPARE(driver.pending(), 0);
    QVERIFY(keysListed(tab));
    QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Delete SSH Key")));
    const QString told = driver.texts.last();
    QVERIFY2(told.startsWith(QStringLiteral("Could not delete %1/id_ed25519: ").arg(sshDir()))
                 && told.size() > sshDir().size() + 30,
             qPrintable(told));
    QVERIFY(QFileInfo::exists(sshDir() + QStringLiteral("/id_ed25519")));
    QVERIFY(QFileInfo::exists(sshDir() + QStringLiteral("/id_ed25519.pub")));
    QCOMPARE(logLines(tab).mid(logLines(tab).size() - 2),
             (QStringList{told, "SSH: 1 key(s) found in ~/.ssh/"}));
    QVERIFY(!logLines(tab).join(QLatin1Char('\n')).contains(QStringLiteral("Deleted:")));
}

void SshKeysTest::backupToHardwareKey()
{
    scriptOneGpgKey(*fakes);
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519.pub"), ed25519Public));
    GpgKeyManagementTab tab;
    tab.show();   // on the keyring page, which lists the GPG key
    QTRY_VERIFY_WITH_TIMEOUT(pageFilled(gpgTree(tab)), 30000);
    QVERIFY(showKeys(tab));
    QSignalSpy requests(&tab, &GpgKeyManagementTab::logRequest);
    const int linesBefore = int(logLines(tab).size());

    // A key chosen on the SSH page only: nothing.
    sshTree(tab)->setCurrentItem(sshTree(tab)->topLevelItem(0));
    clickButton(page(tab, 1), QStringLiteral("Backup to Hardware Key"));
    QCOMPARE(int(logLines(tab).size()), linesBefore);
    QCOMPARE(requests.size(), 0);

    gpgTree(tab)->setCurrentItem(gpgTree(tab)->topLevelItem(0));
    const int runs = fakes->callCount(QStringLiteral("gpg")) + fakes->callCount(QStringLiteral("ssh-keygen"));
    clickButton(page(tab, 1), QStringLiteral("Backup to Hardware Key"));
    QCOMPARE(logLines(tab).mid(linesBefore),
             (QStringList{"Backup 89ABCDEF to hardware key:",
                          "  To push GPG subkeys to YubiKey OpenPGP applet, run:",
                          "    gpg --edit-key " + fingerprintOfKey,
                          "    > keytocard",
                          "  Select slot: 1=Signature, 2=Encryption, 3=Authentication",
                          "  GPG will prompt for card PIN and key passphrase.",
                          QString::fromUtf8("  WARNING: keytocard MOVES the key \u2014 it will be removed from disk."),
                          "  Backup your secret keys to vault FIRST."}));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first(), (QVariantList{"GPG Backup HW", "89ABCDEF", true, "Instructions shown"}));
    QCOMPARE(fakes->callCount(QStringLiteral("gpg")) + fakes->callCount(QStringLiteral("ssh-keygen")), runs);
}

void SshKeysTest::sshToServer_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("sshArguments");   // empty: refused
    QTest::addColumn<QString>("title");
    const QString key = QStringLiteral("KEY");   // the private key beside the listed public one
    const QString login = qEnvironmentVariable("USER");
    QTest::newRow("user and host") << "deploy@h" << QStringList{"-l", "deploy", "-i", key, "h"} << "deploy@h";
    QTest::newRow("host only") << "h" << QStringList{"-i", key, "h"} << login + "@h";
    QTest::newRow("split at the first @") << "a@b@c" << QStringList{"-l", "a", "-i", key, "b@c"} << "a@b@c";
    QTest::newRow("host as an option") << "-oProxyCommand=x" << QStringList{} << "";
    QTest::newRow("user as an option") << "-oProxyCommand=x@h" << QStringList{} << "";
}

void SshKeysTest::sshToServer()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, sshArguments);
    QFETCH(QString, title);
    sshArguments.replaceInStrings(QStringLiteral("KEY"), sshDir() + QStringLiteral("/id_ed25519"));
    // The session's ssh is a stand-in: a real one would look the host up.
    fakes->install(QStringLiteral("ssh"));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519.pub"), ed25519Public));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    for (int use = 1; use <= 2; ++use) {
        ModalDriver driver;
        driver.typeText(typed);
        if (sshArguments.isEmpty())
            driver.pressButton(QMessageBox::Ok);
        QVERIFY(runTreeContextMenu(sshTree(tab), 0, {QStringLiteral("SSH to Server...")}));
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(driver.titles.first(), QStringLiteral("SSH Connect"));
        QCOMPARE(driver.texts.first(), QStringLiteral("Host (or user@host):"));
        const QList<SshTerminalWindow*> windows = terminalWindows();
        if (sshArguments.isEmpty()) {
            QVERIFY2(driver.texts.value(1).contains(QLatin1String("\"-oProxyCommand=x\" starts with \"-\"")),
                     qPrintable(driver.texts.value(1)));
            QCOMPARE(windows.size(), 0);
            QCOMPARE(fakes->callCount(QStringLiteral("ssh")), 0);
            continue;
        }
        QCOMPARE(windows.size(), use);
        for (SshTerminalWindow* window : windows) {
            QVERIFY(!window->parent());
            QVERIFY(window->isVisible());
            QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
            QCOMPARE(window->findChild<QTabWidget*>()->count(), 1);
            QCOMPARE(window->findChild<QTabWidget*>()->tabText(0), title);
        }
        QTRY_COMPARE_WITH_TIMEOUT(fakes->arguments(QStringLiteral("ssh"), use), sshArguments, 20000);
    }
}

void SshKeysTest::contextMenuActions()
{
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519.pub"), "\n  " + ed25519Public + "\n"));
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519"), "private"));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QStringList entries;
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Copy Public Key")},
                               [&entries](QMenu* menu) { entries = menuScript(menu); }));
    QCOMPARE(entries, (QStringList{"Copy Public Key", "SSH to Server...", "---", "Show Fingerprint",
                                   "Show Public Key", "---", "Delete Key..."}));
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), ed25519Public.trimmed());
    QCOMPARE(logLines(tab).last(), QStringLiteral("Public key copied: id_ed25519.pub"));

    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Show Fingerprint")}));
    QCOMPARE(logLines(tab).last(), "Fingerprint: 256 " + ed25519Fingerprint + " ops work laptop (ED25519)");
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Show Public Key")}));
    QCOMPARE(logLines(tab).last().toUtf8(), ed25519Public.trimmed());
    // Empty space: no menu.
    QVERIFY(!runTreeContextMenu(tree, nullptr, {}));

    ModalDriver driver;
    driver.pressButton(QMessageBox::No);
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Delete Key...")}));
    QCOMPARE(driver.titles, QStringList{"Delete SSH Key"});
    QCOMPARE(driver.texts,
             QStringList{"Permanently delete:\n  id_ed25519\n  id_ed25519.pub\n\nCANNOT be undone."});
    QVERIFY(QFileInfo::exists(sshDir() + QStringLiteral("/id_ed25519")));
    QCOMPARE(tree->topLevelItemCount(), 1);
    driver.pressButton(QMessageBox::Yes);
    QVERIFY(runTreeContextMenu(tree, 0, {QStringLiteral("Delete Key...")}));
    QCOMPARE(driver.pending(), 0);
    QVERIFY(keysListed(tab));
    QVERIFY(!QFileInfo::exists(sshDir() + QStringLiteral("/id_ed25519")));
    QVERIFY(!QFileInfo::exists(sshDir() + QStringLiteral("/id_ed25519.pub")));
    QCOMPARE(logLines(tab).mid(logLines(tab).size() - 2),
             (QStringList{"Deleted: id_ed25519.pub", "SSH: 0 key(s) found in ~/.ssh/"}));
    QCOMPARE(tree->topLevelItemCount(), 0);
}

// Another program replaced the pair after it was listed: every action on the
// row checks the files still hold the row's key, and where they do not, it
// touches nothing, says so and lists again. The same key written again (a new
// comment) is still the row's.
void SshKeysTest::actionsOnReplacedPair_data()
{
    QTest::addColumn<QString>("action");     // a menu entry, or "button" for the Copy Public Key button
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("replaced");   // "pair", "private key", or "comment"
    QTest::newRow("Delete") << "Delete Key..." << "Delete SSH Key" << "pair";
    QTest::newRow("Delete, the private key alone replaced") << "Delete Key..." << "Delete SSH Key" << "private key";
    QTest::newRow("Copy Public Key button") << "button" << "Copy" << "pair";
    QTest::newRow("Copy Public Key") << "Copy Public Key" << "Copy" << "pair";
    QTest::newRow("SSH to Server") << "SSH to Server..." << "SSH Connect" << "pair";
    QTest::newRow("Show Public Key") << "Show Public Key" << "Show Public Key" << "pair";
    QTest::newRow("Show Fingerprint") << "Show Fingerprint" << "Show Fingerprint" << "pair";
    QTest::newRow("Copy, the same key with a new comment") << "button" << "" << "comment";
}

void SshKeysTest::actionsOnReplacedPair()
{
    QFETCH(QString, action);
    QFETCH(QString, title);
    QFETCH(QString, replaced);
    fakes->install(QStringLiteral("ssh"));   // a terminal's session, should one open
    const QString privatePath = sshDir() + QStringLiteral("/id_work");
    const QString publicPath = privatePath + QStringLiteral(".pub");
    QVERIFY(writeFile(privatePath, readFile(keys.filePath(QStringLiteral("key")))));
    QVERIFY(writeFile(publicPath, ed25519Public));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QTreeWidget* tree = sshTree(tab);
    QCOMPARE(tree->topLevelItem(0)->text(2), ed25519Fingerprint);

    if (replaced == QLatin1String("comment")) {
        QVERIFY(replaceFile(publicPath, ed25519Public.trimmed() + " renamed\n"));
    } else {
        QVERIFY(replaceFile(privatePath, readFile(keys.filePath(QStringLiteral("other")))));
        if (replaced == QLatin1String("pair"))
            QVERIFY(replaceFile(publicPath, readFile(keys.filePath(QStringLiteral("other.pub")))));
    }
    const QByteArray privateNow = readFile(privatePath);
    const QByteArray publicNow = readFile(publicPath);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    const int linesBefore = int(logLines(tab).size());

    ModalDriver driver;
    if (action == QLatin1String("Delete Key..."))
        driver.pressButton(QMessageBox::Yes);   // "Permanently delete: id_work / id_work.pub"
    if (action == QLatin1String("SSH to Server..."))
        driver.typeText(QStringLiteral("deploy@h"));
    if (!title.isEmpty())
        driver.pressButton(QMessageBox::Ok);
    if (action == QLatin1String("button")) {
        tree->setCurrentItem(tree->topLevelItem(0));
        clickButton(page(tab, 1), QStringLiteral("Copy Public Key"));
    } else {
        QVERIFY(runTreeContextMenu(tree, 0, {action}));
    }
    QCOMPARE(driver.pending(), 0);

    if (replaced == QLatin1String("comment")) {
        QCOMPARE(QApplication::clipboard()->text().toUtf8(), publicNow.trimmed());
        QCOMPARE(driver.titles, QStringList());
        return;
    }
    const QString told = QStringLiteral("The key pair id_work / id_work.pub changed on disk since it was listed (the "
                                        "row shows %1). Nothing was done; the keys are listed again.")
                             .arg(ed25519Fingerprint);
    QCOMPARE(driver.titles.last(), title);
    QCOMPARE(driver.texts.last(), told);
    QCOMPARE(logLines(tab).value(linesBefore), told);
    QCOMPARE(readFile(privatePath), privateNow);
    QCOMPARE(readFile(publicPath), publicNow);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(terminalWindows().size(), 0);
    QVERIFY(!logLines(tab).join(QLatin1Char('\n')).contains(QStringLiteral("Fingerprint:")));
    // Listed again: the row now shows what the files hold.
    QVERIFY(keysListed(tab));
    QCOMPARE(logLines(tab).last(), QStringLiteral("SSH: 1 key(s) found in ~/.ssh/"));
    QCOMPARE(tree->topLevelItem(0)->text(2),
             replaced == QLatin1String("pair") ? otherFingerprint : ed25519Fingerprint);
}

void SshKeysTest::copyButton()
{
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_ed25519.pub"), ed25519Public));
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QApplication::clipboard()->setText(QStringLiteral("before"));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    clickButton(page(tab, 1), QStringLiteral("Copy Public Key"));
    QCOMPARE(driver.titles, QStringList{"Copy"});
    QCOMPARE(driver.texts, QStringList{"Select an SSH key first."});
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));

    sshTree(tab)->setCurrentItem(sshTree(tab)->topLevelItem(0));
    clickButton(page(tab, 1), QStringLiteral("Copy Public Key"));
    QCOMPARE(QApplication::clipboard()->text().toUtf8(), ed25519Public.trimmed());
    QCOMPARE(logLines(tab).last(), QStringLiteral("Public key copied to clipboard: id_ed25519.pub"));
}

void SshKeysTest::configEditor()
{
    GpgKeyManagementTab tab;
    QVERIFY(showKeys(tab));
    QString title;
    ModalDriver driver;
    driver.enqueueFor<SshConfigEditor>([&title, &tab](SshConfigEditor* editor) {
        title = editor->windowTitle();
        QCOMPARE(editor->parentWidget(), &tab);
        // A key that appears while the editor is open is listed when it closes.
        QVERIFY(writeFile(sshDir() + QStringLiteral("/id_new.pub"), "ssh-ed25519 AAAA x\n"));
        editor->reject();
    });
    clickButton(page(tab, 2), QStringLiteral("Open SSH Config Editor..."));
    QCOMPARE(driver.pending(), 0);
    QVERIFY(keysListed(tab));
    QCOMPARE(title, QString::fromUtf8("SSH Config Editor \u2014 ~/.ssh/config"));
    QCOMPARE(logLines(tab).count(QStringLiteral("SSH: 0 key(s) found in ~/.ssh/")), 1);
    QCOMPARE(logLines(tab).last(), QStringLiteral("SSH: 1 key(s) found in ~/.ssh/"));
    QVERIFY(tab.findChildren<SshConfigEditor*>().isEmpty());
}

OT_TEST_MAIN(SshKeysTest)
#include "tst_sshkeys.moc"
