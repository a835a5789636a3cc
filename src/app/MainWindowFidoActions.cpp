/*
 * Runs the Key menu's FIDO actions: setting and changing a PIN, listing and deleting resident
 * credentials, and factory reset. Each action starts with fidoActionKey, which copies the selected
 * key's info and index. It then runs its dialogs and calls sameKeyAt again right before any
 * command, so a list rebuilt during a prompt cannot send the command to another device. Failures
 * reach the FIDO log through logFidoFailure or logEmptyListing, which add the manager's lastError
 * when one is set. PINs are held in local QStrings that get a WipeOnExit guard as soon as they are
 * declared.
 */
#include "app/MainWindow.h"

#include "core/LogView.h"
#include "core/SecureZero.h"
#include "fido/DeviceProfileRegistry.h"
#include "fido/FidoDeviceManager.h"
#include "ui/widgets/NewSecretPrompt.h"
#include "ui/widgets/PlainMessage.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

// Password echo mode keeps the typed PIN off the screen; callers test both *ok and emptiness,
// because a cancelled dialog sets *ok to false.
QString askPin(QWidget* parent, const QString& title, const QString& label, bool* ok)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), ok);
}

// A new PIN, asked twice: one typo would set a PIN the user does not know,
// and once its tries are spent only a reset that erases every credential on
// the key brings it back. False when the user cancelled, or typed two
// different PINs, which a warning under `title` says; the key hears of
// neither. An empty PIN is for the caller to refuse.
bool askNewPin(QWidget* parent, const QString& title, const QString& promptTitle, const QString& mismatch,
               QString* pin)
{
    const NewSecretAnswer answer =
        askNewSecret(parent, promptTitle, QStringLiteral("Enter new PIN (minimum 4 characters):"),
                     QStringLiteral("Enter the new PIN again:"), pin);
    // A cancelled prompt is the other non-Given answer, and it returns false with no message.
    if (answer == NewSecretAnswer::Mismatch)
        QMessageBox::warning(parent, title, mismatch);
    return answer == NewSecretAnswer::Given;
}

// A Yes/No question whose default is No. Its text carries names the key
// reports about itself, so it is shown as plain text, never as markup.
bool confirmed(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    return plainMessage(parent, icon, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

} // namespace

// Returns false with a warning when nothing is selected, and false with no message when deviceAt
// has no entry for the index. On true, index and seen describe the selection as it was at this
// moment, so callers must still pass through sameKeyAt before they act on the key.
bool MainWindow::fidoActionKey(const QString& title, int& index, FidoKeyInfo& seen)
{
    index = selectedDeviceIndex();
    if (index < 0) {
        QMessageBox::warning(this, title, QStringLiteral("Select a device first."));
        return false;
    }
    // A copy: prompts run the poll, which rebuilds the list the key lives in.
    const FidoKeyInfo* key = fidoManager->deviceAt(index);
    if (key)
        seen = *key;
    return key != nullptr;
}

// Called after the last dialog of each action and before each key command; on false it has already
// logged the reason, so callers simply return.
bool MainWindow::sameKeyAt(int index, const FidoKeyInfo& seen)
{
    if (fidoManager->isSameKey(index, seen))
        return true;
    // A key that stopped answering is named as such; anything else means
    // another key (or none) is where this one was.
    const QString why = fidoManager->lastError();
    LogView::appendLine(fidoLogView,
                        why.isEmpty() ? QStringLiteral("Device list changed \u2014 operation cancelled.") : why);
    return false;
}

// The caller's summary lines come first and the manager's reason follows; a failed reset, for
// example, logs its three explanatory lines and then lastError if one is set.
void MainWindow::logFidoFailure(const QStringList& lines)
{
    for (const QString& line : lines)
        LogView::appendLine(fidoLogView, line);
    const QString why = fidoManager->lastError();
    if (!why.isEmpty())
        LogView::appendLine(fidoLogView, why);
}

// Only for a key that reports no PIN yet (clientPin false); a key that already has one is sent to
// Change PIN.
void MainWindow::onSetPin()
{
    const QString title = QStringLiteral("Set PIN");
    int index = -1;
    FidoKeyInfo seen;
    if (!fidoActionKey(title, index, seen))
        return;
    // Taken from the copy, so the name stays valid for the log lines even if the device list is
    // rebuilt.
    const QString device = seen.product;
    if (seen.clientPin) {
        QMessageBox::information(this, title,
                                 QStringLiteral("This key already has a PIN set. Use Change PIN instead."));
        return;
    }

    QString pin;
    // The guard is tied to pin before anything fills it, so every return below, including the
    // early ones, passes through its destructor.
    WipeOnExit wipePin(pin);
    // A confirmed but empty PIN returns here without a message.
    if (!askNewPin(this, title, QStringLiteral("Set FIDO2 PIN"),
                   QStringLiteral("The two PINs do not match. No PIN was set."), &pin)
        || pin.isEmpty())
        return;
    // QString::size counts UTF-16 code units, so the four-character minimum is checked on
    // characters, not on encoded bytes.
    if (pin.size() < 4) {
        QMessageBox::warning(this, title, QStringLiteral("PIN must be at least 4 characters."));
        return;
    }
    // Checked only after all the prompts and warnings, since any of them can let the device list
    // change.
    if (!sameKeyAt(index, seen))
        return;

    LogView::appendLine(fidoLogView, QStringLiteral("Setting PIN on %1...").arg(device));
    if (fidoManager->setPin(index, pin)) {
        LogView::appendLine(fidoLogView, QStringLiteral("PIN set successfully."));
        logSession(QStringLiteral("Set FIDO2 PIN"), device, true, QStringLiteral("PIN set"));
        // Refreshed so the key now shows clientPin; a second Set PIN on it would then be refused.
        refreshDevices();
    } else {
        logFidoFailure({QStringLiteral("Failed to set PIN.")});
        logSession(QStringLiteral("Set FIDO2 PIN"), device, false, QStringLiteral("PIN set failed"));
    }
}

// Unlike Set PIN, this does not look at clientPin first; the manager's changePin result decides.
void MainWindow::onChangePin()
{
    const QString title = QStringLiteral("Change PIN");
    int index = -1;
    FidoKeyInfo seen;
    if (!fidoActionKey(title, index, seen))
        return;

    bool ok = false;
    QString currentPin = askPin(this, title, QStringLiteral("Enter current PIN:"), &ok);
    WipeOnExit wipeCurrent(currentPin);
    // Cancelling or giving an empty current PIN ends the action before the new PIN is asked for.
    if (!ok || currentPin.isEmpty())
        return;
    QString newPin;
    WipeOnExit wipeNew(newPin);
    if (!askNewPin(this, title, title, QStringLiteral("The two new PINs do not match. The PIN was not changed."),
                   &newPin)
        || newPin.isEmpty())
        return;
    if (newPin.size() < 4) {
        QMessageBox::warning(this, title, QStringLiteral("PIN must be at least 4 characters."));
        return;
    }

    if (!sameKeyAt(index, seen))
        return;
    const QString device = seen.product;

    LogView::appendLine(fidoLogView, QStringLiteral("Changing PIN on %1...").arg(device));
    // On failure, whatever reason the manager recorded is logged after the summary line.
    if (fidoManager->changePin(index, currentPin, newPin)) {
        LogView::appendLine(fidoLogView, QStringLiteral("PIN changed successfully."));
        logSession(QStringLiteral("Change FIDO2 PIN"), device, true, QStringLiteral("PIN changed"));
    } else {
        logFidoFailure({QStringLiteral("Failed to change PIN.")});
        logSession(QStringLiteral("Change FIDO2 PIN"), device, false, QStringLiteral("PIN change failed"));
    }
}

// The common start of the credential actions: a selected key that supports
// credential management, its PIN, and a check that the list has not moved
// under the prompt. Returns the key's index, or -1 when the action stops.
int MainWindow::startCredentialAction(const QString& title, const QString& requirementVerb, FidoKeyInfo& seen,
                                      QString& pin)
{
    // pin is filled through the reference, and the caller owns wiping it; both callers set up
    // WipeOnExit before calling. requirementVerb only words the log line, for example "X does not
    // support credential management (requires FIDO 2.1)." On -1, pin may still hold what was
    // typed.
    int index = -1;
    if (!fidoActionKey(title, index, seen))
        return -1;
    if (!seen.credMgmt) {
        LogView::appendLine(fidoLogView,
                            QStringLiteral("%1 does not support credential management (%2 FIDO 2.1).")
                                .arg(seen.product, requirementVerb));
        return -1;
    }

    bool ok = false;
    pin = askPin(this, title, QStringLiteral("Enter PIN:"), &ok);
    // The conditions short-circuit, so a cancelled or empty PIN ends the action without the key
    // check and without a log line.
    if (!ok || pin.isEmpty() || !sameKeyAt(index, seen))
        return -1;
    return index;
}

// An empty listing is either an empty key or one that could not be read (a
// wrong PIN above all): only the first is "nothing found".
void MainWindow::logEmptyListing(const QString& nothingFound)
{
    // This relies on lastError being empty when the key had nothing to list; any recorded reason
    // replaces the "nothing found" text.
    const QString why = fidoManager->lastError();
    LogView::appendLine(fidoLogView, why.isEmpty() ? nothingFound : why);
}

void MainWindow::onListCredentials()
{
    const QString title = QStringLiteral("List Credentials");
    FidoKeyInfo seen;
    QString pin;
    WipeOnExit wipePin(pin);
    const int index = startCredentialAction(title, QStringLiteral("requires"), seen, pin);
    if (index < 0)
        return;

    LogView::appendLine(fidoLogView, QStringLiteral("Listing credentials on %1...").arg(seen.product));
    // The PIN is passed for the listing; each relying party becomes one indented "  RP: " line.
    const QStringList parties = fidoManager->listRelyingParties(index, pin);
    if (parties.isEmpty()) {
        logEmptyListing(QStringLiteral("No resident credentials found."));
        return;
    }
    for (const QString& party : parties)
        LogView::appendLine(fidoLogView, QStringLiteral("  RP: ") + party);
}

void MainWindow::onDeleteCredential()
{
    const QString title = QStringLiteral("Delete Credential");
    FidoKeyInfo seen;
    QString pin;
    WipeOnExit wipePin(pin);
    const int index = startCredentialAction(title, QStringLiteral("needs"), seen, pin);
    if (index < 0)
        return;
    const QString device = seen.product;

    LogView::appendLine(fidoLogView, QStringLiteral("Listing credentials to select for deletion..."));
    // The same listing is used as the choices below, so only parties the key reported can be
    // picked.
    const QStringList parties = fidoManager->listRelyingParties(index, pin);
    if (parties.isEmpty()) {
        logEmptyListing(QStringLiteral("No resident credentials found."));
        return;
    }
    bool ok = false;
    // false makes the list non-editable, so the returned text is always one of the parties; 0
    // preselects the first.
    const QString party = QInputDialog::getItem(this, title, QStringLiteral("Select relying party:"), parties,
                                                0, false, &ok);
    if (!ok)
        return;
    if (!confirmed(this, QMessageBox::Warning, title,
                   QStringLiteral("Delete credential for:\n\n  %1\n\nThis cannot be undone.").arg(party)))
        return;
    // Checked again because the chooser and the confirmation both ran after the last check.
    if (!sameKeyAt(index, seen))
        return;

    QStringList credentialIds;
    // credentialIds is read by the position of each line in credentials, so the two lists must
    // line up entry for entry.
    const QStringList credentials = fidoManager->listCredentials(index, party, pin, &credentialIds);
    if (credentials.isEmpty()) {
        logEmptyListing(QStringLiteral("No credentials found for ") + party);
        return;
    }
    const QString credential = QInputDialog::getItem(
        this, title, QStringLiteral("Select credential to delete:"), credentials, 0, false, &ok);
    if (!ok)
        return;

    // The line shows only the start of the id; the key needs all of it. Two
    // identical lines would leave the choice open, so neither is guessed at.
    const qsizetype chosen = credentials.indexOf(credential);
    // Trace: with three lines where the user picks the second, chosen is 1 and credentialIds.at(1)
    // is sent. If the picked line appears twice, count is 2 and the id stays empty. An id list
    // shorter than chosen also gives an empty id.
    const QString credentialId = chosen >= 0 && credentials.count(credential) == 1
            && chosen < credentialIds.size()
        ? credentialIds.at(chosen)
        : QString();
    if (credentialId.isEmpty()) {
        LogView::appendLine(fidoLogView, QStringLiteral("Could not extract credential ID."));
        return;
    }
    // The second chooser ran after the last check, so the key is checked once more just before the
    // delete.
    if (!sameKeyAt(index, seen))
        return;

    if (fidoManager->deleteCredential(index, credentialId, pin)) {
        LogView::appendLine(fidoLogView, QStringLiteral("Credential deleted: ") + credential);
        logSession(QStringLiteral("FIDO2 Delete Cred"), device, true, party);
        // Refreshed after a successful delete so the device list matches the key.
        refreshDevices();
    } else {
        logFidoFailure({QStringLiteral("Credential deletion failed.")});
        logSession(QStringLiteral("FIDO2 Delete Cred"), device, false, party);
    }
}

void MainWindow::onResetKey()
{
    const QString title = QStringLiteral("Factory Reset");
    int index = -1;
    FidoKeyInfo seen;
    if (!fidoActionKey(title, index, seen))
        return;
    const QString device = seen.product;
    const QString maker = seen.manufacturer;
    // The registry's profile name appears in the warning next to the key's own product and maker
    // names.
    const QString profileName = DeviceProfileRegistry::instance().profileFor(seen).name;

    const QString warning =
        QStringLiteral(
            "WARNING: This is a last-resort operation.\n\n"
            "You are about to factory reset:\n"
            "  Device:  %1\n"
            "  Maker:   %2\n"
            "  Profile: %3\n\n"
            "THIS WILL PERMANENTLY DELETE:\n"
            "  - All FIDO2 credentials and passkeys\n"
            "  - All stored PINs\n"
            "  - All resident key data\n\n"
            "This action CANNOT be undone. Credentials cannot be recovered.\n\n"
            "Only proceed if:\n"
            "  - This is for development/testing purposes, OR\n"
            "  - You are certain no critical credentials exist on this key, OR\n"
            "  - You have backed up all account recovery codes\n\n"
            "The key must have been plugged in within the last 10 seconds.\n\n"
            "Do you understand the consequences and wish to proceed?")
            .arg(device, maker, profileName);
    // The warning dialog defaults to No, so pressing Enter there cancels.
    if (!confirmed(this, QMessageBox::Critical,
                   QStringLiteral("FACTORY RESET \u2014 DESTRUCTIVE OPERATION"), warning))
        return;

    bool ok = false;
    const QString typed = QInputDialog::getText(
        this, QStringLiteral("Confirm Factory Reset"),
        QStringLiteral("Type RESET to confirm factory reset of %1:").arg(device), QLineEdit::Normal,
        QString(), &ok);
    // The comparison is exact and case-sensitive: "reset" or " RESET" cancels, and so does closing
    // the dialog, with the same log line.
    if (!ok || typed != QLatin1String("RESET")) {
        LogView::appendLine(fidoLogView,
                            QStringLiteral("Factory reset cancelled \u2014 confirmation not matched."));
        return;
    }
    // This is the last check before the reset, after both confirmations.
    if (!sameKeyAt(index, seen))
        return;

    LogView::appendLine(fidoLogView, QStringLiteral("Factory resetting %1...").arg(device));
    // The attempt is written to the session log before the key is touched, and a second entry with
    // the outcome follows.
    logSession(QStringLiteral("Factory Reset FIDO2"), device, false, QStringLiteral("Executing..."));
    if (fidoManager->factoryReset(index)) {
        LogView::appendLine(fidoLogView, QStringLiteral("Factory reset complete. All credentials erased."));
        logSession(QStringLiteral("Factory Reset FIDO2"), device, true, QStringLiteral("Complete"));
        refreshDevices();
    } else {
        // The manager's own reason, if any, is appended after these three lines.
        logFidoFailure({QStringLiteral("Factory reset FAILED."),
                        QStringLiteral("  The key must be unplugged and replugged within 10 seconds"),
                        QStringLiteral("  before the reset command will be accepted.")});
        logSession(QStringLiteral("Factory Reset FIDO2"), device, false,
                   QStringLiteral("Failed \u2014 key must be replugged within 10s"));
    }
}
