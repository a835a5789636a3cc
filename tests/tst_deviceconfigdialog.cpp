// The device configuration dialog: its pages per catalogue entry, the
// information tree, and the FIDO2 and PIV workflows driven as a person would,
// against software authenticators behind the real libfido2, the stand-in PIV
// token and a SoftHSM2 token.
#include "app/DeviceConfigDialog.h"
#include "fido/DeviceProfileRegistry.h"
#include "fido/FidoDeviceManager.h"
#include "piv/OpenscBridge.h"
#include "piv/YkmanBridge.h"

#include "FakeTools.h"
#include "ModalDriver.h"
#include "SoftFidoBus.h"
#include "SoftHsmToken.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include "core/ToolRunner.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

// Qt Test runs each slot below once per row that its same-named _data slot adds, with init before
// and cleanup after every row. The FIDO2 tests drive software authenticators through
// FidoDeviceManager. The PIV tests see ykman and pkcs11-tool only as fakes placed on PATH, except
// the PKCS#11 import, which writes to a real SoftHSM2 token.
class DeviceConfigDialogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void pagesPerCatalogueEntry_data();
    void pagesPerCatalogueEntry();
    void infoCells_data();
    void infoCells();
    void appletsSection_data();
    void appletsSection();
    void shownValuesAreCopies();

    void fidoButtons_data();
    void fidoButtons();
    void fidoPin_data();
    void fidoPin();
    void listAndDeleteCredentials();
    void deleteByWhatTheScreenShows_data();
    void deleteByWhatTheScreenShows();
    void fidoReset_data();
    void fidoReset();
    void changedKeyListRefuses_data();
    void changedKeyListRefuses();

    void pivPresence_data();
    void pivPresence();
    void hardening_data();
    void hardening();
    void escapeDnValue_data();
    void escapeDnValue();
    void keyAndCsr_data();
    void keyAndCsr();
    void generateAsksBeforeReplacingAKey_data();
    void generateAsksBeforeReplacingAKey();
    void pivActionsNeedTheirKey_data();
    void pivActionsNeedTheirKey();
    void attestationBundle_data();
    void attestationBundle();
    void importThroughYkmanVerifies_data();
    void importThroughYkmanVerifies();
    void importThroughPkcs11LandsOnToken_data();
    void importThroughPkcs11LandsOnToken();
    void pivReset_data();
    void pivReset();

private:
    // Holds the folder that init points TMPDIR at; it is rebuilt for every row, so no files carry
    // over between rows.
    std::unique_ptr<QTemporaryDir> tmp;
    // Restores the previous TMPDIR when it is reset; cleanup resets it before the folder itself is
    // removed.
    std::unique_ptr<ScopedEnv> tmpEnv;
};

namespace {

// Used both as the name FakeTools installs on PATH and as the key for its call counts, arguments
// and standard input.
const QString kYkman = QStringLiteral("ykman");
const QString kPkcs11Tool = QStringLiteral("pkcs11-tool");
// What the stand-in token takes.
const QString kPivPin = QStringLiteral("123456");
// Used as the current PUK in the hardening and PIV-removal rows; the hardening rows that type
// anything else expect the fake to refuse it.
const QString kPivPuk = QStringLiteral("12345678");
// The management key the dialog presents as the factory one.
const QByteArray kFactoryMgmtKey = "5e1a9c37d20b84f6a3c95e17b02d68f4c1a7e39b05d2f86c";
// The one log line the dialog writes when its key is no longer where and what it was at opening;
// changedKeyListRefuses and pivActionsNeedTheirKey both expect it.
const QString kChanged = QStringLiteral("Device list changed — operation cancelled.");
// `ykman piv info` of a token whose slot 9A is empty.
const QByteArray kInfoWithout9a = "PIV version:              5.4.3\n"
                                  "PIN tries remaining:      3/3\n"
                                  "Management key algorithm: TDES\n"
                                  "Slot 9c:\n"
                                  "\tAlgorithm:\tRSA2048\n"
                                  "\tSubject DN:\tCN=Signing\n";

// Key information used for dialogs built without a bus, and the model that PivFixture copies onto
// its software key. infoCells starts from a copy of it and changes single fields, so the expected
// cells follow from these values: vendor 0x1050 and product 0x0407 give "1050:0407", and 5, 4, 3
// give firmware "5.4.3".
FidoKeyInfo sampleKey()
{
    FidoKeyInfo k;
    k.product = QStringLiteral("YubiKey 5Ci");
    k.manufacturer = QStringLiteral("Yubico");
    k.aaguid = QStringLiteral("c5ef55ffad9a4b9fb580adebafe026d0");
    k.devicePath = QStringLiteral("/dev/hidraw3");
    k.vendorId = 0x1050;
    k.productId = 0x0407;
    k.fidoVersion = QStringLiteral("FIDO_2_1");
    k.versions = QStringList{QStringLiteral("FIDO_2_0"), QStringLiteral("FIDO_2_1")};
    k.extensions = QStringList{QStringLiteral("credProtect"), QStringLiteral("hmac-secret")};
    k.algorithms = QStringList{QStringLiteral("es256"), QStringLiteral("eddsa")};
    k.transports = QStringList{QStringLiteral("usb"), QStringLiteral("nfc")};
    k.clientPin = true;
    k.credMgmt = true;
    k.maxMsgSize = 1200;
    k.firmwareMajor = 5;
    k.firmwareMinor = 4;
    k.firmwarePatch = 3;
    return k;
}

// Looks up a catalogue entry by its exact name in the registry. A misspelt name ends the whole run
// through qFatal rather than handing an empty entry to a test that would then fail for an
// unrelated reason.
DeviceProfile entryNamed(const QString& name)
{
    for (const DeviceProfile& p : DeviceProfileRegistry::instance().profiles()) {
        if (p.name == name)
            return p;
    }
    qFatal("no catalogue entry %s", qPrintable(name));
    return {};
}

// Takes the first tab widget under the dialog; the helpers below dereference it without a check,
// so a dialog without tabs crashes the test rather than failing it.
QTabWidget* tabsOf(QDialog& dialog)
{
    return dialog.findChild<QTabWidget*>();
}

// Titles in tab order, which the tests compare as an ordered list.
QStringList tabTitles(QDialog& dialog)
{
    QStringList titles;
    QTabWidget* tabs = tabsOf(dialog);
    for (int i = 0; i < tabs->count(); ++i)
        titles << tabs->tabText(i);
    return titles;
}

// Returns nullptr when no tab has the title, which pagesPerCatalogueEntry uses to skip the
// Constraints check on entries without that page.
QWidget* page(QDialog& dialog, const QString& title)
{
    QTabWidget* tabs = tabsOf(dialog);
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == title)
            return tabs->widget(i);
    }
    return nullptr;
}

// The first QTextEdit under the dialog is taken to be the log. An empty log gives an empty list,
// because splitting an empty string would give one empty element and never compare equal to
// QStringList().
QStringList logLines(QDialog& dialog)
{
    const QString text = dialog.findChild<QTextEdit*>()->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// Texts in the order findChildren yields the buttons, searching recursively; the tests compare
// this with an exact order, so adding a button anywhere on a page changes their expectations.
QStringList buttonTexts(QWidget* within)
{
    QStringList texts;
    for (QPushButton* b : within->findChildren<QPushButton*>())
        texts << b->text();
    return texts;
}

// Matches column 0 of top-level items only; returns nullptr when no section has that title.
QTreeWidgetItem* section(QTreeWidget* tree, const QString& title)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->text(0) == title)
            return tree->topLevelItem(i);
    }
    return nullptr;
}

QStringList sectionTitles(QDialog& dialog)
{
    QTreeWidget* tree = dialog.findChild<QTreeWidget*>();
    QStringList titles;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        titles << tree->topLevelItem(i)->text(0);
    return titles;
}

// Looks for the label in column 0 of one section's children; the value is in column 1. A missing
// section leaves s null, so the loop never runs and nullptr comes back.
QTreeWidgetItem* row(QDialog& dialog, const QString& sectionTitle, const QString& label)
{
    QTreeWidgetItem* s = section(dialog.findChild<QTreeWidget*>(), sectionTitle);
    for (int i = 0; s && i < s->childCount(); ++i) {
        if (s->child(i)->text(0) == label)
            return s->child(i);
    }
    return nullptr;
}


// Call numbers start at 1. Each call's arguments are joined with single blanks, so {"piv", "info"}
// becomes "piv info", the form the hardening and generate tests compare against.
QStringList ykmanCalls(const FakeTools& fakes)
{
    QStringList calls;
    for (int call = 1; call <= fakes.callCount(kYkman); ++call)
        calls << fakes.arguments(kYkman, call).join(QLatin1Char(' '));
    return calls;
}

// A FIDO2-only entry, so the FIDO2 tests need no PIV tool.
DeviceProfile fidoEntry(bool credMgmt = true)
{
    // Starts from the registry's generic CTAP2 entry, which has no PIV capability.
    DeviceProfile p = DeviceProfileRegistry::genericCtap2();
    // Only the entry's own flag is changed; fidoButtons shows that this flag, not the key's
    // report, decides whether the credential buttons appear.
    p.fido2CredMgmt = credMgmt;
    return p;
}

// One software key on the bus, enumerated, and a dialog opened for it.
struct FidoFixture
{
    // Declared before manager and dialog, so it is destroyed after them; the dialog, which holds a
    // pointer to the manager, goes first.
    SoftFidoBus bus;
    // Points into the bus, which owns the authenticator; tests use it to set credentials and to
    // read PIN state, retries and reset counts.
    SoftAuthenticator* key = nullptr;
    FidoDeviceManager manager;
    std::unique_ptr<DeviceConfigDialog> dialog;
    ModalDriver driver;

    // Plugs one default software key, gives it the PIN (an empty PIN leaves it without one, as the
    // Set PIN rows rely on), enumerates so that deviceAt(0) exists, and opens the dialog on that
    // device with index 0 and no PIV bridges.
    explicit FidoFixture(const QString& pin = QString())
    {
        key = &bus.plug(SoftFidoBus::Key());
        key->presetPin(pin);
        manager.enumerate();
        dialog = std::make_unique<DeviceConfigDialog>(*manager.deviceAt(0), fidoEntry(), &manager, 0, nullptr,
                                                      nullptr);
    }
    // The page whose tab is titled "FIDO2"; findButton searches it for a button by text.
    QWidget* fidoPage() { return page(*dialog, QStringLiteral("FIDO2")); }
    // The answers are queued before the click because the click opens modal prompts that block
    // until the driver answers them. A QVERIFY failure inside this helper returns only from the
    // helper, though Qt Test still records it as a failure.
    void press(const QString& text, const QStringList& script)
    {
        driver.answerInOrder(script);
        QPushButton* b = findButton(fidoPage(), text);
        QVERIFY(b);
        b->click();
    }
};

// The key of sampleKey() on the bus, the stand-in PIV token on PATH and the
// dialog for a catalogue entry.
struct PivFixture
{
    // Installs ykman and pkcs11-tool on PATH so the bridges run the fakes, whose calls, arguments
    // and input the tests then inspect.
    FakeTools fakes;
    SoftFidoBus bus;
    std::unique_ptr<YkmanBridge> ykman;
    std::unique_ptr<OpenscBridge> opensc;
    FidoDeviceManager manager;
    std::unique_ptr<DeviceConfigDialog> dialog;
    ModalDriver driver;

    // Builds a software key that matches sampleKey() in path, product, manufacturer, AAGUID and
    // firmware, enumerates it, and creates only the bridges asked for. A missing bridge reaches
    // the dialog as nullptr, which pivPresence uses to show which buttons each tool brings.
    explicit PivFixture(const DeviceProfile& entry, bool withYkman = true, bool withOpensc = false)
    {
        fakes.install(kYkman, kYkman);
        fakes.install(kPkcs11Tool, kPkcs11Tool);
        const FidoKeyInfo sample = sampleKey();
        SoftFidoBus::Key key;
        key.path = sample.devicePath;
        key.product = sample.product;
        key.manufacturer = sample.manufacturer;
        SoftAuthenticator& soft = bus.plug(key);
        soft.info.aaguid = QByteArray::fromHex(sample.aaguid.toLatin1());
        // Packs the firmware one byte per part, so 0x050403 reads as 5.4.3, the same as
        // sampleKey().
        soft.info.firmwareVersion = 0x050403;
        manager.enumerate();
        if (withYkman)
            ykman = std::make_unique<YkmanBridge>();
        if (withOpensc)
            opensc = std::make_unique<OpenscBridge>();
        dialog = std::make_unique<DeviceConfigDialog>(*manager.deviceAt(0), entry, &manager, 0, ykman.get(),
                                                      opensc.get());
    }
    // The key pulled out while the dialog is open, and the poll has seen it.
    void pullKey()
    {
        // Removes the key at sampleKey()'s path; the enumeration that follows is what makes the
        // manager notice, as the main window's poll would.
        bus.unplug(sampleKey().devicePath);
        manager.enumerate();
    }
    QWidget* pivPage() { return page(*dialog, QStringLiteral("PIV")); }
    // Same as FidoFixture::press, but it searches the tab titled "PIV".
    void press(const QString& text, const QStringList& script)
    {
        driver.answerInOrder(script);
        QPushButton* b = findButton(pivPage(), text);
        QVERIFY(b);
        b->click();
    }
};

} // namespace

// Runs before every row.
void DeviceConfigDialogTest::init()
{
    // The PIV bridge's private folder goes to a temporary folder of this test alone.
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    // QFile::encodeName turns the path into the local 8-bit form that an environment variable
    // holds.
    tmpEnv = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(tmp->path()));
}

// Runs after every row, even one that failed, so the next row starts with the original TMPDIR.
void DeviceConfigDialogTest::cleanup()
{
    // TMPDIR is put back before its folder is deleted, so nothing later sees a variable that
    // points at a removed folder.
    tmpEnv.reset();
    tmp.reset();
}

// ---- frame and information page --------------------------------------------

void DeviceConfigDialogTest::pagesPerCatalogueEntry_data()
{
    // Each row gives an entry, the tab titles the dialog must have in order, and the top-level
    // section titles of its information tree in order.
    QTest::addColumn<DeviceProfile>("entry");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QStringList>("sections");

    const QString info = QStringLiteral("Device Info");
    const QString identity = QStringLiteral("Identity");
    const QString fido = QStringLiteral("FIDO2 / CTAP");
    const QString piv = QStringLiteral("PIV Smart Card");
    // An entry with FIDO2, PIV and applets gets every tab and every section; the rows that follow
    // take pieces away one at a time.
    QTest::newRow("YubiKey 5Ci") << entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)"))
                                 << QStringList{info, "FIDO2", "PIV", "Constraints"}
                                 << QStringList{identity, fido, piv, "Applets"};
    QTest::newRow("Hirsch") << entryNamed(QStringLiteral("Hirsch uTrust FIDO2 Gov"))
                            << QStringList{info, "FIDO2", "PIV", "Constraints"} << QStringList{identity, fido, piv};
    QTest::newRow("YubiKey in FIDO2 mode") << entryNamed(QStringLiteral("YubiKey 5 (FIDO2 mode)"))
                                           << QStringList{info, "FIDO2", "Constraints"}
                                           << QStringList{identity, fido};
    QTest::newRow("YubiKey OTP+FIDO") << entryNamed(QStringLiteral("YubiKey 5 OTP+FIDO"))
                                      << QStringList{info, "FIDO2", "Constraints"}
                                      << QStringList{identity, fido, "Applets"};
    QTest::newRow("generic PIV") << entryNamed(QStringLiteral("Generic PIV Smart Card"))
                                 << QStringList{info, "PIV", "Constraints"} << QStringList{identity, piv};
    // The generic FIDO2 entry with its constraints removed loses the Constraints tab, so that tab
    // appears only when the entry lists constraints.
    DeviceProfile bare = fidoEntry();
    bare.constraints.clear();
    QTest::newRow("no constraints") << bare << QStringList{info, "FIDO2"} << QStringList{identity, fido};
    // A default-constructed entry enables nothing, leaving only the information tab and the
    // Identity section.
    DeviceProfile nothing;
    QTest::newRow("no capabilities") << nothing << QStringList{info} << QStringList{identity};
}

void DeviceConfigDialogTest::pagesPerCatalogueEntry()
{
    QFETCH(DeviceProfile, entry);
    QFETCH(QStringList, tabs);
    QFETCH(QStringList, sections);
    FidoDeviceManager manager;
    // Built straight from sampleKey() with an empty manager and no bridges; building the pages
    // needs neither a device on the bus nor any tool.
    DeviceConfigDialog dialog(sampleKey(), entry, &manager, 0, nullptr, nullptr);

    // The title takes the key's product, not the entry's name.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure — YubiKey 5Ci"));
    QCOMPARE(tabTitles(dialog), tabs);
    QCOMPARE(sectionTitles(dialog), sections);
    // Building the pages logs nothing.
    QVERIFY(logLines(dialog).isEmpty());

    // Constraint labels begin with a five-character bullet of blank, blank, asterisk, blank,
    // blank; mid(5) strips it, so "  *  X" becomes "X". The remaining texts must equal the entry's
    // constraints, in the same order.
    if (QWidget* constraints = page(dialog, QStringLiteral("Constraints"))) {
        QStringList shown;
        for (QLabel* label : constraints->findChildren<QLabel*>()) {
            if (label->text().startsWith(QLatin1String("  *  ")))
                shown << label->text().mid(5);
        }
        QCOMPARE(shown, entry.constraints);
    }
}

namespace {

// One information-cell case: a name for the data row, a change applied to the key and entry before
// the dialog is built, and the section, row label, value and colour expected.
struct CellCase
{
    const char* name;
    std::function<void(FidoKeyInfo&, DeviceProfile&)> change;
    QString section, label, value, colour; // colour empty: none set
};

// The list is built once, on the first call, and then reused; data rows and tests reach cases only
// by index. Worked values: product 0x407 pads to "0407"; vendor 0xabcd and product 0xef give
// "ABCD:00EF"; major 0 with minor 9 gives "N/A". sampleKey() leaves the remaining-slot count
// unset, which shows "N/A", while an explicit 0 shows "0". Clearing the transports shows "USB".
const QList<CellCase>& cellCases()
{
    const QString identity = QStringLiteral("Identity");
    const QString fido = QStringLiteral("FIDO2 / CTAP");
    const QString piv = QStringLiteral("PIV Smart Card");
    static const QList<CellCase> cases{
        {"VID:PID zero-padded", [](FidoKeyInfo& k, DeviceProfile&) { k.productId = 0x407; }, identity, "VID:PID",
         "1050:0407", {}},
        {"VID:PID upper-case", [](FidoKeyInfo& k, DeviceProfile&) { k.vendorId = 0xabcd; k.productId = 0xef; },
         identity, "VID:PID", "ABCD:00EF", {}},
        {"firmware", [](FidoKeyInfo&, DeviceProfile&) {}, identity, "Firmware", "5.4.3", {}},
        {"firmware 0.x", [](FidoKeyInfo& k, DeviceProfile&) { k.firmwareMajor = 0; k.firmwareMinor = 9; },
         identity, "Firmware", "N/A", {}},
        {"profile name", [](FidoKeyInfo&, DeviceProfile&) {}, identity, "Profile", "YubiKey 5Ci (5.4.x)",
         "#0ea5e9"},
        {"CTAP 2.1", [](FidoKeyInfo&, DeviceProfile&) {}, fido, "CTAP Version", "FIDO_2_1", "#22c55e"},
        {"CTAP 2.1 preview", [](FidoKeyInfo& k, DeviceProfile&) { k.fidoVersion = "FIDO_2_1_PRE"; }, fido,
         "CTAP Version", "FIDO_2_1_PRE", "#0ea5e9"},
        {"CTAP version other case", [](FidoKeyInfo& k, DeviceProfile&) { k.fidoVersion = "fido_2_1"; }, fido,
         "CTAP Version", "fido_2_1", "#0ea5e9"},
        {"PIN set", [](FidoKeyInfo&, DeviceProfile&) {}, fido, "PIN Set", "Yes", "#22c55e"},
        {"PIN not set", [](FidoKeyInfo& k, DeviceProfile&) { k.clientPin = false; }, fido, "PIN Set", "No",
         "#f59e0b"},
        {"remaining unknown", [](FidoKeyInfo&, DeviceProfile&) {}, fido, "Remaining Slots", "N/A", {}},
        {"remaining known", [](FidoKeyInfo& k, DeviceProfile&) { k.remainingCredentials = 0; }, fido,
         "Remaining Slots", "0", {}},
        {"transports", [](FidoKeyInfo&, DeviceProfile&) {}, fido, "Transports", "usb, nfc", {}},
        {"no transports", [](FidoKeyInfo& k, DeviceProfile&) { k.transports.clear(); }, fido, "Transports", "USB",
         {}},
        {"message size", [](FidoKeyInfo&, DeviceProfile&) {}, fido, "Max Message", "1200 bytes", {}},
        {"toolchain", [](FidoKeyInfo&, DeviceProfile&) {}, piv, "Toolchain", "YKMAN", "#0ea5e9"},
        {"no P-256", [](FidoKeyInfo&, DeviceProfile& p) { p.eccP256 = false; }, piv, "ECC P-256", "No", "#94a3b8"},
        {"no P-384", [](FidoKeyInfo&, DeviceProfile&) {}, piv, "ECC P-384", "No", "#f59e0b"},
        {"RSA max", [](FidoKeyInfo&, DeviceProfile&) {}, piv, "RSA Max", "2048 bits", {}},
        {"RSA max unknown", [](FidoKeyInfo&, DeviceProfile& p) { p.rsaMaxBits = 0; }, piv, "RSA Max", "N/A", {}},
    };
    return cases;
}

} // namespace

// Each row carries only an index into cellCases(), so the lambdas never have to pass through a Qt
// Test column.
void DeviceConfigDialogTest::infoCells_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < cellCases().size(); ++i)
        QTest::newRow(cellCases().at(i).name) << i;
}

// Applies the row's change to fresh copies of sampleKey() and the catalogue entry, builds the
// dialog, and checks one cell's text and colour.
void DeviceConfigDialogTest::infoCells()
{
    QFETCH(int, index);
    const CellCase& c = cellCases().at(index);
    FidoKeyInfo key = sampleKey();
    DeviceProfile entry = entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)"));
    c.change(key, entry);
    FidoDeviceManager manager;
    DeviceConfigDialog dialog(key, entry, &manager, 0, nullptr, nullptr);

    QTreeWidgetItem* item = row(dialog, c.section, c.label);
    QVERIFY(item);
    QCOMPARE(item->text(1), c.value);
    // An empty expected colour means the cell's foreground was never set, so its brush has no
    // style at all rather than some default colour.
    if (c.colour.isEmpty())
        QCOMPARE(item->foreground(1).style(), Qt::NoBrush);
    else
        QCOMPARE(item->foreground(1).color().name(), c.colour);
}

// The five booleans set the entry's applet flags in the column order shown. The first two rows
// show that static password or challenge-response alone brings no Applets section; the last two
// show that once a section exists, it always lists all five rows.
void DeviceConfigDialogTest::appletsSection_data()
{
    QTest::addColumn<QList<bool>>("applets"); // otp, oath, openpgp, static password, challenge-response
    QTest::addColumn<QStringList>("values");  // empty: no section
    QTest::newRow("static password alone") << QList<bool>{false, false, false, true, false} << QStringList();
    QTest::newRow("challenge-response alone") << QList<bool>{false, false, false, false, true} << QStringList();
    QTest::newRow("OpenPGP alone") << QList<bool>{false, false, true, false, false}
                                   << QStringList{"No", "No", "Yes", "No", "No"};
    QTest::newRow("OTP with its modes") << QList<bool>{true, false, false, true, true}
                                        << QStringList{"Yes", "No", "No", "Yes", "Yes"};
}

// Starts from a default entry, so only the applet flags differ between rows.
void DeviceConfigDialogTest::appletsSection()
{
    QFETCH(QList<bool>, applets);
    QFETCH(QStringList, values);
    DeviceProfile entry;
    entry.otp = applets.at(0);
    entry.oath = applets.at(1);
    entry.openpgp = applets.at(2);
    entry.staticPassword = applets.at(3);
    entry.challengeResponse = applets.at(4);
    FidoDeviceManager manager;
    DeviceConfigDialog dialog(sampleKey(), entry, &manager, 0, nullptr, nullptr);

    QTreeWidgetItem* applet = section(dialog.findChild<QTreeWidget*>(), QStringLiteral("Applets"));
    // The section must exist exactly when the row expects values.
    QCOMPARE(applet != nullptr, !values.isEmpty());
    if (!applet)
        return;
    QStringList labels, shown;
    for (int i = 0; i < applet->childCount(); ++i) {
        labels << applet->child(i)->text(0);
        shown << applet->child(i)->text(1);
    }
    QCOMPARE(labels, (QStringList{"OTP", "OATH (TOTP/HOTP)", "OpenPGP", "Static Password", "Challenge-Response"}));
    QCOMPARE(shown, values);
}

// The dialog keeps the key information it was opened with: after the manager's device 0 becomes
// another key without a PIN, the title, the cells and the PIN buttons still describe the first
// key.
void DeviceConfigDialogTest::shownValuesAreCopies()
{
    FidoFixture f(QStringLiteral("1234"));
    // The poll finds another key at the same place, without a PIN.
    f.bus.unplug(QStringLiteral("/dev/hidraw0"));
    SoftFidoBus::Key other;
    other.product = QStringLiteral("Other Key");
    f.bus.plug(other);
    f.manager.enumerate();
    // Confirms that the manager really moved on, so the checks below test the dialog's own copy
    // and not an enumeration that never ran.
    QCOMPARE(f.manager.deviceAt(0)->product, QStringLiteral("Other Key"));

    QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Configure — Soft FIDO2 Key"));
    QCOMPARE(row(*f.dialog, "Identity", "Product")->text(1), QStringLiteral("Soft FIDO2 Key"));
    QCOMPARE(row(*f.dialog, "FIDO2 / CTAP", "PIN Set")->text(1), QStringLiteral("Yes"));
    QVERIFY(!findButton(f.fidoPage(), "Set PIN")->isEnabled());
    QVERIFY(findButton(f.fidoPage(), "Change PIN")->isEnabled());
}

// ---- FIDO2 page -----------------------------------------------------------------

void DeviceConfigDialogTest::fidoButtons_data()
{
    // Each row gives whether a PIN is set, whether the catalogue entry has credential management,
    // and whether the key itself reports it.
    QTest::addColumn<bool>("clientPin");
    QTest::addColumn<bool>("entryCredMgmt");
    QTest::addColumn<bool>("keyCredMgmt");
    QTest::newRow("PIN set") << true << true << true;
    QTest::newRow("no PIN") << false << true << true;
    // What the key reports does not bring the group; the catalogue entry does.
    QTest::newRow("entry without credential management") << true << false << true;
}

void DeviceConfigDialogTest::fidoButtons()
{
    QFETCH(bool, clientPin);
    QFETCH(bool, entryCredMgmt);
    QFETCH(bool, keyCredMgmt);
    FidoKeyInfo key = sampleKey();
    key.clientPin = clientPin;
    key.credMgmt = keyCredMgmt;
    FidoDeviceManager manager;
    DeviceConfigDialog dialog(key, fidoEntry(entryCredMgmt), &manager, 0, nullptr, nullptr);
    QWidget* fido = page(dialog, QStringLiteral("FIDO2"));

    // Exactly one of the two PIN buttons is enabled, following the key's PIN state.
    QCOMPARE(findButton(fido, "Set PIN")->isEnabled(), !clientPin);
    QCOMPARE(findButton(fido, "Change PIN")->isEnabled(), clientPin);
    const QStringList credentialButtons{"List Credentials", "Delete Credential"};
    QStringList expected{"Set PIN", "Change PIN"};
    if (entryCredMgmt)
        expected << credentialButtons;
    expected << "Factory Reset FIDO2...";
    // Compares the full ordered list, so credential buttons appear only through the entry, and
    // reset always comes last.
    QCOMPARE(buttonTexts(fido), expected);
}

void DeviceConfigDialogTest::fidoPin_data()
{
    // Each row gives the PIN preset on the key, the button pressed, the answers to its prompts in
    // order, the log expected, and the PIN the key must hold afterwards (empty: none).
    QTest::addColumn<QString>("presetPin");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("pinAfter");

    // A new PIN is typed twice; a mismatch is told and reaches nothing.
    QTest::newRow("set, 3 characters") << "" << "Set PIN" << QStringList{"abc", "abc"} << QStringList() << "";
    QTest::newRow("set, cancelled") << "" << "Set PIN" << QStringList{"<cancel>"} << QStringList() << "";
    QTest::newRow("set, confirmation cancelled") << "" << "Set PIN" << QStringList{"abcd", "<cancel>"}
                                                 << QStringList() << "";
    QTest::newRow("set, two different PINs") << "" << "Set PIN" << QStringList{"abcd", "abdc"}
                                             << QStringList{"The two PINs do not match. No PIN was set."} << "";
    QTest::newRow("set, 4 characters")
        << "" << "Set PIN" << QStringList{"abcd", "abcd"}
        << QStringList{"Setting PIN on Soft FIDO2 Key...", "PIN set successfully."} << "abcd";
    // Change PIN asks for the current PIN, then the new PIN twice, so three answers.
    QTest::newRow("change") << "1234" << "Change PIN" << QStringList{"1234", "98765", "98765"}
                            << QStringList{"Changing PIN on Soft FIDO2 Key...", "PIN changed successfully."}
                            << "98765";
    QTest::newRow("change, two different new PINs")
        << "1234" << "Change PIN" << QStringList{"1234", "98765", "98756"}
        << QStringList{"The two new PINs do not match. The PIN was not changed."} << "1234";
    // Only this row reaches the key with a wrong PIN, which uses one try: 8 become 7, and the
    // message reports 7.
    QTest::newRow("change, wrong current PIN")
        << "1234" << "Change PIN" << QStringList{"9999", "98765", "98765"}
        << QStringList{"Changing PIN on Soft FIDO2 Key...", "Failed to change PIN.", "Wrong PIN — 7 attempts left."}
        << "1234";
    // An empty current PIN ends the action after the first prompt, with nothing logged.
    QTest::newRow("change, empty current PIN") << "1234" << "Change PIN" << QStringList{""} << QStringList()
                                               << "1234";
    // All three prompts are answered, and then the 3-character new PIN is refused without a log
    // line.
    QTest::newRow("change, new PIN too short") << "1234" << "Change PIN" << QStringList{"1234", "987", "987"}
                                               << QStringList() << "1234";
}

// Presses the row's button, answers its prompts, and checks the log, the prompt titles, the PIN
// and tries left on the software key, and that the PIN buttons are left as they were at opening.
void DeviceConfigDialogTest::fidoPin()
{
    QFETCH(QString, presetPin);
    QFETCH(QString, action);
    QFETCH(QStringList, script);
    QFETCH(QStringList, log);
    QFETCH(QString, pinAfter);
    FidoFixture f(presetPin);

    f.press(action, script);
    QCOMPARE(logLines(*f.dialog), log);
    QCOMPARE(f.driver.pending(), 0);
    // Both entries of a new PIN are asked under the action's own title.
    const QString newTitle = action == QLatin1String("Set PIN") ? QStringLiteral("Set FIDO2 PIN") : action;
    // One title per answered prompt. For example, Set PIN with two answers expects {"Set FIDO2
    // PIN", "Set FIDO2 PIN"}, while every Change PIN prompt is titled "Change PIN".
    QCOMPARE(f.driver.titles, QStringList(script.size(), newTitle));
    // When both new-PIN prompts were reached and none was cancelled, the last one is the
    // confirmation prompt.
    if (script.size() > 1 && !script.contains(QStringLiteral("<cancel>")))
        QCOMPARE(f.driver.texts.last(), QStringLiteral("Enter the new PIN again:"));
    QCOMPARE(f.key->hasPin(), !pinAfter.isEmpty());
    if (!pinAfter.isEmpty())
        QVERIFY(f.key->pinIs(pinAfter));
    // A PIN refused here never reached the key: all its tries are left.
    if (!log.contains(QStringLiteral("Failed to change PIN.")))
        QCOMPARE(f.key->pinRetries(), 8);
    // The page keeps the states of the opening.
    QCOMPARE(findButton(f.fidoPage(), "Set PIN")->isEnabled(), presetPin.isEmpty());
}

// Uses one fixture for a sequence of listing and deleting, clearing the log between presses so
// that each comparison sees only the latest action.
void DeviceConfigDialogTest::listAndDeleteCredentials()
{
    FidoFixture f(QStringLiteral("1234"));
    // The second credential has no RP name and no user display name, so its list line carries no
    // parenthesised name.
    f.key->credentials = {
        {QByteArray::fromHex("deadbeef"), "example.com", "Example", "u1", "alice", "Alice"},
        {QByteArray::fromHex("0102030405060708090a"), "github.com", QString(), "u2", "bob", QString()},
    };

    // A wrong PIN on listing uses one of the key's 8 tries and logs the tries left.
    f.press("List Credentials", {"0000"});
    QCOMPARE(logLines(*f.dialog), (QStringList{"Listing credentials...", "Wrong PIN — 7 attempts left."}));
    f.dialog->findChild<QTextEdit*>()->clear();

    f.press("List Credentials", {"1234"});
    QCOMPARE(logLines(*f.dialog),
             (QStringList{"Listing credentials...", "  RP: example.com (Example)", "  RP: github.com"}));
    f.dialog->findChild<QTextEdit*>()->clear();

    // No at the warning: nothing deleted, nothing logged.
    f.press("Delete Credential", {"0102030405060708090a", "1234", "<no>"});
    QCOMPARE(logLines(*f.dialog), QStringList());
    QCOMPARE(f.key->credentials.size(), 2);
    QCOMPARE(f.driver.texts.last(), QStringLiteral("Permanently delete '0102030405060708090a'?"));

    f.press("Delete Credential", {"0102030405060708090a", "1234", "<yes>"});
    QCOMPARE(logLines(*f.dialog), QStringList{"Credential deleted: 0102030405060708090a"});
    QCOMPARE(f.key->credentials.size(), 1);
    QCOMPARE(f.key->credentials.first().rpId, QStringLiteral("example.com"));
    QCOMPARE(f.driver.pending(), 0);

    // The key holds nothing any more: an empty list, and no PIN complaint.
    f.key->credentials.clear();
    f.dialog->findChild<QTextEdit*>()->clear();
    f.press("List Credentials", {"1234"});
    QCOMPARE(logLines(*f.dialog), (QStringList{"Listing credentials...", "No resident credentials found."}));
}

// The typed id must either be a credential's whole id in hex or the 16-digit start that the window
// shows, and it must match exactly one credential. An 8-digit start, such as a1a1a1a1, is refused
// even though it is unique; a start shared by two ids deletes nothing. "deleted" is the index that
// disappears from the key's list.
void DeviceConfigDialogTest::deleteByWhatTheScreenShows_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<int>("deleted"); // index into the key's credentials; -1: none
    QTest::addColumn<QString>("logged");

    const QString none = QStringLiteral("Delete failed: no single credential matches %1");
    QTest::newRow("16-digit start, as the window shows it") << "a1a1a1a1a1a1a1a1" << "1234" << 0
                                                            << "Credential deleted: a1a1a1a1a1a1a1a1";
    QTest::newRow("whole id of another party") << "c3c3c3c3" << "1234" << 2 << "Credential deleted: c3c3c3c3";
    QTest::newRow("start of two ids") << "b0b0b0b0b0b0b0b0" << "1234" << -1 << none.arg("b0b0b0b0b0b0b0b0");
    QTest::newRow("start shorter than shown") << "a1a1a1a1" << "1234" << -1 << none.arg("a1a1a1a1");
    QTest::newRow("no such id") << "0123456789abcdef" << "1234" << -1 << none.arg("0123456789abcdef");
    QTest::newRow("wrong PIN") << "a1a1a1a1a1a1a1a1" << "0000" << -1 << "Wrong PIN — 7 attempts left.";
}

void DeviceConfigDialogTest::deleteByWhatTheScreenShows()
{
    QFETCH(QString, typed);
    QFETCH(QString, pin);
    QFETCH(int, deleted);
    QFETCH(QString, logged);
    FidoFixture f(QStringLiteral("1234"));
    // Two 32-byte ids that differ only in their last byte, index 31, so both start with the same
    // 16 hex digits, b0b0b0b0b0b0b0b0, and that start alone cannot pick one of them.
    const QByteArray bob = QByteArray::fromHex("b0b0b0b0b0b0b0b0000000000000000000000000000000000000000000000002");
    QByteArray bobTwin = bob;
    bobTwin[31] = 0x7f;
    f.key->credentials = {
        {QByteArray::fromHex("a1a1a1a1a1a1a1a1000000000000000000000000000000000000000000000001"), "example.com",
         "Example", "u1", "alice", "Alice"},
        {bob, "example.com", "Example", "u2", "bob", QString()},
        {QByteArray::fromHex("c3c3c3c3"), "github.com", QString(), "u3", "carol", QString()},
        {bobTwin, "github.com", QString(), "u4", "bob", QString()},
    };
    // Keeps the list before the action, so the expected remainder is this list minus at most the
    // one deleted index.
    const auto stored = f.key->credentials;

    f.press("Delete Credential", {typed, pin, "<yes>"});
    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(logLines(*f.dialog), QStringList{logged});
    auto left = stored;
    if (deleted >= 0)
        left.removeAt(deleted);
    QCOMPARE(f.key->credentials.size(), left.size());
    for (int i = 0; i < left.size(); ++i)
        QCOMPARE(f.key->credentials.at(i).id, left.at(i).id);
}

// The confirmation word must be exactly "RESET": lower case or a leading blank cancels with "Reset
// cancelled.", while "No" at the first warning cancels silently.
void DeviceConfigDialogTest::fidoReset_data()
{
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("resets");

    const QString resetting = QStringLiteral("Factory resetting Soft FIDO2 Key...");
    QTest::newRow("answered No") << QStringList{"<no>"} << true << QStringList() << 0;
    QTest::newRow("lower case") << QStringList{"<yes>", "reset"} << true << QStringList{"Reset cancelled."} << 0;
    QTest::newRow("leading blank") << QStringList{"<yes>", " RESET"} << true << QStringList{"Reset cancelled."}
                                   << 0;
    QTest::newRow("word cancelled") << QStringList{"<yes>", "<cancel>"} << true << QStringList{"Reset cancelled."}
                                    << 0;
    QTest::newRow("confirmed") << QStringList{"<yes>", "RESET"} << true
                               << QStringList{resetting, "Factory reset complete."} << 1;
    // The key refuses the reset when resetAllowed is false; the dialog then logs its own replug
    // hint and the manager's message, and the reset count stays at 0.
    QTest::newRow("refused by the key")
        << QStringList{"<yes>", "RESET"} << false
        << QStringList{resetting, "Reset failed. Replug key within 10 seconds and retry.",
                       QString::fromUtf8("Factory reset failed: the key allows a reset only in the first seconds after it is plugged in \u2014 remove and re-insert it, then reset at once")}
        << 0;
}

// Presses reset with the row's answers and checks the log, the software key's reset count, and the
// wording of the first warning, which is shown in every row.
void DeviceConfigDialogTest::fidoReset()
{
    QFETCH(QStringList, script);
    QFETCH(bool, allowed);
    QFETCH(QStringList, log);
    QFETCH(int, resets);
    FidoFixture f(QStringLiteral("1234"));
    f.key->resetAllowed = allowed;

    f.press("Factory Reset FIDO2...", script);
    QCOMPARE(logLines(*f.dialog), log);
    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(f.key->resetCount, resets);
    // The warning names the key's product and, in parentheses, its manufacturer as enumerated from
    // the bus.
    QCOMPARE(f.driver.texts.first(),
             QStringLiteral("You are about to PERMANENTLY ERASE all FIDO2 data on:\n\n  Soft FIDO2 Key (Ostrevan Test)"
                            "\n\nThis CANNOT be undone. Proceed?"));
}

// In every row the key list changes while the last prompt is open; the dialog must then log
// kChanged and send nothing to any key beyond the information requests of enumeration.
void DeviceConfigDialogTest::changedKeyListRefuses_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("script"); // the key list changes while the last prompt is open
    // "swapped" replaces the dialog's key without enumerating, so the manager's list is stale and
    // the dialog has to notice the change at the device itself.
    QTest::addColumn<QString>("change");     // "reordered", "removed" or "swapped" (no poll)

    QTest::newRow("reset, re-ordered") << "Factory Reset FIDO2..." << QStringList{"<yes>", "RESET"} << "reordered";
    QTest::newRow("reset, removed") << "Factory Reset FIDO2..." << QStringList{"<yes>", "RESET"} << "removed";
    QTest::newRow("reset, another model at the path")
        << "Factory Reset FIDO2..." << QStringList{"<yes>", "RESET"} << "swapped";
    QTest::newRow("set PIN, re-ordered") << "Set PIN" << QStringList{"4321", "4321"} << "reordered";
    QTest::newRow("list, re-ordered") << "List Credentials" << QStringList{"1234"} << "reordered";
    QTest::newRow("delete, another model at the path")
        << "Delete Credential" << QStringList{"c3c3c3c3", "1234", "<yes>"} << "swapped";
}

// Two keys sit on the bus, and the dialog is opened on the first; the second has no PIN and must
// stay untouched in every row.
void DeviceConfigDialogTest::changedKeyListRefuses()
{
    QFETCH(QString, action);
    QFETCH(QStringList, script);
    QFETCH(QString, change);

    SoftFidoBus bus;
    SoftFidoBus::Key first, second;
    first.path = QStringLiteral("/dev/hidraw0");
    second.path = QStringLiteral("/dev/hidraw1");
    second.product = QStringLiteral("Second Key");
    SoftAuthenticator* opened = &bus.plug(first);
    bus.plug(second);
    FidoDeviceManager manager;
    manager.enumerate();
    DeviceConfigDialog dialog(*manager.deviceAt(0), fidoEntry(), &manager, 0, nullptr, nullptr);

    // The main window's poll runs while the last prompt waits for the user
    // and finds the keys in another order, or the dialog's key gone.
    ModalDriver driver;
    // The last answer is taken out so that the enqueued handler can first change the bus and then
    // give it, just as the user would while the poll runs.
    const QString lastStep = script.takeLast();
    driver.answerInOrder(script);
    SoftAuthenticator* swapped = nullptr;
    driver.enqueue([&](QWidget* w) {
        if (change == QLatin1String("removed")) {
            bus.unplug(first.path);
            opened = nullptr;
            manager.enumerate();
        } else if (change == QLatin1String("reordered")) {
            bus.unplug(second.path);
            bus.plug(second, 0);
            manager.enumerate();
        } else {
            // Pulled, and another model plugged in at the freed path before
            // any poll.
            bus.unplug(first.path);
            opened = nullptr;
            SoftFidoBus::Key model = first;
            model.product = QStringLiteral("Other Model");
            model.vendorId = 0x20a0;
            model.productId = 0x42b1;
            // The replacement has a different vendor, product and AAGUID, the same PIN, and a
            // credential with id c3c3c3c3, so a delete or reset would succeed on it if the dialog
            // sent one.
            swapped = &bus.plug(model, 0);
            swapped->info.aaguid = QByteArray::fromHex("ee882879721c491397753dfcce97072a");
            swapped->presetPin(QStringLiteral("1234"));
            swapped->credentials = {{QByteArray::fromHex("c3c3c3c3"), "github.com", QString(), "u3", "carol", {}}};
        }
        // The last prompt is a text prompt for reset, Set PIN and list, and a Yes/No box for
        // delete.
        if (auto* input = qobject_cast<QInputDialog*>(w)) {
            input->setTextValue(lastStep);
            input->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
            box->button(QMessageBox::Yes)->click();
        }
    });
    findButton(page(dialog, QStringLiteral("FIDO2")), action)->click();

    QCOMPARE(logLines(dialog), QStringList{kChanged});
    QCOMPARE(driver.pending(), 0);
    // The second key's path never changes, so it can be looked up at the end in every row.
    SoftAuthenticator* other = bus.authenticator(second.path);
    QCOMPARE(other->resetCount, 0);
    QVERIFY(!other->hasPin());
    if (swapped) {
        QCOMPARE(swapped->resetCount, 0);
        QCOMPARE(swapped->credentials.size(), 1);
    } else {
        // After "removed" or "reordered" enumerate, the second key is at index 0.
        QCOMPARE(manager.deviceAt(0)->devicePath, second.path);
    }
    // No key heard more than the enumerations' information requests.
    for (SoftAuthenticator* key : {other, opened, swapped}) {
        for (int command = 0; key && command < key->commands.size(); ++command)
            QCOMPARE(key->commands.at(command), 0x04);
    }
}

// ---- PIV page ---------------------------------------------------------------------

void DeviceConfigDialogTest::pivPresence_data()
{
    // Each row gives the entry, which bridges exist, and the PIV page expected: its buttons in
    // order, the data of the algorithm selector, the algorithm summary label, and whether the
    // missing-tools label shows.
    QTest::addColumn<DeviceProfile>("entry");
    QTest::addColumn<bool>("withYkman");
    QTest::addColumn<bool>("withOpensc");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QStringList>("algorithms"); // the selector's data; empty: no selector
    QTest::addColumn<QString>("summary");        // empty: no summary label
    QTest::addColumn<bool>("toolsMissing");

    const QString harden = QStringLiteral("Hardening Wizard...");
    const QString generate = QStringLiteral("Generate Key + CSR...");
    const QString attest = QStringLiteral("Export Attestation Bundle...");
    const QString import = QStringLiteral("Import Certificate to 9A...");
    const QString reset = QStringLiteral("Reset PIV Applet...");
    const DeviceProfile ci = entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)"));
    const QStringList ciAlgorithms{"ECCP256", "RSA2048"};
    const QString ciSummary = QStringLiteral("Algorithms: ECC P-256 | RSA 2048");
    const QStringList allAlgorithms{"ECCP384", "ECCP256", "RSA3072", "RSA2048"};
    const QString allSummary = QStringLiteral("Algorithms: ECC P-256 | ECC P-384 | RSA 2048 | RSA 3072");

    // The ykman entry gets all five buttons when ykman is present, whether or not the PKCS#11
    // bridge exists.
    QTest::newRow("ykman entry, both tools") << ci << true << true
                                             << QStringList{harden, generate, attest, import, reset} << ciAlgorithms
                                             << ciSummary << false;
    QTest::newRow("ykman entry, PIV tool only") << ci << true << false
                                                << QStringList{harden, generate, attest, import, reset}
                                                << ciAlgorithms << ciSummary << false;
    // Without ykman, the ykman entry keeps only import, which goes through pkcs11-tool, and loses
    // the algorithm selector; the summary, which comes from the entry, stays.
    QTest::newRow("ykman entry, PKCS#11 tool only") << ci << false << true << QStringList{import} << QStringList()
                                                    << ciSummary << false;
    QTest::newRow("ykman entry, no tools") << ci << false << false << QStringList() << QStringList() << ciSummary
                                           << true;
    // The selector lists P-384 first, while the summary lists P-256 first; each has its own order.
    QTest::newRow("ykman entry with every algorithm")
        << entryNamed(QStringLiteral("YubiKey 5 (5.7+)")) << true << true
        << QStringList{harden, generate, attest, import, reset} << allAlgorithms << allSummary << false;
    // The opensc entry offers only generate and import, even with both tools present.
    QTest::newRow("opensc entry, both tools") << entryNamed(QStringLiteral("Hirsch uTrust FIDO2 Gov")) << true
                                              << true << QStringList{generate, import} << allAlgorithms
                                              << allSummary << false;
    QTest::newRow("generic PIV, PIV tool only") << entryNamed(QStringLiteral("Generic PIV Smart Card")) << true
                                                << false << QStringList{generate, import} << ciAlgorithms
                                                << ciSummary << false;
    // PIV with import but no algorithm flags: no selector and no summary label, only the import
    // button.
    DeviceProfile plain;
    plain.piv = true;
    plain.toolchain = QStringLiteral("ykman");
    plain.pivImportCert = true;
    QTest::newRow("no algorithms") << plain << true << true << QStringList{import} << QStringList() << QString()
                                   << false;
}

// Builds the PIV page for the row's entry and bridges and checks its buttons, selector, labels and
// missing-tools note, and that building it ran ykman not even once.
void DeviceConfigDialogTest::pivPresence()
{
    QFETCH(DeviceProfile, entry);
    QFETCH(bool, withYkman);
    QFETCH(bool, withOpensc);
    QFETCH(QStringList, buttons);
    QFETCH(QStringList, algorithms);
    QFETCH(QString, summary);
    QFETCH(bool, toolsMissing);
    PivFixture f(entry, withYkman, withOpensc);
    QWidget* piv = f.pivPage();

    QCOMPARE(buttonTexts(piv), buttons);
    QStringList selector;
    if (auto* combo = piv->findChild<QComboBox*>()) {
        for (int i = 0; i < combo->count(); ++i)
            selector << combo->itemData(i).toString();
        // The selector starts at its first item, so an untouched Generate uses that algorithm.
        QCOMPARE(combo->currentIndex(), 0);
    }
    QCOMPARE(selector, algorithms);

    QStringList labels;
    for (QLabel* label : piv->findChildren<QLabel*>())
        labels << label->text();
    // The first label under the page names the toolchain in upper case, so "ykman" shows as
    // "<b>YKMAN</b>".
    QCOMPARE(labels.first(), QStringLiteral("Toolchain: <b>%1</b>").arg(entry.toolchain.toUpper()));
    const QStringList summaries = labels.filter(QRegularExpression(QStringLiteral("^Algorithms: ")));
    QCOMPARE(summaries, summary.isEmpty() ? QStringList() : QStringList{summary});
    QCOMPARE(labels.contains(QStringLiteral("PIV tools not available. Install ykman or opensc.")), toolsMissing);
    QCOMPARE(f.fakes.callCount(kYkman), 0);
}

void DeviceConfigDialogTest::hardening_data()
{
    // Each row gives whether the entry allows an AES256 management key, whether the token still
    // holds the factory key, the answers, the prompt titles expected, the ykman calls as joined
    // text, the log, and the text of a final "PIV" warning.
    QTest::addColumn<bool>("aes256");
    QTest::addColumn<bool>("factoryKey"); // the token still has the factory management key
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("warning"); // the text of the "PIV" warning that ends it; empty: none

    const QString t1 = QStringLiteral("Hardening — Change PIN");
    const QString t2 = QStringLiteral("Hardening — New PIN");
    const QString t3 = QStringLiteral("Hardening — Change PUK");
    const QString t4 = QStringLiteral("Hardening — New PUK");
    const QString t5 = QStringLiteral("Hardening — Management Key");
    const QString piv = QStringLiteral("PIV");
    const QString pinCall = QStringLiteral("piv access change-pin");
    // The PUK call carries both PUKs as arguments, unlike the PIN call, which carries none.
    const auto pukCall = [](const QString& current, const QString& next) {
        return QStringLiteral("piv access change-puk --puk %1 --new-puk %2").arg(current, next);
    };
    // The upgrade call passes the factory key, so it only succeeds when the fake token still holds
    // that key.
    const QString mgmtCall = QStringLiteral("piv access change-management-key --management-key ")
        + QString::fromLatin1(kFactoryMgmtKey) + QStringLiteral(" --algorithm AES256 --generate --protect");
    const QString newPuk = QStringLiteral("87654321");
    const QString pinOk = QStringLiteral("PIN changed.");
    const QString pukOk = QStringLiteral("PUK changed.");
    const QString upgraded = QStringLiteral("Management key upgraded to AES256 + PIN protection.");
    const QString complete = QStringLiteral("Hardening complete.");
    const QString pinLength = QStringLiteral("PIN must be 6-8 characters.");
    const QString pukLength = QStringLiteral("PUK must be 8+ characters.");
    // The new PIN and the new PUK are each typed twice, under one title.
    const QStringList pinSteps{kPivPin, kPivPin, kPivPin};
    const QStringList pinTitles{t1, t2, t2};
    const QStringList pukTitles{t3, t4, t4};

    QTest::newRow("current PIN cancelled") << true << true << QStringList{"<cancel>"} << QStringList{t1}
                                           << QStringList() << QStringList() << QString();
    // 5 and 9 characters fall outside 6 to 8, so the wizard stops with the length warning before
    // calling ykman.
    for (const QString& newPin : {QStringLiteral("12345"), QStringLiteral("123456789")}) {
        QTest::addRow("new PIN %s", qPrintable(newPin))
            << true << true << QStringList{kPivPin, newPin, newPin, "<ok>"} << (pinTitles + QStringList{piv})
            << QStringList() << QStringList() << pinLength;
    }
    // Cancelling the new PIN also ends with the length warning, and nothing is called.
    QTest::newRow("new PIN cancelled") << true << true << QStringList{kPivPin, "<cancel>", "<ok>"}
                                       << QStringList{t1, t2, piv} << QStringList() << QStringList() << pinLength;
    QTest::newRow("new PINs differ")
        << true << true << QStringList{kPivPin, "654321", "654312", "<ok>"} << (pinTitles + QStringList{piv})
        << QStringList() << QStringList() << "The two new PINs do not match. The PIN was not changed.";
    // A failed PIN change stops the wizard: no PUK prompt follows, and "Hardening complete." is
    // not logged.
    QTest::newRow("PIN change fails") << true << true << QStringList{"000000", "654321", "654321"} << pinTitles
                                      << QStringList{pinCall} << QStringList{"PIN change failed."} << QString();
    // The full run is PIN, PUK and management-key upgrade, with the "<yes>" answering the upgrade
    // question titled t5.
    QTest::newRow("every step") << true << true << (pinSteps + QStringList{kPivPuk, newPuk, newPuk, "<yes>"})
                                << (pinTitles + pukTitles + QStringList{t5})
                                << QStringList{pinCall, pukCall(kPivPuk, newPuk), mgmtCall}
                                << QStringList{pinOk, pukOk, upgraded, complete} << QString();
    // A failed PUK change is logged, and the wizard still goes on to the management key and
    // completes.
    QTest::newRow("PUK change fails, the wizard goes on")
        << true << true << (pinSteps + QStringList{"99999999", newPuk, newPuk, "<yes>"})
        << (pinTitles + pukTitles + QStringList{t5}) << QStringList{pinCall, pukCall("99999999", newPuk), mgmtCall}
        << QStringList{pinOk, "PUK change failed.", upgraded, complete} << QString();
    // With a non-factory key on the token, the upgrade call fails and is logged, yet the wizard
    // still reports completion.
    QTest::newRow("management key already changed")
        << true << false << (pinSteps + QStringList{kPivPuk, newPuk, newPuk, "<yes>"})
        << (pinTitles + pukTitles + QStringList{t5}) << QStringList{pinCall, pukCall(kPivPuk, newPuk), mgmtCall}
        << QStringList{pinOk, pukOk, "Management key upgrade failed.", complete} << QString();
    // 8 characters is the upper bound and is accepted; answering "<no>" skips the upgrade call.
    QTest::newRow("8-character PIN, upgrade declined")
        << true << true << QStringList{kPivPin, "12345678", "12345678", kPivPuk, newPuk, newPuk, "<no>"}
        << (pinTitles + pukTitles + QStringList{t5}) << QStringList{pinCall, pukCall(kPivPuk, newPuk)}
        << QStringList{pinOk, pukOk, complete} << QString();
    // Without the AES256 flag on the entry, the management-key question is never asked and no
    // upgrade call is made.
    QTest::newRow("entry without AES256 management key")
        << false << true << (pinSteps + QStringList{kPivPuk, newPuk, newPuk}) << (pinTitles + pukTitles)
        << QStringList{pinCall, pukCall(kPivPuk, newPuk)} << QStringList{pinOk, pukOk, complete} << QString();
    QTest::newRow("PUK prompt cancelled") << true << true << (pinSteps + QStringList{"<cancel>"})
                                          << (pinTitles + QStringList{t3}) << QStringList{pinCall}
                                          << QStringList{pinOk} << QString();
    // A 7-character PUK is refused with a warning, after the PIN has already changed, so only the
    // PIN call was made.
    QTest::newRow("new PUK of 7") << true << true << (pinSteps + QStringList{kPivPuk, "1234567", "1234567", "<ok>"})
                                  << (pinTitles + pukTitles + QStringList{piv}) << QStringList{pinCall}
                                  << QStringList{pinOk} << pukLength;
    // The PIN has changed by then; the PUK stays as it was.
    QTest::newRow("new PUKs differ")
        << true << true << (pinSteps + QStringList{kPivPuk, newPuk, "87654312", "<ok>"})
        << (pinTitles + pukTitles + QStringList{piv}) << QStringList{pinCall} << QStringList{pinOk}
        << "The two new PUKs do not match. The PUK was not changed.";
}

// Runs the wizard with the row's answers on the ykman catalogue entry, then checks titles, calls,
// log, the final warning, and what reached the tool on its standard input.
void DeviceConfigDialogTest::hardening()
{
    QFETCH(bool, aes256);
    QFETCH(bool, factoryKey);
    QFETCH(QStringList, script);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, log);
    QFETCH(QString, warning);
    DeviceProfile entry = entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)"));
    entry.pivAes256MgmtKey = aes256;
    // Tells the fake ykman which management key the token holds: the factory key, or another
    // 8-byte value that the upgrade call will not match.
    ScopedEnv tokenKey("FAKE_YKMAN_MGMT_KEY", factoryKey ? kFactoryMgmtKey : QByteArray("0102030405060708"));
    PivFixture f(entry);

    f.press("Hardening Wizard...", script);
    QCOMPARE(f.driver.titles, titles);
    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(ykmanCalls(f.fakes), calls);
    QCOMPARE(logLines(*f.dialog), log);
    if (!warning.isEmpty())
        QCOMPARE(f.driver.texts.last(), warning);
    // Both PINs reach the tool on its input, never on its command line, the
    // new one twice for the tool's own confirmation; the PIN-protected
    // management key is given the new PIN the same way.
    if (!calls.isEmpty()) {
        // For example, with current PIN 123456 and new PIN 654321 the first call must read
        // "123456\n654321\n654321\n\n".
        QCOMPARE(f.fakes.standardInput(kYkman, 1),
                 (script.at(0) + "\n" + script.at(1) + "\n" + script.at(1) + "\n\n").toUtf8());
    }
    // Only a full run makes the third call, the upgrade, which reads the new PIN followed by one
    // newline.
    if (calls.size() == 3)
        QCOMPARE(f.fakes.standardInput(kYkman, 3), (script.at(1) + "\n").toUtf8());
}

void DeviceConfigDialogTest::escapeDnValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("ordinary") << "Example Signer Ltd" << "Example Signer Ltd";
    QTest::newRow("not ASCII") << "Zoë Ærø" << "Zoë Ærø";
    QTest::newRow("comma") << "Doe, John" << "Doe\\, John";
    QTest::newRow("equals and plus") << "a=b+c" << "a\\=b\\+c";
    QTest::newRow("quotes") << "say \"hi\"" << "say \\\"hi\\\"";
    QTest::newRow("angles, semicolon, backslash") << "<x>;y\\z" << "\\<x\\>\\;y\\\\z";
    QTest::newRow("leading hash") << "#1 Signer" << "\\#1 Signer";
    QTest::newRow("inner hash") << "Signer #1" << "Signer #1";
    QTest::newRow("blanks at the ends") << " padded " << "\\ padded\\ ";
    QTest::newRow("inner blanks") << "a  b" << "a  b";
    QTest::newRow("one blank") << " " << "\\ ";
}

void DeviceConfigDialogTest::escapeDnValue()
{
    QFETCH(QString, value);
    QFETCH(QString, escaped);
    QCOMPARE(DeviceConfigDialog::escapeDnValue(value), escaped);
}

namespace {

// Creates a self-signed P-256 certificate with subject CN=Import, valid for 30 days, using the
// openssl command line; the private key is thrown away. Returns an empty string when openssl
// fails, which every caller checks with QVERIFY.
QString makeCertificate(const QString& dir)
{
    const QString path = dir + QStringLiteral("/cert.pem");
    const auto r = ToolRunner::run(QStringLiteral("openssl"),
                                   {"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                    "-nodes", "-keyout", "/dev/null", "-subj", "/CN=Import", "-days", "30", "-out",
                                    path});
    return r.succeeded() ? path : QString();
}

} // namespace

void DeviceConfigDialogTest::keyAndCsr_data()
{
    // The answers go in prompt order: common name, organization, locality, state, country, PIN.
    QTest::addColumn<QStringList>("script"); // up to the PIN
    QTest::addColumn<QString>("subject");    // of the request; empty: none made
    QTest::addColumn<QString>("proposal");   // proposed file name; empty: no save dialog
    QTest::addColumn<QStringList>("log");    // before "Saved: "

    const QStringList made{"Generating ECCP256 on slot 9A...", "Key generated.",
                           "CSR generated — copied to clipboard."};
    // Lower-case "us" becomes "C=US", the comma in the name is escaped in the subject, and the
    // proposed file name is the lowered name with the blank turned into a hyphen, so "Doe, John"
    // gives "doe,-john.csr".
    QTest::newRow("comma in the name") << QStringList{"Doe, John", "", "", "", "us", kPivPin}
                                       << "CN=Doe\\, John,C=US" << "doe,-john.csr" << made;
    // Blanks at the ends are escaped in the subject, but trimmed in the file name, where the inner
    // double blank becomes a single hyphen: "example-signer.csr".
    QTest::newRow("blanks around and inside")
        << QStringList{"  Example  Signer ", "Example Org", "Springfield", "IL", "US", kPivPin}
        << "CN=\\  Example  Signer\\ ,O=Example Org,L=Springfield,ST=IL,C=US" << "example-signer.csr" << made;
    // A country of three or one letters ends the action after that prompt: no PIN prompt, no ykman
    // generate call, no log.
    QTest::newRow("three-letter country") << QStringList{"Jane", "", "", "", "USA"} << "" << "" << QStringList();
    QTest::newRow("one-letter country") << QStringList{"Jane", "", "", "", "U"} << "" << "" << QStringList();
    QTest::newRow("no common name") << QStringList{""} << "" << "" << QStringList();
    QTest::newRow("organization cancelled") << QStringList{"Jane", "<cancel>"} << "" << "" << QStringList();
    QTest::newRow("PIN cancelled") << QStringList{"Jane", "", "", "", "US", "<cancel>"} << "" << ""
                                   << QStringList();
    // A wrong PIN makes the fake refuse the generate call, so no request is made and nothing
    // reaches the clipboard.
    QTest::newRow("wrong PIN") << QStringList{"Jane", "", "", "", "US", "000000"} << "" << ""
                               << QStringList{"Generating ECCP256 on slot 9A...", "Key generation FAILED."};
}

// Runs Generate on the ykman entry with an empty slot 9A, answers the prompts, then checks the key
// algorithm, the request's subject, the proposed file name, the log, the clipboard and the saved
// file.
void DeviceConfigDialogTest::keyAndCsr()
{
    QFETCH(QStringList, script);
    QFETCH(QString, subject);
    QFETCH(QString, proposal);
    QFETCH(QStringList, log);
    PivFixture f(entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")));
    // The first ykman call is "piv info"; answering it with a list that lacks slot 9A keeps the
    // replace-key question out of these rows.
    f.fakes.answer(kYkman, kInfoWithout9a, 0, {}, 1);
    // A known clipboard text shows afterwards whether the action replaced it.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTemporaryDir out;
    const QString savePath = out.path() + QStringLiteral("/request.csr");

    QString proposed;
    QString countryDefault;
    // The country prompt offers "US".
    f.driver.answerInOrder(script.mid(0, 4));
    if (script.size() > 4) {
        // The country prompt is answered by hand so that its prefilled value can be recorded
        // before it is overwritten.
        f.driver.enqueue([&, country = script.at(4)](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            countryDefault = input->textValue();
            input->setTextValue(country);
            input->accept();
        });
    }
    // Anything after the country, which here is only the PIN.
    f.driver.answerInOrder(script.mid(5));
    if (!proposal.isEmpty()) {
        // The save dialog is answered with a path in a fresh folder, after recording the file name
        // the dialog proposed.
        f.driver.chooseFile(savePath, [&](QFileDialog* dialog) {
            proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        });
    }
    // Every answer is already queued, so press adds none.
    f.press("Generate Key + CSR...", {});

    QCOMPARE(f.driver.pending(), 0);
    if (script.size() > 4)
        QCOMPARE(countryDefault, QStringLiteral("US"));
    QStringList requestArgs;
    for (int call = 1; call <= f.fakes.callCount(kYkman); ++call) {
        const QStringList args = f.fakes.arguments(kYkman, call);
        // The algorithm must follow "piv keys generate" directly, and it is the selector's first
        // item, ECCP256.
        if (args.mid(0, 3) == QStringList{"piv", "keys", "generate"})
            QCOMPARE(args.mid(3, 2), (QStringList{"--algorithm", "ECCP256"}));
        if (args.mid(0, 3) == QStringList{"piv", "certificates", "request"})
            requestArgs = args;
    }
    // When no request was made, requestArgs is empty, indexOf returns -1, and value(0) gives an
    // empty string, which matches the rows' empty subject.
    QCOMPARE(requestArgs.value(requestArgs.indexOf(QStringLiteral("--subject")) + 1), subject);

    if (proposal.isEmpty()) {
        QCOMPARE(logLines(*f.dialog), log);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        return;
    }
    QCOMPARE(proposed, proposal);
    QCOMPARE(logLines(*f.dialog), log + QStringList{QStringLiteral("Saved: ") + savePath});
    const QString request = QApplication::clipboard()->text();
    QVERIFY2(request.startsWith(QLatin1String("-----BEGIN CERTIFICATE REQUEST-----")), qPrintable(request));
    // The saved file holds the same PEM text as the clipboard.
    QCOMPARE(QString::fromUtf8(readFile(savePath)), request);
}

void DeviceConfigDialogTest::generateAsksBeforeReplacingAKey_data()
{
    // Each row gives the state of slot 9A, the answers, the prompt titles expected in order, and
    // the log.
    QTest::addColumn<QString>("slotState"); // "occupied", "empty" or "unreadable"
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("log");

    const QString question = QStringLiteral("Generate Key + CSR");
    const QString name = QStringLiteral("CSR — Common Name");
    QTest::newRow("occupied, No") << "occupied" << QStringList{"<no>"} << QStringList{question} << QStringList();
    QTest::newRow("occupied, Yes") << "occupied" << QStringList{"<yes>", "<cancel>"} << QStringList{question, name}
                                   << QStringList();
    QTest::newRow("empty") << "empty" << QStringList{"<cancel>"} << QStringList{name} << QStringList();
    QTest::newRow("unreadable") << "unreadable" << QStringList() << QStringList()
                                << QStringList{"Could not read the PIV slots — nothing generated."};
}

// Checks that Generate asks before replacing a key that is present in slot 9A, that it defaults to
// No, and that in no row does it get past the common-name prompt to any ykman call but "piv info".
void DeviceConfigDialogTest::generateAsksBeforeReplacingAKey()
{
    QFETCH(QString, slotState);
    QFETCH(QStringList, script);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, log);
    PivFixture f(entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")));
    // Occupied rows keep the fake's own "piv info" reply; the other states replace the first
    // call's answer.
    if (slotState == QLatin1String("empty"))
        f.fakes.answer(kYkman, kInfoWithout9a, 0, {}, 1);
    else if (slotState == QLatin1String("unreadable"))
        f.fakes.answer(kYkman, {}, 1, "Error: Failed connecting to the YubiKey.\n", 1);
    bool noIsDefault = false;
    if (slotState == QLatin1String("occupied")) {
        // The answer to the replace question is taken out of the script, so the rest goes to press
        // as text answers.
        f.driver.enqueue([&, first = script.takeFirst()](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            // Records whether No is the default button before clicking, so an Enter press would
            // keep the key.
            noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
            box->button(first == QLatin1String("<yes>") ? QMessageBox::Yes : QMessageBox::No)->click();
        });
    }

    f.press("Generate Key + CSR...", script);
    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(f.driver.titles, titles);
    if (slotState == QLatin1String("occupied")) {
        QCOMPARE(f.driver.texts.first(),
                 QStringLiteral("Slot 9A already holds a key. Replace it? The old key cannot be recovered."));
        QVERIFY(noIsDefault);
    }
    QCOMPARE(logLines(*f.dialog), log);
    // "piv info" is the only ykman call in every row.
    QCOMPARE(ykmanCalls(f.fakes), QStringList{"piv info"}); // nothing generated
}

void DeviceConfigDialogTest::pivActionsNeedTheirKey_data()
{
    // The key is pulled while the last prompt of each action is open; the action must then stop
    // with kChanged after that prompt.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("script"); // the key is pulled while the last prompt is open

    QTest::newRow("reset") << "Reset PIV Applet..." << QStringList{"<yes>", "RESET-PIV"};
    QTest::newRow("generate") << "Generate Key + CSR..." << QStringList{"Jane", "", "", "", "US", kPivPin};
    QTest::newRow("import") << "Import Certificate to 9A..." << QStringList{"<certificate>", kPivPin};
    QTest::newRow("hardening") << "Hardening Wizard..." << QStringList{kPivPin, "654321", "654321"};
    QTest::newRow("hardening, at the PUK")
        << "Hardening Wizard..." << QStringList{kPivPin, kPivPin, kPivPin, kPivPuk, "87654321", "87654321"};
}

// Builds a PIV dialog with both bridges, answers every prompt but the last, and on the last one
// removes the key before answering. Only ykman calls made before the removal may have happened;
// pkcs11-tool must never run.
void DeviceConfigDialogTest::pivActionsNeedTheirKey()
{
    QFETCH(QString, button);
    QFETCH(QStringList, script);
    QTemporaryDir dir;
    const QString cert = makeCertificate(dir.path());
    QVERIFY(!cert.isEmpty());
    PivFixture f(entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")), true, true);
    f.fakes.answer(kYkman, kInfoWithout9a, 0, {}, 1);
    // Only the row that reaches the PUK has one earlier call, the PIN change; the other rows
    // expect none apart from "piv info".
    const int callsBefore = script.contains(kPivPuk) ? 1 : 0;

    const QString last = script.takeLast();
    for (const QString& step : script)
        f.driver.answerInOrder({step == QLatin1String("<certificate>") ? "<file:" + cert + ">" : step});
    f.driver.enqueue([&](QWidget* w) {
        // Unplugs the key and enumerates before answering, so the dialog finds the key gone as
        // soon as the prompt returns.
        f.pullKey();
        auto* input = qobject_cast<QInputDialog*>(w);
        QVERIFY(input);
        input->setTextValue(last);
        input->accept();
    });
    f.press(button, {});

    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(logLines(*f.dialog).last(), kChanged);
    // Only what came before the key went: the slot list, or the PIN change.
    QStringList calls = ykmanCalls(f.fakes);
    // "piv info" calls are not counted; what remains is compared with callsBefore.
    calls.removeAll(QStringLiteral("piv info"));
    QCOMPARE(calls.size(), callsBefore);
    QCOMPARE(f.fakes.callCount(kPkcs11Tool), 0);
}

void DeviceConfigDialogTest::attestationBundle_data()
{
    // Exit codes of the fake's first call, the slot attestation, and its second call, the
    // intermediate certificate.
    QTest::addColumn<int>("attestExit");
    QTest::addColumn<int>("intermediateExit");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("saved");

    // A folder given this file's name sits in the output folder, so writing that file fails.
    QTest::addColumn<QString>("blocked"); // a folder in the way of this file
    QTest::newRow("with intermediate") << 0 << 0 << QStringList{"attestation.txt", "intermediate.txt"} << true
                                       << "";
    QTest::newRow("without intermediate") << 0 << 1 << QStringList{"attestation.txt"} << true << "";
    // With the attestation failing, no folder is ever asked for.
    QTest::newRow("empty slot") << 1 << 0 << QStringList() << false << "";
    QTest::newRow("intermediate cannot be written")
        << 0 << 0 << QStringList{"attestation.txt"} << false << "intermediate.txt";
}

// Exports the attestation bundle into a fresh folder and checks the log and which certificate
// files were written.
void DeviceConfigDialogTest::attestationBundle()
{
    QFETCH(int, attestExit);
    QFETCH(int, intermediateExit);
    QFETCH(QStringList, files);
    QFETCH(bool, saved);
    QFETCH(QString, blocked);
    PivFixture f(entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")));
    if (attestExit)
        f.fakes.answer(kYkman, {}, attestExit, "Error: No certificate found.\n", 1);
    if (intermediateExit)
        f.fakes.answer(kYkman, {}, intermediateExit, "Error: No certificate found.\n", 2);
    QTemporaryDir out;
    if (!blocked.isEmpty())
        QVERIFY(QDir(out.path()).mkdir(blocked));

    // The folder prompt appears only when the attestation call succeeds, so only then does the
    // script carry an answer.
    f.press("Export Attestation Bundle...",
            attestExit ? QStringList() : QStringList{"<file:" + out.path() + ">"});

    QCOMPARE(f.driver.pending(), 0);
    const QString first = QStringLiteral("Exporting attestation from slot 9A...");
    QStringList lines = logLines(*f.dialog);
    if (saved) {
        QCOMPARE(lines, (QStringList{first, "Bundle saved to: " + out.path()}));
    } else if (attestExit) {
        QCOMPARE(lines, (QStringList{first, "FAILED — slot 9A empty?"}));
    } else {
        // The failure names the file; nothing claims the bundle was saved.
        QCOMPARE(lines.size(), 2);
        // The failure line names the path that could not be written, followed by a reason.
        QVERIFY2(lines.at(1).startsWith("FAILED to write " + out.path() + "/" + blocked + ": "),
                 qPrintable(lines.at(1)));
    }
    // QDir::Files leaves out the blocking folder, so only written files are listed, sorted by
    // name.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), files);
    for (const QString& file : files)
        QVERIFY(readFile(out.path() + "/" + file).startsWith("-----BEGIN CERTIFICATE-----"));
}


// An exit code of 1 from ykman's verified import stands for a certificate that does not belong to
// the key in slot 9A.
void DeviceConfigDialogTest::importThroughYkmanVerifies_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("logged");
    QTest::newRow("matching key") << 0 << "Certificate imported to slot 9A.";
    QTest::newRow("other key") << 1 << "Import FAILED — key mismatch?";
}

// Imports a certificate on the ykman entry with both bridges present and checks that the import
// goes only through ykman, with its verify option.
void DeviceConfigDialogTest::importThroughYkmanVerifies()
{
    QFETCH(int, exitCode);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    const QString cert = makeCertificate(dir.path());
    QVERIFY(!cert.isEmpty());
    // Both tools present: a ykman entry imports through ykman.
    PivFixture f(entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")), true, true);
    if (exitCode)
        f.fakes.answer(kYkman, {}, exitCode, "Error: This certificate is not tied to the private key in slot 9A.\n");

    f.press("Import Certificate to 9A...", {"<file:" + cert + ">", kPivPin});

    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(logLines(*f.dialog), QStringList{logged});
    // The PIN is passed as an argument here, and "--verify" comes right before the slot and the
    // file.
    QCOMPARE(f.fakes.arguments(kYkman),
             (QStringList{"piv", "certificates", "import", "--pin", kPivPin, "--verify", "9a", cert}));
    QCOMPARE(f.fakes.callCount(kPkcs11Tool), 0);
}

// Rows where the import has to go through pkcs11-tool: an opensc entry even with ykman present, or
// a ykman entry without ykman.
void DeviceConfigDialogTest::importThroughPkcs11LandsOnToken_data()
{
    QTest::addColumn<DeviceProfile>("entry");
    QTest::addColumn<bool>("withYkman");
    QTest::newRow("opensc entry, both tools") << entryNamed(QStringLiteral("Hirsch uTrust FIDO2 Gov")) << true;
    QTest::newRow("ykman entry, PKCS#11 tool only") << entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")) << false;
}

// Imports through the real pkcs11-tool into a SoftHSM2 token and reads the token back to find the
// certificate there.
void DeviceConfigDialogTest::importThroughPkcs11LandsOnToken()
{
    QFETCH(DeviceProfile, entry);
    QFETCH(bool, withYkman);
    SoftHsmToken token;
    // A token that cannot be set up fails the test with its own error text.
    QVERIFY2(token.isValid(), qPrintable(token.errorString()));
    const QString cert = makeCertificate(token.dirPath());
    QVERIFY(!cert.isEmpty());
    PivFixture f(entry, withYkman, true);

    // The token's user PIN is the PIN the dialog passes to pkcs11-tool.
    f.press("Import Certificate to 9A...", {"<file:" + cert + ">", token.userPin()});

    QCOMPARE(f.driver.pending(), 0);
    QCOMPARE(logLines(*f.dialog), QStringList{"Certificate imported via pkcs11-tool."});
    QCOMPARE(f.fakes.callCount(kYkman), 0);
    const auto listed = token.runPkcs11Tool({"--list-objects", "--type", "cert"}, true);
    QVERIFY2(listed.succeeded(), listed.stdErr.constData());
    const QString objects = QString::fromUtf8(listed.stdOut);
    // The certificate object must carry ID 01; either spacing of the subject is accepted, since
    // the listing format may vary.
    QVERIFY2(objects.contains(QLatin1String("ID:         01")), qPrintable(objects));
    QVERIFY2(objects.contains(QLatin1String("CN=Import")) || objects.contains(QLatin1String("CN = Import")),
             qPrintable(objects));
}

void DeviceConfigDialogTest::pivReset_data()
{
    // The confirmation word must be exactly "RESET-PIV": lower case or a trailing blank cancels
    // with "Cancelled." and calls nothing.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("resets");

    QTest::newRow("answered No") << QStringList{"<no>"} << 0 << QStringList() << 0;
    QTest::newRow("lower case") << QStringList{"<yes>", "reset-piv"} << 0 << QStringList{"Cancelled."} << 0;
    QTest::newRow("trailing blank") << QStringList{"<yes>", "RESET-PIV "} << 0 << QStringList{"Cancelled."} << 0;
    QTest::newRow("word cancelled") << QStringList{"<yes>", "<cancel>"} << 0 << QStringList{"Cancelled."} << 0;
    QTest::newRow("confirmed") << QStringList{"<yes>", "RESET-PIV"} << 0
                               << QStringList{"PIV reset complete. PIN=583920, PUK=96130472."} << 1;
    // A failing tool still counts as one call, and the log reports the failure.
    QTest::newRow("tool fails") << QStringList{"<yes>", "RESET-PIV"} << 1 << QStringList{"PIV reset FAILED."} << 1;
}

// Resets PIV on the ykman entry and checks the warning text, the log, how many times ykman ran and
// the arguments of the last call.
void DeviceConfigDialogTest::pivReset()
{
    QFETCH(QStringList, script);
    QFETCH(int, exitCode);
    QFETCH(QStringList, log);
    QFETCH(int, resets);
    PivFixture f(entryNamed(QStringLiteral("YubiKey 5Ci (5.4.x)")));
    if (exitCode)
        f.fakes.answer(kYkman, {}, exitCode, "Error: Reset failed.\n");

    f.press("Reset PIV Applet...", script);

    QCOMPARE(f.driver.pending(), 0);
    // The warning names the product of sampleKey() and is shown in every row, including those
    // answered No.
    QCOMPARE(f.driver.texts.first(), QStringLiteral("PERMANENTLY ERASE all PIV keys, certs on YubiKey 5Ci?\n"
                                                    "PIN/PUK reset to factory defaults.\nCANNOT be undone."));
    QCOMPARE(logLines(*f.dialog), log);
    // The only ykman call in these rows is the reset itself, so the count equals the resets
    // expected.
    QCOMPARE(f.fakes.callCount(kYkman), resets);
    if (resets)
        QCOMPARE(f.fakes.arguments(kYkman), (QStringList{"piv", "reset", "--force"}));
}

OT_TEST_MAIN(DeviceConfigDialogTest)
#include "tst_deviceconfigdialog.moc"
