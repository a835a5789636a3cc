// The main window's menus, toolbar and the handlers that live only there.
#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/SshTarget.h"
#include "app/StyleManager.h"
#include "core/SshDirectory.h"
#include "ui/remote/NetworkDiagnosticsDialog.h"
#include "ui/profile/PreferencesDialog.h"
#include "ui/profile/ProfileEditorDialog.h"
#include "ui/profile/ShortcutsDialog.h"
#include "ui/remote/SiteManagerDialog.h"
#include "ui/keys/SshConfigEditor.h"
#include "ui/remote/SshTerminalWindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>

namespace {

// The shortcut is set only when one is given, so passing an empty sequence leaves it unset. The
// context object is the receiver, so Qt drops the connection when that object is destroyed. The
// action is returned for callers that keep it for the toolbar.
template <typename Context, typename Handler>
QAction* addEntry(QMenu* menu, const QString& text, const QKeySequence& shortcut, Context* context,
                  Handler handler)
{
    QAction* action = menu->addAction(text);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    QObject::connect(action, &QAction::triggered, context, handler);
    return action;
}

// Terminal windows stand on their own and go away when closed.
SshTerminalWindow* newTerminalWindow()
{
    // It has no parent, so the close attribute is what frees it; every caller calls show itself.
    auto* window = new SshTerminalWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    return window;
}

} // namespace

void MainWindow::setupMenuBar()
{
    // An empty sequence: addEntry then leaves the entry without a shortcut.
    const QKeySequence none;
    // Page switches look the tab widget up when triggered: it does not exist yet.
    const auto selectPage = [this](int index) {
        return [this, index] {
            if (tabWidget)
                tabWidget->setCurrentIndex(index);
        };
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // This pointer, together with signFileAction and toggleThemeAction, is reused by setupToolBar,
    // so this function must run first.
    refreshAction = addEntry(file, QStringLiteral("&Refresh Devices"), QKeySequence(QStringLiteral("Ctrl+R")),
                             this, &MainWindow::refreshDevices);
    file->addSeparator();
    signFileAction = addEntry(file, QStringLiteral("&Sign File..."), QKeySequence(QStringLiteral("Ctrl+S")),
                              this, &MainWindow::onSignFile);
    addEntry(file, QStringLiteral("&Verify Signature..."), none, this, &MainWindow::onVerifySignature);
    file->addSeparator();
    addEntry(file, QStringLiteral("&Preferences..."), QKeySequence(QStringLiteral("Ctrl+,")), this,
             &MainWindow::showPreferences);
    file->addSeparator();
    // The application instance is the receiver, so Quit does not depend on this window.
    addEntry(file, QStringLiteral("&Quit"), QKeySequence(QKeySequence::Quit), QCoreApplication::instance(),
             &QCoreApplication::quit);

    QMenu* key = menuBar()->addMenu(QStringLiteral("&Key"));
    addEntry(key, QStringLiteral("Set &PIN..."), none, this, &MainWindow::onSetPin);
    addEntry(key, QStringLiteral("&Change PIN..."), none, this, &MainWindow::onChangePin);
    key->addSeparator();
    addEntry(key, QStringLiteral("&List Credentials"), none, this, &MainWindow::onListCredentials);
    addEntry(key, QStringLiteral("&Delete Credential..."), none, this, &MainWindow::onDeleteCredential);
    key->addSeparator();
    addEntry(key, QStringLiteral("Factory &Reset..."), none, this, &MainWindow::onResetKey);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    toggleThemeAction = addEntry(view, QStringLiteral("Toggle &Theme"), QKeySequence(QStringLiteral("Ctrl+T")),
                                 this, &MainWindow::onToggleTheme);
    addEntry(view, QStringLiteral("&Device Inspector"), QKeySequence(QStringLiteral("Ctrl+1")), this,
             selectPage(DeviceInspectorPage));
    addEntry(view, QStringLiteral("Code &Signing"), QKeySequence(QStringLiteral("Ctrl+2")), this,
             selectPage(CodeSigningPage));
    addEntry(view, QStringLiteral("C&ertificates"), QKeySequence(QStringLiteral("Ctrl+3")), this,
             selectPage(CertificatesPage));
    addEntry(view, QStringLiteral("&GPG / SSH"), QKeySequence(QStringLiteral("Ctrl+4")), this,
             selectPage(GpgSshPage));
    // The last page is the Session Log, however many pages there are.
    addEntry(view, QStringLiteral("Session &Log"), QKeySequence(QStringLiteral("Ctrl+5")), this, [this] {
        // Example: with six pages, the count minus one selects index 5.
        if (tabWidget)
            tabWidget->setCurrentIndex(tabWidget->count() - 1);
    });

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    addEntry(tools, QStringLiteral("New SSH &Terminal..."), QKeySequence(QStringLiteral("Ctrl+Shift+N")), this,
             &MainWindow::openSshTerminal);
    addEntry(tools, QStringLiteral("New &Local Shell"), QKeySequence(QStringLiteral("Ctrl+Shift+T")), this,
             &MainWindow::openLocalShell);
    tools->addSeparator();
    addEntry(tools, QStringLiteral("&Site Manager..."), QKeySequence(QStringLiteral("Ctrl+M")), this,
             &MainWindow::showSiteManager);
    addEntry(tools, QStringLiteral("Network &Diagnostics..."), QKeySequence(QStringLiteral("Ctrl+D")), this,
             [this] {
                 // A modal dialog on the stack, destroyed when the handler returns.
                 NetworkDiagnosticsDialog dialog(this);
                 dialog.exec();
             });
    addEntry(tools, QStringLiteral("SSH Config &Editor..."), none, this, [this] {
        SshConfigEditor editor(this);
        editor.exec();
    });
    tools->addSeparator();
    addEntry(tools, QStringLiteral("Fix SSH &Permissions"), none, this, &MainWindow::fixSshPermissions);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    struct Document {
        // A null title marks a separator, and file is then never read.
        const char* title; // null: a separator
        const char* file;
    };
    // none is copied into the lambda; each entry's file is turned into a QString and captured by
    // its own handler, so every action opens its own document.
    const auto addDocuments = [this, none](QMenu* menu, std::initializer_list<Document> documents) {
        for (const Document& document : documents) {
            if (!document.title) {
                menu->addSeparator();
                continue;
            }
            // The table holds only ASCII literals, so Latin-1 conversion keeps them as written.
            const QString file = QString::fromLatin1(document.file);
            addEntry(menu, QString::fromLatin1(document.title), none, this,
                     [this, file] { openHelpDocument(file); });
        }
    };
    addDocuments(help->addMenu(QStringLiteral("Knowledge &Base")),
                 {{"FIDO2 and Hardware Keys", "guide-fido2-basics.html"},
                  {"PIV Smart Card Management", "guide-piv-smartcard.html"},
                  {"Code Signing for Developers", "guide-code-signing.html"},
                  {"Certificate Lifecycle", "guide-certificates.html"},
                  {"Threat Model and Best Practices", "guide-threat-model.html"}});
    addDocuments(help->addMenu(QStringLiteral("&Compliance")),
                 {{"SAST Security Report", "sast-report.html"},
                  {"DAST Security Report", "dast-report.html"},
                  {"Patch Status Dashboard", "status-patch.html"},
                  {"SAST Report v2.1", "sast-report-v2.1.html"},
                  {"Compliance Report v2.1", "compliance-report-v2.1.html"},
                  {nullptr, nullptr},
                  {"Project Planning", "PLANNING.html"}});
    help->addSeparator();
    addEntry(help, QStringLiteral("&My Profile..."), QKeySequence(QStringLiteral("Ctrl+P")), this, [this] {
        // Loaded fresh so the dialog is built from the current userProfile.
        loadProfile();
        ProfileEditorDialog dialog(userProfile, this);
        dialog.exec();
    });
    addEntry(help, QStringLiteral("Keyboard &Shortcuts"), QKeySequence(QStringLiteral("Ctrl+/")), this, [this] {
        ShortcutsDialog dialog(this);
        dialog.exec();
    });
    addEntry(help, QStringLiteral("&About Ostrevan Tessaril"), QKeySequence(QStringLiteral("F1")), this,
             &MainWindow::onAbout);
}

// This needs setupMenuBar to have run already, since the three actions it adds are created there.
void MainWindow::setupToolBar()
{
    QToolBar* toolBar = addToolBar(QStringLiteral("Main"));
    // saveState() records toolbars by object name.
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setMovable(false);
    toolBar->setIconSize(QSize(20, 20));
    // The icon comes from the Qt resource system (the ":/" prefix); only Refresh gets an icon
    // here.
    refreshAction->setIcon(QIcon(QStringLiteral(":/icons/toolbar")));
    refreshAction->setToolTip(QStringLiteral("Refresh Devices (Ctrl+R)"));
    // The toolbar shares the menu's actions, so their shortcuts and handlers are the same ones.
    toolBar->addAction(refreshAction);
    toolBar->addSeparator();
    signFileAction->setToolTip(QStringLiteral("Sign File (Ctrl+S)"));
    toolBar->addAction(signFileAction);
    toolBar->addSeparator();
    toggleThemeAction->setToolTip(QStringLiteral("Toggle Theme (Ctrl+T)"));
    toolBar->addAction(toggleThemeAction);
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::showPreferences()
{
    // Loaded before the dialog is built, so the dialog edits the current userProfile.
    loadProfile();
    PreferencesDialog dialog(userProfile, this);
    connect(&dialog, &PreferencesDialog::themeChanged, this, [](const QString& theme) {
        // Applied to the whole application as soon as the dialog reports a change; any value other
        // than "light" selects Dark.
        StyleManager::apply(qApp, theme == QLatin1String("light") ? StyleManager::Light : StyleManager::Dark);
    });
    dialog.exec();
}

void MainWindow::openSshTerminal()
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("SSH Connect"),
                                               QStringLiteral("Host (or user@host:port):"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || text.isEmpty())
        return;
    const SshTarget target = SshTarget::parse(text);
    // A non-empty refusal stops the connection before any window is made.
    const QString refusal = target.refusal();
    if (!refusal.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("SSH Connect"), refusal);
        return;
    }
    SshTerminalWindow* window = newTerminalWindow();
    // The key path, site name and colour stay empty for a connection typed in by hand.
    window->newSshTab(target.host, target.user, target.port, QString(), QString(), QString());
    window->show();
    logSession(QStringLiteral("SSH Terminal"), target.host, true, target.user + QLatin1Char('@') + target.host);
}

void MainWindow::openLocalShell()
{
    SshTerminalWindow* window = newTerminalWindow();
    window->newShellTab();
    window->show();
    // The detail is the SHELL environment variable, which is empty when it is unset.
    logSession(QStringLiteral("Local Shell"), QStringLiteral("localhost"), true,
               qEnvironmentVariable("SHELL"));
}

void MainWindow::showSiteManager()
{
    // It has this window as parent and is freed through deleteLater after exec returns.
    auto* dialog = new SiteManagerDialog(this);
    // Modal to this window only: the terminal window its SSH button opens
    // stands on its own and must take keys and clicks while the Site
    // Manager stays open. Modal to the whole program, it would leave that
    // terminal looking frozen until the Site Manager closed.
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &SiteManagerDialog::connectRequested, this,
            [this](const SiteProfile& site, const QString& protocol) {
                // The other kinds of connection are the Site Manager's own business.
                if (protocol != QLatin1String("ssh"))
                    return;
                // The site's fields go through the same refusal check as a host typed into SSH
                // Connect.
                SshTarget target;
                target.user = site.user;
                target.host = site.hostname;
                target.port = site.port;
                const QString refusal = target.refusal();
                if (!refusal.isEmpty()) {
                    QMessageBox::warning(this, QStringLiteral("Site Manager"), refusal);
                    return;
                }
                SshTerminalWindow* window = newTerminalWindow();
                // Unlike a hand-typed connection, this passes the site's key path, name and colour
                // to the tab.
                window->newSshTab(site.hostname, site.user, site.port, site.keyPath, site.name, site.color);
                window->show();
                // In front of the Site Manager, ready for what the user types.
                window->raise();
                window->activateWindow();
                logSession(QStringLiteral("SSH via Site"), site.hostname, true, site.name);
            });
    dialog->exec();
    // Deferred deletion frees the dialog on a later pass of the event loop instead of leaving it
    // with its parent until the main window closes.
    dialog->deleteLater();
}

void MainWindow::fixSshPermissions()
{
    // The path is read only for the detail of the success entry.
    const QString dir = SshDirectory::path();
    // The returned list holds the paths that could not be changed; an empty list means none
    // failed.
    const QStringList failed = SshDirectory::restrictPermissions();

    if (failed.isEmpty()) {
        logSession(QStringLiteral("Fix Permissions"), QStringLiteral("SSH"), true, dir);
        statusLabel->setText(QStringLiteral("SSH permissions fixed (700/600)"));
        return;
    }
    // One session entry is written for each failed path, while the status bar only gives their
    // count, for example "2 path(s)".
    for (const QString& path : failed) {
        logSession(QStringLiteral("Fix Permissions"), QStringLiteral("SSH"), false,
                   QStringLiteral("Could not change permissions of ") + path);
    }
    statusLabel->setText(QStringLiteral("SSH permissions NOT fixed: %1 path(s) could not be changed "
                                        "(see Session Log)")
                             .arg(failed.size()));
}

void MainWindow::openHelpDocument(const QString& fileName)
{
    // Whatever the desktop makes of a missing file is what the user sees.
    QDesktopServices::openUrl(QUrl::fromLocalFile(docsDir() + QLatin1Char('/') + fileName));
}
