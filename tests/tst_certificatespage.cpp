// The Certificates page: the keychain's signing identities with their expiry
// alert, import into the keychain, the details of a certificate file, and where
// Generate CSR leads. The keychain tool is played by the recording stand-in
// tests/fakes/macos-tool; certificates are real ones made by openssl.
#include "app/MainWindow.h"
#include "app/StyleManager.h"
#include "app/Startup.h"
#include "signing/SigningManager.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "ModalDriver.h"
#include "PageFillWait.h"
#include "TestHome.h"
#include "WindowPages.h"
#include "TestPki.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

namespace {

// One identity row as the keychain tool lists it: an index, a 40-digit hex hash and the quoted
// name. It carries no trailing status, and identityRows expects it shown as Valid.
const QByteArray kValidLine =
    "  1) 0123456789ABCDEF0123456789ABCDEF01234567 \"Developer ID Application: Holder (TEAM123)\"\n";
// The same row shape with a parenthesised error after the name. identityRows expects this row as
// Invalid and counted once in the EXPIRED alert.
const QByteArray kExpiredLine =
    "  2) 89ABCDEF0123456789ABCDEF0123456789ABCDEF \"Apple Development: Old Holder (TEAM999)\" "
    "(CSSMERR_TP_CERT_EXPIRED)\n";
// A third identity that import() writes ahead of kValidLine, so the row the user had picked moves
// from index 0 to index 1 in the next listing.
const QByteArray kThirdLine =
    "  3) FEDCBA9876543210FEDCBA9876543210FEDCBA98 \"Developer ID Application: New Holder (TEAM456)\"\n";

// The keychain tool as a stand-in whose identity listing is whatever the test
// last wrote with setIdentities(); every other call answers as scripted.
struct Keychain
{
    // The installed "security" command, which records its calls. The hook below answers
    // find-identity from a file in dir, so dir has to live as long as the hook can run.
    FakeTools fakes;
    QTemporaryDir dir;

    // Writes an empty listing before the hook is set. A find-identity that runs before any
    // setIdentities call then reads a "0 valid identities found" footer rather than a missing
    // file.
    Keychain()
    {
        fakes.install(QStringLiteral("security"), QStringLiteral("macos-tool"));
        setIdentities({});
        // The shell snippet only catches find-identity: it prints the listing file and exits 0.
        // Every other subcommand, such as import, goes on to whatever answer() scripted.
        fakes.setHook(QStringLiteral("security"),
                      QStringLiteral("if [ \"$1\" = find-identity ]; then cat '%1'; exit 0; fi")
                          .arg(listingPath()));
    }

    QString listingPath() const { return dir.filePath(QStringLiteral("identities")); }

    // Overwrites the whole listing on every call. Because QVERIFY returns from this void function,
    // a failed open leaves the previous file in place.
    void setIdentities(const QByteArray& lines)
    {
        QFile file(listingPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each newline counts as one identity. For example, kValidLine + kExpiredLine gives 2 and
        // the footer "     2 valid identities found", expired row included.
        const int count = int(lines.count('\n'));
        file.write(lines + QByteArray("     ") + QByteArray::number(count) + " valid identities found\n");
    }

    // Counts only the recorded security calls whose first argument is find-identity. Imports and
    // other subcommands are skipped, so a test can tell relistings apart from other keychain work.
    int listings() const
    {
        int n = 0;
        // Call numbers start at 1 and run through callCount inclusive.
        for (int call = 1; call <= fakes.callCount(QStringLiteral("security")); ++call) {
            if (fakes.arguments(QStringLiteral("security"), call).value(0) == QLatin1String("find-identity"))
                ++n;
        }
        return n;
    }
};

// Picks the tab before show(). The page is therefore first shown as the Certificates page, which
// is what starts the keychain listing.
void showCertificatesPage(MainWindow& window)
{
    window.findChild<QTabWidget*>()->setCurrentIndex(MainWindow::CertificatesPage);
    window.show();
}

// Finds the identity list by its first header text. It returns nullptr when no tree has "Subject"
// there, and most callers use the result without checking.
QTreeWidget* identityTree(MainWindow& window)
{
    for (QTreeWidget* tree : window.findChildren<QTreeWidget*>()) {
        if (tree->headerItem()->text(0) == QLatin1String("Subject"))
            return tree;
    }
    return nullptr;
}

// The identity listing has run and its answer is in.
bool listed(MainWindow& window)
{
    return pageFilled(identityTree(window));
}

// The alert is taken to be the first label under the tree's parent that is not a section title.
// The result depends on child order and is nullptr when no such label exists.
QLabel* alertLabel(MainWindow& window)
{
    QTreeWidget* tree = identityTree(window);
    for (QLabel* label : tree->parentWidget()->findChildren<QLabel*>()) {
        if (label->objectName() != QLatin1String("sectionTitle"))
            return label;
    }
    return nullptr;
}

// Session log lines of one operation, without their time stamps.
QStringList auditLines(MainWindow& window, const QString& op)
{
    // Matches the "[date T time] " prefix at the very start of a log line, so each compared line
    // begins with its status column.
    static const QRegularExpression stamp(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] )"));
    QStringList lines;
    const QString text = sessionLogView(window)->toPlainText();
    // line is a copy, so remove() can edit it. A match is any line holding "| " followed by op,
    // e.g. "OK   | Inspect Cert         | OpenSSL | /path".
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("| ") + op))
            continue;
        lines << line.remove(stamp);
    }
    return lines;
}

// Waits until the list shows no "Loading…" over it: its listing is in.
bool filled(QTreeWidget* tree)
{
    // Returns false at once when the page never put up a loading label. Otherwise it waits up to
    // 20 s for the label to be hidden.
    auto* loading = tree->findChild<QLabel*>(QStringLiteral("pageFillLoading"));
    return loading && QTest::qWaitFor([loading] { return loading->isHidden(); }, 20000);
}

// Runs openssl x509 -noout with the extra options and keeps the text after the first '='. For
// example, "serial=0A1B" gives "0A1B". With no '=', indexOf gives -1 and mid(0) returns the whole
// output.
QString opensslValue(TestPki& pki, const QString& path, const QStringList& options)
{
    const QString out = QString::fromUtf8(
        pki.openssl(QStringList{QStringLiteral("x509"), QStringLiteral("-in"), path, QStringLiteral("-noout")}
                    + options).stdOut).trimmed();
    return out.mid(out.indexOf(QLatin1Char('=')) + 1);
}

} // namespace

class CertificatesPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Each test function and each data row gets its own TestHome, and cleanup() destroys it before
    // the next one starts.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void identityRows_data();
    void identityRows();
    void inspectDetails_data();
    void inspectDetails();
    void inspectWithoutWorkingOpenssl_data();
    void inspectWithoutWorkingOpenssl();
    void inspectFileWithoutCertificate();
    void import_data();
    void import();
    void alertAfterImportIsRestyled();
    void navigation();
    void keychainThatHangsIsToldNotWaitedFor();

private:
    std::unique_ptr<TestHome> home;
    // One TestPki serves every test. It is built once in initTestCase, so certificates issued by
    // one test stay on disk for the rest.
    std::unique_ptr<TestPki> pki;
};

void CertificatesPageTest::initTestCase()
{
    Startup::setIdentity(*qApp);
    pki = std::make_unique<TestPki>();
    // A failure in initTestCase stops the whole test program, since every test needs the PKI.
    QVERIFY2(pki->isValid(), qPrintable(pki->errorString()));
}

void CertificatesPageTest::identityRows_data()
{
    // theme picks the colour set. Each expected row is the six cell texts plus the Status cell's
    // colour name, joined by '|'.
    QTest::addColumn<int>("theme");
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("alert");

    // The status colours read on either theme's background.
    QTest::newRow("one valid, one expired, dark")
        << int(StyleManager::Dark) << kValidLine + kExpiredLine
        << QStringList{"Developer ID Application: Holder (TEAM123)|Code Signing|||Keychain|Valid|#22c55e",
                       "Apple Development: Old Holder (TEAM999)|Code Signing|||Keychain|Invalid|#f87171"}
        << QStringLiteral("ALERT: 1 certificate(s) have EXPIRED. Renew immediately.");
    // Same listing as the dark row: only the two status colours change with the theme.
    QTest::newRow("one valid, one expired, light")
        << int(StyleManager::Light) << kValidLine + kExpiredLine
        << QStringList{"Developer ID Application: Holder (TEAM123)|Code Signing|||Keychain|Valid|#15803d",
                       "Apple Development: Old Holder (TEAM999)|Code Signing|||Keychain|Invalid|#b91c1c"}
        << QStringLiteral("ALERT: 1 certificate(s) have EXPIRED. Renew immediately.");
    QTest::newRow("all valid")
        << int(StyleManager::Dark) << kValidLine
        << QStringList{"Developer ID Application: Holder (TEAM123)|Code Signing|||Keychain|Valid|#22c55e"}
        << QString();
    // An empty listing gives no rows and keeps the alert hidden.
    QTest::newRow("empty keychain") << int(StyleManager::Dark) << QByteArray() << QStringList() << QString();
}

void CertificatesPageTest::identityRows()
{
    QFETCH(int, theme);
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, rows);
    QFETCH(QString, alert);

    // The theme is applied before the window exists, so the page is built with that theme's status
    // colours.
    StyleManager::apply(qApp, StyleManager::Theme(theme));
    Keychain keychain;
    keychain.setIdentities(listing);
    MainWindow window;
    // The keychain is read when the page is first shown.
    QCOMPARE(keychain.listings(), 0);
    showCertificatesPage(window);
    // The listing runs asynchronously after the show, so both the call and its answer are waited
    // for.
    QTRY_COMPARE(keychain.listings(), 1);
    QTRY_VERIFY(listed(window));

    QTreeWidget* tree = identityTree(window);
    QVERIFY(tree);
    // Waiting for the listing alone is not enough; the rows are read only once the loading overlay
    // is gone.
    QVERIFY(filled(tree));
    QCOMPARE(tree->columnCount(), 6);
    QStringList headers;
    for (int column = 0; column < 6; ++column)
        headers << tree->headerItem()->text(column);
    QCOMPARE(headers, (QStringList{"Subject", "Type", "Days Left", "Expires", "Key Location", "Status"}));

    QStringList shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        QStringList cells;
        for (int column = 0; column < 6; ++column)
            cells << item->text(column);
        // The Status brush must be a solid one, so its colour is the one actually painted. That
        // colour's "#rrggbb" name becomes the seventh field.
        QCOMPARE(item->foreground(5).style(), Qt::SolidPattern);
        cells << item->foreground(5).color().name();
        // Identities are flat rows with no children.
        QCOMPARE(item->childCount(), 0);
        shown << cells.join(QLatin1Char('|'));
    }
    QCOMPARE(shown, rows);

    QLabel* label = alertLabel(window);
    QVERIFY(label);
    // The alert shows exactly when an expired identity is expected.
    QCOMPARE(label->isHidden(), alert.isEmpty());
    if (!alert.isEmpty()) {
        QCOMPARE(label->text(), alert);
        // The object name is what the application style sheet keys the critical look on.
        QCOMPARE(label->objectName(), QStringLiteral("criticalStatus"));
    }
}

void CertificatesPageTest::inspectDetails_data()
{
    QTest::addColumn<QString>("subjectSpec");
    QTest::addColumn<QDateTime>("notBefore");
    QTest::addColumn<QDateTime>("notAfter");
    QTest::addColumn<QString>("subjectShown");
    QTest::addColumn<QString>("status");

    // longAgo is a fixed start well in the past. noon(n) is 12:00 UTC, n days from today's local
    // date.
    const QDateTime longAgo(QDate(2020, 1, 5), QTime(8, 9, 10), Qt::UTC);
    const auto noon = [](int daysFromNow) {
        return QDateTime(QDate::currentDate().addDays(daysFromNow), QTime(12, 0, 0), Qt::UTC);
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // now truncated to whole seconds. Certificate times hold no fractions, so printedTime of this
    // value matches what openssl prints.
    const QDateTime second(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()), Qt::UTC);
    QTest::newRow("code-signing certificate")
        << "/CN=Page Leaf/O=Ostrevan Test" << longAgo << noon(100) << "CN = Page Leaf, O = Ostrevan Test" << "Valid";
    QTest::newRow("expired certificate")
        << "/CN=Page Expired" << longAgo << noon(-30) << "CN = Page Expired" << "EXPIRED";
    // Expiry by the instant, not by the date: an hour ago is often still the same calendar day.
    QTest::newRow("expired an hour ago")
        << "/CN=Page Hour" << longAgo << second.addSecs(-3600) << "CN = Page Hour" << "EXPIRED";
    // A notBefore 30 days ahead gives the third status, "Not yet valid".
    QTest::newRow("valid only from next month")
        << "/CN=Page Early" << second.addDays(30) << noon(400) << "CN = Page Early" << "Not yet valid";
    // Certificate text is anyone's to write: placeholders and markup in it
    // must come out as written.
    QTest::newRow("placeholders and markup in the subject")
        << "/CN=%1 <b>bold %2/O=%9 & co" << longAgo << noon(10) << "CN = \"%1 <b>bold %2\", O = %9 & co" << "Valid";
}

void CertificatesPageTest::inspectDetails()
{
    QFETCH(QString, subjectSpec);
    QFETCH(QDateTime, notBefore);
    QFETCH(QDateTime, notAfter);
    QFETCH(QString, subjectShown);
    QFETCH(QString, status);

    TestPki::Spec spec;
    spec.subject = subjectSpec;
    spec.extensions = QStringLiteral("basicConstraints = critical, CA:FALSE\n"
                                     "extendedKeyUsage = codeSigning, timeStamping\n");
    spec.notBefore = notBefore;
    spec.notAfter = notAfter;
    // Each row issues its own certificate file, e.g. "inspect-expired-certificate", with the tag's
    // spaces turned into dashes.
    const TestPki::Issued cert =
        pki->issue(QStringLiteral("inspect-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')),
                   spec, pki->intermediate());
    QVERIFY2(!cert.isNull(), qPrintable(pki->errorString()));

    // Builds the whole details text the box must show. Serial and Fingerprint are taken from
    // openssl on the same file, so only the program's own parsing is under test.
    const QString expected =
        QStringLiteral("Subject:     ") + subjectShown +
        QStringLiteral("\nIssuer:      CN = Tessaril Test Intermediate CA, O = Ostrevan Test"
                       "\nNot Before:  ") + TestPki::printedTime(notBefore) +
        QStringLiteral("\nNot After:   ") + TestPki::printedTime(notAfter) +
        QStringLiteral("\nDays Left:   ")
        + QString::number(QDateTime::currentDateTime().daysTo(QDateTime(notAfter.date(), notAfter.time(), Qt::LocalTime))) +
        QStringLiteral("\nSerial:      ") + opensslValue(*pki, cert.certPath, {QStringLiteral("-serial")}) +
        QStringLiteral("\nFingerprint: ") +
        opensslValue(*pki, cert.certPath, {QStringLiteral("-fingerprint"), QStringLiteral("-sha256")}) +
        QStringLiteral("\nEKU:         Code Signing, Time Stamping"
                       "\nStatus:      ") + status;

    Keychain keychain;
    MainWindow window;
    window.page(MainWindow::CertificatesPage);
    // Answers the file dialog with the certificate. The enqueued handler then records the box
    // label's text format before clicking Ok.
    ModalDriver driver;
    driver.chooseFile(cert.certPath);
    Qt::TextFormat shownFormat = Qt::AutoText;
    driver.enqueue([&shownFormat](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            shownFormat = label->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    clickButton(&window, QStringLiteral("Inspect File..."));

    // Both queued dialogs were met: the file chooser first, then the details box, whose text is
    // texts[1].
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, (QStringList{"Inspect Certificate", "Certificate Details"}));
    QCOMPARE(driver.texts.value(1), expected);
    // Plain text keeps the markup and % placeholders of the last row from being rendered or
    // replaced.
    QCOMPARE(shownFormat, Qt::PlainText);
    // Exactly one audit line, marked OK, naming the inspected file.
    QCOMPARE(auditLines(window, QStringLiteral("Inspect Cert")),
             QStringList{QStringLiteral("OK   | Inspect Cert         | OpenSSL | ") + cert.certPath});
}

void CertificatesPageTest::inspectWithoutWorkingOpenssl_data()
{
    QTest::addColumn<bool>("hangs");   // else missing
    QTest::newRow("openssl hangs") << true;
    QTest::newRow("openssl missing") << false;
}

void CertificatesPageTest::inspectWithoutWorkingOpenssl()
{
    // The certificate is parsed by the program itself: no tool is run, and a
    // hung or missing openssl changes nothing.
    QFETCH(bool, hangs);
    const QString certPath = pki->leaf().certPath;
    Keychain keychain;
    MainWindow window;
    window.page(MainWindow::CertificatesPage);
    // The tool time-out is far below the 600 s sleep, so any openssl call the inspection made
    // would fail the run.
    window.certificateToolTimeoutMs = 3000;
    FakeTools fakes(hangs);
    // In the hanging row openssl is installed and sleeps. In the missing row this FakeTools
    // installs no openssl at all.
    if (hangs) {
        fakes.install(QStringLiteral("openssl"));
        fakes.setSleep(QStringLiteral("openssl"), 600);
    }
    ModalDriver driver;
    driver.chooseFile(certPath);
    driver.pressButton(QMessageBox::Ok);
    clickButton(&window, QStringLiteral("Inspect File..."));

    QCOMPARE(driver.titles, (QStringList{"Inspect Certificate", "Certificate Details"}));
    QVERIFY2(driver.texts.value(1).startsWith(QStringLiteral("Subject:     CN = ")), qPrintable(driver.texts.value(1)));
    // No openssl call in either row: the details come from the program's own parsing.
    QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 0);
    QCOMPARE(auditLines(window, QStringLiteral("Inspect Cert")),
             QStringList{QStringLiteral("OK   | Inspect Cert         | OpenSSL | ") + certPath});
}

void CertificatesPageTest::inspectFileWithoutCertificate()
{
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("notes.pem"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A subject= line and PEM armour around text that is not base64. Neither may be taken as a
    // certificate, so the result is the error text and a FAIL audit line.
    file.write("subject=CN = forged\n-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    file.close();
    Keychain keychain;
    MainWindow window;
    window.page(MainWindow::CertificatesPage);
    ModalDriver driver;
    driver.chooseFile(path);
    driver.pressButton(QMessageBox::Ok);
    clickButton(&window, QStringLiteral("Inspect File..."));

    QCOMPARE(driver.titles, (QStringList{"Inspect Certificate", "Certificate Details"}));
    QCOMPARE(driver.texts.value(1), QStringLiteral("The certificate could not be read: the file holds no certificate."));
    QCOMPARE(auditLines(window, QStringLiteral("Inspect Cert")),
             QStringList{QStringLiteral("FAIL | Inspect Cert         | OpenSSL | ") + path});
}

void CertificatesPageTest::import_data()
{
    QTest::addColumn<bool>("choose");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("rowsAfter");

    // A successful import lists the keychain again; a failed one leaves the list as it was.
    QTest::newRow("imported") << true << 0 << "OK  " << 2;
    QTest::newRow("keychain tool fails") << true << 1 << "FAIL" << 1;
    QTest::newRow("dialog cancelled") << false << 0 << QString() << 1;
}

void CertificatesPageTest::import()
{
    QFETCH(bool, choose);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(int, rowsAfter);

    Keychain keychain;
    keychain.setIdentities(kValidLine);
    // Scripts the reply for every security call other than find-identity, which the hook answers
    // first. Exit code 1 comes with an error text.
    keychain.fakes.answer(QStringLiteral("security"),
                          exitCode ? QByteArray("security: SecKeychainItemImport: Unknown format in import.\n")
                                   : QByteArray("1 certificate imported.\n"),
                          exitCode);
    MainWindow window;
    showCertificatesPage(window);
    // Waits for the first listing, of kValidLine alone, before taking the baselines.
    QTRY_COMPARE(identityTree(window)->topLevelItemCount(), 1);
    // The baselines turn the later counts into what the import itself caused.
    const int listingsBefore = keychain.listings();
    const int callsBefore = keychain.fakes.callCount(QStringLiteral("security"));
    // The new identity lists first: the row the user picked moves down.
    keychain.setIdentities(kThirdLine + kValidLine);
    // Picks the "Holder" row, which the new listing moves to index 1.
    identityTree(window)->setCurrentItem(identityTree(window)->topLevelItem(0));

    ModalDriver driver;
    // Choosing a file runs the import; reject() cancels the dialog.
    if (choose)
        driver.chooseFile(pki->leaf().certPath);
    else
        driver.reject();
    clickButton(&window, QStringLiteral("Import Certificate"));

    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, QStringList{"Import Certificate"});
    // A relisting follows only a chosen file with a successful tool run.
    QTRY_COMPARE(keychain.listings() - listingsBefore, exitCode == 0 && choose ? 1 : 0);
    QVERIFY(filled(identityTree(window)));
    QCOMPARE(identityTree(window)->topLevelItemCount(), rowsAfter);
    // The listing that lands after the import keeps the user's pick, by name.
    QVERIFY(identityTree(window)->currentItem());
    QCOMPARE(identityTree(window)->currentItem()->text(0), QStringLiteral("Developer ID Application: Holder (TEAM123)"));
    // A cancelled dialog runs no security call and writes no audit line.
    if (!choose) {
        QCOMPARE(keychain.fakes.callCount(QStringLiteral("security")), callsBefore);
        QVERIFY(auditLines(window, QStringLiteral("Import Cert")).isEmpty());
        return;
    }
    // The first call after the baseline is the import of the chosen file.
    QCOMPARE(keychain.fakes.arguments(QStringLiteral("security"), callsBefore + 1),
             (QStringList{"import", pki->leaf().certPath}));
    QCOMPARE(keychain.listings() - listingsBefore, exitCode == 0 ? 1 : 0);
    QCOMPARE(auditLines(window, QStringLiteral("Import Cert")),
             QStringList{status + QStringLiteral(" | Import Cert          | Keychain | ") + pki->leaf().certPath});
}

void CertificatesPageTest::alertAfterImportIsRestyled()
{
    // A label already on screen keeps its old look when only its object name
    // changes; the alert has to pick up the critical style when it first shows.
    const QString oldSheet = qApp->styleSheet();
    // An application style sheet that colours only labels named criticalStatus. The old sheet is
    // put back at the end.
    qApp->setStyleSheet(QStringLiteral("QLabel#criticalStatus { color: #dc2626; }"));
    Keychain keychain;
    keychain.setIdentities(kValidLine);
    MainWindow window;
    window.findChild<QTabWidget*>()->setCurrentIndex(MainWindow::CertificatesPage);
    window.show();
    // The window is exposed, so the alert label is already polished on screen before its object
    // name changes.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(listed(window));
    QLabel* label = alertLabel(window);
    // All identities are valid, so the alert starts hidden.
    QVERIFY(!label->isVisible());

    // With an expired identity in the listing, the relisting after the import raises the alert.
    keychain.setIdentities(kValidLine + kExpiredLine);
    ModalDriver driver;
    driver.chooseFile(pki->leaf().certPath);
    clickButton(&window, QStringLiteral("Import Certificate"));

    QTRY_VERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("ALERT: 1 certificate(s) have EXPIRED. Renew immediately."));
    // The style sheet's colour on the label shows it was restyled, not just renamed.
    QCOMPARE(label->palette().color(label->foregroundRole()), QColor(QStringLiteral("#dc2626")));
    qApp->setStyleSheet(oldSheet);
}

// The listing waits in the background: the window keeps answering, and the
// page tells the time-out under the tree.
void CertificatesPageTest::navigation()
{
    Keychain keychain;
    MainWindow window;
    auto* tabs = window.findChild<QTabWidget*>();

    // Calls the slot by name. This returns false if no invokable method of that name exists.
    QVERIFY(QMetaObject::invokeMethod(&window, "onManageCertificates"));
    QVERIFY(window.page(MainWindow::CertificatesPage));
    QCOMPARE(tabs->currentIndex(), int(MainWindow::CertificatesPage));

    // Generate CSR leads to the device inspector page, and the status line tells the user where
    // the key and CSR are made.
    clickButton(&window, QStringLiteral("Generate CSR"));
    QCOMPARE(tabs->currentIndex(), int(MainWindow::DeviceInspectorPage));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
             QStringLiteral("Select a PIV-capable key and open Device Details \u2192 PIV to generate a key and CSR"));
}

// The keychain is listed in the background: a keychain tool that hangs holds
// neither the window nor the page, and its time-out is told under the list.
void CertificatesPageTest::keychainThatHangsIsToldNotWaitedFor()
{
    Keychain keychain;
    // exec replaces the hook's shell with a 600 s sleep, so every security call hangs.
    keychain.fakes.setHook(QStringLiteral("security"), QStringLiteral("exec sleep 600"));
    // Not a first start: nothing but the listing runs once the window is up.
    QVERIFY(profileStored());
    MainWindow window;
    // The listing wait of 1500 ms is the figure quoted in the time-out message below.
    window.findChild<SigningManager*>()->setWaitMs(1500);
    showCertificatesPage(window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Heartbeat measures the longest gap between event-loop turns. Under 250 ms means the hanging
    // listing never blocked the window.
    Heartbeat heartbeat;
    QTreeWidget* tree = identityTree(window);
    auto* loading = tree->findChild<QLabel*>(QStringLiteral("pageFillLoading"));
    // The loading overlay has to appear while the listing waits.
    QTRY_VERIFY(loading->isVisible());
    QCOMPARE(loading->text(), QString::fromUtf8("Loading\u2026"));
    QVERIFY(filled(tree));
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    auto* status = window.findChild<QLabel*>(QStringLiteral("certStatus"));
    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QStringLiteral("Keychain certificates could not be listed: timed out after 1500 ms"));
    // A timed-out listing leaves the tree empty, and the reason is shown in certStatus.
    QCOMPARE(tree->topLevelItemCount(), 0);
}

OT_TEST_MAIN(CertificatesPageTest)
#include "tst_certificatespage.moc"
