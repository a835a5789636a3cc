// The OpenSSL PKCS#11 provider configuration and the URIs that name token keys.
#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "signing/Pkcs11Config.h"

#include "SoftHsmToken.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The provider is searched for at these locations under searchRoot; the detection rows expect this
// one to win over any Cellar version, and the Debian location to be tried only after
// systemProvider.
const QString homebrewProvider = QStringLiteral("/opt/homebrew/lib/ossl-modules/pkcs11prov.dylib");
const QString systemProvider = QStringLiteral("/usr/lib/ossl-modules/pkcs11prov.dylib");
const QString debianProvider = QStringLiteral("/usr/lib/x86_64-linux-gnu/ossl-modules/pkcs11prov.so");
// %1 takes a version folder; the tests fill it with "0.4.13" and "0.4.9" to check how competing
// versions are ordered.
const QString cellarProvider =
    QStringLiteral("/opt/homebrew/Cellar/libp11/%1/lib/ossl-modules/pkcs11prov.dylib");
// The module candidates: the rows expect systemModule or debianModule as the found module,
// depending on which one was placed.
const QString systemModule = QStringLiteral("/usr/lib/opensc-pkcs11.so");
const QString debianModule = QStringLiteral("/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so");
// This must exist on the machine running the tests, since verifyWithTheRealOpenssl links to it
// rather than creating it.
const QString legacyProvider = QStringLiteral("/usr/lib/x86_64-linux-gnu/ossl-modules/legacy.so");

// Takes the first argument of each configLog emission as a string, in emission order, so a test
// can compare the whole log as one list.
QStringList logLines(const QSignalSpy& spy)
{
    QStringList lines;
    for (const auto& arguments : spy)
        lines << arguments.at(0).toString();
    return lines;
}

// Creates the parent folders, then either a symlink to linkTarget or an empty file; a false return
// from the link or the open lets QVERIFY stop the test at setup rather than later.
bool place(const QString& path, const QString& linkTarget = QString())
{
    QDir().mkpath(QFileInfo(path).path());
    if (!linkTarget.isEmpty())
        return QFile::link(linkTarget, path);
    QFile file(path);
    // The QFile closes when it goes out of scope, leaving a zero-byte file; the detection tests
    // create nothing but such files, so their presence is all the search is given.
    return file.open(QIODevice::WriteOnly);
}

} // namespace

// Each *_data slot supplies rows to the slot of the same name, which reads them with QFETCH.
class Pkcs11ConfigTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void detection_data();
    void detection();
    void secondDetectionForgetsARemovedModule();
    void findFileCandidates();
    void generatedFileIsExactAndOwnerOnly();
    void generateRefusesOrFailsCleanly();
    void verifyWithTheRealOpenssl();
    void uris_data();
    void uris();
    void uriNamesTheKeyOnARealToken();
    void typedUriIsNormalized_data();
    void typedUriIsNormalized();
    void uriSyntax_data();
    void uriSyntax();
    void pinTakenOutWherever_data();
    void pinTakenOutWherever();
};

// "present" lists absolute-style paths to create under the temporary root; "provider" and "module"
// are the expected finds in the same form, with an empty string meaning not found.
void Pkcs11ConfigTest::detection_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("module");

    QTest::newRow("nothing installed") << QStringList{} << QString() << QString();
    // Both Cellar versions and the fixed Homebrew path exist, and the fixed path is expected
    // regardless of version.
    QTest::newRow("Homebrew provider beats every version")
        << QStringList{cellarProvider.arg("0.4.13"), cellarProvider.arg("0.4.9"), homebrewProvider,
                       systemModule}
        << homebrewProvider << systemModule;
    // With no fixed path, Cellar folders are compared as text in descending order: "0.4.9" and
    // "0.4.13" first differ at index 4, where '9' sorts after '1', so 0.4.9 is picked though
    // numerically older.
    QTest::newRow("versions in descending character order")
        << QStringList{cellarProvider.arg("0.4.13"), cellarProvider.arg("0.4.9"), debianModule}
        << cellarProvider.arg("0.4.9") << debianModule;
    // Both the Debian and the system provider exist, and systemProvider is expected; debianModule
    // is the only module, so it is found.
    QTest::newRow("Debian locations after the others")
        << QStringList{debianProvider, systemProvider, debianModule} << systemProvider
        << debianModule;
    // A provider without a module is not enough, so detectPaths, ready and the status line all
    // report incomplete.
    QTest::newRow("Debian provider, module missing")
        << QStringList{debianProvider} << debianProvider << QString();
}

void Pkcs11ConfigTest::detection()
{
    QFETCH(QStringList, present);
    QFETCH(QString, provider);
    QFETCH(QString, module);
    QTemporaryDir root;
    // Each path already starts with '/', so plain concatenation puts it inside the temporary root.
    for (const QString& path : present)
        QVERIFY(place(root.path() + path));

    Pkcs11Config config;
    // Every expected find is root plus candidate, so searchRoot must be prepended to every
    // candidate the search tries.
    config.searchRoot = root.path();
    // The spy is attached before detectPaths so that all three of its log lines are captured.
    QSignalSpy log(&config, &Pkcs11Config::configLog);
    // Readiness requires both a provider and a module; the return value and the ready field must
    // agree with it.
    const bool ready = !provider.isEmpty() && !module.isEmpty();
    QCOMPARE(config.detectPaths(), ready);
    QCOMPARE(config.ready, ready);
    const QString foundProvider = provider.isEmpty() ? QString() : root.path() + provider;
    const QString foundModule = module.isEmpty() ? QString() : root.path() + module;
    QCOMPARE(config.providerPath, foundProvider);
    QCOMPARE(config.modulePath, foundModule);
    // Exactly three lines in this order; the module label carries extra spaces so both paths line
    // up, and U+2014 is an em dash.
    QCOMPARE(logLines(log),
             (QStringList{
                 "PKCS11 provider: " + (provider.isEmpty() ? QStringLiteral("NOT FOUND") : foundProvider),
                 "PKCS11 module:   " + (module.isEmpty() ? QStringLiteral("NOT FOUND") : foundModule),
                 ready ? QStringLiteral("Status: Ready")
                       : QStringLiteral("Status: Incomplete \u2014 install libp11 and/or opensc")}));
}

// A second detectPaths must clear a path it no longer finds rather than keep the value from the
// first run.
void Pkcs11ConfigTest::secondDetectionForgetsARemovedModule()
{
    QTemporaryDir root;
    QVERIFY(place(root.path() + homebrewProvider));
    QVERIFY(place(root.path() + debianModule));
    Pkcs11Config config;
    config.searchRoot = root.path();
    QVERIFY(config.detectPaths());
    // Only the module disappears between the runs, so the provider path is expected to stay as
    // before.
    QVERIFY(QFile::remove(root.path() + debianModule));
    QVERIFY(!config.detectPaths());
    QVERIFY(config.modulePath.isEmpty());
    QVERIFY(!config.ready);
    QCOMPARE(config.providerPath, root.path() + homebrewProvider);
}

// findFile tries candidates in order and returns the first hit; candidates may be exact paths or
// wildcard patterns.
void Pkcs11ConfigTest::findFileCandidates()
{
    QTemporaryDir root;
    const QString lib = root.path() + QStringLiteral("/lib");
    // A folder whose name matches "*.dylib" checks that a pattern skips folders.
    QVERIFY(QDir().mkpath(lib + QStringLiteral("/folder.dylib")));
    QVERIFY(place(lib + QStringLiteral("/provider.dylib")));
    const Pkcs11Config config;
    // A pattern matches plain files only; an exact path may be a folder.
    QCOMPARE(config.findFile({root.path() + "/missing.so", root.path() + "/nothing/*.dylib",
                              lib + "/*.dylib"}),
             lib + QStringLiteral("/provider.dylib"));
    // "*.so" matches nothing here, so the exact path is reached and accepted even though it names
    // a folder.
    QCOMPARE(config.findFile({lib + "/*.so", lib + "/folder.dylib"}), lib + "/folder.dylib");
    // When no candidate matches, the result is a null QString.
    QCOMPARE(config.findFile({lib + "/*.so"}), QString());
}

void Pkcs11ConfigTest::generatedFileIsExactAndOwnerOnly()
{
    TestHome home;
    QTemporaryDir root;
    QVERIFY(place(root.path() + homebrewProvider));
    QVERIFY(place(root.path() + systemModule));
    const QString path = home.path() + QStringLiteral("/openssl-pkcs11.cnf");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, '#'));
        // Group and others may read the stale file, so the permission check after generation shows
        // that generateConfig tightens existing permissions.
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    Pkcs11Config config;
    config.searchRoot = root.path();
    QVERIFY(config.detectPaths());
    // The spy starts after detectPaths so that only generateConfig's single line is compared.
    QSignalSpy log(&config, &Pkcs11Config::configLog);
    QVERIFY(config.generateConfig(path));
    // Paths are expected in QFile::encodeName form, and both the default and the pkcs11 providers
    // are activated; the third line carries the date of the run.
    const QByteArray expected =
        "# OpenSSL 3.x PKCS11 Provider Configuration\n"
        "# Auto-generated by OstrevanTessaril\n"
        "# " + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + "\n"
        "\n"
        "openssl_conf = openssl_init\n"
        "\n"
        "[openssl_init]\n"
        "providers = provider_sect\n"
        "\n"
        "[provider_sect]\n"
        "default = default_sect\n"
        "pkcs11 = pkcs11_sect\n"
        "\n"
        "[default_sect]\n"
        "activate = 1\n"
        "\n"
        "[pkcs11_sect]\n"
        "module = " + QFile::encodeName(root.path() + homebrewProvider) + "\n"
        "pkcs11-module-path = " + QFile::encodeName(root.path() + systemModule) + "\n"
        "activate = 1\n";
    QCOMPARE(readFile(path), expected);
    // Qt reports the User flags for the current user, who owns the file, so owner-only read and
    // write shows up in both sets of flags.
    QCOMPARE(QFile::permissions(path),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QVERIFY(PrivateFiles::isOwnerOnly(path));
    QCOMPARE(logLines(log), QStringList{"Config written: " + path});
}

void Pkcs11ConfigTest::generateRefusesOrFailsCleanly()
{
    TestHome home;
    const QString path = home.path() + QStringLiteral("/openssl-pkcs11.cnf");
    // This object never ran detectPaths, so generateConfig must refuse, log why, and leave no file
    // behind.
    Pkcs11Config fresh;
    QSignalSpy log(&fresh, &Pkcs11Config::configLog);
    QVERIFY(!fresh.generateConfig(path));
    QCOMPARE(logLines(log),
             QStringList{"Cannot generate config \u2014 paths not detected. Run detectPaths() first."});
    QVERIFY(!QFile::exists(path));

    QTemporaryDir root;
    QVERIFY(place(root.path() + homebrewProvider));
    QVERIFY(place(root.path() + systemModule));
    Pkcs11Config config;
    config.searchRoot = root.path();
    QVERIFY(config.detectPaths());
    QSignalSpy failed(&config, &Pkcs11Config::configLog);
    // None of these folders exist; generateConfig is expected to fail with one log line rather
    // than create them.
    const QString unwritable = home.path() + QStringLiteral("/no/such/folder/openssl-pkcs11.cnf");
    QVERIFY(!config.generateConfig(unwritable));
    QCOMPARE(logLines(failed), QStringList{"Failed to write: " + unwritable});
}

void Pkcs11ConfigTest::verifyWithTheRealOpenssl()
{
    // Debian packages no PKCS#11 provider; OpenSSL's own legacy provider,
    // loaded under the section name "pkcs11", stands in for it.
    QVERIFY(QFile::exists(legacyProvider));
    TestHome home;
    QTemporaryDir root;
    // The provider path is a symlink to the legacy module, so the generated config points a real
    // openssl binary at a loadable provider.
    QVERIFY(place(root.path() + homebrewProvider, legacyProvider));
    // The module is an empty file, yet verification still passes, so the check rests on the
    // provider loading.
    QVERIFY(place(root.path() + debianModule));
    const QString path = home.path() + QStringLiteral("/openssl-pkcs11.cnf");

    Pkcs11Config config;
    config.searchRoot = root.path();
    QVERIFY(config.detectPaths());
    QVERIFY(config.generateConfig(path));
    // The spy starts after generation so that only verifyConfig's lines are compared.
    QSignalSpy log(&config, &Pkcs11Config::configLog);
    QVERIFY(config.verifyConfig(path));
    QCOMPARE(logLines(log), QStringList{"Provider verification: PKCS11 provider loaded"});

    // The module gone after the file was written: OpenSSL starts without it.
    QVERIFY(QFile::remove(root.path() + homebrewProvider));
    // Clearing keeps the first run's line out of the second comparison.
    log.clear();
    QVERIFY(!config.verifyConfig(path));
    const QStringList lines = logLines(log);
    // A failed check logs a status line, then openssl's output prefixed "Output: " with no
    // trailing newline.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("Provider verification: PKCS11 NOT loaded"));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Output: Providers:")), qPrintable(lines.at(1)));
    QVERIFY(!lines.at(1).endsWith(QLatin1Char('\n')));
}

// The six values follow buildPkcs11Uri's parameter order; each expected URI ends in type=private.
void Pkcs11ConfigTest::uris_data()
{
    QTest::addColumn<QStringList>("values"); // model, manufacturer, serial, token, id, object
    QTest::addColumn<QString>("uri");

    // Empty fields are left out entirely, leaving type=private as the only attribute.
    QTest::newRow("all empty") << QStringList{"", "", "", "", "", ""}
                               << QStringLiteral("pkcs11:type=private");
    // The space in the token becomes %20, and the id "01" is read as hex and written as the single
    // byte escape %01.
    QTest::newRow("token and id")
        << QStringList{"", "", "", "My Token", "01", ""}
        << QStringLiteral("pkcs11:token=My%20Token;id=%01;type=private");
    // Attributes appear in parameter order; the hex id "0A0b" becomes two bytes written with
    // upper-case digits, while the serial stays text.
    QTest::newRow("all six in order")
        << QStringList{"YubiKey YK5", "Yubico", "0012a", "PIV", "0A0b", "Key 1"}
        << QStringLiteral("pkcs11:model=YubiKey%20YK5;manufacturer=Yubico;serial=0012a;token=PIV;"
                          "id=%0A%0B;object=Key%201;type=private");
    // U+00E9 is two bytes in UTF-8, so it becomes two escapes.
    QTest::newRow("non-ASCII as UTF-8 bytes")
        << QStringList{"", "", "", "Cl\u00e9", "", ""}
        << QStringLiteral("pkcs11:token=Cl%C3%A9;type=private");
    // ';', '=', '/', space and '%' are escaped inside a value, while the unreserved "-._~" pass
    // through.
    QTest::newRow("reserved characters")
        << QStringList{"", "", "", "a;b=c/d e%f", "", "-._~"}
        << QStringLiteral("pkcs11:token=a%3Bb%3Dc%2Fd%20e%25f;object=-._~;type=private");
    // Text that is not hex has each UTF-8 byte escaped, letters included, so the id still holds
    // raw bytes.
    QTest::newRow("id that is not hexadecimal stays text, every byte escaped")
        << QStringList{"", "", "", "", "key 1", ""}
        << QStringLiteral("pkcs11:id=%6B%65%79%20%31;type=private");
}

// Building a URI emits exactly one log line, the URI itself.
void Pkcs11ConfigTest::uris()
{
    QFETCH(QStringList, values);
    QFETCH(QString, uri);
    Pkcs11Config config;
    QSignalSpy log(&config, &Pkcs11Config::configLog);
    QCOMPARE(config.buildPkcs11Uri(values.at(0), values.at(1), values.at(2), values.at(3),
                                   values.at(4), values.at(5)),
             uri);
    QCOMPARE(logLines(log), QStringList{"PKCS11 URI: " + uri});
}

void Pkcs11ConfigTest::uriNamesTheKeyOnARealToken()
{
    // The token is created for this test; isValid fails the test early with its error string when
    // it cannot be set up.
    SoftHsmToken token(QStringLiteral("Signing Token"));
    QVERIFY2(token.isValid(), qPrintable(token.errorString()));
    QVERIFY(token.generateKey(QStringLiteral("01"), QStringLiteral("code signing")));
    // A 32-byte input for pkeyutl to sign, written inside the token's folder.
    const QString data = token.dirPath() + QStringLiteral("/digest");
    {
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32, 'x'));
    }
    Pkcs11Config config;
    // Every attribute of the built URI must match the token, the key's id bytes and its label for
    // openssl to find the key.
    const QString uri = config.buildPkcs11Uri(QStringLiteral("SoftHSM v2"),
                                              QStringLiteral("SoftHSM project"), token.serial(),
                                              token.label(), QStringLiteral("01"),
                                              QStringLiteral("code signing"));
    ToolRunner::Options options;
    options.environment = token.environment();
    // The engine finds the SoftHSM library through PKCS11_MODULE_PATH, alongside the token's own
    // environment.
    options.environment.insert(QStringLiteral("PKCS11_MODULE_PATH"), SoftHsmToken::modulePath());
    // Signs through openssl's pkcs11 engine, appending the user PIN as a pin-value query so no
    // prompt is needed.
    const auto sign = [&](const QString& keyUri) {
        return ToolRunner::run(QStringLiteral("openssl"),
            {"pkeyutl", "-engine", "pkcs11", "-keyform", "engine", "-inkey",
             keyUri + QStringLiteral("?pin-value=") + token.userPin(), "-sign", "-in", data,
             "-out", token.dirPath() + QStringLiteral("/signature")},
            options);
    };
    // Success shows the built URI, escapes included, selects the generated key.
    const auto r = sign(uri);
    QVERIFY2(r.succeeded(), r.stdErr.constData());
    // The id as two text characters names no key at all.
    QVERIFY(!sign(QString(uri).replace(QStringLiteral("id=%01"), QStringLiteral("id=01"))).succeeded());
}

void Pkcs11ConfigTest::typedUriIsNormalized_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalized");
    // A URI already in normal form must come back unchanged.
    QTest::newRow("already normal") << "pkcs11:token=My%20Token;id=%01;type=private"
                                    << "pkcs11:token=My%20Token;id=%01;type=private";
    // Leading and trailing blanks, TAB and newline included, are trimmed.
    QTest::newRow("blanks and a TAB around it") << " \tpkcs11:token=PIV;type=private \n"
                                                << "pkcs11:token=PIV;type=private";
    // The scheme and attribute names are lower-cased, values are kept, and hex digits in escapes
    // become upper case.
    QTest::newRow("scheme and names in upper case, values kept")
        << "PKCS11:Token=My%20Token;ID=%0a;Type=private" << "pkcs11:token=My%20Token;id=%0A;type=private";
    // Escapes inside attribute names are decoded, so the names can be compared as plain text.
    QTest::newRow("percent-encoded name") << "pkcs11:%74oken=PIV;pin%2Dvalue=1234"
                                          << "pkcs11:token=PIV;pin-value=1234";
    // Empty attributes and empty query parts are dropped, and query names are lower-cased too.
    QTest::newRow("query and empty attributes") << "pkcs11:;token=PIV;;?PIN-Value=12&&module-name=x"
                                                << "pkcs11:token=PIV?pin-value=12&module-name=x";
    // Input that is not a pkcs11: URI is treated as a file path and only trimmed.
    QTest::newRow("a key file is only trimmed") << "  /home/me/Key File.pem " << "/home/me/Key File.pem";
}

void Pkcs11ConfigTest::typedUriIsNormalized()
{
    QFETCH(QString, typed);
    QFETCH(QString, normalized);
    QCOMPARE(Pkcs11Config::normalizedUri(typed), normalized);
    // Normalizing the normal form again must give the same text, so the function is idempotent on
    // these rows.
    QCOMPARE(Pkcs11Config::normalizedUri(normalized), normalized);
}

void Pkcs11ConfigTest::uriSyntax_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("problem");   // empty: well formed
    QTest::newRow("built by the page") << "pkcs11:token=My%20Token;id=%01;type=private" << "";
    // These characters may appear unescaped in a path value, and lower-case escape digits are
    // accepted.
    QTest::newRow("characters the path leaves free") << "pkcs11:object=a:b[c]@!$&'()*+,=d;id=%0a%FF" << "";
    // The query allows '/', '|' and '?' in values, which the path does not allow.
    QTest::newRow("characters the query leaves free") << "pkcs11:token=T?module-path=/usr/lib/p11.so|x?y" << "";
    QTest::newRow("a key file") << "/home/me/key file.pem" << "";
    QTest::newRow("bad escape") << "pkcs11:token=T;id=%zz"
                                << "The PKCS11 URI's id holds \"%zz\", which is no percent-escape: an escape is "
                                   "'%' and two hexadecimal digits, and a '%' itself is written %25.";
    // Rows may give just the start of the reason, since uriSyntax compares a prefix.
    QTest::newRow("escape cut at the end") << "pkcs11:token=T%4" << "The PKCS11 URI's token holds \"%4\"";
    // An id must consist solely of escapes; mixing raw characters with escapes is rejected the
    // same way as bare hex.
    QTest::newRow("raw bytes beside escapes in the id") << "pkcs11:token=T;id=ab%01"
                                                        << "Key id must be percent-encoded bytes, e.g. id=%01";
    QTest::newRow("id as bare hex") << "pkcs11:id=01" << "Key id must be percent-encoded bytes, e.g. id=%01";
    QTest::newRow("TAB in a value") << "pkcs11:token=My\tToken"
                                    << "The PKCS11 URI's token holds a TAB: write it percent-encoded, as %09.";
    QTest::newRow("line break in a value") << "pkcs11:object=a\nb;id=%01"
                                           << "The PKCS11 URI's object holds a line break: write it "
                                              "percent-encoded, as %0A.";
    // A space is reported without naming an attribute, with a generic example.
    QTest::newRow("space") << "pkcs11:token=My Token"
                           << "The PKCS11 URI holds a space: write it as %20 (e.g. token=My%20Token).";
    QTest::newRow("non-ASCII letter") << "pkcs11:token=Cl\u00e9"
                                      << "The PKCS11 URI's token holds \"\u00e9\": write it percent-encoded, as %C3%A9.";
    // '/' is rejected in a path value, unlike in the query.
    QTest::newRow("slash in the path") << "pkcs11:object=a/b" << "The PKCS11 URI's object holds \"/\"";
    // A raw ';' splits the value, leaving "key" as a part without '=', which is what gets
    // reported.
    QTest::newRow("raw ; in a value") << "pkcs11:object=sign;key;id=%01"
                                      << "The PKCS11 URI part \"key\" is no attribute: a ';' inside a value must "
                                         "be written %3B.";
    // A bad escape in a name is reported with the name as typed.
    QTest::newRow("name hidden by a bad escape") << "pkcs11:%zzpin-value=1234;id=%01"
                                                 << "The PKCS11 URI has an attribute named \"%zzpin-value\", "
                                                    "which is no attribute name.";
    // The reason never quotes a PIN back.
    QTest::newRow("raw ; in the PIN") << "pkcs11:pin-value=12;34;id=%01"
                                      << "The PKCS11 URI's pin-value holds a ';': write it as %3B.";
    // PIN problems name the attribute but not the offending character, so no part of the PIN is
    // quoted.
    QTest::newRow("non-ASCII character in the PIN") << "pkcs11:id=%01;pin-value=3\u00e94"
                                                    << "The PKCS11 URI's pin-value holds a character that must be "
                                                       "percent-encoded.";
    QTest::newRow("bad escape in the PIN") << "pkcs11:id=%01?pin-value=12%zz34"
                                           << "The PKCS11 URI's pin-value holds a '%' that starts no "
                                              "percent-escape: write a '%' itself as %25.";
    // After a PIN, a part that is no attribute may be the rest of the PIN.
    QTest::newRow("PIN tail after ';'") << "pkcs11:token=T;pin-value=34;cd=ef;id=%01"
                                        << "The PKCS11 URI's pin-value holds a ';': write it as %3B.";
    // The text after '&' could belong to the PIN, so it is reported as a PIN character rather than
    // a bad attribute.
    QTest::newRow("PIN tail after '&'") << "pkcs11:token=T?pin-value=34&cd=ef"
                                        << "The PKCS11 URI's pin-value holds a '&': write it as %26.";
    QTest::newRow("PIN tail after '?'") << "pkcs11:token=T;pin-value=12?34;id=%01"
                                        << "The PKCS11 URI's pin-value holds a '?': write it as %3F.";
    // pin-source gets the same treatment as pin-value.
    QTest::newRow("PIN tail after a pin-source") << "pkcs11:token=T?pin-source=file:/run/34&cd=ef"
                                                 << "The PKCS11 URI's pin-source holds a '&': write it as %26.";
    // id is a known attribute, so it ends the PIN and its own escape error is reported.
    QTest::newRow("known attribute after the PIN holds its bad escape")
        << "pkcs11:pin-value=12;id=%zz34" << "The PKCS11 URI's id holds a '%' that starts no percent-escape";
    // Known attributes and an x- vendor name after the PIN are accepted, so the URI is well
    // formed.
    QTest::newRow("known and vendor attributes after the PIN")
        << "pkcs11:token=T;pin-value=34;id=%01;x-vendor_1=cd;type=private?module-name=m" << "";
}

void Pkcs11ConfigTest::uriSyntax()
{
    QFETCH(QString, uri);
    QFETCH(QString, problem);
    // An empty result means well formed; otherwise it is the reason text.
    const QString found = Pkcs11Config::uriProblem(uri);
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.startsWith(problem), qPrintable(found));
    // For any row naming a pin- attribute, the reason must not contain "34", "cd" or U+00E9, the
    // PIN fragments planted in those rows.
    if (uri.contains(QLatin1String("pin-")))
        QVERIFY2(!found.contains(QLatin1String("34")) && !found.contains(QLatin1String("cd"))
                     && !found.contains(QChar(0xe9)),
                 qPrintable(found));
}

// "kept" is the URI with the PIN removed, "pin" is the decoded PIN, and "source" tells whether a
// pin-source was present.
void Pkcs11ConfigTest::pinTakenOutWherever_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("source");
    QTest::newRow("first") << "pkcs11:pin-value=4242;token=T;id=%01" << "pkcs11:token=T;id=%01" << "4242" << false;
    // Removing the only attribute leaves a bare "pkcs11:".
    QTest::newRow("alone") << "pkcs11:pin-value=4242" << "pkcs11:" << "4242" << false;
    QTest::newRow("middle") << "pkcs11:token=T;pin-value=4242;id=%01" << "pkcs11:token=T;id=%01" << "4242" << false;
    QTest::newRow("last") << "pkcs11:token=T;pin-value=4242" << "pkcs11:token=T" << "4242" << false;
    QTest::newRow("upper case") << "PKCS11:PIN-Value=4242;token=T" << "pkcs11:token=T" << "4242" << false;
    // The name and the value are both percent-decoded, giving the PIN "4242".
    QTest::newRow("encoded name and value") << "pkcs11:%70in%2dvalue=%34%32%34%32;token=T" << "pkcs11:token=T"
                                            << "4242" << false;
    // Only the PIN leaves the query; when nothing else remains in it, the '?' goes too.
    QTest::newRow("query, beside another") << "pkcs11:token=T?module-name=m&pin-value=4242"
                                           << "pkcs11:token=T?module-name=m" << "4242" << false;
    QTest::newRow("query alone") << "pkcs11:token=T?pin-value=4242" << "pkcs11:token=T" << "4242" << false;
    // A pin-source is removed and flagged, but yields no PIN.
    QTest::newRow("pin-source first") << "pkcs11:pin-source=file:/p;token=T" << "pkcs11:token=T" << "" << true;
    // A key file path is only trimmed, even when it contains "pin-value=".
    QTest::newRow("a key file") << " /keys/pin-value=1.pem " << "/keys/pin-value=1.pem" << "" << false;
    // What may be the rest of the PIN goes with it, and all after it.
    QTest::newRow("PIN tail after ';'") << "pkcs11:token=T;pin-value=42;cd=ef;id=%01" << "pkcs11:token=T" << "42"
                                        << false;
    QTest::newRow("PIN tail after '&'") << "pkcs11:token=T?pin-value=42&cd=ef" << "pkcs11:token=T" << "42" << false;
    QTest::newRow("PIN tail after '?'") << "pkcs11:token=T;pin-value=42?42;id=%01" << "pkcs11:token=T" << "42"
                                        << false;
    // Parts that are known or x- vendor attributes end the PIN and are kept.
    QTest::newRow("attributes after the PIN stay") << "pkcs11:pin-value=42;token=T;x-v=1?module-name=m"
                                                   << "pkcs11:token=T;x-v=1?module-name=m" << "42" << false;
}

void Pkcs11ConfigTest::pinTakenOutWherever()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QFETCH(QString, pin);
    QFETCH(bool, source);
    QString found;
    // hadSource starts false, so rows that expect false also pass if withoutPin leaves it
    // untouched.
    bool hadSource = false;
    QCOMPARE(Pkcs11Config::withoutPin(typed, &found, &hadSource), kept);
    QCOMPARE(found, pin);
    QCOMPARE(hadSource, source);
}

OT_TEST_MAIN(Pkcs11ConfigTest)
#include "tst_pkcs11config.moc"
