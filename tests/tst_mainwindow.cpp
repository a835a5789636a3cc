// The main window's frame: its nine pages, and what it remembers between runs.
#include "app/MainWindow.h"
#include "config/Settings.h"
#include "config/UserProfile.h"

#include "app/Startup.h"
#include "app/StyleManager.h"
#include "ui/profile/PreferencesDialog.h"
#include "ui/profile/ShortcutsDialog.h"
#include "ui/vault/ClockVaultWidget.h"
#include "ui/remote/DevOpsSecretsTab.h"
#include "ui/github/GitHubTab.h"
#include "ui/keys/GpgKeyManagementTab.h"
#include "ui/vault/UsbDriveTab.h"
#include "ui/vault/VaultTab.h"
#include "vault/TessarilVault.h"

#include "config/UserProfile.h"
#include "fido/FidoDeviceManager.h"
#include "piv/OpenscBridge.h"
#include "piv/YkmanBridge.h"
#include "signing/SigningManager.h"

#include "FakeTools.h"
#include "ModalDriver.h"
#include "OpenFiles.h"
#include "TestHome.h"
#include "WindowPages.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QDir>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// Test object run by QtTest: each private slot below is one test, and init and cleanup wrap every
// test, and every data row of a data-driven test, with a freshly made TestHome. Tests such as
// firstStartDefaults expect no stored settings or profile at their start, so they depend on that
// per-test home.
class MainWindowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test, so every window built in this object is made after Startup
    // has set the application's identity.
    void initTestCase() { Startup::setIdentity(*qApp); }
    // A new home for each test and each data row, so settings such as lastTab written by one test
    // never reach the next.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void pagesInOrder();
    void firstStartDefaults();
    void geometryAndPageSurviveRestart();
    void storedPageOutOfRangeIsIgnored();
    void docsDirCases();
    void servicesInOrder();
    void bridgeRunsReachSessionLog();
    void neighbourPagesAreTheirClasses();
    void sessionLogKeepsAScrolledBackPlace();
    void fitsItsTextInBothThemes_data();
    void fitsItsTextInBothThemes();
    void oneTimeNoticesOncePerWindow();
    void noBadgeWithoutDefaultVault();
    void badgeClickSelectsVaultPage();
    void onlyTheOpeningPageIsBuilt_data();
    void onlyTheOpeningPageIsBuilt();
    void firstStartWritesTheProfileOnceOnScreen_data();
    void firstStartWritesTheProfileOnceOnScreen();
    void openFilesStayPutWhileRunning();

private:
    std::unique_ptr<TestHome> home;
};

// Checks the tab row index by index: the nine titles and the nine tooltips are paired by position,
// so moving a page means changing both lists together.
void MainWindowTest::pagesInOrder()
{
    MainWindow window;
    auto* tabs = window.findChild<QTabWidget*>();
    QVERIFY(tabs);
    const QStringList titles{"Device Inspector", "Code Signing", "Certificates", "GPG / SSH",
                             "Secure Vault", "DevOps Tools", "USB Drives", "GitHub", "Session Log"};
    const QStringList tips{
        "Hardware keys: detect, inspect, FIDO2 PIN/credentials/reset.\nDouble-click device for full config. Right-click for quick actions.",
        "Sign macOS apps + Windows PE binaries with hardware tokens",
        "X.509 certificate lifecycle: import, inspect, expiry alerts",
        "GPG/OpenPGP keyring, SSH keys, SSH config editor",
        "AES-256 encrypted .qvimgv containers for keys and credentials",
        "SSH/SFTP/SCP + Kubernetes, Docker, Ansible, Terraform, SOPS",
        "Detect, analyze, and encrypt USB storage devices",
        "GitHub integration: SSH/GPG keys, secrets, security, workflows",
        QString::fromUtf8("ISO 8601 audit trail \u2014 PINs and secrets never recorded")};
    // Checked first because QCOMPARE returns on failure; the loop below then never asks for a tab
    // beyond the count.
    QCOMPARE(tabs->count(), 9);
    for (int i = 0; i < 9; ++i) {
        QCOMPARE(tabs->tabText(i), titles.at(i));
        QCOMPARE(tabs->tabToolTip(i), tips.at(i));
    }
    QVERIFY(tabs->usesScrollButtons());
    QCOMPARE(window.windowTitle(), QStringLiteral("Ostrevan Tessaril"));
    QCOMPARE(window.minimumSize(), QSize(1100, 750));
}

// With nothing stored, the window opens at 1280x860 on page 0. Only building it must not create
// the file at UserProfile::configPath.
void MainWindowTest::firstStartDefaults()
{
    MainWindow window;
    QCOMPARE(window.size(), QSize(1280, 860));
    QCOMPARE(window.findChild<QTabWidget*>()->currentIndex(), 0);
    QVERIFY(!QFile::exists(UserProfile::configPath()));
}

// The first window lives in its own scope, so it is destroyed before the settings are read. The
// test expects geometry, windowState and lastTab to be stored by then.
void MainWindowTest::geometryAndPageSurviveRestart()
{
    {
        MainWindow window;
        // Shown and exposed before the resize, so the size and the page change happen to a window
        // on screen, as a user's would.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(1200, 800);
        // Index 6 is "USB Drives" in the title order checked by pagesInOrder.
        window.findChild<QTabWidget*>()->setCurrentIndex(6);
    }
    {
        // Read in its own scope, so this settings object is gone before the second window reads
        // the same keys.
        AppSettings settings;
        QVERIFY(settings->contains("geometry"));
        QVERIFY(settings->contains("windowState"));
        QCOMPARE(settings->value("lastTab").toInt(), 6);
    }
    // The second window is never shown, yet it must already have the stored page, 6, and size,
    // 1200x800, once it is constructed.
    MainWindow again;
    QCOMPARE(again.findChild<QTabWidget*>()->currentIndex(), 6);
    QCOMPARE(again.size(), QSize(1200, 800));
}

// The pages run from 0 to 8, so a stored 12 names no page and the window falls back to page 0
// instead of using it.
void MainWindowTest::storedPageOutOfRangeIsIgnored()
{
    {
        AppSettings settings;
        settings->setValue("lastTab", 12);
    }
    MainWindow window;
    QCOMPARE(window.findChild<QTabWidget*>()->currentIndex(), 0);
}

// The function is given bin = root/bundle/MacOS. With no docs folder it gives an empty string.
// Once bundle/docs exists it gives that. Once bundle/Resources/docs also exists, that one wins.
// The expected values are canonical paths, so the result must have its symlinks resolved.
void MainWindowTest::docsDirCases()
{
    QTemporaryDir root;
    const QString bin = root.path() + "/bundle/MacOS";
    QDir().mkpath(bin);
    QCOMPARE(MainWindow::docsDirFor(bin), QString());
    QDir().mkpath(root.path() + "/bundle/docs");
    QCOMPARE(MainWindow::docsDirFor(bin), QFileInfo(root.path() + "/bundle/docs").canonicalFilePath());
    QDir().mkpath(root.path() + "/bundle/Resources/docs");
    QCOMPARE(MainWindow::docsDirFor(bin),
             QFileInfo(root.path() + "/bundle/Resources/docs").canonicalFilePath());
}

namespace {

// Keeps the session-log lines whose operation column equals op padded to 20 characters. For
// example, "ykman" becomes "ykman" and 15 spaces between " | " separators. Each kept line is
// returned from just after its first "] ", so later "] " in the line stay in.
QStringList sessionLines(MainWindow& window, const QString& op)
{
    QStringList found;
    const QString text = sessionLogView(window)->toPlainText();
    for (const QString& line : text.split('\n')) {
        // An op name of 20 or more characters is not cut by leftJustified. It must then match the
        // column exactly as written.
        if (line.contains(" | " + op.leftJustified(20) + " | "))
            found << line.section("] ", 1);
    }
    return found;
}

} // namespace

// The stored profile is given editor=vim. A window opening on GitHub must see it while its pages
// are built. A window opening on Device Inspector must see it only after it is shown. The last
// check fixes the creation order of the window's direct service children.
void MainWindowTest::servicesInOrder()
{
    {
        UserProfile stored;
        QVERIFY(stored.load());
        // The later windows must read "vim", so this change must be stored by the time this scope
        // ends.
        stored.setPreference("editor", "vim");
    }
    {
        // A page that uses the profile reads it as it is built, even the one
        // the window opens on: the GitHub page in the background.
        AppSettings()->setValue("lastTab", int(MainWindow::GitHubPage));
        MainWindow opensOnGitHub;
        // QTRY_COMPARE processes events and retries until its timeout, so the read may finish
        // after construction returns.
        QTRY_COMPARE(opensOnGitHub.findChild<UserProfile*>()->preference("editor"), QStringLiteral("vim"));
    }
    AppSettings()->setValue("lastTab", int(MainWindow::DeviceInspectorPage));
    MainWindow window;
    // Otherwise reading it, an openssl run, waits until the window is on screen.
    auto* profile = window.findChild<UserProfile*>();
    // Not yet shown, so the profile must still be unread at this point.
    QCOMPARE(profile->preference("editor"), QString());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(profile->preference("editor"), QStringLiteral("vim"));
    QStringList services;
    // children() lists only direct children, in the order they were parented. Objects nested
    // deeper are not counted. className gives each object's most-derived class name.
    for (QObject* child : window.children()) {
        if (qobject_cast<FidoDeviceManager*>(child) || qobject_cast<SigningManager*>(child)
            || qobject_cast<UserProfile*>(child) || qobject_cast<YkmanBridge*>(child)
            || qobject_cast<OpenscBridge*>(child))
            services << child->metaObject()->className();
    }
    QCOMPARE(services, QStringList({"FidoDeviceManager", "SigningManager", "UserProfile",
                                    "YkmanBridge", "OpenscBridge"}));
}

// Four runs make five log lines. A failed run that has error-channel text logs its command line
// and then that text, as two lines. A failed run with an empty error channel logs only its command
// line, with FAIL.
void MainWindowTest::bridgeRunsReachSessionLog()
{
    FakeTools tools;
    tools.install("ykman");
    tools.install("pkcs11-tool");
    MainWindow window;
    auto* ykman = window.findChild<YkmanBridge*>();
    auto* opensc = window.findChild<OpenscBridge*>();

    // Each answer sets the fake tool's output and exit code for its next run. For pkcs11-tool the
    // answer at 217 also sets error-channel text.
    tools.answer("ykman", "ok\n", 0);
    ykman->run({"piv", "info"}, {}, 60000);
    // A failed run with nothing on its error channel is still a failure.
    tools.answer("ykman", "", 1);
    ykman->run({"piv", "info"}, {}, 60000);
    tools.answer("pkcs11-tool", "", 2, "no token <present>\n");
    opensc->runPkcs11Tool({"--list-slots"}, 60000);
    tools.answer("pkcs11-tool", "Slot 0\n", 0);
    opensc->runPkcs11Tool({"--list-slots"}, 60000);

    // The ykman lines come first, then the pkcs11-tool lines. Order is kept within each tool, not
    // across the two tools.
    QStringList lines = sessionLines(window, "ykman") + sessionLines(window, "pkcs11-tool");
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("OK   | ykman                | YubiKey | [ykman piv info] exit=0"));
    QCOMPARE(lines.at(1), QStringLiteral("FAIL | ykman                | YubiKey | [ykman piv info] exit=1"));
    // Only the start and the exit code of the bracketed pkcs11-tool command are fixed. What lies
    // between them is not compared.
    QVERIFY2(lines.at(2).startsWith("FAIL | pkcs11-tool          | PKCS11 | [pkcs11-tool ")
                 && lines.at(2).endsWith("] exit=2"),
             qPrintable(lines.at(2)));
    // The error text's angle brackets must come through unchanged in the view's plain text.
    QCOMPARE(lines.at(3), QStringLiteral("FAIL | pkcs11-tool          | PKCS11 | no token <present>"));
    QVERIFY2(lines.at(4).startsWith("OK   | pkcs11-tool ") && lines.at(4).endsWith("] exit=0"),
             qPrintable(lines.at(4)));
}

// The window has only just been built, and page() is asked for pages it did not open on. So page()
// must return a widget of the right class for those pages too.
void MainWindowTest::neighbourPagesAreTheirClasses()
{
    MainWindow window;
    auto* tabs = window.findChild<QTabWidget*>();
    QVERIFY(qobject_cast<GpgKeyManagementTab*>(window.page(MainWindow::GpgSshPage)));
    QVERIFY(qobject_cast<VaultTab*>(window.page(MainWindow::SecureVaultPage)));
    QVERIFY(qobject_cast<DevOpsSecretsTab*>(window.page(MainWindow::DevOpsToolsPage)));
    QVERIFY(qobject_cast<UsbDriveTab*>(window.page(MainWindow::UsbDrivesPage)));
    QVERIFY(qobject_cast<GitHubTab*>(window.page(MainWindow::GitHubPage)));
    // isAncestorOf also holds when the two widgets are the same. So a page may fill its tab
    // directly or sit nested inside it.
    for (int i = 0; i < MainWindow::PageCount; ++i)
        QVERIFY(tabs->widget(i)->isAncestorOf(window.page(MainWindow::Page(i))));
    // Exactly one vault object exists anywhere under the window, and the window itself owns it.
    QCOMPARE(window.findChildren<TessarilVault*>().size(), 1);
    QCOMPARE(window.findChild<TessarilVault*>()->parent(), &window);
    QVERIFY(qobject_cast<ClockVaultWidget*>(tabs->cornerWidget(Qt::TopRightCorner)));
}

// Each notice shows only on the first signal of its kind. The second mount and the second drive
// add nothing, and the USB text names the first drive, STICK 1. The loop runs twice, so a notice
// is shown once per window, not once per run.
void MainWindowTest::oneTimeNoticesOncePerWindow()
{
    const QString vaultText =
        "NEW FEATURE UNLOCKED: DevOps Cloud Secret Storage\n\nYour encrypted vault is active. "
        "You can now store:\n  - Kubernetes secrets\n  - Docker/Podman secrets\n  - Ansible "
        "Vault credentials\n  - Terraform variables\n  - SOPS encrypted configs\n\nGo to the "
        "'DevOps Secrets' tab to get started.";
    const QString usbText =
        "NEW FEATURE UNLOCKED: USB Drive Encryption\n\nUSB storage device detected: STICK 1\n\n"
        "You can now:\n  - Analyze drive encryption status\n  - Encrypt APFS drives without "
        "reformatting\n  - Create encrypted vault containers on USB drives\n\nGo to the 'USB "
        "Drives' tab to manage your drive.";
    // A second window of the same run gets its own notices.
    for (int round = 0; round < 2; ++round) {
        MainWindow window;
        auto* vault = window.findChild<TessarilVault*>();
        auto* usb = qobject_cast<UsbDriveTab*>(window.page(MainWindow::UsbDrivesPage));
        ModalDriver driver;
        // A third notice would find no answer and fail the test.
        for (int i = 0; i < 2; ++i)
            driver.pressButton(QMessageBox::Ok);

        // The signals are emitted directly on the window's vault and USB page, so no real mount or
        // drive is needed.
        Q_EMIT vault->vaultMounted("/Volumes/Tessaril Vault");
        Q_EMIT vault->vaultMounted("/Volumes/Tessaril Vault");
        Q_EMIT usb->usbDriveDetected("STICK 1");
        Q_EMIT usb->usbDriveDetected("STICK 2");

        QCOMPARE(driver.titles, QStringList({"Feature Unlocked", "Feature Unlocked"}));
        QCOMPARE(driver.texts, QStringList({vaultText, usbText}));
        // No answer is left unused, so both queued Ok presses were taken by exactly the two
        // notices.
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(sessionLines(window, "Feature Unlock"),
                 QStringList({"OK   | Feature Unlock       | DevOps Secrets | Vault active",
                              "OK   | Feature Unlock       | USB Drives | STICK 1"}));
    }
}

// A fresh home has no default vault, so the corner widget must hold no button at all.
void MainWindowTest::noBadgeWithoutDefaultVault()
{
    MainWindow window;
    QWidget* corner = window.findChild<QTabWidget*>()->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner->findChildren<QPushButton*>().isEmpty());
}

// A directory is made at the default vault path, with its parent directory made first. That alone
// makes the window show one badge with "Default" in its text. The test starts on page 7, GitHub,
// so that a click landing on page 4, Secure Vault, is a real change.
void MainWindowTest::badgeClickSelectsVaultPage()
{
    QVERIFY(QDir().mkpath(QFileInfo(TessarilVault::defaultPath()).path()));
    // On disk a vault is a sparse-bundle folder.
    QVERIFY(QDir().mkpath(TessarilVault::defaultPath()));
    MainWindow window;
    auto* tabs = window.findChild<QTabWidget*>();
    tabs->setCurrentIndex(7);
    const QList<QPushButton*> badges =
        tabs->cornerWidget(Qt::TopRightCorner)->findChildren<QPushButton*>();
    QCOMPARE(badges.size(), 1);
    QVERIFY(badges.first()->text().contains("Default"));
    badges.first()->click();
    QCOMPARE(tabs->currentIndex(), 4);
}

// The Session Log page is chosen before show, so its view is built and laid out. Then 300 lines
// give the scroll bar a range above 0.
void MainWindowTest::sessionLogKeepsAScrolledBackPlace()
{
    MainWindow window;
    window.findChild<QTabWidget*>()->setCurrentIndex(MainWindow::SessionLogPage);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* view = sessionLogView(window);
    QScrollBar* bar = view->verticalScrollBar();
    const auto log = [&window](int i) {
        window.logSession("Code Sign", "Developer ID", true, QString("line %1").arg(i));
    };
    for (int i = 0; i < 300; ++i)
        log(i);
    // At the bottom, the view follows each new line.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const int bottomBefore = bar->maximum();
    log(300);
    QVERIFY(bar->maximum() > bottomBefore);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled up to read, the user keeps the place while lines arrive.
    bar->setValue(bar->maximum() / 3);
    const int reading = bar->value();
    for (int i = 301; i < 310; ++i)
        log(i);
    QCOMPARE(bar->value(), reading);

    // Back at the bottom, it follows again.
    bar->setValue(bar->maximum());
    log(310);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(view->toPlainText().endsWith("line 310"));
}

// The theme is passed as an int so that it fits a QTest column.
void MainWindowTest::fitsItsTextInBothThemes_data()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("dark") << int(StyleManager::Dark);
    QTest::newRow("light") << int(StyleManager::Light);
}

void MainWindowTest::fitsItsTextInBothThemes()
{
    QFETCH(int, theme);
    // Start in the other theme, so that the widths must follow a switch.
    StyleManager::apply(qApp, StyleManager::Theme(1 - theme));
    MainWindow window;
    // Building the Certificates page makes certTree exist. deviceTree is on page 0, which is the
    // page a fresh home opens on.
    window.page(MainWindow::CertificatesPage);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StyleManager::apply(qApp, StyleManager::Theme(theme));

    for (const char* name : {"deviceTree", "certTree"}) {
        auto* tree = window.findChild<QTreeWidget*>(name);
        QVERIFY2(tree, name);
        QHeaderView* header = tree->header();
        for (int section = 0; section < header->count(); ++section) {
            // A section narrower than its size hint would cut its header text.
            QVERIFY2(header->sectionSize(section) >= header->sectionSizeHint(section),
                     qPrintable(tree->headerItem()->text(section)));
        }
    }
    // The clock in the tab bar's corner lies wholly inside the window.
    auto* tabs = window.findChild<QTabWidget*>();
    QWidget* corner = tabs->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner->width() >= corner->sizeHint().width());
    // right() is x + width - 1, and the corner widget's geometry is in the tab widget's own
    // coordinates. So this holds only when the corner ends inside the tabs.
    QVERIFY2(corner->geometry().right() < tabs->width(),
             qPrintable(QString("corner ends at %1, tabs are %2 wide")
                            .arg(corner->geometry().right()).arg(tabs->width())));

    // Only pages built so far have any buttons to check.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == "Delete")
            QVERIFY(button->width() >= button->sizeHint().width());
    }

    ShortcutsDialog shortcuts(&window);
    shortcuts.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shortcuts));
    // A maximum of 0 means the shortcuts fit without vertical scrolling.
    QCOMPARE(shortcuts.findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0);

    PreferencesDialog preferences(nullptr, &window);
    preferences.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preferences));
    for (QPushButton* button : preferences.findChildren<QPushButton*>()) {
        if (button->text() == "Browse...")
            QVERIFY(button->width() >= button->sizeHint().width());
    }
}

namespace {

// Whether the page at index has been built into its tab.
bool built(MainWindow& window, int index)
{
    // A tab whose widget has no child widgets counts as not built. This relies on an unbuilt
    // page's placeholder holding no widgets of its own.
    return !window.findChild<QTabWidget*>()->widget(index)->findChildren<QWidget*>().isEmpty();
}

// Returns built page indices in ascending order, so expected lists must be sorted before
// comparing.
QList<int> builtPages(MainWindow& window)
{
    QList<int> out;
    for (int i = 0; i < MainWindow::PageCount; ++i) {
        if (built(window, i))
            out << i;
    }
    return out;
}

} // namespace

void MainWindowTest::onlyTheOpeningPageIsBuilt_data()
{
    QTest::addColumn<int>("opening");
    QTest::newRow("device inspector") << int(MainWindow::DeviceInspectorPage);
    QTest::newRow("gpg / ssh") << int(MainWindow::GpgSshPage);
    QTest::newRow("session log") << int(MainWindow::SessionLogPage);
}

// The window is on screen with the page it opens on; the USB page follows
// for its drive poll, and every other page is built when first shown.
void MainWindowTest::onlyTheOpeningPageIsBuilt()
{
    QFETCH(int, opening);
    {
        AppSettings settings;
        settings->setValue("lastTab", opening);
    }
    MainWindow window;
    // Before show, only the page named by lastTab may be built.
    QCOMPARE(builtPages(window), QList<int>{opening});
    // For every row but "session log", this is logged while the Session Log page is still unbuilt.
    // The page must keep the line until it is built.
    window.logSession("Code Sign", "Developer ID", true, "before the page");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(built(window, MainWindow::UsbDrivesPage));
    QList<int> expected{opening, MainWindow::UsbDrivesPage};
    // USB is index 6, while the opening page is 0, 3 or 8, so sorting puts both in builtPages'
    // order.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(builtPages(window), expected);

    // The tab row is whole from the start; a page is built as it is chosen.
    auto* tabs = window.findChild<QTabWidget*>();
    QCOMPARE(tabs->count(), 9);
    // Checked right away, with no wait, so choosing a tab must build its page before
    // setCurrentIndex returns.
    tabs->setCurrentIndex(MainWindow::CertificatesPage);
    QVERIFY(built(window, MainWindow::CertificatesPage));
    QVERIFY(tabs->currentWidget()->isAncestorOf(window.findChild<QTreeWidget*>("certTree")));

    // Audit lines wait for the Session Log page, in order, the start first.
    const QStringList lines = sessionLogView(window)->toPlainText().split('\n');
    // Exactly two lines: the start line, then the line logged before show. Building the USB and
    // Certificates pages must add none.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains("| Application Start    | N/A | OstrevanTessaril 2.1.0"));
    QVERIFY(lines.at(1).endsWith("| Code Sign            | Developer ID | before the page"));
}

void MainWindowTest::firstStartWritesTheProfileOnceOnScreen_data()
{
    QTest::addColumn<int>("opening");
    QTest::addColumn<bool>("beforeShown");
    // Opening on Device Inspector, the profile file must not exist until the window is shown.
    QTest::newRow("device inspector") << int(MainWindow::DeviceInspectorPage) << false;
    // The vault page lists the profile's vaults: it is read (and written) first.
    QTest::newRow("secure vault") << int(MainWindow::SecureVaultPage) << true;
}

void MainWindowTest::firstStartWritesTheProfileOnceOnScreen()
{
    QFETCH(int, opening);
    QFETCH(bool, beforeShown);
    {
        AppSettings settings;
        settings->setValue("lastTab", opening);
    }
    MainWindow window;
    // Compared for both values: opening on the vault page writes the file during construction, and
    // any other opening page must not write it before show.
    QCOMPARE(QFile::exists(UserProfile::profilePath()), beforeShown);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(QFile::exists(UserProfile::profilePath()));
    UserProfile stored;
    // Once the file is written, a separate profile object must be able to load it.
    QVERIFY(stored.load());
}

// Left running, the window starts no tool it cannot find and keeps no pipe
// of one: its open files stay where they were, with every page shown once
// and every poll it has running. diskutil and security are not on this
// machine.
void MainWindowTest::openFilesStayPutWhileRunning()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* tabs = window.findChild<QTabWidget*>();
    // Each page is shown for 200 ms in turn, so every page is built and its first fill has
    // started.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QTest::qWait(200);
    }
    tabs->setCurrentIndex(MainWindow::DeviceInspectorPage);
    // What the first fills started has ended, and the polls have each run.
    QTest::qWait(6000);
    const int before = openFileCount();
    // Every 5 s the USB page looks for diskutil, every 3 s the keys are listed.

    QElapsedTimer clock;
    clock.start();
    int most = before;
    // Sampled every 500 ms over 60 s, which covers about 12 USB polls and 20 key listings. Only
    // the highest count is kept.
    while (clock.elapsed() < 60000) {
        QTest::qWait(500);
        most = qMax(most, openFileCount());
    }
    // Up to three extra open files are allowed above the baseline before the test fails.
    QVERIFY2(most <= before + 3, qPrintable(QStringLiteral("%1 open files, up to %2 later").arg(before).arg(most)));
}

OT_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
