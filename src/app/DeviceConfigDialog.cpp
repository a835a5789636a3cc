/*
 * Builds the dialog for one connected key: a header with the product and the catalogue profile's
 * name, a tab widget whose pages follow the profile's fido2 and piv flags and its constraint list,
 * a fixed-height log view, and a Close button. The info page is a two-column tree of expanded
 * sections, each made of addRow calls. The constraints page lists each constraint as a
 * warning-toned label. The remaining helpers route the pages' messages, prompts and key checks
 * through the dialog, and all of them write to the one log once it exists.
 */
#include "app/DeviceConfigDialog.h"
#include "app/StyleManager.h"

#include "core/LogView.h"
#include "fido/FidoDeviceManager.h"
#include "ui/widgets/PlainMessage.h"
#include "ui/widgets/SectionTitle.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Held as int to match addRow's colour parameter, where a negative value means no tone.
const int kAccent = StyleManager::Accent;
const int kSuccess = StyleManager::Success;
const int kWarning = StyleManager::Warning;
const int kMuted = StyleManager::Muted;

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// colour: a StyleManager::Tone, or -1 for the view's own text colour.
QTreeWidgetItem* addRow(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& label, const QString& value,
                        int colour = -1)
{
    // With no parent the row is a top-level section of the tree; otherwise it nests under parent.
    // Either way the tree or parent owns the item.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    item->setText(0, label);
    item->setText(1, value);
    if (colour >= 0)
        StyleManager::setItemTone(item, 1, StyleManager::Tone(colour));
    return item;
}

// Four zero-padded lowercase hex digits, e.g. 0x20a0 gives "20a0" and 0x0a gives "000a"; the
// VID:PID row upper-cases the joined string, so 0x20a0 and 0x42b1 show as "20A0:42B1".
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

DeviceConfigDialog::DeviceConfigDialog(const FidoKeyInfo& info, const DeviceProfile& profile,
                                       FidoDeviceManager* fido, int deviceIndex, YkmanBridge* ykman,
                                       OpenscBridge* opensc, QWidget* parent)
    : QDialog(parent)
    , info(info)
    , profile(profile)
    , fido(fido)
    , ykman(ykman)
    , opensc(opensc)
    , deviceIndex(deviceIndex)
{
    // In the constructor body a plain info or profile names the parameter, so this-> reads the
    // member copy the dialog keeps.
    setWindowTitle(QStringLiteral("Configure — %1").arg(this->info.product));
    setMinimumSize(750, 580);
    resize(860, 680);

    auto* layout = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    QLabel* productLabel = makeSectionTitle(this->info.product, this);
    // The product name comes from the key, so it is shown as plain text and never read as markup.
    productLabel->setTextFormat(Qt::PlainText);
    header->addWidget(productLabel);
    header->addStretch();
    auto* profileLabel = new QLabel(this->profile.name, this);
    profileLabel->setTextFormat(Qt::PlainText);
    profileLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
    StyleManager::setTone(profileLabel, StyleManager::Accent);
    header->addWidget(profileLabel);
    layout->addLayout(header);

    // The pages are built before the log exists: nothing may be logged yet.
    auto* tabs = new QTabWidget(this);
    // Device Info is always the first tab; FIDO2, PIV and Constraints follow, in that order, only
    // when the profile calls for them.
    tabs->addTab(createInfoTab(), QStringLiteral("Device Info"));
    if (this->profile.fido2)
        tabs->addTab(createFidoTab(), QStringLiteral("FIDO2"));
    if (this->profile.piv)
        tabs->addTab(createPivTab(), QStringLiteral("PIV"));
    if (!this->profile.constraints.isEmpty())
        tabs->addTab(createConstraintsTab(), QStringLiteral("Constraints"));
    layout->addWidget(tabs);

    QTextEdit* view = LogView::createLogView(this);
    view->setMaximumHeight(120);
    QFont font(QStringLiteral("SF Mono"), 11);
    // The monospace hint lets Qt fall back to a fixed-pitch font where SF Mono is not installed.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    view->setFont(font);
    view->setPlaceholderText(QStringLiteral("Operation log..."));
    layout->addWidget(view);
    // logView is set only now, so any log() call from the page builders above finds it null and is
    // dropped.
    logView = view;

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close reports a rejection, so exec() returns QDialog::Rejected however the dialog is closed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

DeviceConfigDialog::~DeviceConfigDialog() = default;

void DeviceConfigDialog::log(const QString& line)
{
    // Guards the time before the view exists, and any path where it was never made.
    if (logView)
        LogView::appendLine(logView, line);
}

bool DeviceConfigDialog::keyStillAtIndex()
{
    // A null manager cannot vouch for the key, so the answer is false and the generic message is
    // logged.
    if (fido && fido->isSameKey(deviceIndex, info))
        return true;
    // A key that stopped answering is named as such; anything else means
    // another key (or none) is where this one was.
    const QString why = fido ? fido->lastError() : QString();
    // The manager's own reason wins; only when lastError is empty does the log blame a changed
    // device list.
    log(why.isEmpty() ? QStringLiteral("Device list changed — operation cancelled.") : why);
    return false;
}

void DeviceConfigDialog::logFailure(const QString& line)
{
    log(line);
    // The caller's line is always logged first; the manager's reason follows only when it has one.
    const QString why = fido ? fido->lastError() : QString();
    if (!why.isEmpty())
        log(why);
}

QMessageBox::StandardButton DeviceConfigDialog::askUser(QMessageBox::Icon icon, const QString& title,
                                                        const QString& text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    return plainMessage(this, icon, title, text, buttons, defaultButton);
}

bool DeviceConfigDialog::prompt(const QString& title, const QString& label, bool hidden, QString* value,
                                const QString& defaultText)
{
    // *value is assigned whether or not the user cancels, so callers must check the returned flag
    // before using it; value must not be null.
    bool ok = false;
    *value = QInputDialog::getText(this, title, label, hidden ? QLineEdit::Password : QLineEdit::Normal,
                                   defaultText, &ok);
    return ok;
}

QWidget* DeviceConfigDialog::createInfoTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* tree = new QTreeWidget(page);
    tree->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    tree->setAlternatingRowColors(true);
    tree->setRootIsDecorated(true);
    tree->header()->setStretchLastSection(true);
    // A 200-pixel label column; the value column stretches to fill the rest.
    tree->setColumnWidth(0, 200);
    layout->addWidget(tree);

    QTreeWidgetItem* identity = addRow(tree, nullptr, QStringLiteral("Identity"), QString());
    addRow(tree, identity, QStringLiteral("Product"), info.product);
    addRow(tree, identity, QStringLiteral("Manufacturer"), info.manufacturer);
    addRow(tree, identity, QStringLiteral("Profile"), profile.name, kAccent);
    addRow(tree, identity, QStringLiteral("VID:PID"),
           QStringLiteral("%1:%2").arg(hex4(info.vendorId), hex4(info.productId)).toUpper());
    // A major version of 0 is treated as unknown and shown as N/A; major 5, minor 4, patch 3 shows
    // as "5.4.3".
    addRow(tree, identity, QStringLiteral("Firmware"),
           info.firmwareMajor == 0 ? QStringLiteral("N/A")
                                   : QStringLiteral("%1.%2.%3")
                                         .arg(info.firmwareMajor)
                                         .arg(info.firmwareMinor)
                                         .arg(info.firmwarePatch));
    addRow(tree, identity, QStringLiteral("AAGUID"), info.aaguid);
    identity->setExpanded(true);

    if (profile.fido2) {
        QTreeWidgetItem* section = addRow(tree, nullptr, QStringLiteral("FIDO2 / CTAP"), QString());
        // The value is green only for the exact string FIDO_2_1; any other version, an empty one
        // included, gets the accent tone.
        addRow(tree, section, QStringLiteral("CTAP Version"), info.fidoVersion,
               info.fidoVersion == QLatin1String("FIDO_2_1") ? kSuccess : kAccent);
        const QString comma = QStringLiteral(", ");
        addRow(tree, section, QStringLiteral("Protocols"), info.versions.join(comma));
        addRow(tree, section, QStringLiteral("Extensions"), info.extensions.join(comma));
        addRow(tree, section, QStringLiteral("Algorithms"), info.algorithms.join(comma));
        // A key with no PIN set is flagged with the warning tone.
        addRow(tree, section, QStringLiteral("PIN Set"), yesNo(info.clientPin), info.clientPin ? kSuccess : kWarning);
        addRow(tree, section, QStringLiteral("Credential Mgmt"), yesNo(info.credMgmt));
        addRow(tree, section, QStringLiteral("Large Blobs"), yesNo(info.largeBlobs));
        // A negative count is shown as N/A; zero is shown as 0.
        addRow(tree, section, QStringLiteral("Remaining Slots"),
               info.remainingCredentials < 0 ? QStringLiteral("N/A") : QString::number(info.remainingCredentials));
        addRow(tree, section, QStringLiteral("Max Message"), QStringLiteral("%1 bytes").arg(info.maxMsgSize));
        // An empty transport list is shown as USB rather than left blank.
        addRow(tree, section, QStringLiteral("Transports"),
               info.transports.isEmpty() ? QStringLiteral("USB") : info.transports.join(comma));
        section->setExpanded(true);
    }

    if (profile.piv) {
        QTreeWidgetItem* section = addRow(tree, nullptr, QStringLiteral("PIV Smart Card"), QString());
        addRow(tree, section, QStringLiteral("Toolchain"), profile.toolchain.toUpper(), kAccent);
        // A missing P-256 is only muted, while a missing P-384 is shown with the warning tone.
        addRow(tree, section, QStringLiteral("ECC P-256"), yesNo(profile.eccP256), profile.eccP256 ? kSuccess : kMuted);
        addRow(tree, section, QStringLiteral("ECC P-384"), yesNo(profile.eccP384),
               profile.eccP384 ? kSuccess : kWarning);
        // Any value below 1 is shown as N/A; 2048 shows as "2048 bits".
        addRow(tree, section, QStringLiteral("RSA Max"),
               profile.rsaMaxBits < 1 ? QStringLiteral("N/A") : QStringLiteral("%1 bits").arg(profile.rsaMaxBits));
        addRow(tree, section, QStringLiteral("Attestation"), yesNo(profile.pivAttestation));
        addRow(tree, section, QStringLiteral("Slot Delete"), yesNo(profile.pivSlotDelete));
        addRow(tree, section, QStringLiteral("AES256 Mgmt Key"), yesNo(profile.pivAes256MgmtKey));
        section->setExpanded(true);
    }

    // Static passwords and challenge-response live in the OTP applet, so they
    // alone do not make an applet worth a section.
    if (profile.otp || profile.oath || profile.openpgp) {
        QTreeWidgetItem* section = addRow(tree, nullptr, QStringLiteral("Applets"), QString());
        // Once the section is shown, all five rows appear, so Static Password and
        // Challenge-Response can read No next to the applets that are present.
        addRow(tree, section, QStringLiteral("OTP"), yesNo(profile.otp));
        addRow(tree, section, QStringLiteral("OATH (TOTP/HOTP)"), yesNo(profile.oath));
        addRow(tree, section, QStringLiteral("OpenPGP"), yesNo(profile.openpgp));
        addRow(tree, section, QStringLiteral("Static Password"), yesNo(profile.staticPassword));
        addRow(tree, section, QStringLiteral("Challenge-Response"), yesNo(profile.challengeResponse));
        section->setExpanded(true);
    }
    return page;
}

QWidget* DeviceConfigDialog::createConstraintsTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(makeSectionTitle(QStringLiteral("Known Hardware Constraints"), page));
    auto* intro = new QLabel(QStringLiteral("These constraints are specific to this device model and firmware "
                                            "version. Operations that would violate these constraints are "
                                            "disabled in the UI."),
                             page);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    // std::as_const keeps the loop from detaching the member QStringList; each constraint becomes
    // its own wrapped, plain-text label.
    for (const QString& constraint : std::as_const(profile.constraints)) {
        auto* label = new QLabel(QStringLiteral("  *  %1").arg(constraint), page);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("padding: 4px 0;"));
        StyleManager::setTone(label, StyleManager::Warning);
        layout->addWidget(label);
    }
    // The stretch keeps the intro and the labels at the top of the page, however few constraints
    // there are.
    layout->addStretch();
    return page;
}
