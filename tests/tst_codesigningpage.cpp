// The Code Signing page: macOS signing, verification and notarization against
// stand-ins for the macOS tools; Windows PE signing with the real osslsigncode,
// with a key file and with a key on a SoftHSM2 token; chains built from a
// throwaway CA whose issuer certificate is served on loopback; stored
// signing profiles.
#include "app/MainWindow.h"
#include "ui/widgets/PageFill.h"
#include "config/Settings.h"
#include "config/UserProfile.h"
#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "signing/SigningDefaults.h"
#include "signing/SigningManager.h"
#include "signing/SigningProfileManager.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "FileSizeLimit.h"
#include "LoopbackHttpServer.h"
#include "MinimalPe.h"
#include "ModalDriver.h"
#include "RealOsslsigncode.h"
#include "SoftHsmToken.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WindowPages.h"
#include "TestPki.h"
#include "TokenSigningKey.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

const QString kIdentity = QStringLiteral("Developer ID Application: Holder (TEAM123)");
const QString kOtherIdentity = QStringLiteral("Apple Development: Holder (DEV456)");
// The text of the profile combo's first entry, at index 0, which selects no stored profile. It
// holds an em dash, so any comparison must use the same character.
const QString kNoProfile = QStringLiteral("(none \u2014 manual config)");

QByteArray identityListing(const QStringList& names)
{
    QByteArray out;
    // The row number runs with the loop, so after the last name it already holds the total for the
    // closing count line.
    int n = 0;
    for (const QString& name : names) {
        ++n;
        // Each quoted name is written as UTF-8, the way the page must read it back into the
        // identity combo.
        out += "  " + QByteArray::number(n) + ") 0123456789ABCDEF0123456789ABCDEF0123456" + QByteArray::number(n)
               + " \"" + name.toUtf8() + "\"\n";
    }
    return out + "     " + QByteArray::number(n) + " valid identities found\n";
}

// Lists every entry of a folder, hidden and system ones included, sorted by name and without "."
// and "..". Tests use it to prove that no temporary or stray file was left beside an output.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// A file system in miniature for the PKCS#11 module search: OpenSSL's legacy
// provider under the provider's name (Debian packages no PKCS#11 provider, and
// the configuration check only needs a provider that loads under that
// section), and SoftHSM2 under the OpenSC module's name.
struct ModuleRoot
{
    // The temporary root that the window's module search is pointed at. The two paths below live
    // inside it, so detection can find nothing this struct did not place.
    QTemporaryDir dir;
    // Mirrors a well-known install path for the OpenSSL provider, rooted under dir instead of "/".
    QString provider = dir.path() + QStringLiteral("/opt/homebrew/lib/ossl-modules/pkcs11prov.dylib");
    QString module = dir.path() + QStringLiteral("/usr/lib/opensc-pkcs11.so");

    // Creates the provider link and then the module link. The chain stops at the first failure, so
    // false means a folder or link could not be made and any later step was not tried.
    bool populate()
    {
        // QFile::link makes a symbolic link on Unix. The provider name therefore resolves to the
        // system's legacy provider library, which is enough for a configuration check that only
        // loads a provider.
        return QDir().mkpath(QFileInfo(provider).path()) && QFile::link(QStringLiteral("/usr/lib/x86_64-linux-gnu/ossl-modules/legacy.so"), provider)
               && populateModuleOnly();
    }
    // As on Debian: the OpenSC module and no OpenSSL provider.
    bool populateModuleOnly()
    {
        // Links SoftHSM2's library under the OpenSC module's name, so module detection picks a
        // working token module from the expected place.
        return QDir().mkpath(QFileInfo(module).path()) && QFile::link(SoftHsmToken::modulePath(), module);
    }
};

// The URI Auto-Detect fills in for the test token's signing key.
QString detectedUri(const SoftHsmToken& token)
{
    // Only the serial comes from the token; everything else is fixed text. Two tokens therefore
    // give URIs that differ only after "serial=". Spaces are written %20 and the key id as the
    // percent-escaped byte %01.
    return QStringLiteral("pkcs11:model=SoftHSM%20v2;manufacturer=SoftHSM%20project;serial=") + token.serial()
           + QStringLiteral(";token=Test%20Token;id=%01;type=private");
}

// A main window with the macOS tools played by stand-ins, and what its Code
// Signing page shows.
class Page
{
public:
    explicit Page(const QStringList& identities = {})
    {
        for (const char* tool : {"security", "codesign", "productsign", "xcrun"})
            fakes.install(QLatin1String(tool), QStringLiteral("macos-tool"));
        if (!identities.isEmpty())
            fakes.answer(QStringLiteral("security"), identityListing(identities));
    }

    // Builds the window; stand-ins and tokens a test needs come first, since
    // the window looks its tools up once.
    MainWindow& open()
    {
        // Replaces any window the page held before. The earlier window is destroyed when the
        // unique_ptr takes the new one.
        window = std::make_unique<MainWindow>();
        window->page(MainWindow::CodeSigningPage);
        // No test reaches a real time-stamping server.
        edit("timestampEdit")->clear();
        // The identities are listed in the background when the page is first shown.
        window->findChild<QTabWidget*>()->setCurrentIndex(MainWindow::CodeSigningPage);
        // Showing the window with the Code Signing tab current is what starts the background
        // identity listing that the waits below depend on.
        window->show();
        // The label under the identity combo. It reads "Loading…" while the listing runs and shows
        // a message when the listing fails.
        auto* status = page()->findChild<QLabel*>(QStringLiteral("identityStatus"));
        if (!QTest::qWaitFor([this] { return fakes.callCount(QStringLiteral("security")) > 0; }, 30000)
            || !QTest::qWaitFor([status] { return status->text() != QString::fromUtf8("Loading\u2026"); }, 30000))
            qWarning("the identities were not listed");
        return *window;
    }
    // The same, with module detection searching below root only.
    MainWindow& open(const ModuleRoot& root)
    {
        MainWindow& opened = open();
        opened.pkcs11SearchRoot = root.dir.path();
        return opened;
    }

    // Finds the page through the tab widget by index, not by object name. It dereferences window,
    // so it needs open() or a window set by the test first.
    QWidget* page() const { return window->findChild<QTabWidget*>()->widget(MainWindow::CodeSigningPage); }
    QLineEdit* edit(const char* name) const { return page()->findChild<QLineEdit*>(QLatin1String(name)); }
    QComboBox* combo(const char* name) const { return page()->findChild<QComboBox*>(QLatin1String(name)); }
    // Other pages have buttons of the same name ("Delete", "Refresh").
    QPushButton* button(const QString& text) const { return findButton(page(), text); }
    // Scoped to the page like button(), so a same-named button on another page is never clicked.
    void click(const QString& text) { clickButton(page(), text); }

    // Splits the signing log view into lines. An empty view gives an empty list rather than one
    // empty string, so comparisons with QStringList() hold.
    QStringList log() const
    {
        const QString text = page()->findChild<QTextEdit*>(QStringLiteral("signingLogView"))->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // The session log's lines after the first, as "status|operation|device|detail".
    QStringList audit() const
    {
        // sessionLogView may return null, and audit() then reports no lines instead of crashing.
        const auto* view = sessionLogView(*window);
        QStringList lines;
        if (!view)
            return lines;
        const QStringList all = view->toPlainText().split(QLatin1Char('\n'));
        // Skips the first line of the session log. For each later line, the text after the first
        // "] " is split on '|' and each field is trimmed. For example, "[t] OK | Verify | N/A | f"
        // becomes "OK|Verify|N/A|f".
        for (const QString& line : all.mid(1)) {
            // Without "] ", indexOf gives -1 and mid(1) drops only the first character, so such a
            // line still appears, nearly whole.
            QStringList fields = line.mid(line.indexOf(QStringLiteral("] ")) + 2).split(QLatin1Char('|'));
            for (QString& field : fields)
                field = field.trimmed();
            lines << fields.join(QLatin1Char('|'));
        }
        return lines;
    }
    // Joins the signing log and the whole session log. Failure messages print it, and the token
    // tests search it to show a PIN appears nowhere.
    QString allText() const
    {
        QString text = log().join(QLatin1Char('\n'));
        if (const auto* view = sessionLogView(*window))
            text += view->toPlainText();
        return text;
    }

    FakeTools fakes;
    // Answers modal dialogs in the order they were queued: file choices, button presses, typed
    // text or custom handlers.
    ModalDriver driver;
    // Owned here, so replacing it destroys the earlier window and the Page's destruction closes
    // the last one.
    std::unique_ptr<MainWindow> window;
};

} // namespace

// Each test slot runs with a fresh home and work folder from init(). The test PKI is made once in
// initTestCase() and shared by all slots, so certificates issued in one test stay available to
// later ones.
class CodeSigningPageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layoutAndContents();
    void hungKeychainIsToldNotWaitedFor();
    void signWithoutIdentityWarnsAndShowsThePage();
    void signAndVerify_data();
    void signAndVerify();
    void notarize_data();
    void notarize();
    void autoDetectWithoutModulesOrToken_data();
    void autoDetectWithoutModulesOrToken();
    void signPeWritesSignedCopyAndAsksBeforeReplacing();
    void signPeFailureLeavesOutputAlone();
    void signPeCutOutputKeepsEarlierSignedFile();
    void signPeWithTokenKey();
    void autoDetectWithModuleOnlyThenSign();
    void signPeChecksTheTypedUri_data();
    void signPeChecksTheTypedUri();
    void buildChain_data();
    void buildChain();
    void chainNotBuilt_data();
    void chainNotBuilt();
    void profileSaveAndLoad();
    void profileDelete();
    void profileSaveThatCannotBeWrittenIsReported();
    void profileNeverStoresAPin_data();
    void profileNeverStoresAPin();
    void profileChosenBeforeTheListingKeepsItsIdentity_data();
    void profileChosenBeforeTheListingKeepsItsIdentity();

private:
    // A fresh home per test, so stored profiles and configuration files never carry from one test
    // to the next.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<QTemporaryDir> work;
    // Path of the minimal PE image that init() writes into the work folder before every test.
    QString unsignedPe;
};

// Stops the whole run early when osslsigncode is absent or the test CA cannot be built, since the
// PE signing and chain tests all depend on both.
void CodeSigningPageTest::initTestCase()
{
    QVERIFY2(!realOsslsigncode().isEmpty(), "osslsigncode is not installed");
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->isValid(), qPrintable(pki->errorString()));
}

// Runs before every test and every data row. It rewrites app.exe each time, so its bytes can be
// compared with MinimalPe::image() after signing.
void CodeSigningPageTest::init()
{
    home = std::make_unique<TestHome>();
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    unsignedPe = work->filePath(QStringLiteral("app.exe"));
    QVERIFY(MinimalPe::write(unsignedPe));
}

// Resetting work removes its temporary folder and everything a test wrote there. Resetting home
// drops the per-test home.
void CodeSigningPageTest::cleanup()
{
    work.reset();
    home.reset();
}

void CodeSigningPageTest::layoutAndContents()
{
    // Profiles are saved before the window is built, so the profile combo lists them from the
    // start.
    SigningProfile first;
    first.name = QStringLiteral("Release");
    first.platform = QStringLiteral("macos");
    // A copy of first with only the name changed, so both profiles share the macos platform.
    SigningProfile second = first;
    second.name = QStringLiteral("Nightly");
    SigningProfileManager::save(first);
    SigningProfileManager::save(second);
    Page p({kIdentity, kOtherIdentity});
    MainWindow& window = p.open();

    auto* title = p.page()->findChild<QLabel*>(QStringLiteral("sectionTitle"));
    QCOMPARE(title->text(), QStringLiteral("Code Signing & Notarization"));
    QStringList groups;
    // The comparison below depends on order. It holds only while the page creates its group boxes
    // in this order.
    for (const QGroupBox* group : p.page()->findChildren<QGroupBox*>())
        groups << group->title();
    QCOMPARE(groups, (QStringList{"macOS Signing (codesign)", "Windows PE Signing (osslsigncode)",
                                  "Certificate Chain Builder"}));
    // Each listed button must exist on this page. On failure, the message names the missing
    // button's text.
    for (const char* text : {"Save Profile", "Delete", "Sign .app / Binary...", "Verify", "Notarize...",
                             "Auto-Detect PKCS11...", "Sign .exe / .dll / .msi...",
                             "Build Full Chain from Leaf..."})
        QVERIFY2(p.button(QLatin1String(text)), text);
    QCOMPARE(p.edit("notarizeProfileEdit")->placeholderText(), QStringLiteral("Ostrevan-Notarize"));
    QCOMPARE(p.edit("certChainEdit")->placeholderText(), QStringLiteral("fullchain.pem"));
    QCOMPARE(p.edit("pkcs11UriEdit")->placeholderText(), QStringLiteral("pkcs11:model=...;type=private"));
    auto* log = p.page()->findChild<QTextEdit*>(QStringLiteral("signingLogView"));
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->placeholderText(), QStringLiteral("Signing operations will appear here..."));

    // Stored profiles in stored order, after the manual entry; identities
    // in the keychain tool's order, the first selected.
    QComboBox* profiles = p.combo("profileCombo");
    // Three entries: the manual entry plus the two stored profiles.
    QCOMPARE(profiles->count(), 3);
    QCOMPARE(profiles->itemText(0), kNoProfile);
    QCOMPARE(profiles->itemText(1), QStringLiteral("Release"));
    QCOMPARE(profiles->itemText(2), QStringLiteral("Nightly"));
    QCOMPARE(profiles->currentIndex(), 0);
    QComboBox* identities = p.combo("identityCombo");
    QCOMPARE(identities->count(), 2);
    QCOMPARE(identities->currentText(), kIdentity);
    QCOMPARE(identities->itemText(1), kOtherIdentity);

    // The default time-stamping server is text, not a hint, and the same one
    // the preferences offer.
    MainWindow fresh;
    // A second window that is never opened through Page. Its timestamp field keeps the default,
    // which open() clears on p's window.
    auto* timestamp = fresh.page(MainWindow::CodeSigningPage)->findChild<QLineEdit*>(QStringLiteral("timestampEdit"));
    QCOMPARE(timestamp->text(), SigningDefaults::timestampUrl());
    QVERIFY(timestamp->text().startsWith(QStringLiteral("https://")));

    // OT_PAGE_SHOT=/tmp/page.png keeps a picture of the page for a look.
    const QString shot = qEnvironmentVariable("OT_PAGE_SHOT");
    // The picture is taken only when the variable is set, so normal runs skip showing the window
    // again.
    if (!shot.isEmpty()) {
        window.findChild<QTabWidget*>()->setCurrentIndex(MainWindow::CodeSigningPage);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(p.page()->grab().save(shot));
    }
}

// The identities are listed in the background: a keychain tool that hangs
// holds neither the window nor the page, and its time-out is told on the page
// and in its log.
void CodeSigningPageTest::hungKeychainIsToldNotWaitedFor()
{
    Page p;
    p.fakes.setHook(QStringLiteral("security"), QStringLiteral("exec sleep 600"));
    // Not a first start: nothing but the listing runs once the window is up.
    QVERIFY(profileStored());
    // The window is built by hand rather than through open(), which would wait for a listing that
    // never ends.
    p.window = std::make_unique<MainWindow>();
    // Cuts the listing's time-out to 1500 ms, so the failure appears within the test's timeout.
    // The expected message quotes this figure.
    p.window->findChild<SigningManager*>()->setWaitMs(1500);
    p.window->findChild<QTabWidget*>()->setCurrentIndex(MainWindow::CodeSigningPage);
    p.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.window.get()));
    // Measures gaps in the event loop while the tool hangs. A longest gap under 250 ms shows that
    // the GUI thread was never held by the hung listing.
    Heartbeat heartbeat;
    auto* status = p.page()->findChild<QLabel*>(QStringLiteral("identityStatus"));
    // While the listing is running, the page must show "Loading…".
    QTRY_COMPARE(status->text(), QString::fromUtf8("Loading\u2026"));
    const QString told = QStringLiteral("Keychain identities could not be listed: timed out after 1500 ms");
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), told, 20000);
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    QVERIFY(status->isVisible());
    // The time-out message is the only line in the signing log.
    QCOMPARE(p.log(), QStringList{told});
    // No partial identities are added after a failed listing.
    QCOMPARE(p.combo("identityCombo")->count(), 0);
}

void CodeSigningPageTest::signWithoutIdentityWarnsAndShowsThePage()
{
    Page p;
    MainWindow& window = p.open();
    QCOMPARE(p.combo("identityCombo")->count(), 0);
    QCOMPARE(p.combo("identityCombo")->placeholderText(), QStringLiteral("Developer ID Application: ..."));
    auto* tabs = window.findChild<QTabWidget*>();
    // The test moves to another page, so it can check that the warning brings the Code Signing
    // page back.
    tabs->setCurrentIndex(MainWindow::DeviceInspectorPage);
    // The window may have logged lines on start, so the audit is snapshotted and compared rather
    // than expected empty.
    const QStringList auditBefore = p.audit();

    // Two queued answers, taken in order: the file dialog gets unsignedPe, then the warning box
    // gets OK.
    p.driver.chooseFile(unsignedPe);
    p.driver.pressButton(QMessageBox::Ok);
    // Called directly, as a menu action would be from another page.
    window.onSignFile();

    QCOMPARE(p.driver.titles, (QStringList{"Select File to Sign", "Sign File"}));
    QCOMPARE(p.driver.texts.last(), QStringLiteral("No signing identity selected. Configure in Code Signing tab."));
    QCOMPARE(tabs->currentIndex(), int(MainWindow::CodeSigningPage));
    QCOMPARE(p.fakes.callCount(QStringLiteral("codesign")), 0);
    // With no identity, nothing is logged and codesign is never run.
    QCOMPARE(p.log(), QStringList());
    QCOMPARE(p.audit(), auditBefore);

    // A cancelled file choice ends it before anything is asked.
    tabs->setCurrentIndex(MainWindow::DeviceInspectorPage);
    // Rejects the next file dialog, which cancels the choice.
    p.driver.reject();
    window.onSignFile();
    // Only one more dialog, the file chooser. No warning follows, and the page is not switched.
    QCOMPARE(p.driver.titles.size(), 3);
    QCOMPARE(tabs->currentIndex(), int(MainWindow::DeviceInspectorPage));
}

void CodeSigningPageTest::signAndVerify_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("tools succeed") << 0;
    QTest::newRow("tools fail") << 1;
}

void CodeSigningPageTest::signAndVerify()
{
    QFETCH(int, exitCode);
    const bool ok = exitCode == 0;
    Page p({kIdentity});
    MainWindow& window = p.open();
    // A plain binary: the file dialog here opens a bundle folder instead of choosing it.
    const QString app = work->filePath(QStringLiteral("tool"));
    QVERIFY(writeFile(app, "\xcf\xfa\xed\xfe"));
    // One answer with no call index, so signing, the display call and the verify call all print it
    // and return the same exit code.
    p.fakes.answer(QStringLiteral("codesign"), "Executable=" + app.toUtf8() + "\nAuthority=" + kIdentity.toUtf8() + "\n",
                   exitCode);

    p.driver.chooseFile(app);
    p.click(QStringLiteral("Sign .app / Binary..."));

    // codesign gets the identity after --sign and the chosen file as its last argument.
    QCOMPARE(p.fakes.arguments(QStringLiteral("codesign")),
             (QStringList{"--force", "--deep", "--sign", kIdentity, "--options", "runtime", "--timestamp", app}));
    QCOMPARE(p.log(), (QStringList{"Signing: " + app, "Identity: " + kIdentity,
                                   ok ? "Signed successfully." : "Signing FAILED."}));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
             ok ? QStringLiteral("Signed: ") + app : QStringLiteral("Signing failed"));

    p.driver.chooseFile(app);
    p.click(QStringLiteral("Verify"));
    QCOMPARE(p.driver.titles, (QStringList{"Select File to Sign", "Select File to Verify"}));
    // Verify runs codesign twice: a display call then a verify call. The calls are numbered from 1
    // over the whole test, so signing was call 1.
    QCOMPARE(p.fakes.arguments(QStringLiteral("codesign"), 2), (QStringList{"-dvvv", app}));
    QCOMPARE(p.fakes.arguments(QStringLiteral("codesign"), 3),
             (QStringList{"--verify", "--deep", "--strict", "--verbose=2", app}));
    // The tool's answer a line each, marked as the tool's.
    QCOMPARE(p.log().mid(3), (QStringList{"Verifying: " + app, "  | Executable=" + app, "  | Authority=" + kIdentity,
                                          ok ? "Signature VALID." : "Signature INVALID or not signed."}));
    // Audit rows read status|operation|device|detail. The sign row names the identity; the verify
    // row uses N/A.
    const QString status = ok ? QStringLiteral("OK") : QStringLiteral("FAIL");
    QCOMPARE(p.audit(), (QStringList{status + "|Code Sign|" + kIdentity + "|" + app,
                                     status + "|Verify Signature|N/A|" + app}));
}

void CodeSigningPageTest::notarize_data()
{
    // The columns are: the text typed into the notarize profile field, the exit codes of the
    // submit and staple calls, the profile name expected in the submit arguments, and the log
    // lines after the two header lines.
    QTest::addColumn<QString>("profileField");
    QTest::addColumn<int>("notarizeExit");
    QTest::addColumn<int>("stapleExit");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("outcome");

    // An empty field falls back to the field's placeholder name.
    QTest::newRow("empty profile field, stapled")
        << QString() << 0 << 0 << "Ostrevan-Notarize"
        << QStringList{"Notarization submitted. Waiting for Apple...", "Stapled successfully."};
    // Exit 65 from stapling drops "Stapled successfully." yet leaves the audit row OK, because the
    // audit follows the submission only.
    QTest::newRow("own profile, staple fails")
        << "Team Profile" << 0 << 65 << "Team Profile"
        << QStringList{"Notarization submitted. Waiting for Apple..."};
    // A rejected submission ends with "Notarization FAILED." and no stapling call.
    QTest::newRow("rejected") << QString() << 1 << 0 << "Ostrevan-Notarize"
                              << QStringList{"Notarization FAILED."};
}

void CodeSigningPageTest::notarize()
{
    QFETCH(QString, profileField);
    QFETCH(int, notarizeExit);
    QFETCH(int, stapleExit);
    QFETCH(QString, profile);
    QFETCH(QStringList, outcome);
    Page p;
    p.open();
    p.edit("notarizeProfileEdit")->setText(profileField);
    const QString pkg = work->filePath(QStringLiteral("Tool.pkg"));
    QVERIFY(writeFile(pkg, "xar!"));
    // Answers are tied to call numbers: call 1 is the submission, call 2 is stapling.
    p.fakes.answer(QStringLiteral("xcrun"), "id: 0f3c\n  status: Accepted\n", notarizeExit, {}, 1);
    p.fakes.answer(QStringLiteral("xcrun"), "", stapleExit, {}, 2);

    p.driver.chooseFile(pkg);
    p.click(QStringLiteral("Notarize..."));

    QCOMPARE(p.driver.titles, QStringList{"Select File to Notarize"});
    QCOMPARE(p.fakes.arguments(QStringLiteral("xcrun"), 1),
             (QStringList{"notarytool", "submit", pkg, "--keychain-profile", profile, "--wait"}));
    // Stapling only follows an accepted submission.
    QCOMPARE(p.fakes.callCount(QStringLiteral("xcrun")), notarizeExit == 0 ? 2 : 1);
    QCOMPARE(p.log(), QStringList({"Notarizing: " + pkg, "Profile: " + profile}) + outcome);
    // One audit row. Its status follows only the submission's exit code.
    QCOMPARE(p.audit(), QStringList{(notarizeExit == 0 ? "OK" : "FAIL") + QStringLiteral("|Notarize|Apple|") + pkg});
}

void CodeSigningPageTest::autoDetectWithoutModulesOrToken_data()
{
    // The row selects whether the module root gets its provider and module links or stays empty.
    QTest::addColumn<bool>("modules");
    QTest::newRow("modules missing") << false;
    QTest::newRow("modules present, no token") << true;
}

void CodeSigningPageTest::autoDetectWithoutModulesOrToken()
{
    QFETCH(bool, modules);
    Page p;
    // pkcs11-tool lists no token slot.
    p.fakes.install(QStringLiteral("pkcs11-tool"));
    // Left empty in the "modules missing" row, so detection under it finds neither provider nor
    // module.
    ModuleRoot root;
    if (modules)
        QVERIFY(root.populate());
    p.open(root);
    // A URI typed beforehand; detection that finds no token must leave it as typed.
    p.edit("pkcs11UriEdit")->setText(QStringLiteral("pkcs11:token=Mine;type=private"));

    p.click(QStringLiteral("Auto-Detect PKCS11..."));

    const QString conf = UserProfile::configDir() + QStringLiteral("/openssl-pkcs11.cnf");
    QCOMPARE(p.edit("pkcs11UriEdit")->text(), QStringLiteral("pkcs11:token=Mine;type=private"));
    // Without modules, detection stops before pkcs11-tool runs and writes no configuration file.
    if (!modules) {
        QCOMPARE(p.log(), QStringList{"PKCS11 detection incomplete. Install libp11 + opensc."});
        QCOMPARE(p.audit(), QStringList{"FAIL|PKCS11 Detect|System|Missing dependencies"});
        QCOMPARE(p.fakes.callCount(QStringLiteral("pkcs11-tool")), 0);
        QVERIFY(!QFile::exists(conf));
        return;
    }
    // With modules but no token, the config is still written and the provider is checked; only the
    // URI is left as typed.
    QCOMPARE(p.log(), (QStringList{"PKCS11 provider: " + root.provider, "PKCS11 module: " + root.module,
                                   "No token found.", "Config: " + conf, "Provider verified."}));
    // The token tool's run line comes first, from the window's own logging.
    QCOMPARE(p.audit().filter(QStringLiteral("PKCS11 Detect")),
             QStringList{"OK|PKCS11 Detect|System|Paths configured"});
    QCOMPARE(p.fakes.arguments(QStringLiteral("pkcs11-tool")), QStringList{"--list-token-slots"});
    // The generated OpenSSL configuration may only be readable by its owner.
    QVERIFY(PrivateFiles::isOwnerOnly(conf));
    // The module path appears in the file as its encoded file name, on a line of its own.
    QVERIFY(readFile(conf).contains("pkcs11-module-path = " + QFile::encodeName(root.module) + "\n"));
}

void CodeSigningPageTest::signPeWritesSignedCopyAndAsksBeforeReplacing()
{
    Page p;
    p.open();
    p.edit("certChainEdit")->setText(pki->chainPath());
    // With no token, the URI field holds the path of a key file, which the page passes to
    // osslsigncode as the key.
    p.edit("pkcs11UriEdit")->setText(pki->leaf().keyPath);
    // The signed copy is always the input path plus ".signed", written beside the input.
    const QString out = unsignedPe + QStringLiteral(".signed");

    p.driver.chooseFile(unsignedPe);
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));

    QCOMPARE(p.driver.titles, QStringList{"Select Windows Binary"});
    QVERIFY2(p.log().contains(QStringLiteral("Windows PE signed: ") + out), qPrintable(p.allText()));
    // The log names the file the user gets, not where the tool wrote it first.
    QVERIFY(p.log().contains(QStringLiteral("Output:  ") + out));
    QCOMPARE(p.log().last(), QStringLiteral("Windows PE signed: ") + out);
    QCOMPARE(p.audit(), QStringList{"OK|Sign PE|osslsigncode|" + unsignedPe});
    // Checks the signature against the test root with a tool independent of the page.
    ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());
    // Signing never touches the input file.
    QCOMPARE(readFile(unsignedPe), MinimalPe::image());
    // Only the input and its signed copy remain, so no working file is left behind.
    QCOMPARE(folderEntries(work->path()), (QStringList{"app.exe", "app.exe.signed"}));

    // Signing again asks first, No by default; No leaves the first copy.
    const QByteArray first = readFile(out);
    // The log size is noted to prove that declining the replacement adds no line.
    const int logSize = int(p.log().size());
    bool defaultIsNo = false;
    p.driver.chooseFile(unsignedPe);
    // Handles the next modal widget. If it is a message box, the handler records whether No is the
    // default and clicks No; any other widget is left alone.
    p.driver.enqueue([&defaultIsNo](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    });
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));
    // mid(1) skips the first run's file dialog. This run shows the file dialog and the replace
    // question.
    QCOMPARE(p.driver.titles.mid(1), (QStringList{"Select Windows Binary", "Sign PE"}));
    QCOMPARE(p.driver.texts.last(), QStringLiteral("Replace existing signed file?"));
    QVERIFY(defaultIsNo);
    QCOMPARE(readFile(out), first);
    QCOMPARE(p.log().size(), logSize);
    // Declining adds no audit row, so only the first run's row remains.
    QCOMPARE(p.audit().size(), 1);

    // Yes replaces it with a fresh signature.
    QVERIFY(writeFile(out, "stale output"));
    p.driver.chooseFile(unsignedPe);
    p.driver.pressButton(QMessageBox::Yes);
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));
    QCOMPARE(p.log().last(), QStringLiteral("Windows PE signed: ") + out);
    verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());
    QCOMPARE(folderEntries(work->path()), (QStringList{"app.exe", "app.exe.signed"}));
}

void CodeSigningPageTest::signPeFailureLeavesOutputAlone()
{
    Page p;
    p.open();
    p.edit("certChainEdit")->setText(pki->chainPath());
    // A key path that does not exist, so the real osslsigncode fails.
    const QString missingKey = work->filePath(QStringLiteral("missing.key"));
    p.edit("pkcs11UriEdit")->setText(missingKey);
    const QString out = unsignedPe + QStringLiteral(".signed");
    // An earlier output already sits at the target, so the page asks about replacing it; the Yes
    // queued below lets signing go ahead.
    QVERIFY(writeFile(out, "earlier output"));

    p.driver.chooseFile(unsignedPe);
    p.driver.pressButton(QMessageBox::Yes);
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));

    const QStringList log = p.log();
    // The key path is logged, padded to line up with the other header lines.
    QVERIFY(log.contains(QStringLiteral("Key:     ") + missingKey));
    QVERIFY(!log.filter(QStringLiteral("Signing FAILED: ")).isEmpty());
    QCOMPARE(log.last(), QStringLiteral("Windows PE signing FAILED."));
    QCOMPARE(p.audit(), QStringList{"FAIL|Sign PE|osslsigncode|" + unsignedPe});
    // A failed run must not touch the existing output or leave a working file beside it.
    QCOMPARE(readFile(out), QByteArray("earlier output"));
    QCOMPARE(folderEntries(work->path()), (QStringList{"app.exe", "app.exe.signed"}));
}

void CodeSigningPageTest::signPeCutOutputKeepsEarlierSignedFile()
{
    // osslsigncode on a full disk exits 0 and leaves a cut file.
    Page p;
    p.fakes.install(QStringLiteral("osslsigncode"));
    p.fakes.setHook(QStringLiteral("osslsigncode"), QStringLiteral("head -c 10 /dev/zero > \"${@: -1}\""));
    p.open();
    p.edit("certChainEdit")->setText(pki->chainPath());
    p.edit("pkcs11UriEdit")->setText(pki->leaf().keyPath);
    const QString out = unsignedPe + QStringLiteral(".signed");
    QVERIFY(writeFile(out, "an earlier good signed file"));

    p.driver.chooseFile(unsignedPe);
    p.driver.pressButton(QMessageBox::Yes);
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));

    // The page checks the tool's output before replacing the target. A 10-byte file fails that
    // check even though the tool exited 0.
    QCOMPARE(p.log().mid(p.log().size() - 2),
             (QStringList{"Signing FAILED: output cut or unreadable: it is no PE file", "Windows PE signing FAILED."}));
    QCOMPARE(p.audit(), QStringList{"FAIL|Sign PE|osslsigncode|" + unsignedPe});
    // The earlier signed file survives a run whose output was rejected.
    QCOMPARE(readFile(out), QByteArray("an earlier good signed file"));
    QCOMPARE(folderEntries(work->path()), (QStringList{"app.exe", "app.exe.signed"}));
}

void CodeSigningPageTest::signPeWithTokenKey()
{
    SoftHsmToken token;
    const QString chain = work->filePath(QStringLiteral("token-chain.pem"));
    // Puts a signing key on the SoftHSM2 token and writes the matching certificate chain to chain.
    // Either object's error text explains a failure.
    QVERIFY2(putSigningKeyOnToken(token, *pki, QStringLiteral("page-token-leaf"), chain),
             qPrintable(token.errorString() + pki->errorString()));
    ModuleRoot root;
    // The full root: a provider and a module, so detection also writes and checks the OpenSSL
    // configuration.
    QVERIFY(root.populate());

    Page p;
    p.fakes.install(QStringLiteral("pkcs11-tool"), QStringLiteral("pkcs11-tool"));
    p.open(root);

    p.click(QStringLiteral("Auto-Detect PKCS11..."));
    const QString uri = p.edit("pkcs11UriEdit")->text();
    // The detected URI names the token by model, manufacturer, serial and label, plus the key id
    // and type.
    QCOMPARE(uri, detectedUri(token));
    QVERIFY(p.log().contains(QStringLiteral("PKCS11 URI: ") + uri));
    QVERIFY(p.log().contains(QStringLiteral("Provider verified.")));

    p.edit("certChainEdit")->setText(chain);
    p.driver.chooseFile(unsignedPe);
    // The PIN typed into the prompt that follows the file choice.
    p.driver.typeText(token.userPin());
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));

    // "Sign PE" is the PIN prompt's title. No replace question appears, because no signed copy
    // existed yet.
    QCOMPARE(p.driver.titles, (QStringList{"Select Windows Binary", "Sign PE"}));
    const QString out = unsignedPe + QStringLiteral(".signed");
    QVERIFY2(p.log().last() == QStringLiteral("Windows PE signed: ") + out, qPrintable(p.allText()));
    QCOMPARE(p.audit().last(), QStringLiteral("OK|Sign PE|osslsigncode|") + unsignedPe);
    const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());
    // The PIN reaches neither log.
    QVERIFY(!p.allText().contains(token.userPin()));

    // A cancelled PIN prompt signs nothing.
    QVERIFY(QFile::remove(out));
    p.driver.chooseFile(unsignedPe);
    // Cancels the PIN dialog.
    p.driver.cancelInput();
    const int logSize = int(p.log().size());
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));
    // Two more dialogs, the file chooser and the cancelled PIN prompt, make four in all.
    QCOMPARE(p.driver.titles.size(), 4);
    // A cancelled PIN prompt writes nothing to the log.
    QCOMPARE(p.log().size(), logSize);
    QVERIFY(!QFile::exists(out));
}

// The chain file takes the leaf's name with its last suffix removed, plus "-fullchain.pem". For
// example, "my.leaf.pem" becomes "my.leaf-fullchain.pem", and "leaf" stays "leaf" before the added
// suffix.
void CodeSigningPageTest::buildChain_data()
{
    QTest::addColumn<QString>("leafName");
    QTest::addColumn<QString>("chainName");
    QTest::addColumn<bool>("der");
    // Only the last suffix goes.
    QTest::newRow("dotted leaf name, PEM issuer") << "certs/my.leaf.pem" << "certs/my.leaf-fullchain.pem" << false;
    // A dot in the folder does not count as the leaf's suffix.
    QTest::newRow("dotless leaf in a dotted folder, DER issuer")
        << "issuers.d/leaf" << "issuers.d/leaf-fullchain.pem" << true;
}

void CodeSigningPageTest::buildChain()
{
    QFETCH(QString, leafName);
    QFETCH(QString, chainName);
    QFETCH(bool, der);
    // Serves the issuer certificate at /ca.crt on loopback. It counts requests, so the test can
    // check there was exactly one download.
    LoopbackHttpServer issuer;
    QVERIFY(issuer.listen());
    const QString derPath = work->filePath(QStringLiteral("intermediate.der"));
    // A DER copy of the intermediate, for the row that serves the issuer in binary form.
    QVERIFY(pki->toDer(pki->intermediate().certPath, derPath));
    issuer.route("GET", QStringLiteral("/ca.crt"), 200,
                 der ? readFile(derPath) : readFile(pki->intermediate().certPath));
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Chained Signer/O=Ostrevan Test");
    // The leaf's AIA extension points its CA Issuers URL at the loopback server.
    spec.extensions = TestPki::codeSigningExtensions + QStringLiteral("authorityInfoAccess = caIssuers;URI:")
                      + issuer.url(QStringLiteral("/ca.crt")) + QLatin1Char('\n');
    // The leaf is signed by the intermediate that the server hands out.
    const TestPki::Issued issued = pki->issue(QStringLiteral("aia-leaf"), spec, pki->intermediate());
    QVERIFY2(!issued.isNull(), qPrintable(pki->errorString()));
    const QString leaf = work->filePath(leafName);
    QVERIFY(writeFile(leaf, readFile(issued.certPath)));
    const QString out = work->filePath(chainName);

    Page p;
    p.open();
    p.driver.chooseFile(leaf);
    p.click(QStringLiteral("Build Full Chain from Leaf..."));

    QCOMPARE(p.driver.titles, QStringList{"Select Leaf Certificate"});
    QCOMPARE(issuer.requestCount(), 1);
    // The downloaded issuer is saved next to the leaf as ".intermediate.pem", even when it was
    // served as DER.
    QVERIFY2(QFile::exists(leaf + QStringLiteral(".intermediate.pem")), qPrintable(p.allText()));
    // The chain is the leaf, a newline, then the intermediate, in that order.
    QCOMPARE(readFile(out), readFile(leaf) + "\n" + readFile(leaf + QStringLiteral(".intermediate.pem")));
    QVERIFY(readFile(out).contains(readFile(pki->intermediate().certPath).trimmed()));
    QCOMPARE(p.edit("certChainEdit")->text(), out);
    QCOMPARE(p.log().last(), QStringLiteral("Full chain ready: ") + out);
    QCOMPARE(p.audit(), QStringList{"OK|Chain Build|OpenSSL|" + out});
    // Three entries: the leaf, the saved intermediate and the chain file.
    QCOMPARE(folderEntries(QFileInfo(leaf).path()).size(), 3);
    // The root is trusted and the chain file supplies the untrusted intermediate; the chain file
    // is also what is verified, its first certificate being the leaf.
    const ToolRunner::Result verified = pki->openssl(
        {QStringLiteral("verify"), QStringLiteral("-CAfile"), pki->root().certPath, QStringLiteral("-untrusted"), out, out});
    QVERIFY2(verified.succeeded(), verified.stdOut.constData());
}

void CodeSigningPageTest::chainNotBuilt_data()
{
    // Picks what /ca.crt serves, or with "none" gives the leaf no AIA URL. Rows starting "not-ca-"
    // serve a signer that is not a CA.
    QTest::addColumn<QString>("issuerAnswer");   // none: the leaf names no issuer
    // Only the "none" row compares its final log lines; the other rows check the refusal prefix
    // instead.
    QTest::addColumn<QStringList>("lastLines");
    QTest::newRow("no AIA") << "none"
                            << QStringList{"No AIA CA Issuers extension found in certificate.",
                                           "No AIA URL found. Provide intermediate manually."};
    // An intermediate left over from an earlier run is not used.
    QTest::newRow("download fails") << "404" << QStringList{};
    QTest::newRow("the issuer address serves the leaf itself") << "leaf" << QStringList{};
    QTest::newRow("the issuer address serves an unrelated CA") << "unrelated" << QStringList{};
    // The served certificate did sign the leaf, but may not act as a CA.
    QTest::newRow("the issuer says CA:FALSE") << "not-ca-false" << QStringList{};
    QTest::newRow("the issuer has no basicConstraints") << "not-ca-unconstrained" << QStringList{};
}

void CodeSigningPageTest::chainNotBuilt()
{
    QFETCH(QString, issuerAnswer);
    QFETCH(QStringList, lastLines);
    LoopbackHttpServer issuer;
    QVERIFY(issuer.listen());
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Unchained Signer/O=Ostrevan Test");
    spec.extensions = TestPki::codeSigningExtensions;
    // The AIA URL is added for every row but "none", so those rows trigger exactly one download.
    if (issuerAnswer != QLatin1String("none"))
        spec.extensions += QStringLiteral("authorityInfoAccess = caIssuers;URI:") + issuer.url(QStringLiteral("/ca.crt"))
                           + QLatin1Char('\n');
    const bool notCa = issuerAnswer.startsWith(QLatin1String("not-ca-"));
    // A certificate under the test root that is no CA, yet signs the leaf.
    TestPki::Issued signer = pki->intermediate();
    if (notCa) {
        TestPki::Spec nonCa;
        nonCa.subject = QStringLiteral("/CN=Not A CA/O=Ostrevan Test");
        // "not-ca-false" marks the signer CA:FALSE. The other not-ca row gives it keyCertSign
        // usage but no basicConstraints at all.
        nonCa.extensions = issuerAnswer == QLatin1String("not-ca-false")
                               ? QStringLiteral("basicConstraints = critical, CA:FALSE\n")
                               : QStringLiteral("keyUsage = critical, digitalSignature, keyCertSign\n");
        // Key identifiers let openssl link the leaf to this signer, so verification fails on the
        // CA check and not on a missing issuer.
        nonCa.extensions += QStringLiteral("subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n");
        signer = pki->issue(QStringLiteral("page-") + issuerAnswer, nonCa, pki->root());
        QVERIFY2(!signer.isNull(), qPrintable(pki->errorString()));
        // The not-ca rows serve the real signer, so the refusal must come from its CA status.
        issuer.route("GET", QStringLiteral("/ca.crt"), 200, readFile(signer.certPath));
    }
    const TestPki::Issued issued = pki->issue(QStringLiteral("unchained-") + issuerAnswer, spec, signer);
    QVERIFY2(!issued.isNull(), qPrintable(pki->errorString()));
    if (notCa) {
        // openssl is the judge: such a chain verifies nowhere.
        const QString wouldBe = work->filePath(QStringLiteral("would-be-chain.pem"));
        // The leaf followed by its signer, the chain the page would have built.
        QVERIFY(writeFile(wouldBe, readFile(issued.certPath) + readFile(signer.certPath)));
        const ToolRunner::Result verified = pki->openssl({QStringLiteral("verify"), QStringLiteral("-CAfile"),
                                                          pki->root().certPath, QStringLiteral("-untrusted"),
                                                          wouldBe, issued.certPath});
        QVERIFY(!verified.succeeded());
        // openssl's reason may appear on either stream, so both are searched.
        QVERIFY2(verified.stdOut.contains("invalid CA certificate")
                     || verified.stdErr.contains("invalid CA certificate"),
                 verified.stdErr.constData());
        QVERIFY(QFile::remove(wouldBe));
    }
    // The remaining rows decide what the server returns: a 404, the leaf itself, or a CA that did
    // not sign the leaf.
    if (issuerAnswer == QLatin1String("404")) {
        issuer.route("GET", QStringLiteral("/ca.crt"), 404, "gone");
    } else if (issuerAnswer == QLatin1String("leaf")) {
        issuer.route("GET", QStringLiteral("/ca.crt"), 200, readFile(issued.certPath));
    } else if (issuerAnswer == QLatin1String("unrelated")) {
        TestPki::Spec ca;
        ca.subject = QStringLiteral("/CN=Unrelated CA");
        ca.extensions = TestPki::intermediateExtensions;
        // Issued apart from the leaf's signer, so it is a CA yet not the leaf's issuer.
        const TestPki::Issued unrelated = pki->issue(QStringLiteral("page-unrelated-ca"), ca);
        QVERIFY2(!unrelated.isNull(), qPrintable(pki->errorString()));
        issuer.route("GET", QStringLiteral("/ca.crt"), 200, readFile(unrelated.certPath));
    }
    const QString leaf = work->filePath(QStringLiteral("certs/my.leaf.pem"));
    QVERIFY(writeFile(leaf, readFile(issued.certPath)));
    // No intermediate sits beside the leaf except in the 404 row, which plants the root there to
    // prove a stale file is never used.
    QFile::remove(leaf + QStringLiteral(".intermediate.pem"));
    if (issuerAnswer == QLatin1String("404"))
        QVERIFY(writeFile(leaf + QStringLiteral(".intermediate.pem"), readFile(pki->root().certPath)));
    // A snapshot of the leaf's folder; a refused chain must leave it exactly as it was.
    const QStringList before = folderEntries(QFileInfo(leaf).path());

    Page p;
    p.open();
    // A value the chain field must keep when no chain is built.
    p.edit("certChainEdit")->setText(QStringLiteral("/keep/this.pem"));
    p.driver.chooseFile(leaf);
    p.click(QStringLiteral("Build Full Chain from Leaf..."));

    if (issuerAnswer == QLatin1String("none")) {
        QCOMPARE(p.log().mid(p.log().size() - 2), lastLines);
    } else {
        QCOMPARE(issuer.requestCount(), 1);
        // A failed download is reported as "Download failed:"; a certificate that was fetched but
        // is unfit is reported as "Chain refused:".
        const QString refusal = issuerAnswer == QLatin1String("404") ? QStringLiteral("Download failed: ")
                                                                     : QStringLiteral("Chain refused: ");
        QVERIFY2(p.log().last().startsWith(refusal), qPrintable(p.allText()));
        if (notCa)
            QVERIFY2(p.log().last().contains(QStringLiteral("\"CN = Not A CA, O = Ostrevan Test\" is not a CA certificate")),
                     qPrintable(p.log().last()));
    }
    QVERIFY(!p.allText().contains(QStringLiteral("Full chain")));
    QCOMPARE(folderEntries(QFileInfo(leaf).path()), before);
    QCOMPARE(p.edit("certChainEdit")->text(), QStringLiteral("/keep/this.pem"));
    // A chain that is not built adds no audit row.
    QCOMPARE(p.audit(), QStringList());
}

void CodeSigningPageTest::autoDetectWithModuleOnlyThenSign()
{
    SoftHsmToken token;
    const QString chain = work->filePath(QStringLiteral("module-only-leaf-chain.pem"));
    QVERIFY2(putSigningKeyOnToken(token, *pki, QStringLiteral("module-only-leaf"), chain),
             qPrintable(token.errorString() + pki->errorString()));
    ModuleRoot root;
    // Only the module, with no OpenSSL provider, the layout the earlier comment likens to Debian.
    QVERIFY(root.populateModuleOnly());

    Page p;
    p.fakes.install(QStringLiteral("pkcs11-tool"), QStringLiteral("pkcs11-tool"));
    p.open(root);

    p.click(QStringLiteral("Auto-Detect PKCS11..."));
    const QString uri = p.edit("pkcs11UriEdit")->text();
    QCOMPARE(uri, detectedUri(token));
    // Detection still finds the token and fills the URI, but reports that signing will go through
    // the module and writes no configuration.
    QCOMPARE(p.log(), (QStringList{"PKCS11 module: " + root.module, "PKCS11 URI: " + uri,
                                   "No OpenSSL PKCS11 provider: signing uses the PKCS11 module directly; "
                                   "no provider configuration written."}));
    QCOMPARE(p.audit().filter(QStringLiteral("PKCS11 Detect")),
             QStringList{"OK|PKCS11 Detect|System|Paths configured"});
    QVERIFY(!QFile::exists(UserProfile::configDir() + QStringLiteral("/openssl-pkcs11.cnf")));

    // Signing then uses the token's key through the module alone.
    p.edit("certChainEdit")->setText(chain);
    p.driver.chooseFile(unsignedPe);
    p.driver.typeText(token.userPin());
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));
    const QString out = unsignedPe + QStringLiteral(".signed");
    QVERIFY2(p.log().last() == QStringLiteral("Windows PE signed: ") + out, qPrintable(p.allText()));
    const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());
}

void CodeSigningPageTest::signPeChecksTheTypedUri_data()
{
    // The column expects a shape with "{token}" in it, which is replaced by the test token's URI
    // cut before its id.
    QTest::addColumn<QString>("shape");      // {token}: the token's URI up to ";id=%01;type=private"
    QTest::addColumn<QString>("refusal");    // empty: signs
    // Leading and trailing spaces are trimmed, so this shape signs.
    QTest::newRow("trailing and leading space") << QStringLiteral("  {token};id=%01;type=private ") << QString();
    QTest::newRow("id as bare hex") << QStringLiteral("{token};id=01;type=private")
                                    << QStringLiteral("Key id must be percent-encoded bytes, e.g. id=%01");
    QTest::newRow("raw ; in the label") << QStringLiteral("{token};id=%01;object=sign;key;type=private")
                                        << QStringLiteral("a ';' inside a value must be written %3B");
    QTest::newRow("space in the label") << QStringLiteral("{token};object=sign key;id=%01;type=private")
                                        << QStringLiteral("write it as %20");
    QTest::newRow("TAB in the label") << QStringLiteral("{token};object=sign\tkey;id=%01;type=private")
                                      << QStringLiteral("The PKCS11 URI's object holds a TAB");
    QTest::newRow("bad escape in the id") << QStringLiteral("{token};id=%zz;type=private")
                                          << QStringLiteral("\"%zz\", which is no percent-escape");
    QTest::newRow("raw bytes in the id") << QStringLiteral("{token};id=ab%01;type=private")
                                         << QStringLiteral("Key id must be percent-encoded bytes, e.g. id=%01");
    // A PIN that holds a raw ';' is refused and its text is not repeated back.
    QTest::newRow("PIN typed with a ';'") << QStringLiteral("{token};id=%01;type=private;pin-value=86;cd=ef")
                                          << QStringLiteral("The PKCS11 URI's pin-value holds a ';': write it as %3B.");
}

void CodeSigningPageTest::signPeChecksTheTypedUri()
{
    QFETCH(QString, shape);
    QFETCH(QString, refusal);
    SoftHsmToken token;
    const QString chain = work->filePath(QStringLiteral("uri-check-leaf-chain.pem"));
    QVERIFY2(putSigningKeyOnToken(token, *pki, QStringLiteral("uri-check-leaf"), chain),
             qPrintable(token.errorString() + pki->errorString()));
    ModuleRoot root;
    QVERIFY(root.populateModuleOnly());
    // Cuts the token's key URI before ";id=", keeping the part that names the token, so each row
    // supplies its own id and attributes.
    QString base = token.keyUri(QStringLiteral("01"));
    base = base.left(base.indexOf(QStringLiteral(";id=")));

    Page p;
    p.open(root);
    p.edit("certChainEdit")->setText(chain);
    // The placeholder is replaced in a copy, so the fetched shape keeps "{token}".
    p.edit("pkcs11UriEdit")->setText(QString(shape).replace(QStringLiteral("{token}"), base));
    p.driver.chooseFile(unsignedPe);
    // Rows that sign get the PIN typed into the prompt; refused rows get OK on the warning box
    // instead.
    if (refusal.isEmpty())
        p.driver.typeText(token.userPin());
    else
        p.driver.pressButton(QMessageBox::Ok);
    p.click(QStringLiteral("Sign .exe / .dll / .msi..."));

    // Both paths show two dialogs titled "Sign PE": either the PIN prompt or the refusal box.
    QCOMPARE(p.driver.titles, (QStringList{"Select Windows Binary", "Sign PE"}));
    if (refusal.isEmpty()) {
        // The accepted shape reaches the PIN prompt, and signing then succeeds.
        QCOMPARE(p.driver.texts.last(), QStringLiteral("Token PIN:"));
        QVERIFY2(p.log().last() == QStringLiteral("Windows PE signed: ") + unsignedPe + ".signed",
                 qPrintable(p.allText()));
        return;
    }
    // Refused before the PIN prompt, so no retry of the token's PIN is spent.
    QVERIFY2(p.driver.texts.last().contains(refusal), qPrintable(p.driver.texts.last()));
    // A refused URI leaves both logs empty.
    QVERIFY(p.log().isEmpty());
    QVERIFY(p.audit().isEmpty());
}

void CodeSigningPageTest::profileNeverStoresAPin_data()
{
    // Each row places pin-value or pin-source differently, yet the stored URI must come out the
    // same in every row.
    QTest::addColumn<QString>("typed");
    QTest::newRow("middle") << "pkcs11:token=Release;id=%01;pin-value=864213;type=private";
    QTest::newRow("first") << "pkcs11:pin-value=864213;token=Release;id=%01;type=private";
    QTest::newRow("first, upper case") << "PKCS11:PIN-VALUE=864213;token=Release;id=%01;type=private";
    QTest::newRow("pin-source first") << "pkcs11:pin-source=file:/run/pin;token=Release;id=%01;type=private";
    // The rest of a PIN typed with a ';' or '&' in it is no attribute to keep.
    QTest::newRow("PIN tail after ';'") << "pkcs11:token=Release;id=%01;type=private;pin-value=864213;cd=ef";
    // After '?' the attributes are joined with '&', so the PIN's tail runs to the end of the URI.
    QTest::newRow("PIN tail after '&'") << "pkcs11:token=Release;id=%01;type=private?pin-value=864213&cd=ef";
}

void CodeSigningPageTest::profileNeverStoresAPin()
{
    QFETCH(QString, typed);
    Page p;
    p.open();
    p.edit("pkcs11UriEdit")->setText(typed);
    // The profile name typed into the save dialog.
    p.driver.typeText(QStringLiteral("Token"));
    p.click(QStringLiteral("Save Profile"));
    // The PIN note comes first. Saving then reloads the new profile, logging "loaded", before it
    // logs "saved".
    QCOMPARE(p.log(), (QStringList{"PIN not stored in profile", "Profile loaded: Token", "Profile saved: Token"}));
    QCOMPARE(SigningProfileManager::load(QStringLiteral("Token")).pkcs11Uri,
             QStringLiteral("pkcs11:token=Release;id=%01;type=private"));
    // The raw settings file is searched too, not only the profile read back.
    const QByteArray settings = readFile(UserProfile::configPath());
    QVERIFY(!settings.contains("pin-value") && !settings.contains("pin-source"));
    QVERIFY(!settings.contains("864213") && !settings.contains("cd=ef"));
}

void CodeSigningPageTest::profileSaveAndLoad()
{
    Page p({kIdentity, kOtherIdentity});
    p.open();
    QComboBox* profiles = p.combo("profileCombo");
    // The second identity is chosen, so the stored value is not just the listing's default.
    p.combo("identityCombo")->setCurrentIndex(1);
    p.edit("notarizeProfileEdit")->setText(QStringLiteral("Team Profile"));
    // The chain field is cleared to show that an empty value is stored as empty.
    p.edit("certChainEdit")->clear();
    p.edit("pkcs11UriEdit")->setText(QStringLiteral("pkcs11:token=Release;id=%01;type=private"));
    // A loopback address on port 1. Nothing contacts it; it only has to round-trip.
    p.edit("timestampEdit")->setText(QStringLiteral("http://127.0.0.1:1/tsa"));

    p.driver.typeText(QStringLiteral("Release"));
    p.click(QStringLiteral("Save Profile"));
    QCOMPARE(p.driver.titles, QStringList{"Save Signing Profile"});
    QCOMPARE(p.driver.texts, QStringList{"Profile name:"});
    QCOMPARE(p.log(), (QStringList{"Profile loaded: Release", "Profile saved: Release"}));
    // The audit row carries the profile name and its platform, not the identity.
    QCOMPARE(p.audit(), QStringList{"OK|Save Profile|Release|macos"});
    QCOMPARE(profiles->currentText(), QStringLiteral("Release"));
    const SigningProfile stored = SigningProfileManager::load(QStringLiteral("Release"));
    QCOMPARE(stored.platform, QStringLiteral("macos"));
    QCOMPARE(stored.macIdentity, kOtherIdentity);
    QCOMPARE(stored.notarizeProfile, QStringLiteral("Team Profile"));
    QCOMPARE(stored.certChainPem, QString());
    QCOMPARE(stored.pkcs11Uri, QStringLiteral("pkcs11:token=Release;id=%01;type=private"));
    QCOMPARE(stored.timestampUrl, QStringLiteral("http://127.0.0.1:1/tsa"));
    // The creation date is stored as an ISO timestamp.
    QVERIFY(QDateTime::fromString(stored.createdDate, Qt::ISODate).isValid());

    // "(none ...)" changes nothing; loading fills the stored fields and keeps
    // the fields whose stored value is empty.
    p.combo("identityCombo")->setCurrentIndex(0);
    for (const char* name : {"notarizeProfileEdit", "pkcs11UriEdit", "timestampEdit"})
        p.edit(name)->setText(QStringLiteral("edited"));
    p.edit("certChainEdit")->setText(QStringLiteral("/mine/fullchain.pem"));
    // Choosing the manual entry loads nothing and logs nothing, so every edited field stays as
    // typed.
    profiles->setCurrentIndex(0);
    QCOMPARE(p.edit("notarizeProfileEdit")->text(), QStringLiteral("edited"));
    QCOMPARE(p.log().size(), 2);
    profiles->setCurrentIndex(1);
    QCOMPARE(p.log().last(), QStringLiteral("Profile loaded: Release"));
    QCOMPARE(p.combo("identityCombo")->currentText(), kOtherIdentity);
    QCOMPARE(p.edit("notarizeProfileEdit")->text(), QStringLiteral("Team Profile"));
    QCOMPARE(p.edit("pkcs11UriEdit")->text(), QStringLiteral("pkcs11:token=Release;id=%01;type=private"));
    QCOMPARE(p.edit("timestampEdit")->text(), QStringLiteral("http://127.0.0.1:1/tsa"));
    // The stored chain is empty, so loading keeps the path typed here.
    QCOMPARE(p.edit("certChainEdit")->text(), QStringLiteral("/mine/fullchain.pem"));

    // Saving under the same name proposes it, replaces the profile in place
    // and logs the reload before the save.
    SigningProfile other;
    other.name = QStringLiteral("Other");
    other.platform = QStringLiteral("macos");
    SigningProfileManager::save(other);
    QString proposed;
    // Records the name the save dialog proposes and accepts it unchanged.
    p.driver.enqueue([&proposed](QWidget* w) {
        if (auto* input = qobject_cast<QInputDialog*>(w)) {
            proposed = input->textValue();
            input->accept();
        }
    });
    const int before = int(p.log().size());
    p.click(QStringLiteral("Save Profile"));
    QCOMPARE(proposed, QStringLiteral("Release"));
    QCOMPARE(p.log().mid(before), (QStringList{"Profile loaded: Release", "Profile saved: Release"}));
    QList<SigningProfile> all = SigningProfileManager::loadAll();
    // Two profiles: Release was replaced in place and kept its first position.
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).name, QStringLiteral("Release"));
    // The replacement stores the chain path typed after the first save.
    QCOMPARE(all.at(0).certChainPem, QStringLiteral("/mine/fullchain.pem"));
    QCOMPARE(profiles->count(), 3);
    QCOMPARE(profiles->itemText(2), QStringLiteral("Other"));
}

void CodeSigningPageTest::profileDelete()
{
    for (const char* name : {"Release", "Nightly"}) {
        SigningProfile profile;
        profile.name = QLatin1String(name);
        profile.platform = QStringLiteral("macos");
        // Each profile gets a distinct URI, so the settings file would change if anything were
        // removed.
        profile.pkcs11Uri = QStringLiteral("pkcs11:token=") + QLatin1String(name) + QStringLiteral(";type=private");
        SigningProfileManager::save(profile);
    }
    Page p;
    p.open();
    QComboBox* profiles = p.combo("profileCombo");
    // The settings bytes are taken before any Delete, to prove that declining writes nothing.
    const QByteArray settingsBefore = readFile(UserProfile::configPath());

    // With the manual entry selected, Delete asks nothing.
    p.click(QStringLiteral("Delete"));
    // With index 0 selected, no dialog appears at all.
    QVERIFY(p.driver.titles.isEmpty());

    profiles->setCurrentIndex(1);
    p.driver.pressButton(QMessageBox::No);
    p.click(QStringLiteral("Delete"));
    QCOMPARE(p.driver.titles, QStringList{"Delete Profile"});
    QCOMPARE(p.driver.texts, QStringList{"Delete signing profile 'Release'?"});
    QCOMPARE(profiles->count(), 3);
    // After No, the settings file is byte-for-byte unchanged.
    QCOMPARE(readFile(UserProfile::configPath()), settingsBefore);

    p.driver.pressButton(QMessageBox::Yes);
    p.click(QStringLiteral("Delete"));
    QCOMPARE(profiles->count(), 2);
    QCOMPARE(profiles->itemText(1), QStringLiteral("Nightly"));
    QCOMPARE(SigningProfileManager::loadAll().size(), 1);
    QCOMPARE(p.log().last(), QStringLiteral("Profile deleted: Release"));
    // Deleting writes no audit row naming the profile.
    QVERIFY(!p.audit().join(QLatin1Char('\n')).contains(QStringLiteral("Release")));
}

void CodeSigningPageTest::profileSaveThatCannotBeWrittenIsReported()
{
    SigningProfile kept;
    kept.name = QStringLiteral("Kept");
    kept.platform = QStringLiteral("macos");
    QVERIFY(SigningProfileManager::save(kept));
    const QByteArray before = readFile(UserProfile::configPath());
    Page p;
    p.open();
    // A 6000-character chain path makes the profile write larger than the 4096-byte limit below.
    p.edit("certChainEdit")->setText(QString(6000, QLatin1Char('c')));

    p.driver.typeText(QStringLiteral("Release"));
    {
        // The file size limit holds only inside this block; it is lifted again before the checks.
        FileSizeLimit diskFull(4096);
        p.click(QStringLiteral("Save Profile"));
    }
    // Only the failure line appears: a save that fails neither reloads nor reports the profile as
    // saved.
    QCOMPARE(p.log().size(), 1);
    QVERIFY2(p.log().first().startsWith(QStringLiteral("Profile save FAILED")), qPrintable(p.log().first()));
    QCOMPARE(p.audit(), QStringList{"FAIL|Save Profile|Release|macos"});
    // The settings file is left as it was, with no partial write.
    QCOMPARE(readFile(UserProfile::configPath()), before);
    // The combo still holds the manual entry and Kept, with the manual entry selected.
    QCOMPARE(p.combo("profileCombo")->count(), 2);
    QCOMPARE(p.combo("profileCombo")->currentIndex(), 0);
}

void CodeSigningPageTest::profileChosenBeforeTheListingKeepsItsIdentity_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<bool>("signBeforeTheListing");   // Sign File lists at once, the page's listing still held
    // The first listed name, which a careless fallback would select instead of the profile's
    // identity.
    const QString first = QStringLiteral("Developer ID Application: First Co (T1)");
    const QString release = QStringLiteral("Developer ID Application: Release Co (T2)");
    QTest::newRow("listing lands, then Sign File") << QStringList{first, release} << false;
    QTest::newRow("Sign File before the listing") << QStringList{first, release} << true;
    QTest::newRow("profile's identity not listed")
        << QStringList{first, QStringLiteral("Developer ID Application: Other Co (T3)")} << false;
}

// The keychain listing comes in the background: a profile chosen before it
// lands names the identity to select, never the listing's first row, and
// one the keychain lacks is told and refused, not swapped for another.
void CodeSigningPageTest::profileChosenBeforeTheListingKeepsItsIdentity()
{
    QFETCH(QStringList, listed);
    QFETCH(bool, signBeforeTheListing);
    const QString release = QStringLiteral("Developer ID Application: Release Co (T2)");
    // The third row leaves the profile's identity out of the keychain listing.
    const bool releaseListed = listed.contains(release);
    SigningProfile stored;
    stored.name = QStringLiteral("Release");
    stored.platform = QStringLiteral("macos");
    stored.macIdentity = release;
    QVERIFY(SigningProfileManager::save(stored));

    Page p(listed);
    // The page's own listing answers only once the test lets it.
    const QString gate = p.fakes.stateDir() + QStringLiteral("/security.go");
    p.fakes.setHook(QStringLiteral("security"),
                    QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done").arg(gate), 1);
    // Writing the empty gate file releases the held listing.
    const auto openGate = [&gate] { return writeFile(gate, ""); };
    // The window is built by hand because open() would wait for the listing that the gate holds.
    p.window = std::make_unique<MainWindow>();
    p.window->page(MainWindow::CodeSigningPage);
    p.window->findChild<QTabWidget*>()->setCurrentIndex(MainWindow::CodeSigningPage);
    p.window->show();
    // One call means the page's listing has started and is now held at the gate.
    QTRY_COMPARE(p.fakes.callCount(QStringLiteral("security")), 1);
    QComboBox* identities = p.combo("identityCombo");

    p.combo("profileCombo")->setCurrentIndex(1);
    // The profile is chosen while the identity combo is still empty.
    QCOMPARE(identities->count(), 0);
    QCOMPARE(p.log(), QStringList{"Profile loaded: Release"});

    // Saved while the listing is out: the profile keeps the identity it named.
    p.driver.typeText(QStringLiteral("Release"));
    p.click(QStringLiteral("Save Profile"));
    QCOMPARE(p.log().last(), QStringLiteral("Profile saved: Release"));
    // Saving before the listing keeps the profile's identity rather than the empty current
    // selection.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("Release")).macIdentity, release);

    auto* status = p.page()->findChild<QLabel*>(QStringLiteral("identityStatus"));
    const QString notListed = QStringLiteral("The profile's identity \"") + release
                              + QStringLiteral("\" is not in the keychain; choose an identity to sign with.");
    if (!signBeforeTheListing) {
        QVERIFY(openGate());
        // Both listed identities arrive once the gate opens.
        QTRY_COMPARE(identities->count(), 2);
        if (releaseListed) {
            // The profile's identity is selected, not the first row.
            QCOMPARE(identities->currentText(), release);
            QVERIFY(status->isHidden());
        } else {
            // Index -1: nothing is selected when the profile's identity is missing, and the
            // message is shown and logged.
            QCOMPARE(identities->currentIndex(), -1);
            QCOMPARE(status->text(), notListed);
            QVERIFY(status->isVisible());
            QCOMPARE(p.log().last(), notListed);
        }
    }

    const QString app = work->filePath(QStringLiteral("tool"));
    QVERIFY(writeFile(app, "\xcf\xfa\xed\xfe"));
    p.driver.chooseFile(app);
    // The refusal box for a missing identity is answered with OK.
    if (!releaseListed)
        p.driver.pressButton(QMessageBox::Ok);
    // In the row that signs before the listing, Sign File starts its own listing (call 2, which
    // has no hook), so the combo fills and the profile's identity is selected first.
    p.click(QStringLiteral("Sign .app / Binary..."));
    if (signBeforeTheListing)
        QCOMPARE(identities->currentText(), release);
    if (releaseListed) {
        QCOMPARE(p.fakes.callCount(QStringLiteral("codesign")), 1);
        QCOMPARE(p.fakes.arguments(QStringLiteral("codesign")).mid(2, 2), (QStringList{"--sign", release}));
        // The two lines before the result name the file and the identity used.
        QCOMPARE(p.log().mid(p.log().size() - 3, 2), (QStringList{"Signing: " + app, "Identity: " + release}));
    } else {
        QCOMPARE(p.driver.titles.last(), QStringLiteral("Sign File"));
        QCOMPARE(p.driver.texts.last(), notListed);
        QCOMPARE(p.fakes.callCount(QStringLiteral("codesign")), 0);
        // A refused Sign File writes no Code Sign audit row.
        QVERIFY(!p.audit().join(QLatin1Char('\n')).contains(QStringLiteral("Code Sign")));
        // Saving again still keeps the profile's identity, not an empty one.
        p.driver.typeText(QStringLiteral("Release"));
        p.click(QStringLiteral("Save Profile"));
        QCOMPARE(SigningProfileManager::load(QStringLiteral("Release")).macIdentity, release);
        // The user's own pick is what signs then.
        QTest::keyClick(identities, Qt::Key_Down);
        QCOMPARE(identities->currentIndex(), 0);
        QVERIFY(status->isHidden());
        p.driver.chooseFile(app);
        p.click(QStringLiteral("Sign .app / Binary..."));
        // The user's pick, the first listed identity, is what codesign receives after --sign.
        QCOMPARE(p.fakes.arguments(QStringLiteral("codesign")).mid(2, 2), (QStringList{"--sign", listed.first()}));
    }
    // Opens the gate in every row, so a listing still held never outlives the test. Where it is
    // already open, this only rewrites the empty file.
    QVERIFY(openGate());
}

OT_TEST_MAIN(CodeSigningPageTest)
#include "tst_codesigningpage.moc"
