/*
 * Shows the stored remote sites as a tree grouped by label, with a details pane, and launches ssh,
 * sftp or rsync in a terminal or starts an scp upload. Sites are read in the background through
 * PageFill: the store's reader runs in a worker, showSites takes its result into m_sites, and
 * every tree row keeps its m_sites index. The add, edit, remove and duplicate actions change
 * m_sites, then saveAndReload writes the list and reads it back, so the tree always ends up
 * showing the file. All action buttons stay off while a read runs. A store that cannot be
 * decrypted or parsed is set aside once per dialog, and the user is told where it went.
 */
#include "ui/remote/SiteManagerDialog.h"
#include "app/StyleManager.h"

#include "app/SshTarget.h"
#include "config/UserProfile.h"
#include "core/LogText.h"
#include "core/ShellQuote.h"
#include "core/ToolRunner.h"
#include "ui/remote/ScpTransfers.h"
#include "ui/widgets/PageFill.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The encrypted site file under the user's configuration directory; loadProfiles builds a separate
// store on the same path and key, so both read one file.
QString sitesPath()
{
    return UserProfile::configDir() + QStringLiteral("/sites.enc");
}

// Bound to this machine and login; stored files depend on the exact tag.
QByteArray siteKey()
{
    // Hex-encoded, so the store is handed the machine key as printable text.
    return EncryptedFile::machineKey(QStringLiteral("Lanthorn-Quays-v4")).toHex();
}

// The user@hostname form handed to ssh, sftp, scp and rsync; an empty user gives a text starting
// with '@'.
QString address(const SiteProfile& site)
{
    return site.user + QLatin1Char('@') + site.hostname;
}

QString details(const SiteProfile& site)
{
    // The arguments fill %1 to %13 in the order of the labels; port and keep-alive are numbers
    // turned into text, and compression is shown as yes or no.
    return QStringLiteral("Name:       %1\nGroup:      %2\nHost:       %3\nUser:       %4\nPort:       %5\n"
                          "Auth:       %6\nKey:        %7\nRemote Dir: %8\nLocal Dir:  %9\nProtocol:   %10\n"
                          "Keep-Alive: %11s\nCompress:   %12\nNotes:      %13")
        .arg(site.name, site.group, site.hostname, site.user, QString::number(site.port), site.auth, site.keyPath,
             site.remoteDir, site.localDir, site.protocol, QString::number(site.keepAlive),
             site.compression ? QStringLiteral("yes") : QStringLiteral("no"), site.notes);
}

// Adds a push button to row and sets an object name only when one is passed; callers keep the
// returned pointer to connect it.
QPushButton* button(const QString& text, const char* objectName, QHBoxLayout* row)
{
    auto* b = new QPushButton(text);
    if (objectName)
        b->setObjectName(QLatin1String(objectName));
    row->addWidget(b);
    return b;
}

} // namespace

// The store opens the same path and key that loadProfiles uses; the tree stays empty here and is
// filled by the PageFill set up below.
SiteManagerDialog::SiteManagerDialog(QWidget* parent)
    : QDialog(parent)
    , store(sitesPath(), siteKey())
{
    setWindowTitle(QString::fromUtf8("Site Manager \u2014 Ostrevan Tessaril"));
    setMinimumSize(800, 500);
    resize(900, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);

    auto* intro = new QLabel(QStringLiteral("Manage remote server profiles for SSH, SFTP, SCP, and Rsync. "
                                            "Sites stored encrypted at ~/Ostrevan/OstrevanTessaril/sites.enc"));
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("font-size: 12px;"));
    StyleManager::setTone(intro, StyleManager::Muted);
    intro->setMaximumHeight(36);
    layout->addWidget(intro);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(4);
    // Column 0 holds, under Qt::UserRole, the row's index in m_sites, or -1 for a group row;
    // selectedIndex and the details pane read it back.
    m_tree = new QTreeWidget;
    m_tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Host"), QStringLiteral("User"),
                             QStringLiteral("Port"), QStringLiteral("Auth"), QStringLiteral("Protocol")});
    m_tree->setAlternatingRowColors(true);
    m_tree->setRootIsDecorated(true);
    m_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_tree->setColumnWidth(0, 160);
    leftLayout->addWidget(m_tree);
    auto* status = new QLabel;
    status->setObjectName(QStringLiteral("warningStatus"));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);   // it quotes the tool
    status->hide();
    leftLayout->addWidget(status);
    // The store is read through openssl, which may take its time or never
    // answer: the dialog is up at once and the list fills when it has.
    sitesFill = new PageFill(left, m_tree, status);
    // updateButtons runs when a fill begins and again through the filled signal, so the buttons
    // follow the read; the reader carries its own copies of path, key and time-outs, and showSites
    // gets the Reading once the worker answers.
    sitesFill->setFill([this] {
        updateButtons();
        sitesFill->inWorker<SiteStore::Reading>(store.reader(),
                                                [this](SiteStore::Reading reading) { showSites(reading); });
    });
    connect(sitesFill, &PageFill::filled, this, &SiteManagerDialog::updateButtons);

    auto* editRow = new QHBoxLayout;
    using Slot = void (SiteManagerDialog::*)();
    // Every edit button goes into editButtons so that updateButtons can switch all four together;
    // Slot lets one helper connect any of the no-argument slots.
    const auto addEdit = [this, editRow](const QString& text, const char* objectName, Slot slot) {
        QPushButton* edit = button(text, objectName, editRow);
        connect(edit, &QPushButton::clicked, this, slot);
        editButtons << edit;
    };
    addEdit(QStringLiteral("Add Site..."), nullptr, &SiteManagerDialog::addSite);
    addEdit(QStringLiteral("Edit..."), "secondaryButton", &SiteManagerDialog::editSite);
    addEdit(QStringLiteral("Remove"), "dangerButton", &SiteManagerDialog::removeSite);
    addEdit(QStringLiteral("Duplicate"), "secondaryButton", &SiteManagerDialog::duplicateSite);
    leftLayout->addLayout(editRow);

    auto* connectRow = new QHBoxLayout;
    QPushButton* ssh = button(QStringLiteral("SSH"), nullptr, connectRow);
    // Only while enabled: a disabled SSH button must look like its neighbours.
    ssh->setStyleSheet(QStringLiteral("QPushButton:enabled { background-color: %1; font-weight: 600; }")
                           .arg(StyleManager::color(StyleManager::Action).name()));
    connect(ssh, &QPushButton::clicked, this, &SiteManagerDialog::connectSsh);
    QPushButton* sftp = button(QStringLiteral("SFTP"), nullptr, connectRow);
    connect(sftp, &QPushButton::clicked, this, &SiteManagerDialog::connectSftp);
    QPushButton* scp = button(QStringLiteral("SCP"), "secondaryButton", connectRow);
    connect(scp, &QPushButton::clicked, this, &SiteManagerDialog::connectScp);
    QPushButton* rsync = button(QStringLiteral("Rsync"), "secondaryButton", connectRow);
    connect(rsync, &QPushButton::clicked, this, &SiteManagerDialog::connectRsync);
    // Kept apart from the edit buttons, because these also need a site row to be selected.
    connectButtons = {ssh, sftp, scp, rsync};
    // Each selection change re-checks the connect buttons, since a group row or no row must leave
    // them disabled.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &SiteManagerDialog::updateButtons);
    connectRow->addStretch();
    leftLayout->addLayout(connectRow);
    transferStatus = new QLabel;
    transferStatus->setObjectName(QStringLiteral("transferStatus"));
    transferStatus->setWordWrap(true);
    transferStatus->setTextFormat(Qt::PlainText);   // it quotes scp
    transferStatus->hide();
    leftLayout->addWidget(transferStatus);

    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Site Details"));
    title->setObjectName(QStringLiteral("sectionTitle"));
    rightLayout->addWidget(title);
    auto* detailsView = new QTextEdit;
    detailsView->setReadOnly(true);
    detailsView->setPlaceholderText(QStringLiteral("Select a site to view details..."));
    rightLayout->addWidget(detailsView);

    // A group row or a cleared selection leaves the previous text in place, and an index outside
    // m_sites is ignored rather than read.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this, detailsView](QTreeWidgetItem* current) {
        if (!current)
            return;
        const int index = current->data(0, Qt::UserRole).toInt();
        if (index < 0 || index >= m_sites.size())
            return;
        detailsView->setPlainText(details(m_sites.at(index)));
    });

    splitter->addWidget(left);
    splitter->addWidget(right);
    // The tree side and the details side share extra width at 3 to 2.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Sets the starting state before any read has run.
    updateButtons();
}

SiteManagerDialog::~SiteManagerDialog() = default;

// Reads synchronously on the caller's thread with a store of its own, sharing nothing with an open
// dialog; a missing file gives an empty list.
QList<SiteProfile> SiteManagerDialog::loadProfiles()
{
    SiteStore reader(sitesPath(), siteKey());
    return reader.load();
}

void SiteManagerDialog::loadSites()
{
    // Starts a fresh background read through the fill set up in the constructor.
    sitesFill->refresh();
}

// Nothing acts while the list is being read: a change saved then would
// write the list as it was before the read over the store.
void SiteManagerDialog::updateButtons()
{
    // Ready only once a fill has started and is no longer running.
    const bool ready = sitesFill->hasStarted() && !sitesFill->isFilling();
    for (QPushButton* edit : std::as_const(editButtons))
        edit->setEnabled(ready);
    // Connecting needs a site: a group row or no row leaves them disabled.
    for (QPushButton* connectButton : std::as_const(connectButtons))
        connectButton->setEnabled(ready && selectedIndex() >= 0);
}

void SiteManagerDialog::showSites(const SiteStore::Reading& reading)
{
    // The tree is rebuilt from nothing. take also records in the store whether the file was read,
    // missing or unreadable, and later saves depend on that record.
    m_tree->clear();
    m_sites = store.take(reading);
    // One group row per distinct label, created where the label first appears; for example, sites
    // labelled A, B, A give row A holding two sites, then row B. Sites with an empty group sit at
    // the top level.
    QHash<QString, QTreeWidgetItem*> groups;
    for (int index = 0; index < m_sites.size(); ++index) {
        const SiteProfile& site = m_sites.at(index);
        QTreeWidgetItem* parent = nullptr;
        if (!site.group.isEmpty()) {
            parent = groups.value(site.group);
            if (!parent) {
                parent = new QTreeWidgetItem(m_tree, {site.group});
                // -1 marks a group row, so selectedIndex and the details pane treat it as no site.
                parent->setData(0, Qt::UserRole, -1);
                parent->setExpanded(true);
                groups.insert(site.group, parent);
            }
        }
        const QStringList columns{site.name, site.hostname, site.user, QString::number(site.port), site.auth,
                                  site.protocol};
        auto* row = parent ? new QTreeWidgetItem(parent, columns) : new QTreeWidgetItem(m_tree, columns);
        // The row keeps its position in m_sites rather than its place in the tree, because
        // grouping reorders the rows.
        row->setData(0, Qt::UserRole, index);
        if (!site.color.isEmpty())
            row->setForeground(0, QColor::fromString(site.color));
    }
    // An unreadable file is set aside once per dialog, and its reason goes into the message box,
    // so the status line is cleared.
    if (store.isUnreadable()) {
        sitesFill->tell(QString());
        if (!toldUnreadable)
            setAsideUnreadable();
    } else if (!reading.failure.isEmpty()) {
        sitesFill->tell(QStringLiteral("Your stored sites could not be read: %1. The file is left as it is, and "
                                       "changes to the list are not saved while it cannot be read.")
                            .arg(LogText::escaped(reading.failure)));
    } else {
        sitesFill->tell(QString());
    }
}

void SiteManagerDialog::setAsideUnreadable()
{
    toldUnreadable = true;
    // Read before setAside, which clears the reason when the move succeeds.
    const QString why = store.unreadableReason();
    QString movedTo;
    // On success the store counts the file as absent, so the next save creates a new one; on
    // failure it keeps refusing saves while the file exists.
    const QString failure = store.setAside(&movedTo);
    // Only OK is offered: nothing here may write over the stored file.
    if (failure.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Site Manager"),
                             QStringLiteral("Your stored sites could not be read: %1.\n\n"
                                            "The file was moved aside unchanged, and nothing will write over it:\n"
                                            "%2\n\n"
                                            "The site list starts empty; sites you add are saved in a new "
                                            "sites.enc.")
                                 .arg(why, movedTo));
    } else {
        QMessageBox::warning(this, QStringLiteral("Site Manager"),
                             QStringLiteral("Your stored sites could not be read: %1.\n\n"
                                            "The file could not be moved aside (%2), so it stays as it is at:\n"
                                            "%3\n\n"
                                            "Nothing will write over it: changes to the site list are not saved "
                                            "while it is there.")
                                 .arg(why, failure, store.path()));
    }
}

// SshTarget decides; an empty refusal means user and host are accepted and no message is shown.
bool SiteManagerDialog::refusedTarget(const QString& user, const QString& host, const QString& title)
{
    SshTarget target;
    target.user = user;
    target.host = host;
    const QString refusal = target.refusal();
    if (refusal.isEmpty())
        return false;
    QMessageBox::warning(this, title, refusal);
    return true;
}

QString SiteManagerDialog::saveSites()
{
    return store.save(m_sites);
}

void SiteManagerDialog::saveAndReload(const QString& title, const QString& notSaved)
{
    // Empty on success. The store refuses here when the file exists but was not read.
    const QString failure = saveSites();
    // Read back from the file, in the background like any read.
    loadSites();
    if (failure.isEmpty())
        return;
    // Names and the tool's words are shown as they are, never as markup.
    QMessageBox box(QMessageBox::Warning, title, QStringLiteral("%1: %2.").arg(notSaved, LogText::escaped(failure)),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int SiteManagerDialog::selectedIndex() const
{
    const QTreeWidgetItem* current = m_tree->currentItem();
    if (!current)
        return -1;
    const int index = current->data(0, Qt::UserRole).toInt();
    // A row whose index no longer fits the list counts as no selection.
    return index >= 0 && index < m_sites.size() ? index : -1;
}

int SiteManagerDialog::findAgain(int index, const SiteProfile& site, const QString& title)
{
    // Fast path: the same index still holds an equal site. Otherwise the first equal site anywhere
    // is taken; for example, if an earlier site was removed during the question, this one moved
    // from 3 to 2.
    if (index >= 0 && index < m_sites.size() && m_sites.at(index) == site)
        return index;
    const int moved = int(m_sites.indexOf(site));
    if (moved >= 0)
        return moved;
    QMessageBox box(QMessageBox::Warning, title,
                    QStringLiteral("The site \"%1\" was changed or removed while the question was open, so "
                                   "nothing was done. The list shows the stored sites as they are now.")
                        .arg(LogText::escaped(site.name)),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return -1;
}

SiteProfile SiteManagerDialog::selectedProfile() const
{
    const int index = selectedIndex();
    // An empty SiteProfile stands for no selection; callers test its empty name.
    return index >= 0 ? m_sites.at(index) : SiteProfile();
}

void SiteManagerDialog::addSite()
{
    const QString title = QStringLiteral("Add Site");
    bool ok = false;
    // Cancel at any prompt ends the addition with nothing saved. Name and host must be non-empty,
    // while the group may be left empty to put the site at the top level.
    const QString name = QInputDialog::getText(this, title, QStringLiteral("Site name:"), QLineEdit::Normal,
                                               QString(), &ok);
    if (!ok || name.isEmpty())
        return;
    const QString group = QInputDialog::getText(this, title, QStringLiteral("Group (e.g., AWS, Office, Personal):"),
                                                QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    const QString host = QInputDialog::getText(this, title, QStringLiteral("Hostname / IP:"), QLineEdit::Normal,
                                               QString(), &ok);
    if (!ok || host.isEmpty())
        return;
    const QString user = QInputDialog::getText(this, title, QStringLiteral("Username:"), QLineEdit::Normal,
                                               qEnvironmentVariable("USER"), &ok);
    if (!ok || refusedTarget(user, host, title))
        return;
    const QString method = QInputDialog::getItem(
        this, title, QStringLiteral("Authentication:"),
        {QStringLiteral("key"), QStringLiteral("password"), QStringLiteral("touch (YubiKey)"), QStringLiteral("agent")},
        0, false, &ok);
    if (!ok)
        return;

    SiteProfile site;
    site.name = name;
    site.group = group;
    site.hostname = host;
    site.user = user;
    // Only the first word of the choice is stored, so the touch entry is saved as "touch".
    site.auth = method.section(QLatin1Char(' '), 0, 0);
    site.protocol = QStringLiteral("ssh");
    if (site.auth == QLatin1String("key")) {
        // Key candidates are files in ~/.ssh whose names start with id_, sorted by name ignoring
        // case, with .pub files dropped. If none is found, or the choice is cancelled, the site is
        // saved without a key path.
        QStringList keys = QDir(QDir::homePath() + QStringLiteral("/.ssh"))
                               .entryList({QStringLiteral("id_*")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        keys.removeIf([](const QString& file) { return file.endsWith(QLatin1String(".pub")); });
        if (!keys.isEmpty()) {
            const QString key = QInputDialog::getItem(this, title, QStringLiteral("SSH Key:"), keys, 0, false, &ok);
            if (ok)
                site.keyPath = QStringLiteral("~/.ssh/") + key;
        }
    }
    const QString colour = QInputDialog::getItem(
        this, title, QStringLiteral("Tab color:"),
        {QStringLiteral("Default"), QStringLiteral("Green (#22c55e)"), QStringLiteral("Blue (#0ea5e9)"),
         QStringLiteral("Amber (#f59e0b)"), QStringLiteral("Red (#dc2626)"), QStringLiteral("Purple (#8b5cf6)")},
        0, false, &ok);
    // The hex code is taken from between the brackets. For "Blue (#0ea5e9)", '(' is at 5 and ')'
    // at 13, so mid(6, 7) gives "#0ea5e9". Default has no '#', so it leaves color empty, and so
    // does a cancel.
    if (ok && colour.contains(QLatin1Char('#'))) {
        const qsizetype open = colour.indexOf(QLatin1Char('('));
        site.color = colour.mid(open + 1, colour.indexOf(QLatin1Char(')')) - open - 1);
    }

    // Appended to the in-memory list first; saveAndReload then writes it and reads the file back.
    m_sites.append(site);
    saveAndReload(title, QStringLiteral("The new site \"%1\" was not saved").arg(LogText::escaped(name)));
}

void SiteManagerDialog::editSite()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    // A copy taken before the prompts. A reload while they are open may replace m_sites, and
    // findAgain looks for this copy afterwards.
    const SiteProfile site = m_sites.at(index);
    const QString title = QStringLiteral("Edit: ") + site.name;
    bool ok = false;
    const QString host = QInputDialog::getText(this, title, QStringLiteral("Hostname:"), QLineEdit::Normal,
                                               site.hostname, &ok);
    if (!ok)
        return;
    const QString user = QInputDialog::getText(this, title, QStringLiteral("User:"), QLineEdit::Normal, site.user,
                                               &ok);
    if (!ok || refusedTarget(user, host, title))
        return;
    const int at = findAgain(index, site, title);
    if (at < 0)
        return;
    // Only host and user change; every other field keeps its stored value.
    m_sites[at].hostname = host;
    m_sites[at].user = user;
    saveAndReload(title, QStringLiteral("The changes to \"%1\" were not saved").arg(LogText::escaped(site.name)));
}

void SiteManagerDialog::removeSite()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    const SiteProfile site = m_sites.at(index);
    const QString title = QStringLiteral("Remove Site");
    // Return, or a key meant for something else, keeps the site.
    const auto answer = QMessageBox::question(this, title,
                                              QStringLiteral("Remove '") + site.name + QStringLiteral("'?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const int at = findAgain(index, site, title);
    if (at < 0)
        return;
    // Removes at the index found again, not at the one selected before the question.
    m_sites.removeAt(at);
    saveAndReload(title, QStringLiteral("The removal of \"%1\" was not saved, so the site is still stored")
                             .arg(LogText::escaped(site.name)));
}

void SiteManagerDialog::duplicateSite()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    const QString name = m_sites.at(index).name;
    // The copy keeps every field except the name, which gains " (copy)". It is appended, so it
    // shows last within its group or at the top level.
    SiteProfile copy = m_sites.at(index);
    copy.name += QStringLiteral(" (copy)");
    m_sites.append(copy);
    saveAndReload(QStringLiteral("Duplicate Site"),
                  QStringLiteral("The copy of \"%1\" was not saved").arg(LogText::escaped(name)));
}

void SiteManagerDialog::reportNotStarted(const QString& program)
{
    QMessageBox::warning(this, QStringLiteral("Site Manager"), QStringLiteral("Could not start %1.").arg(program));
}

void SiteManagerDialog::openInTerminal(const QString& commandLine)
{
    // osascript runs the script ShellQuote::terminalScript builds around the command line; a false
    // return from startDetached means the process did not start.
    if (!ToolRunner::startDetached(QStringLiteral("osascript"),
                                   {QStringLiteral("-e"), ShellQuote::terminalScript(commandLine)}))
        reportNotStarted(QStringLiteral("osascript"));
}

void SiteManagerDialog::connectSsh()
{
    const SiteProfile site = selectedProfile();
    // An empty name means no site is selected; the stored user and host are checked again before
    // any command is built from them.
    if (site.name.isEmpty() || refusedTarget(site.user, site.hostname, QStringLiteral("Site Manager")))
        return;
    QString command = QStringLiteral("ssh");
    if (!site.keyPath.isEmpty())
        command += QStringLiteral(" -i ") + ShellQuote::word(site.keyPath);
    if (site.port != 22)
        command += QStringLiteral(" -p ") + QString::number(site.port);
    command += QLatin1Char(' ') + ShellQuote::word(address(site));
    openInTerminal(command);
    // Emitted once the terminal launch has been attempted.
    Q_EMIT connectRequested(site, QStringLiteral("ssh"));
}

void SiteManagerDialog::connectSftp()
{
    const SiteProfile site = selectedProfile();
    if (site.name.isEmpty() || refusedTarget(site.user, site.hostname, QStringLiteral("Site Manager")))
        return;
    QString command = QStringLiteral("sftp");
    // sftp takes the port as -P, unlike ssh's -p.
    if (site.port != 22)
        command += QStringLiteral(" -P ") + QString::number(site.port);
    command += QLatin1Char(' ') + ShellQuote::word(address(site));
    openInTerminal(command);
    Q_EMIT connectRequested(site, QStringLiteral("sftp"));
}

void SiteManagerDialog::connectScp()
{
    const SiteProfile site = selectedProfile();
    if (site.name.isEmpty() || refusedTarget(site.user, site.hostname, QStringLiteral("Site Manager")))
        return;
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Select Local File to Copy"));
    if (file.isEmpty())
        return;
    // The upload may outlast the dialog: it runs under the window that
    // opened it. Its end is told under the connect buttons while the dialog
    // is open, else in a message over that window.
    QWidget* opener = parentWidget();
    auto* transfer = new ScpTransfers(opener ? static_cast<QObject*>(opener) : this);
    const QString target = address(site) + QLatin1Char(':') + site.remoteDir;
    // The index this upload's line will have. The callback writes the outcome over that line,
    // which stays valid because transferLines only grows.
    const qsizetype line = transferLines.size();
    transferLines << QString::fromUtf8("scp: uploading %1 to %2…").arg(file, target);
    showTransfers(StyleManager::Muted);
    // These QPointers become null if the dialog or the opener is destroyed before the upload ends,
    // and the callback checks them before use.
    const QPointer<SiteManagerDialog> dialog(this);
    const QPointer<QWidget> shownOver(opener);
    // The port is always passed as -P. The target is user@host:remoteDir, so an empty remote
    // directory leaves just user@host:.
    transfer->upload({QStringLiteral("-P"), QString::number(site.port)}, file, target,
                     [transfer, dialog, shownOver, line](bool ok, const QString& told) {
                         // deleteLater postpones the deletion until control is back in the event
                         // loop, after this callback has returned.
                         transfer->deleteLater();
                         // A hidden dialog still exists, but no one sees its status line, so the
                         // outcome goes to a message box instead.
                         if (dialog && dialog->isVisible()) {
                             dialog->transferLines[line] = told;
                             dialog->showTransfers(ok ? StyleManager::Success : StyleManager::Danger);
                             return;
                         }
                         // The box is non-modal and deletes itself on close; if the opener has
                         // gone, shownOver is null and the box has no parent.
                         auto* box = new QMessageBox(ok ? QMessageBox::Information : QMessageBox::Warning,
                                                     QStringLiteral("Site Manager"), LogText::escaped(told),
                                                     QMessageBox::Ok, shownOver);
                         box->setTextFormat(Qt::PlainText);
                         box->setAttribute(Qt::WA_DeleteOnClose);
                         box->open();
                     });
    // Emitted as soon as the upload starts, before its outcome is known.
    Q_EMIT connectRequested(site, QStringLiteral("scp"));
}

// The tone covers the whole label, so it follows the latest event: a failed upload after two good
// ones shows all three lines in the danger tone.
void SiteManagerDialog::showTransfers(int tone)
{
    QStringList shown;
    for (const QString& line : std::as_const(transferLines))
        shown << LogText::escaped(line);
    transferStatus->setText(shown.join(QLatin1Char('\n')));
    StyleManager::setTone(transferStatus, StyleManager::Tone(tone));
    transferStatus->show();
}

void SiteManagerDialog::connectRsync()
{
    const SiteProfile site = selectedProfile();
    if (site.name.isEmpty() || refusedTarget(site.user, site.hostname, QStringLiteral("Site Manager")))
        return;
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Local Directory"));
    if (dir.isEmpty())
        return;
    // The "/" after the directory copies its contents, not the folder itself.
    openInTerminal(QStringLiteral("rsync -avz --progress -e 'ssh -p %1' %2/ %3")
                       .arg(QString::number(site.port), ShellQuote::word(dir),
                            ShellQuote::word(address(site) + QLatin1Char(':') + site.remoteDir)));
    Q_EMIT connectRequested(site, QStringLiteral("rsync"));
}
