// The GPG page of the GPG / SSH tab: gpg's colon listing read into key
// records, the key tree built in the background from a real keyring when the
// page is first shown, its colours and count line, a listing that fails or
// stalls (the window answering all the while), and its context menu.
#include "ui/keys/GpgColonListing.h"
#include "ui/keys/GpgKeyManagementTab.h"

#include "FakeTools.h"
#include "GpgHome.h"
#include "Heartbeat.h"
#include "PageFillWait.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

class GpgKeysTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before and cleanup after every test function, each data row included, so
    // every run gets its own TestHome; failedListingKeepsTree writes its partial listing under
    // home->path().
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void parser_data();
    void parser();
    void shortAndLongIds();
    void certifications_data();
    void certifications();

    void layout();
    void firstListingWhenShown();
    void treeFromRealKeyring();
    void scriptedListings();
    void withoutGpg();
    void stalledListingKeepsTheWindowAnswering();
    void failedListingKeepsTree_data();
    void failedListingKeepsTree();
    void contextMenu();

private:
    std::unique_ptr<TestHome> home;
};

namespace {

// A key record line as gpg 2.2 prints it.
QString keyLine(const QString& type, const QString& validity, const QString& bits, const QString& algo,
                const QString& keyId, const QString& caps)
{
    // The placeholders fill the record type, validity, key length, algorithm, key ID and
    // capabilities. The creation time is fixed at 1700000000 and the expiry field is left empty,
    // which the "expired uid" row fills by string replacement.
    return QStringLiteral("%1:%2:%3:%4:%5:1700000000:::u:::%6:::::ed25519:::0:")
        .arg(type, validity, bits, algo, keyId, caps);
}

QString fprLine(const QString& fpr)
{
    return QStringLiteral("fpr:::::::::%1:").arg(fpr);
}

QString uidLine(const QString& validity, const QString& text)
{
    // The AB12 field is what the certifications data swaps for CD34, so that two user ID records
    // with the same text still differ.
    return QStringLiteral("uid:%1::::1700000000::AB12::%2::::::::::0:").arg(validity, text);
}

QString subLine(const QString& keyId)
{
    // Only the key ID varies. The parser rows show that just that ID is collected into the parent
    // key's subkey list.
    return QStringLiteral("sub:u:255:18:%1:1700000001::::::e:::::cv25519::").arg(keyId);
}

// "userId|fingerprint|keyId|algorithm|trust|created|expires|flags|subkeys|capabilities";
// flags: S secret, E expired, R revoked.
QString describe(const GpgKeyInfo& key)
{
    // Flags are added in a fixed S, E, R order, so each expected string in parser_data has exactly
    // one spelling.
    QString flags;
    if (key.isSecret)
        flags += QLatin1Char('S');
    if (key.expired)
        flags += QLatin1Char('E');
    if (key.revoked)
        flags += QLatin1Char('R');
    // Empty values and empty lists join to empty strings, so every description keeps ten
    // '|'-separated fields. For example, "|F3|3333333333333333|256-bit|u|1700000000||||" is a key
    // with no user ID, expiry, flags, subkeys or capabilities.
    return QStringList{key.userId, key.fingerprint, key.keyId, key.algorithm, key.trust, key.created,
                       key.expires, flags, key.subkeys.join(QLatin1Char(';')), key.capabilities.join(QLatin1Char(','))}
        .join(QLatin1Char('|'));
}

QStringList describeAll(const QList<GpgKeyInfo>& keys)
{
    QStringList out;
    for (const GpgKeyInfo& key : keys)
        out << describe(key);
    return out;
}

QTreeWidget* gpgTree(GpgKeyManagementTab& tab)
{
    return tab.findChild<QTreeWidget*>(QStringLiteral("gpgKeyTree"));
}

QStringList logLines(GpgKeyManagementTab& tab)
{
    const QString text = tab.findChild<QTextEdit*>(QStringLiteral("gpgSshLogView"))->toPlainText();
    // Splitting an empty QString gives one empty element, so the empty case is handled apart and
    // tests can compare against an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QString colourName(const QTreeWidgetItem* item, int column)
{
    const QVariant brush = item->data(column, Qt::ForegroundRole);
    // An invalid variant means no foreground was set, and that gives an empty string. Tests use
    // QString() to mean "not coloured" and "#rrggbb" names otherwise.
    return brush.isValid() ? brush.value<QBrush>().color().name() : QString();
}

QTreeWidgetItem* rowFor(QTreeWidget* tree, const QString& userId)
{
    // Only top-level rows are searched, by their column 0 text, and the first match wins. Subkey
    // rows are never returned, and the result is null when nothing matches.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == userId)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

QStringList rowTexts(const QTreeWidgetItem* item)
{
    QStringList texts;
    // The tree's column count is used when the item belongs to one, so trailing empty cells show
    // up. A subkey row therefore compares as seven texts, five of them empty.
    const int columns = item->treeWidget() ? item->treeWidget()->columnCount() : item->columnCount();
    for (int c = 0; c < columns; ++c)
        texts << item->text(c);
    return texts;
}

const QString fprA = QStringLiteral("5B63B6898C0589BA9393E12EFF13C3E95825B50E");
const QString fprB = QStringLiteral("42149511CA2BB7D27FB316EAC8011739FDAA76C1");

// gpg as a stand-in that prints the public listing first, then the secret one.
void scriptListings(FakeTools& fakes, const QStringList& publicLines, const QStringList& secretLines)
{
    // The last argument of answer picks the call, counting from 1. The tab's first gpg run gets
    // the public lines and its second run gets the secret ones, each newline-terminated, exiting
    // with 0 and no error text.
    fakes.install(QStringLiteral("gpg"));
    fakes.answer(QStringLiteral("gpg"), publicLines.join(QLatin1Char('\n')).toUtf8() + '\n', 0, {}, 1);
    fakes.answer(QStringLiteral("gpg"), secretLines.join(QLatin1Char('\n')).toUtf8() + '\n', 0, {}, 2);
}

QLabel* listingStatus(QWidget* page)
{
    return page->findChild<QLabel*>(QStringLiteral("warningStatus"));
}

QWidget* gpgPage(GpgKeyManagementTab& tab)
{
    // Page 0 is the keyring page; layout checks that the key tree lives on it.
    return tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"))->widget(0);
}

// The keyring page fills in the background: wait for its rows.
bool gpgFilled(GpgKeyManagementTab& tab)
{
    return pageFilled(gpgTree(tab));
}

QStringList fingerprints(QTreeWidget* tree)
{
    QStringList out;
    // Column 0's UserRole holds each key's full fingerprint. Comparing these lists shows whether
    // the same keys are listed in the same order.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return out;
}

} // namespace

void GpgKeysTest::parser_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");

    // keyA is the last 16 characters of fprA, the long ID that the "key IDs" row also derives from
    // the full fingerprint.
    const QString keyA = QStringLiteral("FF13C3E95825B50E");
    QTest::newRow("empty text") << QStringList{} << QStringList{};
    // A record with too few fields yields no key at all, so a pub line cut after its algorithm is
    // dropped.
    QTest::newRow("only short lines") << QStringList{"tru::1:1796921372:0:3:1:5", "pub:u:255:22", "", "fpr:::"}
                                      << QStringList{};
    // Only the first fpr after pub becomes the key's fingerprint. The fpr following the sub is
    // ignored, and the subkey is listed by the ID from its sub line; "scESC" gives
    // "Sign,Encrypt,Certify".
    QTest::newRow("pub fpr uid sub fpr: first fpr, the sub's id")
        << QStringList{keyLine("pub", "u", "255", "22", keyA, "scESC"), fprLine(fprA),
                       uidLine("u", "Ann Example <ann@example.org>"), subLine("BCC0F94EC5DA1E6A"),
                       fprLine("F4A253BCB6388CC303D91167BCC0F94EC5DA1E6A")}
        << QStringList{"Ann Example <ann@example.org>|" + fprA + "|" + keyA
                       + "|EdDSA|u|1700000000|||BCC0F94EC5DA1E6A|Sign,Encrypt,Certify"};
    // Keys come out in listing order, and each key's validity field ("u", "f") becomes its trust
    // value.
    QTest::newRow("two blocks in order")
        << QStringList{keyLine("pub", "u", "255", "22", "1111111111111111", "sc"), fprLine(fprA), uidLine("u", "A"),
                       keyLine("pub", "f", "255", "22", "2222222222222222", "sc"), fprLine(fprB), uidLine("f", "B")}
        << QStringList{"A|" + fprA + "|1111111111111111|EdDSA|u|1700000000||||Sign,Certify",
                       "B|" + fprB + "|2222222222222222|EdDSA|f|1700000000||||Sign,Certify"};
    // A pub without an fpr record is dropped once the next pub starts, so only the second key
    // survives.
    QTest::newRow("a block without fpr, then a whole one")
        << QStringList{keyLine("pub", "u", "255", "22", "1111111111111111", "sc"), uidLine("u", "No fingerprint"),
                       keyLine("pub", "u", "255", "22", "2222222222222222", "sc"), fprLine(fprB), uidLine("u", "B")}
        << QStringList{"B|" + fprB + "|2222222222222222|EdDSA|u|1700000000||||Sign,Certify"};
    // The user ID text comes from the last uid record. The R flag set by the earlier revoked uid
    // is not cleared by the valid one after it.
    QTest::newRow("uid r then uid u: the last text, still revoked")
        << QStringList{keyLine("pub", "u", "255", "22", keyA, "sc"), fprLine(fprA), uidLine("r", "Old <o@x>"),
                       uidLine("u", "New <n@x>")}
        << QStringList{"New <n@x>|" + fprA + "|" + keyA + "|EdDSA|u|1700000000||R||Sign,Certify"};
    // The replacement fills the empty expiry field after the creation time. Validity "e" sets the
    // E flag, and the expiry value is kept as it is.
    QTest::newRow("expired uid, expiry date kept")
        << QStringList{keyLine("pub", "e", "255", "22", keyA, "sc").replace(":1700000000::", ":1700000000:1710000000:"),
                       fprLine(fprA), uidLine("e", "E")}
        << QStringList{"E|" + fprA + "|" + keyA + "|EdDSA|e|1700000000|1710000000|E||Sign,Certify"};
    // Algorithm 1 maps to RSA and 22 to EdDSA, while 19 falls back to the key length plus "-bit".
    // Each capability appears once, in the order Sign, Encrypt, Certify, whatever the letter case
    // or repetition: "scSC" gives Sign,Certify, "a" gives Auth and an empty field gives nothing.
    QTest::newRow("algorithms: RSA, EdDSA, a key length")
        << QStringList{keyLine("pub", "u", "3072", "1", "1111111111111111", "scESC"), fprLine("F1"),
                       keyLine("pub", "u", "255", "22", "2222222222222222", "a"), fprLine("F2"),
                       keyLine("pub", "u", "256", "19", "3333333333333333", ""), fprLine("F3"),
                       keyLine("pub", "u", "255", "22", "4444444444444444", "scSC"), fprLine("F4")}
        << QStringList{"|F1|1111111111111111|RSA|u|1700000000||||Sign,Encrypt,Certify",
                       "|F2|2222222222222222|EdDSA|u|1700000000||||Auth",
                       "|F3|3333333333333333|256-bit|u|1700000000||||",
                       "|F4|4444444444444444|EdDSA|u|1700000000||||Sign,Certify"};
    // A 16-character key ID is kept as it is, while a 40-character one is cut to its last 16. The
    // same holds for the sub line's ID, so fprB yields C8011739FDAA76C1.
    QTest::newRow("key IDs of 16 and 40 characters")
        << QStringList{keyLine("pub", "u", "255", "22", "0123456789ABCDEF", "s"), fprLine("F1"),
                       keyLine("pub", "u", "255", "22", fprA, "s"), fprLine("F2"), subLine(fprB)}
        << QStringList{"|F1|0123456789ABCDEF|EdDSA|u|1700000000||||Sign",
                       "|F2|FF13C3E95825B50E|EdDSA|u|1700000000|||C8011739FDAA76C1|Sign"};
    // A sec record marks the key secret and the grp record is skipped. The ssb record is not added
    // to the subkeys, so that field stays empty.
    QTest::newRow("a secret listing: secret, its ssb records not collected")
        << QStringList{keyLine("sec", "u", "255", "22", keyA, "scESC"), fprLine(fprA), "grp:::::::::5429:",
                       uidLine("u", "Ann"), "ssb:u:255:18:BCC0F94EC5DA1E6A:1796921373::::::e:::+::cv25519::",
                       fprLine("F4A253BCB6388CC303D91167BCC0F94EC5DA1E6A")}
        << QStringList{"Ann|" + fprA + "|" + keyA + "|EdDSA|u|1700000000||S||Sign,Encrypt,Certify"};
    // A pub record that ends before the capabilities field still makes a key, with an empty
    // capability list.
    QTest::newRow("a 10-field pub: a record without capabilities")
        << QStringList{"pub:u:255:22:" + keyA + ":1700000000::::", fprLine(fprA), uidLine("u", "Short")}
        << QStringList{"Short|" + fprA + "|" + keyA + "|EdDSA|u|1700000000||||"};
    // The fpr, uid and sub lines that come before any pub belong to no key and do not leak into
    // the first one.
    QTest::newRow("records before the first key are ignored")
        << QStringList{fprLine(fprB), uidLine("r", "Stray"), subLine("9999999999999999"),
                       keyLine("pub", "u", "255", "22", keyA, "c"), fprLine(fprA)}
        << QStringList{"|" + fprA + "|" + keyA + "|EdDSA|u|1700000000||||Certify"};
    // User ID text is passed through without unescaping, so "\x3a" stays as four characters.
    QTest::newRow("user IDs stay C-escaped")
        << QStringList{keyLine("pub", "u", "255", "22", keyA, "c"), fprLine(fprA),
                       uidLine("u", "Team\\x3a Ops <ops@example.org>")}
        << QStringList{"Team\\x3a Ops <ops@example.org>|" + fprA + "|" + keyA + "|EdDSA|u|1700000000||||Certify"};
}

void GpgKeysTest::parser()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    // The lines are joined with a trailing newline, the way gpg ends its output.
    QCOMPARE(describeAll(GpgColonListing::parse(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'))), expected);
}

void GpgKeysTest::shortAndLongIds()
{
    // shortId takes the last 8 characters and longId the last 16. Inputs already that short or
    // shorter, such as 3 or 12 characters, are returned whole.
    QCOMPARE(GpgColonListing::shortId(fprA), QStringLiteral("5825B50E"));
    QCOMPARE(GpgColonListing::longId(fprA), QStringLiteral("FF13C3E95825B50E"));
    QCOMPARE(GpgColonListing::shortId(QStringLiteral("ABC")), QStringLiteral("ABC"));
    QCOMPARE(GpgColonListing::longId(QStringLiteral("0123456789AB")), QStringLiteral("0123456789AB"));
}

void GpgKeysTest::certifications_data()
{
    // Signature records as gpg 2.2 lists them with "--list-sigs".
    const auto sig = [](const QString& issuer, const QString& time, const QString& signatureClass) {
        // The lambda fills the issuer, creation time and signature class fields, and puts the
        // signer text in the user ID field. The issuer fingerprint field is the issuer padded on
        // the left with 24 zeros, which gives 40 characters for a 16-character issuer.
        return QStringLiteral("sig:::22:%1:%2::::Signer <s@example.org>:%3::%4:::8:")
            .arg(issuer, time, signatureClass, QString(24, QLatin1Char('0')) + issuer);
    };
    const QString key = keyLine("pub", "u", "255", "22", "A1B2C3D4E5F60718", "scSC") + '\n' + fprLine(fprA) + '\n';
    QTest::addColumn<QString>("listing");
    QTest::addColumn<int>("count");
    // One run certifies every user ID with one issuer, time and class.
    QTest::newRow("the same signer on two user IDs")
        << key + uidLine("u", "Ann <ann@example.org>") + '\n' + sig("1111222233334444", "1700000100", "10x") + '\n'
               + uidLine("u", "Ann <ann@example.net>").replace("AB12", "CD34") + '\n'
               + sig("1111222233334444", "1700000100", "10x")
        << 2;
    // All four are counted: the self-signature of class 13, classes 11 and 12, and the local class
    // 10. The short issuer and time values ("1", "2") do not stop them from counting.
    QTest::newRow("self-signature, classes 10 to 13, local")
        << key + uidLine("u", "Ann") + '\n' + sig("A1B2C3D4E5F60718", "1700000000", "13x") + '\n'
               + sig("1", "2", "11x") + '\n' + sig("1", "3", "12x") + '\n' + sig("1", "4", "10l")
        << 4;
    // None count. The class 1f signature comes before any user ID, the rev record is skipped, and
    // both the 18x and the 10x signature follow a sub record, so neither is tied to a user ID.
    QTest::newRow("no revocation, direct-key signature or subkey binding")
        << key + sig("A1B2C3D4E5F60718", "1700000000", "1fx") + '\n' + uidLine("u", "Ann") + '\n'
               + QStringLiteral("rev:::22:1111222233334444:1700000200::::S:30x::::::8:") + '\n'
               + subLine("0011223344556677") + '\n' + sig("A1B2C3D4E5F60718", "1700000001", "18x") + '\n'
               + sig("1111222233334444", "1700000300", "10x")
        << 0;
    // Cut-short sig and uid records and a signature before any key produce no results rather than
    // partial ones.
    QTest::newRow("records cut short, a signature before any key")
        << sig("1", "2", "10x") + "\nsig:::22\nuid\n" + key + "uid:u::::1\nsig:::22:1111:17:::::x:1\nsig\n"
        << 0;
}

void GpgKeysTest::certifications()
{
    QFETCH(QString, listing);
    QFETCH(int, count);
    // Only the number found is compared, not the entries themselves.
    const QStringList found = GpgColonListing::certifications(listing);
    QCOMPARE(found.size(), count);
}

void GpgKeysTest::layout()
{
    FakeTools fakes(false); // no gpg: an empty keyring
    GpgKeyManagementTab tab;
    auto* pages = tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"));
    QVERIFY(pages);
    QStringList titles;
    for (int i = 0; i < pages->count(); ++i)
        titles << pages->tabText(i);
    // The tab titles give the page order that gpgPage and the setCurrentIndex calls rely on.
    QCOMPARE(titles, (QStringList{"GPG / OpenPGP Keyring", "SSH Keys", "SSH Config"}));

    QTreeWidget* tree = gpgTree(tab);
    QVERIFY(pages->widget(0)->isAncestorOf(tree));
    QCOMPARE(rowTexts(tree->headerItem()),
             (QStringList{"User ID", "Key ID", "Algorithm", "Trust", "Created", "Expires", "Capabilities"}));
    QCOMPARE(tree->columnWidth(0), 250);
    QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(tree->alternatingRowColors());
    QVERIFY(tree->rootIsDecorated());

    // Both rows in order, each button with its style hook.
    QStringList buttons;
    // Each entry is the button text, then '#', then its object name; buttons without a style hook
    // show nothing after the '#'.
    for (QPushButton* button : pages->widget(0)->findChildren<QPushButton*>())
        buttons << button->text() + QLatin1Char('#') + button->objectName();
    QCOMPARE(buttons, (QStringList{"Refresh#", "Generate Key Pair...#", "Export Public Key#secondaryButton",
                                   "Export Secret Key#dangerButton", "Sign Key#secondaryButton", "Delete#dangerButton",
                                   "Edit Trust#", "Revoke Key#dangerButton", "Gen Revocation Cert#secondaryButton",
                                   "Import Key#", "Add Subkey#secondaryButton", "Add UID#secondaryButton"}));

    auto* sshTree = tab.findChild<QTreeWidget*>(QStringLiteral("sshKeyTree"));
    QVERIFY(pages->widget(1)->isAncestorOf(sshTree));
    QCOMPARE(rowTexts(sshTree->headerItem()), (QStringList{"Type", "Bits", "Fingerprint", "Comment", "File"}));
    QCOMPARE(sshTree->columnWidth(2), 300);
    QVERIFY(findButton(pages->widget(2), QStringLiteral("Open SSH Config Editor...")));

    auto* log = tab.findChild<QTextEdit*>(QStringLiteral("gpgSshLogView"));
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->maximumHeight(), 100);
    QCOMPARE(log->placeholderText(), QStringLiteral("Key operations log..."));
    // The log sits outside the page stack, so GPG and SSH lines land in the same view, as
    // firstListingWhenShown checks.
    QVERIFY(!pages->isAncestorOf(log));
}

void GpgKeysTest::firstListingWhenShown()
{
    GpgHome gnupg;
    // generateKey returns the new key's fingerprint, and errorString explains an empty result.
    QVERIFY2(!gnupg.generateKey(QStringLiteral("Ann <ann@example.org>")).isEmpty(), qPrintable(gnupg.errorString()));
    const QString keygen = QStandardPaths::findExecutable(QStringLiteral("ssh-keygen"));
    QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.ssh")));
    // The SSH key is made before FakeTools exists, so this run is not counted among the ssh-keygen
    // calls checked below.
    QVERIFY(ToolRunner::run(keygen, {"-q", "-t", "ed25519", "-N", "", "-f",
                                     QDir::homePath() + QStringLiteral("/.ssh/id_ed25519")})
                .succeeded());
    FakeTools fakes;
    fakes.install(QStringLiteral("gpg"), QStringLiteral("gpg"));
    // ssh-keygen is recorded but runs the real binary, so the SSH page lists the key made above.
    fakes.recordReal(QStringLiteral("ssh-keygen"), keygen);

    // Building the tab (and so the main window) runs no tool at all.
    GpgKeyManagementTab tab;
    // Building the tab must not list anything; listing starts only on show.
    QCOMPARE(fakes.callCount(QStringLiteral("gpg")), 0);
    QCOMPARE(fakes.callCount(QStringLiteral("ssh-keygen")), 0);
    QCOMPARE(gpgTree(tab)->topLevelItemCount(), 0);
    QVERIFY(logLines(tab).isEmpty());

    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    // One show runs gpg twice, the public listing and then the secret one.
    QCOMPARE(fakes.callCount(QStringLiteral("gpg")), 2);
    QCOMPARE(gpgTree(tab)->topLevelItemCount(), 1);
    QCOMPARE(logLines(tab), QStringList{"GPG: 1 public keys, 1 secret keys"});
    // The key pairs are listed when their page is first shown.
    QCOMPARE(fakes.callCount(QStringLiteral("ssh-keygen")), 0);
    auto* pages = tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"));
    pages->setCurrentIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(pageFilled(tab.findChild<QTreeWidget*>(QStringLiteral("sshKeyTree"))), 30000);
    QCOMPARE(fakes.callCount(QStringLiteral("ssh-keygen")), 1);
    QCOMPARE(logLines(tab), (QStringList{"GPG: 1 public keys, 1 secret keys", "SSH: 1 key(s) found in ~/.ssh/"}));

    // Shown again, they list nothing more: the Refresh buttons do.
    pages->setCurrentIndex(0);
    // Hiding and showing again delivers a new show event, which must not start a second first-show
    // listing.
    tab.hide();
    tab.show();
    pages->setCurrentIndex(1);
    QCoreApplication::processEvents();   // where a first-show fill would start
    QVERIFY(gpgFilled(tab) && pageFilled(tab.findChild<QTreeWidget*>(QStringLiteral("sshKeyTree"))));
    // The call counts are unchanged after the extra show and page switch.
    QCOMPARE(fakes.callCount(QStringLiteral("gpg")), 2);
    QCOMPARE(fakes.callCount(QStringLiteral("ssh-keygen")), 1);
}

void GpgKeysTest::treeFromRealKeyring()
{
    GpgHome gnupg;
    const QString fprMain = gnupg.generateKey(QStringLiteral("Main Key <main@example.org>"));
    QVERIFY2(!fprMain.isEmpty(), qPrintable(gnupg.errorString()));
    QVERIFY2(gnupg.addSubkey(fprMain, QStringLiteral("ed25519"), QStringLiteral("sign")),
             qPrintable(gnupg.errorString()));
    QVERIFY2(gnupg.addSubkey(fprMain, QStringLiteral("cv25519"), QStringLiteral("encr")),
             qPrintable(gnupg.errorString()));
    const QString fprRevoked = gnupg.generateKey(QStringLiteral("Retired Key <old@example.org>"));
    QVERIFY2(gnupg.revokeKey(fprRevoked), qPrintable(gnupg.errorString()));
    // The scope removes the other home's directory once the peer's public key is imported, so only
    // the public part of the peer key is left.
    QString fprPeer;
    {
        QTemporaryDir otherDir;
        GpgHome other(otherDir.path(), false);
        fprPeer = other.generateKey(QStringLiteral("Peer Key <peer@example.org>"));
        QVERIFY2(!fprPeer.isEmpty(), qPrintable(other.errorString()));
        QVERIFY2(gnupg.importKey(other.exportPublicKey(fprPeer)), qPrintable(gnupg.errorString()));
    }

    FakeTools fakes;
    fakes.install(QStringLiteral("gpg"), QStringLiteral("gpg")); // records, then runs the real gpg
    GpgKeyManagementTab tab;
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    // The arguments are checked by call number, which confirms the public-then-secret order that
    // the scripted tests assume.
    QCOMPARE(fakes.callCount(QStringLiteral("gpg")), 2);
    QCOMPARE(fakes.arguments(QStringLiteral("gpg"), 1), (QStringList{"--list-keys", "--with-colons"}));
    QCOMPARE(fakes.arguments(QStringLiteral("gpg"), 2), (QStringList{"--list-secret-keys", "--with-colons"}));

    QTreeWidget* tree = gpgTree(tab);
    // There are three keys in all, and only two have secret parts, because the peer key was
    // imported public only; the log line at the end counts them that way.
    QCOMPARE(tree->topLevelItemCount(), 3);
    QTreeWidgetItem* mainRow = rowFor(tree, QStringLiteral("Main Key <main@example.org>"));
    QTreeWidgetItem* peerRow = rowFor(tree, QStringLiteral("Peer Key <peer@example.org>"));
    QTreeWidgetItem* revokedRow = rowFor(tree, QStringLiteral("Retired Key <old@example.org>"));
    QVERIFY(mainRow && peerRow && revokedRow);

    QCOMPARE(mainRow->data(0, Qt::UserRole).toString(), fprMain);
    // The Key ID column shows the last 8 characters of the fingerprint.
    QCOMPARE(mainRow->text(1), fprMain.right(8));
    QCOMPARE(mainRow->text(2), QStringLiteral("EdDSA"));
    QCOMPARE(mainRow->text(3), QStringLiteral("u"));
    // An empty expiry is shown as "Never", and capabilities are joined with ", " for display.
    QCOMPARE(mainRow->text(5), QStringLiteral("Never"));
    QCOMPARE(mainRow->text(6), QStringLiteral("Sign, Encrypt, Certify"));
    // The User ID cell is green because the key has a secret part. A valid trust value leaves the
    // Trust cell uncoloured.
    QCOMPARE(colourName(mainRow, 0), QStringLiteral("#22c55e"));
    QCOMPARE(colourName(mainRow, 3), QString());

    // The subkeys, in the order gpg lists them, as collapsed grey rows.
    QStringList subIds;
    // The subkey order is taken from parsing the same home's listing, so the test does not depend
    // on IDs it cannot know in advance.
    for (const GpgKeyInfo& key : GpgColonListing::parse(gnupg.listing())) {
        if (key.fingerprint == fprMain)
            subIds = key.subkeys;
    }
    QCOMPARE(subIds.size(), 2);
    QCOMPARE(mainRow->childCount(), 2);
    QVERIFY(!mainRow->isExpanded());
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* child = mainRow->child(i);
        // Subkey rows show "Subkey" and the subkey's last 8 characters, with the other cells
        // empty. They carry no fingerprint in UserRole, so fingerprints() sees only key rows.
        QCOMPARE(rowTexts(child), (QStringList{"Subkey", subIds.at(i).right(8), "", "", "", "", ""}));
        QCOMPARE(colourName(child, 0), QStringLiteral("#94a3b8"));
        QVERIFY(child->data(0, Qt::UserRole).toString().isEmpty());
    }

    // Only the keys with a secret part are green; the revoked one has an amber Trust cell.
    QCOMPARE(peerRow->data(0, Qt::UserRole).toString(), fprPeer);
    QCOMPARE(colourName(peerRow, 0), QString());
    QCOMPARE(peerRow->childCount(), 0);
    // The revoked key keeps its green User ID because it has a secret part; only its Trust cell is
    // amber.
    QCOMPARE(revokedRow->text(3), QStringLiteral("r"));
    QCOMPARE(colourName(revokedRow, 3), QStringLiteral("#f59e0b"));
    QCOMPARE(colourName(revokedRow, 0), QStringLiteral("#22c55e"));

    QCOMPARE(logLines(tab).first(), QStringLiteral("GPG: 3 public keys, 2 secret keys"));

    // Refresh rebuilds from scratch and logs again; the key chosen stays
    // chosen, found again by its fingerprint, so the next operation has it.
    QWidget* page = tab.findChild<QTabWidget*>(QStringLiteral("gpgSshPages"))->widget(0);
    // Selecting the peer row first checks that selection survives a rebuild, since the rebuilt row
    // is found again through the fingerprint in UserRole.
    tree->setCurrentItem(peerRow);
    clickButton(page, QStringLiteral("Refresh"));
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QCOMPARE(tree->topLevelItemCount(), 3);
    QVERIFY(tree->currentItem());
    QCOMPARE(tree->currentItem()->data(0, Qt::UserRole).toString(), fprPeer);
    // Each completed listing adds its own count line, so two refreshes' worth of the same line are
    // expected.
    QCOMPARE(logLines(tab).count(QStringLiteral("GPG: 3 public keys, 2 secret keys")), 2);
    // A subkey row too, its key's row opened to show it.
    tree->setCurrentItem(rowFor(tree, QStringLiteral("Main Key <main@example.org>"))->child(1));
    clickButton(page, QStringLiteral("Refresh"));
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QTreeWidgetItem* current = tree->currentItem();
    QVERIFY(current && current->parent());
    QCOMPARE(current->text(1), subIds.at(1).right(8));
    QCOMPARE(current->parent()->data(0, Qt::UserRole).toString(), fprMain);
    QVERIFY(current->parent()->isExpanded());
}

void GpgKeysTest::scriptedListings()
{
    FakeTools fakes;
    // The public listing has F1 and F2, and the secret listing has F3, which has no public record,
    // and F2.
    scriptListings(fakes,
                   {keyLine("pub", "e", "255", "22", "1111111111111111", "sc"), fprLine("F1"),
                    uidLine("r", "Both <both@example.org>"), uidLine("e", "Both <both@example.org>"),
                    keyLine("pub", "e", "255", "22", "ABCDEF", "sc"), fprLine("F2"), uidLine("e", "Expired only")},
                   {keyLine("sec", "u", "255", "22", "3333333333333333", "sc"), fprLine("F3"),
                    uidLine("u", "Secret without public"), keyLine("sec", "u", "255", "22", "ABCDEF", "sc"),
                    fprLine("F2")});
    GpgKeyManagementTab tab;
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QTreeWidget* tree = gpgTree(tab);
    // F3 gets no row, which shows that rows come from the public listing only.
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(colourName(tree->topLevelItem(0), 3), QStringLiteral("#f87171")); // expiry wins over revocation
    QCOMPARE(colourName(tree->topLevelItem(1), 3), QStringLiteral("#f87171"));
    QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("ABCDEF")); // 8 or fewer: whole
    // F2 also appears in the secret listing, so its row is marked as having a secret part.
    QCOMPARE(colourName(tree->topLevelItem(1), 0), QStringLiteral("#22c55e"));
    // The secret count is 2, so F3 is counted even though it has no row.
    QCOMPARE(logLines(tab), QStringList{"GPG: 2 public keys, 2 secret keys"});
}

void GpgKeysTest::withoutGpg()
{
    FakeTools fakes(false); // a search path that holds no gpg
    GpgKeyManagementTab tab;
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    // The fill still finishes, with no rows, so the wait for gpgFilled also covers a failed start.
    QCOMPARE(gpgTree(tab)->topLevelItemCount(), 0);
    // Not an empty keyring: no keyring could be listed.
    const QString told = logLines(tab).first();
    QVERIFY2(told.startsWith(QStringLiteral("GPG: keyring listing failed (gpg failed to start"))
                 && told.endsWith(QStringLiteral("); no keys are shown.")),
             qPrintable(told));
    // The warning label under the page shows the same text as the log line.
    QVERIFY(listingStatus(gpgPage(tab))->isVisible());
    QCOMPARE(listingStatus(gpgPage(tab))->text(), told);
}

// A gpg that does not answer: the window keeps answering while the page says
// "Loading…", and the time-out is told under the page and in the log.
void GpgKeysTest::stalledListingKeepsTheWindowAnswering()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("gpg"));
    // The sleep lasts 60 seconds, far longer than both the listing time-out and the 30-second
    // wait, so only the time-out can end this listing.
    fakes.setSleep(QStringLiteral("gpg"), 60);
    GpgKeyManagementTab tab;
    // The time-out is set before show so that the first listing uses it.
    tab.listingTimeoutMs = 1500;
    tab.show();
    // Heartbeat is started here and longestGapMs is checked after the wait; a longest gap under
    // 250 ms shows the window kept handling events while gpg hung.
    Heartbeat heartbeat;
    // The loading label is a child of the tree's viewport and is visible while the listing runs.
    auto* loading = gpgTree(tab)->viewport()->findChild<QLabel*>(QStringLiteral("pageFillLoading"));
    QTRY_VERIFY(loading->isVisible());
    QCOMPARE(loading->text(), QString::fromUtf8("Loading\u2026"));
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    const QString told =
        QStringLiteral("GPG: keyring listing failed (gpg timed out after 1500 ms); no keys are shown.");
    QCOMPARE(logLines(tab), QStringList{told});
    QVERIFY(listingStatus(gpgPage(tab))->isVisible());
    QCOMPARE(listingStatus(gpgPage(tab))->text(), told);
    QVERIFY(!loading->isVisible());
    // There is only one gpg call, because after the public listing timed out, the secret listing
    // was never run.
    QCOMPARE(fakes.callCount(QStringLiteral("gpg")), 1);
}

void GpgKeysTest::failedListingKeepsTree_data()
{
    QTest::addColumn<int>("call");          // the refresh's first (public) or second (secret) listing
    QTest::addColumn<bool>("stalls");       // prints half a real listing, then hangs; else fails at once
    QTest::addColumn<QString>("reason");
    // Call 3 is the refresh's public listing, which prints part of a real listing and then hangs.
    QTest::newRow("public listing stalls") << 3 << true << "gpg timed out after 1500 ms";
    // Call 4 is the refresh's secret listing, which exits with code 2. The reason in the log
    // carries the error text without its trailing newline.
    QTest::newRow("secret listing fails")
        << 4 << false << "gpg exited with code 2: gpg: can't connect to the agent: IPC connect call failed";
}

void GpgKeysTest::failedListingKeepsTree()
{
    QFETCH(int, call);
    QFETCH(bool, stalls);
    QFETCH(QString, reason);
    GpgHome gnupg;
    for (const char* userId : {"Ann <ann@example.org>", "Bob <bob@example.org>", "Cy <cy@example.org>"})
        QVERIFY2(!gnupg.generateKey(QString::fromLatin1(userId)).isEmpty(), qPrintable(gnupg.errorString()));
    // The real home's listings are captured once and then replayed through answer, so every
    // refresh sees the same three keys.
    const QByteArray publicListing = gnupg.listing().toUtf8();
    const QByteArray secretListing = gnupg.listing(true).toUtf8();
    // Each pub must follow a newline, because the cut below looks for "\npub:".
    QCOMPARE(publicListing.count("\npub:"), 3);

    FakeTools fakes;
    fakes.install(QStringLiteral("gpg"));
    // Calls 1 and 2 serve the first fill and call 3 the refresh's public listing. In the stalling
    // row, call 3 is taken over by the hook.
    fakes.answer(QStringLiteral("gpg"), publicListing, 0, {}, 1);
    fakes.answer(QStringLiteral("gpg"), secretListing, 0, {}, 2);
    fakes.answer(QStringLiteral("gpg"), publicListing, 0, {}, 3);
    if (stalls) {
        // Part of a real listing, one key and a half, then nothing more.
        const QString part = home->path() + QStringLiteral("/part");
        // The search starts just past the first "\npub:", so secondKey is the newline before the
        // second key. The 60 extra bytes cut into that second key's record.
        const qsizetype secondKey = publicListing.indexOf("\npub:", publicListing.indexOf("\npub:") + 1);
        QVERIFY(writeFile(part, publicListing.left(secondKey + 60)));
        // exec replaces the shell with sleep, so the process writes the partial listing and then
        // neither exits nor writes again.
        fakes.setHook(QStringLiteral("gpg"), QStringLiteral("cat '%1'; exec sleep 60").arg(part), call);
    } else {
        fakes.answer(QStringLiteral("gpg"), {}, 2,
                     "gpg: can't connect to the agent: IPC connect call failed\n", call);
    }

    GpgKeyManagementTab tab;
    // The default time-out is saved so it can be restored right after the stalling refresh has
    // started.
    const int normalTimeoutMs = tab.listingTimeoutMs;
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QTreeWidget* tree = gpgTree(tab);
    const QStringList before = fingerprints(tree);
    QCOMPARE(before.size(), 3);
    QVERIFY(listingStatus(gpgPage(tab))->isHidden());
    // Row 1 is selected so the test can check that a failed refresh leaves both the rows and the
    // selection in place.
    tree->setCurrentItem(tree->topLevelItem(1));

    // Only the listing meant to stall is given a short time.
    tab.listingTimeoutMs = 1500;
    clickButton(gpgPage(tab), QStringLiteral("Refresh"));
    // The stall message still reports 1500 ms, so the value in force when Refresh is clicked
    // governs that refresh.
    tab.listingTimeoutMs = normalTimeoutMs;
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    const QString told = QStringLiteral("GPG: keyring listing failed (%1); the keys shown are from the previous "
                                        "listing.")
                             .arg(reason);
    QCOMPARE(logLines(tab).last(), told);
    QCOMPARE(fingerprints(tree), before);
    // The current item is the same object as before, which means the tree was not rebuilt after
    // the failure.
    QCOMPARE(tree->currentItem(), tree->topLevelItem(1));
    QVERIFY(listingStatus(gpgPage(tab))->isVisible());
    QCOMPARE(listingStatus(gpgPage(tab))->text(), told);

    // The next listing that completes replaces the tree and clears the notice.
    QCOMPARE(fakes.callCount(QStringLiteral("gpg")), call);
    // The next two calls get whole listings again, numbered after however many calls the failed
    // refresh used.
    fakes.answer(QStringLiteral("gpg"), publicListing, 0, {}, call + 1);
    fakes.answer(QStringLiteral("gpg"), secretListing, 0, {}, call + 2);
    clickButton(gpgPage(tab), QStringLiteral("Refresh"));
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QCOMPARE(logLines(tab).last(), QStringLiteral("GPG: 3 public keys, 3 secret keys"));
    // The same three keys come back in the same order, now from a completed listing.
    QCOMPARE(fingerprints(tree), before);
    QVERIFY(!listingStatus(gpgPage(tab))->isVisible());
}

void GpgKeysTest::contextMenu()
{
    FakeTools fakes;
    // The secret listing is empty, so scriptListings gives the second call a lone newline and the
    // key has no secret part.
    scriptListings(fakes,
                   {keyLine("pub", "u", "255", "22", "FF13C3E95825B50E", "scESC"), fprLine(fprA), uidLine("u", "Ann"),
                    subLine("BCC0F94EC5DA1E6A"), fprLine("F4A253BCB6388CC303D91167BCC0F94EC5DA1E6A")},
                   {});
    GpgKeyManagementTab tab;
    tab.resize(900, 600);
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(gpgFilled(tab), 30000);
    QTreeWidget* tree = gpgTree(tab);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* keyRow = tree->topLevelItem(0);

    QStringList script;
    // menuScript writes separators as "---", brackets each submenu with SUBMENU and END_SUBMENU
    // lines, and indents submenu entries by two spaces.
    QVERIFY(runTreeContextMenu(tree, 0, {}, [&](QMenu* menu) { script = menuScript(menu); }));
    QCOMPARE(script, (QStringList{"Copy Fingerprint", "Copy Key ID", "---",
                                  "SUBMENU:Export", "  Export Public Key...", "  Export Secret Key...", "END_SUBMENU",
                                  "SUBMENU:Trust", "  Edit Owner Trust...", "  Sign Key...", "END_SUBMENU",
                                  "SUBMENU:Modify", "  Add Subkey...", "  Add UID...", "END_SUBMENU", "---",
                                  "Generate Revocation Cert...",
                                  "SUBMENU:Danger Zone", "  Revoke Key...", "  Delete Key...", "END_SUBMENU"}));

    // Clearing first makes sure the compared text was put there by the menu action.
    QApplication::clipboard()->clear();
    QVERIFY(runTreeContextMenu(tree, 0, {"Copy Key ID"}));
    // Copy Key ID gives the 8-character short ID of the fingerprint, not the 16-character key ID
    // from the pub line.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("5825B50E"));
    QVERIFY(runTreeContextMenu(tree, 0, {"Copy Fingerprint"}));
    QCOMPARE(QApplication::clipboard()->text(), fprA);

    // No menu on a subkey row or on empty space.
    tree->expandItem(keyRow);
    // The key row is expanded before this so that the subkey row is shown and can be clicked. A
    // false result means no menu opened.
    QVERIFY(!runTreeContextMenu(tree, keyRow->child(0), {}));
    QVERIFY(!runTreeContextMenu(tree, nullptr, {}));
}

OT_TEST_MAIN(GpgKeysTest)
#include "tst_gpgkeys.moc"
