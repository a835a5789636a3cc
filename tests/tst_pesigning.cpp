// Authenticode signing of Windows PE files through osslsigncode: real
// signatures with a key file and with a key on a SoftHSM2 token, checked by
// the real tool against a throwaway CA; a recording stand-in only where the
// real tool cannot show what is asked (exact arguments, a positive verify
// that would need a system-wide trusted root, a hung tool).
#include "signing/OsslSigncodeBridge.h"
#include "signing/Pkcs11Config.h"
#include "signing/SigningProfileManager.h"
#include "config/UserProfile.h"

#include "signing/PeCertificateTable.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "RealOsslsigncode.h"
#include "SmallDisk.h"
#include "SoftHsmToken.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TestPki.h"
#include "TokenSigningKey.h"
#include "MinimalPe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Both signals of a bridge in the order they came, errors marked "error: ".
class BridgeLog
{
public:
    // Both connections capture this with no context object, so the log must stay alive for as long
    // as the bridge can still emit; every test here declares it right after the bridge and drops
    // both together at the end of the scope.
    explicit BridgeLog(OsslSigncodeBridge& bridge)
    {
        // Both signals append to the one list, so ordinary lines and errors keep the order in
        // which the bridge emitted them, and a test can compare the whole run as a single list.
        QObject::connect(&bridge, &OsslSigncodeBridge::signingLog,
                         [this](const QString& line) { lines << line; });
        QObject::connect(&bridge, &OsslSigncodeBridge::signingError,
                         [this](const QString& line) { lines << QStringLiteral("error: ") + line; });
    }
    // Looks for a substring anywhere in any line, including the error lines after their "error: "
    // prefix, so a secret caught inside a longer message still counts as mentioned.
    bool mentions(const QString& text) const
    {
        for (const QString& line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QStringList lines;
};

// Builds the five header lines the bridge logs before it starts the tool. The labels are padded to
// the same width, so with an empty ts the last line is "TS:" followed by trailing spaces, and
// exact comparisons must keep that padding.
QStringList setupLines(const QString& in, const QString& out, const QString& certs, const QString& key,
                       const QString& ts)
{
    return {QStringLiteral("Signing: ") + in, QStringLiteral("Output:  ") + out,
            QStringLiteral("Cert:    ") + certs, QStringLiteral("Key:     ") + key,
            QStringLiteral("TS:      ") + ts};
}

// The tool signs into a private folder beside the output, which the bridge
// moves into place afterwards: the last argument, checked and shown as the
// output it stands for.
QStringList withStagedOutput(QStringList arguments, const QString& out)
{
    // value() on an empty list returns an empty string instead of failing, so a call with no
    // arguments gives an empty path that fails every check below and ends in the marker.
    const QFileInfo staged(arguments.value(arguments.size() - 1));
    const QFileInfo final(out);
    // Accepts only a path of this shape: out /w/app.exe staged as /w/.app.exe-XYZ/app.exe, with
    // the same file name, held in a folder whose parent is out's folder and whose name is "." plus
    // the file name plus "-". The staged path is compared as the tool received it, so this relies
    // on the bridge passing absolute paths.
    if (staged.fileName() != final.fileName()
        || QFileInfo(staged.path()).path() != final.absolutePath()
        || !QFileInfo(staged.path()).fileName().startsWith(QLatin1Char('.') + final.fileName() + QLatin1Char('-')))
        return arguments << QStringLiteral("<unexpected output %1>").arg(staged.filePath());
    // Once the staged path passes the checks, it is replaced by out so the expected lists in the
    // tests can name the final output directly.
    arguments.last() = out;
    return arguments;
}

// The hook of a stand-in osslsigncode whose sign call runs signBehaviour
// (bash, "$@" the arguments, the output last); reading the signature back is
// left to the real tool, the judge of what was written. Other calls answer
// as scripted.
QString standInSigner(const QString& signBehaviour)
{
    return QStringLiteral("if [ \"$1\" = sign ]; then\n%1\n"
                          "elif [ \"$1\" = extract-signature ]; then\nexec '%2' \"$@\" < \"$FAKE_STDIN\"\nfi\n")
        .arg(signBehaviour, realOsslsigncode());
}

void installStandInSigner(FakeTools& fakes, const QString& signBehaviour)
{
    fakes.install(QStringLiteral("osslsigncode"));
    // The hook takes over the tool that install just put in place; the real tool is still reached
    // through it for the read-back after each sign.
    fakes.setHook(QStringLiteral("osslsigncode"), standInSigner(signBehaviour));
}

// The read-back that every signing ends with, after the run line of "sign".
const QString readBackLine = QStringLiteral("[osslsigncode extract-signature] exit=0");

} // namespace

// Qt Test calls initTestCase once before anything else and init before each test function and
// before each data row. Every slot whose name ends in _data provides the rows for the slot of the
// same name without that suffix.
class PeSigningTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Does the costly setup shared by every test, the throwaway PKI and a signed fixture. A failed
    // check here stops the whole class.
    void initTestCase();
    // Gives each test and each data row a fresh folder and a fresh unsigned program, so a test
    // that renames or overwrites files cannot affect the next one.
    void init();

    void signsWithKeyFileAndChain();
    void signsWithTokenKeyAndPinOnStandardInput();
    void signingFailureIsReported();
    void signArguments_data();
    void signArguments();
    void opensslConfReachesTheTool();
    void pinValueIsMaskedInEveryLogLine();
    void verifyUnsignedFileFails();
    void verifyPassReportsToolOutput();
    void signatureInfoUsesAPrivateScratchFolder();
    void hungToolIsAFailure_data();
    void hungToolIsAFailure();
    void missingTool();
    void signedFileIsSignedAgain_data();
    void signedFileIsSignedAgain();
    void outputMissingOrCutIsNotSigned_data();
    void outputMissingOrCutIsNotSigned();
    void diskFullInsideTheSignatureKeepsEarlierFile_data();
    void diskFullInsideTheSignatureKeepsEarlierFile();
    void pinValueInUriGoesToStandardInput();
    void pinInAnyPlaceOfTheUriNeverOnACommandLine_data();
    void pinInAnyPlaceOfTheUriNeverOnACommandLine();
    void uriThatBreaksTheSyntaxIsRefused_data();
    void uriThatBreaksTheSyntaxIsRefused();

private:
    // Signs in with the real tool, the test's own leaf and chain, into out.
    bool signWithRealTool(const QString& in, const QString& out, const QString& certs = {},
                          const QString& key = {});

    // Built once in initTestCase and shared by every test: the root, the leaf and its key, and the
    // chain file.
    std::unique_ptr<TestPki> pki;
    // Held by pointer so that each init can replace it; dropping the old QTemporaryDir deletes the
    // previous test's folder.
    std::unique_ptr<QTemporaryDir> work;
    // The path is rebuilt by every init inside the current work folder.
    QString unsignedPe;
    // MinimalPe signed once by the real tool: what a stand-in "signs" with.
    QTemporaryDir fixtures;
    // Stays valid for the whole run because fixtures is only deleted along with the test object.
    // outputMissingOrCutIsNotSigned also writes its garbled copy into this folder, outside work.
    QString signedFixture;
};

// Calls the real tool directly rather than through the bridge, so the fixtures and first
// signatures do not depend on the code under test.
bool PeSigningTest::signWithRealTool(const QString& in, const QString& out, const QString& certs,
                                     const QString& key)
{
    const ToolRunner::Result r = ToolRunner::run(
        realOsslsigncode(), {QStringLiteral("sign"), QStringLiteral("-certs"), certs.isEmpty() ? pki->chainPath() : certs,
                             QStringLiteral("-key"), key.isEmpty() ? pki->leaf().keyPath : key,
                             QStringLiteral("-in"), in, QStringLiteral("-out"), out});
    // Sends the tool's stderr to the test output, so a setup failure shows the tool's own reason
    // and not just a failed QVERIFY.
    if (!r.succeeded())
        qWarning("osslsigncode sign: %s", r.stdErr.constData());
    return r.succeeded();
}

void PeSigningTest::initTestCase()
{
    QVERIFY2(!realOsslsigncode().isEmpty(), "osslsigncode is not installed");
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->isValid(), qPrintable(pki->errorString()));
    QVERIFY(fixtures.isValid());
    const QString plain = fixtures.filePath(QStringLiteral("plain.exe"));
    QVERIFY(MinimalPe::write(plain));
    signedFixture = fixtures.filePath(QStringLiteral("signed.exe"));
    QVERIFY(signWithRealTool(plain, signedFixture));
}

void PeSigningTest::init()
{
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    unsignedPe = work->filePath(QStringLiteral("app.exe"));
    // Writes the default minimal image. The size check in signsWithKeyFileAndChain compares
    // against MinimalPe::image().
    QVERIFY(MinimalPe::write(unsignedPe));
}

void PeSigningTest::signsWithKeyFileAndChain()
{
    OsslSigncodeBridge bridge;
    QVERIFY(bridge.isAvailable());
    QVERIFY(bridge.version().startsWith(QStringLiteral("osslsigncode")));
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("app-signed.exe"));

    // signPE's arguments, in the order these tests use them: input, output, certificate chain,
    // key, engine, module, OpenSSL configuration, timestamp URL, description, PIN. Empty strings
    // leave out the options that go with them.
    QVERIFY(bridge.signPE(unsignedPe, out, pki->chainPath(), pki->leaf().keyPath, {}, {}, {}, {},
                          QStringLiteral("Tessaril test program")));

    // The description is passed in but appears on no log line. With no timestamp, the TS header is
    // left blank. The run ends with the sign call, the read-back and the success line, in that
    // order.
    QCOMPARE(log.lines, (setupLines(unsignedPe, out, pki->chainPath(), pki->leaf().keyPath, {})
                         + QStringList{QStringLiteral("[osslsigncode sign] exit=0"), readBackLine,
                                       QStringLiteral("Signed successfully.")}));
    // Checks the signature against the throwaway root alone, so it passes only if the chain the
    // bridge passed on reaches that root.
    const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());
    // The bridge never touches its input.
    QCOMPARE(QFile(unsignedPe).size(), MinimalPe::image().size());
}

// This case uses a real SoftHSM2 token and the real tool. The wrapper records the arguments and
// standard input so the test can show where the PIN travelled.
void PeSigningTest::signsWithTokenKeyAndPinOnStandardInput()
{
    SoftHsmToken token;
    const QString chain = work->filePath(QStringLiteral("token-chain.pem"));
    QVERIFY2(putSigningKeyOnToken(token, *pki, QStringLiteral("token-leaf"), chain),
             qPrintable(token.errorString() + pki->errorString()));

    // A wrapper records what the real tool receives, then hands over to it.
    FakeTools fakes;
    fakes.recordReal(QStringLiteral("osslsigncode"), realOsslsigncode());
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("app-token.exe"));
    const QString uri = token.keyUri(QStringLiteral("01"));
    // The URI carries several ';'-separated attributes, so the exact argument comparison below
    // shows that such a value reaches the tool intact as a single argument.
    QVERIFY(uri.contains(QLatin1Char(';')));

    const bool signedOk = bridge.signPE(unsignedPe, out, chain, uri, {}, SoftHsmToken::modulePath(), {}, {}, {},
                                        token.userPin());
    QVERIFY2(signedOk, qPrintable(log.lines.join(QLatin1Char('\n'))));

    const QStringList arguments = fakes.arguments(QStringLiteral("osslsigncode"), 1);
    // The option order the bridge follows: the module comes before the certificates, and
    // "-readpass -" follows the key, so the tool reads the PIN from standard input.
    QCOMPARE(withStagedOutput(arguments, out), (QStringList{QStringLiteral("sign"), QStringLiteral("-pkcs11module"),
                                     SoftHsmToken::modulePath(), QStringLiteral("-certs"), chain,
                                     QStringLiteral("-key"), uri, QStringLiteral("-readpass"),
                                     QStringLiteral("-"), QStringLiteral("-in"), unsignedPe,
                                     QStringLiteral("-out"), out}));
    // The standard input holds the PIN bytes and nothing else: no newline and no other data.
    QCOMPARE(fakes.standardInput(QStringLiteral("osslsigncode"), 1), token.userPin().toUtf8());
    // A substring check on each argument, so the PIN may not appear even as part of a longer
    // argument such as the URI.
    for (const QString& argument : arguments)
        QVERIFY(!argument.contains(token.userPin()));
    QVERIFY(!log.mentions(token.userPin()));
    const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());

    // Without a PIN the token's prompt meets a closed standard input and
    // fails on its own instead of waiting for the time-out.
    bridge.runTimeoutMs = 60000;
    QVERIFY(!bridge.signPE(unsignedPe, work->filePath(QStringLiteral("no-pin.exe")), chain, uri, {},
                           SoftHsmToken::modulePath(), {}, {}, {}));
    QVERIFY(!log.mentions(QStringLiteral("timed out")));
    // A failed sign leaves nothing at the output path.
    QVERIFY(!QFile::exists(work->filePath(QStringLiteral("no-pin.exe"))));
}

void PeSigningTest::signingFailureIsReported()
{
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("app-signed.exe"));
    const QString missingKey = work->filePath(QStringLiteral("missing.key"));

    // The key path names a file that does not exist, so the real tool fails while loading it.
    QVERIFY(!bridge.signPE(unsignedPe, out, pki->chainPath(), missingKey, {}, {}, {}, {}, {}));

    // The first six lines are the five header lines and the exit line. The real tool's exit status
    // for this failure is 255.
    QCOMPARE(log.lines.mid(0, 6), (setupLines(unsignedPe, out, pki->chainPath(), missingKey, {})
                                   + QStringList{QStringLiteral("[osslsigncode sign] exit=255")}));
    QVERIFY(log.lines.at(6).startsWith(QStringLiteral("error: ")));
    QVERIFY(log.lines.at(6).contains(missingKey));
    QVERIFY(log.lines.at(7).startsWith(QStringLiteral("Signing FAILED: ")));
    QVERIFY(log.lines.at(7).contains(missingKey));
    QVERIFY(!log.mentions(QStringLiteral("Signed successfully.")));
    QVERIFY(!QFile::exists(out));
}

void PeSigningTest::signArguments_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QStringList>("expected");

    // The smallest command line: certificates, key, input and output, with no token options, no
    // -readpass, no -ts and no -n.
    QTest::newRow("key file, nothing optional")
        << QString() << QString() << QStringLiteral("/keys/sign.key") << QString() << QString() << QString()
        << QStringList{"sign", "-certs", "/c/chain.pem", "-key", "/keys/sign.key", "-in", "/p/in.exe", "-out",
                       "/p/out.exe"};
    // Shows the full option order: engine, module, certificates, key, "-readpass -" because a PIN
    // is given, -ts, -n with the description, then input and output. The trailing "/p/out.exe" is
    // a placeholder that the test replaces.
    QTest::newRow("everything")
        << QStringLiteral("/e/pkcs11.so") << QStringLiteral("/m/module.so")
        << QStringLiteral("pkcs11:token=My%20Token;id=%01;type=private")
        << QStringLiteral("http://127.0.0.1:1/tsa") << QStringLiteral("My Program") << QStringLiteral("2468")
        << QStringList{"sign", "-pkcs11engine", "/e/pkcs11.so", "-pkcs11module", "/m/module.so", "-certs",
                       "/c/chain.pem", "-key", "pkcs11:token=My%20Token;id=%01;type=private", "-readpass", "-",
                       "-ts", "http://127.0.0.1:1/tsa", "-n", "My Program", "-in", "/p/in.exe", "-out",
                       "/p/out.exe"};
    // A token key without a PIN gets no -readpass at all, so the tool is never told to read
    // standard input.
    QTest::newRow("token key without a PIN")
        << QString() << QStringLiteral("/m/module.so") << QStringLiteral("pkcs11:token=T;id=%02;type=private")
        << QString() << QString() << QString()
        << QStringList{"sign", "-pkcs11module", "/m/module.so", "-certs", "/c/chain.pem", "-key",
                       "pkcs11:token=T;id=%02;type=private", "-in", "/p/in.exe", "-out", "/p/out.exe"};
}

void PeSigningTest::signArguments()
{
    QFETCH(QString, engine);
    QFETCH(QString, module);
    QFETCH(QString, key);
    QFETCH(QString, timestamp);
    QFETCH(QString, description);
    QFETCH(QString, pin);
    QFETCH(QStringList, expected);

    FakeTools fakes;
    // The bash expression "${@: -1}" is the last argument, the staged output. Copying the signed
    // fixture there lets the real read-back accept the result.
    installStandInSigner(fakes, QStringLiteral("cat '%1' > \"${@: -1}\"").arg(signedFixture));
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("out.exe"));
    // The expected output becomes the real path in the work folder, because withStagedOutput maps
    // the staged path back to out.
    expected.last() = out;
    QVERIFY(bridge.signPE(QStringLiteral("/p/in.exe"), out,
                          QStringLiteral("/c/chain.pem"), key, engine, module, {}, timestamp, description, pin));

    QCOMPARE(withStagedOutput(fakes.arguments(QStringLiteral("osslsigncode"), 1), out), expected);
    // With no PIN, the expected standard input is empty bytes, so the tool is sent nothing to
    // read.
    QCOMPARE(fakes.standardInput(QStringLiteral("osslsigncode"), 1), pin.toUtf8());
    // The timestamp URL is the only optional value that appears in the header lines; the engine,
    // module, description and PIN do not.
    QCOMPARE(log.lines, (setupLines(QStringLiteral("/p/in.exe"), out,
                                    QStringLiteral("/c/chain.pem"), key, timestamp)
                         + QStringList{QStringLiteral("[osslsigncode sign] exit=0"), readBackLine,
                                       QStringLiteral("Signed successfully.")}));
}

void PeSigningTest::opensslConfReachesTheTool()
{
    // Signing adds OPENSSL_CONF to the program's own environment; without a
    // configuration, and for the other runs, the tool inherits that
    // environment whole rather than starting from nothing.
    ScopedEnv inherited("OT_PE_MARK", "inherited");
    // This value is what OPENSSL_CONF holds whenever the bridge is given no configuration of its
    // own.
    ScopedEnv conf("OPENSSL_CONF", "/etc/ssl/openssl.cnf");
    FakeTools fakes;
    fakes.install(QStringLiteral("osslsigncode"));
    fakes.setHook(QStringLiteral("osslsigncode"),
                  QStringLiteral("echo \"$OPENSSL_CONF|$OT_PE_MARK\" >> \"$FAKE_STATE/seen\"\n")
                      + standInSigner(QStringLiteral("cat '%1' > \"${@: -1}\"").arg(signedFixture)));
    OsslSigncodeBridge bridge;
    const QString out = work->filePath(QStringLiteral("o.exe"));

    // The seventh argument is the OpenSSL configuration. It should reach only this sign call.
    QVERIFY(bridge.signPE(unsignedPe, out, QStringLiteral("c.pem"), QStringLiteral("k.pem"), {}, {},
                          QStringLiteral("/cfg/openssl-pkcs11.cnf"), {}, {}));
    QVERIFY(bridge.signPE(unsignedPe, out, QStringLiteral("c.pem"), QStringLiteral("k.pem"), {}, {}, {}, {}, {}));
    QVERIFY(bridge.verifyPE(unsignedPe));
    // The result is thrown away. The call is here only to add the extract run to the record.
    bridge.signatureInfo(unsignedPe);

    QFile seen(fakes.stateDir() + QStringLiteral("/seen"));
    QVERIFY(seen.open(QIODevice::ReadOnly));
    // Sign, read back, sign, read back, verify, extract.
    QCOMPARE(seen.readAll(), QByteArray("/cfg/openssl-pkcs11.cnf|inherited\n"
                                        "/etc/ssl/openssl.cnf|inherited\n"
                                        "/etc/ssl/openssl.cnf|inherited\n"
                                        "/etc/ssl/openssl.cnf|inherited\n"
                                        "/etc/ssl/openssl.cnf|inherited\n"
                                        "/etc/ssl/openssl.cnf|inherited\n"));
}

void PeSigningTest::pinValueIsMaskedInEveryLogLine()
{
    // A PIN written into the key's URI reaches the tool as the user asked, but
    // no log line: not the "Key:" line, and not the tool's own complaint, which
    // repeats the URI it failed to load.
    SoftHsmToken token;
    QVERIFY2(token.isValid(), qPrintable(token.errorString()));
    // A key is generated without a matching certificate on the token, and signing is expected to
    // fail. What the test looks at is the log lines, not the signature.
    QVERIFY2(token.generateKey(QStringLiteral("01"), QStringLiteral("sign key")), qPrintable(token.errorString()));
    const QString uri = token.keyUri(QStringLiteral("01")) + QStringLiteral(";pin-value=975310");
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);

    // No PIN is passed as an argument. The only PIN is the one inside the URI, which the tool must
    // still get.
    QVERIFY(!bridge.signPE(unsignedPe, work->filePath(QStringLiteral("o.exe")), pki->chainPath(), uri, {},
                           SoftHsmToken::modulePath(), {}, {}, {}));

    // The masked Key line keeps the rest of the URI unchanged and shows only the value as four
    // stars.
    QVERIFY(log.lines.contains(QStringLiteral("Key:     ") + token.keyUri(QStringLiteral("01"))
                               + QStringLiteral(";pin-value=****")));
    QVERIFY2(log.mentions(QStringLiteral("pin-value=****")) && !log.mentions(QStringLiteral("975310")),
             qPrintable(log.lines.join(QLatin1Char('\n'))));
    // The tool's complaint is still there.
    QVERIFY(log.lines.last().startsWith(QStringLiteral("Signing FAILED: ")));

    // Shows the rules for masking: a value ends at '&', ';' or a line break; a percent-escape
    // counts as part of the value; the match also works in a query and in plain text; the value
    // always becomes four stars, so "12%203" and "9" look the same.
    QCOMPARE(OsslSigncodeBridge::maskPinValues(
                 QStringLiteral("pkcs11:token=T?pin-value=12%203&module-name=x\nnext pin-value=9;id=%01")),
             QStringLiteral("pkcs11:token=T?pin-value=****&module-name=x\nnext pin-value=****;id=%01"));
}

void PeSigningTest::verifyUnsignedFileFails()
{
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    // A run on a file with no signature logs exactly three lines: the tool's exit status 1, its
    // complaint and the summary that names the file.
    QVERIFY(!bridge.verifyPE(unsignedPe));
    QCOMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines.at(0), QStringLiteral("[osslsigncode verify] exit=1"));
    QVERIFY(log.lines.at(1).startsWith(QStringLiteral("error: ")));
    QCOMPARE(log.lines.at(2), QStringLiteral("Verification FAILED: ") + unsignedPe);
}

void PeSigningTest::verifyPassReportsToolOutput()
{
    // A real pass would need the test root trusted system-wide.
    FakeTools fakes;
    fakes.install(QStringLiteral("osslsigncode"));
    // The scripted standard output has blank lines at the start, in the middle and at the end, so
    // the test can see how the report gets trimmed.
    fakes.answer(QStringLiteral("osslsigncode"), "\nSignature verification: ok\n\nSucceeded\n\n");
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    QVERIFY(bridge.verifyPE(unsignedPe));
    // Verify receives only the subcommand and the file, with no certificate options, so a real
    // pass depends on the roots the system trusts.
    QCOMPARE(fakes.arguments(QStringLiteral("osslsigncode")), (QStringList{QStringLiteral("verify"), unsignedPe}));
    // From "\nSignature verification: ok\n\nSucceeded\n\n", the blank lines at the start and end
    // are dropped and the inner one is kept as a bare "  | ", which leaves three report lines
    // after the summary.
    QCOMPARE(log.lines, (QStringList{QStringLiteral("[osslsigncode verify] exit=0"),
                                     QStringLiteral("Verification PASSED: ") + unsignedPe,
                                     // The tool's report, marked line by line as its own.
                                     QStringLiteral("  | Signature verification: ok"), QStringLiteral("  | "),
                                     QStringLiteral("  | Succeeded")}));
}

void PeSigningTest::signatureInfoUsesAPrivateScratchFolder()
{
    OsslSigncodeBridge bridge;
    const QString signedPe = work->filePath(QStringLiteral("app-signed.exe"));
    // Produces a real signature to extract, so the PEM checks below compare against the real
    // tool's output.
    QVERIFY(bridge.signPE(unsignedPe, signedPe, pki->chainPath(), pki->leaf().keyPath, {}, {}, {}, {}, {}));

    // Another local user may plant the old fixed name in the shared
    // temporary folder; it must neither be used nor written through.
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    const QString victim = work->filePath(QStringLiteral("victim.txt"));
    QFile victimFile(victim);
    QVERIFY(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("untouched");
    victimFile.close();
    const QString planted = shared.filePath(QStringLiteral("tessaril-siginfo.pem"));
    // The planted name is a link to a file in the work folder. If anything wrote to that name, the
    // victim's contents would change.
    QVERIFY(QFile::link(victim, planted));
    // TMPDIR redirects the system temporary folder here, so any scratch folder the bridge makes
    // appears in the listing checked below.
    ScopedEnv tmp("TMPDIR", QFile::encodeName(shared.path()));

    const QString pem = bridge.signatureInfo(signedPe);
    QVERIFY2(pem.startsWith(QStringLiteral("-----BEGIN PKCS7-----")), qPrintable(pem));
    QVERIFY(pem.trimmed().endsWith(QStringLiteral("-----END PKCS7-----")));

    // A file with no signature gives no PEM block. The test only requires that "BEGIN" is absent,
    // so an error text or an empty result both pass.
    const QString none = bridge.signatureInfo(unsignedPe);
    QVERIFY(!none.contains(QStringLiteral("BEGIN")));

    // After both calls only the planted link remains, so the bridge has removed its scratch folder
    // each time, whether the extract succeeded or not.
    QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tessaril-siginfo.pem")});
    QVERIFY(victimFile.open(QIODevice::ReadOnly));
    QCOMPARE(victimFile.readAll(), QByteArray("untouched"));
}

void PeSigningTest::hungToolIsAFailure_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("sign") << QStringLiteral("sign");
    QTest::newRow("verify") << QStringLiteral("verify");
    // The row name is the bridge method, and the value is the subcommand that method runs, which
    // is the one the exit line names.
    QTest::newRow("signatureInfo") << QStringLiteral("extract-signature");
}

void PeSigningTest::hungToolIsAFailure()
{
    QFETCH(QString, operation);
    FakeTools fakes;
    fakes.install(QStringLiteral("osslsigncode"));
    // The five-second sleep is far longer than the 300 ms timeout set below, so every operation
    // hits the timer.
    fakes.setSleep(QStringLiteral("osslsigncode"), 5);
    QTemporaryDir shared;
    ScopedEnv tmp("TMPDIR", QFile::encodeName(shared.path()));
    // The scripted output looks like the start of a PEM block. The empty result expected for
    // signatureInfo shows that output from a timed-out run is thrown away.
    fakes.answer(QStringLiteral("osslsigncode"), "-----BEGIN PKCS7-----\n");
    OsslSigncodeBridge bridge;
    bridge.runTimeoutMs = 300;
    BridgeLog log(bridge);

    if (operation == QStringLiteral("sign")) {
        QVERIFY(!bridge.signPE(unsignedPe, work->filePath(QStringLiteral("o.exe")), QStringLiteral("c.pem"),
                               QStringLiteral("k.pem"), {}, {}, {}, {}, {}));
        // The summary gives the timeout in milliseconds, taken from runTimeoutMs.
        QCOMPARE(log.lines.last(), QStringLiteral("Signing FAILED: timed out after 300 ms"));
        QVERIFY(!log.mentions(QStringLiteral("Signed successfully.")));
    } else if (operation == QStringLiteral("verify")) {
        QVERIFY(!bridge.verifyPE(unsignedPe));
        QCOMPARE(log.lines.last(), QStringLiteral("Verification FAILED: ") + unsignedPe);
    } else {
        QCOMPARE(bridge.signatureInfo(unsignedPe), QString());
    }
    // A run the timer killed is logged with exit status -1, under the subcommand's own name.
    QVERIFY(log.lines.contains(QStringLiteral("[osslsigncode %1] exit=-1").arg(operation)));
    QVERIFY(log.lines.contains(QStringLiteral("error: timed out after 300 ms")));
    // A killed run still leaves no scratch folder behind in the temporary folder.
    QVERIFY(QDir(shared.path()).isEmpty());
}

void PeSigningTest::missingTool()
{
    OsslSigncodeBridge bridge;
    // Points the bridge at a file that does not exist, so no tool can start.
    bridge.path = work->filePath(QStringLiteral("no-such-osslsigncode"));
    QVERIFY(!bridge.isAvailable());
    QCOMPARE(bridge.version(), QString());
    BridgeLog log(bridge);
    QVERIFY(!bridge.signPE(unsignedPe, work->filePath(QStringLiteral("o.exe")), pki->chainPath(),
                           pki->leaf().keyPath, {}, {}, {}, {}, {}));
    // The five header lines come first even though the tool never starts. After them come exit -1,
    // an error with an empty message and a summary with an empty reason.
    QCOMPARE(log.lines.mid(5), (QStringList{QStringLiteral("[osslsigncode sign] exit=-1"), QStringLiteral("error: "),
                                            QStringLiteral("Signing FAILED: ")}));
}

void PeSigningTest::signedFileIsSignedAgain_data()
{
    QTest::addColumn<bool>("otherFirst");   // the first signature is another signer's, under another root
    QTest::addColumn<MinimalPe::Kind>("kind");
    QTest::newRow("same certificate and chain") << false << MinimalPe::Kind::Pe32;
    QTest::newRow("another certificate with a chain") << true << MinimalPe::Kind::Pe32;
    QTest::newRow("64-bit program, same certificate and chain") << false << MinimalPe::Kind::Pe32Plus;
}

// Renewing a signature, or signing a vendor's signed binary: osslsigncode
// replaces the signature the file carries, so the file signed again is no
// larger than its input when the certificates are the same.
void PeSigningTest::signedFileIsSignedAgain()
{
    QFETCH(bool, otherFirst);
    QFETCH(MinimalPe::Kind, kind);
    const QString program = work->filePath(QStringLiteral("program.exe"));
    QVERIFY(MinimalPe::write(program, 4096, kind));
    const QString first = work->filePath(QStringLiteral("program-signed.exe"));
    // Stays null unless the vendor branch issues it; only that branch uses it later.
    TestPki::Issued otherRoot;
    if (otherFirst) {
        // Issues a three-level vendor hierarchy, root to CA to leaf, each cert issued by the one
        // before, with no link to the test PKI.
        TestPki::Spec spec;
        spec.subject = QStringLiteral("/CN=Vendor Root/O=Elsewhere");
        spec.extensions = TestPki::rootExtensions;
        otherRoot = pki->issue(QStringLiteral("vendor-root"), spec);
        spec.subject = QStringLiteral("/CN=Vendor Code Signing CA/O=Elsewhere");
        spec.extensions = TestPki::intermediateExtensions;
        const TestPki::Issued otherCa = pki->issue(QStringLiteral("vendor-ca"), spec, otherRoot);
        spec.subject = QStringLiteral("/CN=Vendor/O=Elsewhere");
        spec.extensions = TestPki::codeSigningExtensions;
        const TestPki::Issued otherLeaf = pki->issue(QStringLiteral("vendor-leaf"), spec, otherCa);
        QVERIFY2(!otherLeaf.isNull(), qPrintable(pki->errorString()));
        const QString otherChain = work->filePath(QStringLiteral("vendor-chain.pem"));
        // The chain holds the leaf followed by the intermediate and leaves out the root, the same
        // way the test PKI's chain does.
        QVERIFY(writeFile(otherChain, readFile(otherLeaf.certPath) + readFile(otherCa.certPath)));
        QVERIFY(signWithRealTool(program, first, otherChain, otherLeaf.keyPath));
        // Confirms that the first signature is sound under the vendor root before it is replaced.
        QVERIFY(verifyAgainst(otherRoot.certPath, first).succeeded());
    } else {
        QVERIFY(signWithRealTool(program, first));
    }

    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    // The second output has a name of its own, so first remains as the input and can be compared
    // by size afterwards.
    const QString out = first + QStringLiteral(".signed");
    QVERIFY2(bridge.signPE(first, out, pki->chainPath(), pki->leaf().keyPath, {}, {}, {}, {}, {}),
             qPrintable(log.lines.join(QLatin1Char('\n'))));

    QCOMPARE(log.lines.mid(log.lines.size() - 3), (QStringList{QStringLiteral("[osslsigncode sign] exit=0"),
                                                              readBackLine, QStringLiteral("Signed successfully.")}));
    const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());
    // Exactly one signature is verified, so the earlier one was replaced and not kept next to the
    // new one.
    QVERIFY2(verified.stdOut.contains("Number of verified signatures: 1"), verified.stdOut.constData());
    // With another signer, the vendor root no longer verifies the file. With the same signer, the
    // new signature takes exactly as many bytes as the old one.
    if (otherFirst)
        QVERIFY(!verifyAgainst(otherRoot.certPath, out).succeeded());
    else
        QCOMPARE(QFileInfo(out).size(), QFileInfo(first).size());
}

void PeSigningTest::outputMissingOrCutIsNotSigned_data()
{
    // In a behaviour: {in} the input, {signed} the input signed whole by the
    // real tool, {garbled} that signed file with its signature's bytes zeroed.
    QTest::addColumn<QString>("behaviour");   // empty: the real tool on a full disk
    QTest::addColumn<bool>("peInput");        // false: a text file
    QTest::addColumn<QString>("reason");      // what follows "Signing FAILED: "
    // Every row but the last appends its specific reason after this prefix.
    const QString cut = QStringLiteral("output cut or unreadable: ");
    QTest::newRow("exits 0, writes nothing") << "exit 0" << true << "osslsigncode wrote no output";
    QTest::newRow("exits 0, output cut inside the PE headers")
        << "head -c 100 '{in}' > \"${@: -1}\"" << true << cut + "it ends inside its PE headers";
    QTest::newRow("exits 0, output is the unsigned input")
        << "cat '{in}' > \"${@: -1}\"" << true << cut + "its headers name no certificate table";
    QTest::newRow("exits 0, output cut inside the signature")
        << "head -c -100 '{signed}' > \"${@: -1}\"" << true
        << cut + "its certificate table runs past the end of the file";
    QTest::newRow("exits 0, bytes after the signature")
        << "{ cat '{signed}'; head -c 8 /dev/zero; } > \"${@: -1}\"" << true
        << cut + "it goes on for 8 bytes past its certificate table";
    QTest::newRow("exits 0, a whole table the tool reads no signature from")
        << "cat '{garbled}' > \"${@: -1}\"" << true << cut + "osslsigncode reads no signature back from it: ";
    QTest::newRow("exits 0, another format without a signature")
        << "cat '{in}' > \"${@: -1}\"" << false << cut + "osslsigncode reads no signature back from it";
    // The empty reason lets any "Signing FAILED: " summary pass, because how the real tool fails
    // on a full disk can vary.
    QTest::newRow("real osslsigncode, disk full") << QString() << true << QString();
}

void PeSigningTest::outputMissingOrCutIsNotSigned()
{
    QFETCH(QString, behaviour);
    QFETCH(bool, peInput);
    QFETCH(QString, reason);
    QString input = unsignedPe;
    // The PE is renamed out of the way, not copied, so the listing at the end still shows just two
    // names.
    if (!peInput) {
        input = work->filePath(QStringLiteral("notes.txt"));
        QVERIFY(QFile::rename(unsignedPe, input));
        QVERIFY(writeFile(input, "release notes, no program\n"));
    }
    std::unique_ptr<FakeTools> fakes;
    if (!behaviour.isEmpty()) {
        const PeCertificateTable table = PeCertificateTable::read(signedFixture);
        QVERIFY2(table.isWhole(), qPrintable(table.problem()));
        QByteArray garbled = readFile(signedFixture);
        // Keeps the first 8 bytes, which are the length, revision and type header of the
        // certificate entry, and zeros the rest, so the table's shape stays whole while its
        // content carries no signature.
        garbled.replace(table.offset + 8, table.size - 8, QByteArray(table.size - 8, '\0'));
        // Stored in fixtures, outside work, so it never appears in the folder listing checked
        // below.
        const QString garbledPath = fixtures.filePath(QStringLiteral("garbled.exe"));
        QVERIFY(writeFile(garbledPath, garbled));
        fakes = std::make_unique<FakeTools>();
        // Copies behaviour before replacing, because replace() works in place and the fetched
        // value should stay as it is.
        installStandInSigner(*fakes, QString(behaviour)
                                         .replace(QStringLiteral("{in}"), input)
                                         .replace(QStringLiteral("{signed}"), signedFixture)
                                         .replace(QStringLiteral("{garbled}"), garbledPath));
    }
    const QString out = input + QStringLiteral(".signed");
    // Fills the output path with a known earlier file. Every failure must leave it byte for byte
    // as it was.
    QVERIFY(writeFile(out, "an earlier good signed file"));

    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    bool signedOk = true;
    {
        // Less room than the input takes: the signed copy is cut short.
        std::unique_ptr<FileSizeLimit> diskFull;
        if (behaviour.isEmpty())
            diskFull = std::make_unique<FileSizeLimit>(QFileInfo(input).size() / 2);
        signedOk = bridge.signPE(input, out, pki->chainPath(), pki->leaf().keyPath, {}, {}, {}, {}, {});
    }
    QVERIFY(!signedOk);
    QVERIFY(!log.mentions(QStringLiteral("Signed successfully.")));
    QVERIFY2(log.lines.last().startsWith(QStringLiteral("Signing FAILED: ") + reason),
             qPrintable(log.lines.join(QLatin1Char('\n'))));
    QCOMPARE(readFile(out), QByteArray("an earlier good signed file"));
    // Hidden entries are listed too, so a staging folder left behind, whose name starts with '.',
    // would make this comparison fail.
    QCOMPARE(QDir(work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QFileInfo(input).fileName(), QFileInfo(out).fileName()}));
}

void PeSigningTest::diskFullInsideTheSignatureKeepsEarlierFile_data()
{
    QTest::addColumn<bool>("signedAgain");   // the input already carries a signature
    QTest::newRow("first signature") << false;
    QTest::newRow("signed again") << true;
}

// osslsigncode says "Succeeded" and exits 0 when the disk fills while it
// writes the signature, leaving the file cut inside it. Such a file never
// replaces the good one signed before.
void PeSigningTest::diskFullInsideTheSignatureKeepsEarlierFile()
{
    QFETCH(bool, signedAgain);
    // 7.5 KiB of program: a page of the small disk ends inside the signature.
    const QString program = work->filePath(QStringLiteral("big.exe"));
    // A larger program, 7680 bytes as the comment above says.
    QVERIFY(MinimalPe::write(program, 7680));
    QString input = program;
    if (signedAgain) {
        input = work->filePath(QStringLiteral("big-signed.exe"));
        // When signing again, the input already carries a signature, which the tool replaces.
        QVERIFY(signWithRealTool(program, input));
    }
    // The good earlier file, and where its signature starts and ends.
    QTemporaryDir roomy;
    const QString whole = roomy.filePath(QStringLiteral("whole.exe"));
    // A run with ample space gives the full result and the byte range where its signature sits.
    QVERIFY(signWithRealTool(input, whole));
    const PeCertificateTable table = PeCertificateTable::read(whole);
    QVERIFY2(table.isWhole(), qPrintable(table.problem()));
    const QByteArray earlier = readFile(whole);

    // A small tmpfs where one can be mounted; else a limit on file sizes.
    SmallDisk disk(64 * 1024);
    const bool onTmpfs = disk.isMounted();
    const QString folder = (onTmpfs ? disk.path() : work->path()) + QStringLiteral("/signed");
    // On tmpfs, the room ends at the first page boundary after the signature starts; for example,
    // an offset of 8200 gives (2 + 1) * 4096 = 12288. Otherwise the limit is the midpoint of
    // offset and fileSize, so 8200 and 10000 would give 9100.
    const qint64 room = onTmpfs ? (table.offset / 4096 + 1) * 4096 : (table.offset + table.fileSize) / 2;
    // Fails early if the chosen room does not end inside the signature, because then the case
    // would not show a file cut inside it.
    QVERIFY2(room > table.offset && room < table.fileSize,
             qPrintable(QStringLiteral("%1 bytes of room do not fall inside the signature (bytes %2 to %3)")
                            .arg(room).arg(table.offset).arg(table.fileSize)));
    const QString out = folder + QStringLiteral("/big.exe.signed");
    // The earlier file is written before the disk is filled, so it keeps its space, and the staged
    // copy gets only what fillLeaving leaves free.
    QVERIFY(writeFile(out, earlier));
    if (onTmpfs)
        QVERIFY(disk.fillLeaving(room));

    // The runner starts tools with default signal actions, under which a
    // write past the limit kills the tool; ignored, it fails as on a full
    // disk ("File too large" in place of "No space left on device").
    std::unique_ptr<FakeTools> fakes;
    if (!onTmpfs) {
        fakes = std::make_unique<FakeTools>();
        fakes->install(QStringLiteral("osslsigncode"));
        fakes->setHook(QStringLiteral("osslsigncode"),
                       QStringLiteral("trap '' XFSZ\nexec '%1' \"$@\" < \"$FAKE_STDIN\"").arg(realOsslsigncode()));
    }
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    bool signedOk = true;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (!onTmpfs)
            limit = std::make_unique<FileSizeLimit>(room);
        signedOk = bridge.signPE(input, out, pki->chainPath(), pki->leaf().keyPath, {}, {}, {}, {}, {});
    }
    QVERIFY(!signedOk);
    // The case only shows something while the tool reports success on a cut file. If the tool
    // stops doing that, this check says so instead of the test passing for the wrong reason.
    QVERIFY2(log.lines.contains(QStringLiteral("[osslsigncode sign] exit=0")),
             "osslsigncode no longer exits 0 on a full disk: this case is no longer shown");
    QVERIFY2(log.lines.last().startsWith(QStringLiteral("Signing FAILED: output cut or unreadable: ")),
             qPrintable(log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!log.mentions(QStringLiteral("Signed successfully.")));
    // The staged copy never replaced the good file, and the listing shows that no staging folder
    // was left.
    QCOMPARE(readFile(out), earlier);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("big.exe.signed")});
}

void PeSigningTest::pinValueInUriGoesToStandardInput()
{
    // A PIN typed into the URI signs like one typed in the dialog, without
    // ever standing on the tool's command line.
    SoftHsmToken token;
    const QString chain = work->filePath(QStringLiteral("uri-pin-chain.pem"));
    QVERIFY2(putSigningKeyOnToken(token, *pki, QStringLiteral("uri-pin-leaf"), chain),
             qPrintable(token.errorString() + pki->errorString()));

    FakeTools fakes;
    fakes.recordReal(QStringLiteral("osslsigncode"), realOsslsigncode());
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("uri-pin.exe"));
    const QString bare = token.keyUri(QStringLiteral("01"));
    // The PIN comes only from the URI; no PIN argument is passed below.
    const QString uri = bare + QStringLiteral(";pin-value=") + token.userPin();

    QVERIFY2(bridge.signPE(unsignedPe, out, chain, uri, {}, SoftHsmToken::modulePath(), {}, {}, {}),
             qPrintable(log.lines.join(QLatin1Char('\n'))));
    const QStringList arguments = fakes.arguments(QStringLiteral("osslsigncode"), 1);
    // Indexes 0 to 4 are sign, -pkcs11module, the module, -certs and the chain. From index 5 the
    // key appears with its pin-value removed, followed by "-readpass -".
    QCOMPARE(arguments.mid(5, 4), (QStringList{QStringLiteral("-key"), bare, QStringLiteral("-readpass"),
                                               QStringLiteral("-")}));
    QCOMPARE(fakes.standardInput(QStringLiteral("osslsigncode"), 1), token.userPin().toUtf8());
    QVERIFY(!arguments.join(QLatin1Char(' ')).contains(QLatin1String("pin-value")));
    QVERIFY(!log.mentions(token.userPin()));
    const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
    QVERIFY2(verified.succeeded(), verified.stdErr.constData());

    QString pin;
    // Both pin-value attributes are removed, the one in the path and the one in the query, and the
    // other attributes keep their order. The value returned is the last one found, "9" from the
    // query, and not the earlier "12%203".
    QCOMPARE(Pkcs11Config::withoutPin(
                 QStringLiteral("pkcs11:token=T;pin-value=12%203;id=%01?module-name=x&pin-value=9"), &pin),
             QStringLiteral("pkcs11:token=T;id=%01?module-name=x"));
    QCOMPARE(pin, QStringLiteral("9"));
    // A plain file path that happens to contain "pin-value=" is no URI and stays as it is. The
    // output PIN is cleared to empty rather than keeping the earlier "9".
    QCOMPARE(Pkcs11Config::withoutPin(QStringLiteral("/keys/pin-value=1.pem"), &pin),
             QStringLiteral("/keys/pin-value=1.pem"));
    QCOMPARE(pin, QString());
}

void PeSigningTest::pinInAnyPlaceOfTheUriNeverOnACommandLine_data()
{
    // {key}: the token and the key's id as URI attributes; {pin}: the PIN.
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("pinTyped");   // the PIN comes from the dialog, not the URI
    QTest::addColumn<bool>("refused");    // nothing runs: the URI may hold more of the PIN than it says
    QTest::newRow("first") << "pkcs11:pin-value={pin};{key};type=private" << false << false;
    QTest::newRow("middle") << "pkcs11:{key};pin-value={pin};type=private" << false << false;
    QTest::newRow("last") << "pkcs11:{key};type=private;pin-value={pin}" << false << false;
    QTest::newRow("in the query") << "pkcs11:{key};type=private?pin-value={pin}" << false << false;
    QTest::newRow("upper case, first") << "PKCS11:PIN-VALUE={pin};{key};type=private" << false << false;
    // Here the attribute's name is written with a percent-escape and the value is left plain. The
    // next row does the reverse.
    QTest::newRow("percent-encoded name, first") << "pkcs11:pin%2Dvalue={pin};{key};type=private" << false << false;
    QTest::newRow("percent-encoded value, first") << "pkcs11:pin-value={encoded};{key};type=private" << false
                                                  << false;
    QTest::newRow("blanks around, first") << " \tpkcs11:pin-value={pin};{key};type=private " << false << false;
    // The URI names a PIN source in a file that does not exist, and the PIN comes from the dialog.
    // The trace checks below require that pin-source does not reach the tool's command line
    // either.
    QTest::newRow("pin-source first, PIN typed") << "pkcs11:pin-source=file:/nonexistent/pin;{key};type=private"
                                                 << true << false;
    // The PIN typed with a ';' or '&' unescaped: its tail reads as an attribute.
    QTest::newRow("PIN tail after ';'") << "pkcs11:{key};type=private;pin-value={pin};cd=ef" << false << true;
    QTest::newRow("PIN tail after '&'") << "pkcs11:{key};type=private?pin-value={pin}&cd=ef" << false << true;
}

void PeSigningTest::pinInAnyPlaceOfTheUriNeverOnACommandLine()
{
    // The judge is strace: every program started below the bridge, with its
    // whole command line, as the kernel saw it.
    QFETCH(QString, shape);
    QFETCH(bool, pinTyped);
    QFETCH(bool, refused);
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!strace.isEmpty(), "strace is not installed");
    // A private home folder, so the profile saved at the end writes to a settings file this test
    // can read in full.
    TestHome home;
    // The token gets a fixed label, which must match the "Test%20Token" in key below, and a fixed
    // PIN.
    SoftHsmToken token(QStringLiteral("Test Token"), QStringLiteral("975310"));
    const QString chain = work->filePath(QStringLiteral("any-place-chain.pem"));
    QVERIFY2(putSigningKeyOnToken(token, *pki, QStringLiteral("any-place-leaf"), chain),
             qPrintable(token.errorString() + pki->errorString()));
    const QString pin = token.userPin();
    QString encoded;
    // "%%1" is a literal '%' followed by the placeholder, and each character becomes two
    // lower-case hex digits padded with '0'. For example, '9' becomes "%39".
    for (const QChar c : pin)
        encoded += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    const QString key = QStringLiteral("token=Test%20Token;id=%01");
    // Checks that {key} followed by ";type=private" is the token's own URI, so every shape names
    // the key that is really on the token.
    QCOMPARE(token.keyUri(QStringLiteral("01")), QStringLiteral("pkcs11:") + key + QStringLiteral(";type=private"));
    const QString uri = QString(shape)
                            .replace(QStringLiteral("{key}"), key)
                            .replace(QStringLiteral("{pin}"), pin)
                            .replace(QStringLiteral("{encoded}"), encoded);

    const QString trace = work->filePath(QStringLiteral("exec.trace"));
    const QString wrapper = work->filePath(QStringLiteral("traced-osslsigncode"));
    {
        QFile script(wrapper);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // -f follows every child process, -e trace=execve records only program starts, and -s
        // 65536 keeps long arguments from being cut short. exec makes strace itself the process
        // that the bridge runs.
        script.write(QStringLiteral("#!/bin/sh\nexec '%1' -f -qq -e trace=execve -s 65536 -A -o '%2' '%3' \"$@\"\n")
                         .arg(strace, trace, realOsslsigncode())
                         .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    OsslSigncodeBridge bridge;
    bridge.path = wrapper;
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("any-place.exe"));

    const bool signedOk = bridge.signPE(unsignedPe, out, chain, uri, {}, SoftHsmToken::modulePath(), {}, {}, {},
                                        pinTyped ? pin : QString());
    // A refused shape must fail before anything runs, and every other shape must sign.
    QVERIFY2(signedOk != refused, qPrintable(log.lines.join(QLatin1Char('\n'))));
    // The tail the user typed as part of the PIN is as secret as the rest.
    const QByteArray tail = refused ? QByteArray("cd=ef") : pin.toUtf8();
    QFile traced(trace);
    if (refused) {
        // With no trace file, the wrapper never started at all.
        QVERIFY(!traced.exists());
        QVERIFY(!QFile::exists(out));
        QVERIFY2(log.lines.last().startsWith(QStringLiteral("Signing FAILED: The PKCS11 URI's pin-value holds a ")),
                 qPrintable(log.lines.last()));
    } else {
        const ToolRunner::Result verified = verifyAgainst(pki->root().certPath, out);
        QVERIFY2(verified.succeeded(), verified.stdErr.constData());
        QVERIFY(traced.open(QIODevice::ReadOnly));
        const QByteArray executed = traced.readAll();
        // Checks that the trace really recorded the real tool starting with "sign", so the absence
        // checks that follow are not passing on an empty trace.
        QVERIFY2(executed.contains("execve(\"" + realOsslsigncode().toUtf8()), executed.constData());
        QVERIFY2(executed.contains(", \"sign\", "), executed.constData());
        // The check lowercases the trace, so no case variant of the PIN, its escapes or the
        // attribute names can slip through in any process started below the bridge.
        for (const QByteArray& secret : {pin.toUtf8(), encoded.toUtf8(), encoded.toUpper().toUtf8(),
                                         QByteArray("pin-value"), QByteArray("pin%2"), QByteArray("pin-source")})
            QVERIFY2(!executed.toLower().contains(secret.toLower()), executed.constData());
    }
    QVERIFY2(!log.mentions(pin) && !log.mentions(encoded) && !log.mentions(encoded.toUpper())
                 && !log.mentions(QString::fromUtf8(tail)),
             qPrintable(log.lines.join(QLatin1Char('\n'))));

    SigningProfile profile;
    profile.name = QStringLiteral("release");
    profile.platform = QStringLiteral("macos");
    profile.pkcs11Uri = uri;
    // The profile gets the same URI, PIN and all, so the test can check what the settings file
    // keeps.
    QVERIFY(SigningProfileManager::save(profile));
    QFile settings(UserProfile::configPath());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    // Only the bare key URI is stored; for refused shapes too, the typed tail is removed along
    // with the PIN.
    QVERIFY2(stored.contains("pkcs11Uri=\"pkcs11:token=Test%20Token;id=%01;type=private\""), stored.constData());
    for (const QByteArray& secret : {pin.toUtf8(), encoded.toUtf8(), encoded.toUpper().toUtf8(), tail})
        QVERIFY2(!stored.contains(secret), stored.constData());
    // No text containing "pin" may be in the settings at all, in any case.
    QVERIFY2(!stored.toLower().contains("pin"), stored.constData());
}

void PeSigningTest::uriThatBreaksTheSyntaxIsRefused_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bad escape in the id") << "pkcs11:token=T;id=%zz;type=private"
                                          << "The PKCS11 URI's id holds \"%zz\", which is no percent-escape";
    // A mix of raw characters and escapes in the id is refused; the id must be escapes alone.
    QTest::newRow("raw bytes beside escapes in the id") << "pkcs11:token=T;id=ab%01;type=private"
                                                        << "Key id must be percent-encoded bytes, e.g. id=%01";
    QTest::newRow("TAB inside a value") << "pkcs11:token=My\tToken;id=%01"
                                        << "The PKCS11 URI's token holds a TAB: write it percent-encoded, as %09.";
    // The bad escape hides the pin-value name, so the bridge cannot tell whether the attribute
    // holds a PIN and refuses the URI, quoting the name but not its value.
    QTest::newRow("name hidden by a bad escape") << "pkcs11:%zzpin-value=975310;token=T;id=%01"
                                                 << "The PKCS11 URI has an attribute named \"%zzpin-value\"";
}

void PeSigningTest::uriThatBreaksTheSyntaxIsRefused()
{
    QFETCH(QString, uri);
    QFETCH(QString, reason);
    FakeTools fakes;
    fakes.install(QStringLiteral("osslsigncode"));
    OsslSigncodeBridge bridge;
    BridgeLog log(bridge);
    const QString out = work->filePath(QStringLiteral("refused.exe"));
    // The PIN is typed, and in the last row it also sits in the URI. Neither copy may appear in
    // the log.
    QVERIFY(!bridge.signPE(unsignedPe, out, pki->chainPath(), uri, {}, SoftHsmToken::modulePath(), {}, {}, {},
                           QStringLiteral("975310")));
    // Zero calls: the URI's syntax is refused before the tool is started.
    QCOMPARE(fakes.callCount(QStringLiteral("osslsigncode")), 0);
    QVERIFY2(log.lines.last().startsWith(QStringLiteral("Signing FAILED: ") + reason),
             qPrintable(log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!log.mentions(QStringLiteral("975310")));
    QVERIFY(!QFile::exists(out));
}

OT_TEST_MAIN(PeSigningTest)
#include "tst_pesigning.moc"
