// The PIV bridge against a stand-in ykman that behaves like a token (PIN
// 123456, PUK 12345678, factory management key) and writes real keys,
// requests and certificates made by openssl.
#include "core/ToolRunner.h"
#include "piv/YkmanBridge.h"

#include "FakeTools.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

// Tests the bridge to ykman by running it against a scripted ykman that FakeTools puts on the path
// and records. Each test gets its own temporary folder through TMPDIR, so the bridge's private
// folder lands where privateDir() predicts. The tests check tool lookup, the one summary line per
// run with secrets masked, error lines and timeouts, and the parsing of retry counters and slot
// listings. They also check the exact command lines and standard input of every operation, with
// and without a device serial. The rest covers the PIN-change fallback, refused slots, the private
// folder's mode and removal, stale files and a folder planted in the bridge's way.
const QString kTool = QStringLiteral("ykman");
// Each old and new secret differs from every other, so the scan at the end of
// operationsCommandLines can tell which one leaked into a log line.
const QString kPin = QStringLiteral("123456");
const QString kNewPin = QStringLiteral("654321");
const QString kPuk = QStringLiteral("12345678");
const QString kNewPuk = QStringLiteral("87654321");
// Both management keys are 48 hex digits, which is 24 bytes, the size passed along with "AES192"
// in the management-key calls.
const QString kMgmtKey = QStringLiteral("010203040506070801020304050607080102030405060708");
const QString kNewMgmtKey = QStringLiteral("aabbccddeeff00112233445566778899aabbccddeeff0011");

// One value per bridge operation that invoke() dispatches; data rows store it as int because the
// QTest column is declared as int, and tests cast it back with Op(op).
enum Op {
    ChangePin, ChangePuk, ChangeMgmtKey, ResetPiv, GenerateKey, GenerateCsr,
    AttestSlot, ExportIntermediateCa, ImportCertificate, ExportCertificate
};

// Every log line of a bridge, in order, tagged with the signal it came on.
struct BridgeLog
{
    // The connections use the bridge as their context object, so they last as long as the bridge;
    // each test declares the log right after the bridge and keeps it in scope for every call.
    explicit BridgeLog(YkmanBridge& bridge)
    {
        QObject::connect(&bridge, &YkmanBridge::commandOutput, &bridge,
                         [this](const QString& line) { lines << QStringLiteral("out: ") + line; });
        QObject::connect(&bridge, &YkmanBridge::commandError, &bridge,
                         [this](const QString& line) { lines << QStringLiteral("err: ") + line; });
    }
    // Output lines get an "out: " prefix and error lines an "err: " prefix, in emission order, so
    // a test can compare the whole sequence at once.
    QStringList lines;
};

// Flattens the slots into one comparable string: per slot the fields joined by '|' in the order
// slot, algorithm, subject, issuer, notBefore, notAfter, key flag; slots joined by ';'. For
// example, a slot with only an algorithm gives "9e|ECCP384|||||key", and an empty list gives an
// empty string.
QString slotsText(const QList<PivSlotInfo>& list)
{
    QStringList parts;
    for (const PivSlotInfo& s : list) {
        parts << QStringList{s.slot, s.algorithm, s.subject, s.issuer, s.notBefore, s.notAfter,
                             s.hasKey ? QStringLiteral("key") : QStringLiteral("nokey")}
                     .join(QLatin1Char('|'));
    }
    return parts.join(QLatin1Char(';'));
}

} // namespace

// init() and cleanup() run around every test row, so each row starts with a fresh TMPDIR and
// therefore a fresh private folder path.
class PivTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void toolLookupAndVersion();
    void missingToolIsAFailedRun();
    void logLineMasksSecrets_data();
    void logLineMasksSecrets();
    void errorLineOnlyForFailureWithText_data();
    void errorLineOnlyForFailureWithText();
    void hungToolFailsAndPromptEndsAtOnce();
    void queryStateParsesCounters_data();
    void queryStateParsesCounters();
    void listSlotsParsesInfo_data();
    void listSlotsParsesInfo();
    void operationsCommandLines_data();
    void operationsCommandLines();
    void changePinFallsBackOnlyAfterUsageError_data();
    void changePinFallsBackOnlyAfterUsageError();
    void generateKeyRefusesOtherSlots_data();
    void generateKeyRefusesOtherSlots();
    void resultFilesNeverOutliveTheOperation_data();
    void resultFilesNeverOutliveTheOperation();
    void csrIgnoresStalePublicKey();
    void plantedFolderIsRefused();

private:
    // The folder the bridge is expected to use, derived from QDir::tempPath() so it follows the
    // TMPDIR set in init().
    QString privateDir() const;
    // Runs one operation and returns its outcome as a string: "true" or "false" for boolean
    // operations, otherwise the returned text. Data-driven rows can then compare every operation
    // the same way.
    QString invoke(YkmanBridge& bridge, Op op, const QString& slot, const QString& serial,
                   const QString& newKey = {}, bool protect = false);

    // Made once for the whole test case; the import operation sends this certificate, and
    // csrIgnoresStalePublicKey copies it as a leftover file.
    QTemporaryDir certDir;
    QString certPath;
    // Held by pointer so cleanup() can destroy them in a set order: the environment first, then
    // the folder it pointed at.
    std::unique_ptr<QTemporaryDir> tmp;
    std::unique_ptr<ScopedEnv> tmpEnv;
};

void PivTest::initTestCase()
{
    // A real certificate for the import.
    certPath = certDir.path() + QStringLiteral("/cert.pem");
    // Needs openssl on the path; the private key goes to /dev/null because only the self-signed
    // certificate is used.
    const auto r = ToolRunner::run(QStringLiteral("openssl"),
                                   {"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", "/dev/null",
                                    "-subj", "/CN=Import", "-days", "30", "-out", certPath});
    // On failure, openssl's own error output becomes the test message.
    QVERIFY2(r.succeeded(), r.stdErr.constData());
}

void PivTest::init()
{
    // The bridge's private folder lands in a temporary folder of this test alone.
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
    // From here on the bridge, and privateDir(), resolve temporary paths inside this test's
    // folder.
    tmpEnv = std::make_unique<ScopedEnv>("TMPDIR", QFile::encodeName(tmp->path()));
    // Requires Qt to actually pick up the new TMPDIR in the folder's canonical form; otherwise
    // privateDir() would name a different place from the bridge's.
    QCOMPARE(QDir::tempPath(), QDir(tmp->path()).canonicalPath());
}

void PivTest::cleanup()
{
    // TMPDIR is reset before the folder it names is deleted.
    tmpEnv.reset();
    tmp.reset();
}

QString PivTest::privateDir() const
{
    // The name depends only on the temp path and the process id. For example, TMPDIR /tmp/x and
    // pid 4242 give /tmp/x/tessaril-4242, which is why tests can create or plant it in advance.
    return QDir::tempPath() + QStringLiteral("/tessaril-") + QString::number(QCoreApplication::applicationPid());
}

QString PivTest::invoke(YkmanBridge& bridge, Op op, const QString& slot, const QString& serial,
                        const QString& newKey, bool protect)
{
    // Maps a bool result to the same kind of string the text-returning operations give, so rows
    // can use startsWith on both.
    const auto verdict = [](bool ok) { return ok ? QStringLiteral("true") : QStringLiteral("false"); };
    switch (op) {
    case ChangePin: return verdict(bridge.changePin(kPin, kNewPin, serial));
    case ChangePuk: return verdict(bridge.changePuk(kPuk, kNewPuk, serial));
    // An empty newKey makes the bridge ask the tool to generate the new key (the "--generate"
    // rows); protect adds "--protect" and hands the PIN over.
    case ChangeMgmtKey:
        // A protected key is stored behind the PIN: the tool asks for it.
        return verdict(bridge.changeMgmtKey(kMgmtKey, newKey, QStringLiteral("AES192"), protect, serial,
                                            protect ? kPin : QString()));
    case ResetPiv: return verdict(bridge.resetPiv(serial));
    // These return the produced file's text, which begins with its PEM header, or an empty string
    // on failure.
    case GenerateKey: return bridge.generateKey(slot, QStringLiteral("ECCP256"), kPin, serial);
    case GenerateCsr: return bridge.generateCsr(slot, QStringLiteral("CN=Ostrevan Test,O=Ostrevan"), kPin, serial);
    case AttestSlot: return bridge.attestSlot(slot, serial);
    case ExportIntermediateCa: return bridge.exportIntermediateCa(serial);
    case ImportCertificate: return verdict(bridge.importCertificate(slot, certPath, kPin, serial));
    case ExportCertificate: return bridge.exportCertificate(slot, serial);
    }
    // Reached only for an int that is not an Op; the empty string then fails every startsWith
    // check except an empty expectation.
    return {};
}

void PivTest::toolLookupAndVersion()
{
    // The scripted tool answers "--version" with a fixed banner; neither the lookup nor the
    // version query emits any log line.
    FakeTools fakes;
    fakes.install(kTool, kTool);
    YkmanBridge bridge;
    BridgeLog log(bridge);
    QVERIFY(bridge.isAvailable());
    QCOMPARE(bridge.version(), QStringLiteral("YubiKey Manager (ykman) version: 5.4.0"));
    QCOMPARE(fakes.arguments(kTool), QStringList{"--version"});
    QVERIFY(log.lines.isEmpty());

    // Asked afresh: the tool going away after start-up is noticed.
    QVERIFY(QFile::remove(fakes.binDir() + QStringLiteral("/ykman")));
    QVERIFY(!bridge.isAvailable());
    QCOMPARE(bridge.version(), QString());
}

void PivTest::missingToolIsAFailedRun()
{
    // Nothing is installed here, so no ykman can be found on the path.
    FakeTools fakes(false);
    YkmanBridge bridge;
    BridgeLog log(bridge);
    QVERIFY(!bridge.isAvailable());
    QCOMPARE(bridge.version(), QString());

    // A run whose program cannot start still returns a result: a nonzero exit code, empty output,
    // a summary line and an error line.
    const YkmanBridge::CmdResult r = bridge.run({"piv", "info"}, {}, 2000);
    QVERIFY(r.exitCode != 0);
    QCOMPARE(r.stdOut, QString());
    QCOMPARE(log.lines.size(), 2);
    // The summary line has the same "[ykman args] exit=N" form whether or not the program ever
    // started.
    QCOMPARE(log.lines.at(0), QStringLiteral("out: [ykman piv info] exit=%1").arg(r.exitCode));
    QVERIFY2(log.lines.at(1).startsWith(QStringLiteral("err: ykman failed to start")), qPrintable(log.lines.at(1)));

    // With no tool, the state reports it unavailable, keeps -1 for unknown retry counts, lists no
    // slots and carries the start failure as its error text.
    const PivDeviceState state = bridge.queryState({});
    QVERIFY(!state.toolAvailable);
    QVERIFY(state.errorText.contains(QStringLiteral("failed to start")));
    QCOMPARE(state.pinRetries, -1);
    QVERIFY(state.slotList.isEmpty());
    QVERIFY(!bridge.resetPiv({}));
}

// Values after "--pin", "--new-pin", "--puk", "--new-puk", "--management-key" and
// "--new-management-key" become "****". A flag with no value after it is logged as written. A
// value that itself looks like an option is still masked. Percent signs are copied literally
// rather than treated as argument placeholders.
void PivTest::logLineMasksSecrets_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("logged");

    QTest::newRow("PIN and new PIN")
        << QStringList{"piv", "access", "change-pin", "--pin", kPin, "--new-pin", kNewPin}
        << "[ykman piv access change-pin --pin **** --new-pin ****] exit=0";
    QTest::newRow("PUK and new PUK")
        << QStringList{"--device", "31415926", "piv", "access", "change-puk", "--puk", kPuk, "--new-puk", kNewPuk}
        << "[ykman --device 31415926 piv access change-puk --puk **** --new-puk ****] exit=0";
    QTest::newRow("management keys")
        << QStringList{"piv", "access", "change-management-key", "--management-key", kMgmtKey,
                       "--algorithm", "AES192", "--new-management-key", kNewMgmtKey, "--pin", kPin, "--protect"}
        << "[ykman piv access change-management-key --management-key **** --algorithm AES192 "
           "--new-management-key **** --pin **** --protect] exit=0";
    QTest::newRow("option in last position")
        << QStringList{"piv", "access", "change-pin", "--pin"}
        << "[ykman piv access change-pin --pin] exit=1";
    QTest::newRow("secret that looks like an option")
        << QStringList{"piv", "certificates", "import", "--pin", "--pin", "9a", "x.pem"}
        << "[ykman piv certificates import --pin **** 9a x.pem] exit=2";
    QTest::newRow("percent signs kept as written")
        << QStringList{"piv", "certificates", "request", "--subject", "CN=100%2 %1", "9a"}
        << "[ykman piv certificates request --subject CN=100%2 %1 9a] exit=2";
}

void PivTest::logLineMasksSecrets()
{
    QFETCH(QStringList, args);
    QFETCH(QString, logged);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    YkmanBridge bridge;
    BridgeLog log(bridge);

    // Masking applies to the log alone: the tool must still receive the arguments unchanged, as
    // the last comparison checks.
    bridge.run(args, {}, 10000);
    QVERIFY(!log.lines.isEmpty());
    QCOMPARE(log.lines.first(), QStringLiteral("out: ") + logged);
    QCOMPARE(fakes.arguments(kTool), args);
}

// The error line is emitted only when the exit code is nonzero and standard error has text, and
// that text is trimmed: "  Error: No YubiKey detected!\n" is logged as "Error: No YubiKey
// detected!". A warning on success adds no line.
void PivTest::errorLineOnlyForFailureWithText_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("failure with text")
        << 1 << QByteArray("  Error: No YubiKey detected!\n")
        << QStringList{"out: [ykman piv reset --force] exit=1", "err: Error: No YubiKey detected!"};
    QTest::newRow("failure without text")
        << 1 << QByteArray() << QStringList{"out: [ykman piv reset --force] exit=1"};
    QTest::newRow("success with a warning")
        << 0 << QByteArray("WARNING: deprecated\n") << QStringList{"out: [ykman piv reset --force] exit=0"};
}

void PivTest::errorLineOnlyForFailureWithText()
{
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QFETCH(QStringList, expected);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    // Arguments here are standard output, exit code and standard error of the canned reply.
    fakes.answer(kTool, "output\n", exitCode, err);
    YkmanBridge bridge;
    BridgeLog log(bridge);

    const YkmanBridge::CmdResult r = bridge.run({"piv", "reset", "--force"}, {}, 10000);
    QCOMPARE(r.exitCode, exitCode);
    // The result keeps both streams untouched; only the log line is trimmed.
    QCOMPARE(r.stdOut, QStringLiteral("output\n"));
    QCOMPARE(r.stdErr, QString::fromUtf8(err));
    QCOMPARE(log.lines, expected);
}

void PivTest::hungToolFailsAndPromptEndsAtOnce()
{
    FakeTools fakes;
    fakes.install(kTool, kTool);
    YkmanBridge bridge;
    BridgeLog log(bridge);

    // A tool that prompts meets the end of its input and gives up at once
    // instead of holding the window for the whole wait. Without "--force" the
    // stand-in asks for confirmation.
    // It ends on its own with the tool's own failure, not the runner's -1.
    const YkmanBridge::CmdResult prompted = bridge.run({"piv", "reset"}, {}, 60000);
    QCOMPARE(prompted.exitCode, 1);
    // The bridge wrote nothing to standard input for this run, so the tool's confirmation prompt
    // met end of input straight away.
    QCOMPARE(fakes.standardInput(kTool), QByteArray());

    // A tool still running when the wait ends has not succeeded.
    log.lines.clear();
    // The tool now sleeps 60 seconds, far beyond the 300 ms wait that resetPiv reads from
    // operationTimeoutMs.
    fakes.setSleep(kTool, 60);
    bridge.operationTimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!bridge.resetPiv({}));
    // Not waited out: far less than the tool's sleep, however busy the machine.
    QVERIFY(clock.elapsed() < 30000);
    QCOMPARE(log.lines.size(), 2);
    QVERIFY(log.lines.at(0).startsWith(QStringLiteral("out: [ykman piv reset --force] exit=")));
    QVERIFY(!log.lines.at(0).endsWith(QStringLiteral("exit=0")));
    // The timeout message names the wait in milliseconds and follows the summary line.
    QCOMPARE(log.lines.at(1), QStringLiteral("err: ykman timed out after 300 ms"));

    // queryState uses the same short wait, so it times out too and carries the message, without
    // the "err: " prefix, as its error text.
    const PivDeviceState state = bridge.queryState({});
    QCOMPARE(state.pinRetries, -1);
    QCOMPARE(state.errorText, QStringLiteral("ykman timed out after 300 ms"));
}

void PivTest::queryStateParsesCounters_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("pinRetries");
    QTest::addColumn<int>("pukRetries");
    QTest::addColumn<bool>("pinBlocked");
    QTest::addColumn<bool>("pukBlocked");
    QTest::addColumn<QString>("errorText");

    // Rows trace the counter rules. A count of 0 marks that secret as blocked. Text that is not a
    // number reads as 0 and blocked. A later line overrides an earlier one, whatever the spacing
    // or line ending. A missing line leaves -1, and output from a failed run is ignored, with the
    // trimmed error becoming errorText.
    QTest::newRow("counts, PUK blocked") << QByteArray("PIN retries: 3\nPUK retries: 0\n") << 0
                                         << 3 << 0 << false << true << QString();
    QTest::newRow("not a number reads as blocked") << QByteArray("PIN retries: unknown\n") << 0
                                                   << 0 << -1 << true << false << QString();
    QTest::newRow("later line wins, odd spacing") << QByteArray("PIN retries: 3\n  PIN retries :\t1 \r\n") << 0
                                                  << 1 << -1 << false << false << QString();
    QTest::newRow("no counter lines") << QByteArray("PIV version: 5.4.3\n") << 0
                                      << -1 << -1 << false << false << QString();
    QTest::newRow("failed run is not parsed") << QByteArray("PIN retries: 0\n") << 1
                                              << -1 << -1 << false << false << "Error: No YubiKey detected!";
}

void PivTest::queryStateParsesCounters()
{
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);
    QFETCH(int, pinRetries);
    QFETCH(int, pukRetries);
    QFETCH(bool, pinBlocked);
    QFETCH(bool, pukBlocked);
    QFETCH(QString, errorText);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    // The trailing 1 applies this reply only to the first call; the second call, "piv info", gets
    // the tool's normal listing, which has two slots.
    fakes.answer(kTool, out, exitCode, exitCode ? "Error: No YubiKey detected!\n" : "", 1);
    YkmanBridge bridge;

    const PivDeviceState state = bridge.queryState(QStringLiteral("31415926"));
    QCOMPARE(state.pinRetries, pinRetries);
    QCOMPARE(state.pukRetries, pukRetries);
    QCOMPARE(state.pinBlocked, pinBlocked);
    QCOMPARE(state.pukBlocked, pukBlocked);
    QCOMPARE(state.errorText, errorText);
    QVERIFY(state.toolAvailable);
    // The slots are listed whatever became of the counters.
    QCOMPARE(state.slotList.size(), 2);
    QCOMPARE(fakes.callCount(kTool), 2);
    // Calls are counted from 1: the retries query comes first and the info query second, each
    // prefixed by "--device" and the serial.
    QCOMPARE(fakes.arguments(kTool, 1), (QStringList{"--device", "31415926", "piv", "access", "retries"}));
    QCOMPARE(fakes.arguments(kTool, 2), (QStringList{"--device", "31415926", "piv", "info"}));
}

void PivTest::listSlotsParsesInfo_data()
{
    // A true value leaves the tool's normal "piv info" output, which lists two slots, in place of
    // a canned reply.
    QTest::addColumn<bool>("canned");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the tool's layout") << true << QByteArray() << 0
        << "9a|ECCP256|CN=Ostrevan Test,O=Ostrevan|CN=Ostrevan Test,O=Ostrevan|2024-03-01 08:15:30|2026-03-01 08:15:30|key;"
           "9c|RSA2048|CN=Signing|CN=Ostrevan CA|2024-01-01 00:00:00|2025-12-31 23:59:59|key";
    // A slot block with no Algorithm line is left out; every slot that is kept reports "key".
    QTest::newRow("slot without a key is dropped")
        << false << QByteArray("Slot 9d:\n\tSubject DN:\tCN=Orphan\nSlot 9e:\n\tAlgorithm:\tECCP384\n") << 0
        << "9e|ECCP384|||||key";
    // Lines before the first "Slot" header are ignored, and slot ids are lowercased ("9A" becomes
    // "9a").
    QTest::newRow("lines before the first header")
        << false << QByteArray("Algorithm:\tRSA2048\nSubject DN:\tCN=Stray\nSlot 9A:\n\tAlgorithm:\tECCP256\n") << 0
        << "9a|ECCP256|||||key";
    // The short labels "Subject" and "Issuer" are accepted, CRLF endings are stripped, and only
    // the first colon splits label from value, so "CN=a:b" survives.
    QTest::newRow("short labels, CRLF, colons in values")
        << false << QByteArray("Slot 82:\r\n  Algorithm: RSA1024\r\n  Subject: CN=a:b\r\n  Issuer: CN=c\r\n"
                               "  Not before: 2024-01-01 00:00:00\r\n") << 0
        << "82|RSA1024|CN=a:b|CN=c|2024-01-01 00:00:00||key";
    // Everything after "Slot " up to the colon is kept as the slot id, lowercased: "9C
    // (SIGNATURE)" becomes "9c (signature)".
    QTest::newRow("header naming the slot")
        << false << QByteArray("Slot 9C (SIGNATURE):\n  Algorithm: ECCP256\n") << 0
        << "9c (signature)|ECCP256|||||key";
    // A "Slots:" line without an id ends the previous block, and the Algorithm line under it
    // belongs to no slot.
    QTest::newRow("header without a slot id hides its block")
        << false << QByteArray("Slot 9a:\n\tAlgorithm:\tX\nSlots:\n\tAlgorithm:\tY\nSlot 9c:\n\tAlgorithm:\tZ\n") << 0
        << "9a|X|||||key;9c|Z|||||key";
    QTest::newRow("failed run") << false << QByteArray("Slot 9a:\n\tAlgorithm:\tECCP256\n") << 1 << QString();
}

void PivTest::listSlotsParsesInfo()
{
    QFETCH(bool, canned);
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    if (!canned)
        fakes.answer(kTool, out, exitCode);
    YkmanBridge bridge;

    QCOMPARE(slotsText(bridge.listSlots({})), expected);
    // With an empty serial, no "--device" option is passed.
    QCOMPARE(fakes.arguments(kTool), (QStringList{"piv", "info"}));
}

// The result column holds "true" or the first line of the returned file, and each row is added
// twice: once without a serial and once with "--device 31415926" prefixed to every expected call.
// The "<dir>" and "<cert>" placeholders are replaced only when the test runs, because privateDir()
// depends on the TMPDIR that init() sets after this data function.
void PivTest::operationsCommandLines_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("newKey");
    QTest::addColumn<bool>("protect");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("result");   // "true", or the first line of the file handed back

    struct Row {
        const char* name;
        Op op;
        QString slot, newKey;
        bool protect;
        QStringList calls;
        QString result;
    };
    const QString pub = QStringLiteral("-----BEGIN PUBLIC KEY-----");
    const QString cert = QStringLiteral("-----BEGIN CERTIFICATE-----");
    const QList<Row> rows{
        {"changePin", ChangePin, {}, {}, false, {"piv access change-pin"}, "true"},
        {"changePuk", ChangePuk, {}, {}, false,
         {"piv access change-puk --puk " + kPuk + " --new-puk " + kNewPuk}, "true"},
        {"changeMgmtKey generated, protected", ChangeMgmtKey, {}, {}, true,
         {"piv access change-management-key --management-key " + kMgmtKey + " --algorithm AES192 --generate --protect"},
         "true"},
        {"changeMgmtKey given", ChangeMgmtKey, {}, kNewMgmtKey, false,
         {"piv access change-management-key --management-key " + kMgmtKey + " --algorithm AES192 --new-management-key "
          + kNewMgmtKey},
         "true"},
        {"resetPiv", ResetPiv, {}, {}, false, {"piv reset --force"}, "true"},
        {"generateKey, slot as given", GenerateKey, "9A", {}, false,
         {"piv keys generate --algorithm ECCP256 --pin " + kPin + " 9A <dir>/pubkey.pem"}, pub},
        {"generateCsr", GenerateCsr, "9c", {}, false,
         {"piv keys export 9c <dir>/csr-pubkey.pem",
          "piv certificates request --pin " + kPin + " --subject CN=Ostrevan Test,O=Ostrevan 9c "
          "<dir>/csr-pubkey.pem <dir>/request.csr"},
         "-----BEGIN CERTIFICATE REQUEST-----"},
        {"attestSlot", AttestSlot, "9d", {}, false, {"piv keys attest 9d <dir>/attest.pem"}, cert},
        {"exportIntermediateCa", ExportIntermediateCa, {}, {}, false,
         {"piv certificates export f9 <dir>/intermediate-ca.pem"}, cert},
        {"importCertificate", ImportCertificate, "9a", {}, false,
         {"piv certificates import --pin " + kPin + " 9a <cert>"}, "true"},
        {"exportCertificate", ExportCertificate, "9e", {}, false,
         {"piv certificates export 9e <dir>/export-cert.pem"}, cert},
    };
    for (const QString& serial : {QString(), QStringLiteral("31415926")}) {
        for (const Row& row : rows) {
            QStringList calls;
            for (const QString& call : row.calls)
                calls << (serial.isEmpty() ? call : QStringLiteral("--device ") + serial + QLatin1Char(' ') + call);
            QTest::addRow("%s%s", row.name, serial.isEmpty() ? "" : ", with serial")
                << int(row.op) << row.slot << row.newKey << row.protect << calls << row.result;
        }
    }
}

void PivTest::operationsCommandLines()
{
    QFETCH(int, op);
    QFETCH(QString, slot);
    QFETCH(QString, newKey);
    QFETCH(bool, protect);
    QFETCH(QStringList, calls);
    QFETCH(QString, result);
    // Recovers the serial from the expected command line: "--device 31415926 piv ..." gives field
    // 1, "31415926"; rows without the prefix use an empty serial.
    const QString serial = calls.first().startsWith(QStringLiteral("--device"))
        ? calls.first().section(QLatin1Char(' '), 1, 1) : QString();
    FakeTools fakes;
    fakes.install(kTool, kTool);
    YkmanBridge bridge;
    BridgeLog log(bridge);

    const QString got = invoke(bridge, Op(op), slot, serial, newKey, protect);
    // On a mismatch, the bridge's log lines are printed to show what the tool reported.
    QVERIFY2(got.startsWith(result), qPrintable(log.lines.join(QLatin1Char('\n'))));

    QStringList ran;
    // Joins each recorded call's arguments with spaces so they compare directly with the expected
    // strings.
    for (int call = 1; call <= fakes.callCount(kTool); ++call)
        ran << fakes.arguments(kTool, call).join(QLatin1Char(' '));
    calls.replaceInStrings(QStringLiteral("<dir>"), privateDir());
    calls.replaceInStrings(QStringLiteral("<cert>"), certPath);
    QCOMPARE(ran, calls);
    if (op == ChangePin)
        QCOMPARE(fakes.standardInput(kTool, 1), (kPin + "\n" + kNewPin + "\n" + kNewPin + "\n\n").toUtf8());
    if (op == ChangeMgmtKey)
        QCOMPARE(fakes.standardInput(kTool, 1), protect ? (kPin + "\n").toUtf8() : QByteArray());

    // One summary line per run and no secret in any line.
    QCOMPARE(log.lines.size(), calls.size());
    const QString logged = log.lines.join(QLatin1Char('\n'));
    // Every secret is checked, including those the operation did not use, across all lines of the
    // log.
    for (const QString& secret : {kPin, kNewPin, kPuk, kNewPuk, kMgmtKey, kNewMgmtKey})
        QVERIFY2(!logged.contains(secret), qPrintable(logged));
}

void PivTest::changePinFallsBackOnlyAfterUsageError_data()
{
    // A value of -1 keeps the tool's normal behaviour for the first call; 0 or more gives that
    // call a canned exit code with a usage error message.
    QTest::addColumn<int>("firstExit");   // -1: the stand-in token answers itself
    QTest::addColumn<QString>("currentPin");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("summaries");

    const QString first = QStringLiteral("[ykman piv access change-pin] exit=%1");
    const QString fallback = QStringLiteral("[ykman piv access change-pin --pin **** --new-pin ****] exit=%1");
    QTest::newRow("PINs from input") << -1 << kPin << true << QStringList{first.arg(0)};
    // Exit code 2 is taken as a usage error, and only that makes the bridge retry with the PINs as
    // options.
    QTest::newRow("usage error, fallback succeeds") << 2 << kPin << true
                                                    << QStringList{first.arg(2), fallback.arg(0)};
    // The retry runs and fails with the wrong PIN, so the result is false after two summaries.
    QTest::newRow("usage error, fallback fails") << 2 << QStringLiteral("000000") << false
                                                 << QStringList{first.arg(2), fallback.arg(1)};
    // A wrong PIN has cost a retry already; a second try would cost another.
    QTest::newRow("wrong PIN, no second try") << -1 << QStringLiteral("000000") << false
                                              << QStringList{first.arg(1)};
}

void PivTest::changePinFallsBackOnlyAfterUsageError()
{
    QFETCH(int, firstExit);
    QFETCH(QString, currentPin);
    QFETCH(bool, ok);
    QFETCH(QStringList, summaries);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    if (firstExit >= 0)
        fakes.answer(kTool, {}, firstExit, "Error: Got unexpected extra argument\n", 1);
    YkmanBridge bridge;
    // Only summary lines are collected; error lines go to commandError and are not counted here.
    QSignalSpy outputs(&bridge, &YkmanBridge::commandOutput);

    QCOMPARE(bridge.changePin(currentPin, kNewPin, {}), ok);
    QStringList logged;
    for (const QList<QVariant>& emitted : outputs)
        logged << emitted.at(0).toString();
    QCOMPARE(logged, summaries);
    // The new PIN twice: ykman asks for it again to confirm it.
    QCOMPARE(fakes.standardInput(kTool, 1), (currentPin + "\n" + kNewPin + "\n" + kNewPin + "\n\n").toUtf8());
    // On the retry the tool receives the PINs in clear as arguments, even though the summary shows
    // them masked.
    if (summaries.size() == 2) {
        QCOMPARE(fakes.arguments(kTool, 2),
                 (QStringList{"piv", "access", "change-pin", "--pin", currentPin, "--new-pin", kNewPin}));
    }
}

void PivTest::generateKeyRefusesOtherSlots_data()
{
    QTest::addColumn<QString>("slot");
    // "87", "9b" and the empty string are all refused.
    QTest::newRow("retired slot") << "87";
    QTest::newRow("no such slot") << "9b";
    QTest::newRow("empty") << "";
}

void PivTest::generateKeyRefusesOtherSlots()
{
    QFETCH(QString, slot);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    YkmanBridge bridge;
    BridgeLog log(bridge);

    // A refused slot never reaches the tool and yields one error line naming the slot as given, so
    // the empty slot gives "Invalid PIV slot: ".
    QCOMPARE(bridge.generateKey(slot, QStringLiteral("ECCP256"), kPin, {}), QString());
    QCOMPARE(fakes.callCount(kTool), 0);
    QCOMPARE(log.lines, QStringList{"err: Invalid PIV slot: " + slot});
}

// Covers each operation that returns a file's content, once succeeding and once failing after the
// tool has written its file.
void PivTest::resultFilesNeverOutliveTheOperation_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<bool>("fails");

    const QList<QPair<Op, const char*>> ops{
        {GenerateKey, "generateKey"}, {GenerateCsr, "generateCsr"}, {AttestSlot, "attestSlot"},
        {ExportIntermediateCa, "exportIntermediateCa"}, {ExportCertificate, "exportCertificate"}};
    for (const auto& [op, name] : ops) {
        QTest::addRow("%s succeeds", name) << int(op) << false;
        QTest::addRow("%s fails", name) << int(op) << true;
    }
}

void PivTest::resultFilesNeverOutliveTheOperation()
{
    QFETCH(int, op);
    QFETCH(bool, fails);
    FakeTools fakes;
    fakes.install(kTool, kTool);
    // The folder's mode as the tool finds it when it writes its file.
    QString hook = QStringLiteral("stat -c %a \"$(dirname \"${@: -1}\")\" > \"$FAKE_STATE/dirmode\"; ");
    // The tool may write its file and then fail: nothing of it may be used or left.
    if (fails)
        hook += QStringLiteral("REPLY_CODE=1; REPLY_ERR='Error: lost the token'");
    fakes.setHook(kTool, hook);
    // Someone widened the folder since the last operation.
    QVERIFY(QDir().mkpath(privateDir()));
    // 0x7777 sets every owner, user, group and other flag, which is mode 777 on disk.
    QVERIFY(QFile::setPermissions(privateDir(), QFileDevice::Permissions(0x7777)));

    YkmanBridge bridge;
    const QString got = invoke(bridge, Op(op), QStringLiteral("9a"), {});
    // A failure yields an empty string; a success yields non-empty text.
    QCOMPARE(got.isEmpty(), fails);
    QFile dirMode(fakes.stateDir() + QStringLiteral("/dirmode"));
    QVERIFY(dirMode.open(QIODevice::ReadOnly));
    // "700" means the bridge had narrowed the folder to its owner before the tool wrote into it.
    QCOMPARE(dirMode.readAll().trimmed(), QByteArray("700"));
    // Neither the files nor the folder outlive the operation.
    QVERIFY(!QFileInfo::exists(privateDir()));
}

void PivTest::csrIgnoresStalePublicKey()
{
    // A public key left behind by an earlier request must not be signed into
    // this one when exporting this slot's key fails.
    QVERIFY(QDir().mkpath(privateDir()));
    // Any PEM text serves as the leftover file; the certificate made in initTestCase is reused for
    // it.
    QVERIFY(QFile::copy(certPath, privateDir() + QStringLiteral("/csr-pubkey.pem")));
    FakeTools fakes;
    fakes.install(kTool, kTool);
    // Only the first call, the public-key export, fails.
    fakes.answer(kTool, {}, 1, "Error: No key in slot 9d\n", 1);
    YkmanBridge bridge;

    QCOMPARE(bridge.generateCsr(QStringLiteral("9d"), QStringLiteral("CN=Stale"), kPin, {}), QString());
    // Two runs are recorded even though the export failed, yet no request comes back.
    QCOMPARE(fakes.callCount(kTool), 2);
    // The folder ends empty, with the leftover file gone as well, or else absent; an absent folder
    // also lists as empty.
    QCOMPARE(QDir(privateDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void PivTest::plantedFolderIsRefused()
{
    // The folder's name is predictable: one planted under it (here a link to
    // somewhere else) must not receive the token's files.
    QTemporaryDir elsewhere;
    // The private folder's path is occupied by a symbolic link to another folder before the bridge
    // runs.
    QVERIFY(QFile::link(elsewhere.path(), privateDir()));
    FakeTools fakes;
    fakes.install(kTool, kTool);
    YkmanBridge bridge;
    BridgeLog log(bridge);

    // The bridge refuses before running the tool and reports the reason in a single error line.
    QCOMPARE(bridge.exportCertificate(QStringLiteral("9a"), {}), QString());
    QCOMPARE(fakes.callCount(kTool), 0);
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(log.lines.first().startsWith(QStringLiteral("err: Cannot use the private temporary folder")));
    // The link's target receives nothing.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The moc include after this line is needed because PivTest declares Q_OBJECT in this source file
// rather than in a header.
OT_TEST_MAIN(PivTest)
#include "tst_piv.moc"
