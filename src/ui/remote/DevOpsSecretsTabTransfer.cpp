// The "SFTP / SCP" sub-tab: one host and one local path; scp runs in the
// background, watched to its end, rsync and sftp in the Terminal application.
#include "ui/remote/DevOpsSecretsTab.h"

#include "core/LogText.h"
#include "core/ShellQuote.h"
#include "core/ToolRunner.h"
#include "ui/widgets/ButtonFit.h"
#include "ui/widgets/PageFill.h"
#include "ui/remote/SiteManagerDialog.h"
#include "ui/remote/TransferForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Holds the six edits of the form as plain pointers, so lambdas can copy it by value; each pointer
// must be set before form() is called, and the edits belong to the page once they sit in its
// layout.
struct TransferFields
{
    QLineEdit* host = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* port = nullptr;
    QLineEdit* remotePath = nullptr;
    QLineEdit* key = nullptr;
    QLineEdit* localPath = nullptr;

    // Takes a snapshot of the texts at the moment of the click; the braces fill TransferForm in
    // this order, so the order here must follow its declaration.
    TransferForm form() const
    {
        return {host->text(), user->text(), port->text(), remotePath->text(), key->text(), localPath->text()};
    }
};

// Creates an edit with no parent; it gets the page as parent when the grid it is placed in is
// installed on the page's layout.
QLineEdit* field(const char* objectName, const QString& placeholder)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(objectName));
    edit->setPlaceholderText(placeholder);
    return edit;
}

// Stored sites are read through openssl: the list fills in the background.
void fillSites(PageFill* fill, QComboBox* sites)
{
    // The first callable does the reading and its list is handed to the second, which rebuilds the
    // combo box.
    fill->inWorker<QList<SiteProfile>>([] { return SiteManagerDialog::loadProfiles(); },
                                       [sites](const QList<SiteProfile>& found) {
                                           // Clearing makes the current index -1, which fires
                                           // currentIndexChanged with no data, so chooseSite
                                           // returns without touching the form; the manual entry
                                           // goes back at index 0 before the stored sites.
                                           sites->clear();
                                           sites->addItem(QStringLiteral("(manual entry)"), QString());
                                           // An entry holds the site itself: names may repeat.
                                           for (const SiteProfile& site : found)
                                               sites->addItem(QString::fromUtf8("%1 \u2014 %2@%3")
                                                                  .arg(site.name, site.user, site.hostname),
                                                              QVariant::fromValue(site));
                                       });
}

// A stored site fills the form with what its entry was listed with; the
// manual entry leaves the form as it is. The form shows what it will use.
void chooseSite(QComboBox* sites, const TransferFields& fields)
{
    const QVariant data = sites->currentData();
    // The manual entry carries a QString and an empty box carries no data at all, so both fail
    // this type test and leave the typed form as it is.
    if (data.metaType() != QMetaType::fromType<SiteProfile>())
        return;
    const SiteProfile site = data.value<SiteProfile>();
    fields.host->setText(site.hostname);
    fields.user->setText(site.user);
    // The stored port is a number and becomes text here, e.g. 2222 becomes "2222".
    fields.port->setText(QString::number(site.port));
    fields.remotePath->setText(site.remoteDir);
    fields.localPath->setText(site.localDir);
    fields.key->setText(site.keyPath);
}

} // namespace

// Builds the transfer page and wires its buttons; the returned page owns every widget created here
// once the layouts are installed, and the tab keeps only m_transfers.
QWidget* DevOpsSecretsTab::createSftpSubTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);

    auto* first = new QHBoxLayout;
    first->addWidget(new QLabel(QStringLiteral("Site Profile:")));
    auto* sites = new QComboBox;
    sites->setObjectName(QStringLiteral("sftpSites"));
    sites->setPlaceholderText(QStringLiteral("(manual entry or select a saved site)"));
    sites->setMinimumWidth(250);
    first->addWidget(sites, 1);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("secondaryButton"));
    fitButtonToText(refresh, 70);
    first->addWidget(refresh);
    auto* siteManager = new QPushButton(QStringLiteral("Site Manager..."));
    fitButtonToText(siteManager, 110);
    first->addWidget(siteManager);
    layout->addLayout(first);

    // Added before any fill, so the box always has the manual entry while the stored sites are
    // still being read.
    sites->addItem(QStringLiteral("(manual entry)"), QString());
    auto* sitesFill = new PageFill(page, nullptr);
    connect(sitesFill, &PageFill::logLine, this, &DevOpsSecretsTab::log);
    // sitesFill keeps this callable; the Refresh button and the closing of the Site Manager both
    // go through PageFill::refresh.
    sitesFill->setFill([sitesFill, sites] { fillSites(sitesFill, sites); });

    TransferFields fields;
    fields.host = field("sftpHost", QStringLiteral("hostname or IP"));
    fields.user = field("sftpUser", QStringLiteral("username"));
    fields.user->setFixedWidth(120);
    fields.port = field("sftpPort", QString());
    // Port 22 is filled in so a form that names only a host still has a port.
    fields.port->setText(QStringLiteral("22"));
    fields.port->setFixedWidth(50);
    fields.remotePath = field("sftpRemotePath", QStringLiteral("/home/user/ or /var/www/"));
    fields.key = field("sftpKey", QStringLiteral("(default)"));
    fields.key->setFixedWidth(120);
    fields.localPath = field("sftpLocalPath", QStringLiteral("/path/to/local/"));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Host:")), 0, 0);
    grid->addWidget(fields.host, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("User:")), 0, 2);
    grid->addWidget(fields.user, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Port:")), 0, 4);
    grid->addWidget(fields.port, 0, 5);
    grid->addWidget(new QLabel(QStringLiteral("Remote Path:")), 1, 0);
    grid->addWidget(fields.remotePath, 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Key:")), 1, 4);
    grid->addWidget(fields.key, 1, 5);
    grid->addWidget(new QLabel(QStringLiteral("Local Path:")), 2, 0);
    grid->addWidget(fields.localPath, 2, 1, 1, 3);
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setObjectName(QStringLiteral("secondaryButton"));
    fitButtonToText(browse, 80);
    grid->addWidget(browse, 2, 4, 1, 2);
    layout->addLayout(grid);

    // Connected after all fields exist, because the lambda copies the pointers as they are now.
    connect(sites, &QComboBox::currentIndexChanged, this, [sites, fields] { chooseSite(sites, fields); });

    auto* actions = new QHBoxLayout;
    // Makes one button of the action row; a secondary button gets the object name the other
    // secondary buttons use, and each is widened to fit its text with at least 120.
    auto actionButton = [actions](const QString& text, bool secondary) {
        auto* button = new QPushButton(text);
        if (secondary)
            button->setObjectName(QStringLiteral("secondaryButton"));
        fitButtonToText(button, 120);
        actions->addWidget(button);
        return button;
    };
    auto* upload = actionButton(QStringLiteral("SCP Upload"), false);
    auto* download = actionButton(QStringLiteral("SCP Download"), false);
    auto* rsync = actionButton(QStringLiteral("Rsync Sync"), true);
    auto* sftp = actionButton(QStringLiteral("SFTP Session"), false);
    actions->addStretch();
    layout->addLayout(actions);
    layout->addStretch();

    connect(refresh, &QPushButton::clicked, sitesFill, &PageFill::refresh);
    connect(siteManager, &QPushButton::clicked, this, [this, sitesFill] {
        // The dialog is modal, so the refresh below runs only after it closes and picks up any
        // site added or changed there.
        SiteManagerDialog dialog(this);
        dialog.exec();
        sitesFill->refresh();
    });
    connect(browse, &QPushButton::clicked, this, [fields] {
        // Cancelling the dialog returns an empty string, which leaves the local path unchanged.
        const QString dir = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Select Local Directory"),
                                                              QString(), QFileDialog::ShowDirsOnly);
        if (!dir.isEmpty())
            fields.localPath->setText(dir);
    });
    // A host or user the SSH client would read as an option is refused with
    // its reason, before anything is logged as run.
    auto refused = [this](const TransferForm& form, const QString& tool) {
        const QString why = form.refusal(tool);
        if (!why.isEmpty())
            log(tool + QStringLiteral(": ") + why);
        // True means refused, so callers can end their condition with it; it runs last, after the
        // empty checks, so an empty host or path returns silently without a message.
        return !why.isEmpty();
    };
    // The transfers report their progress through logLine into the tab's log.
    m_transfers = new ScpTransfers(this);
    connect(m_transfers, &ScpTransfers::logLine, this, &DevOpsSecretsTab::log);
    // Before a download overwrites a local file, the transfers ask here; more is true when further
    // files may follow, which adds the all-buttons.
    m_transfers->askReplace = [this](const QString& path, bool more) { return askReplaceLocal(path, more); };
    connect(upload, &QPushButton::clicked, this, [this, fields, refused] {
        const TransferForm form = fields.form();
        // Upload needs a local path and a host; the local path is the source and the remote target
        // is the destination.
        if (form.localPath.isEmpty() || form.host.isEmpty() || refused(form, QStringLiteral("scp")))
            return;
        m_transfers->upload(form.scpOptions(), form.localPath, form.remoteTarget());
    });
    connect(download, &QPushButton::clicked, this, [this, fields, refused] {
        // Not const, because the remote path may still be asked for below.
        TransferForm form = fields.form();
        if (form.localPath.isEmpty() || form.host.isEmpty() || refused(form, QStringLiteral("scp")))
            return;
        // Left empty, the remote path would be the whole remote home.
        if (form.remotePath.isEmpty()) {
            form.remotePath = QInputDialog::getText(this, QStringLiteral("SCP Download"),
                                                    QStringLiteral("Remote path to download:"));
            // Cancelling the prompt or leaving it empty ends the download before anything runs.
            if (form.remotePath.isEmpty())
                return;
        }
        // Download reverses the order of upload: remote target first, local path second.
        m_transfers->download(form.scpOptions(), form.remoteTarget(), form.localPath);
    });
    connect(rsync, &QPushButton::clicked, this, [this, fields, refused] {
        const TransferForm form = fields.form();
        if (form.localPath.isEmpty() || form.host.isEmpty() || refused(form, QStringLiteral("rsync")))
            return;
        // The log shows the words as typed, for reading; the Terminal gets the quoted form, so
        // each field stays one shell word.
        log(form.rsyncCommandLine(TransferForm::Words::AsTyped));
        openInTerminal(form.rsyncCommandLine(TransferForm::Words::Quoted));
    });
    connect(sftp, &QPushButton::clicked, this, [this, fields, refused] {
        const TransferForm form = fields.form();
        // An SFTP session needs only a host: no local path is checked.
        if (form.host.isEmpty() || refused(form, QStringLiteral("sftp")))
            return;
        log(form.sftpCommandLine(TransferForm::Words::AsTyped));
        openInTerminal(form.sftpCommandLine(TransferForm::Words::Quoted));
    });
    return page;
}

// Maps the box's buttons onto the four answers; No is both default and escape, so Enter, Esc or
// closing the box keeps the local file.
ScpTransfers::Answer DevOpsSecretsTab::askReplaceLocal(const QString& path, bool more)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("SCP Download"),
                    QStringLiteral("%1 is already here. Replace it with the downloaded copy?")
                        .arg(LogText::escaped(path)),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Plain text, so a path with markup characters is shown as written.
    box.setTextFormat(Qt::PlainText);
    if (more)
        box.setStandardButtons(box.standardButtons() | QMessageBox::YesToAll | QMessageBox::NoToAll);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return ScpTransfers::Answer::Replace;
    case QMessageBox::YesToAll:
        return ScpTransfers::Answer::ReplaceAll;
    case QMessageBox::NoToAll:
        return ScpTransfers::Answer::KeepAll;
    default:
        return ScpTransfers::Answer::Keep;
    }
}

void DevOpsSecretsTab::openInTerminal(const QString& commandLine)
{
    // Only the start of osascript is checked: what the Terminal does with the command afterwards
    // is not reported here.
    if (!ToolRunner::startDetached(QStringLiteral("osascript"),
                                   {QStringLiteral("-e"), ShellQuote::terminalScript(commandLine)}))
        log(QStringLiteral("Could not start osascript."));
}
