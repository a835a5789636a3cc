// The macOS signing service: its tool runners, the keychain identity listings,
// code signing, verification, notarization and stapling. The macOS tools are
// played by the recording stand-in tests/fakes/macos-tool.
#include "signing/SigningManager.h"

#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"

#include "FakeTools.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kIdentity = QStringLiteral("Developer ID Application: Holder (TEAM123)");
const QString kHash1 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
const QString kHash2 = QStringLiteral("89ABCDEF0123456789ABCDEF0123456789ABCDEF");

// The four macOS tools on PATH as stand-ins, a service, and its log lines.
struct Fixture
{
    FakeTools fakes;
    SigningManager manager;
    QStringList log;
    QTemporaryDir work;

    Fixture()
    {
        for (const char* tool : {"security", "codesign", "productsign", "xcrun"})
            fakes.install(QLatin1String(tool), QStringLiteral("macos-tool"));
        QObject::connect(&manager, &SigningManager::operationLog, &manager,
                         [this](const QString& line) { log << line; });
    }

    QString makeApp(const QString& name = QStringLiteral("App.app"))
    {
        const QString path = work.path() + QLatin1Char('/') + name;
        QDir().mkpath(path + QStringLiteral("/Contents"));
        return path;
    }
};

QString describe(const QList<CertificateInfo>& identities)
{
    QStringList rows;
    for (const CertificateInfo& info : identities)
        rows << QStringLiteral("%1|%2|%3").arg(info.name, info.sha1Hash,
                                               info.valid ? QStringLiteral("valid")
                                                          : QStringLiteral("invalid"));
    return rows.join(QLatin1Char('\n'));
}

void writeWithMode(const QString& path, const QByteArray& data, QFileDevice::Permissions mode)
{
    QVERIFY(writeFile(path, data));
    QVERIFY(QFile::setPermissions(path, mode));
}

const QFileDevice::Permissions kWorldReadable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The subject of a certificate request as openssl reads it back: attribute
// type to raw value, no escaping.
QMap<QString, QString> requestSubject(const QString& csrPath)
{
    const ToolRunner::Result r = ToolRunner::run(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-in"), csrPath, QStringLiteral("-noout"),
         QStringLiteral("-subject"), QStringLiteral("-nameopt"),
         QStringLiteral("utf8,sep_multiline,-esc_2253,-esc_ctrl,-esc_msb")});
    QMap<QString, QString> subject;
    const QStringList lines = r.stdOutText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.startsWith(QLatin1String("    ")))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        subject.insert(line.mid(4, eq - 4), line.mid(eq + 1));
    }
    return subject;
}

} // namespace

class SigningTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void displayArguments_data();
    void displayArguments();
    void runCommandMergesChannelsAndSummarises();
    void runCommandSuccessLogsOutputOnly();
    void unfinishedRunsAreFailures_data();
    void unfinishedRunsAreFailures();
    void signingIdentities_data();
    void signingIdentities();
    void installerIdentitiesKeepOnlyInstallers();
    void operationArguments_data();
    void operationArguments();
    void codesignAndNotarizeSignals();
    void identityCharacters_data();
    void identityCharacters();
    void codesignMissingFileRunsNothing();
    void signPackageRefusesNameWithoutPkg();
    void notarizeTimeoutIsNoApproval();
    void generateCsr_data();
    void generateCsr();
    void generateCsrKeyNeverReadableByOthers();
    void importCertificateArguments_data();
    void importCertificateArguments();
    void exportCertificate_data();
    void exportCertificate();
    void exportCertificateUnwritablePath();
};

void SigningTest::displayArguments_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("shown");
    QTest::newRow("full path") << "/Users/someone/Build/App.app" << "App.app";
    QTest::newRow("relative path") << "Build/App.app" << "App.app";
    QTest::newRow("option") << "--entitlements" << "--entitlements";
    QTest::newRow("option holding a slash") << "--entitlements=/a/b.plist" << "--entitlements=/a/b.plist";
    QTest::newRow("url") << "http://timestamp.example/ts" << "http://timestamp.example/ts";
    QTest::newRow("secure url") << "https://timestamp.example/ts" << "https://timestamp.example/ts";
    QTest::newRow("trailing slash") << "/tmp/out/" << "";
    QTest::newRow("plain word") << "codesigning" << "codesigning";
    // "http" is tested case-sensitively, as the runner does.
    QTest::newRow("upper-case url") << "HTTP://x/y" << "y";
}

void SigningTest::displayArguments()
{
    QFETCH(QString, argument);
    QFETCH(QString, shown);
    QCOMPARE(SigningManager::displayArguments({argument}), QStringList{shown});
}

void SigningTest::runCommandMergesChannelsAndSummarises()
{
    Fixture f;
    f.fakes.answer(QStringLiteral("codesign"), "out\n", 0, "err\n");
    const QString output = f.manager.runCommand(
        QStringLiteral("codesign"), {QStringLiteral("--verify"), QStringLiteral("/tmp/a.app")});
    QCOMPARE(output, QStringLiteral("out\nerr\n"));
    QCOMPARE(f.log, QStringList{QStringLiteral("[codesign --verify a.app] exit 0")});

    // An argument ending in a slash is an empty word; a failing exit code is shown as is.
    f.log.clear();
    f.fakes.answer(QStringLiteral("codesign"), "", 3);
    f.manager.runCommand(QStringLiteral("codesign"),
                         {QStringLiteral("-a"), QStringLiteral("/tmp/dir/"), QStringLiteral("b")});
    QCOMPARE(f.log, QStringList{QStringLiteral("[codesign -a  b] exit 3")});

    // File names are shown verbatim, placeholders and all.
    f.log.clear();
    f.manager.runCommand(QStringLiteral("codesign"), {QStringLiteral("/tmp/%1 %2.app")});
    QCOMPARE(f.log, QStringList{QStringLiteral("[codesign %1 %2.app] exit 3")});
}

void SigningTest::runCommandSuccessLogsOutputOnly()
{
    Fixture f;
    f.fakes.answer(QStringLiteral("codesign"), "line one\n", 0, "warning\n");
    QVERIFY(f.manager.runCommandSuccess(QStringLiteral("codesign"), {QStringLiteral("/tmp/a.app")}));
    QCOMPARE(f.log, QStringList{QStringLiteral("line one\nwarning\n")});

    // Empty output is still logged, as one empty line; a non-zero exit is a failure.
    f.log.clear();
    f.fakes.answer(QStringLiteral("codesign"), "", 1);
    QVERIFY(!f.manager.runCommandSuccess(QStringLiteral("codesign"), {}));
    QCOMPARE(f.log, QStringList{QString()});
}

void SigningTest::unfinishedRunsAreFailures_data()
{
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing tool") << false << "failed to start";
    QTest::newRow("hung tool") << true << "timed out after 0.4 s, killed";
}

void SigningTest::unfinishedRunsAreFailures()
{
    QFETCH(bool, hangs);
    QFETCH(QString, reason);
    // The stand-in folder and the system's own folders on PATH: without an
    // installed stand-in the tool is simply not there.
    FakeTools fakes(false);
    ScopedEnv path("PATH", qgetenv("PATH") + ":/usr/bin:/bin");
    if (hangs) {
        // Each prints the start of an answer, then hangs.
        for (const char* tool : {"codesign", "security"}) {
            fakes.install(QLatin1String(tool), QStringLiteral("macos-tool"));
            fakes.setHook(QLatin1String(tool),
                          QStringLiteral("echo '  1) AAAA \"Developer ID Application: Half (H1)\"'; "
                                         "exec sleep 60"));
        }
    }
    SigningManager manager;
    manager.setWaitMs(400);
    QStringList log;
    connect(&manager, &SigningManager::operationLog, this, [&log](const QString& l) { log << l; });
    const QStringList args{QStringLiteral("--verify"), QStringLiteral("/tmp/a.app")};

    QElapsedTimer clock;
    clock.start();
    manager.runCommand(QStringLiteral("codesign"), args);
    QCOMPARE(log, (QStringList{QStringLiteral("[codesign --verify a.app] exit -1"),
                               QStringLiteral("[codesign --verify a.app] ") + reason}));

    log.clear();
    QVERIFY(!manager.runCommandSuccess(QStringLiteral("codesign"), args));
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.last(), QStringLiteral("[codesign --verify a.app] ") + reason);
    // Not waited out: far less than the tool's sleep, however busy the machine.
    QVERIFY(clock.elapsed() < 30000);

    // The operations built on the runner take it as a failure too.
    QTemporaryDir work;
    QVERIFY(!manager.codesign(work.path(), kIdentity, {}, true, true));
    QVERIFY(!manager.verifySignature(work.path()));
    // What a hung tool printed before it was killed is not taken as an answer.
    QCOMPARE(manager.signatureInfo(work.path()), QString());
    QVERIFY(manager.listSigningIdentities().isEmpty());
}

void SigningTest::signingIdentities_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("expected");

    const QByteArray usual = "  1) " + kHash1.toLatin1() + " \"" + kIdentity.toLatin1() + "\"\n"
                             "  2) " + kHash2.toLatin1() + " \"Apple Development: Zoë (ABC)\"\n"
                             "     2 valid identities found\n";
    QTest::newRow("usual lines in tool order")
        << usual
        << kIdentity + "|" + kHash1 + "|valid\nApple Development: Zoë (ABC)|" + kHash2 + "|valid";
    QTest::newRow("expired identity")
        << QByteArray("  1) " + kHash1.toLatin1()
                      + " \"Developer ID Application: Old (T1)\" (CSSMERR_TP_CERT_EXPIRED)\n")
        << "Developer ID Application: Old (T1)|" + kHash1 + "|invalid";
    QTest::newRow("closing paren first") << QByteArray(") X \"Name\"\n") << "Name||valid";
    QTest::newRow("paren only inside the quotes") << QByteArray("  ABC \"Name (T)\"\n") << "Name (T)||valid";
    QTest::newRow("single quote skipped")
        << QByteArray("  1) " + kHash1.toLatin1() + " \"broken\n  2) H \"Kept\"\n") << "Kept|H|valid";
    QTest::newRow("empty lines and CRLF-free gaps") << QByteArray("\n\n  1) H \"A\"\n\n") << "A|H|valid";
    QTest::newRow("empty keychain") << QByteArray("     0 valid identities found\n") << "";
}

void SigningTest::signingIdentities()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, expected);
    Fixture f;
    f.fakes.answer(QStringLiteral("security"), output);
    QCOMPARE(describe(f.manager.listSigningIdentities()), expected);
    QCOMPARE(f.fakes.arguments(QStringLiteral("security")),
             (QStringList{"find-identity", "-v", "-p", "codesigning"}));
    QCOMPARE(f.log, QStringList{QStringLiteral("[security find-identity -v -p codesigning] exit 0")});
}

void SigningTest::installerIdentitiesKeepOnlyInstallers()
{
    Fixture f;
    // Unscripted, the stand-in answers as an empty keychain does.
    QVERIFY(f.manager.listInstallerIdentities().isEmpty());
    QCOMPARE(f.fakes.arguments(QStringLiteral("security")),
             (QStringList{"find-identity", "-v", "-p", "macappstore"}));

    f.fakes.answer(QStringLiteral("security"),
                   "  1) " + kHash1.toLatin1() + " \"Developer ID Installer: Holder (TEAM123)\"\n"
                   "  2) " + kHash2.toLatin1() + " \"" + kIdentity.toLatin1() + "\"\n"
                   "  3) Developer ID Installer without quotes\n"
                   "  4) " + kHash2.toLatin1() + " \"Developer ID Installer: Second (T2)\" CSSMERR_X\n"
                   "     3 valid identities found\n");
    QCOMPARE(describe(f.manager.listInstallerIdentities()),
             QStringLiteral("Developer ID Installer: Holder (TEAM123)||valid\n"
                            "Developer ID Installer: Second (T2)||valid"));
}

void SigningTest::operationArguments_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // "@" stands for the file the operation works on, "@ent" for the entitlements.
    QTest::newRow("codesign plain")
        << "codesign" << "codesign" << QStringList{"--force", "--deep", "--sign", kIdentity, "@"};
    QTest::newRow("codesign with every option")
        << "codesign all" << "codesign"
        << QStringList{"--force", "--deep", "--sign", kIdentity, "--options", "runtime",
                       "--timestamp", "--entitlements", "@ent", "@"};
    QTest::newRow("codesign timestamp only")
        << "codesign timestamp" << "codesign"
        << QStringList{"--force", "--deep", "--sign", kIdentity, "--timestamp", "@"};
    QTest::newRow("verify") << "verify" << "codesign"
                            << QStringList{"--verify", "--deep", "--strict", "--verbose=2", "@"};
    QTest::newRow("signature info") << "info" << "codesign" << QStringList{"-dvvv", "@"};
    QTest::newRow("sign package")
        << "package" << "productsign"
        << QStringList{"--sign", kIdentity, "--timestamp", "@/in.pkg/App.pkg",
                       "@/in-signed.pkg/App-signed.pkg"};
    QTest::newRow("notarize")
        << "notarize" << "xcrun"
        << QStringList{"notarytool", "submit", "@", "--keychain-profile", "Team Profile", "--wait"};
    QTest::newRow("staple") << "staple" << "xcrun" << QStringList{"stapler", "staple", "@"};
    QTest::newRow("notarization status")
        << "status" << "xcrun"
        << QStringList{"notarytool", "info", "0f3c-submission", "--keychain-profile", "Ostrevan-Notarize"};
}

void SigningTest::operationArguments()
{
    QFETCH(QString, operation);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    Fixture f;
    const QString app = f.makeApp();
    const QString entitlements = f.work.path() + QStringLiteral("/app.entitlements");
    bool ok = true;
    if (operation == QLatin1String("codesign"))
        ok = f.manager.codesign(app, kIdentity, {}, false, false);
    else if (operation == QLatin1String("codesign all"))
        ok = f.manager.codesign(app, kIdentity, entitlements, true, true);
    else if (operation == QLatin1String("codesign timestamp"))
        ok = f.manager.codesign(app, kIdentity, {}, false, true);
    else if (operation == QLatin1String("verify"))
        ok = f.manager.verifySignature(app);
    else if (operation == QLatin1String("info"))
        f.manager.signatureInfo(app);
    else if (operation == QLatin1String("package"))
        ok = f.manager.signPackage(f.work.path() + QStringLiteral("/in.pkg/App.pkg"), kIdentity);
    else if (operation == QLatin1String("notarize"))
        ok = f.manager.notarize(app, QStringLiteral("Team Profile"));
    else if (operation == QLatin1String("staple"))
        ok = f.manager.staple(app);
    else if (operation == QLatin1String("status"))
        f.manager.notarizationStatus(QStringLiteral("0f3c-submission"));
    QVERIFY(ok);

    for (QString& argument : arguments) {
        if (argument == QLatin1String("@"))
            argument = app;
        else if (argument == QLatin1String("@ent"))
            argument = entitlements;
        else if (argument.startsWith(QLatin1String("@/")))
            argument = f.work.path() + argument.mid(1);
    }
    QCOMPARE(f.fakes.callCount(program), 1);
    QCOMPARE(f.fakes.arguments(program), arguments);
}

void SigningTest::codesignAndNotarizeSignals()
{
    Fixture f;
    const QString app = f.makeApp();
    QStringList events;
    connect(&f.manager, &SigningManager::signingStarted, this,
            [&events](const QString& p) { events << "started " + QFileInfo(p).fileName(); });
    connect(&f.manager, &SigningManager::signingComplete, this,
            [&events](const QString& p, bool ok, const QString& m) {
                events << QStringLiteral("complete %1 %2 %3").arg(QFileInfo(p).fileName(), QString::number(ok), m);
            });
    connect(&f.manager, &SigningManager::notarizationStarted, this,
            [&events](const QString& p) { events << "notarizing " + QFileInfo(p).fileName(); });
    connect(&f.manager, &SigningManager::notarizationComplete, this,
            [&events](const QString& p, bool ok, const QString& m) {
                events << QStringLiteral("notarized %1 %2 %3").arg(QFileInfo(p).fileName(), QString::number(ok), m);
            });

    f.fakes.answer(QStringLiteral("codesign"), "", 0, {}, 1);
    f.fakes.answer(QStringLiteral("codesign"), "", 1, "no identity found\n", 2);
    QVERIFY(f.manager.codesign(app, kIdentity, {}, true, true));
    QVERIFY(!f.manager.codesign(app, kIdentity, {}, true, true));
    f.fakes.answer(QStringLiteral("xcrun"), "status: Accepted\n", 0, {}, 1);
    f.fakes.answer(QStringLiteral("xcrun"), "status: Invalid\n", 1, {}, 2);
    QVERIFY(f.manager.notarize(app, QStringLiteral("Ostrevan-Notarize")));
    QVERIFY(!f.manager.notarize(app, QStringLiteral("Ostrevan-Notarize")));

    QCOMPARE(events, (QStringList{
                         "started App.app", "complete App.app 1 Signed successfully",
                         "started App.app", "complete App.app 0 Signing failed",
                         "notarizing App.app", "notarized App.app 1 Notarization approved",
                         "notarizing App.app", "notarized App.app 0 Notarization failed"}));
    // The tool's own words reach the log.
    QVERIFY(f.log.contains(QStringLiteral("no identity found\n")));
    QVERIFY(f.log.contains(QStringLiteral("status: Invalid\n")));
}

void SigningTest::identityCharacters_data()
{
    QTest::addColumn<QString>("identity");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("developer id") << kIdentity << true;
    QTest::newRow("every allowed sign") << "a-Z_0.9,@/:()" << true;
    QTest::newRow("hash") << kHash1 << true;
    // The end anchor also matches before one final line feed.
    QTest::newRow("final line feed") << kIdentity + "\n" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("double quote") << "Dev \"ID\"" << false;
    QTest::newRow("semicolon") << "Dev; rm -rf x" << false;
    QTest::newRow("ampersand") << "Dev & Co" << false;
    QTest::newRow("backslash") << "Dev\\ID" << false;
    QTest::newRow("non-ASCII letter") << "Developer ID Application: Zoë (T1)" << false;
    QTest::newRow("dollar") << "$(id)" << false;
    QTest::newRow("line feed inside") << "A\nB" << false;
}

void SigningTest::identityCharacters()
{
    QFETCH(QString, identity);
    QFETCH(bool, accepted);
    Fixture f;
    const QString app = f.makeApp();
    QSignalSpy started(&f.manager, &SigningManager::signingStarted);
    QSignalSpy complete(&f.manager, &SigningManager::signingComplete);
    const bool ok = f.manager.codesign(app, identity, {}, false, false);
    QCOMPARE(ok, accepted);
    QCOMPARE(complete.size(), 1);
    if (accepted) {
        QCOMPARE(started.size(), 1);
        // One argument of its own, whatever it holds.
        QCOMPARE(f.fakes.arguments(QStringLiteral("codesign")).at(3), identity);
    } else {
        QCOMPARE(started.size(), 0);
        QCOMPARE(complete.at(0).at(2).toString(), QStringLiteral("Invalid signing identity characters"));
        QCOMPARE(f.fakes.callCount(QStringLiteral("codesign")), 0);
    }
}

void SigningTest::codesignMissingFileRunsNothing()
{
    Fixture f;
    QSignalSpy started(&f.manager, &SigningManager::signingStarted);
    QSignalSpy complete(&f.manager, &SigningManager::signingComplete);
    const QString missing = f.work.path() + QStringLiteral("/Gone.app");
    QVERIFY(!f.manager.codesign(missing, kIdentity, {}, true, true));
    QCOMPARE(started.size(), 0);
    QCOMPARE(complete.size(), 1);
    QCOMPARE(complete.at(0), (QVariantList{missing, false, QStringLiteral("File not found")}));
    QVERIFY(f.log.isEmpty());
    QCOMPARE(f.fakes.callCount(QStringLiteral("codesign")), 0);
}

void SigningTest::signPackageRefusesNameWithoutPkg()
{
    Fixture f;
    // Without ".pkg" the signed copy's name would be the package itself.
    for (const QString& name : {QStringLiteral("Installer.dmg"), QStringLiteral("Installer.mpkg")}) {
        const QString bare = f.work.path() + QLatin1Char('/') + name;
        f.log.clear();
        QVERIFY(!f.manager.signPackage(bare, kIdentity));
        QCOMPARE(f.fakes.callCount(QStringLiteral("productsign")), 0);
        QCOMPARE(f.log.size(), 1);
        QVERIFY(f.log.first().contains(bare));
    }
}

void SigningTest::notarizeTimeoutIsNoApproval()
{
    Fixture f;
    // Room for a busy machine to start the stand-in and let it print its id
    // before the wait ends.
    f.manager.setWaitMs(10000);
    const QString pkg = f.work.path() + QStringLiteral("/App.pkg");
    // notarytool --wait prints its submission id, then waits for the verdict.
    f.fakes.setHook(QStringLiteral("xcrun"), QStringLiteral("echo 'id: 0f3c'; exec sleep 60"));
    QSignalSpy complete(&f.manager, &SigningManager::notarizationComplete);

    // The page staples only after a true result.
    const bool ok = f.manager.notarize(pkg, QStringLiteral("Ostrevan-Notarize"));
    if (ok)
        f.manager.staple(pkg);
    QVERIFY(!ok);
    QCOMPARE(f.fakes.callCount(QStringLiteral("xcrun")), 1);
    QCOMPARE(complete.size(), 1);
    QCOMPARE(complete.at(0).at(1).toBool(), false);
    QVERIFY(!complete.at(0).at(2).toString().contains(QLatin1String("approved")));
    QVERIFY(f.log.contains(QStringLiteral("[xcrun notarytool submit App.pkg --keychain-profile "
                                          "Ostrevan-Notarize --wait] timed out after 10 s, killed")));
    QVERIFY(f.log.last().contains(QLatin1String("may still be processing")));
    QVERIFY(f.log.first().startsWith(QLatin1String("id: 0f3c")));
}

void SigningTest::generateCsr_data()
{
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QString>("organization");
    QTest::newRow("separators and a backslash") << "A,B+C/é" << "Acme\\Labs";
    QTest::newRow("quotes and placeholders") << "Say \"Hi\" %2" << "%1 Org, Inc. + Co";
    QTest::newRow("path-like, non-ASCII") << "Build/Tools\\Dev/" << "Ünï";
}

void SigningTest::generateCsr()
{
    QFETCH(QString, commonName);
    QFETCH(QString, organization);
    QTemporaryDir work;
    SigningManager manager;
    const QString key = work.path() + QStringLiteral("/signing.key");
    const QString csr = work.path() + QStringLiteral("/signing.csr");
    QVERIFY(manager.generateCSR(commonName, organization, key, csr));

    const QMap<QString, QString> subject = requestSubject(csr);
    QCOMPARE(subject.value(QStringLiteral("commonName"), subject.value(QStringLiteral("CN"))), commonName);
    QCOMPARE(subject.value(QStringLiteral("organizationName"), subject.value(QStringLiteral("O"))),
             organization);
    QCOMPARE(subject.size(), 2);
    QVERIFY(readFile(key).startsWith("-----BEGIN PRIVATE KEY-----"));
    QVERIFY(PrivateFiles::isOwnerOnly(key));
}

void SigningTest::generateCsrKeyNeverReadableByOthers()
{
    QTemporaryDir work;
    SigningManager manager;
    QStringList log;
    connect(&manager, &SigningManager::operationLog, this, [&log](const QString& l) { log << l; });
    const QString key = work.path() + QStringLiteral("/old.key");

    // openssl writes the key into the existing file, then fails on the request:
    // the key must not be left readable by others.
    writeWithMode(key, "old\n", kWorldReadable);
    QVERIFY(!manager.generateCSR(QStringLiteral("A"), QStringLiteral("B"), key,
                                 work.path() + QStringLiteral("/missing/r.csr")));
    QVERIFY(PrivateFiles::isOwnerOnly(key));

    // And over an existing file, a successful run too.
    writeWithMode(key, "old\n", kWorldReadable);
    QVERIFY(manager.generateCSR(QStringLiteral("A"), QStringLiteral("B"), key,
                                work.path() + QStringLiteral("/r.csr")));
    QVERIFY(PrivateFiles::isOwnerOnly(key));
    QVERIFY(readFile(key).startsWith("-----BEGIN PRIVATE KEY-----"));

    // A key folder that does not exist: refused before anything runs.
    log.clear();
    QVERIFY(!manager.generateCSR(QStringLiteral("A"), QStringLiteral("B"),
                                 work.path() + QStringLiteral("/missing/k.key"),
                                 work.path() + QStringLiteral("/r2.csr")));
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().startsWith(QLatin1String("Cannot make the key file")));
    QVERIFY(!QFile::exists(work.path() + QStringLiteral("/r2.csr")));

    // Without openssl the empty key file made for it does not stay behind.
    {
        FakeTools fakes(false);
        const QString fresh = work.path() + QStringLiteral("/fresh.key");
        log.clear();
        QVERIFY(!manager.generateCSR(QStringLiteral("A"), QStringLiteral("B"), fresh,
                                     work.path() + QStringLiteral("/r3.csr")));
        QVERIFY(!QFile::exists(fresh));
        QVERIFY(log.last().endsWith(QLatin1String("failed to start")));
    }
}

void SigningTest::importCertificateArguments_data()
{
    QTest::addColumn<QString>("keychain");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("default keychain") << "" << 0 << QStringList{"import", "@"};
    QTest::newRow("named keychain") << "login.keychain-db" << 0
                                    << QStringList{"import", "@", "-k", "login.keychain-db"};
    QTest::newRow("tool fails") << "" << 1 << QStringList{"import", "@"};
}

void SigningTest::importCertificateArguments()
{
    QFETCH(QString, keychain);
    QFETCH(int, exitCode);
    QFETCH(QStringList, arguments);
    Fixture f;
    const QString file = f.work.path() + QStringLiteral("/Developer ID.p12");
    f.fakes.answer(QStringLiteral("security"), exitCode ? "security: SecKeychainItemImport: failed\n" : "1 identity imported.\n",
                   exitCode);
    QCOMPARE(f.manager.importCertificate(file, keychain), exitCode == 0);
    arguments.replaceInStrings(QStringLiteral("@"), file);
    QCOMPARE(f.fakes.arguments(QStringLiteral("security")), arguments);
}

void SigningTest::exportCertificate_data()
{
    const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQm9ndXM=\n"
                           "-----END CERTIFICATE-----\n";
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("written");
    QTest::newRow("certificate") << true << pem << 0 << true;
    QTest::newRow("not in the keychain") << false << QByteArray() << 0 << false;
    QTest::newRow("error text with exit 0") << true << QByteArray("security: no such keychain\n") << 0 << false;
    QTest::newRow("certificate but the tool failed") << true << pem << 1 << false;
}

void SigningTest::exportCertificate()
{
    QFETCH(bool, scripted);
    QFETCH(QByteArray, output);
    QFETCH(int, exitCode);
    QFETCH(bool, written);
    Fixture f;
    if (scripted)
        f.fakes.answer(QStringLiteral("security"), output, exitCode);
    const QString out = f.work.path() + QStringLiteral("/holder.pem");
    writeWithMode(out, "previous\n", kWorldReadable);

    QCOMPARE(f.manager.exportCertificate(kIdentity, out), written);
    QCOMPARE(f.fakes.arguments(QStringLiteral("security")),
             (QStringList{"find-certificate", "-c", kIdentity, "-p"}));
    if (written) {
        QCOMPARE(readFile(out), output);
        QVERIFY(PrivateFiles::isOwnerOnly(out));
        QCOMPARE(f.log.last(), QStringLiteral("Certificate exported: ") + out);
    } else {
        QCOMPARE(readFile(out), QByteArray("previous\n"));
        QCOMPARE(f.log.last(), QStringLiteral("Certificate not found: ") + kIdentity);
    }
}

void SigningTest::exportCertificateUnwritablePath()
{
    Fixture f;
    f.fakes.answer(QStringLiteral("security"), "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n");
    const QString out = f.work.path() + QStringLiteral("/missing/holder.pem");
    QVERIFY(!f.manager.exportCertificate(kIdentity, out));
    QVERIFY(!QFile::exists(out));
    QVERIFY(!f.log.last().startsWith(QLatin1String("Certificate exported")));
}

OT_TEST_MAIN(SigningTest)
#include "tst_signing.moc"
