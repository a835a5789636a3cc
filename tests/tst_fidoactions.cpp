// The window's FIDO2 actions, answered through their dialogs as a person
// would, against software authenticators reached through the real libfido2.
#include "app/MainWindow.h"
#include "fido/FidoDeviceManager.h"

#include "Heartbeat.h"
#include "ModalDriver.h"
#include "SoftFidoBus.h"
#include "TestHome.h"
#include "WidgetLookup.h"
#include "WindowPages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

class FidoActionsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init and cleanup around every test function, and around each row of a
    // data-driven one, so no row sees a TestHome left over from another.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void noKeySelected_data();
    void noKeySelected();
    void dialogs_data();
    void dialogs();
    void emptyKeyIsNotAWrongPin();
    void deleteByTheWholeId();
    void deleteStops_data();
    void deleteStops();
    void resetConfirmation_data();
    void resetConfirmation();
    void keyListChangedBeforeTheCall_data();
    void keyListChangedBeforeTheCall();
    void keyThatStopsAnswering();
    void actionBesideSilentKeys_data();
    void actionBesideSilentKeys();

private:
    // Owned here so that cleanup can drop it before the next init makes a new one. Between rows it
    // is null.
    std::unique_ptr<TestHome> home;
};

namespace {

// The product name of the default test key. Every expected log, audit and prompt text below that
// names "Soft FIDO2 Key" depends on this value.
const QString product = QStringLiteral("Soft FIDO2 Key");

// Only the path and product are set. Every other SoftFidoBus::Key field keeps its default, which
// the swap case overrides by hand.
SoftFidoBus::Key keyAt(const QString& path, const QString& name = product)
{
    SoftFidoBus::Key k;
    k.path = path;
    k.product = name;
    return k;
}

// Looked up by object name on every call, so it always finds the tree the window currently holds.
QTreeWidget* tree(MainWindow& window)
{
    return window.findChild<QTreeWidget*>(QStringLiteral("deviceTree"));
}

// The actions take their key from the current row; noKeySelected shows that no current item gives
// "Select a device first". An out-of-range row gives a null item from topLevelItem, which clears
// the selection.
void selectRow(MainWindow& window, int row)
{
    tree(window)->setCurrentItem(tree(window)->topLevelItem(row));
}

QStringList fidoLog(MainWindow& window)
{
    const QString text = window.findChild<QTextEdit*>(QStringLiteral("fidoLogView"))->toPlainText();
    // Splitting an empty string would give one empty entry. Returning an empty list instead lets
    // untouched logs compare equal to QStringList{}.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The action's audit lines as "status|op|device|detail", without time stamps;
// the window's own start and hot-plug lines are left out.
QStringList auditLines(MainWindow& window)
{
    QStringList out;
    const QString text = sessionLogView(window)->toPlainText();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Everything up to and including the first "] " is cut off, then the rest is split on " |
        // ". For example, "[t] OK | Set FIDO2 PIN | Soft FIDO2 Key | PIN set" becomes four fields.
        // If "] " is absent, indexOf gives -1, so only the first character is dropped.
        QStringList parts = line.mid(line.indexOf(QLatin1String("] ")) + 2).split(QStringLiteral(" | "));
        for (QString& part : parts)
            part = part.trimmed();
        // Lines that do not split into exactly four fields are skipped, along with the window's
        // own lines. This includes the empty entry left by a trailing newline.
        if (parts.size() != 4 || parts.at(1) == QLatin1String("Application Start")
            || parts.at(1) == QLatin1String("Hotplug"))
            continue;
        out << parts.join(QLatin1Char('|'));
    }
    return out;
}

// What reached the key beyond the device information every refresh reads.
QList<int> stateCommands(const SoftAuthenticator& key)
{
    QList<int> out;
    // Keeps the order in which the key received commands. An empty result is what several tests
    // use as proof that an action never reached the key past the refresh reads.
    for (int command : key.commands) {
        if (command != 0x04)
            out << command;
    }
    return out;
}

// One answer to a modal: "type:<text>", "cancel", "yes", "no" or "ok".
void answer(QWidget* modal, const QString& text)
{
    if (auto* input = qobject_cast<QInputDialog*>(modal)) {
        // Any answer other than "cancel" is assumed to begin with the five characters "type:". So
        // "type: RESET" enters " RESET", with its leading blank.
        if (text == QLatin1String("cancel")) {
            input->reject();
        } else {
            input->setTextValue(text.mid(5));
            input->accept();
        }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // Only "yes" and "no" pick those buttons. Every other answer, including "ok" and "cancel",
        // presses Ok.
        const QMessageBox::StandardButton button = text == QLatin1String("yes") ? QMessageBox::Yes
            : text == QLatin1String("no")                                       ? QMessageBox::No
                                                                                : QMessageBox::Ok;
        // If the box has no such button, nothing is clicked. A modal that is neither an input
        // dialog nor a message box gets no answer here at all.
        if (QAbstractButton* b = box->button(button))
            b->click();
    }
}

// The answers in order; `meanwhile` runs just before the last one is given,
// while its modal is on screen.
void queueAnswers(ModalDriver& driver, const QStringList& answers, const std::function<void()>& meanwhile = {})
{
    for (int i = 0; i < answers.size(); ++i) {
        const QString text = answers.at(i);
        const bool last = i == answers.size() - 1;
        // The text, the last-flag and meanwhile are captured by value, so each handler outlives
        // this loop and the caller's list. An empty std::function tests false and is skipped.
        driver.enqueue([text, last, meanwhile](QWidget* modal) {
            // Running meanwhile while the last modal is still open means the change it makes is in
            // place before the action resumes after that answer.
            if (last && meanwhile)
                meanwhile();
            answer(modal, text);
        });
    }
}

// Every modal the action showed, as "title: text" (the label of a prompt).
QStringList shown(const ModalDriver& driver)
{
    QStringList out;
    for (int i = 0; i < driver.titles.size(); ++i)
        out << driver.titles.at(i) + QStringLiteral(": ") + driver.texts.value(i);
    return out;
}

void run(MainWindow& window, const char* slot)
{
    // QVERIFY returns only from run, so a slot name that does not resolve records a failure while
    // the caller's checks continue. With the default connection, the slot runs directly, and run
    // returns only after it and its modals are done.
    QVERIFY(QMetaObject::invokeMethod(&window, slot));
}

// Named so that tests can check which credential survived a deletion by comparing ids.
const QByteArray aliceId = QByteArray::fromHex("a1a1a1a1a1a1a1a1000000000000000000000000000000000000000000000001");
const QByteArray bobId = QByteArray::fromHex("b0b0b0b0b0b0b0b0000000000000000000000000000000000000000000000002");

// Resident credentials under two relying parties.
void addCredentials(SoftAuthenticator& key)
{
    // Two credentials share example.com and one is under github.com. The list rows therefore
    // expect exactly two "RP:" lines, with a name in parentheses only where the party has one.
    key.credentials = {
        {aliceId, "example.com", "Example", "u1", "alice", "Alice"},
        {bobId, "example.com", "Example", "u2", "bob", QString()},
        {QByteArray::fromHex("c3c3c3c3"), "github.com", QString(), "u3", "carol", QString()},
    };
}

} // namespace

void FidoActionsTest::noKeySelected_data()
{
    // negativeIndex picks how the selection is made unusable: by writing -1 into a selected row's
    // data rather than by selecting nothing.
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("negativeIndex");
    QTest::newRow("set PIN") << QByteArray("onSetPin") << "Set PIN" << false;
    QTest::newRow("change PIN") << QByteArray("onChangePin") << "Change PIN" << false;
    QTest::newRow("list") << QByteArray("onListCredentials") << "List Credentials" << false;
    QTest::newRow("delete") << QByteArray("onDeleteCredential") << "Delete Credential" << false;
    QTest::newRow("reset") << QByteArray("onResetKey") << "Factory Reset" << false;
    QTest::newRow("reset, negative index") << QByteArray("onResetKey") << "Factory Reset" << true;
}

void FidoActionsTest::noKeySelected()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, title);
    QFETCH(bool, negativeIndex);
    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    MainWindow window;
    QVERIFY(keysListed(window));
    if (negativeIndex) {
        selectRow(window, 0);
        // Column 0's Qt::UserRole is overwritten with -1. The reset row expects this to be refused
        // exactly like having no selection.
        tree(window)->currentItem()->setData(0, Qt::UserRole, -1);
    } else {
        tree(window)->setCurrentItem(nullptr);
    }
    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    run(window, slot.constData());
    QCOMPARE(shown(driver), QStringList{title + QStringLiteral(": Select a device first.")});
    // Each row must stop at the message: no command beyond refresh reads, no FIDO log line and no
    // audit line.
    QVERIFY(stateCommands(key).isEmpty());
    QVERIFY(fidoLog(window).isEmpty());
    QVERIFY(auditLines(window).isEmpty());
}

void FidoActionsTest::dialogs_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("presetPin");
    QTest::addColumn<bool>("credMgmt");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("modals");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("audit");
    // Each row lists the answers in order, the modals expected as "title: text", the FIDO log, the
    // audit lines, and the PIN left on the key.
    QTest::addColumn<QString>("pinAfter"); // "" = no PIN

    // A new PIN is typed twice, both times under the action's prompt title.
    const QStringList setPrompts{"Set FIDO2 PIN: Enter new PIN (minimum 4 characters):",
                                 "Set FIDO2 PIN: Enter the new PIN again:"};
    const QString tooShort = QStringLiteral("PIN must be at least 4 characters.");
    // Sixty-four sevens pass the dialog's four-character minimum. So in the row using it, the
    // refusal and its message come from below the window.
    const QString longPin = "type:" + QString(64, QLatin1Char('7'));

    QTest::newRow("set, four characters")
        << QByteArray("onSetPin") << "" << true << QStringList{"type:1234", "type:1234"} << setPrompts
        << QStringList{"Setting PIN on Soft FIDO2 Key...", "PIN set successfully."}
        << QStringList{"OK|Set FIDO2 PIN|Soft FIDO2 Key|PIN set"} << "1234";
    // Both PIN prompts are still shown before the length warning, so the length is checked only
    // after the confirmation. Nothing reaches the key.
    QTest::newRow("set, three characters refused")
        << QByteArray("onSetPin") << "" << true << QStringList{"type:123", "type:123", "ok"}
        << (setPrompts + QStringList{"Set PIN: " + tooShort}) << QStringList{} << QStringList{} << "";
    QTest::newRow("set, two different PINs")
        << QByteArray("onSetPin") << "" << true << QStringList{"type:1234", "type:1243", "ok"}
        << (setPrompts + QStringList{"Set PIN: The two PINs do not match. No PIN was set."}) << QStringList{}
        << QStringList{} << "";
    QTest::newRow("set, cancelled") << QByteArray("onSetPin") << "" << true << QStringList{"cancel"}
                                    << setPrompts.mid(0, 1) << QStringList{} << QStringList{} << "";
    QTest::newRow("set, confirmation cancelled") << QByteArray("onSetPin") << "" << true
                                                 << QStringList{"type:1234", "cancel"} << setPrompts
                                                 << QStringList{} << QStringList{} << "";
    QTest::newRow("set, refused by libfido2")
        << QByteArray("onSetPin") << "" << true << QStringList{longPin, longPin} << setPrompts
        << QStringList{"Setting PIN on Soft FIDO2 Key...", "Failed to set PIN.",
                       "Set PIN failed: the new PIN is too short or breaks the key's PIN policy"}
        << QStringList{"FAIL|Set FIDO2 PIN|Soft FIDO2 Key|PIN set failed"} << "";
    // A single "ok" is queued because no prompt appears. The action stops at the message, and the
    // preset PIN stays.
    QTest::newRow("set over a PIN")
        << QByteArray("onSetPin") << "1234" << true << QStringList{"ok"}
        << QStringList{"Set PIN: This key already has a PIN set. Use Change PIN instead."} << QStringList{}
        << QStringList{} << "1234";

    const QStringList changePrompts{"Change PIN: Enter current PIN:",
                                    "Change PIN: Enter new PIN (minimum 4 characters):",
                                    "Change PIN: Enter the new PIN again:"};
    QTest::newRow("change") << QByteArray("onChangePin") << "1234" << true
                            << QStringList{"type:1234", "type:24680", "type:24680"} << changePrompts
                            << QStringList{"Changing PIN on Soft FIDO2 Key...", "PIN changed successfully."}
                            << QStringList{"OK|Change FIDO2 PIN|Soft FIDO2 Key|PIN changed"} << "24680";
    // One wrong attempt against the key's 8 tries leaves the "7 attempts left" the log expects.
    // The new PIN is still asked for twice first.
    QTest::newRow("change, wrong current PIN")
        << QByteArray("onChangePin") << "1234" << true << QStringList{"type:9999", "type:24680", "type:24680"}
        << changePrompts
        << QStringList{"Changing PIN on Soft FIDO2 Key...", "Failed to change PIN.",
                       QString::fromUtf8("Wrong PIN — 7 attempts left.")}
        << QStringList{"FAIL|Change FIDO2 PIN|Soft FIDO2 Key|PIN change failed"} << "1234";
    // The short new PIN is checked after both new-PIN prompts. So, like the mismatch row, it sends
    // nothing and keeps all 8 tries.
    QTest::newRow("change, new PIN too short")
        << QByteArray("onChangePin") << "1234" << true << QStringList{"type:1234", "type:246", "type:246", "ok"}
        << (changePrompts + QStringList{"Change PIN: " + tooShort}) << QStringList{} << QStringList{} << "1234";
    // Nothing reaches the key: the old PIN stays, with all its tries.
    QTest::newRow("change, two different new PINs")
        << QByteArray("onChangePin") << "1234" << true
        << QStringList{"type:1234", "type:24680", "type:24608", "ok"}
        << (changePrompts + QStringList{"Change PIN: The two new PINs do not match. The PIN was not changed."})
        << QStringList{} << QStringList{} << "1234";
    // Cancelling the new-PIN prompt ends the action, so only the first two prompts are shown.
    QTest::newRow("change, second prompt cancelled")
        << QByteArray("onChangePin") << "1234" << true << QStringList{"type:1234", "cancel"}
        << changePrompts.mid(0, 2) << QStringList{} << QStringList{} << "1234";
    QTest::newRow("change, confirmation cancelled")
        << QByteArray("onChangePin") << "1234" << true << QStringList{"type:1234", "type:24680", "cancel"}
        << changePrompts << QStringList{} << QStringList{} << "1234";

    const QString listPrompt = QStringLiteral("List Credentials: Enter PIN:");
    // github.com has no party name, so its line is bare. example.com shows "(Example)". No audit
    // line is written for a listing.
    QTest::newRow("list") << QByteArray("onListCredentials") << "1234" << true << QStringList{"type:1234"}
                          << QStringList{listPrompt}
                          << QStringList{"Listing credentials on Soft FIDO2 Key...", "  RP: example.com (Example)",
                                         "  RP: github.com"}
                          << QStringList{} << "1234";
    QTest::newRow("list, wrong PIN")
        << QByteArray("onListCredentials") << "1234" << true << QStringList{"type:0000"} << QStringList{listPrompt}
        << QStringList{"Listing credentials on Soft FIDO2 Key...", QString::fromUtf8("Wrong PIN — 7 attempts left.")}
        << QStringList{} << "1234";
    // With credential management off, no PIN prompt is shown. The two rows expect different
    // wording, "requires" and "needs", so each must be matched as written.
    QTest::newRow("list without credential management")
        << QByteArray("onListCredentials") << "1234" << false << QStringList{} << QStringList{}
        << QStringList{"Soft FIDO2 Key does not support credential management (requires FIDO 2.1)."}
        << QStringList{} << "1234";
    QTest::newRow("delete without credential management")
        << QByteArray("onDeleteCredential") << "1234" << false << QStringList{} << QStringList{}
        << QStringList{"Soft FIDO2 Key does not support credential management (needs FIDO 2.1)."}
        << QStringList{} << "1234";
}

void FidoActionsTest::dialogs()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, presetPin);
    QFETCH(bool, credMgmt);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, modals);
    QFETCH(QStringList, log);
    QFETCH(QStringList, audit);
    QFETCH(QString, pinAfter);

    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    key.presetPin(presetPin);
    addCredentials(key);
    // This replaces the options with only rk and clientPin set to false. The last two rows expect
    // the window to read that as a key without credential management.
    if (!credMgmt)
        key.info.options = {{QStringLiteral("rk"), true}, {QStringLiteral("clientPin"), false}};
    MainWindow window;
    QVERIFY(keysListed(window));
    selectRow(window, 0);

    ModalDriver driver;
    queueAnswers(driver, answers);
    run(window, slot.constData());
    QCOMPARE(shown(driver), modals);
    // Zero pending answers shows that every queued answer was used. Together with the shown list,
    // this means the action showed exactly the expected modals.
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(fidoLog(window), log);
    QCOMPARE(auditLines(window), audit);
    QCOMPARE(key.hasPin(), !pinAfter.isEmpty());
    if (!pinAfter.isEmpty())
        QVERIFY(key.pinIs(pinAfter));
    // No row here deletes, so all three credentials must remain whatever the action did.
    QCOMPARE(key.credentials.size(), 3);
    // 8 is the retry count the test expects of a key whose PIN was never tried. Any PIN attempt
    // would lower it, as the wrong-PIN rows do to 7.
    if (log.isEmpty()) { // refused and cancelled: the key never hears of it
        QVERIFY(stateCommands(key).isEmpty());
        QCOMPARE(key.pinRetries(), 8);
    }
    // A set PIN shows on the page once the keys are listed again.
    QVERIFY(keysListed(window));
    // Column 5 is read only after listing again, so it shows the key's PIN state as freshly read:
    // "Yes" with a PIN, "No" without.
    QCOMPARE(tree(window)->topLevelItem(0)->text(5), pinAfter.isEmpty() ? QStringLiteral("No")
                                                                        : QStringLiteral("Yes"));
}

void FidoActionsTest::emptyKeyIsNotAWrongPin()
{
    SoftFidoBus bus;
    // The key has a PIN but no credentials. Each of the two actions asks for the PIN once, which
    // is why two answers are queued.
    bus.plug(keyAt(QStringLiteral("/dev/hidraw0"))).presetPin(QStringLiteral("1234"));
    MainWindow window;
    QVERIFY(keysListed(window));
    selectRow(window, 0);
    ModalDriver driver;
    queueAnswers(driver, {"type:1234", "type:1234"});
    run(window, "onListCredentials");
    run(window, "onDeleteCredential");
    // An empty key must log "No resident credentials found." after the listing line rather than a
    // wrong-PIN line. The delete action then stops without choosing a party.
    QCOMPARE(fidoLog(window), (QStringList{"Listing credentials on Soft FIDO2 Key...", "No resident credentials found.",
                                           "Listing credentials to select for deletion...",
                                           "No resident credentials found."}));
}

void FidoActionsTest::deleteByTheWholeId()
{
    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    key.presetPin(QStringLiteral("1234"));
    addCredentials(key);
    MainWindow window;
    QVERIFY(keysListed(window));
    selectRow(window, 0);

    ModalDriver driver;
    // The party and the credential are chosen by the labels the lists show. A credential's label
    // holds only the start of its id, so the window must map the chosen line back to the full id.
    queueAnswers(driver, {"type:1234", "type:example.com (Example)", "yes", "type:bob [b0b0b0b0b0b0b0b0...]"});
    run(window, "onDeleteCredential");
    // Confirmation comes before the credential is picked, and its text names only the party.
    QCOMPARE(shown(driver),
             (QStringList{"Delete Credential: Enter PIN:", "Delete Credential: Select relying party:",
                          "Delete Credential: Delete credential for:\n\n  example.com (Example)\n\nThis cannot be undone.",
                          "Delete Credential: Select credential to delete:"}));
    QCOMPARE(fidoLog(window), (QStringList{"Listing credentials to select for deletion...",
                                           "Credential deleted: bob [b0b0b0b0b0b0b0b0...]"}));
    // The audit detail is the party label, not the credential.
    QCOMPARE(auditLines(window), QStringList{"OK|FIDO2 Delete Cred|Soft FIDO2 Key|example.com (Example)"});
    // Only bob is removed. alice stays first and carol moves to second, showing that the deletion
    // matched the whole id.
    QCOMPARE(key.credentials.size(), 2);
    QCOMPARE(key.credentials.at(0).id, aliceId);
    QCOMPARE(key.credentials.at(1).rpId, QStringLiteral("github.com"));
}

void FidoActionsTest::deleteStops_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("twins");      // two credentials whose lines read the same
    QTest::addColumn<bool>("vanishes");   // the chosen credential is gone before the deletion
    QTest::addColumn<QStringList>("log"); // after the first line
    QTest::addColumn<QStringList>("audit");

    const QString chooseBob = QStringLiteral("type:bob [b0b0b0b0b0b0b0b0...]");
    QTest::newRow("wrong PIN") << QStringList{"type:0000"} << false << false
                               << QStringList{QString::fromUtf8("Wrong PIN — 7 attempts left.")} << QStringList{};
    QTest::newRow("party choice cancelled")
        << QStringList{"type:1234", "cancel"} << false << false << QStringList{} << QStringList{};
    QTest::newRow("not confirmed") << QStringList{"type:1234", "type:example.com (Example)", "no"} << false << false
                                   << QStringList{} << QStringList{};
    QTest::newRow("credential choice cancelled")
        << QStringList{"type:1234", "type:example.com (Example)", "yes", "cancel"} << false << false
        << QStringList{} << QStringList{};
    // A twin shares bob's label, so the chosen line fits two ids. The action must stop with the
    // message and delete neither.
    QTest::newRow("two lines alike") << QStringList{"type:1234", "type:example.com (Example)", "yes", chooseBob}
                                     << true << false << QStringList{"Could not extract credential ID."}
                                     << QStringList{};
    // Here bob is removed by the test while the credential list is open, so the id the window
    // sends is no longer on the key.
    QTest::newRow("deletion fails")
        << QStringList{"type:1234", "type:example.com (Example)", "yes", chooseBob} << false << true
        << QStringList{"Credential deletion failed.", "Delete failed: the key holds no such credential"}
        << QStringList{"FAIL|FIDO2 Delete Cred|Soft FIDO2 Key|example.com (Example)"};
}

void FidoActionsTest::deleteStops()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, twins);
    QFETCH(bool, vanishes);
    QFETCH(QStringList, log);
    QFETCH(QStringList, audit);

    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    key.presetPin(QStringLiteral("1234"));
    addCredentials(key);
    if (twins) {
        QByteArray twinId = bobId;
        // The copy differs from bob's id only at byte 31, the last of 32. It keeps bob's party and
        // user name, so its label reads the same as bob's.
        twinId[31] = 0x7f;
        key.credentials.append({twinId, "example.com", "Example", "u4", "bob", QString()});
    }
    // Counted after any twin is added, so this is 3 or 4.
    const int stored = key.credentials.size();
    MainWindow window;
    QVERIFY(keysListed(window));
    selectRow(window, 0);

    ModalDriver driver;
    // Deleted elsewhere while the list is on screen.
    queueAnswers(driver, answers, [&] {
        // This runs only before the last answer. In rows whose last answer is not the credential
        // choice, vanishes is false, so it does nothing there.
        if (vanishes)
            key.credentials.removeAt(1);
    });
    run(window, "onDeleteCredential");
    QCOMPARE(fidoLog(window), QStringList{"Listing credentials to select for deletion..."} + log);
    QCOMPARE(auditLines(window), audit);
    // When the credential vanishes, the one fewer comes from the test's own removal, not from the
    // window.
    QCOMPARE(key.credentials.size(), vanishes ? stored - 1 : stored);
}

void FidoActionsTest::resetConfirmation_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("audit");
    QTest::addColumn<int>("resets");

    const QString notMatched = QString::fromUtf8("Factory reset cancelled — confirmation not matched.");
    QTest::newRow("declined") << QStringList{"no"} << true << QStringList{} << QStringList{} << 0;
    // The typed text is " RESET" with a blank. It is refused like "reset", so the match is exact
    // in case and blanks.
    QTest::newRow("leading blank") << QStringList{"yes", "type: RESET"} << true << QStringList{notMatched}
                                   << QStringList{} << 0;
    QTest::newRow("lower case") << QStringList{"yes", "type:reset"} << true << QStringList{notMatched}
                                << QStringList{} << 0;
    // A cancelled confirmation is logged as not matched, unlike the declined row, where the first
    // box's "no" logs nothing.
    QTest::newRow("cancelled") << QStringList{"yes", "cancel"} << true << QStringList{notMatched} << QStringList{}
                               << 0;
    // A successful reset still writes the "FAIL ... Executing..." line first, followed by the OK
    // line. Both are expected, in that order.
    QTest::newRow("reset") << QStringList{"yes", "type:RESET"} << true
                           << QStringList{"Factory resetting Soft FIDO2 Key...",
                                          "Factory reset complete. All credentials erased."}
                           << QStringList{"FAIL|Factory Reset FIDO2|Soft FIDO2 Key|Executing...",
                                          "OK|Factory Reset FIDO2|Soft FIDO2 Key|Complete"}
                           << 1;
    // resetAllowed false makes the key refuse. The window then logs its own replug hint followed
    // by the refusal message.
    QTest::newRow("refused by the key")
        << QStringList{"yes", "type:RESET"} << false
        << QStringList{"Factory resetting Soft FIDO2 Key...", "Factory reset FAILED.",
                       "  The key must be unplugged and replugged within 10 seconds",
                       "  before the reset command will be accepted.",
                       QString::fromUtf8("Factory reset failed: the key allows a reset only in the first seconds after it is plugged in \u2014 remove and re-insert it, then reset at once")}
        << QStringList{"FAIL|Factory Reset FIDO2|Soft FIDO2 Key|Executing...",
                       QString::fromUtf8("FAIL|Factory Reset FIDO2|Soft FIDO2 Key|Failed — key must be replugged within 10s")}
        << 0;
}

void FidoActionsTest::resetConfirmation()
{
    QFETCH(QStringList, answers);
    QFETCH(bool, allowed);
    QFETCH(QStringList, log);
    QFETCH(QStringList, audit);
    QFETCH(int, resets);

    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    key.presetPin(QStringLiteral("1234"));
    addCredentials(key);
    key.resetAllowed = allowed;
    MainWindow window;
    QVERIFY(keysListed(window));
    selectRow(window, 0);

    ModalDriver driver;
    queueAnswers(driver, answers);
    run(window, "onResetKey");
    // value(0) gives an empty string when no modal was shown, so the comparison fails instead of
    // indexing out of range.
    QCOMPARE(driver.titles.value(0), QString::fromUtf8("FACTORY RESET — DESTRUCTIVE OPERATION"));
    QVERIFY(driver.texts.value(0).startsWith(QStringLiteral("WARNING: This is a last-resort operation.\n\n"
                                                            "You are about to factory reset:\n"
                                                            "  Device:  Soft FIDO2 Key\n"
                                                            "  Maker:   Ostrevan Test\n"
                                                            "  Profile: YubiKey 5Ci (5.4.x)\n\n")));
    // The typed confirmation prompt appears only in rows that queue a second answer. The declined
    // row ends at the first box.
    if (answers.size() > 1)
        QCOMPARE(shown(driver).value(1),
                 QStringLiteral("Confirm Factory Reset: Type RESET to confirm factory reset of Soft FIDO2 Key:"));
    QCOMPARE(fidoLog(window), log);
    QCOMPARE(auditLines(window), audit);
    QCOMPARE(key.resetCount, resets);
    // The credentials are empty exactly when one reset ran, and column 5 then shows "No" because
    // the preset PIN went with them.
    QCOMPARE(key.credentials.isEmpty(), resets == 1);
    QVERIFY(keysListed(window));
    QCOMPARE(tree(window)->topLevelItem(0)->text(5), resets == 1 ? QStringLiteral("No") : QStringLiteral("Yes"));
}

void FidoActionsTest::keyListChangedBeforeTheCall_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QStringList>("answers"); // the list changes while the last one is on screen
    QTest::addColumn<QString>("change");      // "insert", "remove", "swap" or "none"
    QTest::addColumn<bool>("poll");           // the poll runs before the last answer
    QTest::addColumn<bool>("proceeds");

    const QStringList reset{"yes", "type:RESET"};
    // Only the "none" row may proceed. Any insertion, removal or swap while the last modal is open
    // must cancel the action.
    QTest::newRow("reset, key inserted in front") << QByteArray("onResetKey") << reset << "insert" << true << false;
    QTest::newRow("reset, key pulled out") << QByteArray("onResetKey") << reset << "remove" << true << false;
    QTest::newRow("reset, key pulled out, no poll") << QByteArray("onResetKey") << reset << "remove" << false
                                                    << false;
    // Linux gives a freed hidraw number to the next key plugged in.
    QTest::newRow("reset, another model at the same path")
        << QByteArray("onResetKey") << reset << "swap" << true << false;
    QTest::newRow("reset, another model at the same path, no poll")
        << QByteArray("onResetKey") << reset << "swap" << false << false;
    QTest::newRow("reset, same keys") << QByteArray("onResetKey") << reset << "none" << true << true;
    QTest::newRow("change PIN, key inserted in front")
        << QByteArray("onChangePin") << QStringList{"type:1234", "type:24680", "type:24680"} << "insert" << true
        << false;
    QTest::newRow("change PIN, another model at the same path")
        << QByteArray("onChangePin") << QStringList{"type:1234", "type:24680", "type:24680"} << "swap" << false
        << false;
    QTest::newRow("delete, key inserted in front")
        << QByteArray("onDeleteCredential")
        << QStringList{"type:1234", "type:example.com (Example)", "yes", "type:bob [b0b0b0b0b0b0b0b0...]"}
        << "insert" << true << false;
}

void FidoActionsTest::keyListChangedBeforeTheCall()
{
    QFETCH(QByteArray, slot);
    QFETCH(QStringList, answers);
    QFETCH(QString, change);
    QFETCH(bool, poll);
    QFETCH(bool, proceeds);

    SoftFidoBus bus;
    // The name "First Key" tells it apart from the "Second Key" and "Other Model" that the change
    // may add.
    SoftAuthenticator& first = bus.plug(keyAt(QStringLiteral("/dev/hidraw0"), QStringLiteral("First Key")));
    first.presetPin(QStringLiteral("1234"));
    addCredentials(first);
    // The first key stays alive when pulled out, to see that nothing reached it.
    SoftAuthenticator* pulled = &first;
    std::unique_ptr<SoftAuthenticator> kept;
    SoftAuthenticator* other = nullptr;
    MainWindow window;
    QVERIFY(keysListed(window));
    selectRow(window, 0);

    ModalDriver driver;
    queueAnswers(driver, answers, [&] {
        if (change == QLatin1String("insert")) {
            // The extra argument 0 belongs to the rows named "key inserted in front". The new key
            // gets the last free hidraw path used here, seven.
            other = &bus.plug(keyAt(QStringLiteral("/dev/hidraw7"), QStringLiteral("Second Key")), 0);
        } else if (change == QLatin1String("remove") || change == QLatin1String("swap")) {
            // Keep what the first key holds to compare after it is gone.
            kept = std::make_unique<SoftAuthenticator>();
            kept->credentials = first.credentials;
            kept->presetPin(QStringLiteral("1234"));
            // From here on, pulled points at the copy, which has the first key's credentials and
            // PIN. The checks at the end read the copy, not first.
            pulled = kept.get();
            bus.unplug(QStringLiteral("/dev/hidraw0"));
            if (change == QLatin1String("swap")) {
                SoftFidoBus::Key model = keyAt(QStringLiteral("/dev/hidraw0"), QStringLiteral("Other Model"));
                model.manufacturer = QStringLiteral("Other Maker");
                // The swapped key keeps the path but differs in product, maker, USB ids and
                // aaguid. So a check on the path alone would not notice the change.
                model.vendorId = 0x20a0;
                model.productId = 0x42b1;
                other = &bus.plug(model);
                other->info.aaguid = QByteArray::fromHex("ee882879721c491397753dfcce97072a");
            }
        }
        // An added key gets the same PIN and credentials, so an action that wrongly reached it
        // would succeed and show in its commands, PIN or credentials.
        if (other) {
            other->presetPin(QStringLiteral("1234"));
            addCredentials(*other);
        }
        // With poll set, the window relists before the last answer, so its list already holds the
        // change. Without poll, the action must find the change by itself.
        if (poll) {
            window.refreshDevices();
            keysListed(window);
        }
    });
    run(window, slot.constData());
    // The change happens at the last modal, so even cancelled runs use every queued answer.
    QCOMPARE(driver.pending(), 0);

    const QString cancelled = QString::fromUtf8("Device list changed — operation cancelled.");
    if (proceeds) {
        // The early return skips the untouched-key checks, which hold only for cancelled runs.
        QCOMPARE(first.resetCount, 1);
        QVERIFY(!fidoLog(window).contains(cancelled));
        return;
    }
    // value gives an empty string if the log is empty, which fails the comparison rather than
    // reading out of range.
    QCOMPARE(fidoLog(window).value(fidoLog(window).size() - 1), cancelled);
    QVERIFY(auditLines(window).isEmpty());
    if (other) {
        QVERIFY(stateCommands(*other).isEmpty()); // not even a PIN attempt
        QCOMPARE(other->resetCount, 0);
        QVERIFY(other->pinIs(QStringLiteral("1234")));
        QCOMPARE(other->credentials.size(), 3);
    }
    // For "insert", pulled is still the first key. For "remove" and "swap", it is the copy made
    // before unplugging.
    QCOMPARE(pulled->resetCount, 0);
    QVERIFY(pulled->pinIs(QStringLiteral("1234")));
    QCOMPARE(pulled->credentials.size(), 3);
}

void FidoActionsTest::keyThatStopsAnswering()
{
    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    MainWindow window;
    QVERIFY(keysListed(window));
    auto* manager = window.findChild<FidoDeviceManager*>();
    // 200 ms is what the expected log prints as "0.2 s".
    manager->infoTimeoutMs = 200;
    selectRow(window, 0);

    // The key hangs while its PIN prompt is open: the action ends with the
    // time-out, and the key never gets the PIN.
    ModalDriver driver;
    // The key goes silent just before the second PIN is typed, while the confirmation prompt is
    // open. So the PIN never reaches it.
    queueAnswers(driver, {"type:1234", "type:1234"}, [&] { key.answering = false; });
    run(window, "onSetPin");
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(fidoLog(window),
             QStringList{"Reading device information of /dev/hidraw0 timed out: the key did not answer within 0.2 s"});
    QVERIFY(auditLines(window).isEmpty());
    QVERIFY(!key.hasPin());

    // The poll goes on and keeps the key listed, as far as the bus knows it.
    window.refreshDevices();
    QVERIFY(keysListed(window));
    QCOMPARE(tree(window)->topLevelItemCount(), 1);
    QCOMPARE(tree(window)->topLevelItem(0)->text(0), product);
    // Column 3 reads "N/A" while the key does not answer, though the row itself is kept.
    QCOMPARE(tree(window)->topLevelItem(0)->text(3), QStringLiteral("N/A"));
    // Never a wait without a limit, from the window's first poll on.
    for (int limit : bus.readLimits())
        QVERIFY2(limit >= 0 && limit <= manager->touchTimeoutMs, qPrintable(QString::number(limit)));
    // Equal counts show that each device the window opened was closed again, including the one
    // that timed out.
    QCOMPARE(bus.opens(), bus.closes());
}

void FidoActionsTest::actionBesideSilentKeys_data()
{
    // menuPath is the chain of context-menu entries to click on the answering key's row. The
    // serial row has no answers, so nothing is logged and the PIN stays.
    QTest::addColumn<QStringList>("menuPath");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("pinAfter"); // "" = no PIN

    const QString fido = QStringLiteral("FIDO2 Authentication");
    QTest::newRow("copy serial number") << QStringList{"Copy Serial Number"} << QStringList{} << QStringList{}
                                        << "1234";
    QTest::newRow("change PIN") << QStringList{fido, "Change FIDO2 PIN..."}
                                << QStringList{"type:1234", "type:24680", "type:24680"}
                                << QStringList{"Changing PIN on Soft FIDO2 Key...", "PIN changed successfully."}
                                << "24680";
    QTest::newRow("list credentials")
        << QStringList{fido, "List Credentials..."} << QStringList{"type:1234"}
        << QStringList{"Listing credentials on Soft FIDO2 Key...", "  RP: example.com (Example)", "  RP: github.com"}
        << "1234";
    // The keys are listed again after the reset, without the window waiting.
    QTest::newRow("factory reset") << QStringList{"Reset / Factory", "Factory Reset FIDO2..."}
                                   << QStringList{"yes", "type:RESET"}
                                   << QStringList{"Factory resetting Soft FIDO2 Key...",
                                                  "Factory reset complete. All credentials erased."}
                                   << "";
}

// Two keys that do not answer keep the poll waiting out one after the other;
// an action on the key that answers waits for neither, even when it starts
// just as the poll has begun such a wait.
void FidoActionsTest::actionBesideSilentKeys()
{
    QFETCH(QStringList, menuPath);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, log);
    QFETCH(QString, pinAfter);

    SoftFidoBus bus;
    SoftAuthenticator& key = bus.plug(keyAt(QStringLiteral("/dev/hidraw0")));
    key.presetPin(QStringLiteral("1234"));
    addCredentials(key);
    SoftAuthenticator& silent1 = bus.plug(keyAt(QStringLiteral("/dev/hidraw1"), QStringLiteral("Silent One")));
    SoftAuthenticator& silent2 = bus.plug(keyAt(QStringLiteral("/dev/hidraw2"), QStringLiteral("Silent Two")));
    MainWindow window;
    QVERIFY(keysListed(window));
    auto* manager = window.findChild<FidoDeviceManager*>();
    // A one-second limit per silent key lets a poll spend up to two seconds on the two of them.
    // That is far beyond the 250 ms gap the test allows, so any wait on them in the action's path
    // would show.
    manager->infoTimeoutMs = 1000;
    // The keys go silent only after the first listing, so the window has already listed all three.
    bus.withAuthenticators([&] {
        silent1.answering = false;
        silent2.answering = false;
    });
    auto* poll = window.findChild<QTimer*>(QStringLiteral("pollTimer"));
    // A 50 ms interval keeps polls starting throughout the action.
    poll->start(50);
    // Cleared so the serial comparison cannot pass on text left over from earlier.
    QGuiApplication::clipboard()->clear();

    // Waits up to ten seconds for a read to hang on a silent key. It runs before the last answer,
    // or at the menu when there are none, so the action goes on while the poll is blocked.
    const auto pollWaitsOnASilentKey = [&] { QTRY_VERIFY_WITH_TIMEOUT(bus.waitingReads() > 0, 10000); };
    ModalDriver driver;
    queueAnswers(driver, answers, pollWaitsOnASilentKey);
    Heartbeat heartbeat;
    QVERIFY(runTreeContextMenu(tree(window), 0, menuPath, [&](QMenu*) {
        if (answers.isEmpty())
            pollWaitsOnASilentKey();
    }));
    const qint64 gap = heartbeat.longestGapMs();
    // Stopped right after the gap is taken, before the checks, so no new poll starts while they
    // run.
    poll->stop();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(gap < 250, qPrintable(QString::number(gap)));

    QCOMPARE(fidoLog(window), log);
    if (answers.isEmpty())
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("0102030405060708090a0b0c0d0e0f10"));
    QCOMPARE(key.hasPin(), !pinAfter.isEmpty());
    if (!pinAfter.isEmpty())
        QVERIFY(key.pinIs(pinAfter));
    QVERIFY(keysListed(window));
    QCOMPARE(tree(window)->topLevelItem(0)->text(5), pinAfter.isEmpty() ? QStringLiteral("No")
                                                                        : QStringLiteral("Yes"));
    // Row 1 is the first silent key. It stays listed and reads "Not answering" in column 4.
    QCOMPARE(tree(window)->topLevelItem(1)->text(4), QStringLiteral("Not answering"));
}

OT_TEST_MAIN(FidoActionsTest)
#include "tst_fidoactions.moc"
