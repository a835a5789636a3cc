// The encrypted user profile: the file openssl writes and reads, what survives
// a failed write or an unreadable file, and what each setter stores.
#include "config/UserProfile.h"
#include "core/ToolRunner.h"

#include "FakeTools.h"
#include "TestHome.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtTest>

#include <sys/stat.h>

#include <functional>
#include <memory>

using ProfileOp = std::function<void(UserProfile&)>;
using ProfileProbe = std::function<QString(const UserProfile&)>;
// Registering both std::function types as metatypes is what lets QTest::addColumn and QFETCH carry
// the per-row operation and probe in setters_data.
Q_DECLARE_METATYPE(ProfileOp)
Q_DECLARE_METATYPE(ProfileProbe)

namespace {

// Looked up once when the test binary starts; it is empty when no openssl is on the search path,
// and initTestCase stops the run in that case.
const QString realOpenssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));

// The pass phrase as a user would rebuild it to decrypt their own profile.
QByteArray passPhraseFor(const QByteArray& login)
{
    // Host name, login and the fixed text are joined with '|', so an empty login still leaves both
    // separators, as the "USER unset" row relies on.
    const QByteArray text = QSysInfo::machineHostName().toUtf8() + '|' + login + "|Rodudede-Profile-v4";
    // The SHA-256 digest is hex-encoded, so the pass phrase is always 64 lowercase hex characters
    // whatever the inputs.
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
}

// Decrypts with the openssl command line, independently of the program.
QByteArray opensslDecrypt(const QString& path, const QByteArray& login)
{
    ToolRunner::Options options;
    // With "-pass stdin" openssl takes the first line of its input as the pass phrase, so the
    // trailing newline ends it.
    options.standardInput = passPhraseFor(login) + '\n';
    // The same cipher and key-derivation options the program is checked to use when writing, plus
    // -d; with no -out the plaintext comes back on standard output.
    const auto r = ToolRunner::run(realOpenssl, {"enc", "-d", "-aes-256-cbc", "-pbkdf2", "-pass", "stdin", "-in", path},
                                   options);
    // On failure this returns a marker carrying openssl's error text instead of empty bytes, so a
    // failing QCOMPARE shows why decryption went wrong.
    return r.succeeded() ? r.stdOut : QByteArray("<openssl failed: " + r.stdErr + ">");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The "<missing>" marker keeps an absent file distinct from an empty one in comparisons.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString& path)
{
    struct stat st {};
    // Uses stat rather than Qt's permission flags so the exact octal mode can be compared; -1 for
    // a missing file makes any comparison with 0600 fail.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // e.g. a regular file's 0100600 becomes 0600.
    return int(st.st_mode & 07777);
}

QStringList configEntries()
{
    // Hidden entries are listed too, so a leftover dot-named temporary shows up; sorting by name
    // keeps list comparisons stable.
    return QDir(UserProfile::configDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// USER removed for as long as the object lives.
class UnsetEnv
{
public:
    // Whether the variable was set is recorded apart from its value, so a variable set to an empty
    // string is told apart from an unset one.
    explicit UnsetEnv(const char* name) : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qunsetenv(name);
    }
    ~UnsetEnv()
    {
        // Only a variable that existed is put back; one that was unset before is already in its
        // original state.
        if (had)
            qputenv(name, old);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};

// The real openssl behind a recording stand-in, so a test can count runs and
// see the exact command lines.
class RecordedOpenssl
{
public:
    RecordedOpenssl()
    {
        fakes.recordReal(QStringLiteral("openssl"), realOpenssl);
    }
    int runs() const { return fakes.callCount(QStringLiteral("openssl")); }
    FakeTools fakes;
};

} // namespace

class ProfileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every test decrypts with the real tool, so the run fails at once when it is absent.
    void initTestCase() { QVERIFY2(!realOpenssl.isEmpty(), "openssl is needed"); }
    // QtTest calls init and cleanup around each data row as well, so every row starts from a new
    // TestHome and loses it afterwards.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void firstRunWritesOpensslFile_data();
    void firstRunWritesOpensslFile();
    void failedWriteKeepsOldProfile_data();
    void failedWriteKeepsOldProfile();
    void unreadableProfileIsSetAside_data();
    void unreadableProfileIsSetAside();
    void opensslThatDidNotRunLeavesProfileAlone_data();
    void opensslThatDidNotRunLeavesProfileAlone();
    void leftoverTemporaryIsRemovedAtLoad();
    void setters_data();
    void setters();
    void featureUnlockMessages_data();
    void featureUnlockMessages();
    void backgroundWorkInOrder();
    void writesFailingAtTheEndAreTold();

private:
    std::unique_ptr<TestHome> home;
};

void ProfileTest::firstRunWritesOpensslFile_data()
{
    QTest::addColumn<QByteArray>("login");
    QTest::newRow("USER set") << QByteArray("alice");
    // The key text keeps both separators around the empty login name.
    QTest::newRow("USER unset") << QByteArray();
}

void ProfileTest::firstRunWritesOpensslFile()
{
    QFETCH(QByteArray, login);
    // Exactly one of the two guards is created, and it restores USER when the function returns.
    std::unique_ptr<ScopedEnv> user;
    std::unique_ptr<UnsetEnv> noUser;
    if (login.isEmpty())
        noUser = std::make_unique<UnsetEnv>("USER");
    else
        user = std::make_unique<ScopedEnv>("USER", login);

    const QString path = UserProfile::profilePath();
    {
        RecordedOpenssl openssl;
        UserProfile profile;
        QVERIFY(profile.load());
        // A first load with no profile file writes the default profile, which takes exactly one
        // openssl run.
        QCOMPARE(openssl.runs(), 1);
        // openssl writes beside the profile; the pass phrase is never an argument.
        const QStringList args = openssl.fakes.arguments(QStringLiteral("openssl"), 1);
        // There is no -in argument, so the plaintext reaches openssl on standard input after the
        // pass-phrase line, as checked below.
        QCOMPARE(args.mid(0, 6), (QStringList{"enc", "-aes-256-cbc", "-pbkdf2", "-pass", "stdin", "-out"}));
        QCOMPARE(args.size(), 7);
        // Output goes to a hidden temporary in the config directory rather than straight to
        // profile.enc.
        QVERIFY(args.at(6).startsWith(UserProfile::configDir() + QStringLiteral("/.profile.enc.tessaril-tmp-")));
        QVERIFY(openssl.fakes.standardInput(QStringLiteral("openssl"), 1).startsWith(passPhraseFor(login) + '\n'));
    }

    // Once the recorder is gone only profile.enc is left, owner-only, with no temporary beside it.
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(configEntries(), QStringList{"profile.enc"});
    // "Salted__" is the header openssl enc writes in front of salted output.
    QVERIFY(readAll(path).startsWith("Salted__"));
    // The default profile is compact JSON with its five keys in alphabetical order and version 1.
    QCOMPARE(opensslDecrypt(path, login),
             QByteArray(R"({"devices":{},"features":[],"preferences":{},"prompts":{},"vaults":[],"version":1})"));

    // Read back by the next start.
    UserProfile writer;
    QVERIFY(writer.load());
    // The setter writes at once, with no separate save, and markup and non-ASCII characters must
    // come back unchanged.
    QVERIFY(writer.setPreference(QStringLiteral("name"), QStringLiteral("Ada <Lovelace> & \u00e9")));
    UserProfile reader;
    QVERIFY(reader.load());
    QCOMPARE(reader.preference(QStringLiteral("name")), QStringLiteral("Ada <Lovelace> & \u00e9"));
    QCOMPARE(modeOf(path), 0600);
}

void ProfileTest::failedWriteKeepsOldProfile_data()
{
    QTest::addColumn<QString>("behaviour");
    // Each behaviour is appended to a hook that has already written partial output to the
    // temporary file.
    QTest::newRow("fails after a partial write") << QStringLiteral("exit 1");
    QTest::newRow("killed mid-write") << QStringLiteral("kill -KILL $$");
    QTest::newRow("hangs past the time-out") << QStringLiteral("exec sleep 30");
    // Truncates the output to empty and exits 0, so the profile must reject an empty result even
    // when openssl reports success.
    QTest::newRow("claims success, leaves nothing") << QStringLiteral(": > \"$out\"; exit 0");
}

void ProfileTest::failedWriteKeepsOldProfile()
{
    QFETCH(QString, behaviour);
    ScopedEnv user("USER", "alice");
    const QString path = UserProfile::profilePath();
    UserProfile profile;
    QVERIFY(profile.load());
    QVERIFY(profile.addVaultPath(QStringLiteral("/vaults/one.qvimgv")));
    // Snapshot of the file holding one vault, compared byte for byte once the failures are over.
    const QByteArray before = readAll(path);

    {
        FakeTools fakes;
        fakes.install(QStringLiteral("openssl"));
        // Notes the mode of the output file as openssl finds it, then writes
        // part of it and misbehaves.
        fakes.setHook(QStringLiteral("openssl"),
                      QStringLiteral("[ \"${@: -2:1}\" = -out ] || exit 99; out=\"${@: -1}\"; stat -c %a \"$out\" > \"$FAKE_STATE/outmode\"; "
                                     "printf 'Salted__partial' > \"$out\"; ")
                          + behaviour);
        // Only the hanging stand-in is meant to meet the time-out; the others
        // end on their own, however long a busy machine takes to run them.
        profile.finishTimeoutMs = behaviour.startsWith(QLatin1String("exec sleep")) ? 5000 : 120000;
        // The setter tells the failure and why.
        QVERIFY(!profile.addVaultPath(QStringLiteral("/vaults/two.qvimgv")));
        // The reason recorded for the failed write begins with the tool's name, and it is printed
        // if the check fails.
        QVERIFY2(profile.saveError().startsWith(QLatin1String("openssl")), qPrintable(profile.saveError()));
        // An explicit save tries again and fails again, which is why two runs are counted below.
        QVERIFY(!profile.save());
        // The change is held in memory for the rest of the run.
        QCOMPARE(profile.vaultPaths(), (QStringList{"/vaults/one.qvimgv", "/vaults/two.qvimgv"}));
        // One run for the setter and one for the explicit save: each attempt runs openssl once.
        QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 2);
        // stat prints the mode without a leading zero; "600" shows the temporary was already
        // owner-only before openssl wrote into it.
        QCOMPARE(readAll(fakes.stateDir() + "/outmode").trimmed(), QByteArray("600"));
        QVERIFY(!fakes.arguments(QStringLiteral("openssl")).contains(path));
    }

    // The failed writes left the file's bytes and mode as they were, and left no temporary behind.
    QCOMPARE(readAll(path), before);
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(configEntries(), QStringList{"profile.enc"});
    UserProfile reader;
    QVERIFY(reader.load());
    // A fresh reader sees only the first vault, since the second one was never written.
    QCOMPARE(reader.vaultPaths(), QStringList{"/vaults/one.qvimgv"});
}

void ProfileTest::unreadableProfileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("readingLogin");
    // A host or login rename makes the old file undecryptable.
    QTest::newRow("written under another login") << QByteArray(R"({"vaults":["/v1"]})") << QByteArray("mallory");
    // This file decrypts under the right login, but its top level is not a JSON object, so it
    // counts as unreadable too.
    QTest::newRow("decrypts to a JSON array") << QByteArray("[1]") << QByteArray("alice");
}

void ProfileTest::unreadableProfileIsSetAside()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, readingLogin);
    const QString path = UserProfile::profilePath();
    {
        ScopedEnv user("USER", "alice");
        UserProfile writer;
        // encrypt stores arbitrary bytes under the current login's pass phrase, bypassing the
        // profile's own JSON, so any content can be planted.
        QVERIFY(writer.encrypt(stored, path));
    }
    const QByteArray original = readAll(path);

    ScopedEnv user("USER", readingLogin);
    UserProfile profile;
    // The failed load leaves the file untouched; setting it aside waits for the first write.
    QVERIFY(!profile.load());
    QCOMPARE(readAll(path), original);
    QVERIFY(profile.vaultPaths().isEmpty());
    // A missing preference returns the supplied fallback.
    QCOMPARE(profile.preference(QStringLiteral("name"), QStringLiteral("fallback")), QStringLiteral("fallback"));

    // The first successful write moves the unreadable file aside; the second must not make another
    // copy, hence exactly one aside.
    QVERIFY(profile.addVaultPath(QStringLiteral("/v2")));
    QVERIFY(profile.addVaultPath(QStringLiteral("/v3")));
    const QStringList asides = QDir(UserProfile::configDir()).entryList({"profile.enc.unreadable-*"}, QDir::Files);
    QCOMPARE(asides.size(), 1);
    // The aside is named with the fixed prefix and exactly fourteen digits.
    QVERIFY(QRegularExpression(QStringLiteral("^profile\\.enc\\.unreadable-\\d{14}$")).match(asides.first()).hasMatch());
    const QString aside = UserProfile::configDir() + '/' + asides.first();
    QCOMPARE(readAll(aside), original);
    QCOMPARE(modeOf(aside), 0600);
    // The aside still decrypts under the original login, so the bytes were moved and not
    // re-encrypted.
    QCOMPARE(opensslDecrypt(aside, "alice"), stored);

    // The new file holds only what was set after the failed load.
    const QJsonObject written = QJsonDocument::fromJson(opensslDecrypt(path, readingLogin)).object();
    // Unlike a first run, which writes all five default keys, the file written after a failed load
    // holds only the "vaults" key.
    QCOMPARE(QJsonDocument(written).toJson(QJsonDocument::Compact), QByteArray(R"({"vaults":["/v2","/v3"]})"));
    QCOMPARE(modeOf(path), 0600);
}

void ProfileTest::opensslThatDidNotRunLeavesProfileAlone_data()
{
    QTest::addColumn<QString>("behaviour");   // empty, and no fault: no openssl at all
    QTest::addColumn<QByteArray>("fault");    // an openssl that starts but cannot work
    QTest::newRow("missing") << QString() << QByteArray();
    QTest::newRow("hanging") << QStringLiteral("exec sleep 30") << QByteArray();
    QTest::newRow("killed") << QStringLiteral("kill -KILL $$") << QByteArray();
    QTest::newRow("broken install, exit 127") << QString() << QByteArray("libraries");
    QTest::newRow("unknown option, exit 1") << QString() << QByteArray("no-pbkdf2");
    QTest::newRow("exit 0, no output") << QString() << QByteArray("silent");
}

void ProfileTest::opensslThatDidNotRunLeavesProfileAlone()
{
    QFETCH(QString, behaviour);
    QFETCH(QByteArray, fault);
    ScopedEnv user("USER", "alice");
    const QString path = UserProfile::profilePath();
    {
        UserProfile writer;
        QVERIFY(writer.load());
        QVERIFY(writer.addVaultPath(QStringLiteral("/vaults/kept.qvimgv")));
        // The fields are login, name, email, token and plan, in that order, as the setter tests'
        // stored JSON shows.
        QVERIFY(writer.addGithubAccount({"octo", "Octo Cat", "o@example.org", "ghp_secret", "pro"}));
    }
    const QByteArray original = readAll(path);

    {
        // Without a behaviour or a fault the search path holds nothing at all.
        FakeTools fakes(!behaviour.isEmpty() || !fault.isEmpty());
        ScopedEnv faultName("OPENSSL_FAULT", fault);
        if (!fault.isEmpty()) {
            fakes.install(QStringLiteral("openssl"), QStringLiteral("openssl-broken"));
        } else if (!behaviour.isEmpty()) {
            fakes.install(QStringLiteral("openssl"));
            fakes.setHook(QStringLiteral("openssl"), behaviour);
        }
        UserProfile profile;
        // A short time-out keeps the hanging row's 30-second sleep from slowing the test.
        profile.finishTimeoutMs = 500;
        // The load fails and leaves nothing in memory, yet, unlike an undecryptable file, this
        // file is not set aside.
        QVERIFY(!profile.load());
        QVERIFY(profile.vaultPaths().isEmpty());
        // Every save of this run fails, the setters' included, and none of
        // them sets the file aside or writes over it.
        QVERIFY(!profile.addVaultPath(QStringLiteral("/vaults/new.qvimgv")));
        QVERIFY(!profile.setPreference(QStringLiteral("name"), QStringLiteral("x")));
        QVERIFY(!profile.save());
        QVERIFY(!profile.saveError().isEmpty());
        // A vault path whose write failed is still held in memory, unlike an account, as the next
        // step shows.
        QCOMPARE(profile.vaultPaths(), QStringList{"/vaults/new.qvimgv"});
        // An account holds a token: one that could not be stored is not kept
        // either, so the list never shows what the next start will not find.
        QVERIFY(!profile.addGithubAccount({"new", "New", "", "ghp_new", ""}));
        // Activating a login whose account was dropped fails as well, and leaves the active login
        // empty.
        QVERIFY(!profile.setActiveGithubLogin(QStringLiteral("new")));
        QVERIFY(profile.githubAccounts().isEmpty());
        QVERIFY(profile.activeGithubLogin().isEmpty());
        // No temporary and no aside was made: openssl that never ran says nothing about whether
        // the file is readable.
        QCOMPARE(readAll(path), original);
        QCOMPARE(configEntries(), QStringList{"profile.enc"});
    }

    // The next start, with a working openssl, reads it whole.
    UserProfile next;
    QVERIFY(next.load());
    QCOMPARE(next.vaultPaths(), QStringList{"/vaults/kept.qvimgv"});
    QCOMPARE(next.githubAccounts().size(), 1);
    QCOMPARE(next.githubAccounts().first().pat, QStringLiteral("ghp_secret"));
}

void ProfileTest::leftoverTemporaryIsRemovedAtLoad()
{
    ScopedEnv user("USER", "alice");
    {
        UserProfile writer;
        QVERIFY(writer.load());
    }
    const QString dir = UserProfile::configDir();
    // The temporary file of a run killed an hour ago.
    for (const char* name : {".profile.enc.tessaril-tmp-Ab12Cd", "profile.enc.unreadable-20240101000000"}) {
        QFile file(dir + '/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Salted__left by a killed run");
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    UserProfile profile;
    // This load deletes the temporary and keeps the aside.
    QVERIFY(profile.load());
    // A profile set aside earlier is the user's to keep.
    QCOMPARE(configEntries(), (QStringList{"profile.enc", "profile.enc.unreadable-20240101000000"}));
}

void ProfileTest::setters_data()
{
    QTest::addColumn<QByteArray>("initial");   // stored before the profile is loaded; empty: the default profile
    QTest::addColumn<ProfileOp>("ops");
    QTest::addColumn<int>("writes");
    QTest::addColumn<ProfileProbe>("probe");
    QTest::addColumn<QString>("seen");
    QTest::addColumn<QString>("key");
    // Columns: the file contents before load, the operations, the expected openssl runs, a probe
    // of the in-memory state with its expected text, and one top-level key with its expected
    // stored JSON.
    QTest::addColumn<QByteArray>("stored");    // that key's value in the file, compact JSON

    const ProfileProbe vaults = [](const UserProfile& p) { return p.vaultPaths().join(','); };
    // Accounts are shown as login:name:token, followed by the active login.
    const ProfileProbe accounts = [](const UserProfile& p) {
        QStringList shown;
        for (const auto& a : p.githubAccounts())
            shown << a.login + ':' + a.name + ':' + a.pat;
        return shown.join(',') + " active=" + p.activeGithubLogin();
    };
    const UserProfile::GhAccount alice{"alice", "Alice", "a@example.org", "ghp_a1", "free"};
    const UserProfile::GhAccount alice2{"alice", "Alice L.", "a@example.org", "ghp_a2", "pro"};
    const UserProfile::GhAccount bob{"bob", "Bob", "b@example.org", "ghp_b", "free"};

    // The repeated add of "/a" still succeeds but runs no write, so only two runs are counted.
    QTest::newRow("duplicate vault path writes nothing")
        << QByteArray()
        << ProfileOp([](UserProfile& p) {
               QVERIFY(p.addVaultPath("/a"));
               QVERIFY(p.addVaultPath("/b"));
               QVERIFY(p.addVaultPath("/a"));
           })
        << 2 << vaults << "/a,/b" << "vaults" << QByteArray(R"(["/a","/b"])");
    // Removing an absent path still runs a write, and removing "/a" drops both stored copies,
    // leaving "/b".
    QTest::newRow("removing a path drops every copy; an absent one still writes")
        << QByteArray(R"({"vaults":["/a","/b","/a"]})")
        << ProfileOp([](UserProfile& p) {
               QVERIFY(p.removeVaultPath("/absent"));
               QVERIFY(p.removeVaultPath("/a"));
           })
        << 2 << vaults << "/b" << "vaults" << QByteArray(R"(["/b"])");
    // Updating an existing login takes it out and appends it, so the order becomes bob then alice.
    QTest::newRow("updated account moves to the end")
        << QByteArray()
        << ProfileOp([=](UserProfile& p) {
               QVERIFY(p.addGithubAccount(alice));
               QVERIFY(p.addGithubAccount(bob));
               QVERIFY(p.updateGithubAccount(alice2));
           })
        << 3 << accounts << "bob:Bob:ghp_b,alice:Alice L.:ghp_a2 active=" << "github"
        << QByteArray(R"({"accounts":[{"email":"b@example.org","login":"bob","name":"Bob","pat":"ghp_b","plan":"free"},)"
                      R"({"email":"a@example.org","login":"alice","name":"Alice L.","pat":"ghp_a2","plan":"pro"}]})");
    // The stored bob entry, which has only a login, is kept as it was, with no empty fields added,
    // while both alice copies give way to a single appended one.
    QTest::newRow("an add replaces every stored copy of the login")
        << QByteArray(R"({"github":{"accounts":[{"login":"alice","name":"1"},{"login":"bob"},{"login":"alice","name":"2"}]}})")
        << ProfileOp([=](UserProfile& p) { QVERIFY(p.addGithubAccount(alice)); })
        << 1 << accounts << "bob::,alice:Alice:ghp_a1 active=" << "github"
        << QByteArray(R"({"accounts":[{"login":"bob"},)"
                      R"({"email":"a@example.org","login":"alice","name":"Alice","pat":"ghp_a1","plan":"free"}]})");
    // The removal leaves "active" naming a login that no longer has an account.
    QTest::newRow("removing the active account keeps the active login")
        << QByteArray()
        << ProfileOp([=](UserProfile& p) {
               QVERIFY(p.addGithubAccount(alice));
               QVERIFY(p.setActiveGithubLogin("alice"));
               QVERIFY(p.removeGithubAccount("alice"));
           })
        << 3 << accounts << " active=alice" << "github" << QByteArray(R"({"accounts":[],"active":"alice"})");
    // The empty value is stored as "", and preference returns the default for it.
    QTest::newRow("an empty preference reads as the default")
        << QByteArray()
        << ProfileOp([](UserProfile& p) {
               QVERIFY(p.setPreference("name", "Ada"));
               QVERIFY(p.setPreference("name", QString()));
           })
        << 2 << ProfileProbe([](const UserProfile& p) { return p.preference("name", "Anonymous"); })
        << "Anonymous" << "preferences" << QByteArray(R"({"name":""})");
    // Marking a seen device again still writes (three runs in all); a seen device is stored as an
    // empty object.
    QTest::newRow("a device marked seen twice writes twice")
        << QByteArray()
        << ProfileOp([](UserProfile& p) {
               QVERIFY(p.markDeviceSeen("key-1"));
               QVERIFY(p.markDeviceSeen("key-1"));
               QVERIFY(p.setDevicePreference("key-2", "label", "spare"));
           })
        << 3
        << ProfileProbe([](const UserProfile& p) {
               return QStringLiteral("%1 %2 %3").arg(int(p.isDeviceSeen("key-1"))).arg(int(p.isDeviceSeen("key-3")))
                   .arg(p.devicePreference("key-2", "label"));
           })
        << "1 0 spare" << "devices" << QByteArray(R"({"key-1":{},"key-2":{"label":"spare"}})");
    QTest::newRow("prompt answers")
        << QByteArray()
        << ProfileOp([](UserProfile& p) { QVERIFY(p.setPromptAnswer("vault-intro", "later")); })
        << 1
        << ProfileProbe([](const UserProfile& p) {
               return QStringLiteral("%1 %2 %3").arg(int(p.hasAnsweredPrompt("vault-intro")))
                   .arg(int(p.hasAnsweredPrompt("other"))).arg(p.promptAnswer("vault-intro"));
           })
        << "1 0 later" << "prompts" << QByteArray(R"({"vault-intro":"later"})");
}

void ProfileTest::setters()
{
    QFETCH(QByteArray, initial);
    QFETCH(ProfileOp, ops);
    QFETCH(int, writes);
    QFETCH(ProfileProbe, probe);
    QFETCH(QString, seen);
    QFETCH(QString, key);
    QFETCH(QByteArray, stored);
    ScopedEnv user("USER", "alice");

    RecordedOpenssl openssl;
    UserProfile profile;
    if (!initial.isEmpty())
        QVERIFY(profile.encrypt(initial, UserProfile::profilePath()));
    QVERIFY(profile.load());
    // Runs are counted only after load, so the default write of a first load and the encrypt call
    // stay out of the count.
    const int runsBefore = openssl.runs();
    ops(profile);
    QCOMPARE(openssl.runs() - runsBefore, writes);
    QCOMPARE(probe(profile), seen);

    const QJsonObject onDisk = QJsonDocument::fromJson(opensslDecrypt(UserProfile::profilePath(), "alice")).object();
    // Going through QVariant turns an array or an object alike back into a document; QJsonObject
    // keeps keys sorted, so the expected texts list keys alphabetically.
    QCOMPARE(QJsonDocument::fromVariant(onDisk.value(key).toVariant()).toJson(QJsonDocument::Compact), stored);
}

void ProfileTest::featureUnlockMessages_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("message");
    QTest::newRow("devops-secrets") << "devops-secrets"
                                    << "DevOps Cloud Secret Storage \u2014 Kubernetes, Docker, Ansible, Terraform";
    QTest::newRow("usb-encryption") << "usb-encryption" << "USB Drive Encryption \u2014 encrypt drives without reformatting";
    QTest::newRow("vault-created") << "vault-created" << "Encrypted vault created \u2014 additional features now available";
    // An id without a message of its own gets the id itself as the message.
    QTest::newRow("other id") << "multi-vault" << "multi-vault";
}

void ProfileTest::featureUnlockMessages()
{
    QFETCH(QString, id);
    QFETCH(QString, message);
    RecordedOpenssl openssl;
    UserProfile profile;
    QVERIFY(profile.load());
    // Each emission carries the id first and then the message.
    QSignalSpy spy(&profile, &UserProfile::featureUnlocked);
    QVERIFY(profile.unlockFeature(id));
    // The repeated unlock succeeds but emits nothing and writes nothing: of the two runs, one is
    // the first load's default write and one is the first unlock.
    QVERIFY(profile.unlockFeature(id));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), id);
    QCOMPARE(spy.at(0).at(1).toString(), message);
    QCOMPARE(openssl.runs(), 2);
    QVERIFY(profile.isFeatureUnlocked(id));
    QCOMPARE(profile.unlockedFeatures(), QStringList{id});
}

void ProfileTest::backgroundWorkInOrder()
{
    ScopedEnv user("USER", "alice");
    UserProfile profile;
    QVERIFY(profile.load());
    QObject context;
    QStringList told;
    // note(what) builds a completion callback that appends "what saved" or "what failed: reason"
    // to told.
    const auto note = [&told](const QString& what) {
        return [&told, what](bool saved, const QString& error) {
            told << (saved ? what + QStringLiteral(" saved") : what + QStringLiteral(" failed: ") + error);
        };
    };
    // These overloads queue the write and report through the callback, so their return values are
    // not checked.
    profile.addGithubAccount({"alice", "Alice", "", "ghp_a1", ""}, &context, note("alice"));
    profile.addGithubAccount({"bob", "Bob", "", "ghp_b", ""}, &context, note("bob"));
    profile.setActiveGithubLogin(QStringLiteral("bob"), &context, note("active"));
    // A newer token, then the service's details of that account under the
    // older one: the token kept is the one stored when the details are written.
    profile.addGithubAccount({"alice", "Alice", "", "ghp_a2", ""}, &context, note("token"));
    profile.updateGithubAccount({"alice", "Alice L.", "a@example.org", "ghp_a1", "pro"}, &context, note("details"));
    // Nothing is listed before it is written.
    QVERIFY(profile.hasPendingWork());
    // Queued changes do not appear in memory until their writes are done.
    QVERIFY(profile.githubAccounts().isEmpty());

    // A blocking write comes after them all, and tells none of them itself.
    QVERIFY(profile.setPreference(QStringLiteral("name"), QStringLiteral("Alice")));
    // The blocking setter drains the queue first, so no work remains afterwards.
    QVERIFY(!profile.hasPendingWork());
    // The callbacks come later through the event loop, which QTRY_COMPARE runs until all five have
    // arrived in queue order.
    QVERIFY(told.isEmpty());
    QTRY_COMPARE(told, (QStringList{"alice saved", "bob saved", "active saved", "token saved", "details saved"}));
    {
        UserProfile next;
        QVERIFY(next.load());
        QStringList accounts;
        for (const UserProfile::GhAccount& account : next.githubAccounts())
            accounts << account.login + ':' + account.name + ':' + account.pat + ':' + account.plan;
        // The updated details are kept with the newer token, and bob's empty plan is stored as
        // empty.
        QCOMPARE(accounts, (QStringList{"bob:Bob:ghp_b:", "alice:Alice L.:ghp_a2:pro"}));
        QCOMPARE(next.activeGithubLogin(), QStringLiteral("bob"));
        QCOMPARE(next.preference(QStringLiteral("name")), QStringLiteral("Alice"));
    }

    // A write that fails keeps nothing, and says why.
    {
        FakeTools fakes;
        fakes.install(QStringLiteral("openssl"), QStringLiteral("openssl-broken"));
        ScopedEnv fault("OPENSSL_FAULT", "libraries");
        profile.removeGithubAccount(QStringLiteral("alice"), &context, note("remove"));
        QTRY_COMPARE(told.size(), 6);
        QVERIFY2(told.last().startsWith(QLatin1String("remove failed: openssl exited with code 127")),
                 qPrintable(told.last()));
        // The failed removal keeps both accounts in memory.
        QCOMPARE(profile.githubAccounts().size(), 2);
    }

    // Whoever asked may be gone by then: the change is written all the same.
    {
        auto gone = std::make_unique<QObject>();
        profile.setActiveGithubLogin(QStringLiteral("alice"), gone.get(), note("gone"));
        // The requester is destroyed before the write runs, so its callback must never be
        // delivered.
        gone.reset();
        profile.finishPendingWork();
        // Processing events gives any callback a chance to arrive; told stays at six, so none did.
        QCoreApplication::processEvents();
        QCOMPARE(told.size(), 6);
        QCOMPARE(profile.activeGithubLogin(), QStringLiteral("alice"));
    }

    // A read in the background, and a change asked for before the profile
    // ends: written before it is gone.
    {
        UserProfile reader;
        int result = -1;
        // The flag becomes 1 or 0 once the background read ends; -1 means it has not ended yet.
        reader.loadInBackground(&context, [&result](bool loaded) { result = loaded; });
        // Until the read ends, the in-memory profile is still empty.
        QVERIFY(reader.activeGithubLogin().isEmpty());
        // A blocking setter lets the read end first, and its change stays.
        QVERIFY(reader.setPreference(QStringLiteral("editor"), QStringLiteral("vim")));
        // The blocking setter waited for the read, so the login activated earlier is now visible.
        QCOMPARE(reader.activeGithubLogin(), QStringLiteral("alice"));
        QCOMPARE(reader.preference(QStringLiteral("editor")), QStringLiteral("vim"));
        QTRY_COMPARE(result, 1);
        // Queued with no callback just before reader goes out of scope, yet the next load below
        // finds it written.
        reader.setActiveGithubLogin(QStringLiteral("bob"), &context, {});
    }
    UserProfile last;
    QVERIFY(last.load());
    QCOMPARE(last.activeGithubLogin(), QStringLiteral("bob"));
    QCOMPARE(last.preference(QStringLiteral("editor")), QStringLiteral("vim"));
}

// As the program ends nobody hears a background write's outcome: each queued
// write is still tried, in order, and one that fails is told on standard
// error, the file left as it was.
void ProfileTest::writesFailingAtTheEndAreTold()
{
    UserProfile profile;
    QVERIFY(profile.load());
    QVERIFY(profile.addGithubAccount({"alice", "Alice", "", "ghp_a", ""}));
    const QByteArray before = readAll(UserProfile::profilePath());
    QObject context;
    {
        FakeTools fakes;
        fakes.install(QStringLiteral("openssl"), QStringLiteral("openssl-broken"));
        ScopedEnv fault("OPENSSL_FAULT", "libraries");
        profile.removeGithubAccount(QStringLiteral("alice"), &context, {});
        profile.setActiveGithubLogin(QStringLiteral("bob"), &context, {});
        const QRegularExpression told(QStringLiteral(
            "^A change to the profile was not saved as the program ended \\(openssl exited with code 127: .*libcrypto"
            ".*\\); the profile file keeps what it held before$"));
        // One expected warning per failed write; QtTest fails the test if either of them never
        // appears.
        QTest::ignoreMessage(QtWarningMsg, told);
        QTest::ignoreMessage(QtWarningMsg, told);
        // Both queued writes run, in order, before this returns, and each failure is reported as a
        // warning.
        profile.finishBeforeExit();
        QVERIFY(!profile.hasPendingWork());
        QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 2);
    }
    // Neither failed write changed the file or left any other file behind.
    QCOMPARE(readAll(UserProfile::profilePath()), before);
    QCOMPARE(configEntries(), QStringList{"profile.enc"});
}

OT_TEST_MAIN(ProfileTest)
#include "tst_profile.moc"
