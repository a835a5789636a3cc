// The GPG page: the keyring tree, its fill from gpg's colon listings and its
// context menu.
#include "ui/keys/GpgKeyManagementTab.h"
#include "app/StyleManager.h"

#include "core/ToolRunner.h"
#include "ui/widgets/PageFill.h"
#include "ui/widgets/SectionTitle.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// Why a listing run is not the whole keyring: gpg could not run, was cut off
// at its time-out, or ended with an error after printing what it could.
QString listingFailure(const ToolRunner::Result& result)
{
    // When the runner reports no failure of its own, the exit code becomes the reason: an empty
    // failure with exitCode 2 gives "exited with code 2".
    QString reason = result.failure.isEmpty() ? QStringLiteral("exited with code %1").arg(result.exitCode)
                                              : result.failure;
    // Blank lines are dropped, so only gpg's last non-empty standard-error line is appended,
    // trimmed. With standard error "a\nb\n\n" the reason ends in ": b".
    const QStringList errors = result.stdErrText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!errors.isEmpty())
        reason += QStringLiteral(": ") + errors.last().trimmed();
    // The text reads, for example, "gpg exited with code 2: b", and tellFailure places it inside
    // its parentheses.
    return QStringLiteral("gpg ") + reason;
}

// Where a "Subkey" row keeps its subkey's key ID, by which it is found again
// after a refresh.
constexpr int subkeyRole = Qt::UserRole + 1;

} // namespace

// The page is built as a title, the key tree, a status label and two button rows. The tree is
// never filled here: gpgFill is given fillGpgKeys as its fill, and refreshGpgKeys starts it.
QWidget* GpgKeyManagementTab::buildGpgPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(makeSectionTitle(QStringLiteral("GPG / OpenPGP Keyring"), page));

    gpgKeyTree = new QTreeWidget(page);
    gpgKeyTree->setObjectName(QStringLiteral("gpgKeyTree"));
    gpgKeyTree->setHeaderLabels({QStringLiteral("User ID"), QStringLiteral("Key ID"), QStringLiteral("Algorithm"),
                                 QStringLiteral("Trust"), QStringLiteral("Created"), QStringLiteral("Expires"),
                                 QStringLiteral("Capabilities")});
    gpgKeyTree->setAlternatingRowColors(true);
    gpgKeyTree->setRootIsDecorated(true);
    // Columns keep the widths the user drags them to; only the user ID column starts at a set
    // width.
    gpgKeyTree->header()->setSectionResizeMode(QHeaderView::Interactive);
    gpgKeyTree->setColumnWidth(0, 250);
    // With a custom policy the tree emits customContextMenuRequested with the click in viewport
    // coordinates, which showGpgContextMenu maps to global coordinates for its menu.
    gpgKeyTree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(gpgKeyTree, &QTreeWidget::customContextMenuRequested, this, &GpgKeyManagementTab::showGpgContextMenu);
    layout->addWidget(gpgKeyTree);
    gpgStatus = addStatusLabel(layout);
    // The page fill is handed the tree and the status label. fillGpgKeys runs its gpg listings and
    // its failure messages through it.
    gpgFill = addPageFill(page, gpgKeyTree, gpgStatus);
    gpgFill->setFill([this] { fillGpgKeys(); });

    // Each entry is a label, then nullptr or a name such as "dangerButton", then the member the
    // button calls.
    addButtonRow(layout, {{"Refresh", nullptr, &GpgKeyManagementTab::refreshGpgKeys},
                          {"Generate Key Pair...", nullptr, &GpgKeyManagementTab::generateGpgKey},
                          {"Export Public Key", "secondaryButton", &GpgKeyManagementTab::exportPublicKey},
                          {"Export Secret Key", "dangerButton", &GpgKeyManagementTab::exportSecretKey},
                          {"Sign Key", "secondaryButton", &GpgKeyManagementTab::signKey},
                          {"Delete", "dangerButton", &GpgKeyManagementTab::deleteKey}});
    addButtonRow(layout, {{"Edit Trust", nullptr, &GpgKeyManagementTab::editTrust},
                          {"Revoke Key", "dangerButton", &GpgKeyManagementTab::revokeKey},
                          {"Gen Revocation Cert", "secondaryButton", &GpgKeyManagementTab::generateRevocationCert},
                          {"Import Key", nullptr, &GpgKeyManagementTab::importKey},
                          {"Add Subkey", "secondaryButton", &GpgKeyManagementTab::addSubkey},
                          {"Add UID", "secondaryButton", &GpgKeyManagementTab::addUid}});
    return page;
}

QString GpgKeyManagementTab::runGpg(const QList<QString>& arguments)
{
    // Only standard output comes back, as text. The exit code and standard error are dropped, so
    // callers judge the run by that text alone, for instance an empty export.
    return runGpgTool(arguments, 15000).stdOutText();
}

ToolRunner::Result GpgKeyManagementTab::runGpgTool(const QStringList& arguments, int finishTimeoutMs,
                                                   const QByteArray& script)
{
    ToolRunner::Options options;
    // Every gpg run gets 5 seconds to start. The finish limit and the bytes fed to standard input
    // come from the caller, and gpg is looked up again on each call.
    options.startTimeoutMs = 5000;
    options.finishTimeoutMs = finishTimeoutMs;
    options.standardInput = script;
    return ToolRunner::run(ToolRunner::findTool(QStringLiteral("gpg")), arguments, options);
}

QList<GpgKeyInfo> GpgKeyManagementTab::parseGpgOutput(const QString& text)
{
    return GpgColonListing::parse(text);
}

void GpgKeyManagementTab::refreshGpgKeys()
{
    // The fill is not called directly: gpgFill holds fillGpgKeys as its fill and runs it from
    // here.
    gpgFill->refresh();
}

// The fill runs in three stages. The public listing runs first. The secret listing runs only if
// the public one succeeded. Then both outputs are parsed in a worker and passed to showGpgKeys. A
// failure at either listing stops the chain, and the tree keeps whatever rows it had.
void GpgKeyManagementTab::fillGpgKeys()
{
    ToolRunner::Options options;
    options.startTimeoutMs = 5000;
    // listingTimeoutMs bounds each listing on its own, so the whole fill may take up to twice
    // that.
    options.finishTimeoutMs = listingTimeoutMs;
    const QString gpg = ToolRunner::findTool(QStringLiteral("gpg"));
    // A listing cut off at its time-out reads as a smaller keyring: keep the
    // keys shown before rather than present a part as the whole.
    const auto tellFailure = [this](const ToolRunner::Result& failed) {
        // The second half depends on whether an earlier fill left rows, for example "GPG: keyring
        // listing failed (gpg exited with code 2: b); no keys are shown."
        gpgFill->tell(QStringLiteral("GPG: keyring listing failed (%1); %2")
                          .arg(listingFailure(failed),
                               gpgKeyTree->topLevelItemCount() > 0
                                   ? QStringLiteral("the keys shown are from the previous listing.")
                                   : QStringLiteral("no keys are shown.")));
    };
    // The gpg path, the options and tellFailure are captured by value, so the nested secret
    // listing reuses them after this function has returned.
    gpgFill->run(gpg, {QStringLiteral("--list-keys"), QStringLiteral("--with-colons")}, options,
                 [this, gpg, options, tellFailure](const ToolRunner::Result& publicRun) {
                     if (!publicRun.succeeded()) {
                         tellFailure(publicRun);
                         return;
                     }
                     // publicRun is kept by value until the secret listing ends, because both
                     // outputs are parsed together.
                     gpgFill->run(gpg, {QStringLiteral("--list-secret-keys"), QStringLiteral("--with-colons")},
                                  options, [this, publicRun, tellFailure](const ToolRunner::Result& secretRun) {
                                      if (!secretRun.succeeded()) {
                                          tellFailure(secretRun);
                                          return;
                                      }
                                      // A large keyring takes a while to read, too.
                                      using Keyrings = std::pair<QList<GpgKeyInfo>, QList<GpgKeyInfo>>;
                                      // Only the two raw output byte arrays go to the worker,
                                      // copied into the lambda. The second lambda receives the
                                      // parsed pair and hands it to showGpgKeys.
                                      gpgFill->inWorker<Keyrings>(
                                          [publicOut = publicRun.stdOut, secretOut = secretRun.stdOut] {
                                              return Keyrings{GpgColonListing::parse(QString::fromUtf8(publicOut)),
                                                              GpgColonListing::parse(QString::fromUtf8(secretOut))};
                                          },
                                          [this](Keyrings keys) { showGpgKeys(keys.first, keys.second); });
                                  });
                 });
}

void GpgKeyManagementTab::showGpgKeys(const QList<GpgKeyInfo>& publicKeys, const QList<GpgKeyInfo>& secretKeys)
{
    // The key the user chose stays chosen, by its fingerprint: the refresh
    // after an operation must not leave the next button with no key to act
    // on, nor put another key in its row.
    QString keptFingerprint, keptSubkey;
    // The fingerprint is always read from the top-level row. Subkey rows carry only subkeyRole
    // data, never Qt::UserRole.
    if (const QTreeWidgetItem* current = gpgKeyTree->currentItem()) {
        const QTreeWidgetItem* top = current->parent() ? current->parent() : current;
        keptFingerprint = top->data(0, Qt::UserRole).toString();
        if (current->parent())
            keptSubkey = current->data(0, subkeyRole).toString();
    }
    // clear() deletes every item, so current and top are dangling from here on. Their values were
    // copied into the two strings first.
    gpgKeyTree->clear();
    // A fill that got this far tells the page an empty message, in place of any failure told
    // before.
    gpgFill->tell(QString());

    // Secret keys only mark public rows. A secret key whose fingerprint is missing from the public
    // listing gets no row.
    QSet<QString> secretFingerprints;
    for (const GpgKeyInfo& key : secretKeys)
        secretFingerprints.insert(key.fingerprint);

    // Rows are filled before they join the tree: one insertion for all of
    // them, rather than a model update per cell.
    QList<QTreeWidgetItem*> rows;
    rows.reserve(publicKeys.size());
    for (const GpgKeyInfo& key : publicKeys) {
        auto* row = new QTreeWidgetItem;
        rows.append(row);
        row->setText(0, key.userId);
        row->setText(1, GpgColonListing::shortId(key.keyId));
        row->setText(2, key.algorithm);
        row->setText(3, key.trust);
        row->setText(4, key.created);
        row->setText(5, key.expires.isEmpty() ? QStringLiteral("Never") : key.expires);
        row->setText(6, key.capabilities.join(QStringLiteral(", ")));
        row->setData(0, Qt::UserRole, key.fingerprint);
        // A key whose secret part is here shows its user ID in the success tone.
        if (secretFingerprints.contains(key.fingerprint))
            StyleManager::setItemTone(row, 0, StyleManager::Success);
        // Expired is checked first, so a key that is both expired and revoked shows the Danger
        // tone on its trust column.
        if (key.expired)
            StyleManager::setItemTone(row, 3, StyleManager::Danger);
        else if (key.revoked)
            StyleManager::setItemTone(row, 3, StyleManager::Warning);
        for (const QString& subkey : key.subkeys) {
            // Passing the row as parent makes the child owned by it. The full subkey ID goes under
            // subkeyRole, and only the short form is shown.
            auto* child = new QTreeWidgetItem(row);
            child->setText(0, QStringLiteral("Subkey"));
            child->setText(1, GpgColonListing::shortId(subkey));
            child->setData(0, subkeyRole, subkey);
            StyleManager::setItemTone(child, 0, StyleManager::Muted);
        }
    }
    // Rows are added in the order of the public listing.
    gpgKeyTree->addTopLevelItems(rows);
    // Only the first row whose fingerprint matches is chosen. If the kept subkey is among its
    // children, that child is chosen and the row expanded. Otherwise the key's own row is chosen,
    // for instance when the subkey vanished in the refresh. If no row matches, nothing is made
    // current.
    for (QTreeWidgetItem* row : std::as_const(rows)) {
        if (keptFingerprint.isEmpty() || row->data(0, Qt::UserRole).toString() != keptFingerprint)
            continue;
        QTreeWidgetItem* kept = row;
        // The loop does not run when the chosen row was a top-level row, because keptSubkey is
        // then empty.
        for (int c = 0; c < row->childCount() && !keptSubkey.isEmpty(); ++c) {
            if (row->child(c)->data(0, subkeyRole).toString() == keptSubkey) {
                kept = row->child(c);
                row->setExpanded(true);
                break;
            }
        }
        gpgKeyTree->setCurrentItem(kept);
        break;
    }
    // For example, "GPG: 3 public keys, 1 secret keys". Both counts come from the parsed listings,
    // not from the rows.
    log(QStringLiteral("GPG: %1 public keys, %2 secret keys").arg(publicKeys.size()).arg(secretKeys.size()));
}

void GpgKeyManagementTab::showGpgContextMenu(const QPoint& position)
{
    // A click on empty space finds no item, and no menu opens.
    QTreeWidgetItem* item = gpgKeyTree->itemAt(position);
    if (!item)
        return;
    const QString fingerprint = item->data(0, Qt::UserRole).toString();
    // Subkey rows hold no fingerprint under Qt::UserRole, so they open no menu.
    if (fingerprint.isEmpty())
        return;
    // Copy Key ID copies the short ID shown in column 1, not the full fingerprint.
    const QString shownKeyId = item->text(1);

    QMenu menu(this);
    // Only the copy entries act on the clicked row; the operations take the
    // tree's current row, as their buttons do.
    menu.addAction(QStringLiteral("Copy Fingerprint"), this,
                   [fingerprint] { QApplication::clipboard()->setText(fingerprint); });
    menu.addAction(QStringLiteral("Copy Key ID"), this,
                   [shownKeyId] { QApplication::clipboard()->setText(shownKeyId); });
    menu.addSeparator();
    // Each operation is a member connected to its action's triggered signal. With this as the
    // context object, the connection goes when the tab does.
    const auto addOperation = [this](QMenu* into, const QString& text, Operation operation) {
        connect(into->addAction(text), &QAction::triggered, this, operation);
    };
    QMenu* exportMenu = menu.addMenu(QStringLiteral("Export"));
    addOperation(exportMenu, QStringLiteral("Export Public Key..."), &GpgKeyManagementTab::exportPublicKey);
    addOperation(exportMenu, QStringLiteral("Export Secret Key..."), &GpgKeyManagementTab::exportSecretKey);
    QMenu* trustMenu = menu.addMenu(QStringLiteral("Trust"));
    addOperation(trustMenu, QStringLiteral("Edit Owner Trust..."), &GpgKeyManagementTab::editTrust);
    addOperation(trustMenu, QStringLiteral("Sign Key..."), &GpgKeyManagementTab::signKey);
    QMenu* modifyMenu = menu.addMenu(QStringLiteral("Modify"));
    addOperation(modifyMenu, QStringLiteral("Add Subkey..."), &GpgKeyManagementTab::addSubkey);
    addOperation(modifyMenu, QStringLiteral("Add UID..."), &GpgKeyManagementTab::addUid);
    menu.addSeparator();
    addOperation(&menu, QStringLiteral("Generate Revocation Cert..."),
                 &GpgKeyManagementTab::generateRevocationCert);
    QMenu* dangerMenu = menu.addMenu(QStringLiteral("Danger Zone"));
    addOperation(dangerMenu, QStringLiteral("Revoke Key..."), &GpgKeyManagementTab::revokeKey);
    addOperation(dangerMenu, QStringLiteral("Delete Key..."), &GpgKeyManagementTab::deleteKey);
    // exec() blocks until an entry is chosen or the menu is dismissed. The menu lives on the stack
    // and is destroyed on return, after the chosen action has run.
    menu.exec(gpgKeyTree->viewport()->mapToGlobal(position));
}
