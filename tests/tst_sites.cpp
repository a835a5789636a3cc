// The site store and the Site Manager: the encrypted file as openssl writes
// and reads it from outside, what survives an unreadable store or a failed
// write, the dialog's tree and edits as a user drives them, and the connect
// actions with their quoting, run for real against a loopback sshd, and how
// an scp upload ended, told where the user sees it.
#include "ui/remote/SiteManagerDialog.h"
#include "ui/remote/SiteStore.h"

#include "app/MainWindow.h"
#include "app/StyleManager.h"
#include "config/UserProfile.h"
#include "core/ShellQuote.h"
#include "core/ToolRunner.h"
#include "ui/remote/SshTerminalWindow.h"
#include "ui/remote/TerminalWidget.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "LoopbackPorts.h"
#include "LoopbackSshd.h"
#include "Heartbeat.h"
#include "ModalDriver.h"
#include "PageFillWait.h"
#include "TerminalScript.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QWindow>

#include <sys/stat.h>

#include <memory>

// Each test gets a fresh TestHome and USER set to "tess" from init(), which is the login that
// passPhraseFor("tess") rebuilds the key for. Most tests go through the real openssl unless they
// install a fake one.
class SitesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void storeReadsAndWritesWhatOpensslDoes();
    void defaults_data();
    void defaults();
    void unreadableStoreIsSetAsideAndTold_data();
    void unreadableStoreIsSetAsideAndTold();
    void noStoreRunsNoTool();
    void failedWritesLeaveTheStoreWhole_data();
    void failedWritesLeaveTheStoreWhole();
    void leftoverTemporaryIsRemovedAtLoad();

    void treeAndDetails();
    void addSite_data();
    void addSite();
    void keyChoice();
    void editRemoveDuplicate();
    void failedSaveIsTold_data();
    void failedSaveIsTold();
    void groupRowOrNoneDoesNothing();
    void connectActions_data();
    void connectActions();
    void launcherThatDoesNotStartIsReported();
    void optionLikeTargetsAreRefused_data();
    void optionLikeTargetsAreRefused();
    void quotingHoldsAgainstARealShell();
    void scpUploadIsTold_data();
    void scpUploadIsTold();
    void shellWords_data();
    void shellWords();
    void opensslThatCannotWorkLeavesTheStoreAlone_data();
    void opensslThatCannotWorkLeavesTheStoreAlone();
    void opensWhileOpensslHangs();
    void returnOnRemoveKeepsTheSite_data();
    void returnOnRemoveKeepsTheSite();
    void aQuestionHoldsTheSiteNotItsRow_data();
    void aQuestionHoldsTheSiteNotItsRow();
    void sshTerminalTakesKeysWhileTheManagerIsOpen();

private:
    // Owned by the fixture so that tests can reach home->path(), for example to place key files in
    // ~/.ssh.
    std::unique_ptr<TestHome> home;
    // Holds USER=tess for the whole test. cleanup() resets it before the home, which is the
    // reverse of the order init() made them in.
    std::unique_ptr<ScopedEnv> login;
};

namespace {

// Looked up once at start-up, before any test puts fake tools first on PATH. The helpers below
// therefore always reach the real openssl, even while a fake one is installed.
const QString realOpenssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));

QString storePath()
{
    return UserProfile::configDir() + QStringLiteral("/sites.enc");
}

// The pass phrase as a user would rebuild it to open their own store.
QByteArray passPhraseFor(const QByteArray& user)
{
    // The host name, the login and a fixed text, joined by '|', are hashed with SHA-256 and
    // hex-encoded. Because the login is a parameter, a test can write a store under another user's
    // key.
    const QByteArray text = QSysInfo::machineHostName().toUtf8() + '|' + user + "|Lanthorn-Quays-v4";
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

QByteArray opensslRun(const QStringList& arguments, const QByteArray& input)
{
    ToolRunner::Options options;
    options.standardInput = input;
    const auto r = ToolRunner::run(realOpenssl, arguments, options);
    // A failed run returns a marker text holding openssl's stderr instead of the output. Any
    // comparison with it then fails and shows why.
    return r.succeeded() ? r.stdOut : QByteArray("<openssl failed: " + r.stdErr + ">");
}

QByteArray decryptStore(const QByteArray& user = "tess")
{
    // With "-pass stdin", openssl takes the first line of standard input as the pass phrase, so
    // the newline ends the pass phrase.
    return opensslRun({"enc", "-d", "-aes-256-cbc", "-pbkdf2", "-pass", "stdin", "-in", storePath()},
                      passPhraseFor(user) + '\n');
}

// Writes the store from outside, as the openssl command line does.
void encryptStore(const QByteArray& json, const QByteArray& user = "tess", const QStringList& extra = {})
{
    // The directory is created first because "-out" cannot create a missing directory.
    QDir().mkpath(UserProfile::configDir());
    QStringList arguments{"enc", "-aes-256-cbc", "-pbkdf2"};
    // Extra options go after the cipher options and before the pass and output options.
    arguments << extra << QStringList{"-pass", "stdin", "-out", storePath()};
    // The JSON follows the pass-phrase line on the same standard input and is what gets encrypted.
    // The result is ignored; a failed write shows up later as a store that does not load.
    opensslRun(arguments, passPhraseFor(user) + '\n' + json);
}

int modeOf(const QString& path)
{
    // The zero-initialised struct and the 07777 mask keep only the permission bits. A failed stat
    // gives -1, which never equals 0600.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

SiteProfile site(const QString& name, const QString& group = {}, const QString& host = QStringLiteral("h.example"))
{
    // Every field that matters for a connection is set, so a site made here can be connected to as
    // it is. Port and key path keep their defaults unless a test sets them.
    SiteProfile s;
    s.name = name;
    s.group = group;
    s.hostname = host;
    s.user = QStringLiteral("alice");
    s.auth = QStringLiteral("key");
    s.protocol = QStringLiteral("ssh");
    return s;
}

void storeSites(const QList<SiteProfile>& sites)
{
    SiteStore store(storePath(), passPhraseFor("tess"));
    // save returns an empty string on success and an error text otherwise, so any failure shows
    // its reason in the comparison.
    QCOMPARE(store.save(sites), QString());
}

QStringList names(const QList<SiteProfile>& sites)
{
    QStringList list;
    for (const SiteProfile& s : sites)
        list << s.name;
    return list;
}

QTreeWidget* treeOf(SiteManagerDialog& dialog)
{
    // findChild returns the first QTreeWidget below the dialog.
    return dialog.findChild<QTreeWidget*>();
}

QTextEdit* detailsOf(SiteManagerDialog& dialog)
{
    return dialog.findChild<QTextEdit*>();
}

// The tree as lines: group rows by their label, site rows by their columns,
// children indented.
QStringList treeLines(QTreeWidget* tree)
{
    // Each row becomes its column texts joined by '|', then " #" and the number kept under
    // Qt::UserRole. Group rows show -1 and site rows show their position in the stored list, as in
    // "One|h.example|alice|2200|key|ssh #0".
    QStringList lines;
    const auto describe = [](QTreeWidgetItem* item) {
        QStringList columns;
        for (int c = 0; c < item->columnCount(); ++c)
            columns << item->text(c);
        return columns.join(QLatin1Char('|')) + QStringLiteral(" #") + item->data(0, Qt::UserRole).toString();
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        lines << describe(top);
        for (int j = 0; j < top->childCount(); ++j)
            lines << QStringLiteral("  ") + describe(top->child(j));
    }
    return lines;
}

// The dialog as a user meets it: on screen, with its list read from the
// store, which it does in the background when it opens and after each change.
bool settled(SiteManagerDialog& dialog)
{
    // Shown first, so that the background read that starts when the dialog opens takes place as a
    // user would see it.
    if (!dialog.isVisible())
        dialog.show();
    // Waits up to 30 seconds for the tree to be filled. Tests call it again after each change that
    // makes the list read again.
    return QTest::qWaitFor([&dialog] { return pageFilled(treeOf(dialog)); }, 30000);
}

QTreeWidgetItem* rowNamed(QTreeWidget* tree, const QString& name)
{
    // MatchRecursive also finds site rows under group rows. With several equal names, the first
    // one in tree order is returned.
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.first();
}


} // namespace

void SitesTest::init()
{
    // A new home per test, so no store, temporary file or set-aside file carries over from the
    // test before.
    home = std::make_unique<TestHome>();
    login = std::make_unique<ScopedEnv>("USER", "tess");
}

void SitesTest::cleanup()
{
    login.reset();
    home.reset();
}

void SitesTest::storeReadsAndWritesWhatOpensslDoes()
{
    // Written by the dialog, read by the openssl command line.
    {
        // Six answers for the Add Site prompts, in their order: name, group, host, user,
        // authentication and tab colour.
        ModalDriver driver;
        for (const char* answer : {"Web", "Prod", "web.example", "deploy", "password", "Green (#22c55e)"})
            driver.typeText(QString::fromUtf8(answer));
        SiteManagerDialog dialog;
        QVERIFY(settled(dialog));
        clickButton(&dialog, QStringLiteral("Add Site..."));
        // All six queued answers were used, so every prompt appeared and was answered.
        QCOMPARE(driver.pending(), 0);
    }
    const QByteArray plain = decryptStore();
    // The store holds compact JSON: no line breaks and no indentation.
    QVERIFY2(!plain.contains('\n') && !plain.contains("  "), plain.constData());
    const QJsonDocument document = QJsonDocument::fromJson(plain);
    QVERIFY(document.isArray());
    QCOMPARE(document.array().size(), 1);
    const QJsonObject object = document.array().first().toObject();
    QStringList keys = object.keys();
    keys.sort();
    // Exactly these fourteen keys are written, including the ones that were never asked for.
    QCOMPARE(keys, (QStringList{"auth", "color", "compression", "group", "hostname", "keepAlive", "keyPath",
                                "localDir", "name", "notes", "port", "protocol", "remoteDir", "user"}));
    // The port and keep-alive must be JSON numbers with whole values, compression a boolean, and
    // every other field a string.
    for (const QString& key : keys) {
        const QJsonValue value = object.value(key);
        if (key == QLatin1String("port") || key == QLatin1String("keepAlive"))
            QVERIFY2(value.isDouble() && value.toDouble() == double(value.toInt()), qPrintable(key));
        else if (key == QLatin1String("compression"))
            QVERIFY(value.isBool());
        else
            QVERIFY2(value.isString(), qPrintable(key));
    }
    QCOMPARE(object.value("name").toString(), QStringLiteral("Web"));
    QCOMPARE(object.value("group").toString(), QStringLiteral("Prod"));
    QCOMPARE(object.value("user").toString(), QStringLiteral("deploy"));
    QCOMPARE(object.value("auth").toString(), QStringLiteral("password"));
    // The colour is stored as the hex value from the chosen label, without the colour's name.
    QCOMPARE(object.value("color").toString(), QStringLiteral("#22c55e"));
    QCOMPARE(object.value("protocol").toString(), QStringLiteral("ssh"));
    QCOMPARE(object.value("port").toInt(), 22);
    // Port 22 and keep-alive 60 are written even though no prompt asked for them.
    QCOMPARE(object.value("keepAlive").toInt(), 60);
    // The store is readable and writable by its owner only.
    QCOMPARE(modeOf(storePath()), 0600);
    // No temporary file is left next to the store after the write.
    QCOMPARE(QDir(UserProfile::configDir()).entryList(QDir::Files), QStringList{"sites.enc"});

    // Written by the openssl command line with its defaults spelt out.
    encryptStore(R"([{"name":"Outside","hostname":"o.example","port":2200}])", "tess",
                 {"-iter", "10000", "-md", "sha256"});
    // The static loader reads the store without any dialog on screen.
    const QList<SiteProfile> sites = SiteManagerDialog::loadProfiles();
    QCOMPARE(names(sites), QStringList{"Outside"});
    QCOMPARE(sites.first().port, 2200);
    QCOMPARE(sites.first().hostname, QStringLiteral("o.example"));
}

void SitesTest::defaults_data()
{
    // Every row stores one object, or none. A value of the wrong type falls back to its default: a
    // port given as text, a fraction, or a number too large for a port reads as 22.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");   // name, port, auth, protocol, keepAlive, compression
    QTest::newRow("missing keys") << QByteArray(R"([{"name":"a"}])")
                                  << QStringList{"a", "22", "key", "ssh", "60", "false"};
    QTest::newRow("port as text") << QByteArray(R"([{"name":"a","port":"2222"}])")
                                  << QStringList{"a", "22", "key", "ssh", "60", "false"};
    QTest::newRow("port not whole") << QByteArray(R"([{"name":"a","port":2222.5,"keepAlive":1.5}])")
                                    << QStringList{"a", "22", "key", "ssh", "60", "false"};
    QTest::newRow("port beyond 32 bits") << QByteArray(R"([{"name":"a","port":4294967318}])")
                                         << QStringList{"a", "22", "key", "ssh", "60", "false"};
    QTest::newRow("stored values") << QByteArray(R"([{"name":"a","port":2222,"auth":"agent","protocol":"sftp",)"
                                                 R"("keepAlive":15,"compression":true}])")
                                   << QStringList{"a", "2222", "agent", "sftp", "15", "true"};
    // A name that is not a string reads as empty, and the strings "yes" and null fall back to the
    // defaults, just as missing keys do.
    QTest::newRow("wrong types") << QByteArray(R"([{"name":7,"auth":1,"protocol":null,"compression":"yes"}])")
                                 << QStringList{"", "22", "key", "ssh", "60", "false"};
    // An array entry that is not an object still gives one site, with every default.
    QTest::newRow("bare number") << QByteArray("[5]") << QStringList{"", "22", "key", "ssh", "60", "false"};
    // A top-level object, or an empty array, gives no sites at all.
    QTest::newRow("not an array") << QByteArray(R"({"name":"a"})") << QStringList{};
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{};
}

void SitesTest::defaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    encryptStore(json);
    const QList<SiteProfile> sites = SiteManagerDialog::loadProfiles();
    QStringList actual;
    if (!sites.isEmpty()) {
        // A loaded store holds at most one site here, and no row sets a host name, so it must read
        // as empty.
        QCOMPARE(sites.size(), 1);
        const SiteProfile& s = sites.first();
        actual << s.name << QString::number(s.port) << s.auth << s.protocol << QString::number(s.keepAlive)
               << (s.compression ? "true" : "false");
        QCOMPARE(s.hostname, QString());
    }
    // An empty expected list means that nothing at all was loaded.
    QCOMPARE(actual, expected);
}

// A store that cannot be read is never written over: opening the Site
// Manager moves it aside unchanged and says, once, where it went and why.
void SitesTest::unreadableStoreIsSetAsideAndTold_data()
{
    // Three kinds of damage give the same "could not be decrypted" reason. Only a store that
    // decrypts but holds no array gives the second reason.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    const QString undecryptable = QStringLiteral(
        "it could not be decrypted with the key of this computer and login (the host name or the login name has "
        "changed since it was saved, or the file is damaged)");
    QTest::newRow("written under another login") << "login" << undecryptable;
    QTest::newRow("a corrupted byte") << "byte" << undecryptable;
    // What a wrong key gives when its padding happens to check.
    QTest::newRow("noise inside") << "noise" << undecryptable;
    QTest::newRow("no list inside") << "object"
                                    << "it was decrypted, but holds no list of sites (the file is damaged)";
}

void SitesTest::unreadableStoreIsSetAsideAndTold()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    if (damage == QLatin1String("login")) {
        // Encrypted under the key of the login "alice", which the login "tess" cannot decrypt.
        encryptStore(R"([{"name":"Alice's"}])", "alice");
    } else if (damage == QLatin1String("object")) {
        encryptStore(R"({"name":"Mine"})");
    } else if (damage == QLatin1String("noise")) {
        // Bytes that are not JSON, encrypted correctly under this login's key.
        encryptStore(QByteArray::fromHex("8f1c02d9e47a3b6600ff5e21c3"));
    } else {
        storeSites({site(QStringLiteral("Mine"))});
        QByteArray bytes = readFile(storePath());
        // A bit flipped in the last byte of the next-to-last block flips the
        // same bit of the padding, which then never checks; flipping the last
        // block itself would leave valid padding about once in 256 runs.
        const qsizetype at = bytes.size() - 17;
        bytes[at] = char(bytes.at(at) ^ 0x01);
        QVERIFY(writeFile(storePath(), bytes));
    }
    const QByteArray before = readFile(storePath());
    // Reading alone moves nothing.
    QVERIFY(SiteManagerDialog::loadProfiles().isEmpty());
    QCOMPARE(readFile(storePath()), before);

    ModalDriver driver;
    // Ok answers the message that opening the dialog shows. The six answers after it are for the
    // Add Site click further down.
    driver.pressButton(QMessageBox::Ok);
    for (const char* answer : {"New", "", "m.example", "tess", "agent", "Default"})
        driver.typeText(QString::fromUtf8(answer));
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    // Exactly one message appeared, titled "Site Manager", before any prompt.
    QCOMPARE(driver.titles, QStringList{"Site Manager"});
    const QStringList aside = QDir(UserProfile::configDir()).entryList({"sites.enc.unreadable-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    // The set-aside name ends in fourteen digits after "unreadable-".
    QVERIFY(QRegularExpression(QStringLiteral("^sites\\.enc\\.unreadable-\\d{14}$")).match(aside.first()).hasMatch());
    const QString asidePath = UserProfile::configDir() + QLatin1Char('/') + aside.first();
    QCOMPARE(driver.texts.first(),
             QStringLiteral("Your stored sites could not be read: %1.\n\n"
                            "The file was moved aside unchanged, and nothing will write over it:\n%2\n\n"
                            "The site list starts empty; sites you add are saved in a new sites.enc.")
                 .arg(reason, asidePath));
    // The set-aside copy holds the original bytes, and no file is left at the store's own path.
    QCOMPARE(readFile(asidePath), before);
    QVERIFY(!QFile::exists(storePath()));
    QCOMPARE(treeOf(dialog)->topLevelItemCount(), 0);

    // The next change starts a new store, without a second word; the old file stays as it was.
    clickButton(&dialog, QStringLiteral("Add Site..."));
    QVERIFY(settled(dialog));
    QCOMPARE(driver.pending(), 0);
    // Still only one "Site Manager" message in total: adding the site did not warn again.
    QCOMPARE(driver.titles.count(QStringLiteral("Site Manager")), 1);
    // The new site is the first entry of a fresh store, so its row number is 0.
    QCOMPARE(treeLines(treeOf(dialog)), QStringList{"New|m.example|tess|22|agent|ssh #0"});
    // The new file decrypts under this login's key to a JSON array.
    QVERIFY(decryptStore().startsWith("[{"));
    QCOMPARE(readFile(asidePath), before);
    // Just the new store and the one set-aside file remain.
    QCOMPARE(QDir(UserProfile::configDir()).entryList({"sites.enc*"}, QDir::Files),
             (QStringList{"sites.enc", aside.first()}));

    if (damage == QLatin1String("login")) {
        // Under its own login the old store still reads.
        ScopedEnv alice("USER", "alice");
        // Read with alice's pass phrase while USER is alice, so the set-aside file was kept
        // unchanged and can still be opened.
        SiteStore old(asidePath, passPhraseFor("alice"));
        QCOMPARE(names(old.load()), QStringList{"Alice's"});
    }
}

void SitesTest::noStoreRunsNoTool()
{
    // The fake openssl records its calls, so the count at the end shows whether loading ran it at
    // all.
    FakeTools fakes;
    fakes.install(QStringLiteral("openssl"));
    QVERIFY(SiteManagerDialog::loadProfiles().isEmpty());
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QCOMPARE(treeOf(dialog)->topLevelItemCount(), 0);
    // Without a store file, neither the static loader nor the dialog starts openssl.
    QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 0);
}

void SitesTest::failedWritesLeaveTheStoreWhole_data()
{
    // "unread" is the case where loading itself failed, so the store holds no list it could safely
    // write back.
    QTest::addColumn<QString>("how");
    QTest::newRow("openssl fails") << "fails";
    QTest::newRow("openssl hangs") << "hangs";
    QTest::newRow("openssl missing") << "missing";
    QTest::newRow("store could not be read at all") << "unread";
}

void SitesTest::failedWritesLeaveTheStoreWhole()
{
    QFETCH(QString, how);
    // Written and, except in the "unread" case, read again with the real openssl before any fake
    // is installed.
    storeSites({site(QStringLiteral("Kept"))});
    const QByteArray before = readFile(storePath());
    SiteStore store(storePath(), passPhraseFor("tess"));
    if (how != QLatin1String("unread"))
        QCOMPARE(names(store.load()), QStringList{"Kept"});
    // Short waits only for the stand-in: the real openssl above may be slow.
    store.startTimeoutMs = 2000;
    // The fake openssl sleeps for 5 seconds, longer than the 500 ms finish timeout, so the "hangs"
    // and "unread" rows end by timing out.
    store.finishTimeoutMs = 500;

    FakeTools fakes(how != QLatin1String("missing"));
    fakes.install(QStringLiteral("openssl"));
    if (how == QLatin1String("fails") || how == QLatin1String("unread"))
        fakes.answer(QStringLiteral("openssl"), "Salted__garbage", 1, "bad encrypt\n");
    if (how == QLatin1String("hangs") || how == QLatin1String("unread"))
        fakes.setSleep(QStringLiteral("openssl"), 5);
    if (how == QLatin1String("missing"))
        QFile::remove(fakes.binDir() + QStringLiteral("/openssl"));
    if (how == QLatin1String("unread"))
        QVERIFY(store.load().isEmpty());

    // A failed save returns a non-empty error.
    QVERIFY(!store.save({site(QStringLiteral("Lost"))}).isEmpty());
    // The store keeps its earlier bytes, and no temporary file is left beside it.
    QCOMPARE(readFile(storePath()), before);
    QCOMPARE(QDir(UserProfile::configDir()).entryList(QDir::Files), QStringList{"sites.enc"});
}

void SitesTest::leftoverTemporaryIsRemovedAtLoad()
{
    storeSites({site(QStringLiteral("Kept"))});
    // The temporary file of a run killed an hour ago.
    for (const char* name : {".sites.enc.tessaril-tmp-Ab12Cd", "sites.enc.unreadable-20240101000000"}) {
        QFile file(UserProfile::configDir() + '/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Salted__left by a killed run");
        QVERIFY(file.flush());
        // Dated an hour back, so the file counts as left over from an earlier run and not as one
        // still being written.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    SiteStore store(storePath(), passPhraseFor("tess"));
    QCOMPARE(names(store.load()), QStringList{"Kept"});
    // A store set aside earlier is the user's to keep.
    QCOMPARE(QDir(UserProfile::configDir()).entryList({QStringLiteral("*sites.enc*")}, QDir::Files | QDir::Hidden),
             (QStringList{"sites.enc", "sites.enc.unreadable-20240101000000"}));
}

void SitesTest::treeAndDetails()
{
    // Stored in the order One, Two, Three, Four. In the tree, group X comes first and holds One
    // and Four, the ungrouped Two follows, and group Y holds Three.
    SiteProfile first = site(QStringLiteral("One"), QStringLiteral("X"));
    first.color = QStringLiteral("#dc2626");
    first.port = 2200;
    // Text holding placeholders is shown whole.
    first.keyPath = QStringLiteral("~/.ssh/id_%2");
    first.remoteDir = QStringLiteral("/srv");
    first.localDir = QStringLiteral("/home/tess/site");
    // HTML in the notes must appear as plain text, with the tags left as typed.
    first.notes = QStringLiteral("<b>not bold</b> 100%9");
    first.compression = true;
    first.keepAlive = 30;
    storeSites({first, site(QStringLiteral("Two")), site(QStringLiteral("Three"), QStringLiteral("Y")),
                site(QStringLiteral("Four"), QStringLiteral("X"))});
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    // The window title is the dialog's name, a dash, and a fixed text.
    QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Site Manager \u2014 Ostrevan Tessaril"));
    QTreeWidget* tree = treeOf(dialog);
    QCOMPARE(treeLines(tree), (QStringList{"X #-1",
                                           "  One|h.example|alice|2200|key|ssh #0",
                                           "  Four|h.example|alice|22|key|ssh #3",
                                           "Two|h.example|alice|22|key|ssh #1",
                                           "Y #-1",
                                           "  Three|h.example|alice|22|key|ssh #2"}));
    // Group rows start expanded, so their sites are visible without a click.
    QVERIFY(tree->topLevelItem(0)->isExpanded());
    // A site's colour is used for the text of its first column.
    QCOMPARE(rowNamed(tree, "One")->foreground(0).color(), QColor(QStringLiteral("#dc2626")));

    QTextEdit* details = detailsOf(dialog);
    QCOMPARE(details->placeholderText(), QStringLiteral("Select a site to view details..."));
    // With nothing selected the details are empty, and the placeholder text shows instead.
    QVERIFY(details->toPlainText().isEmpty());
    tree->setCurrentItem(rowNamed(tree, "One"));
    // Each label is padded to twelve characters. The keep-alive shows with an "s" and compression
    // as "yes".
    const QString expected = QStringLiteral(
        "Name:       One\nGroup:      X\nHost:       h.example\nUser:       alice\nPort:       2200\n"
        "Auth:       key\nKey:        ~/.ssh/id_%2\nRemote Dir: /srv\nLocal Dir:  /home/tess/site\n"
        "Protocol:   ssh\nKeep-Alive: 30s\nCompress:   yes\nNotes:      <b>not bold</b> 100%9");
    QCOMPARE(details->toPlainText(), expected);
    // A group row leaves the details as they were.
    tree->setCurrentItem(tree->topLevelItem(2));
    QCOMPARE(details->toPlainText(), expected);
}

void SitesTest::addSite_data()
{
    // Each answer feeds one prompt. Cancelling a prompt, or leaving the name or the host empty,
    // ends the sequence with nothing added. Cancelling the colour still adds the site, with no
    // colour.
    QTest::addColumn<QStringList>("answers");   // "<cancel>" cancels that dialog
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("stored");    // name|group|host|user|auth|key|color; empty: nothing added
    const QStringList all{"Site name:", "Group (e.g., AWS, Office, Personal):", "Hostname / IP:", "Username:",
                          "Authentication:", "Tab color:"};
    // The stored auth is the label's first word, for example "touch", and the colour is the hex
    // inside the parentheses.
    QTest::newRow("touch, blue") << QStringList{"Lab", "", "lab.example", "root", "touch (YubiKey)", "Blue (#0ea5e9)"}
                                 << all << QStringList{"Lab||lab.example|root|touch||#0ea5e9"};
    QTest::newRow("colour cancelled still adds")
        << QStringList{"Lab", "G", "lab.example", "", "agent", "<cancel>"} << all
        << QStringList{"Lab|G|lab.example||agent||"};
    // With "key" and no key files in ~/.ssh there is no key prompt, so only the usual six labels
    // appear and the key path stays empty.
    QTest::newRow("key without key files") << QStringList{"Lab", "", "h", "tess", "key", "Purple (#8b5cf6)"}
                                           << all << QStringList{"Lab||h|tess|key||#8b5cf6"};
    QTest::newRow("empty name") << QStringList{""} << all.mid(0, 1) << QStringList{};
    QTest::newRow("name cancelled") << QStringList{"<cancel>"} << all.mid(0, 1) << QStringList{};
    QTest::newRow("empty host") << QStringList{"Lab", "G", ""} << all.mid(0, 3) << QStringList{};
    QTest::newRow("user cancelled") << QStringList{"Lab", "G", "h", "<cancel>"} << all.mid(0, 4) << QStringList{};
    QTest::newRow("authentication cancelled")
        << QStringList{"Lab", "G", "h", "u", "<cancel>"} << all.mid(0, 5) << QStringList{};
}

void SitesTest::addSite()
{
    QFETCH(QStringList, answers);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, stored);
    ModalDriver driver;
    QString offeredUser;
    for (const QString& answer : answers) {
        if (answer == QLatin1String("<cancel>")) {
            driver.cancelInput();
        } else if (answer == QLatin1String("root")) {
            // Also looks at the user name offered before typing over it.
            driver.enqueue([&](QWidget* w) {
                auto* input = qobject_cast<QInputDialog*>(w);
                // Records the user name the prompt offers before the answer replaces it. Only rows
                // that answer "root" set offeredUser.
                offeredUser = input->textValue();
                input->setTextValue(QStringLiteral("root"));
                input->accept();
            });
        } else {
            driver.typeText(answer);
        }
    }
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    clickButton(&dialog, QStringLiteral("Add Site..."));
    QVERIFY(settled(dialog));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts, labels);
    // Every prompt of one Add Site run is titled "Add Site".
    QCOMPARE(driver.titles, QStringList(labels.size(), QStringLiteral("Add Site")));
    if (!offeredUser.isNull())
        QCOMPARE(offeredUser, QStringLiteral("tess"));

    QStringList actual;
    for (const SiteProfile& s : SiteManagerDialog::loadProfiles()) {
        actual << QStringList{s.name, s.group, s.hostname, s.user, s.auth, s.keyPath, s.color}.join(QLatin1Char('|'));
        // Every added site is stored with the ssh protocol and port 22, which no prompt asks for.
        QCOMPARE(s.protocol, QStringLiteral("ssh"));
        QCOMPARE(s.port, 22);
    }
    QCOMPARE(actual, stored);
    QCOMPARE(treeOf(dialog)->topLevelItemCount(), stored.size());
    if (stored.isEmpty())
        QVERIFY(!QFile::exists(storePath()));
}

void SitesTest::keyChoice()
{
    const QString ssh = home->path() + QStringLiteral("/.ssh/");
    // Public keys, known_hosts and config are here so that the key list can leave them out.
    for (const char* file : {"id_rsa", "id_rsa.pub", "id_Ed25519", "id_Ed25519.pub", "id_b", "known_hosts", "config"})
        QVERIFY(writeFile(ssh + QString::fromLatin1(file), "x"));
    // A directory named like a key must not be offered either.
    QDir().mkpath(ssh + QStringLiteral("id_folder"));

    QStringList offered;
    ModalDriver driver;
    for (const char* answer : {"Lab", "", "h", "tess", "key"})
        driver.typeText(QString::fromUtf8(answer));
    // The sixth prompt of the first run is the key choice. It records the offered entries and
    // picks one of them.
    driver.enqueue([&](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        offered = input->comboBoxItems();
        input->setTextValue(QStringLiteral("id_Ed25519"));
        input->accept();
    });
    driver.typeText(QStringLiteral("Default"));
    // A cancelled key choice still adds the site, without a key.
    for (const char* answer : {"Lab 2", "", "h", "tess", "key"})
        driver.typeText(QString::fromUtf8(answer));
    // In the second run the key choice is cancelled, and the colour prompt still follows.
    driver.cancelInput();
    driver.typeText(QStringLiteral("Default"));

    SiteManagerDialog dialog;

    QVERIFY(settled(dialog));
    clickButton(&dialog, QStringLiteral("Add Site..."));
    QVERIFY(settled(dialog));
    clickButton(&dialog, QStringLiteral("Add Site..."));
    QCOMPARE(driver.pending(), 0);
    // Only the private key files are offered, and they are sorted without regard to case. A
    // case-sensitive sort would put "id_Ed25519" before "id_b", since 'E' sorts before 'b'.
    QCOMPARE(offered, (QStringList{"id_b", "id_Ed25519", "id_rsa"}));
    // Index 5 is the label of the prompt that follows name, group, host, user and authentication.
    QCOMPARE(driver.texts.at(5), QStringLiteral("SSH Key:"));
    const QList<SiteProfile> sites = SiteManagerDialog::loadProfiles();
    QCOMPARE(names(sites), (QStringList{"Lab", "Lab 2"}));
    // The chosen file is stored as a path under "~/.ssh/", with the ~ left as it is.
    QCOMPARE(sites.at(0).keyPath, QStringLiteral("~/.ssh/id_Ed25519"));
    QCOMPARE(sites.at(1).keyPath, QString());
    // "Default" stores no colour.
    QCOMPARE(sites.at(1).color, QString());
}

void SitesTest::editRemoveDuplicate()
{
    storeSites({site(QStringLiteral("A"), QStringLiteral("G")), site(QStringLiteral("B"))});
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QTreeWidget* tree = treeOf(dialog);

    // Edit cancelled at either prompt: nothing changes, on disk either.
    const QByteArray before = readFile(storePath());
    {
        ModalDriver driver;
        // The first Edit is cancelled at the host prompt and asks nothing more. The second answers
        // the host and is cancelled at the user prompt, so there are three prompts in all.
        driver.cancelInput();
        driver.typeText(QStringLiteral("new.example"));
        driver.cancelInput();
        tree->setCurrentItem(rowNamed(tree, "A"));
        clickButton(&dialog, QStringLiteral("Edit..."));
        clickButton(&dialog, QStringLiteral("Edit..."));
        QCOMPARE(driver.titles, QStringList(3, QStringLiteral("Edit: A")));
        QCOMPARE(driver.texts, (QStringList{"Hostname:", "Hostname:", "User:"}));
    }
    // Neither cancelled Edit wrote the store.
    QCOMPARE(readFile(storePath()), before);

    // An accepted edit stores both answers, an empty host included.
    {
        ModalDriver driver;
        // An empty host is accepted by Edit, whereas Add Site stops at an empty host.
        driver.typeText(QString());
        driver.typeText(QStringLiteral("bob"));
        tree->setCurrentItem(rowNamed(tree, "A"));
        clickButton(&dialog, QStringLiteral("Edit..."));
    }
    QVERIFY(settled(dialog));
    QList<SiteProfile> sites = SiteManagerDialog::loadProfiles();
    QCOMPARE(sites.at(0).hostname, QString());
    QCOMPARE(sites.at(0).user, QStringLiteral("bob"));
    // Edit changes only the host and the user; the group stays as it was.
    QCOMPARE(sites.at(0).group, QStringLiteral("G"));

    // Duplicate, then duplicate the copy.
    tree->setCurrentItem(rowNamed(tree, "A"));
    // The copy gets " (copy)" after the name and is added at the end of the list. Copying the copy
    // appends the suffix once more.
    clickButton(&dialog, QStringLiteral("Duplicate"));
    QVERIFY(settled(dialog));
    tree->setCurrentItem(rowNamed(tree, "A (copy)"));
    clickButton(&dialog, QStringLiteral("Duplicate"));
    QVERIFY(settled(dialog));
    sites = SiteManagerDialog::loadProfiles();
    QCOMPARE(names(sites), (QStringList{"A", "B", "A (copy)", "A (copy) (copy)"}));
    // The copy of the copy carries over the group and the edited user.
    QCOMPARE(sites.at(3).group, QStringLiteral("G"));
    QCOMPARE(sites.at(3).user, QStringLiteral("bob"));
    QCOMPARE(treeLines(tree).first(), QStringLiteral("G #-1"));
    // Group G now holds A and both copies.
    QCOMPARE(tree->topLevelItem(0)->childCount(), 3);

    // Remove asks; No keeps the site.
    {
        ModalDriver driver;
        // The first Remove is answered No and the second Yes, with B selected before each click.
        driver.pressButton(QMessageBox::No);
        driver.pressButton(QMessageBox::Yes);
        tree->setCurrentItem(rowNamed(tree, "B"));
        clickButton(&dialog, QStringLiteral("Remove"));
        // After the No, all four sites are still stored.
        QCOMPARE(names(SiteManagerDialog::loadProfiles()).size(), 4);
        tree->setCurrentItem(rowNamed(tree, "B"));
        clickButton(&dialog, QStringLiteral("Remove"));
        QCOMPARE(driver.titles, QStringList(2, QStringLiteral("Remove Site")));
        QCOMPARE(driver.texts.first(), QStringLiteral("Remove 'B'?"));
    }
    QCOMPARE(names(SiteManagerDialog::loadProfiles()), (QStringList{"A", "A (copy)", "A (copy) (copy)"}));
    // After the rewrites the store is still readable and writable by its owner only.
    QCOMPARE(modeOf(storePath()), 0600);
}

void SitesTest::failedSaveIsTold_data()
{
    // For a full disk, "told" is only the start of the message, because the rest is the tool's own
    // error text. A row whose text ends in '.' is the whole message.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("answers");   // prompts before the save
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QStringList>("treeAfter");
    // An openssl that cannot encrypt, and no store yet.
    QTest::newRow("add, openssl that fails")
        << "Add Site..." << QStringList{"Web", "", "web.example", "tess", "password", "Default"} << "Add Site"
        << "The new site \"Web\" was not saved: openssl exited with code 1: enc: Unrecognized flag pbkdf2."
        << QStringList{};
    // A disk that fills up while the store is written.
    QTest::newRow("edit, disk full")
        << "Edit..." << QStringList{"new.example", "bob"} << "Edit: A" << "The changes to \"A\" were not saved: "
        << QStringList{"A", "B"};
    QTest::newRow("duplicate, disk full")
        << "Duplicate" << QStringList{} << "Duplicate Site" << "The copy of \"A\" was not saved: "
        << QStringList{"A", "B"};
    QTest::newRow("remove, disk full")
        << "Remove" << QStringList{"<yes>"} << "Remove Site"
        << "The removal of \"A\" was not saved, so the site is still stored: " << QStringList{"A", "B"};
}

// A change whose save fails is told, with the reason; the tree shows the
// store as it still is.
void SitesTest::failedSaveIsTold()
{
    QFETCH(QString, button);
    QFETCH(QStringList, answers);
    QFETCH(QString, title);
    QFETCH(QString, told);
    QFETCH(QStringList, treeAfter);
    // Adding uses a broken openssl that rejects -pbkdf2 and has no store yet. The other buttons
    // act on a stored A while the file is limited to 16 bytes.
    const bool adding = button == QLatin1String("Add Site...");
    if (!adding)
        storeSites({site(QStringLiteral("A")), site(QStringLiteral("B"))});
    // Empty when there is no store, so the final comparison also covers "still no file".
    const QByteArray before = QFile::exists(storePath()) ? readFile(storePath()) : QByteArray();

    FakeTools fakes;
    std::unique_ptr<ScopedEnv> fault;
    if (adding) {
        fakes.install(QStringLiteral("openssl"), QStringLiteral("openssl-broken"));
        fault = std::make_unique<ScopedEnv>("OPENSSL_FAULT", "no-pbkdf2");
    }
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QTreeWidget* tree = treeOf(dialog);
    if (!adding)
        tree->setCurrentItem(rowNamed(tree, "A"));
    ModalDriver driver;
    driver.answerInOrder(answers);
    QString shown;
    driver.enqueueFor<QMessageBox>([&shown](QMessageBox* box) {
        // The message must be plain text, so a site name holding markup shows as typed.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        shown = box->text();
        box->accept();
    });
    {
        // The limit lasts only for the click, so the read that follows the change runs without it.
        std::unique_ptr<FileSizeLimit> full;
        if (!adding)
            full = std::make_unique<FileSizeLimit>(16);
        clickButton(&dialog, button);
    }
    QVERIFY(settled(dialog));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles.last(), title);
    // The reason of a full disk is the tool's own.
    if (told.endsWith(QLatin1Char('.')))
        QCOMPARE(shown, told);
    else
        QVERIFY2(shown.startsWith(told) && shown.endsWith(QLatin1Char('.')) && shown.size() > told.size() + 1,
                 qPrintable(shown));
    QStringList names;
    // Ungrouped sites are top-level rows, so this lists their names in tree order.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    QCOMPARE(names, treeAfter);
    // The store's bytes are unchanged, or it is still absent.
    QCOMPARE(QFile::exists(storePath()) ? readFile(storePath()) : QByteArray(), before);
}

void SitesTest::groupRowOrNoneDoesNothing()
{
    storeSites({site(QStringLiteral("A"), QStringLiteral("G"))});
    const QByteArray before = readFile(storePath());
    FakeTools fakes;
    fakes.install(QStringLiteral("osascript"));
    fakes.install(QStringLiteral("scp"));
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QSignalSpy requests(&dialog, &SiteManagerDialog::connectRequested);
    // With no site selected first and then a group row, every action button must do nothing.
    ModalDriver guard;   // fails the test on any dialog that opens
    for (bool groupRow : {false, true}) {
        if (groupRow)
            treeOf(dialog)->setCurrentItem(treeOf(dialog)->topLevelItem(0));
        for (const char* text : {"Edit...", "Remove", "Duplicate", "SSH", "SFTP", "SCP", "Rsync"})
            clickButton(&dialog, QString::fromLatin1(text));
    }
    // Gives a detached start time to be recorded before the counts are checked.
    QTest::qWait(100);
    QCOMPARE(guard.titles, QStringList{});
    QCOMPARE(requests.size(), 0);
    QCOMPARE(readFile(storePath()), before);
    // Neither the Terminal launcher nor scp was started.
    QCOMPARE(fakes.callCount(QStringLiteral("osascript")) + fakes.callCount(QStringLiteral("scp")), 0);
}

void SitesTest::connectActions_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("tool");
    // ssh passes the key with -i and shows a port only when it is not 22. sftp shows the port with
    // -P and no -i even though a key is set. scp runs directly, not through osascript, with -P
    // always present, BatchMode and "--" before the local file.
    QTest::addColumn<QStringList>("arguments");   // "FILE" and "DIR" stand for the chosen path
    // Wraps a command in the AppleScript that runs it in Terminal, so each row gives the full
    // script osascript receives.
    const auto script = [](const QString& command) { return ShellQuote::terminalScript(command); };
    QTest::newRow("ssh, key, port 22") << "SSH" << 22 << "~/.ssh/id_ed25519" << "ssh" << "osascript"
        << QStringList{"-e", script("ssh -i ~/'.ssh/id_ed25519' 'alice@h.example'")};
    QTest::newRow("ssh, no key, port 2200") << "SSH" << 2200 << "" << "ssh" << "osascript"
        << QStringList{"-e", script("ssh -p 2200 'alice@h.example'")};
    QTest::newRow("sftp, port 22") << "SFTP" << 22 << "~/.ssh/id_ed25519" << "sftp" << "osascript"
        << QStringList{"-e", script("sftp 'alice@h.example'")};
    QTest::newRow("sftp, port 2200") << "SFTP" << 2200 << "" << "sftp" << "osascript"
        << QStringList{"-e", script("sftp -P 2200 'alice@h.example'")};
    QTest::newRow("scp, port 22") << "SCP" << 22 << "~/.ssh/id_ed25519" << "scp" << "scp"
        << QStringList{"-P", "22", "-o", "BatchMode=yes", "--", "FILE", "alice@h.example:/srv/www"};
    // rsync gets its port through "-e 'ssh -p 2200'", and the chosen folder is quoted and followed
    // by a slash, so the folder's contents are copied.
    QTest::newRow("rsync, port 2200") << "Rsync" << 2200 << "" << "rsync" << "osascript"
        << QStringList{"-e", script("rsync -avz --progress -e 'ssh -p 2200' 'DIR'/ 'alice@h.example:/srv/www'")};
}

void SitesTest::connectActions()
{
    QFETCH(QString, button);
    QFETCH(int, port);
    QFETCH(QString, key);
    QFETCH(QString, protocol);
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    SiteProfile s = site(QStringLiteral("Web"));
    s.port = port;
    s.keyPath = key;
    s.remoteDir = QStringLiteral("/srv/www");
    storeSites({s});
    const QString file = home->path() + QStringLiteral("/upload.txt");
    QVERIFY(writeFile(file, "data"));
    const QString dir = home->path() + QStringLiteral("/folder");
    QDir().mkpath(dir);
    // Turns FILE and the quoted DIR in the expected arguments into the paths made above. DIR is
    // matched together with its quotes, so only the quoted form is accepted.
    for (QString& argument : arguments) {
        argument.replace(QLatin1String("FILE"), file);
        argument.replace(QLatin1String("'DIR'"), QLatin1Char('\'') + dir + QLatin1Char('\''));
    }

    FakeTools fakes;
    fakes.install(tool);
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QSignalSpy requests(&dialog, &SiteManagerDialog::connectRequested);
    ModalDriver driver;
    if (button == QLatin1String("SCP") || button == QLatin1String("Rsync")) {
        // The first click picks the path, and the second click's chooser is cancelled.
        driver.chooseFile(button == QLatin1String("SCP") ? file : dir);
        // Choosing nothing launches nothing.
        driver.reject();
    }
    treeOf(dialog)->setCurrentItem(rowNamed(treeOf(dialog), "Web"));
    clickButton(&dialog, button);
    // Started detached: its record is complete once its arguments are.
    QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(tool), arguments, 20000);
    QCOMPARE(requests.size(), 1);
    // The signal carries the selected site and the protocol name of the button.
    QCOMPARE(requests.first().at(0).value<SiteProfile>().name, QStringLiteral("Web"));
    QCOMPARE(requests.first().at(1).toString(), protocol);
    if (button == QLatin1String("SCP") || button == QLatin1String("Rsync")) {
        QCOMPARE(driver.titles.first(), button == QLatin1String("SCP") ? QStringLiteral("Select Local File to Copy")
                                                                       : QStringLiteral("Select Local Directory"));
        // The chooser cancelled on this second click must start nothing: still one call and one
        // request.
        clickButton(&dialog, button);
        QCOMPARE(driver.pending(), 0);
        QTest::qWait(200);
        QCOMPARE(fakes.callCount(tool), 1);
        QCOMPARE(requests.size(), 1);
    }
}

// Debian has no osascript: the user is told, and the main window still gets
// its request (it opens its own terminal for "ssh").
void SitesTest::launcherThatDoesNotStartIsReported()
{
    storeSites({site(QStringLiteral("Web"))});
    FakeTools fakes(false);   // no osascript, no scp
    fakes.linkReal(QStringLiteral("openssl"));
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QSignalSpy requests(&dialog, &SiteManagerDialog::connectRequested);
    int requestsWhenWarned = -1;
    ModalDriver driver;
    // Records how many requests had been sent when the warning appeared.
    driver.enqueue([&](QWidget* w) {
        requestsWhenWarned = int(requests.size());
        qobject_cast<QMessageBox*>(w)->accept();
    });
    const QString file = home->path() + QStringLiteral("/upload.txt");
    QVERIFY(writeFile(file, "data"));
    driver.chooseFile(file);
    treeOf(dialog)->setCurrentItem(rowNamed(treeOf(dialog), "Web"));
    clickButton(&dialog, QStringLiteral("SSH"));
    clickButton(&dialog, QStringLiteral("SCP"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, (QStringList{"Site Manager", "Select Local File to Copy"}));
    // The file chooser has no label text, hence the empty string.
    QCOMPARE(driver.texts, (QStringList{"Could not start osascript.", ""}));
    // scp is watched: how it ended is told under the buttons.
    QTRY_COMPARE(dialog.findChild<QLabel*>(QStringLiteral("transferStatus"))->text(),
                 QStringLiteral("Could not start scp."));
    // The warning about osascript appeared before the ssh request was sent.
    QCOMPARE(requestsWhenWarned, 0);
    // Both requests are sent even though neither launcher started.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).at(1).toString(), QStringLiteral("ssh"));
    QCOMPARE(requests.at(1).at(1).toString(), QStringLiteral("scp"));
}

void SitesTest::optionLikeTargetsAreRefused_data()
{
    QTest::addColumn<QString>("action");   // "Add Site...", "Edit..." or a connect button
    QTest::addColumn<QString>("field");    // "host" or "user"
    QTest::addColumn<QString>("value");
    // Six actions, each with an option-like host and an option-like user, give twelve rows.
    const QString proxy = QStringLiteral("-oProxyCommand=touch pwned");
    for (const char* action : {"Add Site...", "Edit...", "SSH", "SFTP", "SCP", "Rsync"}) {
        for (const char* field : {"host", "user"}) {
            QTest::addRow("%s %s", action, field)
                << QString::fromLatin1(action) << QString::fromLatin1(field)
                << (QLatin1String(field) == QLatin1String("host") ? proxy : QStringLiteral("-l"));
        }
    }
}

// Saving and every connect action refuse a user or host that begins with
// "-" with the main window's message; nothing is stored or started.
void SitesTest::optionLikeTargetsAreRefused()
{
    QFETCH(QString, action);
    QFETCH(QString, field);
    QFETCH(QString, value);
    const bool saving = action == QLatin1String("Add Site...") || action == QLatin1String("Edit...");
    const bool isHost = field == QLatin1String("host");
    SiteProfile stored = site(QStringLiteral("Web"));
    stored.remoteDir = QStringLiteral("/srv");
    if (!saving) {
        // As a store written before this check, or edited outside, may hold it.
        (isHost ? stored.hostname : stored.user) = value;
    }
    storeSites({stored});
    const QByteArray before = readFile(storePath());

    FakeTools fakes;
    for (const char* tool : {"osascript", "scp", "ssh", "sftp", "rsync"})
        fakes.install(QString::fromLatin1(tool));
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    QSignalSpy requests(&dialog, &SiteManagerDialog::connectRequested);
    ModalDriver driver;
    // Only the field under test gets the option-like value; the other keeps a plain one.
    const QString host = isHost ? value : QStringLiteral("h.example");
    const QString user = isHost ? QStringLiteral("alice") : value;
    // Add Site is refused right after the user prompt, so only four answers are needed. Edit asks
    // for the host and the user.
    if (action == QLatin1String("Add Site..."))
        driver.answerInOrder({"Other", "", host, user});
    else if (action == QLatin1String("Edit..."))
        driver.answerInOrder({host, user});
    // Ok closes the refusal message.
    driver.pressButton(QMessageBox::Ok);
    treeOf(dialog)->setCurrentItem(rowNamed(treeOf(dialog), "Web"));
    clickButton(&dialog, action);
    QCOMPARE(driver.pending(), 0);

    // The refusal is titled after the prompt that asked for the field, or "Site Manager" for a
    // connect button.
    const QString title = action == QLatin1String("Add Site...") ? QStringLiteral("Add Site")
                          : action == QLatin1String("Edit...")   ? QStringLiteral("Edit: Web")
                                                                 : QStringLiteral("Site Manager");
    QCOMPARE(driver.titles.last(), title);
    QCOMPARE(driver.texts.last(),
             isHost ? QStringLiteral("The host \"%1\" starts with \"-\" and would be taken as an option by the SSH "
                                     "client. Enter a host name or address.").arg(value)
                    : QStringLiteral("The user name \"%1\" starts with \"-\" and would be taken as an option by the "
                                     "SSH client. Enter a user name.").arg(value));
    // The store is unchanged: neither a save nor anything else wrote it.
    QCOMPARE(readFile(storePath()), before);
    QCOMPARE(requests.size(), 0);
    QTest::qWait(100);   // a detached start would have been recorded by now
    for (const char* tool : {"osascript", "scp", "ssh", "sftp", "rsync"})
        QCOMPARE(fakes.callCount(QString::fromLatin1(tool)), 0);
}

// The rsync line the Terminal would run, run by a real shell against a real
// sshd, with a folder name that would run a command if it were not quoted.
void SitesTest::quotingHoldsAgainstARealShell()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    FakeTools fakes;
    fakes.install(QStringLiteral("osascript"));
    // Makes the ssh clients that run reach the loopback server.
    sshd.installClientWrappers(fakes);

    QTemporaryDir work;
    // The folder name holds a blank, a single quote, a double quote and a command substitution,
    // each of which the shell would act on if it were not quoted.
    const QString source = work.filePath(QStringLiteral("a b'\"$(touch pwned)"));
    QVERIFY(writeFile(source + QStringLiteral("/inside.txt"), "copied"));
    const QString target = work.filePath(QStringLiteral("target"));
    QDir().mkpath(target);
    SiteProfile s = site(QStringLiteral("Loopback"), QString(), sshd.host());
    s.user = LoopbackSshd::user();
    s.port = sshd.port();
    s.remoteDir = target;
    storeSites({s});

    SiteManagerDialog dialog;

    QVERIFY(settled(dialog));
    ModalDriver driver;
    // The file dialog's name field reads quotes as its own: the folder is
    // chosen by opening it, as a user would.
    driver.enqueue([&](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        QVERIFY(chooser);
        // An empty file selection makes the chosen path the directory itself.
        chooser->setDirectory(source);
        chooser->selectFile(QString());
        static_cast<QDialog*>(chooser)->accept();
    });
    treeOf(dialog)->setCurrentItem(rowNamed(treeOf(dialog), "Loopback"));
    clickButton(&dialog, QStringLiteral("Rsync"));
    // osascript is called with "-e" and the script, so two arguments mean the launch was recorded.
    QTRY_COMPARE_WITH_TIMEOUT(fakes.arguments(QStringLiteral("osascript")).size(), 2, 20000);
    const QString command = commandFromScript(fakes.arguments(QStringLiteral("osascript")).value(1));
    QVERIFY2(command.startsWith(QLatin1String("rsync ")), qPrintable(command));

    ToolRunner::Options options;
    options.workingDirectory = work.path();
    options.finishTimeoutMs = 60000;
    options.mergeChannels = true;
    // The extracted command is run by sh in the work directory with stdout and stderr merged, and
    // up to a minute to finish.
    const ToolRunner::Result result = ToolRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, options);
    QVERIFY2(result.succeeded(), qPrintable(command + QLatin1Char('\n') + result.stdOutText()));
    // The contents reached the target, and no file appeared in the work directory, the home or the
    // target, so the substitution never ran.
    QCOMPARE(readFile(target + QStringLiteral("/inside.txt")), QByteArray("copied"));
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(home->path() + QStringLiteral("/pwned")));
    QVERIFY(!QFile::exists(target + QStringLiteral("/pwned")));
    sshd.stop();
}

void SitesTest::scpUploadIsTold_data()
{
    QTest::addColumn<QString>("server");   // "loopback", "closed" (nothing listens) or "silent" (never answers)
    QTest::addColumn<bool>("closeFirst");  // the dialog is closed while the upload runs
    QTest::addColumn<QString>("ended");    // how the line ends ("finished") or what it holds after "failed — "
    QTest::newRow("finished") << "loopback" << false << "finished";
    QTest::newRow("closed port") << "closed" << false << "Connection refused";
    QTest::newRow("ended after the dialog closed") << "silent" << true << "Connection closed";
}

// The Site Manager keeps no log: how its upload ended is told under its
// buttons, or, once it is closed, in a message over the window that opened
// it. The upload outlives the dialog.
void SitesTest::scpUploadIsTold()
{
    QFETCH(QString, server);
    QFETCH(bool, closeFirst);
    QFETCH(QString, ended);
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    FakeTools fakes;
    sshd.installClientWrappers(fakes);
    QVERIFY(QDir().mkpath(sshd.homePath() + QStringLiteral("/inbox")));
    SilentServer silent;
    // By default the upload goes to the loopback sshd. "silent" and "closed" point the site at a
    // listener that never answers or at a port nothing listens on.
    quint16 port = sshd.port();
    if (server == QLatin1String("silent")) {
        QVERIFY(silent.listen());
        port = silent.port();
    } else if (server == QLatin1String("closed")) {
        port = closedPort();
        QVERIFY(port != 0);
    }
    SiteProfile s = site(QStringLiteral("Loopback"), QString(), sshd.host());
    s.user = LoopbackSshd::user();
    s.port = port;
    s.remoteDir = QStringLiteral("inbox");
    storeSites({s});
    // The file name holds a blank and a non-ASCII letter, which have to reach the remote path
    // unchanged.
    const QString file = home->path() + QString::fromUtf8("/Zoë report.txt");
    QVERIFY(writeFile(file, "report"));

    QWidget opener;
    opener.show();
    // A child of opener, so that once the dialog is gone its message can appear over opener.
    auto* dialog = new SiteManagerDialog(&opener);
    QVERIFY(settled(*dialog));
    ModalDriver driver;
    driver.chooseFile(file);
    treeOf(*dialog)->setCurrentItem(rowNamed(treeOf(*dialog), "Loopback"));
    clickButton(dialog, QStringLiteral("SCP"));
    QCOMPARE(driver.pending(), 0);
    // The status line and the closing message both start with this text.
    const QString what = QStringLiteral("scp: upload of %1 to %2@%3:inbox").arg(file, s.user, s.hostname);
    auto* status = dialog->findChild<QLabel*>(QStringLiteral("transferStatus"));
    QString told;
    if (closeFirst) {
        // Waits until scp has reached the silent server, while the status still says the upload is
        // running.
        QTRY_VERIFY_WITH_TIMEOUT(silent.connected(), 30000);
        QCOMPARE(status->text(), QString::fromUtf8("scp: uploading %1 to %2@%3:inbox\u2026").arg(file, s.user, s.hostname));
        // Closing and deleting the dialog while scp runs: the outcome must still be told.
        dialog->reject();
        delete dialog;
        driver.enqueueFor<QMessageBox>([&told](QMessageBox* box) {
            told = box->windowTitle() + QStringLiteral(": ") + box->text();
            box->accept();
        });
        // Releasing the silent server ends the connection, so the upload fails and its message
        // appears.
        silent.release();
        QTRY_COMPARE_WITH_TIMEOUT(driver.pending(), 0, 60000);
        QVERIFY2(told.startsWith(QStringLiteral("Site Manager: ") + what + QString::fromUtf8(" failed \u2014 ")),
                 qPrintable(told));
    } else {
        // Waits up to a minute for the status to change from "uploading" to the outcome.
        QTRY_VERIFY_WITH_TIMEOUT(!status->text().startsWith(QLatin1String("scp: uploading")), 60000);
        told = status->text();
        QVERIFY2(told.startsWith(what + QLatin1Char(' ')), qPrintable(told));
        delete dialog;
    }
    // A finished upload ends in " finished". A failed one holds the reason given in the data row.
    QVERIFY2(ended == QLatin1String("finished") ? told.endsWith(QLatin1String(" finished")) : told.contains(ended),
             qPrintable(told));
    QCOMPARE(readFile(sshd.homePath() + QString::fromUtf8("/inbox/Zoë report.txt")),
             ended == QLatin1String("finished") ? QByteArray("report") : QByteArray());
}

void SitesTest::shellWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("word");
    QTest::newRow("plain") << "alice@h.example" << "'alice@h.example'";
    // A leading "~/" stays outside the quotes so the shell still expands it. A ~ anywhere else is
    // quoted with the rest.
    QTest::newRow("home stays outside") << "~/.ssh/id_ed25519" << "~/'.ssh/id_ed25519'";
    QTest::newRow("tilde elsewhere") << "/a/~/b" << "'/a/~/b'";
    // A single quote closes the quoting, is written as \' and reopens it.
    QTest::newRow("single quote") << "it's" << "'it'\\''s'";
    QTest::newRow("command substitution") << "$(touch x) `y`" << "'$(touch x) `y`'";
    QTest::newRow("empty") << "" << "''";
}

void SitesTest::shellWords()
{
    QFETCH(QString, text);
    QFETCH(QString, word);
    QCOMPARE(ShellQuote::word(text), word);
    // What the shell makes of it is the text itself.
    const ToolRunner::Result result = ToolRunner::run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + word});
    // The test expects "~" to expand to home->path().
    const QString expanded = text.startsWith(QLatin1String("~/")) ? home->path() + text.mid(1) : text;
    QCOMPARE(result.stdOutText(), expanded);
    // The AppleScript literal escapes what would end or break it.
    QCOMPARE(ShellQuote::terminalScript(QStringLiteral("a\"b\\c")),
             QStringLiteral("tell application \"Terminal\"\n    activate\n    do script \"a\\\"b\\\\c\"\nend tell"));
}

void SitesTest::opensslThatCannotWorkLeavesTheStoreAlone_data()
{
    // Each fault makes the fake openssl break in a different way: exit 127, an option it rejects,
    // or success with no output.
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("broken install, exit 127") << QByteArray("libraries");
    QTest::newRow("unknown option, exit 1") << QByteArray("no-pbkdf2");
    QTest::newRow("exit 0, no output") << QByteArray("silent");
}

void SitesTest::opensslThatCannotWorkLeavesTheStoreAlone()
{
    QFETCH(QByteArray, fault);
    storeSites({site(QStringLiteral("Kept"))});
    const QByteArray before = readFile(storePath());
    {
        FakeTools fakes;
        fakes.install(QStringLiteral("openssl"), QStringLiteral("openssl-broken"));
        ScopedEnv faultName("OPENSSL_FAULT", fault);
        SiteStore store(storePath(), passPhraseFor("tess"));
        // A store that merely could not be read this time is not marked unreadable, so it is
        // neither moved aside nor written over.
        QVERIFY(store.load().isEmpty());
        QVERIFY2(!store.isUnreadable(), qPrintable(store.unreadableReason()));
        QVERIFY(!store.save({site(QStringLiteral("Lost"))}).isEmpty());
        // The dialog's loader, too, gets nothing while openssl is broken.
        QVERIFY(SiteManagerDialog::loadProfiles().isEmpty());
    }
    QCOMPARE(readFile(storePath()), before);
    QCOMPARE(QDir(UserProfile::configDir()).entryList(QDir::Files), QStringList{"sites.enc"});
    // Once the real openssl is back, the store reads as before.
    QCOMPARE(names(SiteManagerDialog::loadProfiles()), QStringList{"Kept"});
}

// openssl reads the store: one that never answers neither holds the dialog
// nor leaves it silent, and the store stays as it was.
void SitesTest::opensWhileOpensslHangs()
{
    storeSites({site(QStringLiteral("Kept"))});
    const QByteArray before = readFile(storePath());
    FakeTools fakes;
    fakes.install(QStringLiteral("openssl"));
    // The fake openssl sleeps for a minute, far past the finish timeout set below.
    fakes.setSleep(QStringLiteral("openssl"), 60);

    Heartbeat heartbeat;
    QElapsedTimer clock;
    clock.start();
    SiteManagerDialog dialog;
    // Set before show(), so the read that starts when the dialog opens uses the 1500 ms limit,
    // which reappears in the message.
    dialog.siteStore().finishTimeoutMs = 1500;
    dialog.show();
    QVERIFY(QTest::qWaitFor([&dialog] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, 5000));
    const qint64 shownAfter = clock.elapsed();
    // The dialog must be on screen within 250 ms even though the read does not return.
    QVERIFY2(shownAfter < 250, qPrintable(QString::number(shownAfter)));
    // Nothing acts while the list is read.
    QVERIFY(!findButton(&dialog, QStringLiteral("Add Site..."))->isEnabled());

    auto* status = dialog.findChild<QLabel*>(QStringLiteral("warningStatus"));
    QVERIFY(status);
    // The warning shows once the read has timed out.
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), 30000);
    QCOMPARE(status->text(), QStringLiteral("Your stored sites could not be read: openssl timed out after 1500 ms. "
                                            "The file is left as it is, and changes to the list are not saved "
                                            "while it cannot be read."));
    qInfo("Site Manager over a hung openssl: on screen after %lld ms, longest gap %lld ms", shownAfter,
          heartbeat.longestGapMs());
    // The event loop never paused for 250 ms or more, so the read did not block the interface.
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    QCOMPARE(treeOf(dialog)->topLevelItemCount(), 0);
    QCOMPARE(readFile(storePath()), before);
}

void SitesTest::returnOnRemoveKeepsTheSite_data()
{
    QTest::addColumn<StyleManager::Theme>("theme");
    QTest::newRow("dark") << StyleManager::Dark;
    QTest::newRow("light") << StyleManager::Light;
}

// The question's default is No: Return, meant for something else, keeps it.
void SitesTest::returnOnRemoveKeepsTheSite()
{
    QFETCH(StyleManager::Theme, theme);
    StyleManager::apply(qApp, theme);
    // Removes the theme's style sheet when the test ends, so later tests run without it.
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    storeSites({site(QStringLiteral("A"))});
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    treeOf(dialog)->setCurrentItem(rowNamed(treeOf(dialog), "A"));
    ModalDriver driver;
    driver.enqueue([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        // No must be the default button under both themes.
        QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
        // Return presses the default button, which is No.
        QTest::keyClick(box, Qt::Key_Return);
    });
    clickButton(&dialog, QStringLiteral("Remove"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, QStringList{"Remove Site"});
    QVERIFY(settled(dialog));
    QCOMPARE(names(SiteManagerDialog::loadProfiles()), QStringList{"A"});
    QVERIFY(rowNamed(treeOf(dialog), "A"));
}

void SitesTest::aQuestionHoldsTheSiteNotItsRow_data()
{
    QTest::addColumn<QString>("meanwhile");   // what another program does to the store
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("told");
    // Reordered: A is now first in the store, and the Yes still removes A, leaving X.
    QTest::newRow("moved to another row: still the one removed")
        << "reorder" << QStringList{"X"} << QStringList{"Remove Site"};
    // Changed: A's stored host differs from the one asked about, so nothing is removed, and a
    // second message says so.
    QTest::newRow("changed: nothing removed, and said")
        << "change" << QStringList{"A", "X"} << QStringList{"Remove Site", "Remove Site"};
}

// The list may be read again while a question is open (another program
// changed the store): the answer acts on the site that was asked about,
// found again by what it holds, never on whatever now stands in its row.
void SitesTest::aQuestionHoldsTheSiteNotItsRow()
{
    QFETCH(QString, meanwhile);
    QFETCH(QStringList, after);
    QFETCH(QStringList, told);
    storeSites({site(QStringLiteral("X")), site(QStringLiteral("A"))});
    SiteManagerDialog dialog;
    QVERIFY(settled(dialog));
    treeOf(dialog)->setCurrentItem(rowNamed(treeOf(dialog), "A"));
    ModalDriver driver;
    // Runs while the question is open: rewrites the store, makes the list read again and waits for
    // it, then presses Yes.
    driver.enqueue([&](QWidget* modal) {
        SiteProfile a = site(QStringLiteral("A"));
        if (meanwhile == QLatin1String("change"))
            a.hostname = QStringLiteral("moved.example");
        storeSites({a, site(QStringLiteral("X"))});
        // The PageFill is looked up among the children of the tree's parent widget.
        auto* fill = treeOf(dialog)->parentWidget()->findChild<PageFill*>();
        fill->refresh();
        QVERIFY(QTest::qWaitFor([fill] { return !fill->isFilling(); }, 30000));
        // Yes is pressed with the space key on its own button.
        QTest::keyClick(qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes), Qt::Key_Space);
    });
    // Ok closes the message that follows when nothing was removed.
    if (told.size() > 1)
        driver.pressButton(QMessageBox::Ok);
    clickButton(&dialog, QStringLiteral("Remove"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, told);
    if (told.size() > 1)
        QCOMPARE(driver.texts.last(), QStringLiteral("The site \"A\" was changed or removed while the question "
                                                     "was open, so nothing was done. The list shows the stored "
                                                     "sites as they are now."));
    QVERIFY(settled(dialog));
    QCOMPARE(names(SiteManagerDialog::loadProfiles()), after);
}

// The main window answers the SSH button with a terminal window of its
// own. The user types into it at once, as the window system hands it the
// keys, while the Site Manager is still open: the keys reach ssh, and the
// Site Manager is still there to use.
void SitesTest::sshTerminalTakesKeysWhileTheManagerIsOpen()
{
    LoopbackSshd sshd;
    QString error;
    QVERIFY2(sshd.start(&error), qPrintable(error));
    FakeTools fakes;
    sshd.installClientWrappers(fakes);
    fakes.install(QStringLiteral("osascript"));
    SiteProfile loopback = site(QStringLiteral("Loopback"), QString(), sshd.host());
    loopback.user = LoopbackSshd::user();
    loopback.port = sshd.port();
    storeSites({loopback});

    MainWindow window;
    QAction* siteManager = nullptr;
    // Looks through each menu of the menu bar for the Site Manager entry.
    for (QAction* menu : window.menuBar()->actions()) {
        for (QAction* entry : menu->menu() ? menu->menu()->actions() : QList<QAction*>()) {
            if (entry->text() == QLatin1String("&Site Manager..."))
                siteManager = entry;
        }
    }
    QVERIFY(siteManager);
    QPointer<SshTerminalWindow> terminalWindow;
    QPointer<TerminalWidget> terminal;
    // Deletes the terminal window when the test ends. If it was already gone, the QPointer is null
    // and nothing is deleted.
    const auto closeTerminal = qScopeGuard([&terminalWindow] { delete terminalWindow.data(); });
    bool stillOpen = false;
    ModalDriver driver;
    // The handler runs a whole ssh session, so it gets up to a minute.
    driver.answerTimeoutMs = 60000;
    // The action opens the Site Manager modally, and this handler drives it while it is open.
    driver.enqueue([&](QWidget* modal) {
        auto* dialog = qobject_cast<SiteManagerDialog*>(modal);
        QVERIFY(dialog);
        // Closes the dialog however the handler ends, a failed check included, so trigger()
        // returns.
        const auto close = qScopeGuard([dialog] { dialog->reject(); });
        QVERIFY(settled(*dialog));
        treeOf(*dialog)->setCurrentItem(rowNamed(treeOf(*dialog), "Loopback"));
        clickButton(dialog, QStringLiteral("SSH"));
        // The terminal window the main window opened is found among the top-level widgets.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* opened = qobject_cast<SshTerminalWindow*>(widget))
                terminalWindow = opened;
        }
        QVERIFY(terminalWindow);
        terminal = terminalWindow->findChild<TerminalWidget*>();
        QVERIFY(terminal && terminal->isRunning());
        // The window must be active so that the keys sent below reach it.
        QVERIFY(QTest::qWaitForWindowActive(terminalWindow));
        // Sends each character, then Return, to the window handle, as the window system would, and
        // not to a widget.
        const auto type = [&terminalWindow](const QString& text) {
            for (const QChar c : text)
                QTest::keyClick(terminalWindow->windowHandle(), c.toLatin1());
            QTest::keyClick(terminalWindow->windowHandle(), Qt::Key_Return);
        };
        // The remote shell expands $((6*7)) to 42. The echoed input line still shows the
        // expression, so only the output line is exactly "TYPED-42".
        type(QStringLiteral("echo TYPED-$((6*7))"));
        const auto screen = [&terminal] { return terminal->findChild<QPlainTextEdit*>()->toPlainText(); };
        QTRY_VERIFY2_WITH_TIMEOUT(screen().split(QLatin1Char('\n')).contains(QStringLiteral("TYPED-42")),
                                  qPrintable(screen() + QString::fromUtf8(sshd.log())), 30000);
        // The spy is set up before "exit" is typed, so it cannot miss the end of the session.
        QSignalSpy finished(terminal.data(), &TerminalWidget::processFinished);
        type(QStringLiteral("exit"));
        // Typing runs the window's events: the session may end before it returns.
        QTRY_VERIFY2_WITH_TIMEOUT(finished.size() == 1, qPrintable(screen()), 30000);
        // After the session has ended, the Site Manager must still be visible and still the active
        // modal widget.
        stillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
    });
    siteManager->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(stillOpen);
    QVERIFY(terminalWindow);
    // The terminal's tab marks the ended session as closed.
    QCOMPARE(terminalWindow->findChild<QTabWidget*>()->tabText(0), QStringLiteral("Loopback [closed]"));
}

OT_TEST_MAIN(SitesTest)
#include "tst_sites.moc"
