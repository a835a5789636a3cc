// Certificate parsing and chain building: a real chain made by openssl, the
// issuing certificate fetched over HTTP from a server on 127.0.0.1.
#include "signing/ChainBuilder.h"

#include "core/LogView.h"
#include "core/PrivateFiles.h"

#include "FakeTools.h"
#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "TestPki.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <cstring>

#include <time.h>

// Checks ChainBuilder against real certificates from TestPki and a local HTTP server. One server
// and one PKI are shared by all tests and set up in initTestCase.
class ChainTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aiaUrl_data();
    void aiaUrl();
    void fetchIntermediate_data();
    void fetchIntermediate();
    void fetchReportsAnUnwritableDestination();
    void buildChainWritesLeafNewlineIntermediate();
    void chainIsWrittenOnlyWhenItChains_data();
    void chainIsWrittenOnlyWhenItChains();
    void lineBreakInTheAddressStaysInItsLine();
    void failedBuildKeepsExistingChain_data();
    void failedBuildKeepsExistingChain();
    void verifyChainFollowsTrustStore_data();
    void verifyChainFollowsTrustStore();
    void parseLeaf();
    void parseNonCertificateGivesDefaultRecord();
    void expiry_data();
    void expiry();
    void validityIsDecidedOnTheInstant_data();
    void validityIsDecidedOnTheInstant();
    void loopbackServerRecordsAndAnswers();
    void extendedKeyUsageOnlyFromTheExtension_data();
    void extendedKeyUsageOnlyFromTheExtension();
    void commentPosingAsExtensionsIsNotRead();
    void chainFromABundleHoldsNoKey_data();
    void chainFromABundleHoldsNoKey();

private:
    // Started and routed once in initTestCase. Its URLs are baked into the signer's AIA extension,
    // so it must be listening before that certificate is issued.
    LoopbackHttpServer server;
    std::unique_ptr<TestPki> pki;
    // A signer under the test intermediate whose Authority Information
    // Access names the server's copy of the intermediate.
    TestPki::Issued leaf;
    // The exact bytes of the intermediate's PEM file. Every successful fetch and every built chain
    // is compared with them byte for byte.
    QByteArray intermediatePemBytes;
};

namespace {

// Collects every chainLog line the builder emits after construction, in order. Tests compare
// either the whole list or its last entry.
struct LogLines {
    explicit LogLines(ChainBuilder& builder)
    {
        QObject::connect(&builder, &ChainBuilder::chainLog,
                         [this](const QString& line) { lines << line; });
    }
    QStringList lines;
};

// The signer's fixed fields.
const QString leafSerial = QStringLiteral("0A1B2C3D");
// Fixed validity bounds, so parseLeaf can compare printed times and a serial. notAfter is far
// enough ahead that the signer stays valid.
const QDateTime leafNotBefore(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
const QDateTime leafNotAfter(QDate(2048, 6, 15), QTime(12, 0), Qt::UTC);

} // namespace

void ChainTest::initTestCase()
{
    // Listening first gives url() a real port before the AIA extension is written.
    QVERIFY(server.listen());
    pki = std::make_unique<TestPki>();
    QVERIFY2(pki->isValid(), qPrintable(pki->errorString()));
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Leaf Signer/O=Acme, Inc.");
    // The signer's AIA names the server's DER copy of the intermediate. It also carries two EKU
    // purposes, which parseLeaf expects in this order.
    spec.extensions = QStringLiteral("basicConstraints = critical, CA:FALSE\n"
                                     "keyUsage = critical, digitalSignature\n"
                                     "extendedKeyUsage = codeSigning, emailProtection\n"
                                     "authorityInfoAccess = caIssuers;URI:%1\n")
                          .arg(server.url(QStringLiteral("/intermediate.der")));
    spec.notBefore = leafNotBefore;
    spec.notAfter = leafNotAfter;
    spec.serial = leafSerial;
    leaf = pki->issue(QStringLiteral("signer"), spec, pki->intermediate());
    QVERIFY2(!leaf.isNull(), qPrintable(pki->errorString()));

    intermediatePemBytes = readFile(pki->intermediate().certPath);
    QVERIFY(intermediatePemBytes.startsWith("-----BEGIN CERTIFICATE-----"));
    const QString derPath = pki->path() + QStringLiteral("/intermediate.der");
    // Converts the intermediate to DER for the binary route. The first-byte check shows the
    // conversion produced binary DER rather than PEM text.
    QVERIFY2(pki->toDer(pki->intermediate().certPath, derPath), qPrintable(pki->errorString()));
    const QByteArray der = readFile(derPath);
    QCOMPARE(der.at(0), char(0x30));

    // Served with a certificate content type. The "DER converted" row expects it turned back into
    // the exact PEM file.
    server.route("GET", QStringLiteral("/intermediate.der"), 200, der,
                 {{"Content-Type", "application/pkix-cert"}});
    // Text ahead of the header is legal PEM; a converting implementation would drop it.
    server.route("GET", QStringLiteral("/intermediate.pem"), 200,
                 "Issuer: Test Intermediate\r\n" + intermediatePemBytes);
    // A 200 reply with an HTML body, which has to be refused as not a certificate.
    server.route("GET", QStringLiteral("/error.html"), 200,
                 "<html><body>Internal error, try later</body></html>\n",
                 {{"Content-Type", "text/html"}});
    server.route("GET", QStringLiteral("/empty"), 200, {});
    // A private key served beside the certificate: only the certificate is kept.
    server.route("GET", QStringLiteral("/key-and-cert.pem"), 200,
                 readFile(leaf.keyPath) + "junk between\n" + intermediatePemBytes);
    // An error page that quotes a certificate header among its text.
    server.route("GET", QStringLiteral("/quoted.html"), 200,
                 "<html><pre>\n-----BEGIN CERTIFICATE-----\nnot base64 at all &amp; more\n"
                 "-----END CERTIFICATE-----\n</pre></html>\n");
    // The intermediate followed by 1 MiB of padding, so the body is over the size limit even
    // though it starts with a valid certificate.
    server.route("GET", QStringLiteral("/huge.pem"), 200,
                 intermediatePemBytes + QByteArray(1024 * 1024, '#'));
    // Its first character, '0', is the same byte the DER file starts with, so a first-byte test
    // alone would take this text for DER.
    server.route("GET", QStringLiteral("/zero.txt"), 200, "0 certificates matched\n");
    // Sends the DER body but never ends the response, so only the transfer time-out can end the
    // fetch.
    LoopbackHttpServer::Response stall;
    stall.body = der;
    stall.neverComplete = true;
    server.route("GET", QStringLiteral("/stall"), stall);
}

void ChainTest::aiaUrl_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("url");

    // Each row is a certificate path and the caIssuers URL extractAiaUrl should return, empty when
    // there is none.
    QTest::newRow("leaf with AIA") << leaf.certPath << server.url(QStringLiteral("/intermediate.der"));
    QTest::newRow("root without AIA") << pki->root().certPath << QString();
    // A file that does not exist gives an empty URL, not an error return.
    QTest::newRow("missing file") << pki->path() + QStringLiteral("/absent.pem") << QString();
    // The first CA Issuers entry names no address; the search goes on to the URI.
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Mixed");
    // The AIA lists an email-form caIssuers entry, then an OCSP URI, then a caIssuers URI. Only
    // the last one is the answer.
    spec.extensions = TestPki::codeSigningExtensions
        + QStringLiteral("authorityInfoAccess = caIssuers;email:ca@example.test, "
                         "OCSP;URI:http://127.0.0.1:9/ocsp, caIssuers;URI:http://127.0.0.1:9/ca.cer\n");
    // Reuses the signer's key; only the certificate fields differ between rows.
    spec.keyPath = leaf.keyPath;
    const TestPki::Issued mixed = pki->issue(QStringLiteral("mixed-aia"), spec, pki->intermediate());
    QVERIFY2(!mixed.isNull(), qPrintable(pki->errorString()));
    QTest::newRow("address after a non-URI issuer") << mixed.certPath << QStringLiteral("http://127.0.0.1:9/ca.cer");

    // A subject that reads like the extension comes before the extensions;
    // only the real one counts.
    TestPki::Spec crafted;
    // Slashes inside a value are escaped in openssl's subject syntax.
    // openssl takes no common name over 64 characters: the address is short
    // whatever the temporary folder is called.
    crafted.subject = QStringLiteral("/O=Extended Key Usage/CN=CA Issuers - URI:file:\\/\\/\\/k.pem");
    crafted.extensions = TestPki::codeSigningExtensions
        + QStringLiteral("authorityInfoAccess = caIssuers;URI:%1\n").arg(server.url("/intermediate.der"));
    crafted.keyPath = leaf.keyPath;
    const TestPki::Issued craftedLeaf = pki->issue(QStringLiteral("crafted-subject"), crafted, pki->intermediate());
    QVERIFY2(!craftedLeaf.isNull(), qPrintable(pki->errorString()));
    // The subject text looks like an AIA line pointing at a local file, but the answer is still
    // the real extension's server URL.
    QTest::newRow("subject imitating the extension") << craftedLeaf.certPath << server.url("/intermediate.der");
    // Same imitating subject without any AIA extension: the result is empty, so the subject is
    // never read as an address.
    TestPki::Spec subjectOnly = crafted;
    subjectOnly.extensions = TestPki::codeSigningExtensions;
    const TestPki::Issued noAia = pki->issue(QStringLiteral("crafted-no-aia"), subjectOnly, pki->intermediate());
    QVERIFY2(!noAia.isNull(), qPrintable(pki->errorString()));
    QTest::newRow("imitation without the extension") << noAia.certPath << QString();
}

void ChainTest::aiaUrl()
{
    QFETCH(QString, certificate);
    QFETCH(QString, url);
    ChainBuilder builder;
    LogLines log(builder);
    // Whether or not a URL is found, exactly one log line reports the outcome.
    QCOMPARE(builder.extractAiaUrl(certificate), url);
    const QString expected = url.isEmpty()
        ? QStringLiteral("No AIA CA Issuers extension found in certificate.")
        : QStringLiteral("AIA CA Issuers URL: ") + url;
    QCOMPARE(log.lines, QStringList{expected});
}

void ChainTest::fetchIntermediate_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("timeoutMs");
    // stored says how the file is expected to be written. lastLine is compared as a prefix,
    // because success lines end with the save path.
    QTest::addColumn<QString>("stored");     // "converted", "verbatim" or "" for nothing
    QTest::addColumn<QString>("lastLine");   // the start of the last log line

    const QString failed = QStringLiteral("Download failed: ");
    const QString notCertificate = QStringLiteral("Download failed: not a certificate");
    QTest::newRow("DER converted") << server.url("/intermediate.der") << 30000 << "converted"
                                   << "Intermediate CA saved (DER→PEM): ";
    QTest::newRow("PEM reduced to its certificate") << server.url("/intermediate.pem") << 30000 << "converted"
                                                    << "Intermediate CA saved (PEM): ";
    QTest::newRow("key beside the certificate") << server.url("/key-and-cert.pem") << 30000 << "converted"
                                                << "Intermediate CA saved (PEM): ";
    // A certificate header whose body is not base64 is refused like any other non-certificate.
    QTest::newRow("certificate header among junk") << server.url("/quoted.html") << 30000 << "" << notCertificate;
    QTest::newRow("over 1 MiB") << server.url("/huge.pem") << 30000 << "" << failed + "too large";
    const QString keyFile = QUrl::fromLocalFile(leaf.keyPath).toString();
    // A file URL to the signer's key is refused by its scheme, before anything is read.
    QTest::newRow("file address") << keyFile << 30000 << "" << failed + "unsupported scheme file";
    // A data URL refused by its scheme, even though it holds the real intermediate.
    QTest::newRow("data address") << QStringLiteral("data:text/plain;base64,")
                                         + QString::fromLatin1(intermediatePemBytes.toBase64())
                                  << 30000 << "" << failed + "unsupported scheme data";
    // A 404 ends in the network layer's transfer error text after "Download failed: ".
    QTest::newRow("404") << server.url("/missing") << 30000 << "" << failed + "Error transferring";
    QTest::newRow("HTML page with 200") << server.url("/error.html") << 30000 << "" << notCertificate;
    QTest::newRow("empty body") << server.url("/empty") << 30000 << "" << notCertificate;
    QTest::newRow("text starting with 0") << server.url("/zero.txt") << 30000 << "" << notCertificate;
    // With a 300 ms limit the stalled reply ends the fetch with this time-out text.
    QTest::newRow("never completes") << server.url("/stall") << 300 << ""
                                     << failed + "timed out after 300 ms";
    // A plain server behind an https address: fails, and warns about nothing.
    QString https = server.url("/intermediate.der");
    https.replace(QStringLiteral("http:"), QStringLiteral("https:"));
    QTest::newRow("https") << https << 30000 << "" << failed;
}

void ChainTest::fetchIntermediate()
{
    QFETCH(QString, url);
    QFETCH(int, timeoutMs);
    QFETCH(QString, stored);
    QFETCH(QString, lastLine);

    QTemporaryDir work;
    // The save path sits in a fresh folder, so an empty folder after a failure shows that nothing
    // was left behind.
    const QString savePath = work.filePath(QStringLiteral("leaf.pem.intermediate.pem"));
    ChainBuilder builder;
    builder.setTransferTimeoutMs(timeoutMs);
    LogLines log(builder);
    const int before = server.requestCount();

    const QString pem = builder.fetchIntermediate(url, savePath);

    // The unencrypted address is warned about first, and fetched all the same;
    // an address of any other kind is not fetched at all.
    const bool plain = url.startsWith(QLatin1String("http:"));
    QStringList opening;
    if (plain)
        opening << QStringLiteral("WARNING: Intermediate CA URL uses HTTP (not HTTPS). "
                                  "Verify downloaded certificate manually.");
    if (url.startsWith(QLatin1String("http")))
        opening << QStringLiteral("Downloading intermediate CA: ") + url;
    else
        QCOMPARE(server.requestCount(), before);
    QCOMPARE(log.lines.mid(0, opening.size()), opening);
    // Exactly one line follows the opening lines: the success or failure report.
    QCOMPARE(log.lines.size(), opening.size() + 1);
    QVERIFY2(log.lines.last().startsWith(lastLine), qPrintable(log.lines.last()));
    if (plain) {
        QCOMPARE(server.requestCount(), before + 1);
        QCOMPARE(server.requests().last().method, QByteArray("GET"));
        QCOMPARE(server.requests().last().path, QUrl(url).path());
    }
    // No .der file may be left beside the save path, whatever the fetch did.
    QVERIFY(!QFile::exists(savePath + QStringLiteral(".der")));

    // A failed fetch returns an empty string and leaves the work folder empty, with no partial or
    // temporary files.
    if (stored.isEmpty()) {
        QVERIFY(pem.isEmpty());
        QVERIFY(!QFile::exists(savePath));
        QCOMPARE(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        return;
    }
    QCOMPARE(log.lines.last(), lastLine + savePath);
    const QByteArray file = readFile(savePath);
    QCOMPARE(pem.toUtf8(), file);
    // DER, PEM with leading text and PEM beside a key all end as the same PEM bytes, saved
    // readable by the owner only.
    QCOMPARE(file, intermediatePemBytes);
    QVERIFY(PrivateFiles::isOwnerOnly(savePath));
}

void ChainTest::fetchReportsAnUnwritableDestination()
{
    QTemporaryDir work;
    // The parent folder does not exist, so writing fails with ENOENT.
    const QString savePath = work.filePath(QStringLiteral("no-such-folder/inter.pem"));
    ChainBuilder builder;
    LogLines log(builder);
    const QString line = QStringLiteral("Failed to write intermediate: ") + savePath + QStringLiteral(": ")
                         + QString::fromLocal8Bit(std::strerror(ENOENT));
    // The PEM and DER paths report the write failure with the same line, naming the path and the
    // system error text.
    QVERIFY(builder.fetchIntermediate(server.url("/intermediate.pem"), savePath).isEmpty());
    QCOMPARE(log.lines.last(), line);
    QVERIFY(builder.fetchIntermediate(server.url("/intermediate.der"), savePath).isEmpty());
    QCOMPARE(log.lines.last(), line);
}

void ChainTest::buildChainWritesLeafNewlineIntermediate()
{
    QTemporaryDir work;
    const QString out = work.filePath(QStringLiteral("leaf-fullchain.pem"));
    // An older file at the output path is overwritten.
    QVERIFY(writeFile(out, "an older chain\n"));
    ChainBuilder builder;
    LogLines log(builder);
    QVERIFY(builder.buildChain(leaf.certPath, pki->intermediate().certPath, out));
    // The leaf already ends in a newline; one more is added regardless.
    QCOMPARE(readFile(out), readFile(leaf.certPath) + '\n' + intermediatePemBytes);
    QCOMPARE(log.lines, QStringList{QStringLiteral("Full chain written: ") + out});
}

void ChainTest::chainIsWrittenOnlyWhenItChains_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("refusal");   // empty: the chain is written
    // Each row serves one body. An empty refusal means the chain is written; otherwise the refusal
    // line must start with that text.
    const QByteArray intermediate = readFile(pki->intermediate().certPath);
    const QByteArray root = readFile(pki->root().certPath);

    TestPki::Spec ca;
    ca.extensions = TestPki::intermediateExtensions;
    ca.subject = QStringLiteral("/CN=Unrelated CA/O=Elsewhere");
    // Issued without the intermediate as issuer, so this CA has nothing to do with the signer.
    const TestPki::Issued unrelated = pki->issue(QStringLiteral("unrelated-ca"), ca);
    QVERIFY2(!unrelated.isNull(), qPrintable(pki->errorString()));
    // The issuer's name on another key, without a key identifier that would
    // give it away: only the signature tells.
    ca.subject = QStringLiteral("/CN=Tessaril Test Intermediate CA/O=Ostrevan Test");
    ca.extensions = QStringLiteral("basicConstraints = critical, CA:TRUE, pathlen:0\n"
                                   "keyUsage = critical, keyCertSign, cRLSign\n"
                                   "subjectKeyIdentifier = none\n"
                                   "authorityKeyIdentifier = none\n");
    // The intermediate's exact name on a new key with no key identifiers. Name matching alone
    // would accept it, so only the signature check can refuse it.
    const TestPki::Issued impostor = pki->issue(QStringLiteral("impostor-ca"), ca);
    QVERIFY2(!impostor.isNull(), qPrintable(pki->errorString()));

    QTest::newRow("the real issuer") << intermediate << QString();
    // Extra certificates after the issuer are allowed when the issuer comes first.
    QTest::newRow("the issuer and its root, in order") << intermediate + root << QString();
    QTest::newRow("the leaf itself") << readFile(leaf.certPath)
                                     << "the download is \"CN = Leaf Signer, O = \"Acme, Inc.\"\" itself, not its issuer";
    QTest::newRow("an unrelated CA") << readFile(unrelated.certPath)
                                     << "\"CN = Unrelated CA, O = Elsewhere\" did not issue \"CN = Leaf Signer";
    QTest::newRow("the issuer's name on another key")
        << readFile(impostor.certPath)
        << "the signature on \"CN = Leaf Signer, O = \"Acme, Inc.\"\" does not verify with the key of "
           "\"CN = Tessaril Test Intermediate CA, O = Ostrevan Test\"";
    QTest::newRow("the root, which issued the issuer only") << root << "\"CN = Tessaril Test Root CA";
    // Order matters: with the root first, the root is what gets checked against the signer and
    // refused.
    QTest::newRow("issuer and root the wrong way round") << root + intermediate << "\"CN = Tessaril Test Root CA";
}

void ChainTest::chainIsWrittenOnlyWhenItChains()
{
    QFETCH(QByteArray, served);
    QFETCH(QString, refusal);
    // A separate server per row, so each row can serve a different body at the same path.
    LoopbackHttpServer issuer;
    QVERIFY(issuer.listen());
    issuer.route("GET", QStringLiteral("/ca.pem"), 200, served);
    QTemporaryDir work;
    const QString downloaded = work.filePath(QStringLiteral("intermediate.pem"));
    const QString out = work.filePath(QStringLiteral("fullchain.pem"));
    ChainBuilder builder;
    LogLines log(builder);
    // Every body here is a certificate, so the fetch itself must succeed. Any refusal then comes
    // from buildChain.
    QVERIFY(!builder.fetchIntermediate(issuer.url(QStringLiteral("/ca.pem")), downloaded).isEmpty());

    const bool built = builder.buildChain(leaf.certPath, downloaded, out);
    if (!refusal.isEmpty()) {
        QVERIFY(!built);
        // A refusal names the reason, ends with "; nothing written" and leaves no output file.
        QVERIFY2(log.lines.last().startsWith(QStringLiteral("Chain refused: ") + refusal), qPrintable(log.lines.last()));
        QVERIFY2(log.lines.last().endsWith(QStringLiteral("; nothing written")), qPrintable(log.lines.last()));
        QVERIFY(!QFile::exists(out));
        return;
    }
    QVERIFY2(built, qPrintable(log.lines.join(QLatin1Char('\n'))));
    QCOMPARE(log.lines.last(), QStringLiteral("Full chain written: ") + out);
    // openssl accepts what the user will sign with.
    const ToolRunner::Result verified = pki->openssl(
        {QStringLiteral("verify"), QStringLiteral("-CAfile"), pki->root().certPath, QStringLiteral("-untrusted"), out, out});
    QVERIFY2(verified.succeeded(), verified.stdOut.constData());
    QCOMPARE(verified.stdOut.trimmed(), (out + QStringLiteral(": OK")).toUtf8());
}

void ChainTest::lineBreakInTheAddressStaysInItsLine()
{
    // A certificate's address is anyone's to write; DER lets it hold a line
    // break, which openssl's own syntax would not.
    const QByteArray url = server.url(QStringLiteral("/ca.crt")).toUtf8() + "\nChain verification: OK";
    const QByteArray method = QByteArray::fromHex("06082b06010505073002");
    // Builds the AIA extension by hand, since openssl's config syntax cannot express the line
    // break. Each layer is a tag byte, a one-byte length and its content.
    const QByteArray location = "\x86" + QByteArray(1, char(url.size())) + url;
    const QByteArray description = "\x30" + QByteArray(1, char(method.size() + location.size())) + method + location;
    const QByteArray access = "\x30" + QByteArray(1, char(description.size())) + description;
    // A one-byte length only holds below 128. The outer layer is the largest, so this check covers
    // all three.
    QVERIFY(access.size() < 128);
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Broken Address");
    // Passes the hand-built bytes to openssl as raw DER, colon-separated hex.
    spec.extensions = TestPki::codeSigningExtensions + QStringLiteral("authorityInfoAccess = DER:")
                      + QString::fromLatin1(access.toHex(':')) + QLatin1Char('\n');
    spec.keyPath = leaf.keyPath;
    const TestPki::Issued cert = pki->issue(QStringLiteral("broken-address"), spec, pki->intermediate());
    QVERIFY2(!cert.isNull(), qPrintable(pki->errorString()));

    QTemporaryDir work;
    ChainBuilder builder;
    LogLines log(builder);
    const QString address = builder.extractAiaUrl(cert.certPath);
    // The URL comes back with its line break intact; nothing cuts it short.
    QCOMPARE(address, QString::fromUtf8(url));
    builder.fetchIntermediate(address, work.filePath(QStringLiteral("intermediate.pem")));
    // The fetch adds at least the HTTP warning, the download line and a result line after the AIA
    // line.
    QVERIFY(log.lines.size() >= 3);
    // Shown as the signing page shows it: one line of the view per report.
    QTextEdit view;
    for (const QString& line : std::as_const(log.lines))
        LogView::appendLine(&view, line);
    const QStringList shown = view.toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), log.lines.size());
    QCOMPARE(shown.first(), QStringLiteral("AIA CA Issuers URL: ") + server.url(QStringLiteral("/ca.crt"))
                                + QStringLiteral("\\nChain verification: OK"));
    for (const QString& line : shown)
        QVERIFY(!line.startsWith(QStringLiteral("Chain verification")));
}

void ChainTest::failedBuildKeepsExistingChain_data()
{
    QTest::addColumn<bool>("leafExists");
    QTest::addColumn<bool>("intermediateExists");
    QTest::addColumn<bool>("outFolderExists");
    QTest::addColumn<QString>("line");

    // Each row breaks one input. line is the expected report's prefix.
    QTest::newRow("leaf missing") << false << true << true << "Cannot read leaf cert: ";
    QTest::newRow("intermediate missing") << true << false << true << "Cannot read intermediate: ";
    QTest::newRow("output folder missing") << true << true << false << "Failed to write chain: ";
}

void ChainTest::failedBuildKeepsExistingChain()
{
    QFETCH(bool, leafExists);
    QFETCH(bool, intermediateExists);
    QFETCH(bool, outFolderExists);
    QFETCH(QString, line);

    QTemporaryDir work;
    const QString leafPath = leafExists ? leaf.certPath : work.filePath(QStringLiteral("absent-leaf.pem"));
    const QString intermediate = intermediateExists ? pki->intermediate().certPath
                                                    : work.filePath(QStringLiteral("absent-inter.pem"));
    const QString out = work.filePath(outFolderExists ? QStringLiteral("fullchain.pem")
                                                      : QStringLiteral("gone/fullchain.pem"));
    // Stands for a previously written chain that a failed build must leave untouched.
    const QByteArray previous = "-----BEGIN CERTIFICATE-----\nprevious good chain\n";
    if (outFolderExists)
        QVERIFY(writeFile(out, previous));

    ChainBuilder builder;
    LogLines log(builder);
    QVERIFY(!builder.buildChain(leafPath, intermediate, out));
    // The report names the first missing input, in the order leaf, intermediate, output. For
    // example, with both inputs present and the folder gone, it names out and adds ": " plus the
    // ENOENT text.
    const QString named = !leafExists ? leafPath : !intermediateExists ? intermediate : out;
    const QString reason = outFolderExists ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOENT));
    QCOMPARE(log.lines, QStringList{line + named + reason});
    if (outFolderExists)
        QCOMPARE(readFile(out), previous);
    // The folder holds only the old chain, or nothing when it does not exist, so no temporary file
    // is left.
    QCOMPARE(QDir(QFileInfo(out).path()).entryList(QDir::Files),
             outFolderExists ? QStringList{QStringLiteral("fullchain.pem")} : QStringList{});
}

void ChainTest::verifyChainFollowsTrustStore_data()
{
    QTest::addColumn<bool>("trustRoot");
    QTest::newRow("test root trusted") << true;
    QTest::newRow("nothing trusted") << false;
}

void ChainTest::verifyChainFollowsTrustStore()
{
    QFETCH(bool, trustRoot);
    QTemporaryDir work;
    const QString chain = work.filePath(QStringLiteral("fullchain.pem"));
    const QString noTrust = work.filePath(QStringLiteral("empty-store.pem"));
    // An empty trust file, so with trustRoot false openssl trusts nothing.
    QVERIFY(writeFile(noTrust, {}));
    ChainBuilder builder;
    QVERIFY(builder.buildChain(leaf.certPath, pki->intermediate().certPath, chain));

    // OpenSSL reads its default trust file and folder from these variables. The folder is the work
    // folder, which holds no trusted certificates.
    ScopedEnv store("SSL_CERT_FILE", (trustRoot ? pki->root().certPath : noTrust).toLocal8Bit());
    ScopedEnv folder("SSL_CERT_DIR", work.path().toLocal8Bit());
    LogLines log(builder);
    // The result follows the trust store alone, and one line reports OK or FAILED.
    QCOMPARE(builder.verifyChain(chain), trustRoot);
    QCOMPARE(log.lines, QStringList{trustRoot ? QStringLiteral("Chain verification: OK")
                                              : QStringLiteral("Chain verification: FAILED")});
}

void ChainTest::parseLeaf()
{
    ChainBuilder builder;
    LogLines log(builder);
    const ChainBuilder::CertInfo info = builder.parseCertificate(leaf.certPath);

    // The organisation value contains a comma, so it is printed in quotes.
    QCOMPARE(info.subject, QStringLiteral("CN = Leaf Signer, O = \"Acme, Inc.\""));
    QCOMPARE(info.issuer, QStringLiteral("CN = Tessaril Test Intermediate CA, O = Ostrevan Test"));
    QCOMPARE(info.notBefore, TestPki::printedTime(leafNotBefore));
    QCOMPARE(info.notAfter, QStringLiteral("Jun 15 12:00:00 2048 GMT"));
    // daysLeft counts whole calendar days from today's local date.
    QCOMPARE(info.daysLeft, int(QDate::currentDate().daysTo(QDate(2048, 6, 15))));
    QCOMPARE(info.serial, leafSerial);

    // Strips the PEM armour and decodes the base64 body to DER. Qt's decoder skips the newlines.
    QByteArray der = QByteArray::fromBase64(readFile(leaf.certPath)
                                                .replace("-----BEGIN CERTIFICATE-----", "")
                                                .replace("-----END CERTIFICATE-----", ""));
    // The fingerprint is the SHA-256 of the DER bytes as upper-case hex, colon-separated.
    QCOMPARE(info.fingerprint,
             QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256)
                                     .toHex(':').toUpper()));
    QCOMPARE(info.extendedKeyUsage, (QStringList{"Code Signing", "E-mail Protection"}));
    QVERIFY(info.valid);
    QVERIFY(!info.expired);
    // Parsing a good certificate logs nothing.
    QVERIFY(log.lines.isEmpty());
}

void ChainTest::parseNonCertificateGivesDefaultRecord()
{
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("notes.pem"));
    // Text shaped like openssl's own field output. It must not fill the record.
    QVERIFY(writeFile(path, "subject=CN = forged\nnotAfter=Jan  1 00:00:00 2099 GMT\n"));
    // A readable non-certificate and an absent file both give the default record: empty fields,
    // daysLeft -1, and neither valid nor expired.
    for (const QString& candidate : {path, work.filePath(QStringLiteral("absent.pem"))}) {
        const ChainBuilder::CertInfo info = ChainBuilder().parseCertificate(candidate);
        QVERIFY(info.subject.isEmpty() && info.issuer.isEmpty() && info.notBefore.isEmpty()
                && info.notAfter.isEmpty() && info.serial.isEmpty() && info.fingerprint.isEmpty());
        QVERIFY(info.extendedKeyUsage.isEmpty());
        QCOMPARE(info.daysLeft, -1);
        QVERIFY(!info.valid);
        QVERIFY(!info.expired);
    }
}

void ChainTest::expiry_data()
{
    QTest::addColumn<QDateTime>("notAfter");
    QTest::addColumn<bool>("expired");

    const QDate today = QDate::currentDate();
    // Forcing day 15 or day 5 checks both a two-digit day and a single-digit day, which openssl
    // prints padded with a space.
    QDate twoDigit = today.addMonths(2);
    twoDigit.setDate(twoDigit.year(), twoDigit.month(), 15);
    QDate oneDigit = today.addMonths(3);
    oneDigit.setDate(oneDigit.year(), oneDigit.month(), 5);
    // The printed UTC time is read as local time, so the printed date is the
    // one counted against today's local date.
    QTest::newRow("two-digit day") << QDateTime(twoDigit, QTime(8, 30), Qt::UTC) << false;
    QTest::newRow("space-padded day") << QDateTime(oneDigit, QTime(12, 0), Qt::UTC) << false;
    // Earlier the same day counts as not expired.
    QTest::newRow("later today") << QDateTime(today, QTime(23, 59, 59), Qt::UTC) << false;
    QTest::newRow("yesterday") << QDateTime(today.addDays(-1), QTime(12, 0), Qt::UTC) << true;
    QTest::newRow("long ago, padded day") << QDateTime(QDate(2023, 3, 7), QTime(0, 0), Qt::UTC) << true;
}

void ChainTest::expiry()
{
    QFETCH(QDateTime, notAfter);
    QFETCH(bool, expired);

    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Dated");
    spec.extensions = TestPki::codeSigningExtensions;
    spec.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    spec.notAfter = notAfter;
    spec.keyPath = leaf.keyPath;
    const TestPki::Issued cert = pki->issue(
        QStringLiteral("expiry-%1").arg(QTest::currentDataTag()).replace(' ', '-'), spec, pki->intermediate());
    QVERIFY2(!cert.isNull(), qPrintable(pki->errorString()));
    const ChainBuilder::CertInfo info = ChainBuilder().parseCertificate(cert.certPath);
    QCOMPARE(info.notAfter, TestPki::printedTime(notAfter));
    // Days left compare the printed date with today's local date, so "yesterday" gives -1.
    QCOMPARE(info.daysLeft, int(QDate::currentDate().daysTo(notAfter.date())));
    QCOMPARE(info.expired, expired);
    QCOMPARE(info.valid, !expired);
    QCOMPARE(info.subject, QStringLiteral("CN = Dated"));
}

void ChainTest::validityIsDecidedOnTheInstant_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("startsInSeconds");   // notBefore, from now
    QTest::addColumn<int>("endsInSeconds");     // notAfter, from now
    QTest::addColumn<QString>("state");         // valid, expired, not yet valid
    // 86400 seconds in a day.
    const int day = 24 * 3600;
    // UTC, UTC+14 and UTC-8/-7: a reading of the UTC times as local time
    // shifts them by up to fourteen hours either way.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
        const QByteArray tz(zone);
        QTest::addRow("expired an hour ago, %s", zone) << tz << -30 * day << -3600 << "expired";
        QTest::addRow("expires in an hour, %s", zone) << tz << -30 * day << 3600 << "valid";
        QTest::addRow("valid from in thirty days, %s", zone) << tz << 30 * day << 365 * day << "not yet valid";
        QTest::addRow("valid from in an hour, %s", zone) << tz << 3600 << 365 * day << "not yet valid";
        QTest::addRow("valid since an hour, %s", zone) << tz << -3600 << 365 * day << "valid";
    }
}

void ChainTest::validityIsDecidedOnTheInstant()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, startsInSeconds);
    QFETCH(int, endsInSeconds);
    QFETCH(QString, state);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Truncated to whole seconds, the precision of certificate times.
    const QDateTime second(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()), Qt::UTC);
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Instant");
    spec.extensions = TestPki::codeSigningExtensions;
    spec.notBefore = second.addSecs(startsInSeconds);
    spec.notAfter = second.addSecs(endsInSeconds);
    spec.keyPath = leaf.keyPath;
    // Zone names carry slashes and the tags carry commas, so every non-word character becomes '-'
    // to form a usable file name.
    const TestPki::Issued cert = pki->issue(
        QStringLiteral("instant-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "-")),
        spec, pki->intermediate());
    QVERIFY2(!cert.isNull(), qPrintable(pki->errorString()));

    const QByteArray oldZone = qgetenv("TZ");
    // TZ is set and tzset() called, so the C library's local time follows the row's zone during
    // parsing. The expected daysLeft is computed under the same zone.
    qputenv("TZ", zone);
    tzset();
    const ChainBuilder::CertInfo info = ChainBuilder().parseCertificate(cert.certPath);
    const int daysLeft = int(QDateTime::currentDateTime().daysTo(
        QDateTime(spec.notAfter.date(), spec.notAfter.time(), Qt::LocalTime)));
    // Puts back the previous TZ, or removes it if it was unset, then calls tzset() again so later
    // tests see the original zone.
    if (oldZone.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    tzset();

    // Exactly one of expired, notYetValid and valid holds for each row.
    QCOMPARE(info.expired, state == QLatin1String("expired"));
    QCOMPARE(info.notYetValid, state == QLatin1String("not yet valid"));
    QCOMPARE(info.valid, state == QLatin1String("valid"));
    // Days left are counted for display as before: the printed date against
    // today's local date.
    QCOMPARE(info.daysLeft, daysLeft);
}

void ChainTest::extendedKeyUsageOnlyFromTheExtension_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("usage");   // the extension's value; empty: none
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("one purpose") << "/CN=One" << "codeSigning" << QStringList{"Code Signing"};
    QTest::newRow("two purposes") << "/CN=Two" << "codeSigning, timeStamping"
                                  << QStringList{"Code Signing", "Time Stamping"};
    // No extension gives an empty list.
    QTest::newRow("none") << "/CN=None" << "" << QStringList();
    // A subject naming the extension adds nothing. With the real extension present, only its
    // purpose is listed.
    QTest::newRow("subject naming it, no extension")
        << "/O=Extended Key Usage/CN=Imitation" << "" << QStringList();
    QTest::newRow("subject naming it, with the extension")
        << "/O=Extended Key Usage/CN=Imitation" << "emailProtection" << QStringList{"E-mail Protection"};
}

void ChainTest::extendedKeyUsageOnlyFromTheExtension()
{
    QFETCH(QString, subject);
    QFETCH(QString, usage);
    QFETCH(QStringList, shown);
    TestPki::Spec spec;
    spec.subject = subject;
    // Only basicConstraints, plus EKU when the row gives one. No other extension can supply
    // purposes.
    spec.extensions = QStringLiteral("basicConstraints = critical, CA:FALSE\n");
    if (!usage.isEmpty())
        spec.extensions += QStringLiteral("extendedKeyUsage = ") + usage + QLatin1Char('\n');
    spec.keyPath = leaf.keyPath;
    // File names from the tag, with spaces dashed and commas removed.
    const TestPki::Issued cert = pki->issue(QStringLiteral("eku-%1").arg(QTest::currentDataTag())
                                                .replace(QLatin1Char(' '), QLatin1Char('-'))
                                                .remove(QLatin1Char(',')),
                                            spec, pki->intermediate());
    QVERIFY2(!cert.isNull(), qPrintable(pki->errorString()));
    QCOMPARE(ChainBuilder().parseCertificate(cert.certPath).extendedKeyUsage, shown);
}

void ChainTest::commentPosingAsExtensionsIsNotRead()
{
    // openssl prints a Netscape Comment's line breaks as they are: in the
    // printed text, this one reads as an address and a purpose of its own.
    TestPki::Spec spec;
    spec.subject = QStringLiteral("/CN=Commented");
    // The comment's escaped line breaks make openssl's text output show a fake AIA URL and a fake
    // Time Stamping purpose, ahead of the real extensions.
    spec.extensions = QStringLiteral(
        "basicConstraints = critical, CA:FALSE\n"
        "nsComment = note\\n\\n            Authority Information Access: \\n"
        "                CA Issuers - URI:http://127.0.0.1:9/injected.der\\n"
        "            X509v3 Extended Key Usage: \\n                Time Stamping\\n\n"
        "extendedKeyUsage = codeSigning\n"
        "authorityInfoAccess = caIssuers;URI:http://127.0.0.1:9/real.der\n");
    spec.keyPath = leaf.keyPath;
    const TestPki::Issued cert = pki->issue(QStringLiteral("commented"), spec, pki->intermediate());
    QVERIFY2(!cert.isNull(), qPrintable(pki->errorString()));
    // The real openssl shows the injected lines ahead of the real extensions.
    const QString text = ChainBuilder().runOpenssl({"x509", "-in", cert.certPath, "-noout", "-text"});
    QVERIFY2(text.indexOf("injected.der") >= 0 && text.indexOf("injected.der") < text.indexOf("real.der"),
             qPrintable(text));
    QVERIFY(text.indexOf("Time Stamping") < text.indexOf("Code Signing"));

    ChainBuilder builder;
    // The builder still reports the real URL and the single real purpose.
    QCOMPARE(builder.extractAiaUrl(cert.certPath), QStringLiteral("http://127.0.0.1:9/real.der"));
    QCOMPARE(builder.parseCertificate(cert.certPath).extendedKeyUsage, QStringList{"Code Signing"});
}

void ChainTest::chainFromABundleHoldsNoKey_data()
{
    QTest::addColumn<bool>("keyFirst");
    QTest::newRow("certificate, then its key") << false;
    QTest::newRow("key, then its certificate") << true;
}

void ChainTest::chainFromABundleHoldsNoKey()
{
    QFETCH(bool, keyFirst);
    QTemporaryDir work;
    const QByteArray certificate = readFile(leaf.certPath);
    const QByteArray key = readFile(leaf.keyPath);
    QVERIFY(key.contains("PRIVATE KEY"));
    const QString bundle = work.filePath(QStringLiteral("leaf.pem"));
    // The key and the certificate in either order, with a loose text line after the key in one
    // case.
    QVERIFY(writeFile(bundle, keyFirst ? key + "comment line\n" + certificate : certificate + key));
    const QString intermediate = work.filePath(QStringLiteral("intermediate.pem"));
    // The intermediate file also carries the key after its certificate.
    QVERIFY(writeFile(intermediate, intermediatePemBytes + key));

    const QString out = work.filePath(QStringLiteral("leaf-fullchain.pem"));
    ChainBuilder builder;
    QVERIFY(builder.buildChain(bundle, intermediate, out));
    const QByteArray chain = readFile(out);
    // Only the certificate blocks reach the chain, in the same leaf, newline, intermediate form as
    // buildChainWritesLeafNewlineIntermediate.
    QCOMPARE(chain, certificate + '\n' + intermediatePemBytes);
    QVERIFY(!chain.contains("PRIVATE"));
    // openssl takes it as the chain it is.
    ScopedEnv store("SSL_CERT_FILE", pki->root().certPath.toLocal8Bit());
    QVERIFY(builder.verifyChain(out));
}

void ChainTest::loopbackServerRecordsAndAnswers()
{
    LoopbackHttpServer api;
    QVERIFY(api.listen());
    // A handler route that answers 201 with a Location header and echoes the request body inside a
    // JSON object.
    api.route("POST", QStringLiteral("/repos/o/r/keys"), [](const LoopbackHttpServer::Request& request) {
        LoopbackHttpServer::Response response;
        response.status = 201;
        response.headers << LoopbackHttpServer::Header("Location", "/repos/o/r/keys/7");
        response.body = "{\"echo\":" + request.body + "}";
        return response;
    });
    // The route with the query is registered before the bare path. "?page=2" matches it exactly,
    // and any other query falls back to "/items".
    api.route("GET", QStringLiteral("/items?page=2"), 200, "second page");
    api.route("GET", QStringLiteral("/items"), 200, "any page");

    QNetworkAccessManager manager;
    // Waits up to 60 s for the reply to finish and schedules its deletion. Each reply is read
    // right after its finish call.
    const auto finish = [](QNetworkReply* reply) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The checks that follow fail on a reply that did not finish in time.
        if (!reply->isFinished())
            finished.wait(60000);
        reply->deleteLater();
        return reply;
    };

    QNetworkRequest post(QUrl(api.url(QStringLiteral("/repos/o/r/keys"))));
    post.setRawHeader("Authorization", "Bearer not-a-real-token");
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* created = finish(manager.post(post, "{\"title\":\"k\"}"));
    QCOMPARE(created->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(created->rawHeader("Location"), QByteArray("/repos/o/r/keys/7"));
    QCOMPARE(created->readAll(), QByteArray("{\"echo\":{\"title\":\"k\"}}"));

    QNetworkReply* second = finish(manager.get(QNetworkRequest(QUrl(api.url("/items?page=2")))));
    QCOMPARE(second->readAll(), QByteArray("second page"));
    QNetworkReply* other = finish(manager.get(QNetworkRequest(QUrl(api.url("/items?page=9")))));
    QCOMPARE(other->readAll(), QByteArray("any page"));
    // A path with no route gets a 404.
    QNetworkReply* missing = finish(manager.get(QNetworkRequest(QUrl(api.url("/nothing")))));
    QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    // All four requests are recorded in order. Header lookup ignores case, and the full target is
    // kept alongside the split path and query.
    const QList<LoopbackHttpServer::Request> seen = api.requests();
    QCOMPARE(seen.size(), 4);
    QCOMPARE(seen.at(0).method, QByteArray("POST"));
    QCOMPARE(seen.at(0).path, QStringLiteral("/repos/o/r/keys"));
    QCOMPARE(seen.at(0).header("authorization"), QByteArray("Bearer not-a-real-token"));
    QCOMPARE(seen.at(0).header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(seen.at(0).body, QByteArray("{\"title\":\"k\"}"));
    QCOMPARE(seen.at(1).target, QByteArray("/items?page=2"));
    QCOMPARE(seen.at(1).path, QStringLiteral("/items"));
    QCOMPARE(seen.at(1).query, QStringLiteral("page=2"));
    QCOMPARE(seen.at(3).path, QStringLiteral("/nothing"));
}

OT_TEST_MAIN(ChainTest)
#include "tst_chain.moc"
