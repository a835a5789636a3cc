// The "Key Backup" page: the SSH folder and the GPG keyring into the mounted
// vault and back, the login keychain's export, and single files.
#include "ui/vault/VaultTab.h"
#include "app/StyleManager.h"

#include "core/LogText.h"
#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "vault/TessarilVault.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace {

// One button of a group: its label, an object name for the style sheet (null keeps the default
// look), and what a click runs.
struct Action {
    const char* text;
    const char* objectName;
    std::function<void()> run;
};

} // namespace

// Each call adds its own pair of connections, tied to this tab so they end with it; a label
// followed twice would be updated twice.
void VaultTab::followMountState(QLabel* label, const QList<QPushButton*>& buttons, const QString& mountedText,
                                const QString& unmountedText)
{
    // The first look comes from the application style sheet alone.
    const bool mounted = vault->isMounted();
    label->setText(mounted ? mountedText : unmountedText);
    label->setObjectName(mounted ? QStringLiteral("secureStatus") : QStringLiteral("warningStatus"));
    for (QPushButton* button : buttons)
        button->setEnabled(mounted);

    // The label pointer and a copy of the button list are captured. After a mount the label also
    // gets the bold weight and the success tone, which the first look leaves to the style sheet.
    connect(vault, &TessarilVault::vaultMounted, this, [label, buttons, mountedText] {
        for (QPushButton* button : buttons)
            button->setEnabled(true);
        label->setText(mountedText);
        label->setObjectName(QStringLiteral("secureStatus"));
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
        StyleManager::setTone(label, StyleManager::Success);
    });
    // Clearing the style sheet drops the bold weight set on mount, and the warning tone takes the
    // success tone's place.
    connect(vault, &TessarilVault::vaultUnmounted, this, [label, buttons, unmountedText] {
        for (QPushButton* button : buttons)
            button->setEnabled(false);
        label->setText(unmountedText);
        label->setObjectName(QStringLiteral("warningStatus"));
        label->setStyleSheet(QString());
        StyleManager::setTone(label, StyleManager::Warning);
    });
}

QWidget* VaultTab::createKeyBackupSubTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* backupStatusLabel = new QLabel(page);
    backupStatusLabel->setWordWrap(true);
    layout->addWidget(backupStatusLabel);

    // Every button addGroup makes lands here, restores included: six in all, enabled and disabled
    // together by followMountState.
    QList<QPushButton*> vaultButtons;
    // Captures page, layout and vaultButtons by reference, which holds because it runs only inside
    // this function. The description takes the stretch (factor 1), so the buttons sit at the
    // right; wrap decides whether it wraps.
    const auto addGroup = [&](const char* title, const char* description, bool wrap,
                              const QList<Action>& actions) {
        auto* group = new QGroupBox(QLatin1String(title), page);
        auto* row = new QHBoxLayout(group);
        auto* label = new QLabel(QLatin1String(description), group);
        label->setWordWrap(wrap);
        row->addWidget(label, 1);
        for (const Action& action : actions) {
            auto* button = new QPushButton(QLatin1String(action.text), group);
            if (action.objectName)
                button->setObjectName(QLatin1String(action.objectName));
            // The click runs a copy of the action's function, with the tab as context, so the
            // connection ends with the tab.
            connect(button, &QPushButton::clicked, this, action.run);
            row->addWidget(button);
            vaultButtons << button;
        }
        layout->addWidget(group);
    };
    // The engine reports each outcome, a refusal included, in the log pane;
    // a restore that left an item behind is also told over the page.
    addGroup("SSH Keys (~/.ssh/)", "All SSH public and private keys, config files", true,
             {{"Backup", nullptr, [this] { vault->backupSshKeys(); }},
              {"Restore", "secondaryButton",
               [this] { runTelling(QStringLiteral("SSH Restore"), [this] { return vault->restoreSshKeys(); }); }}});
    addGroup("GPG Keyring (~/.gnupg/)", "Secret keys, public keys, trust database", true,
             {{"Backup", nullptr, [this] { vault->backupGpgKeyring(); }},
              {"Restore", "secondaryButton",
               [this] { runTelling(QStringLiteral("GPG Restore"), [this] { return vault->restoreGpgKeyring(); }); }}});
    addGroup("macOS Keychain", "Export login keychain items to vault", false,
             {{"Backup Keychain", nullptr, [this] { exportKeychain(); }}});
    addGroup("Arbitrary Files", "Store any sensitive file in the vault", false,
             {{"Store File...", nullptr, [this] { storeChosenFile(); }}});
    layout->addStretch();

    // Called after the last group, so the list holds every button; one added after this call would
    // not follow the mount state.
    followMountState(backupStatusLabel, vaultButtons,
                     QStringLiteral("Vault mounted \u2014 ready for backup/restore."),
                     QStringLiteral("Mount a vault to enable backup/restore."));
    return page;
}

void VaultTab::exportKeychain()
{
    // Checked again when clicked, since the engine's state now is what counts.
    if (!vault->isMounted()) {
        warn(QStringLiteral("Mount vault first."));
        return;
    }
    const QString name = QStringLiteral("login-keychain.p12");
    const QString item = QStringLiteral("certificates/") + name;
    const QString toolFailed = QStringLiteral("Keychain export failed \u2014 may need Full Disk Access.");
    QString why;
    // On failure why holds the reason and nothing is written.
    const PrivateFiles::Folder folder = vault->vaultFolder(QStringLiteral("certificates"), &why);
    if (!folder.isValid()) {
        appendLog(QStringLiteral("ERROR: %1 not written: %2").arg(item, why));
        return;
    }
    // security writes by path, creates its file with the default mode and
    // may leave a cut one behind: it writes into a private folder made inside
    // the vault's, and only a whole export takes the place of an earlier one,
    // moved there through the folder already open.
    QString workName;
    // workName receives the temporary folder's name, which removeTemporary needs afterwards.
    const PrivateFiles::Folder work = folder.makeTemporary(QStringLiteral(".keychain-"), &workName, &why);
    if (!work.isValid()) {
        vault->tellNotWritten(folder, item, name, why);
        return;
    }
    ToolRunner::Options options;
    options.finishTimeoutMs = keychainTimeoutMs;
    // All items of the login keychain file, exported as PKCS#12 into the work folder, never
    // straight into the vault's folder.
    const ToolRunner::Result result = ToolRunner::run(
        ToolRunner::findTool(QStringLiteral("security")),
        {QStringLiteral("export-keychain"), QStringLiteral("-t"), QStringLiteral("all"), QStringLiteral("-f"),
         QStringLiteral("pkcs12"), QStringLiteral("-P"), QString(), QStringLiteral("-o"),
         work.path() + QLatin1Char('/') + name,
         QDir::homePath() + QStringLiteral("/Library/Keychains/login.keychain-db")},
        options);
    // What security reports decides first: a file it left after a failure
    // may be cut short.
    bool toolDone = result.succeeded();
    if (!toolDone)
        why = TessarilVault::runFailure(QStringLiteral("security"), result);
    else if (!work.modified(name).isValid()) {
        toolDone = false;
        why = QStringLiteral("security wrote no export");
    }
    // take moves the export over any earlier one, readable and writable by the owner only. It is
    // not reached when the tool failed, so an earlier export stays as it was.
    const bool exported =
        toolDone && folder.take(work, name, name, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &why);
    // The work folder goes on every path once security has run, whether the export was taken or
    // not.
    folder.removeTemporary(workName);
    if (exported) {
        appendLog(QStringLiteral("Keychain exported to vault."));
        return;
    }
    // The Full Disk Access hint is given only when security itself failed; a failed move is told
    // by tellNotWritten alone.
    if (!toolDone)
        appendLog(toolFailed);
    vault->tellNotWritten(folder, item, name, why);
}

bool VaultTab::hearingErrors(const std::function<bool()>& action, QString* lastError)
{
    // Cleared first, so an empty result means no error was heard during this action.
    lastError->clear();
    // Each error heard overwrites the one before, so the last line remains. The connection exists
    // only around the call; errors delivered after it returns are not caught.
    const QMetaObject::Connection heard =
        connect(vault, &TessarilVault::vaultError, this, [lastError](const QString& error) { *lastError = error; });
    const bool done = action();
    disconnect(heard);
    return done;
}

bool VaultTab::runTelling(const QString& title, const std::function<bool()>& action)
{
    QString told;
    const bool done = hearingErrors(action, &told);
    // The engine's text is escaped by LogText before it goes into the box.
    if (!told.isEmpty())
        warn(LogText::escaped(told) + QStringLiteral("\n\nThe log below names each item and why."), title);
    return done;
}

void VaultTab::storeChosenFile()
{
    // No start folder and no filter, so any file can be chosen; a cancelled dialog returns an
    // empty path.
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Store in Vault"), QString(), QString(),
                                                      nullptr, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    // Stored under the vault's "files" folder; the engine reports the outcome itself.
    vault->storeFile(path, QStringLiteral("files"));
}
