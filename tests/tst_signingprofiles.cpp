// Signing profiles stored as an array in the settings file.
#include "config/UserProfile.h"
#include "signing/SigningProfileManager.h"

#include "FileSizeLimit.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QtTest>

namespace {

// Lists all fourteen text fields in one fixed order, so one QCOMPARE checks every field of two
// profiles at once; an unknown profile therefore reads as fourteen empty strings, as nothingStored
// expects.
QStringList fieldsOf(const SigningProfile& p)
{
    return {p.name, p.platform, p.macIdentity, p.macInstallerIdentity, p.notarizeProfile,
            p.entitlementsPath, p.certChainPem, p.pkcs11Uri, p.pkcs11ConfigPath, p.timestampUrl,
            p.deviceSerial, p.pivSlot, p.createdDate, p.lastUsedDate};
}

// Turns each profile into "name/macIdentity", so a comparison shows both the order of the list and
// which of two same-named entries it is. A profile with no identity shows as, for example,
// "keep/".
QStringList namesOf(const QList<SigningProfile>& profiles)
{
    QStringList names;
    for (const SigningProfile& p : profiles)
        names << p.name + QLatin1Char('/') + p.macIdentity;
    return names;
}

// Builds a minimal profile that loadAll keeps. The platform is set because an entry whose platform
// is empty is skipped on load, as invalidEntriesAreSkippedInOrder shows with "broken".
SigningProfile profile(const QString& name, const QString& identity = QString())
{
    SigningProfile p;
    p.name = name;
    p.platform = QStringLiteral("macos");
    p.macIdentity = identity;
    return p;
}

// The config directory is created first because opening the file for writing fails when its
// directory is missing. Truncate replaces any earlier content, so each test starts from exactly
// the given text.
void writeSettingsFile(const QByteArray& text)
{
    QDir().mkpath(UserProfile::configDir());
    QFile file(UserProfile::configPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// A missing or unopenable file reads as an empty array, so a later contains() check fails instead
// of the test stopping on an error.
QByteArray settingsFile()
{
    QFile file(UserProfile::configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Three stored entries; the second lacks its platform.
const QByteArray storedWithInvalid =
    "[General]\n"
    "theme=dark\n"
    "\n"
    "[signingProfiles]\n"
    "1\\name=dup\n"
    "1\\platform=macos\n"
    "1\\macIdentity=first\n"
    "2\\name=broken\n"
    "2\\platform=\n"
    "3\\name=keep\n"
    "3\\platform=windows\n"
    "4\\name=dup\n"
    "4\\platform=macos\n"
    "4\\macIdentity=second\n"
    "size=4\n";

} // namespace

// Each test slot makes its own TestHome before it touches the settings file, and every expectation
// is checked against the file's bytes or against what the manager reads back.
class SigningProfilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nothingStored();
    void invalidEntriesAreSkippedInOrder();
    void saveReplacesInPlaceOrAppends();
    void removeDropsEveryMatchAndRewrites();
    void roundTripKeepsEveryField();
    void damagedSizeReadsOnlyStoredEntries();
    void saveThatCannotBeWrittenWholeFails();
    void savedProfileNeverHoldsThePin_data();
    void savedProfileNeverHoldsThePin();
    void pinAnOlderFileHoldsGoesAtTheNextWrite();
};

void SigningProfilesTest::nothingStored()
{
    TestHome home;
    QVERIFY(SigningProfileManager::loadAll().isEmpty());
    // Loading a name that is not stored gives a default profile with every field empty. An empty
    // name is how the other tests recognise "not found".
    QCOMPARE(fieldsOf(SigningProfileManager::load(QStringLiteral("x"))), QStringList(14, QString()));
    // A file that holds other groups but no signingProfiles array still yields an empty list.
    writeSettingsFile("[General]\ntheme=light\n");
    QVERIFY(SigningProfileManager::loadAll().isEmpty());
}

void SigningProfilesTest::invalidEntriesAreSkippedInOrder()
{
    TestHome home;
    writeSettingsFile(storedWithInvalid);
    const QList<SigningProfile> all = SigningProfileManager::loadAll();
    // Entry 2 is dropped because its platform is empty. Both "dup" entries are kept in stored
    // order, so loading does not merge duplicates.
    QCOMPARE(namesOf(all), (QStringList{"dup/first", "keep/", "dup/second"}));
    // Keys missing from an entry read back as empty text.
    QCOMPARE(all.at(1).timestampUrl, QString());
    // With two entries named "dup", load returns the first one in stored order.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("dup")).macIdentity, QStringLiteral("first"));
    // A skipped entry cannot be loaded by its name either; the empty name shows that nothing
    // matched.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("broken")).name, QString());
}

void SigningProfilesTest::saveReplacesInPlaceOrAppends()
{
    TestHome home;
    SigningProfileManager::save(profile(QStringLiteral("A"), QStringLiteral("a1")));
    SigningProfileManager::save(profile(QStringLiteral("B"), QStringLiteral("b1")));
    SigningProfileManager::save(profile(QStringLiteral("C"), QStringLiteral("c1")));
    SigningProfileManager::save(profile(QStringLiteral("B"), QStringLiteral("b2")));
    // Saving under an existing name replaces that entry where it stands: B keeps its second place
    // and gets the new identity, and nothing is appended.
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), (QStringList{"A/a1", "B/b2", "C/c1"}));

    // Names differing only in case are different profiles.
    SigningProfileManager::save(profile(QStringLiteral("b"), QStringLiteral("lower")));
    QCOMPARE(namesOf(SigningProfileManager::loadAll()),
             (QStringList{"A/a1", "B/b2", "C/c1", "b/lower"}));
    // After the lower-case "b" is saved, the upper-case "B" still holds its own identity, so the
    // name match is case-sensitive.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("B")).macIdentity, QStringLiteral("b2"));
    // Four distinct names give four stored entries, and the array size written to the file says
    // so.
    QVERIFY(settingsFile().contains("size=4"));
}

void SigningProfilesTest::removeDropsEveryMatchAndRewrites()
{
    TestHome home;
    writeSettingsFile(storedWithInvalid);
    // Removing a name that matches nothing still rewrites the array. The checks below see this:
    // the skipped entry is gone and the size drops from 4 to 3.
    SigningProfileManager::remove(QStringLiteral("absent"));
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), (QStringList{"dup/first", "keep/", "dup/second"}));
    // The rewrite leaves the skipped entry behind, and the rest of the file alone.
    QVERIFY(!settingsFile().contains("broken"));
    QVERIFY(settingsFile().contains("size=3"));
    QVERIFY(settingsFile().contains("theme=dark"));

    // Both entries named "dup" are removed in one call, leaving only "keep".
    SigningProfileManager::remove(QStringLiteral("dup"));
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), QStringList{"keep/"});
    QVERIFY(!settingsFile().contains("dup"));
    QVERIFY(settingsFile().contains("size=1"));
}

void SigningProfilesTest::roundTripKeepsEveryField()
{
    TestHome home;
    SigningProfile p;
    // The name holds ';', '"' and '=', which the settings format has to escape or quote to read
    // the name back whole.
    p.name = QStringLiteral("Release; \"quoted\" = name");
    p.platform = QStringLiteral("macos");
    // Non-ASCII text in the identity must survive the round trip too.
    p.macIdentity = QStringLiteral("Developer ID Application: Ex\u00e4mple (ABCDE12345)");
    p.notarizeProfile = QStringLiteral("notary");
    p.certChainPem = QStringLiteral("/home/me/chain.pem");
    p.pkcs11Uri = QStringLiteral("pkcs11:token=My%20Token;id=%01;type=private");
    p.timestampUrl = QStringLiteral("http://127.0.0.1:8080/tsa?x=1&y=2");
    p.pivSlot = QStringLiteral("9c");
    p.createdDate = QStringLiteral("2024-05-01T10:20:30");
    SigningProfileManager::save(p);
    // Every field, the empty ones included, reads back equal to what was saved.
    QCOMPARE(fieldsOf(SigningProfileManager::load(p.name)), fieldsOf(p));

    const QByteArray file = settingsFile();
    QVERIFY2(file.contains("[signingProfiles]"), file.constData());
    QVERIFY(file.contains("1\\name="));
    // lastUsedDate was never set, yet its key is written, so empty fields are stored as keys and
    // not left out.
    QVERIFY(file.contains("1\\lastUsedDate="));
    QVERIFY(file.contains("size=1"));
}

void SigningProfilesTest::damagedSizeReadsOnlyStoredEntries()
{
    TestHome home;
    // A size, and an index, that would take an hour to walk entry by entry;
    // gaps between the entries present are no entries.
    writeSettingsFile("[signingProfiles]\n"
                      "1\\name=one\n1\\platform=macos\n"
                      "3\\name=two\n3\\platform=macos\n"
                      "2147483647\\name=x\n"
                      "size=2147483647\n");
    // Only the entries actually present are read. Index 3 follows index 1 with nothing at 2, and
    // the entry at the largest index has only a name, so it is skipped for lacking a platform.
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), (QStringList{"one/", "two/"}));
    // Saving rewrites the array as entries 1 to 3, so the huge size and the huge index both
    // disappear from the file.
    QVERIFY(SigningProfileManager::save(profile(QStringLiteral("three"))));
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), (QStringList{"one/", "two/", "three/"}));
    QVERIFY(settingsFile().contains("size=3"));
    QVERIFY(!settingsFile().contains("2147483647"));
}

void SigningProfilesTest::saveThatCannotBeWrittenWholeFails()
{
    TestHome home;
    QVERIFY(SigningProfileManager::save(profile(QStringLiteral("kept"), QStringLiteral("id"))));
    const QByteArray before = settingsFile();

    SigningProfile large = profile(QStringLiteral("large"));
    // 8000 characters on their own exceed the 4096-byte limit set below, so the rewritten file
    // cannot fit.
    large.certChainPem = QString(8000, QLatin1Char('c'));
    {
        FileSizeLimit diskFull(4096);
        // save has to report that the write did not complete.
        QVERIFY(!SigningProfileManager::save(large));
    }
    // After the failed save the list still holds only the earlier profile.
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), QStringList{"kept/id"});
    {
        // Even the much shorter file without the profile cannot be written.
        FileSizeLimit diskFull(16);
        // Removing the profile would write a file far shorter than before, yet a 16-byte limit
        // still stops it, and remove reports failure as well.
        QVERIFY(!SigningProfileManager::remove(QStringLiteral("kept")));
    }
    // The file's bytes are unchanged after both failed writes.
    QCOMPARE(settingsFile(), before);
    QCOMPARE(namesOf(SigningProfileManager::loadAll()), QStringList{"kept/id"});
}

void SigningProfilesTest::savedProfileNeverHoldsThePin_data()
{
    // Each row pairs what a user types with the URI that must be stored. The pin-value and
    // pin-source attributes are dropped whether they come first, later or in the query, in upper
    // case or with a percent-encoded name or value. The scheme is stored in lower case and leading
    // blanks or TABs are trimmed.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "pkcs11:token=PIV;pin-value=424242;type=private" << "pkcs11:token=PIV;type=private";
    QTest::newRow("first attribute") << "pkcs11:pin-value=424242;token=PIV;type=private"
                                     << "pkcs11:token=PIV;type=private";
    QTest::newRow("first, upper case") << "PKCS11:PIN-VALUE=424242;token=PIV" << "pkcs11:token=PIV";
    QTest::newRow("pin-source") << "pkcs11:pin-source=file:/run/pin424242;token=PIV" << "pkcs11:token=PIV";
    QTest::newRow("leading blank") << " pkcs11:token=PIV;pin-value=424242" << "pkcs11:token=PIV";
    QTest::newRow("leading TAB") << "\tpkcs11:token=PIV;pin-value=424242" << "pkcs11:token=PIV";
    QTest::newRow("upper case") << "PKCS11:token=PIV;PIN-VALUE=424242" << "pkcs11:token=PIV";
    QTest::newRow("percent-encoded name") << "pkcs11:token=PIV;pin%2Dvalue=424242" << "pkcs11:token=PIV";
    QTest::newRow("percent-encoded value") << "pkcs11:token=PIV;pin-value=%34%32%34%32%34%32"
                                           << "pkcs11:token=PIV";
    QTest::newRow("in the query") << "pkcs11:token=PIV?Pin-Value=424242&module-name=x"
                                  << "pkcs11:token=PIV?module-name=x";
    // Here the attribute that follows the PIN, "cd=ef", is dropped along with it, so the stored
    // URI ends at the token.
    QTest::newRow("PIN tail after ';'") << "pkcs11:token=PIV;pin-value=424242;cd=ef" << "pkcs11:token=PIV";
}

void SigningProfilesTest::savedProfileNeverHoldsThePin()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TestHome home;
    // The name "token", the platform "macos" and the empty identity contain no "pin", so any "pin"
    // found in the lower-cased file can only come from the URI.
    SigningProfile p = profile(QStringLiteral("token"));
    p.pkcs11Uri = typed;
    QVERIFY(SigningProfileManager::save(p));
    const QByteArray file = settingsFile();
    QVERIFY2(!file.toLower().contains("pin"), file.constData());
    // Besides the literal digits, the file must hold neither the percent-encoded form of the first
    // digits nor the tail that followed the PIN.
    QVERIFY2(!file.contains("424242") && !file.contains("%34%32") && !file.contains("cd=ef"), file.constData());
    // What load returns is the cleaned URI from the data row, not the typed one.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("token")).pkcs11Uri, stored);
}

void SigningProfilesTest::pinAnOlderFileHoldsGoesAtTheNextWrite()
{
    TestHome home;
    // An older file whose first entry stores a PIN inside its URI, and whose second stores a
    // key-file path with a trailing blank, both quoted as the settings format writes them.
    writeSettingsFile("[signingProfiles]\n"
                      "1\\name=old\n"
                      "1\\platform=macos\n"
                      "1\\pkcs11Uri=\"pkcs11:pin-value=424242;token=PIV\"\n"
                      "2\\name=file\n"
                      "2\\platform=macos\n"
                      "2\\pkcs11Uri=\"/keys/key.pem \"\n"
                      "size=2\n");
    // Saving an unrelated profile rewrites every entry, and that rewrite cleans the PIN out of
    // "old".
    QVERIFY(SigningProfileManager::save(profile(QStringLiteral("new"))));
    const QByteArray file = settingsFile();
    QVERIFY2(!file.contains("424242") && !file.contains("pin-value"), file.constData());
    // The cleaned URI keeps the token attribute and lower-cases nothing else.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("old")).pkcs11Uri, QStringLiteral("pkcs11:token=PIV"));
    // A key file is no URI and stays exactly as stored.
    QCOMPARE(SigningProfileManager::load(QStringLiteral("file")).pkcs11Uri, QStringLiteral("/keys/key.pem "));
}

OT_TEST_MAIN(SigningProfilesTest)
#include "tst_signingprofiles.moc"
