// Creating and opening vaults by password, a FIDO2 key's hmac-secret (alone
// or with a password), YubiKey challenge-response and a PIV-wrapped key: the
// prompts and warnings as a user meets them, the side file beside the image,
// and the pass phrase that reaches hdiutil. FIDO2 keys are software
// authenticators behind the real libfido2; the PIV key lives on a real
// SoftHSM2 token; hdiutil, ykchalresp and ykman are stand-ins.
#include "ui/vault/VaultTab.h"

#include "config/UserProfile.h"
#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "fido/FidoDeviceManager.h"
#include "piv/OpenscBridge.h"
#include "vault/TessarilVault.h"

#include "FakeTools.h"
#include "ModalDriver.h"
#include "SoftFidoBus.h"
#include "SoftHsmToken.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TestPki.h"
#include "VaultFixture.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Title of every warning box the tab raises in these cases; tests compare it against the driver's
// recorded titles, so each refusal must come through one of those boxes.
const QString kWarning = QStringLiteral("Vault");

// Holds one tab and everything it is built from. Members are built in declaration order and
// destroyed in reverse, so the tab (near the end) goes before the vault, FIDO manager and profile
// whose addresses it was given. The bus and tab sit behind unique_ptr so the constructor can
// decide whether a key exists before the tab is made.
struct Unlock {
    FakeTools tools;
    TessarilVault vault;
    FidoDeviceManager fido;
    UserProfile profile;
    // Null unless keyPlugged was true or a case builds one itself; hmacKey and the authenticator
    // lookups dereference it without a check.
    std::unique_ptr<SoftFidoBus> bus;
    std::unique_ptr<VaultTab> tab;
    // Answers and button presses are queued on the driver before the action that raises the
    // dialogs; pending() later shows whether every queued answer was used.
    ModalDriver driver;

    // keyPlugged: a FIDO2 key in the last enumeration (the count the
    // hardware methods ask for). pkcs11StandIn false: the tab's token
    // bridge finds the installed pkcs11-tool itself. pkcs11Hook: the bridge
    // finds a recording pkcs11-tool that runs this bash instead.
    explicit Unlock(bool keyPlugged, bool pkcs11StandIn = true, const QString& pkcs11Hook = {})
    {
        VaultFixture::installHdiutil(tools);
        VaultFixture::installYkchalresp(tools);
        tools.install(QStringLiteral("ykman"), QStringLiteral("ykman"));
        // A hook takes precedence: when one is given, pkcs11-tool is installed with that bash
        // whatever pkcs11StandIn says.
        if (!pkcs11Hook.isEmpty()) {
            tools.install(QStringLiteral("pkcs11-tool"));
            tools.setHook(QStringLiteral("pkcs11-tool"), pkcs11Hook);
        } else if (pkcs11StandIn) {
            tools.install(QStringLiteral("pkcs11-tool"), QStringLiteral("pkcs11-tool"));
        }
        // Loaded before the tab is built from it, so the tab starts from the saved vault list of
        // the fresh test home.
        profile.load();
        // Plugging without enumerating would leave the manager's device list empty;
        // hardwareMethodsNeedAKey relies on deviceCount() being 0 when no key is plugged.
        if (keyPlugged) {
            bus = std::make_unique<SoftFidoBus>();
            bus->plug(SoftFidoBus::Key());
            fido.enumerate();
        }
        // Built last, once the FIDO2 device list reflects the plugged key.
        tab = std::make_unique<VaultTab>(&vault, &fido, &profile);
    }
    void setForm(const QString& path, const QString& method)
    {
        // The first QLineEdit child found is the vault path field.
        tab->findChild<QLineEdit*>()->setText(path);
        // The third combo box is the method selector; findData matches the item data ("password",
        // "yk-hmac", "piv-touch", "fido2-hmac", "dual"), and an unknown name gives -1, which
        // clears the selection.
        QComboBox* auth = tab->findChildren<QComboBox*>().at(2);
        auth->setCurrentIndex(auth->findData(method));
    }
    // The whole creation runs inside this click, consuming the queued dialog answers in order;
    // every case checks its results right after the call returns.
    void create() { clickButton(tab.get(), QStringLiteral("Create Vault")); }
    // The vault list once the latest fill is in.
    QTreeWidget* vaultList() const
    {
        // qWaitFor polls up to its default five seconds; on timeout only a warning is printed and
        // the widget is still returned, so the caller's count or text comparison is what fails.
        if (!QTest::qWaitFor([this] { return VaultFixture::vaultListFilled(tab.get()); }))
            qWarning("The vault list was not filled in time.");
        return tab->findChild<QTreeWidget*>(QStringLiteral("vaultList"));
    }
    QStringList log() const
    {
        // Splitting an empty text would yield one empty line, so an empty log becomes an empty
        // list; cases rely on that for isEmpty() and on last() being the latest line.
        const QString text = tab->findChild<QTextEdit*>()->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // The plugged key offering hmac-secret, listed anew.
    SoftAuthenticator& hmacKey()
    {
        // Assumes a key is plugged at the default path; the returned reference is into the bus, so
        // it stays valid only while the bus and that key do.
        SoftAuthenticator& key = *bus->authenticator(SoftFidoBus::Key().path);
        // The extension is appended to the authenticator's info and the manager enumerates again
        // so it sees it; calling this twice appends the name twice.
        key.info.extensions << QStringLiteral("hmac-secret");
        fido.enumerate();
        return key;
    }
    int toolCalls() const
    {
        // A sum of zero means neither a key tool nor the disk tool ran, which the refusal cases
        // use to show they stopped before any device or image was touched.
        return tools.callCount("hdiutil") + tools.callCount("ykchalresp") + tools.callCount("ykman")
            + tools.callCount("pkcs11-tool");
    }
};

// For example ".../vaults/v.qvimgv" has its side file at ".../vaults/v.qvimgv.qvauth".
QString sideFile(const QString& path)
{
    return path + QStringLiteral(".qvauth");
}

bool ownerOnly(const QString& path)
{
    return PrivateFiles::isOwnerOnly(path);
}

// What a key answers for salt under the random it keeps for the credential,
// with user verification or without.
QByteArray keyOutput(const SoftAuthenticator& key, const QString& saltHex, bool verified = false)
{
    // HMAC-SHA256 of the salt's bytes (64 hex digits become 32 bytes) keyed with the random the
    // key keeps for its first credential; verified chooses which of the two randoms, so the same
    // salt gives two different answers.
    return QMessageAuthenticationCode::hash(QByteArray::fromHex(saltHex.toLatin1()),
                                            key.made.at(0).hmacRandomFor(verified), QCryptographicHash::Sha256);
}

QString pinPrompt(const SoftFidoBus::Key& key)
{
    // For the default key this is its product name and device path, the exact label the tab's PIN
    // prompt must show.
    return QStringLiteral("FIDO2 PIN for %1 (%2):").arg(key.product, key.path);
}

QByteArray sha256Hex(const QByteArray& input)
{
    // Lower-case hex, always 64 characters; used both for the dual pass phrase and for the older
    // host-bound form.
    return QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex();
}

// Anchored at both ends, so member order, compact spacing and the absence of any extra member are
// all checked: base64 credential id, 64 lower-hex salt, type and a bare uv boolean. Captures 1 to
// 4 are read by the FIDO cases.
const QRegularExpression fidoSideFile(
    R"re(^\{"credential_id":"([A-Za-z0-9+/]+=*)","salt":"([0-9a-f]{64})","type":"(fido2-hmac|dual)","uv":(true|false)\}$)re");

// A SoftHSM2 token holding a PIV authentication key and its certificate.
struct PivToken {
    // Each step of ready() sets why before returning false, so a failed QVERIFY2 prints the step
    // that failed.
    TestPki pki;
    TestPki::Issued piv;
    SoftHsmToken token;
    QString why;

    bool ready()
    {
        // Without a working PKI nothing can be issued, so the reason comes from it first.
        if (!pki.isValid()) {
            why = pki.errorString();
            return false;
        }
        TestPki::Spec spec;
        spec.subject = "/CN=PIV Authentication";
        piv = pki.issue("piv", spec);
        // The token's own validity is checked only here, after issuing, and the message names
        // whichever of the two failed, preferring the missing certificate.
        if (piv.isNull() || !token.isValid()) {
            why = piv.isNull() ? QStringLiteral("no PIV certificate") : token.errorString();
            return false;
        }
        // Set ahead of the import chain because that chain returns false without a reason of its
        // own; on success it stays set but is never read.
        why = QStringLiteral("the key or certificate did not go onto the token");
        // Key and certificate share id "01"; because of short-circuiting, the certificate is not
        // imported when the key import fails.
        return token.importKey(piv.keyPath, "01", "PIV AUTH key")
            && token.importCertificate(piv.certPath, "01", "PIV AUTH cert");
    }
};

// Two SoftHSM2 tokens in one store, each with its own PIN and an RSA key and
// certificate under id 01 (slot 9A's, as OpenSC numbers PIV objects). The
// vault's certificate is on the token listed second (the larger slot id);
// the first holds another, or the same one when asked.
struct TwoTokens {
    TestPki pki;
    TestPki::Issued vaultCert;
    TestPki::Issued otherCert;
    // Card A and Card B with different PINs; b is built from a, which works only because a is
    // declared first and is therefore already constructed.
    SoftHsmToken a{QStringLiteral("Card A"), QStringLiteral("123456")};
    SoftHsmToken b{a, QStringLiteral("Card B"), QStringLiteral("654321")};
    // Point into a and b; both stay null until ready() gets past the validity checks.
    SoftHsmToken* holder = nullptr;
    SoftHsmToken* other = nullptr;
    QString why;

    bool ready(bool sameOnBoth = false)
    {
        if (!pki.isValid() || !a.isValid() || !b.isValid()) {
            // Reports the first invalid one in the order PKI, a, b.
            why = !pki.isValid() ? pki.errorString() : !a.isValid() ? a.errorString() : b.errorString();
            return false;
        }
        TestPki::Spec spec;
        spec.subject = "/CN=PIV Authentication";
        vaultCert = pki.issue("piv", spec);
        spec.subject = "/CN=Company Card";
        // With sameOnBoth the very same issued key and certificate go onto both tokens, so the
        // certificate alone cannot tell them apart.
        otherCert = sameOnBoth ? vaultCert : pki.issue("company", spec);
        // The token with the larger slot id holds the vault's certificate; when a's id is not
        // larger (including equal), b does. The listing order check in
        // pivPinOnlyForTheTokenThatHoldsTheVault depends on this choice.
        holder = a.slotId() > b.slotId() ? &a : &b;
        other = holder == &a ? &b : &a;
        why = QStringLiteral("a key or certificate did not go onto a token");
        // Short-circuits from the issue checks to the four imports; the first failure stops the
        // chain and leaves the preset reason.
        return !vaultCert.isNull() && !otherCert.isNull()
            && holder->importKey(vaultCert.keyPath, "01", "PIV AUTH key")
            && holder->importCertificate(vaultCert.certPath, "01", "PIV AUTH cert")
            && other->importKey(otherCert.keyPath, "01", "PIV AUTH key")
            && other->importCertificate(otherCert.certPath, "01", "PIV AUTH cert");
    }
};

QString tokenName(const SoftHsmToken& token)
{
    // Matches the tab's wording, for example "Card A (serial <serial>)", used in both the token
    // choice list and the PIN prompt.
    return token.label() + " (serial " + token.serial() + ")";
}

QString printedSlot(const SoftHsmToken& token)
{
    // Unpadded lower-case hex with a 0x prefix, as the bridge prints --slot in its logged
    // commands; a slot id of 305 prints as "0x131".
    return QStringLiteral("0x") + QString::number(token.slotId(), 16);
}

// The pkcs11-tool runs (as the bridge logs them) that log in.
QStringList logins(const QSignalSpy& runs)
{
    // The spaces around --login keep the match to the flag itself; logged PINs appear masked, so
    // only the command shape is compared.
    QStringList found;
    for (const QList<QVariant>& run : runs) {
        if (run.at(0).toString().contains(" --login "))
            found << run.at(0).toString();
    }
    return found;
}

// The SHA-256 fingerprint of the token's certificate 01, as the real
// pkcs11-tool reads it off the token.
QString certificateSha256(const SoftHsmToken& token)
{
    // Reads certificate object 01 straight off the token with the real tool and hashes the bytes
    // it prints.
    const ToolRunner::Result read =
        token.runPkcs11Tool({"--read-object", "--type", "cert", "--id", "01"});
    // An empty string on failure can never equal a 64-digit capture, so a failed read fails the
    // comparison rather than passing it.
    return read.succeeded() ? QString::fromLatin1(sha256Hex(read.stdOut)) : QString();
}

} // namespace

class VaultUnlockTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt runs init before every test function and every data row, so each case starts in its own
    // empty home; cleanup deletes it so no vault, side file or profile reaches the next case.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void passwordCreate_data();
    void passwordCreate();
    void refusedBeforeAnyPrompt_data();
    void refusedBeforeAnyPrompt();
    void hardwareMethodsNeedAKey_data();
    void hardwareMethodsNeedAKey();
    void yubiKeyRoundTrip();
    void yubiKeyWithoutAnswer();
    void yubiKeyNamedBySerial_data();
    void yubiKeyNamedBySerial();
    void engineFailureLeavesNothing();
    void pivRoundTripOnSoftHsm();
    void pivKeyNeverInAFile();
    void pivWithoutRsaCertificate();
    void pivFallbackFileStillMounts();
    void pivPinOnlyForTheTokenThatHoldsTheVault();
    void pivTokenFoundBeforeAnyPin_data();
    void pivTokenFoundBeforeAnyPin();
    void pivTokenGoneWhileThePinIsTyped();
    void keyToolsSayWhy_data();
    void keyToolsSayWhy();
    void sideFileReading_data();
    void sideFileReading();
    void fidoRoundTrip_data();
    void fidoRoundTrip();
    void fidoMountWithAnotherKey();
    void fidoBlockedPinToldBeforeAnyPrompt();
    void fidoPinOnlyForTheKeyThatHoldsTheVault();
    void fidoVerificationAsRecorded_data();
    void fidoVerificationAsRecorded();
    void fidoCreateFailures_data();
    void fidoCreateFailures();
    void dualRoundTrip();
    void hostBoundSideFilesStillMount_data();
    void hostBoundSideFilesStillMount();

private:
    // Only builds the path; the "vaults" folder is not created, which keyToolsSayWhy checks stays
    // so. Valid only between init and cleanup, while home exists.
    QString vaultPath(const QString& name = QStringLiteral("v.qvimgv")) const
    {
        return home->path() + "/vaults/" + name;
    }
    std::unique_ptr<TestHome> home;
};

void VaultUnlockTest::passwordCreate_data()
{
    // The prompts' answers in order ("<cancel>" presses Cancel), and the
    // warning shown; no warning and a password given twice: the vault is made.
    QTest::addColumn<QStringList>("answers");
    // Dialogs are answered in queue order, so the warning's OK press is queued after the text
    // answers.
    QTest::addColumn<QString>("warning");
    // Twelve letters is the shortest password accepted; the "11 characters" row is one short of
    // it.
    const QString twelve = QStringLiteral("abcdefghijkl");
    const QString shortText = QStringLiteral("Min 12 characters (PCI/NIST/ISO).");
    QTest::newRow("11 characters") << QStringList{"abcdefghijk"} << shortText;
    QTest::newRow("cancelled") << QStringList{"<cancel>"} << shortText;
    QTest::newRow("confirmation differs by one letter")
        << QStringList{twelve, "abcdefghijkk"} << QStringLiteral("Passwords do not match.");
    // Cancelling the confirmation ends creation silently, whereas cancelling the first prompt
    // shows the length warning, as the "cancelled" row expects.
    QTest::newRow("confirmation cancelled") << QStringList{twelve, "<cancel>"} << QString();
    QTest::newRow("12 characters, twice") << QStringList{twelve, twelve} << QString();
}

void VaultUnlockTest::passwordCreate()
{
    QFETCH(QStringList, answers);
    QFETCH(QString, warning);
    // Only a row with two equal answers creates a vault; {twelve, "<cancel>"} and {twelve,
    // "abcdefghijkk"} both give false.
    const bool created = answers.size() == 2 && answers.at(0) == answers.at(1);
    // No FIDO2 key is plugged because a password vault needs none.
    Unlock u(false);
    const QString path = vaultPath();
    u.setForm(path, "password");
    QSignalSpy audit(u.tab.get(), &VaultTab::logRequest);
    for (const QString& answer : answers)
        answer == "<cancel>" ? u.driver.cancelInput() : u.driver.typeText(answer);
    if (!warning.isEmpty())
        u.driver.pressButton(QMessageBox::Ok);

    u.create();

    // Nothing left in the queue shows each expected prompt really appeared and took its answer.
    QCOMPARE(u.driver.pending(), 0);
    // Only the first n titles are checked, one per answer; the warning's own title is not part of
    // this comparison.
    QCOMPARE(u.driver.titles.mid(0, answers.size()), QStringList(answers.size(), QStringLiteral("Create Vault")));
    const QStringList labels{"Password (min 12 chars for compliance):", "Confirm password:"};
    // For one answer only the password label is expected; for two, the confirmation label as well.
    QCOMPARE(u.driver.texts.mid(0, answers.size()), labels.mid(0, answers.size()));
    // After the prompts comes at most the single warning text.
    QCOMPARE(u.driver.texts.mid(answers.size()), warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(QFileInfo::exists(path), created);
    // A password vault never leaves a side file, even when it is created.
    QVERIFY(!QFileInfo::exists(sideFile(path)));
    if (!created) {
        QCOMPARE(u.tools.callCount("hdiutil"), 0);
        QVERIFY(audit.isEmpty());
        QVERIFY(u.profile.vaultPaths().isEmpty());
        return;
    }
    // The password reaches hdiutil on standard input, followed by a newline, and not among its
    // arguments.
    QCOMPARE(u.tools.standardInput("hdiutil"), (answers.at(0) + "\n").toUtf8());
    QCOMPARE(u.profile.vaultPaths(), QStringList{path});
    QCOMPARE(audit.size(), 1);
    // logRequest carries action, method, whether it succeeded and the vault path.
    QCOMPARE(audit.at(0), (QList<QVariant>{"Vault Create", "password", true, path}));
    // Goes through vaultList() so the asynchronous fill is awaited before counting rows.
    QCOMPARE(u.vaultList()->topLevelItemCount(), 1);
}

void VaultUnlockTest::refusedBeforeAnyPrompt_data()
{
    // "-" is needed because an empty string already means the vault path itself.
    QTest::addColumn<QString>("existing"); // relative to the vault path; "-" for an empty path
    QTest::addColumn<bool>("danglingLink"); // a link to nothing there instead of a file
    QTest::addColumn<QString>("warning");
    QTest::newRow("empty path") << "-" << false << "Choose a vault file first.";
    QTest::newRow("vault there") << "" << false << "Vault already exists: <path>";
    QTest::newRow("side file there") << ".qvauth" << false << "Vault already exists: <path>";
    // The link points at a target that is never made, so an existence check that follows links
    // would see nothing there; refusal is still expected.
    QTest::newRow("link to nothing at the side file")
        << ".qvauth" << true << "Vault already exists: <path>";
}

void VaultUnlockTest::refusedBeforeAnyPrompt()
{
    QFETCH(QString, existing);
    QFETCH(bool, danglingLink);
    QFETCH(QString, warning);
    Unlock u(true);
    const QString path = existing == "-" ? QString() : vaultPath();
    // Written beforehand so the last check can prove the file was left byte for byte as it was.
    const QByteArray oldSide = R"({"challenge":"00","type":"yk-hmac"})";
    const QString nowhere = home->path() + "/elsewhere/side";
    if (danglingLink) {
        // The vaults folder must exist before a link can be placed in it.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // QFile::link(target, linkName): the link sits at the side file's name and points at
        // nowhere.
        QVERIFY(QFile::link(nowhere, path + existing));
    } else if (existing != "-") {
        QVERIFY(writeFile(path + existing, oldSide));
    }
    u.setForm(path, "yk-hmac");
    // One OK for the single warning box.
    u.driver.pressButton(QMessageBox::Ok);

    u.create();

    // Exactly one dialog, the warning: no password, PIN or key prompt came first.
    QCOMPARE(u.driver.titles, QStringList{kWarning});
    // replace changes warning in place; with an empty path the text holds no "<path>" and stays as
    // written.
    QCOMPARE(u.driver.texts, QStringList{warning.replace("<path>", path)});
    QCOMPARE(u.toolCalls(), 0);
    // The target still not existing shows nothing was written through the link.
    if (danglingLink)
        QVERIFY(!QFileInfo::exists(nowhere));
    else if (!path.isEmpty())
        QCOMPARE(readFile(path + existing), oldSide);
}

void VaultUnlockTest::hardwareMethodsNeedAKey_data()
{
    // Each row pairs a method with the warning it gets at creation and at mount when no FIDO2 key
    // is enumerated.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("createWarning");
    QTest::addColumn<QString>("mountWarning");
    QTest::newRow("yk-hmac") << "yk-hmac" << "Insert your YubiKey first." << "Insert your YubiKey to unlock.";
    QTest::newRow("piv-touch") << "piv-touch" << "Insert your PIV device first."
                               << "Insert your PIV device to unlock.";
    QTest::newRow("fido2-hmac") << "fido2-hmac" << "Insert your FIDO2 key first." << "Insert your FIDO2 key to unlock.";
    QTest::newRow("dual") << "dual" << "Insert your hardware key first." << "Insert your hardware key to unlock.";
}

void VaultUnlockTest::hardwareMethodsNeedAKey()
{
    QFETCH(QString, method);
    QFETCH(QString, createWarning);
    QFETCH(QString, mountWarning);
    Unlock u(false);
    // The tab is refused on this count for every hardware method, including the YubiKey and PIV
    // ones.
    QCOMPARE(u.fido.deviceCount(), 0);
    const QString path = vaultPath();
    u.setForm(path, method);
    u.driver.pressButton(QMessageBox::Ok);
    u.create();
    QCOMPARE(u.driver.texts, QStringList{createWarning});
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(sideFile(path)));

    const QString existing = vaultPath("existing.qvimgv");
    // The image's pass phrase is irrelevant; the mount is refused before anything tries to open
    // it.
    QVERIFY(VaultFixture::makeImage(existing, "whatever"));
    // The side file names the row's method, with placeholder challenge and wrapped key members.
    QVERIFY(writeFile(sideFile(existing), QStringLiteral(R"({"challenge":"ab","type":"%1","wrapped_key":"k"})")
                                               .arg(method)
                                               .toUtf8()));
    // The second OK answers the mount warning; texts and titles keep accumulating across both
    // actions.
    u.driver.pressButton(QMessageBox::Ok);
    u.tab->mountVaultByPath(existing);
    QCOMPARE(u.driver.texts, QStringList({createWarning, mountWarning}));
    QCOMPARE(u.driver.titles, QStringList({kWarning, kWarning}));
    // Neither action ran any tool or wrote a log line.
    QCOMPARE(u.toolCalls(), 0);
    QVERIFY(u.log().isEmpty());
}

void VaultUnlockTest::yubiKeyRoundTrip()
{
    Unlock u(true);
    QCOMPARE(u.fido.deviceCount(), 1);
    const QString path = vaultPath();
    u.setForm(path, "yk-hmac");
    QSignalSpy audit(u.tab.get(), &VaultTab::logRequest);

    u.create();

    // A successful creation shows no dialog at all.
    QCOMPARE(u.driver.titles, QStringList());
    const QByteArray side = readFile(sideFile(path));
    const QRegularExpressionMatch m =
        QRegularExpression(R"re(^\{"challenge":"([0-9a-f]{64})","serial":"12345678","type":"yk-hmac"\}$)re")
            .match(QString::fromUtf8(side));
    // On a mismatch the side file's raw content is printed.
    QVERIFY2(m.hasMatch(), side.constData());
    QVERIFY(ownerOnly(sideFile(path)));
    const QString challenge = m.captured(1);
    // Slot 2 (-2) is asked with the challenge given as hex (-x).
    QCOMPARE(u.tools.arguments("ykchalresp"), QStringList({"-2", "-x", challenge}));
    // The image's pass phrase is the key's answer, not anything stored.
    const QString answer = VaultFixture::ykchalrespAnswer(challenge);
    QCOMPARE(u.tools.standardInput("hdiutil"), (answer + "\n").toUtf8());
    QCOMPARE(audit.at(0), (QList<QVariant>{"Vault Create", "yk-hmac", true, path}));
    QVERIFY(u.log().contains("YubiKey HMAC response obtained."));

    // Created after creation so it counts only the mount.
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    u.tab->mountVaultByPath(path);
    QCOMPARE(mounted.size(), 1);
    // The mount asks the key with the same challenge it read back from the side file.
    QCOMPARE(u.tools.arguments("ykchalresp"), QStringList({"-2", "-x", challenge}));
    QVERIFY(u.log().contains("Computing HMAC challenge-response... Touch your YubiKey."));
    // Column 3 of the vault list holds the state shown to the user.
    QCOMPARE(u.vaultList()->topLevelItem(0)->text(3), QStringLiteral("Mounted"));
}

void VaultUnlockTest::yubiKeyWithoutAnswer()
{
    Unlock u(true);
    // ykchalresp now exits with code 1 and prints nothing.
    u.tools.setHook("ykchalresp", "exit 1");
    const QString path = vaultPath();
    u.setForm(path, "yk-hmac");
    // One OK for the failure message at creation.
    u.driver.pressButton(QMessageBox::Ok);

    u.create();

    // The message ends with the tool's exit code.
    QCOMPARE(u.driver.texts, QStringList{"YubiKey challenge-response failed.\n"
                                         "Ensure slot 2 is configured for HMAC-SHA1 challenge-response.\n\n"
                                         "ykchalresp: exit code 1"});
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(sideFile(path)));
    QCOMPARE(u.tools.callCount("hdiutil"), 0);

    // At mount the same silence is a log line.
    QVERIFY(VaultFixture::makeImage(path, "whatever"));
    QVERIFY(writeFile(sideFile(path), R"({"challenge":"ab","type":"yk-hmac"})"));
    u.tab->mountVaultByPath(path);
    // The mount shows no dialog; its last two log lines carry the failure and the tool's exit
    // code.
    QCOMPARE(u.log().mid(u.log().size() - 2),
             QStringList({"YubiKey challenge-response failed.", "ykchalresp: exit code 1"}));
    // hdiutil is never run, at creation or at mount.
    QCOMPARE(u.tools.callCount("hdiutil"), 0);
}

void VaultUnlockTest::yubiKeyNamedBySerial_data()
{
    // ykchalresp asks the first YubiKey it finds. connected: the serials
    // ykman lists; recorded: the side file's "serial" ("-": a side file
    // from before serials were kept; "create": the vault is being made).
    // told: the warning, empty when the key answers.
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<QString>("told");
    // Shared opening of the several-keys warning; its ending differs by whether a serial is
    // recorded.
    const QString several = QStringLiteral("Several YubiKeys are connected (serials 23456789, 12345678), and the "
                                           "first one found would be asked: leave only ");
    QTest::newRow("create with two keys") << "23456789 12345678" << "create"
                                          << several + "the vault's YubiKey plugged in.";
    // One connected key whose serial matches the side file: no warning, and the key is asked.
    QTest::newRow("the vault's key alone") << "12345678" << "12345678" << "";
    QTest::newRow("another key alone") << "23456789" << "12345678"
                                       << "This vault's YubiKey (serial 12345678) is not connected; connected: 23456789.";
    QTest::newRow("the vault's key and another") << "23456789 12345678" << "12345678"
                                                 << several + "this vault's YubiKey (serial 12345678) plugged in.";
    // Without a recorded serial a single key is simply asked, whatever its serial.
    QTest::newRow("older side file, one key") << "23456789" << "-" << "";
    QTest::newRow("older side file, two keys") << "23456789 12345678" << "-"
                                               << several + "the vault's YubiKey plugged in.";
    // An empty serial list does not stop the unlock; the key is asked with no warning.
    QTest::newRow("no serial shown") << "" << "12345678" << "";
}

void VaultUnlockTest::yubiKeyNamedBySerial()
{
    QFETCH(QString, connected);
    QFETCH(QString, recorded);
    QFETCH(QString, told);
    ScopedEnv keys("FAKE_YKMAN_SERIALS", connected.toUtf8());
    Unlock u(true);
    const QString path = vaultPath();
    // An OK is queued only when a warning is expected, so an unexpected one is left unanswered and
    // seen.
    if (!told.isEmpty())
        u.driver.pressButton(QMessageBox::Ok);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    // Creating with two keys must be refused before an image or side file exists.
    if (recorded == "create") {
        u.setForm(path, "yk-hmac");
        u.create();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!QFileInfo::exists(sideFile(path)));
    } else {
        const QString challenge(64, QLatin1Char('c'));
        QVERIFY(VaultFixture::makeImage(path, VaultFixture::ykchalrespAnswer(challenge)));
        QJsonObject side{{"challenge", challenge}, {"type", "yk-hmac"}};
        // Leaving out "serial" reproduces a side file from before serials were kept.
        if (recorded != "-")
            side.insert("serial", recorded);
        QVERIFY(writeFile(sideFile(path), QJsonDocument(side).toJson(QJsonDocument::Compact)));
        u.tab->mountVaultByPath(path);
    }
    // Whatever the outcome, ykman was run with "list --serials" to see which keys are connected.
    QCOMPARE(u.tools.arguments("ykman", 1), QStringList({"list", "--serials"}));
    QCOMPARE(u.driver.texts, told.isEmpty() ? QStringList() : QStringList{told});
    // Told before any key is asked, or touched.
    QCOMPARE(u.tools.callCount("ykchalresp"), told.isEmpty() ? 1 : 0);
    QCOMPARE(mounted.size(), told.isEmpty() ? 1 : 0);
}

void VaultUnlockTest::engineFailureLeavesNothing()
{
    Unlock u(true);
    u.tools.answer("hdiutil", {}, 1, "hdiutil: create failed - no space left");
    const QString path = vaultPath();
    u.setForm(path, "yk-hmac");
    QSignalSpy audit(u.tab.get(), &VaultTab::logRequest);

    u.create();

    QVERIFY(!QFileInfo::exists(sideFile(path)));
    QVERIFY(u.profile.vaultPaths().isEmpty());
    // Unlike the refusals, an engine failure is recorded once, as a failed creation.
    QCOMPARE(audit.size(), 1);
    QCOMPARE(audit.at(0), (QList<QVariant>{"Vault Create", "yk-hmac", false, path}));
    // The tool's own text reaches the log after a fixed prefix.
    QCOMPARE(u.log().last(), QStringLiteral("ERROR: Vault creation failed: hdiutil: create failed - no space left"));
}

void VaultUnlockTest::pivRoundTripOnSoftHsm()
{
    // Skipped, not failed, where SoftHSM2 is absent.
    if (!SoftHsmToken::available())
        QSKIP("SoftHSM2 is not installed");
    PivToken pivToken;
    QVERIFY2(pivToken.ready(), qPrintable(pivToken.why));
    const TestPki::Issued& piv = pivToken.piv;
    SoftHsmToken& token = pivToken.token;

    // The installed pkcs11-tool itself, told to load SoftHSM2's module: it
    // reads "--slot" as the slot id, and SoftHSM2's ids are never positions.
    Unlock u(true, false);
    // The hook in pivKeyNeverInAFile runs /usr/bin/pkcs11-tool, so this location is required here
    // as well.
    QCOMPARE(ToolRunner::findTool("pkcs11-tool"), QStringLiteral("/usr/bin/pkcs11-tool"));
    auto* bridge = u.tab->findChild<OpenscBridge*>();
    QVERIFY(bridge);
    // Every bridge run then loads SoftHSM2's module, as the logged decrypt command below shows.
    bridge->toolModulePath = SoftHsmToken::modulePath();
    QSignalSpy runs(bridge, &OpenscBridge::commandOutput);
    u.tools.answer("ykman", readFile(piv.certPath));
    const QString path = vaultPath();
    u.setForm(path, "piv-touch");

    u.create();

    QCOMPARE(u.driver.titles, QStringList());
    // ykman exports slot 9a's certificate to standard output ("-").
    QCOMPARE(u.tools.arguments("ykman"), QStringList({"piv", "certificates", "export", "9a", "-"}));
    const QByteArray side = readFile(sideFile(path));
    // The wrapped key is base64, and the certificate is recorded by its 64-digit SHA-256
    // fingerprint.
    const QRegularExpressionMatch m = QRegularExpression(
        R"re(^\{"cert_sha256":"([0-9a-f]{64})","type":"piv-touch","wrapped":true,"wrapped_key":"([A-Za-z0-9+/]+=*)"\}$)re").match(QString::fromUtf8(side));
    QVERIFY2(m.hasMatch(), side.constData());
    // The fingerprint of the certificate as the token itself keeps it.
    QCOMPARE(m.captured(1), certificateSha256(token));
    QVERIFY(ownerOnly(sideFile(path)));
    // The key that opens the image is nowhere beside it.
    const QByteArray key = u.tools.standardInput("hdiutil").trimmed();
    QCOMPARE(key.size(), 64);
    // The side file holds the wrapped form only, never the raw key.
    QVERIFY(!side.contains(key));
    QCOMPARE(u.log().mid(0, 3), QStringList({"Generating vault key secured by PIV...",
                                             "Wrapping vault key with PIV certificate (slot 9A)...",
                                             "Vault key encrypted with PIV public key."}));

    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    // The PIN is queued before the mount raises its prompt.
    u.driver.typeText(token.userPin());
    u.tab->mountVaultByPath(path);
    // One dialog, the PIN prompt, under the PIV mount title with an em dash.
    QCOMPARE(u.driver.titles, QStringList{QString::fromUtf8("Mount Vault \u2014 PIV")});
    QCOMPARE(u.driver.texts, QStringList{"PIV PIN for Test Token (serial " + token.serial() + "):"});
    QCOMPARE(mounted.size(), 1);
    // Unwrapping recovers exactly the key the image was created with.
    QCOMPARE(u.tools.standardInput("hdiutil"), key + "\n");
    // SoftHSM2's slot ids are not positions, so the printed id is the one --slot must carry.
    const QString slot = QStringLiteral("0x") + QString::number(token.slotId(), 16);
    const QString decrypt = runs.last().at(0).toString();
    // The logged command uses RSA-PKCS on object 01 of that slot, shows the PIN as "****", and
    // ends with the exit code 0.
    QVERIFY2(decrypt.startsWith(QStringLiteral("[pkcs11-tool --module %1 --decrypt -m RSA-PKCS --slot %2 --id 01 "
                                               "--login --pin **** --input-file ")
                                    .arg(SoftHsmToken::modulePath(), slot))
                 && decrypt.endsWith("] exit=0"),
             qPrintable(decrypt));
    // The PIN appears nowhere in the log.
    QVERIFY(!u.log().join('\n').contains(token.userPin()));

    // A wrong PIN unwraps nothing, mounts nothing and says so; SoftHSM2
    // then flags the PIN's count as low.
    QVERIFY(u.vault.unmount());
    u.driver.typeText("999999");
    u.tab->mountVaultByPath(path);
    QCOMPARE(u.log().last(), QString::fromUtf8("Wrong PIN \u2014 few attempts left."));
    // The wrong PIN added no mount.
    QCOMPARE(mounted.size(), 1);

    // A side file of the first form, with no certificate named, still
    // opens with the one token there is.
    QVERIFY(writeFile(sideFile(path), QStringLiteral(R"({"type":"piv-touch","wrapped":true,"wrapped_key":"%1"})")
                                          .arg(m.captured(2))
                                          .toUtf8()));
    u.driver.typeText(token.userPin());
    u.tab->mountVaultByPath(path);
    // With one token connected, the file without a certificate mounts with the same key.
    QCOMPARE(mounted.size(), 2);
    QCOMPARE(u.tools.standardInput("hdiutil"), key + "\n");
}

namespace {

// One system call of an strace -xx log: its name, and its arguments with
// every quoted string decoded.
struct TracedCall {
    // The call's name, such as "openat" or "write".
    QString name;
    // In order; quoted strings are decoded to their bytes, other arguments kept as text.
    QStringList arguments;
};

// Parses the -f output of strace, where each line starts with a pid. Only complete lines of the
// form "pid name(args) = n" match; split "<unfinished ...>" and "resumed" lines do not and are
// skipped.
QList<TracedCall> tracedCalls(const QByteArray& log)
{
    static const QRegularExpression line(R"re(^\d+\s+(\w+)\((.*)\)\s+=\s+-?\d+)re");
    // Alternative 1 takes a quoted string made only of \xNN escapes, as -xx prints every byte;
    // alternative 2 takes an unquoted token up to the next comma or quote, such as
    // O_WRONLY|O_CREAT or a descriptor number.
    static const QRegularExpression argument(R"re("((?:\\x[0-9a-f]{2})*)"|([^,"\s][^,"]*))re");
    QList<TracedCall> calls;
    for (const QByteArray& raw : log.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
        if (!m.hasMatch())
            continue;
        // Name first, arguments collected from the captured list.
        TracedCall call{m.captured(1), {}};
        auto it = argument.globalMatch(m.captured(2));
        while (it.hasNext()) {
            const QRegularExpressionMatch a = it.next();
            // An unquoted token is kept trimmed; otherwise the escapes are stripped and the hex
            // decoded, so "\x31\x0a" becomes "1" followed by a newline. An empty quoted string
            // decodes to an empty argument.
            call.arguments << (a.capturedLength(2) > 0
                                   ? a.captured(2).trimmed()
                                   : QString::fromLatin1(QByteArray::fromHex(a.captured(1).remove("\\x").toLatin1())));
        }
        calls << call;
    }
    return calls;
}

} // namespace

void VaultUnlockTest::pivKeyNeverInAFile()
{
    if (!SoftHsmToken::available())
        QSKIP("SoftHSM2 is not installed");
    const QString strace = QStandardPaths::findExecutable("strace");
    // Tracing `true` shows strace may actually trace here, not only that it is installed.
    if (strace.isEmpty() || !ToolRunner::run(strace, {"-o", "/dev/null", "true"}).succeeded())
        QSKIP("strace is not installed or may not trace here");
    PivToken pivToken;
    QVERIFY2(pivToken.ready(), qPrintable(pivToken.why));
    const TestPki::Issued& piv = pivToken.piv;
    SoftHsmToken& token = pivToken.token;

    // The installed pkcs11-tool on SoftHSM2, every file and write of it and
    // its children logged.
    Unlock u(true, false,
             QStringLiteral("exec '%1' -f -qq -xx -s 65536 -e trace=open,openat,creat,write,rename,renameat,renameat2,"
                            "link,linkat -o \"$FAKE_STATE/trace.$FAKE_CALL\" /usr/bin/pkcs11-tool \"$@\"")
                 .arg(strace));
    auto* bridge = u.tab->findChild<OpenscBridge*>();
    // Points the bridge at SoftHSM2's module, as in pivRoundTripOnSoftHsm.
    bridge->toolModulePath = SoftHsmToken::modulePath();
    u.tools.answer("ykman", readFile(piv.certPath));
    const QString path = vaultPath();
    u.setForm(path, "piv-touch");
    u.create();
    // The pass phrase the vault was created with, to search the traces for.
    const QByteArray key = u.tools.standardInput("hdiutil").trimmed();
    QCOMPARE(key.size(), 64);

    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    u.driver.typeText(token.userPin());
    u.tab->mountVaultByPath(path);
    QCOMPARE(mounted.size(), 1);
    QCOMPARE(u.tools.standardInput("hdiutil"), key + "\n");

    // The key leaves pkcs11-tool on its standard output alone, and no file
    // is made or opened for writing anywhere but in the token's own folder.
    int keyWrites = 0;
    QStringList written;
    // Counts from 1, matching the call numbers in the trace file names.
    for (int call = 1; call <= u.tools.callCount("pkcs11-tool"); ++call) {
        const QByteArray log = readFile(u.tools.stateDir() + "/trace." + QString::number(call));
        // An empty or missing trace would let the checks below pass vacuously, so it fails
        // instead.
        QVERIFY2(!log.isEmpty(), qPrintable(QStringLiteral("no trace of call %1").arg(call)));
        for (const TracedCall& c : tracedCalls(log)) {
            // A write whose buffer (argument 1) holds the key must go to descriptor 1, standard
            // output.
            if (c.name == "write" && c.arguments.value(1).toLatin1().contains(key)) {
                ++keyWrites;
                QCOMPARE(c.arguments.value(0), QStringLiteral("1"));
            }
            // open and creat take the path first and the flags second; openat takes a directory
            // descriptor first, so path and flags move one place along.
            const bool opens = c.name.startsWith("open") || c.name == "creat";
            const QString flags = c.arguments.value(c.name == "openat" ? 2 : 1);
            const QString file = c.arguments.value(c.name == "openat" ? 1 : 0);
            // A call counts as writing to the file system when it creates, opens for writing,
            // renames or links; a creat always counts.
            if ((opens && (c.name == "creat" || flags.contains("O_CREAT") || flags.contains("O_WRONLY")
                           || flags.contains("O_RDWR")))
                || c.name.startsWith("rename") || c.name.startsWith("link")) {
                // Only SoftHSM2's own token folder may be written to.
                if (!file.startsWith(token.dirPath()))
                    written << c.name + " " + file;
            }
        }
    }
    // Across every traced call the key crosses exactly once, to standard output.
    QCOMPARE(keyWrites, 1);
    QCOMPARE(written, QStringList());
}

void VaultUnlockTest::pivWithoutRsaCertificate()
{
    TestPki pki;
    QVERIFY2(pki.isValid(), qPrintable(pki.errorString()));
    const QString ecKey = pki.path() + "/ec.key";
    // A P-256 key, so the certificate issued over it below holds an elliptic-curve key, not RSA.
    QVERIFY(pki.openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecKey})
                .succeeded());
    TestPki::Spec spec;
    spec.subject = "/CN=PIV EC";
    spec.keyPath = ecKey;
    const TestPki::Issued ec = pki.issue("ec", spec);
    QVERIFY(!ec.isNull());

    Unlock u(true);
    u.tools.answer("ykman", readFile(ec.certPath));
    const QString path = vaultPath();
    u.setForm(path, "piv-touch");
    // One OK for the refusal.
    u.driver.pressButton(QMessageBox::Ok);

    u.create();

    // openssl's own words follow: an elliptic-curve key cannot encrypt.
    QVERIFY2(u.driver.texts.value(0).startsWith(
                 QString::fromUtf8("PIV slot 9A has no RSA certificate \u2014 vault not created.\n\nopenssl: ")),
             qPrintable(u.driver.texts.value(0)));
    // Nothing is left behind and hdiutil never runs.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(sideFile(path)));
    QCOMPARE(u.tools.callCount("hdiutil"), 0);
}

void VaultUnlockTest::pivFallbackFileStillMounts()
{
    Unlock u(true);
    const QString path = vaultPath();
    // With "wrapped" false the wrapped_key member holds the pass phrase itself, and the image is
    // made with the same 64 sevens.
    const QString key = QString(64, QLatin1Char('7'));
    QVERIFY(VaultFixture::makeImage(path, key));
    QVERIFY(writeFile(sideFile(path), QStringLiteral(R"({"type":"piv-touch","wrapped":false,"wrapped_key":"%1"})")
                                          .arg(key)
                                          .toUtf8()));
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);

    u.tab->mountVaultByPath(path);

    // Mounts with no dialog and no pkcs11-tool run at all.
    QCOMPARE(u.driver.titles, QStringList());
    QCOMPARE(mounted.size(), 1);
    QCOMPARE(u.tools.callCount("pkcs11-tool"), 0);
}

void VaultUnlockTest::pivPinOnlyForTheTokenThatHoldsTheVault()
{
    if (!SoftHsmToken::available())
        QSKIP("SoftHSM2 is not installed");
    TwoTokens t;
    QVERIFY2(t.ready(), qPrintable(t.why));
    // Real pkcs11-tool on both tokens.
    Unlock u(true, false);
    auto* bridge = u.tab->findChild<OpenscBridge*>();
    bridge->toolModulePath = SoftHsmToken::modulePath();
    // The vault's token is the second one the module lists.
    QStringList listed;
    // Only slots with a token present are counted, in the module's own order.
    for (const Pkcs11SlotInfo& slot : bridge->listSlots()) {
        if (slot.tokenPresent)
            listed << slot.serialNumber;
    }
    // Listed order is other, then holder, as TwoTokens chose the holder by its larger slot id.
    QCOMPARE(listed, QStringList({t.other->serial(), t.holder->serial()}));
    u.tools.answer("ykman", readFile(t.vaultCert.certPath));
    const QString path = vaultPath();
    u.setForm(path, "piv-touch");
    u.create();
    const QByteArray key = u.tools.standardInput("hdiutil").trimmed();
    QCOMPARE(key.size(), 64);
    // Taken after creation so the mount's effect on the other token can be compared.
    const QString otherFlags = t.other->flags();
    // Creation spent no PIN attempt on the token that does not hold the vault.
    QVERIFY2(!otherFlags.contains("PIN count low"), qPrintable(otherFlags));

    QSignalSpy runs(bridge, &OpenscBridge::commandOutput);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    // A single PIN is queued; a second prompt would find nothing to answer it.
    u.driver.typeText(t.holder->userPin());
    u.tab->mountVaultByPath(path);

    // The only prompt names the holder by label and serial.
    QCOMPARE(u.driver.texts, QStringList{"PIV PIN for " + tokenName(*t.holder) + ":"});
    QCOMPARE(mounted.size(), 1);
    QCOMPARE(u.tools.standardInput("hdiutil"), key + "\n");
    // One login, on the vault's token; the other token was only read, and
    // its PIN state is as it was.
    const QStringList loggedIn = logins(runs);
    QCOMPARE(loggedIn.size(), 1);
    QVERIFY2(loggedIn.at(0).contains(" --slot " + printedSlot(*t.holder) + " "), qPrintable(loggedIn.at(0)));
    // The other token's flags, including any low-PIN-count flag, are unchanged.
    QCOMPARE(t.other->flags(), otherFlags);
}

void VaultUnlockTest::pivTokenFoundBeforeAnyPin_data()
{
    // setup: "elsewhere" (the vault's certificate is on no token),
    // "unrecorded" (a side file that names no certificate), "both" (the
    // vault's certificate on both tokens). choice: what the user answers
    // when asked which token, "" when no such question may come.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("choice");
    // Whether the vault ends up mounted.
    QTest::addColumn<bool>("mounts");
    // No PIN may be asked; only a warning is shown.
    QTest::newRow("vault's token not connected") << "elsewhere" << "" << false;
    QTest::newRow("no certificate recorded, two tokens") << "unrecorded" << "holder" << true;
    QTest::newRow("no certificate recorded, question cancelled") << "unrecorded" << "cancel" << false;
    QTest::newRow("the certificate on both tokens") << "both" << "holder" << true;
}

void VaultUnlockTest::pivTokenFoundBeforeAnyPin()
{
    QFETCH(QString, setup);
    QFETCH(QString, choice);
    QFETCH(bool, mounts);
    if (!SoftHsmToken::available())
        QSKIP("SoftHSM2 is not installed");
    TwoTokens t;
    // Only the "both" setup puts the vault's certificate on both tokens.
    QVERIFY2(t.ready(setup == "both"), qPrintable(t.why));
    Unlock u(true, false);
    auto* bridge = u.tab->findChild<OpenscBridge*>();
    bridge->toolModulePath = SoftHsmToken::modulePath();
    TestPki::Spec spec;
    spec.subject = "/CN=PIV on a card left at home";
    // In "elsewhere" a fresh certificate from the same PKI, on neither token, wraps the vault key.
    const TestPki::Issued wrapping = setup == "elsewhere" ? t.pki.issue("home", spec) : t.vaultCert;
    QVERIFY(!wrapping.isNull());
    u.tools.answer("ykman", readFile(wrapping.certPath));
    const QString path = vaultPath();
    u.setForm(path, "piv-touch");
    u.create();
    const QByteArray key = u.tools.standardInput("hdiutil").trimmed();
    QCOMPARE(key.size(), 64);
    // Strips the fingerprint so the side file takes the older form that names no certificate.
    if (setup == "unrecorded") {
        QJsonObject side = QJsonDocument::fromJson(readFile(sideFile(path))).object();
        QVERIFY(side.contains("cert_sha256"));
        side.remove("cert_sha256");
        QVERIFY(writeFile(sideFile(path), QJsonDocument(side).toJson(QJsonDocument::Compact)));
    }
    // Both tokens' flags before the mount, to prove no PIN attempt was spent on either.
    const QString flagsA = t.a.flags();
    const QString flagsB = t.b.flags();

    QStringList offered;
    if (setup == "elsewhere") {
        // One OK for the warning; no question and no PIN are queued.
        u.driver.pressButton(QMessageBox::Ok);
    } else {
        const QString holderName = tokenName(*t.holder);
        // Runs on the next QInputDialog, the token question: it records the offered items, then
        // cancels or picks the holder by the same text the list shows.
        u.driver.enqueueFor<QInputDialog>([&offered, choice, holderName](QInputDialog* dialog) {
            offered = dialog->comboBoxItems();
            if (choice == "cancel") {
                dialog->reject();
                return;
            }
            dialog->setTextValue(holderName);
            dialog->accept();
        });
        // The PIN is queued only when the question is answered.
        if (choice != "cancel")
            u.driver.typeText(t.holder->userPin());
    }
    QSignalSpy runs(bridge, &OpenscBridge::commandOutput);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    u.tab->mountVaultByPath(path);

    if (setup == "elsewhere") {
        // openssl prints "sha256 Fingerprint=" followed by colon-separated upper-case hex; the
        // part after the first '=' is kept.
        const QString fingerprint =
            t.pki.openssl({"x509", "-in", wrapping.certPath, "-noout", "-fingerprint", "-sha256"})
                .stdOutText()
                .trimmed()
                .section('=', 1);
        // Both connected tokens are named in listed order, and the same text goes to the dialog
        // and to the log.
        const QString missing =
            "This vault's PIV key is on none of the connected tokens (" + tokenName(*t.other) + ", "
            + tokenName(*t.holder) + "): connect the token whose slot 9A certificate has the SHA-256 fingerprint "
            + fingerprint + ". No PIN was sent.";
        QCOMPARE(u.driver.texts, QStringList{missing});
        QCOMPARE(u.log().last(), missing);
    } else {
        // Asked which token, by label and serial, before any PIN.
        QCOMPARE(offered, QStringList({tokenName(*t.other), tokenName(*t.holder)}));
        QCOMPARE(u.driver.titles.value(0), QString::fromUtf8("Mount Vault \u2014 PIV"));
        // After the question's own text, a PIN prompt for the holder comes only when the case
        // mounts.
        QCOMPARE(u.driver.texts.mid(1),
                 mounts ? QStringList{"PIV PIN for " + tokenName(*t.holder) + ":"} : QStringList());
    }
    QCOMPARE(mounted.size(), mounts ? 1 : 0);
    if (mounts)
        QCOMPARE(u.tools.standardInput("hdiutil"), key + "\n");
    const QStringList loggedIn = logins(runs);
    // At most one login, and every login is on the holder's slot.
    QCOMPARE(loggedIn.size(), mounts ? 1 : 0);
    for (const QString& login : loggedIn)
        QVERIFY2(login.contains(" --slot " + printedSlot(*t.holder) + " "), qPrintable(login));
    // Neither token's PIN state moved, whether it was asked or not.
    QCOMPARE(t.a.flags(), flagsA);
    QCOMPARE(t.b.flags(), flagsB);
}

void VaultUnlockTest::pivTokenGoneWhileThePinIsTyped()
{
    if (!SoftHsmToken::available())
        QSKIP("SoftHSM2 is not installed");
    PivToken pivToken;
    QVERIFY2(pivToken.ready(), qPrintable(pivToken.why));
    SoftHsmToken& token = pivToken.token;
    Unlock u(true, false);
    auto* bridge = u.tab->findChild<OpenscBridge*>();
    bridge->toolModulePath = SoftHsmToken::modulePath();
    u.tools.answer("ykman", readFile(pivToken.piv.certPath));
    const QString path = vaultPath();
    u.setForm(path, "piv-touch");
    u.create();
    QVERIFY(QFileInfo::exists(sideFile(path)));

    // The token is taken away while its PIN is typed.
    bool removed = false;
    // While the PIN dialog is open, the handler deletes the token through softhsm2-util with the
    // token's own environment, then still enters the correct PIN.
    u.driver.enqueueFor<QInputDialog>([&token, &removed](QInputDialog* dialog) {
        ToolRunner::Options options;
        options.environment = token.environment();
        removed = ToolRunner::run(QStandardPaths::findExecutable("softhsm2-util"),
                                  {"--delete-token", "--serial", token.serial()}, options)
                      .succeeded();
        dialog->setTextValue(token.userPin());
        dialog->accept();
    });
    QSignalSpy runs(bridge, &OpenscBridge::commandOutput);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    u.tab->mountVaultByPath(path);

    // The deletion must have succeeded for the case to test anything.
    QVERIFY(removed);
    QCOMPARE(u.log().last(),
             QString::fromUtf8("Test Token (serial %1) is no longer connected \u2014 no PIN was sent.").arg(token.serial()));
    // No login command was run, so the PIN never reached a token.
    QCOMPARE(logins(runs), QStringList());
    QCOMPARE(mounted.size(), 0);
}

void VaultUnlockTest::keyToolsSayWhy_data()
{
    // Each row pairs a method with the start of the message its failing key tool must produce.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("message");
    QTest::newRow("yk-hmac, the real ykchalresp and no YubiKey")
        << "yk-hmac"
        << "YubiKey challenge-response failed.\nEnsure slot 2 is configured for HMAC-SHA1 challenge-response.\n\n"
           "ykchalresp: ";
    QTest::newRow("piv-touch, ykman finds no YubiKey")
        << "piv-touch" << QString::fromUtf8("PIV slot 9A certificate could not be read \u2014 vault not created.\n\n"
                                            "ykman: WARNING: PC/SC not available. Smart card protocols will not "
                                            "function.\nError: No YubiKey detected!");
}

// A FIDO2 key is plugged but no YubiKey: the tool's own reason reaches the
// message, and nothing is made, not even the vault's folder.
void VaultUnlockTest::keyToolsSayWhy()
{
    QFETCH(QString, method);
    QFETCH(QString, message);
    Unlock u(true);
    if (method == "yk-hmac") {
        QVERIFY(QFile::remove(u.tools.binDir() + "/ykchalresp"));
        QVERIFY2(!QStandardPaths::findExecutable("ykchalresp").isEmpty(),
                 "ykchalresp (yubikey-personalization) is not installed");
    } else {
        // What ykman says here; the real one needs ten seconds to say it.
        u.tools.answer("ykman", {}, 1,
                       "WARNING: PC/SC not available. Smart card protocols will not function.\n"
                       "Error: No YubiKey detected!\n");
    }
    const QString folder = home->path() + "/vaults";
    // The fresh test home has no vaults folder yet.
    QVERIFY(!QFileInfo::exists(folder));
    // The vault sits in a folder further down, so any folder creation would show.
    const QString path = vaultPath("new/v.qvimgv");
    u.setForm(path, method);
    u.driver.pressButton(QMessageBox::Ok);

    u.create();

    QCOMPARE(u.driver.titles, QStringList{kWarning});
    QVERIFY2(u.driver.texts.value(0).startsWith(message), qPrintable(u.driver.texts.value(0)));
    // The installed tool's own reason, matched regardless of case.
    if (method == "yk-hmac")
        QVERIFY2(u.driver.texts.value(0).contains("no yubikey present", Qt::CaseInsensitive),
                 qPrintable(u.driver.texts.value(0)));
    // Creation stopped before making any folder, and the vault was not saved to the profile.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(u.tools.callCount("hdiutil"), 0);
    QVERIFY(u.profile.vaultPaths().isEmpty());
}

void VaultUnlockTest::sideFileReading_data()
{
    // Side file content to mount with.
    QTest::addColumn<QByteArray>("content");
    // true: the content is treated as a password vault's; false: a readable side file of unknown
    // type, on which nothing happens.
    QTest::addColumn<bool>("asksPassword");
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("not JSON") << QByteArray("type=yk-hmac") << true;
    QTest::newRow("an array") << QByteArray(R"(["yk-hmac"])") << true;
    // A non-string type is handled like unreadable content.
    QTest::newRow("type a number") << QByteArray(R"({"type":5})") << true;
    QTest::newRow("type unknown") << QByteArray(R"({"type":"other"})") << false;
}

void VaultUnlockTest::sideFileReading()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, asksPassword);
    Unlock u(true);
    const QString path = vaultPath();
    // The image opens with this password, so a password mount succeeds.
    QVERIFY(VaultFixture::makeImage(path, "a password of some length"));
    QVERIFY(writeFile(sideFile(path), content));
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    // The password is queued only for rows that expect the prompt.
    if (asksPassword)
        u.driver.typeText("a password of some length");

    u.tab->mountVaultByPath(path);

    if (!asksPassword) {
        // Unknown type: no dialog, no tool and no log line.
        QCOMPARE(u.driver.titles, QStringList());
        QCOMPARE(u.toolCalls(), 0);
        QVERIFY(u.log().isEmpty());
        return;
    }
    // The plain password prompt under the "Mount Vault" title.
    QCOMPARE(u.driver.titles, QStringList{"Mount Vault"});
    QCOMPARE(u.driver.texts, QStringList{"Password:"});
    QCOMPARE(mounted.size(), 1);
}

void VaultUnlockTest::fidoRoundTrip_data()
{
    QTest::addColumn<QString>("pin"); // empty: the key has none
    QTest::newRow("key without a PIN") << "";
    QTest::newRow("key with a PIN") << "1234";
}

void VaultUnlockTest::fidoRoundTrip()
{
    QFETCH(QString, pin);
    Unlock u(true);
    SoftAuthenticator& key = u.hmacKey();
    if (!pin.isEmpty()) {
        // The PIN is set and the manager enumerates again so it sees the key now has one.
        key.presetPin(pin);
        u.fido.enumerate();
        // The PIN answer for the creation prompt.
        u.driver.typeText(pin);
    }
    const QString path = vaultPath();
    u.setForm(path, "fido2-hmac");
    QSignalSpy audit(u.tab.get(), &VaultTab::logRequest);

    u.create();

    // A prompt only when the key has a PIN.
    QCOMPARE(u.driver.texts, pin.isEmpty() ? QStringList() : QStringList{pinPrompt(SoftFidoBus::Key())});
    const QByteArray side = readFile(sideFile(path));
    const QRegularExpressionMatch m = fidoSideFile.match(QString::fromUtf8(side));
    QVERIFY2(m.hasMatch(), side.constData());
    QCOMPARE(m.captured(3), QStringLiteral("fido2-hmac"));
    // uv records whether the PIN was used at creation.
    QCOMPARE(m.captured(4), pin.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"));
    QVERIFY(ownerOnly(sideFile(path)));
    QCOMPARE(key.made.size(), 1);
    // The base64 credential id decodes to the id of the single credential the key made.
    QCOMPARE(QByteArray::fromBase64(m.captured(1).toLatin1()), key.made.at(0).id);
    const QString salt = m.captured(2);
    // The key's own answer opens the image; the salt and the host name
    // beside it do not.
    const QByteArray passphrase = keyOutput(key, salt, !pin.isEmpty()).toHex();
    QCOMPARE(u.tools.standardInput("hdiutil"), passphrase + "\n");
    // It differs from the host-bound hash of salt and host name, the form
    // hostBoundSideFilesStillMount shows older side files use.
    QVERIFY(passphrase != sha256Hex(salt.toUtf8() + QSysInfo::machineHostName().toUtf8()));
    QCOMPARE(audit.at(0), (QList<QVariant>{"Vault Create", "fido2-hmac", true, path}));
    QCOMPARE(u.log().mid(0, 3), QStringList({"Deriving vault key from FIDO2 hmac-secret...",
                                             "Touch your security key when it blinks.", "FIDO2 key derived."}));

    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    if (!pin.isEmpty())
        u.driver.typeText(pin);
    u.tab->mountVaultByPath(path);
    QCOMPARE(mounted.size(), 1);
    QCOMPARE(u.tools.standardInput("hdiutil"), passphrase + "\n");
    QVERIFY(u.log().contains(QStringLiteral("Deriving key from FIDO2 hmac-secret... Touch your key.")));
    // With a PIN there are two prompts in all, one at creation and one at mount; without one,
    // none.
    QCOMPARE(u.driver.titles.size(), pin.isEmpty() ? 0 : 2);

    if (pin.isEmpty())
        return;
    // A wrong PIN opens nothing and says why.
    QVERIFY(u.vault.unmount());
    u.driver.typeText("9999");
    u.tab->mountVaultByPath(path);
    // The key keeps 8 attempts, as fidoPinOnlyForTheKeyThatHoldsTheVault shows; one wrong PIN
    // leaves 7.
    QCOMPARE(u.log().mid(u.log().size() - 2),
             QStringList({"Wrong PIN \u2014 7 attempts left.", "FIDO2 key did not answer \u2014 vault not opened."}));
    QCOMPARE(mounted.size(), 1);
}

void VaultUnlockTest::fidoMountWithAnotherKey()
{
    Unlock u(true);
    u.hmacKey();
    const QString path = vaultPath();
    u.setForm(path, "fido2-hmac");
    u.create();
    QVERIFY(QFileInfo::exists(sideFile(path)));
    // The count before mounting, to prove the mount runs hdiutil no more.
    const int hdiutilCalls = u.tools.callCount("hdiutil");

    // The key that made the vault is gone; another, and one that does not
    // speak hmac-secret, are plugged in.
    u.bus->unplug(SoftFidoBus::Key().path);
    SoftFidoBus::Key other;
    other.path = QStringLiteral("/dev/hidraw1");
    u.bus->plug(other);
    // The same Key is reused with a new path for the second plug.
    other.path = QStringLiteral("/dev/hidraw2");
    // plug returns the new authenticator, so the extension is added to the hidraw2 key only.
    u.bus->plug(other).info.extensions << QStringLiteral("hmac-secret");
    u.fido.enumerate();
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);

    u.tab->mountVaultByPath(path);

    QCOMPARE(mounted.size(), 0);
    QCOMPARE(u.tools.callCount("hdiutil"), hdiutilCalls);
    // Neither plugged key holds the credential: nothing mounts, no dialog is shown, and the log
    // says why.
    QCOMPARE(u.log().last(), QStringLiteral("FIDO2 key did not answer \u2014 vault not opened."));
    QCOMPARE(u.driver.titles, QStringList());
}

void VaultUnlockTest::fidoBlockedPinToldBeforeAnyPrompt()
{
    Unlock u(true);
    SoftAuthenticator& key = u.hmacKey();
    const QString blocked = QStringLiteral("The PIN of %1 (%2) is blocked: only a factory reset clears it.")
                                .arg(SoftFidoBus::Key().product, SoftFidoBus::Key().path);
    const QString path = vaultPath();
    u.setForm(path, "fido2-hmac");

    // At creation: the block is told, no PIN is asked for, nothing is made.
    key.presetPin(QStringLiteral("1234"), 0);
    u.fido.enumerate();
    // One OK for the block warning.
    u.driver.pressButton(QMessageBox::Ok);
    u.create();
    QCOMPARE(u.driver.titles, QStringList{kWarning});
    QCOMPARE(u.driver.texts, QStringList{blocked});
    QVERIFY(u.log().contains(blocked));
    // Only the block is logged, not the generic no-answer line.
    QVERIFY(!u.log().contains(QStringLiteral("FIDO2 key did not answer \u2014 vault not created.")));
    // No credential was made and no image started.
    QCOMPARE(key.made.size(), 0);
    QCOMPARE(u.tools.callCount("hdiutil"), 0);
    QVERIFY(!QFileInfo::exists(sideFile(path)));

    // At mount: a vault made while the PIN worked; the block comes after.
    key.presetPin(QStringLiteral("1234"));
    u.driver.typeText(QStringLiteral("1234"));
    u.create();
    QVERIFY(QFileInfo::exists(sideFile(path)));
    // Blocked again after the vault exists.
    key.presetPin(QStringLiteral("1234"), 0);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    u.driver.pressButton(QMessageBox::Ok);
    u.tab->mountVaultByPath(path);
    QCOMPARE(mounted.size(), 0);
    // The first two texts are the creation-time warning and PIN prompt; the mount adds only the
    // block warning and asks no PIN.
    QCOMPARE(u.driver.texts.mid(2), QStringList{blocked});
    QCOMPARE(u.driver.pending(), 0);
    QCOMPARE(u.log().last(), blocked);
}

void VaultUnlockTest::fidoPinOnlyForTheKeyThatHoldsTheVault()
{
    // No key at construction; this case builds its own bus with two named keys.
    Unlock u(false);
    u.bus = std::make_unique<SoftFidoBus>();
    SoftFidoBus::Key firstKey;
    firstKey.product = QStringLiteral("First Key");
    SoftFidoBus::Key secondKey;
    secondKey.path = QStringLiteral("/dev/hidraw1");
    secondKey.product = QStringLiteral("Second Key");
    // At creation only the second key, at /dev/hidraw1, is plugged, so it makes the credential.
    SoftAuthenticator& second = u.bus->plug(secondKey);
    second.info.extensions << QStringLiteral("hmac-secret");
    second.presetPin(QStringLiteral("2222"));
    u.fido.enumerate();
    const QString path = vaultPath();
    u.setForm(path, "fido2-hmac");
    u.driver.typeText(QStringLiteral("2222"));
    u.create();
    QCOMPARE(u.driver.texts, QStringList{pinPrompt(secondKey)});
    QCOMPARE(second.made.size(), 1);

    // A key with a PIN of its own is plugged in before it, first in the list.
    SoftAuthenticator& first = u.bus->plug(firstKey, 0);
    first.info.extensions << QStringLiteral("hmac-secret");
    first.presetPin(QStringLiteral("1111"));
    u.fido.enumerate();
    QCOMPARE(u.fido.devices().at(0).devicePath, firstKey.path);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    // Only the second key's PIN is queued; a prompt for the first would be left unanswered.
    u.driver.typeText(QStringLiteral("2222"));

    u.tab->mountVaultByPath(path);

    QCOMPARE(mounted.size(), 1);
    // Both prompts, at creation and at mount, name the second key.
    QCOMPARE(u.driver.texts, QStringList({pinPrompt(secondKey), pinPrompt(secondKey)}));
    QCOMPARE(u.driver.pending(), 0);
    // The first key was asked, without a PIN, and kept every attempt.
    QVERIFY(first.commands.contains(0x02));
    QVERIFY(!first.commands.contains(0x06));
    // Both keys still have all 8 attempts, so no wrong PIN reached either.
    QCOMPARE(first.pinRetries(), 8);
    QCOMPARE(second.pinRetries(), 8);
}

void VaultUnlockTest::fidoVerificationAsRecorded_data()
{
    // Whether the key has a PIN when the vault is made.
    QTest::addColumn<bool>("pinAtCreation");
    QTest::addColumn<bool>("recorded"); // false: the side file as written before "uv" was kept
    QTest::addColumn<bool>("pinSetLater");
    QTest::addColumn<bool>("asksPin");
    // Made without a PIN and recorded uv false; a PIN set afterwards does not bring a prompt.
    QTest::newRow("made without a PIN, PIN set since") << false << true << true << false;
    // An older side file for a key with no PIN mounts without a prompt.
    QTest::newRow("older side file, key without a PIN") << false << false << false << false;
    // An older side file for a key with a PIN brings the prompt.
    QTest::newRow("older side file, key with a PIN") << true << false << false << true;
}

void VaultUnlockTest::fidoVerificationAsRecorded()
{
    QFETCH(bool, pinAtCreation);
    QFETCH(bool, recorded);
    QFETCH(bool, pinSetLater);
    QFETCH(bool, asksPin);
    const QString pin = QStringLiteral("1234");
    Unlock u(true);
    SoftAuthenticator& key = u.hmacKey();
    if (pinAtCreation) {
        key.presetPin(pin);
        u.fido.enumerate();
        u.driver.typeText(pin);
    }
    const QString path = vaultPath();
    u.setForm(path, "fido2-hmac");
    u.create();
    QVERIFY(QFileInfo::exists(path));
    // Includes the trailing newline; the mount must send exactly the same bytes.
    const QByteArray passphrase = u.tools.standardInput("hdiutil");
    if (!recorded) {
        QJsonObject members = QJsonDocument::fromJson(readFile(sideFile(path))).object();
        QVERIFY(members.contains("uv"));
        // Drops uv so the side file takes the older form.
        members.remove("uv");
        QVERIFY(writeFile(sideFile(path), QJsonDocument(members).toJson(QJsonDocument::Compact)));
    }
    if (pinSetLater) {
        // Sets the PIN on the first listed device after creation.
        QVERIFY(u.fido.setPin(0, pin));
        u.fido.enumerate();
        QVERIFY(u.fido.devices().at(0).clientPin);
    }
    // The prompt count before mounting, so only the mount's prompts are counted.
    const int prompts = static_cast<int>(u.driver.texts.size());
    if (asksPin)
        u.driver.typeText(pin);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);

    u.tab->mountVaultByPath(path);

    QCOMPARE(mounted.size(), 1);
    QCOMPARE(u.tools.standardInput("hdiutil"), passphrase);
    QCOMPARE(u.driver.texts.size() - prompts, asksPin ? 1 : 0);
    QCOMPARE(u.driver.pending(), 0);
    // The key answers each way differently: which one opened it matters.
    QVERIFY(keyOutput(key, QString(64, '0'), true) != keyOutput(key, QString(64, '0'), false));
}

void VaultUnlockTest::fidoCreateFailures_data()
{
    // Whether the key offers hmac-secret.
    QTest::addColumn<bool>("hmacSecret");
    QTest::addColumn<QString>("pinAnswer"); // empty: no PIN on the key; "-": the prompt is cancelled
    QTest::addColumn<QString>("logLine");   // the last line
    QTest::addColumn<bool>("warned");
    QTest::newRow("key without hmac-secret")
        << false << "" << "The key does not offer the hmac-secret extension" << true;
    // 0000 against the preset 1234 costs one of the key's 8 attempts.
    QTest::newRow("wrong PIN") << true << "0000" << "Wrong PIN \u2014 7 attempts left." << true;
    // Cancelling the PIN prompt ends creation with a log line and no warning box.
    QTest::newRow("PIN prompt cancelled") << true << "-" << "Vault creation cancelled \u2014 no key material." << false;
}

void VaultUnlockTest::fidoCreateFailures()
{
    QFETCH(bool, hmacSecret);
    QFETCH(QString, pinAnswer);
    QFETCH(QString, logLine);
    QFETCH(bool, warned);
    Unlock u(true);
    // Without hmacSecret this is the plain plugged key, still without the extension.
    SoftAuthenticator& key = hmacSecret ? u.hmacKey() : *u.bus->authenticator(SoftFidoBus::Key().path);
    if (!pinAnswer.isEmpty()) {
        key.presetPin("1234");
        u.fido.enumerate();
        // "-" cancels the prompt; any other answer is typed.
        pinAnswer == "-" ? u.driver.cancelInput() : u.driver.typeText(pinAnswer);
    }
    // Queued after the PIN answer, matching the order the dialogs appear.
    if (warned)
        u.driver.pressButton(QMessageBox::Ok);
    const QString path = vaultPath();
    u.setForm(path, "fido2-hmac");
    QSignalSpy audit(u.tab.get(), &VaultTab::logRequest);

    u.create();

    QCOMPARE(u.log().last(), logLine);
    // The warning is the last dialog text.
    if (warned)
        QCOMPARE(u.driver.texts.last(), QStringLiteral("FIDO2 key did not answer \u2014 vault not created."));
    QCOMPARE(u.driver.pending(), 0);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(sideFile(path)));
    QCOMPARE(u.tools.callCount("hdiutil"), 0);
    // Unlike the hdiutil failure, nothing is recorded as an attempt.
    QVERIFY(audit.isEmpty());
    // The key keeps no credential from the failed creation.
    QVERIFY(key.made.isEmpty());
}

void VaultUnlockTest::dualRoundTrip()
{
    Unlock u(true);
    SoftAuthenticator& key = u.hmacKey();
    const QString path = vaultPath();
    u.setForm(path, "dual");
    const QString password = QStringLiteral("correct horse");

    // Too short: refused before the confirmation and the key are asked.
    // Typed twice differently: refused before the key is asked.
    u.driver.typeText("abcdefghijk");
    u.driver.pressButton(QMessageBox::Ok);
    u.create();
    u.driver.typeText(password);
    // Differs in one letter: refused after the confirmation, before the key is asked.
    u.driver.typeText(QStringLiteral("correct hprse"));
    u.driver.pressButton(QMessageBox::Ok);
    u.create();
    QCOMPARE(u.driver.pending(), 0);
    // Dual creation prompts carry their own title.
    QCOMPARE(u.driver.titles.first(), QString::fromUtf8("Create Vault \u2014 Dual Factor"));
    QCOMPARE(u.driver.texts, QStringList({"Password (will be combined with hardware key):",
                                          "Min 12 characters (PCI/NIST/ISO).",
                                          "Password (will be combined with hardware key):", "Confirm password:",
                                          "Passwords do not match."}));
    // Neither refusal made a credential, a file or a log line.
    QVERIFY(key.made.isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(sideFile(path)));
    QVERIFY(u.log().isEmpty());

    // Same password twice; the key has no PIN, so no PIN prompt follows.
    u.driver.typeText(password);
    u.driver.typeText(password);
    u.create();
    const QByteArray side = readFile(sideFile(path));
    const QRegularExpressionMatch m = fidoSideFile.match(QString::fromUtf8(side));
    QVERIFY2(m.hasMatch(), side.constData());
    QCOMPARE(m.captured(3), QStringLiteral("dual"));
    // uv false because no PIN was used.
    QCOMPARE(m.captured(4), QStringLiteral("false"));
    QVERIFY(ownerOnly(sideFile(path)));
    // SHA-256 in hex over the password's UTF-8 bytes followed by the key's raw 32-byte answer for
    // the recorded salt.
    const QByteArray passphrase = sha256Hex(password.toUtf8() + keyOutput(key, m.captured(2)));
    QCOMPARE(u.tools.standardInput("hdiutil"), passphrase + "\n");
    QVERIFY(u.log().contains(QStringLiteral("Dual-factor key derived.")));

    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);
    // At mount only the password is asked, with no confirmation.
    u.driver.typeText(password);
    u.tab->mountVaultByPath(path);
    QCOMPARE(u.driver.titles.last(), QString::fromUtf8("Mount Vault \u2014 Dual Factor"));
    QCOMPARE(mounted.size(), 1);
    QVERIFY(u.vault.unmount());

    // A wrong password yields a pass phrase that does not open the image, so nothing more mounts
    // and the log asks to check the password.
    u.driver.typeText("wrong horse battery");
    u.tab->mountVaultByPath(path);
    QCOMPARE(mounted.size(), 1);
    QCOMPARE(u.log().last(), QStringLiteral("ERROR: Mount failed \u2014 check your password."));
}

void VaultUnlockTest::hostBoundSideFilesStillMount_data()
{
    QTest::addColumn<QString>("method");
    // The dual password; fido2-hmac rows type nothing.
    QTest::addColumn<QString>("typed"); // the "dual" password; empty for "fido2-hmac"
    QTest::newRow("fido2-hmac") << "fido2-hmac" << "";
    QTest::newRow("dual") << "dual" << "any password";
}

void VaultUnlockTest::hostBoundSideFilesStillMount()
{
    QFETCH(QString, method);
    QFETCH(QString, typed);
    Unlock u(true);
    const QString path = vaultPath();
    const QString salt = QString(64, QLatin1Char('5'));
    // The host-bound hash starts from the salt for fido2-hmac and from the typed password for
    // dual.
    const QString first = typed.isEmpty() ? salt : typed;
    // For fido2-hmac the image pass phrase is sha256Hex of sixty-four "5"s followed by the host
    // name.
    QVERIFY(VaultFixture::makeImage(path, QString::fromLatin1(sha256Hex(
                                              first.toUtf8() + QSysInfo::machineHostName().toUtf8()))));
    QJsonObject members{{"type", method}};
    // Only the fido2-hmac side file carries a salt; the dual one holds its type alone.
    if (typed.isEmpty())
        members.insert("salt", salt);
    QVERIFY(writeFile(sideFile(path), QJsonDocument(members).toJson(QJsonDocument::Compact)));
    if (!typed.isEmpty())
        u.driver.typeText(typed);
    QSignalSpy mounted(&u.vault, &TessarilVault::vaultMounted);

    u.tab->mountVaultByPath(path);

    // Both older forms still mount on this host.
    QCOMPARE(mounted.size(), 1);
    // The mount made no credential on the plugged key.
    QVERIFY(u.bus->authenticator(SoftFidoBus::Key().path)->made.isEmpty());
}

OT_TEST_MAIN(VaultUnlockTest)
#include "tst_vaultunlock.moc"
