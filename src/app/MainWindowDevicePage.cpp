/*
 * Builds and drives the Device Inspector page: a tree of the keys the FIDO manager found, a
 * Refresh button with a hint, and the FIDO2 log. The manager lists keys in the background;
 * pollDevices starts a listing on each tick, refreshDevices asks for one more, and showDevices
 * rebuilds the tree when a listing lands. Each row stores its key's index in the manager's list
 * under the Device column's user role. Every row action reads that index back through deviceAt, so
 * a row left behind by a newer listing finds no key and does nothing. The context menu is built
 * from the profile's action lines and dispatched by label in runDeviceMenuAction.
 */
#include "app/MainWindow.h"
#include "app/StyleManager.h"

#include "app/DeviceConfigDialog.h"
#include "core/LogView.h"
#include "fido/DeviceProfileRegistry.h"
#include "fido/FidoDeviceManager.h"
#include "ui/widgets/HeaderFit.h"
#include "ui/widgets/SectionTitle.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The tree's column indexes, in the same order as the header labels set in
// createDeviceInspectorTab; ColumnCount (nine) is the column count given to the tree.
enum Column {
    DeviceColumn,
    ManufacturerColumn,
    ProfileColumn,
    FirmwareColumn,
    FidoVersionColumn,
    PinColumn,
    PivColumn,
    CredentialsColumn,
    TransportColumn,
    ColumnCount
};

const StyleManager::Tone successColour = StyleManager::Success;
const StyleManager::Tone warningColour = StyleManager::Warning;
const StyleManager::Tone accentColour = StyleManager::Accent;
const StyleManager::Tone mutedColour = StyleManager::Muted;
// The same tone as mutedColour; the PIV cell uses this name for a key without PIV.
const StyleManager::Tone dimColour = StyleManager::Muted;

// colour: a StyleManager::Tone, or -1 for the view's own text colour.
void setCell(QTreeWidgetItem* item, int column, const QString& text, int colour = -1)
{
    item->setText(column, text);
    if (colour >= 0)
        StyleManager::setItemTone(item, column, StyleManager::Tone(colour));
}

void fillRow(QTreeWidgetItem* item, const FidoKeyInfo& key, const DeviceProfile& entry)
{
    setCell(item, DeviceColumn, key.product);
    setCell(item, ManufacturerColumn, key.manufacturer);
    setCell(item, ProfileColumn, entry.name, accentColour);

    // A major version of 0 counts as unknown: 5, 4, 3 shows "5.4.3", but 0, 2, 1 shows "N/A".
    const QString firmware = key.firmwareMajor != 0
        ? QStringLiteral("%1.%2.%3").arg(key.firmwareMajor).arg(key.firmwareMinor).arg(key.firmwarePatch)
        : QStringLiteral("N/A");
    setCell(item, FirmwareColumn, firmware, mutedColour);

    // FIDO_2_1 is shown in the success tone and FIDO_2_1_PRE in the accent tone; any other version
    // string keeps the muted tone.
    StyleManager::Tone versionColour = mutedColour;
    if (key.fidoVersion == QLatin1String("FIDO_2_1"))
        versionColour = successColour;
    else if (key.fidoVersion == QLatin1String("FIDO_2_1_PRE"))
        versionColour = accentColour;
    if (key.notAnswering) {
        // Its answer would have filled this column; the user has to learn
        // why the row says so little.
        setCell(item, FidoVersionColumn, QStringLiteral("Not answering"), warningColour);
        item->setToolTip(FidoVersionColumn, QStringLiteral("The key did not answer in time; it may be "
                                                           "busy, or need to be plugged in again."));
    } else {
        setCell(item, FidoVersionColumn, key.fidoVersion, versionColour);
    }

    setCell(item, PinColumn, key.clientPin ? QStringLiteral("Yes") : QStringLiteral("No"),
            key.clientPin ? successColour : warningColour);
    // A PIV-capable profile shows its toolchain name in capitals instead of "Yes".
    setCell(item, PivColumn, entry.piv ? entry.toolchain.toUpper() : QStringLiteral("No"),
            entry.piv ? successColour : dimColour);
    // A negative count means the key did not report one: 25 shows "25 slots", -1 shows "N/A".
    setCell(item, CredentialsColumn,
            key.remainingCredentials >= 0 ? QStringLiteral("%1 slots").arg(key.remainingCredentials)
                                          : QStringLiteral("N/A"));
    // A key that reports no transports is shown as USB.
    setCell(item, TransportColumn,
            key.transports.isEmpty() ? QStringLiteral("USB") : key.transports.join(QStringLiteral(", ")));
}

// Labels without an action of their own point the user at a page. The pages
// are matched by the first listed word that occurs in the label.
int pageForLabel(const QString& label)
{
    // Order matters because the first word found wins and matching is case-sensitive: "Reset PIV
    // PIN" contains "PIV" before "Reset" is tried, so it leads to the Certificates page, not Code
    // Signing.
    static const struct {
        const char* word;
        int page;
    } words[] = {
        {"Harden", MainWindow::CertificatesPage},   {"CSR", MainWindow::CertificatesPage},
        {"Attestation", MainWindow::CertificatesPage}, {"Import Cert", MainWindow::CertificatesPage},
        {"PIV", MainWindow::CertificatesPage},      {"OATH", MainWindow::DevOpsToolsPage},
        {"OpenPGP", MainWindow::DevOpsToolsPage},   {"OTP", MainWindow::DevOpsToolsPage},
        {"Reset", MainWindow::CodeSigningPage},
    };
    for (const auto& entry : words) {
        if (label.contains(QLatin1String(entry.word)))
            return entry.page;
    }
    // No word matched; the caller then leaves the current tab as it is.
    return -1;
}

} // namespace

QWidget* MainWindow::createDeviceInspectorTab()
{
    // The page is built into the holder already placed in the tab widget, so pageHolders must be
    // filled before this runs.
    auto* page = new QWidget(pageHolders.at(DeviceInspectorPage));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(makeSectionTitle(QStringLiteral("Connected Security Keys"), page));

    deviceTree = new QTreeWidget(page);
    deviceTree->setObjectName(QStringLiteral("deviceTree"));
    deviceTree->setColumnCount(ColumnCount);
    deviceTree->setHeaderLabels({QStringLiteral("Device"), QStringLiteral("Manufacturer"),
                                 QStringLiteral("Profile"), QStringLiteral("Firmware"),
                                 QStringLiteral("FIDO Version"), QStringLiteral("PIN"),
                                 QStringLiteral("PIV"), QStringLiteral("Credentials"),
                                 QStringLiteral("Transport")});
    deviceTree->setAlternatingRowColors(true);
    deviceTree->setRootIsDecorated(false);
    deviceTree->header()->setStretchLastSection(true);
    deviceTree->header()->setSectionResizeMode(QHeaderView::Interactive);
    deviceTree->header()->setDefaultSectionSize(110);
    deviceTree->setColumnWidth(DeviceColumn, 180);
    deviceTree->setColumnWidth(ProfileColumn, 160);
    keepSectionsFitted(deviceTree->header());
    // With a custom policy the tree emits customContextMenuRequested with a viewport position,
    // which onDeviceContextMenu maps to a row.
    deviceTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // A stretch of 3 against the log's 1 gives the tree three quarters of the spare height.
    layout->addWidget(deviceTree, 3);

    connect(deviceTree, &QTreeWidget::itemClicked, this, &MainWindow::onDeviceSelected);
    connect(deviceTree, &QTreeWidget::customContextMenuRequested, this, &MainWindow::onDeviceContextMenu);
    connect(deviceTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (!item)
            return;
        // The row's index is checked against the manager again, because a listing may have
        // replaced the keys since the row was drawn.
        const int index = item->data(DeviceColumn, Qt::UserRole).toInt();
        const FidoKeyInfo* key = fidoManager->deviceAt(index);
        if (!key)
            return;
        showDeviceDetails(index, DeviceProfileRegistry::instance().profileFor(*key));
    });

    auto* row = new QHBoxLayout;
    auto* refreshButton = new QPushButton(QStringLiteral("Refresh"), page);
    connect(refreshButton, &QPushButton::clicked, this, &MainWindow::refreshDevices);
    row->addWidget(refreshButton);
    row->addStretch();
    auto* hint = new QLabel(QStringLiteral("Double-click device for details. Right-click for actions."), page);
    hint->setObjectName(QStringLiteral("warningStatus"));
    row->addWidget(hint);
    layout->addLayout(row);

    // The FIDO2 actions report their progress and outcome here, beside the
    // keys they act on.
    fidoLogView = LogView::createLogView(page);
    fidoLogView->setObjectName(QStringLiteral("fidoLogView"));
    fidoLogView->setPlaceholderText(QStringLiteral("FIDO2 operations will appear here..."));
    layout->addWidget(fidoLogView, 1);

    // The keys the last poll found, when the page is built after it.
    fillDeviceTree();
    return page;
}

int MainWindow::selectedDeviceIndex() const
{
    // Before the page is built there is no tree, so no device counts as selected.
    const QTreeWidgetItem* item = deviceTree ? deviceTree->currentItem() : nullptr;
    return item ? item->data(DeviceColumn, Qt::UserRole).toInt() : -1;
}

void MainWindow::refreshDevices()
{
    // The keys are listed on a thread of their own, so a key that does not
    // answer never holds the window. One listing at a time: a refresh asked
    // for meanwhile (the Refresh button, the end of an operation) runs once
    // it ends, as the running one may have read the keys before the change.
    if (!fidoManager->isEnumerating())
        statusLabel->setText(QStringLiteral("Scanning for security keys..."));
    fidoManager->listAgain();
}

void MainWindow::pollDevices()
{
    // A listing that outlasts the interval (a key that does not answer) is
    // waited for, not stacked up behind.
    if (fidoManager->isEnumerating())
        return;
    fidoManager->enumerateInBackground();
}

void MainWindow::showDevices()
{
    fillDeviceTree();
    // updateStatusBar sets the status text first, so the scanning notice below has to come after
    // it to stay visible.
    updateStatusBar();
    // A refresh asked for while that listing ran has started the next one.
    if (fidoManager->isEnumerating())
        statusLabel->setText(QStringLiteral("Scanning for security keys..."));
}

void MainWindow::fillDeviceTree()
{
    if (!deviceTree)
        return;
    // The selection is kept by position in the list: after a rebuild, the row at the same index is
    // selected again.
    const int previous = selectedDeviceIndex();
    deviceTree->clear();

    const QList<FidoKeyInfo>& keys = fidoManager->devices();
    for (int i = 0; i < keys.size(); ++i) {
        const FidoKeyInfo& key = keys.at(i);
        auto* item = new QTreeWidgetItem(deviceTree);
        fillRow(item, key, DeviceProfileRegistry::instance().profileFor(key));
        // This index is what selectedDeviceIndex, the double-click handler and the context menu
        // read back and pass to deviceAt.
        item->setData(DeviceColumn, Qt::UserRole, i);
        if (i == previous)
            deviceTree->setCurrentItem(item);
    }
}

void MainWindow::onDeviceSelected(QTreeWidgetItem* item, int /*column*/)
{
    if (!item)
        return;
    const FidoKeyInfo* key = fidoManager->deviceAt(item->data(DeviceColumn, Qt::UserRole).toInt());
    if (!key)
        return;
    // For example, a key reporting product "Key A" and manufacturer "Maker" shows "Selected: Key A
    // (Maker)".
    statusLabel->setText(QStringLiteral("Selected: %1 (%2)").arg(key->product, key->manufacturer));
}

void MainWindow::showDeviceDetails(int index, const DeviceProfile& entry)
{
    const FidoKeyInfo* key = fidoManager->deviceAt(index);
    if (!key)
        return;
    // The dialog keeps its own copy of the record: the poll rebuilds the list
    // while it is open.
    DeviceConfigDialog dialog(*key, entry, fidoManager, index, ykman, opensc, this);
    // exec blocks until the dialog closes; the keys are listed again afterwards, because the
    // dialog may have changed the key.
    dialog.exec();
    refreshDevices();
}

void MainWindow::onDeviceContextMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = deviceTree->itemAt(pos);
    if (!item)
        return;
    const int index = item->data(DeviceColumn, Qt::UserRole).toInt();
    const FidoKeyInfo* key = fidoManager->deviceAt(index);
    if (!key)
        return;
    // The actions below work on the current row.
    deviceTree->setCurrentItem(item);
    // A copy, taken before the menu opens: menu.exec runs the event loop, and a poll during it can
    // replace the list the pointer points into.
    const FidoKeyInfo seen = *key;
    const DeviceProfile entry = DeviceProfileRegistry::instance().profileFor(seen);

    QMenu menu(this);
    QMenu* submenu = nullptr;
    QHash<QAction*, QString> labels;
    // Each line is a separator ("---"), the start of a submenu ("SUBMENU:" followed by its title,
    // hence mid(8)), "END_SUBMENU", or an action label. A second SUBMENU line opens a new
    // top-level submenu, because submenus do not nest.
    for (const QString& line : entry.contextMenuActions()) {
        if (line == QLatin1String("---")) {
            menu.addSeparator();
        } else if (line.startsWith(QLatin1String("SUBMENU:"))) {
            submenu = menu.addMenu(line.mid(8));
        } else if (line == QLatin1String("END_SUBMENU")) {
            submenu = nullptr;
        } else {
            const QString label = line.trimmed();
            QAction* action = (submenu ? submenu : &menu)->addAction(label);
            // Only plain actions are mapped, so the map turns the chosen action back into its
            // label, and an entry that opens a submenu is never run.
            labels.insert(action, label);
        }
    }

    QAction* chosen = menu.exec(deviceTree->viewport()->mapToGlobal(pos));
    // The result is null when the menu is closed without a choice.
    if (!chosen || !labels.contains(chosen))
        return;
    // The poll may have rebuilt the list while the menu was open.
    if (!sameKeyAt(index, seen))
        return;
    runDeviceMenuAction(labels.value(chosen), index, seen, entry);
}

void MainWindow::runDeviceMenuAction(const QString& label, int index, const FidoKeyInfo& seen,
                                     const DeviceProfile& entry)
{
    // Labels are matched by their exact text, so they must equal the profile's menu lines after
    // trimming.
    if (label == QLatin1String("Device Details...")) {
        showDeviceDetails(index, entry);
    } else if (label == QLatin1String("Copy Serial Number")) {
        // A FIDO2 key reports no serial number; its AAGUID is what identifies the model.
        QGuiApplication::clipboard()->setText(seen.aaguid);
        // The AAGUID was copied into the clipboard above, though the status text calls it the
        // serial.
        statusLabel->setText(QStringLiteral("Serial copied to clipboard"));
    } else if (label == QLatin1String("Set FIDO2 PIN...")) {
        // These handlers act on the current row, which onDeviceContextMenu made the right-clicked
        // one.
        onSetPin();
    } else if (label == QLatin1String("Change FIDO2 PIN...")) {
        onChangePin();
    } else if (label == QLatin1String("List Credentials...")) {
        onListCredentials();
    } else if (label == QLatin1String("Delete Credential...")) {
        onDeleteCredential();
    } else if (label == QLatin1String("Factory Reset FIDO2...")
               || label == QLatin1String("Reset FIDO2 Applet...")) {
        onResetKey();
    } else if (label == QLatin1String("Sign File with This Key...")) {
        onSignFile();
    } else if (label == QLatin1String("Verify Signature...")) {
        onVerifySignature();
    } else if (label == QLatin1String("View Known Constraints...")) {
        QString text;
        // One "- " line per constraint; a profile with none shows an empty message.
        for (const QString& constraint : entry.constraints)
            text += QStringLiteral("- %1\n").arg(constraint);
        QMessageBox::information(this, QStringLiteral("Known Constraints \u2014 ") + entry.name, text);
    } else {
        statusLabel->setText(label + QStringLiteral(" \u2014 see relevant tab"));
        // A label with no handler of its own is logged as a successful context action and then
        // leads to the page pageForLabel picks.
        logSession(QStringLiteral("Context Action"), seen.product, true, label);
        const int page = pageForLabel(label);
        if (page >= 0 && tabWidget)
            tabWidget->setCurrentIndex(page);
    }
}
