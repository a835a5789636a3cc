// The cloud credentials store and its page, the password import page and the
// cloud backup page. A folder at the fixed mount point stands for a mounted
// vault; the hdiutil stand-in gives the mount signals; ModalDriver answers
// the prompts.
#include "ui/vault/VaultTab.h"

#include "config/UserProfile.h"
#include "fido/FidoDeviceManager.h"
#include "vault/CloudFolders.h"
#include "vault/TessarilVault.h"

#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "VaultFixture.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QGroupBox>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Path of the credentials list inside the mounted vault. Because it is built from the fixed mount
// point, creating a folder there is enough for the store and the page to find the file.
QString credentialsFile()
{
    return TessarilVault::fixedMountPoint() + "/cloud/credentials.json";
}

// Builds a credential whose access key is derived from the profile, so profile "default" gets
// "AK-default". The secret defaults to "s", which is why expected strings such as
// "aws/default/s//" end in "s" and two empty fields.
CloudCredential credential(const QString& provider, const QString& profile, const QString& secret = "s")
{
    CloudCredential c;
    c.provider = provider;
    c.profile = profile;
    c.accessKeyId = "AK-" + profile;
    c.secretKey = secret;
    return c;
}

// The file as "provider/profile/secretKey/endpoint/notes" per element, and
// every element's keys.
QStringList stored(QStringList* keys = nullptr)
{
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(readFile(credentialsFile())).array()) {
        const QJsonObject o = v.toObject();
        out << QStringList{o["provider"].toString(), o["profile"].toString(), o["secretKey"].toString(),
                           o["endpoint"].toString(), o["notes"].toString()}
                   .join('/');
        // QJsonObject::keys() returns keys in sorted order, so the joined key list is the same
        // whatever order the writer used.
        if (keys)
            *keys << QStringList(o.keys()).join(',');
    }
    return out;
}

// Keeps only provider and profile. A credential read from an entry that is no object shows up here
// as "/".
QStringList listed(const QList<CloudCredential>& list)
{
    QStringList out;
    for (const CloudCredential& c : list)
        out << c.provider + "/" + c.profile;
    return out;
}

using Store = VaultFixture::MountedFolder;

// The tab as the main window builds it.
struct Tab {
    // The fake tools must outlive the vault, which calls hdiutil through them. Members are
    // destroyed in reverse order, so declaring them first keeps them alive longest.
    FakeTools tools;
    TessarilVault vault;
    FidoDeviceManager fido;
    UserProfile profile;
    std::unique_ptr<VaultTab> tab;
    ModalDriver driver;
    // Number of log lines already present when the tab was built. log() skips them.
    int shownAtStart = 0;

    // The hdiutil fake is installed and the profile loaded before the tab is built, because the
    // tab receives the vault, device manager and profile by pointer from its constructor on.
    Tab()
    {
        VaultFixture::installHdiutil(tools);
        profile.load();
        tab = std::make_unique<VaultTab>(&vault, &fido, &profile);
        // The tab's note of a volume it did not mount is not the pages'.
        shownAtStart = allLines().size();
    }
    // Looks the page up by its visible tab text in the tab's first QTabWidget. Returns nullptr
    // when no title matches, and callers use the result directly.
    QWidget* page(const QString& title) const
    {
        auto* pages = tab->findChild<QTabWidget*>();
        for (int i = 0; i < pages->count(); ++i) {
            if (pages->tabText(i) == title)
                return pages->widget(i);
        }
        return nullptr;
    }
    // Returns the first group box on the named page whose title matches exactly, or nullptr. Tests
    // check for null with QVERIFY before using a group.
    QGroupBox* group(const QString& pageTitle, const QString& title) const
    {
        for (QGroupBox* g : page(pageTitle)->findChildren<QGroupBox*>()) {
            if (g->title() == title)
                return g;
        }
        return nullptr;
    }
    // The credentials page has a single tree, so findChild's first match is the credential list.
    QTreeWidget* tree() const { return page("Cloud Credentials")->findChild<QTreeWidget*>(); }
    // One string per top-level row, with cells joined by '|'. An empty region shows as a trailing
    // '|', as in "AWS|default|acct-default|AK-default|".
    QStringList rows() const
    {
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < tree()->columnCount(); ++c)
                cells << tree()->topLevelItem(i)->text(c);
            out << cells.join('|');
        }
        return out;
    }
    // Selection goes through setCurrentItem, so Delete acts on the row as the tree sees it, not on
    // an index into the file.
    void select(int row) { tree()->setCurrentItem(tree()->topLevelItem(row)); }
    // An empty log gives an empty list, not the single empty string that split() would return.
    // Without this, log() comparisons against QStringList() would fail.
    QStringList allLines() const
    {
        const QString text = tab->findChild<QTextEdit*>()->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // Only the lines written since the tab was built, so each test sees the messages of its own
    // actions.
    QStringList log() const { return allLines().mid(shownAtStart); }
    // The create form's "Vault File:" field.
    QLineEdit* vaultFileEdit() const
    {
        for (QLineEdit* edit : tab->findChildren<QLineEdit*>()) {
            if (edit->text() == TessarilVault::defaultPath())
                return edit;
        }
        return nullptr;
    }
    // Answers the six prompts of "Add Credential..."; an empty region cancels.
    void addCredential(const QString& provider, const QString& profile, const QString& secret,
                       const QString& region)
    {
        driver.typeText(provider);
        driver.typeText(profile);
        driver.typeText("acct-" + profile);
        driver.typeText("AK-" + profile);
        driver.enqueueFor<QInputDialog>([secret](QInputDialog* d) {
            QCOMPARE(d->textEchoMode(), QLineEdit::Password);
            d->setTextValue(secret);
            d->accept();
        });
        if (region.isEmpty())
            driver.cancelInput();
        else
            driver.typeText(region);
        clickButton(page("Cloud Credentials"), "Add Credential...");
        QCOMPARE(driver.pending(), 0);
    }
};

} // namespace

// Each slot builds its own mount folder, tab or vault, so slots do not depend on each other's
// state. Only the home folder is shared, and init/cleanup renew it.
class VaultPagesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before every test function and every data row, so each gets a fresh home,
    // and the files written under it are gone after cleanup.
    void init() { home = std::make_unique<TestHome>(); }
    void cleanup() { home.reset(); }

    void saveReplacesOnePair();
    void handWrittenFile();
    void unreadableFile_data();
    void unreadableFile();
    void storeNeedsAVault();

    void credentialsPage();
    void credentialsPageFollowsMount();
    void deleteFindsItsEntryAgain();
    void refreshTellsAFileItCannotRead();
    void credentialPromptCancelled();

    void importRows_data();
    void importRows();
    void importRefusals();
    void importThatCannotBeWritten();

    void cloudDetection_data();
    void cloudDetection();
    void cloudBackup();
    void cloudBackupOfMountedVault();
    void failedCloudBackupKeepsTheEarlierPair_data();
    void failedCloudBackupKeepsTheEarlierPair();
    void cloudBackupNeedsRoomForTwo();

private:
    std::unique_ptr<TestHome> home;
};

// Provider and profile form the key. Saving aws/default again replaces the old entry and moves it
// to the end, after azure. "Default" differs from "default" only in case, yet it is kept as a
// third entry, so the profile comparison is case-sensitive.
void VaultPagesTest::saveReplacesOnePair()
{
    Store s;
    QVERIFY(s.vault.saveCloudCredential(credential("aws", "default", "old")));
    QVERIFY(s.vault.saveCloudCredential(credential("azure", "x")));
    QVERIFY(s.vault.saveCloudCredential(credential("aws", "default", "new")));
    QVERIFY(s.vault.saveCloudCredential(credential("aws", "Default")));
    QStringList keys;
    QCOMPARE(stored(&keys), QStringList({"azure/x/s//", "aws/default/new//", "aws/Default/s//"}));
    // Sorted the way keys() returns them. Every element carries all eight keys, even when their
    // values are empty.
    const QString allKeys = "accessKeyId,accountId,endpoint,notes,profile,provider,region,secretKey";
    QCOMPARE(keys, QStringList(3, allKeys));
    // Mode 0600: the file holds secret keys and is readable and writable by the owner only.
    QCOMPARE(permissionBits(credentialsFile()), 0600);
    // A newline followed by four spaces before an object shows the list is written indented rather
    // than compact.
    QVERIFY(readFile(credentialsFile()).contains("\n    {"));
    QCOMPARE(s.lines.last(), QStringLiteral("Cloud credential saved: aws / Default"));
    QCOMPARE(listed(s.vault.loadCloudCredentials()), QStringList({"azure/x", "aws/default", "aws/Default"}));
}

// A hand-edited file may hold duplicates, elements that are no object, upper-case providers,
// fields the store does not set, and wrongly typed values such as a numeric region. Loading lists
// every element in file order. Saving or removing keeps the entries it does not touch in place.
void VaultPagesTest::handWrittenFile()
{
    Store s;
    QVERIFY(writeFile(credentialsFile(), R"([
        {"provider": "aws", "profile": "default", "secretKey": "one"},
        {"provider": "gcp", "profile": "p", "endpoint": "https://gcp.example", "notes": "keep me"},
        5,
        {"provider": "aws", "profile": "default", "secretKey": "two"},
        {"provider": "AWS", "profile": "prod", "region": 7}
    ])"));
    QCOMPARE(listed(s.vault.loadCloudCredentials()),
             QStringList({"aws/default", "gcp/p", "/", "aws/default", "AWS/prod"}));

    // One save replaces both duplicates; the hand-written fields survive.
    QVERIFY(s.vault.saveCloudCredential(credential("aws", "default", "three")));
    // Both aws/default elements are gone and the single new one is appended. The gcp endpoint and
    // notes, the non-credential element and AWS/prod are all kept where they were.
    QCOMPARE(stored(), QStringList({"gcp/p//https://gcp.example/keep me", "////", "AWS/prod///",
                                    "aws/default/three//"}));
    QVERIFY(s.vault.removeCloudCredential("AWS", "prod"));
    // Removing a pair that is no longer there returns false, which is how callers can tell nothing
    // was removed.
    QVERIFY(!s.vault.removeCloudCredential("AWS", "prod"));
    QCOMPARE(stored(), QStringList({"gcp/p//https://gcp.example/keep me", "////", "aws/default/three//"}));
    QCOMPARE(permissionBits(credentialsFile()), 0600);
    // The entry that is no credential is told as it is read back.
    QCOMPARE(s.lines, QStringList({"ERROR: cloud/credentials.json entry 3 not read: not a credential; listed empty",
                                   "Cloud credential saved: aws / default", "Cloud credential removed: AWS / prod"}));

    // One delete removes every duplicate.
    QVERIFY(writeFile(credentialsFile(), R"([{"provider": "aws", "profile": "default"},
                                           {"provider": "aws", "profile": "default"}])"));
    // The two elements are identical, so the remove must drop both, leaving an empty list in the
    // file.
    QVERIFY(s.vault.removeCloudCredential("aws", "default"));
    QCOMPARE(stored(), QStringList());
}

// Each row gives the file's bytes and the reason the error line should carry. Empty or
// whitespace-only content counts as an empty list and is silent. The "unreadable" row has valid
// content, but its mode is cleared, so the reason is the system's text for EACCES.
void VaultPagesTest::unreadableFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");   // empty: an empty list, nothing to tell
    QTest::newRow("empty file") << QByteArray("") << "";
    QTest::newRow("blank lines") << QByteArray("\n\n") << "";
    QTest::newRow("an object") << QByteArray("{}") << "not a JSON list";
    QTest::newRow("not JSON") << QByteArray("aws default AKIA secret\n") << "not JSON (illegal value)";
    QTest::newRow("unreadable") << QByteArray("[]") << QString::fromLocal8Bit(std::strerror(EACCES));
}

void VaultPagesTest::unreadableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    Store s;
    QVERIFY(writeFile(credentialsFile(), content));
    // Only this row's failure comes from file permissions rather than content, so only it clears
    // and later restores the mode.
    const bool unreadable = QTest::currentDataTag() == QLatin1String("unreadable");
    if (unreadable)
        QVERIFY(QFile::setPermissions(credentialsFile(), {}));
    // The store writes only over a file it read as an empty list. Any reported reason must leave
    // the file as it was.
    const bool saves = reason.isEmpty();
    {
        // Root reads any file whatever its mode: not here.
        VaultFixture::WithoutModeOverride asUser;
        if (!asUser.isActive())
            QSKIP(qPrintable("cannot read without the right to override file modes: " + asUser.errorString()));
        // Read back, a file that holds no list is told, not taken for an
        // empty one.
        QCOMPARE(s.vault.loadCloudCredentials().size(), 0);
        // Both calls return nothing, whether the file held an empty list or could not be read.
        QVERIFY(!s.vault.removeCloudCredential("aws", "default"));
        // The load and the remove each read the file again and each report it, so an unreadable
        // file gives the same line twice.
        QCOMPARE(s.lines, saves ? QStringList() : QStringList(2, "ERROR: cloud/credentials.json not read: " + reason));
        // Cleared so the next check sees only what the save logs.
        s.lines.clear();
        QCOMPARE(s.vault.saveCloudCredential(credential("aws", "default")), saves);
    }
    if (saves) {
        // An empty or blank file is replaced by a list with the single saved entry.
        QCOMPARE(stored(), QStringList{"aws/default/s//"});
    } else {
        // The owner's rights are restored first, or the content check below could not read the
        // file.
        if (unreadable)
            QVERIFY(QFile::setPermissions(credentialsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFile(credentialsFile()), content);
        // The refused save logs its own line instead of the read reason.
        QCOMPARE(s.lines, QStringList{QString::fromUtf8("ERROR: Credentials file is unreadable \u2014 not overwritten.")});
    }
}

// Store(false) gives no folder at the mount point. The three calls together log one line. The
// store does not create the volumes root to make up for the missing mount.
void VaultPagesTest::storeNeedsAVault()
{
    Store s(false);
    QVERIFY(!s.vault.saveCloudCredential(credential("aws", "default")));
    QCOMPARE(s.vault.loadCloudCredentials().size(), 0);
    QVERIFY(!s.vault.removeCloudCredential("aws", "default"));
    QCOMPARE(s.lines, QStringList{"ERROR: Vault not mounted."});
    QVERIFY(!QFileInfo::exists(TessarilVault::volumesRoot()));
}

// The mount folder exists before the tab is built, so the page starts out with a mounted vault.
void VaultPagesTest::credentialsPage()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    Tab t;
    QCOMPARE(t.rows(), QStringList());
    QStringList headers;
    for (int c = 0; c < t.tree()->columnCount(); ++c)
        headers << t.tree()->headerItem()->text(c);
    QCOMPARE(headers, QStringList({"Provider", "Profile", "Account ID", "Access Key", "Region"}));

    // The empty region cancels the last prompt. The credential is still saved, with an empty
    // region, as the first row shows.
    t.addCredential("aws", "default", "secret-1", "");
    t.addCredential("digitalocean", "ops", "secret-2", "nyc3");
    QCOMPARE(t.driver.titles, QStringList({"Cloud Credential", "Profile", "Account", "Key", "Secret", "Region",
                                           "Cloud Credential", "Profile", "Account", "Key", "Secret", "Region"}));
    // The tree shows providers in upper case, while the file keeps them as typed.
    QCOMPARE(t.rows(), QStringList({"AWS|default|acct-default|AK-default|", "DIGITALOCEAN|ops|acct-ops|AK-ops|nyc3"}));
    QCOMPARE(stored(), QStringList({"aws/default/secret-1//", "digitalocean/ops/secret-2//"}));
    QCOMPARE(permissionBits(credentialsFile()), 0600);
    QCOMPARE(t.log(), QStringList({"Cloud credential saved: aws / default", "Cloud credential saved: digitalocean / ops"}));

    // A key written by hand in upper case is listed and can be deleted.
    QVERIFY(writeFile(credentialsFile(), R"([{"provider": "AWS", "profile": "prod"},
                                           {"provider": "aws", "profile": "prod"}])"));
    clickButton(t.page("Cloud Credentials"), "Refresh");
    // Both elements show as "AWS|prod", one from "AWS" and one from "aws". Only the file tells
    // them apart.
    QCOMPARE(t.rows(), QStringList({"AWS|prod|||", "AWS|prod|||"}));
    t.select(0);
    // Answering No to the confirmation must leave both rows.
    t.driver.pressButton(QMessageBox::No);
    clickButton(t.page("Cloud Credentials"), "Delete");
    QCOMPARE(t.rows().size(), 2);
    t.driver.pressButton(QMessageBox::Yes);
    clickButton(t.page("Cloud Credentials"), "Delete");
    // The first twelve texts belong to the two runs of six prompts, so mid(12) keeps only the two
    // delete questions.
    QCOMPARE(t.driver.texts.mid(12), QStringList({"Remove AWS / prod?", "Remove AWS / prod?"}));
    QCOMPARE(t.rows(), QStringList{"AWS|prod|||"});
    // The selected row came from the "AWS" element, and only that element went. The lower-case
    // "aws" element stays, so removal matches the provider case-sensitively even though the tree
    // shows both alike.
    QCOMPARE(stored(), QStringList{"aws/prod///"});
    // The vault logs the removal and the tab then logs the deletion, in that order. The first two
    // lines are the earlier saves.
    QCOMPARE(t.log().mid(2), QStringList({"Cloud credential removed: AWS / prod", "Deleted credential: AWS / prod"}));
}

// No mount folder exists here, so the tab starts with no vault mounted.
void VaultPagesTest::credentialsPageFollowsMount()
{
    Tab t;
    QPushButton* add = findButton(t.page("Cloud Credentials"), "Add Credential...");
    QPushButton* refresh = findButton(t.page("Cloud Credentials"), "Refresh");
    QPushButton* del = findButton(t.page("Cloud Credentials"), "Delete");
    // The object names select the button styles.
    QCOMPARE(del->objectName(), QStringLiteral("dangerButton"));
    QCOMPARE(refresh->objectName(), QStringLiteral("secondaryButton"));
    // Refresh stays usable without a vault. Add and Delete need one.
    QVERIFY(!add->isEnabled() && !del->isEnabled() && refresh->isEnabled());

    QVERIFY(VaultFixture::makeAndMount(t.vault, home->path() + "/v.qvimgv", "pass phrase 123"));
    QVERIFY(add->isEnabled() && del->isEnabled());
    t.addCredential("gcp", "default", "secret", "europe-west1");
    QCOMPARE(t.rows().size(), 1);

    QVERIFY(t.vault.unmount());
    QVERIFY(!add->isEnabled() && !del->isEnabled());
    // Unmounting disables the buttons but does not clear the list. The rows go only when Refresh
    // reads the store again.
    QCOMPARE(t.rows().size(), 1);
    refresh->click();
    QCOMPARE(t.rows(), QStringList());
}

// Shows that Delete acts on the values of the row that was selected, checked against the file as
// it is when the user answers Yes.
void VaultPagesTest::deleteFindsItsEntryAgain()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    QVERIFY(writeFile(credentialsFile(), R"([{"provider": "aws", "profile": "default"},
                                           {"provider": "gcp", "profile": "ops"}])"));
    Tab t;
    clickButton(t.page("Cloud Credentials"), "Refresh");
    t.select(0);
    // While the question is open, another program takes the entry out of
    // the file, and the list is filled again with gcp's row first.
    t.driver.enqueueFor<QMessageBox>([&t](QMessageBox* box) {
        QVERIFY(writeFile(credentialsFile(), R"([{"provider": "gcp", "profile": "ops"}])"));
        clickButton(t.page("Cloud Credentials"), "Refresh");
        box->button(QMessageBox::Yes)->click();
    });
    clickButton(t.page("Cloud Credentials"), "Delete");
    // The question still names the row selected before the file changed.
    QCOMPARE(t.driver.texts, QStringList{"Remove aws / default?"});
    // Nothing of gcp's is touched; the list is read again and says why.
    QCOMPARE(stored(), QStringList{"gcp/ops///"});
    QCOMPARE(t.rows(), QStringList{"GCP|ops|||"});
    QCOMPARE(t.log(), QStringList{"aws / default is no longer in the vault: nothing was deleted, the list was read again."});

    // Answered Yes for a row still there: that very entry goes, found by
    // its values whatever row it is in now.
    QVERIFY(writeFile(credentialsFile(), R"([{"provider": "azure", "profile": "a"},
                                           {"provider": "gcp", "profile": "ops"}])"));
    // The file was rewritten without a refresh, so the tree still shows only gcp's row and row 0
    // is gcp. Inside the question, the refresh puts azure at row 0, yet gcp is the entry removed.
    t.select(0);
    t.driver.enqueueFor<QMessageBox>([&t](QMessageBox* box) {
        clickButton(t.page("Cloud Credentials"), "Refresh");
        box->button(QMessageBox::Yes)->click();
    });
    clickButton(t.page("Cloud Credentials"), "Delete");
    QCOMPARE(stored(), QStringList{"azure/a///"});
    QCOMPARE(t.rows(), QStringList{"AZURE|a|||"});
}

// "{}" is valid JSON but not a list, so the refresh must report it rather than show an empty list
// silently.
void VaultPagesTest::refreshTellsAFileItCannotRead()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    QVERIFY(writeFile(credentialsFile(), "{}"));
    Tab t;
    // The Ok answer is queued before the click, because the error box is modal and the click does
    // not return until it closes.
    t.driver.pressButton(QMessageBox::Ok);
    clickButton(t.page("Cloud Credentials"), "Refresh");
    QCOMPARE(t.driver.titles, QStringList{"Cloud Credentials"});
    // The box gives the reason and points to the log.
    QCOMPARE(t.driver.texts, QStringList{"cloud/credentials.json not read: not a JSON list\n\n"
                                         "The log below names each item and why."});
    QCOMPARE(t.log(), QStringList{"ERROR: cloud/credentials.json not read: not a JSON list"});
    QCOMPARE(t.rows(), QStringList());
}

// Cancelling the fifth prompt, the secret, must end the add. No file is created and nothing is
// logged.
void VaultPagesTest::credentialPromptCancelled()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    Tab t;
    t.driver.typeText("azure");
    t.driver.typeText("default");
    // Account and access key are answered with empty text, not cancelled, so the add goes on to
    // the secret prompt.
    t.driver.typeText("");
    t.driver.typeText("");
    t.driver.cancelInput();
    clickButton(t.page("Cloud Credentials"), "Add Credential...");
    QCOMPARE(t.driver.pending(), 0);
    QVERIFY(!QFileInfo::exists(credentialsFile()));
    QCOMPARE(t.log(), QStringList());
    QCOMPARE(t.rows(), QStringList());
}

// One row per importer group: its title, description label, file dialog title, name filters,
// target folder under the mount point, and closing log line.
void VaultPagesTest::importRows_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("dialogTitle");
    QTest::addColumn<QStringList>("filter");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("line");
    const QStringList csv{"CSV (*.csv)"};
    QTest::newRow("LastPass") << "LastPass" << "CSV export from LastPass vault" << "LastPass CSV" << csv
                              << "passwords/lastpass" << "LastPass CSV imported to vault.";
    QTest::newRow("1Password") << "1Password" << "CSV or 1PIF export from 1Password" << "1Password Export"
                               << QStringList{"Exports (*.csv *.1pif *.json)"} << "passwords/1password"
                               << "1Password export imported to vault.";
    QTest::newRow("Chrome") << "Google Chrome" << "CSV from chrome://password-manager/passwords"
                            << "Chrome Passwords CSV" << csv << "passwords/chrome" << "Chrome passwords imported to vault.";
    QTest::newRow("Firefox") << "Firefox" << "CSV from about:logins or logins.json" << "Firefox Passwords"
                             << QStringList{"Exports (*.csv *.json)"} << "passwords/firefox"
                             << "Firefox passwords imported to vault.";
    QTest::newRow("Safari") << "Safari / macOS Passwords" << "CSV from System Settings > Passwords"
                            << "Safari Passwords CSV" << csv << "passwords/safari" << "Safari passwords imported to vault.";
    QTest::newRow("Edge") << "Microsoft Edge" << "CSV from edge://settings/passwords" << "Edge Passwords CSV" << csv
                          << "passwords/edge" << "Edge passwords imported to vault.";
    QTest::newRow("Brave") << "Brave Browser" << "CSV from brave://settings/passwords" << "Brave Passwords CSV" << csv
                           << "passwords/brave" << "Brave passwords imported to vault.";
    QTest::newRow("Vivaldi") << "Vivaldi" << "CSV from vivaldi://settings/passwords" << "Vivaldi Passwords CSV"
                             << csv << "passwords/vivaldi" << "Vivaldi passwords imported to vault.";
    QTest::newRow("Bitwarden") << "Bitwarden" << "JSON or CSV export from Bitwarden" << "Bitwarden Export"
                               << QStringList{"Exports (*.json *.csv)"} << "passwords/bitwarden"
                               << "Bitwarden export imported to vault.";
}

void VaultPagesTest::importRows()
{
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, dialogTitle);
    QFETCH(QStringList, filter);
    QFETCH(QString, folder);
    QFETCH(QString, line);
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    // The export sits in a Downloads folder under the test home. After the import it must still be
    // there, since the import copies it.
    const QString source = home->path() + "/Downloads/export.csv";
    QVERIFY(writeFile(source, "url,username,password\n"));
    Tab t;
    QGroupBox* group = t.group("Password Import", title);
    QVERIFY(group);
    QCOMPARE(group->findChild<QLabel*>()->text(), description);
    QStringList seenFilters;
    // The callback runs while the file dialog is open, so the filters it offered can be checked
    // after it closes.
    t.driver.chooseFile(source, [&](QFileDialog* d) { seenFilters = d->nameFilters(); });
    clickButton(group, "Import...");
    QCOMPARE(t.driver.titles, QStringList{dialogTitle});
    QCOMPARE(seenFilters, filter);
    // The file keeps its name and lands in the importer's own folder under the mounted vault.
    const QString stored = TessarilVault::fixedMountPoint() + "/" + folder + "/export.csv";
    QCOMPARE(readFile(stored), QByteArray("url,username,password\n"));
    // The stored copy gets mode 0600 whatever the source's mode was.
    QCOMPARE(permissionBits(stored), 0600);
    QVERIFY(QFileInfo::exists(source));
    QCOMPARE(t.log(), QStringList({"Stored: export.csv", line}));
}

// "x..csv" contains "..", which the import refuses before copying.
void VaultPagesTest::importRefusals()
{
    const QString rejected = home->path() + "/x..csv";
    QVERIFY(writeFile(rejected, "data"));
    Tab t;
    QWidget* page = t.page("Password Import");
    auto* label = page->findChild<QLabel*>();
    const QList<QPushButton*> buttons = page->findChildren<QPushButton*>();
    // Nine buttons, one Import button per importer group listed in importRows_data.
    QCOMPARE(buttons.size(), 9);
    const auto enabled = [&] {
        int n = 0;
        for (QPushButton* b : buttons)
            n += b->isEnabled();
        return n;
    };
    QCOMPARE(enabled(), 0);
    QCOMPARE(label->text(), QStringLiteral("Mount an encrypted vault before importing passwords."));

    QVERIFY(VaultFixture::makeAndMount(t.vault, home->path() + "/v.qvimgv", "pass phrase 123"));
    QCOMPARE(enabled(), 9);
    QCOMPARE(label->text(), QString::fromUtf8("Vault mounted \u2014 ready for password import."));
    // The mounted state is shown through both a style sheet and a "tone" property, and both are
    // checked.
    QCOMPARE(label->styleSheet(), QStringLiteral("font-weight: 600;"));
    QCOMPARE(label->property("tone").toString(), QStringLiteral("success"));

    const int before = t.log().size();
    t.driver.chooseFile(rejected);
    clickButton(t.group("Password Import", "LastPass"), "Import...");
    // The refusal is a single log line, with no dialog and no "Stored:" line.
    QCOMPARE(t.log().mid(before), QStringList{"ERROR: Invalid filename."});

    // The volume went without the engine noticing: the button is still on.
    QVERIFY(QDir(TessarilVault::fixedMountPoint()).removeRecursively());
    // This path reports through a message box, so the Ok answer is queued before the click.
    t.driver.pressButton(QMessageBox::Ok);
    clickButton(t.group("Password Import", "Bitwarden"), "Import...");
    QCOMPARE(t.driver.titles.last(), QStringLiteral("Import"));
    QCOMPARE(t.driver.texts.last(), QStringLiteral("Mount encrypted vault first."));
}

void VaultPagesTest::importThatCannotBeWritten()
{
    QVERIFY(QDir().mkpath(TessarilVault::fixedMountPoint()));
    const QString source = home->path() + "/Downloads/export.csv";
    // 100000 bytes is twice the size limit set below, so the copy must fail part-way through.
    QVERIFY(writeFile(source, QByteArray(100000, 'p')));
    Tab t;
    t.driver.chooseFile(source);
    {
        // The limit holds only for the click. Leaving the scope lifts it before the checks read
        // files.
        FileSizeLimit diskFull(50000);
        clickButton(t.group("Password Import", "LastPass"), "Import...");
    }
    QCOMPARE(t.driver.pending(), 0);
    // The failure by name and reason, and no line that says it was stored.
    QCOMPARE(t.log(), QStringList{"ERROR: passwords/lastpass/export.csv not written: "
                                  + QString::fromLocal8Bit(std::strerror(EFBIG))});
    QVERIFY(!QFileInfo::exists(TessarilVault::fixedMountPoint() + "/passwords/lastpass/export.csv"));
    // No partial or temporary file is left in the importer's folder.
    QCOMPARE(QDir(TessarilVault::fixedMountPoint() + "/passwords/lastpass")
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Folder and file paths are relative to the home folder. The constants are appended straight to
// the home path elsewhere in this file, so mid(1) drops their first character before joining with
// '/'. found names, for each of the four drives in order, the folder expected to be detected.
void VaultPagesTest::cloudDetection_data()
{
    QTest::addColumn<QStringList>("folders");   // made under the home folder
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("found");     // per drive: the folder under home, or "-"
    const QString storage = QString::fromLatin1(CloudFolders::cloudStorage).mid(1);
    QTest::newRow("nothing") << QStringList() << QStringList() << QStringList({"-", "-", "-", "-"});
    // A lower-case "googledrive-" folder is detected even though cloudBackup looks Google Drive
    // folders up with the pattern "GoogleDrive-*".
    QTest::newRow("all four")
        << QStringList({QString::fromLatin1(CloudFolders::iCloudDrive).mid(1), storage + "/googledrive-ann@example.org",
                        storage + "/OneDrive-Personal", "Dropbox"})
        << QStringList()
        << QStringList({QString::fromLatin1(CloudFolders::iCloudDrive).mid(1), storage + "/googledrive-ann@example.org",
                        storage + "/OneDrive-Personal", "Dropbox"});
    // A hidden folder and a plain file whose names would otherwise match are both passed over.
    QTest::newRow("a plain file and a hidden folder") << QStringList{storage + "/.GoogleDrive-old"}
                                                      << QStringList{storage + "/GoogleDrive-x"}
                                                      << QStringList({"-", "-", "-", "-"});
    // Google Drive and OneDrive are looked for only under the cloud storage folder, not directly
    // in home.
    QTest::newRow("drives in the home folder only") << QStringList({"Google Drive", "OneDrive"}) << QStringList()
                                                    << QStringList({"-", "-", "-", "-"});
}

void VaultPagesTest::cloudDetection()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, files);
    QFETCH(QStringList, found);
    for (const QString& f : folders)
        QVERIFY(QDir().mkpath(home->path() + "/" + f));
    for (const QString& f : files)
        QVERIFY(writeFile(home->path() + "/" + f, "x"));
    Tab t;
    // The group order matches the columns of found.
    const QStringList names{"iCloud Drive", "Google Drive", "OneDrive", "Dropbox"};
    for (int i = 0; i < names.size(); ++i) {
        QGroupBox* group = t.group("Cloud Backup", names[i]);
        QVERIFY(group);
        const bool detected = found[i] != "-";
        QCOMPARE(group->findChild<QLabel*>()->text(),
                 detected ? "Detected: " + home->path() + "/" + found[i] : QStringLiteral("Not detected"));
        QCOMPARE(group->findChild<QLabel*>()->property("tone").toString(),
                 detected ? QStringLiteral("success") : QStringLiteral("muted"));
        // The backup button is enabled only for a detected drive.
        QCOMPARE(findButton(group, "Backup Vault")->isEnabled(), detected);
    }
}

namespace {

// Every file under a folder as "relative path=content", sorted.
QStringList treeOf(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(root).relativeFilePath(path) + "=" + QString::fromLatin1(readFile(path).toHex());
    }
    out.sort();
    return out;
}

} // namespace

void VaultPagesTest::cloudBackup()
{
    // Only Dropbox is found directly in home, so making this folder is what enables its backup
    // button.
    QVERIFY(QDir().mkpath(home->path() + "/Dropbox"));
    // Two accounts: one folder is offered.
    const QString storage = home->path() + CloudFolders::cloudStorage;
    QVERIFY(QDir().mkpath(storage + "/GoogleDrive-a"));
    QVERIFY(QDir().mkpath(storage + "/GoogleDrive-b"));
    Tab t;
    // The spy records each logRequest the tab sends. Its count shows which backups completed.
    QSignalSpy requests(t.tab.get(), &VaultTab::logRequest);
    const QString vaultPath = TessarilVault::defaultPath();

    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    // The default vault path does not exist yet, so the backup logs this and stops without
    // copying.
    QCOMPARE(t.log(), QStringList{"No vault file to backup."});

    QVERIFY(VaultFixture::makeImage(vaultPath, "pass phrase 123"));
    QVERIFY(writeFile(vaultPath + ".qvauth", R"({"type":"fido2"})"));
    // The backup keeps the image name fixed, and its side file is the same name with ".qvauth"
    // appended.
    const QString dest = home->path() + "/Dropbox/TessarilVault-backup.qvimgv";
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(treeOf(dest), treeOf(vaultPath));
    QCOMPARE(readFile(dest + ".qvauth"), QByteArray(R"({"type":"fido2"})"));
    QCOMPARE(t.log().mid(1), QStringList{"Vault backed up to: " + dest});
    QCOMPARE(requests.size(), 1);
    // The arguments are page, drive, success flag and destination.
    QCOMPARE(requests.at(0), QVariantList({"Cloud Backup", "Dropbox", true, dest}));

    // A second backup replaces the first whole.
    QVERIFY(writeFile(vaultPath + "/bands/1", "more"));
    // The removed file must also vanish from the backup, which shows the old copy is replaced
    // rather than merged.
    QVERIFY(QFile::remove(vaultPath + "/info"));
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(treeOf(dest), treeOf(vaultPath));

    // A copy that fails half-way keeps the older one, and leaves nothing beside it.
    const QStringList older = treeOf(dest);
    // A dangling link inside the image is not a readable file, so the copy fails part-way through.
    QVERIFY(QFile::link(home->path() + "/gone", vaultPath + "/dangling"));
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(t.log().mid(t.log().size() - 2),
             QStringList({"Backup failed.", "Vault image not backed up: not a readable file: " + vaultPath + "/dangling"}));
    QCOMPARE(treeOf(dest), older);
    // Only the older pair remains, with no temporary folder or file left beside it.
    QCOMPARE(QDir(home->path() + "/Dropbox").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"TessarilVault-backup.qvimgv", "TessarilVault-backup.qvimgv.qvauth"}));
    // The failed backup sent no logRequest; the count is still that of the two successful ones.
    QCOMPARE(requests.size(), 2);

    // The form names the vault; an older side file does not outlive a vault without one.
    QVERIFY(QFile::remove(vaultPath + "/dangling"));
    QVERIFY(QFile::remove(vaultPath + ".qvauth"));
    // With two GoogleDrive- folders, the label names the same one that firstMatchingDir picks.
    const QString googleDrive = CloudFolders::firstMatchingDir(storage, "GoogleDrive-*");
    QCOMPARE(t.group("Cloud Backup", "Google Drive")->findChild<QLabel*>()->text(), "Detected: " + googleDrive);
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    // The vault now has no side file, so the backup removes the older .qvauth instead of leaving
    // it beside the new image.
    QVERIFY(!QFileInfo::exists(dest + ".qvauth"));
    // The Google Drive backup takes its source from the create form's field, so pointing the field
    // at a missing file leads to the "No vault file" message.
    t.vaultFileEdit()->setText(home->path() + "/nothing.qvimgv");
    clickButton(t.group("Cloud Backup", "Google Drive"), "Backup Vault");
    QCOMPARE(t.log().last(), QStringLiteral("No vault file to backup."));
    // Three: the Dropbox backup just above succeeded and sent one, while the missing-file case
    // sent none.
    QCOMPARE(requests.size(), 3);
}

void VaultPagesTest::cloudBackupOfMountedVault()
{
    QVERIFY(QDir().mkpath(home->path() + "/Dropbox"));
    Tab t;
    const QString vaultPath = TessarilVault::defaultPath();
    QVERIFY(VaultFixture::makeAndMount(t.vault, vaultPath, "pass phrase 123"));
    const QString dest = home->path() + "/Dropbox/TessarilVault-backup.qvimgv";
    // The No answer is queued before the click, because the question about a mounted vault is
    // modal.
    t.driver.pressButton(QMessageBox::No);
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(t.driver.titles, QStringList{"Cloud Backup"});
    QCOMPARE(t.driver.texts,
             QStringList{"The vault is mounted; a copy made now may be incomplete. Back up anyway?"});
    // Declining copies nothing.
    QVERIFY(!QFileInfo::exists(dest));
    t.driver.pressButton(QMessageBox::Yes);
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(treeOf(dest), treeOf(vaultPath));
}

void VaultPagesTest::failedCloudBackupKeepsTheEarlierPair_data()
{
    QTest::addColumn<QString>("fault");
    // The reason is matched as a prefix. The "full" row adds its checks for the side file name and
    // EFBIG below.
    QTest::addColumn<QString>("reason"); // the log's second line; <vault> for the vault path
    QTest::newRow("side file fills the disk") << "full" << "Side file not backed up: ";
    QTest::newRow("side file is a folder") << "folder"
                                           << "Side file not backed up: not a readable file: <vault>.qvauth";
    QTest::newRow("image holds a dangling link")
        << "dangling" << "Vault image not backed up: not a readable file: <vault>/dangling";
}

void VaultPagesTest::failedCloudBackupKeepsTheEarlierPair()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QVERIFY(QDir().mkpath(home->path() + "/Dropbox"));
    Tab t;
    QSignalSpy requests(t.tab.get(), &VaultTab::logRequest);
    const QString vaultPath = TessarilVault::defaultPath();
    const QString dest = home->path() + "/Dropbox/TessarilVault-backup.qvimgv";
    QVERIFY(VaultFixture::makeImage(vaultPath, "pass phrase 123"));
    // The first backup carries this side file, so the failed second one can be checked to have
    // left it byte for byte.
    const QByteArray olderSide = R"({"challenge":"aa","type":"yk-hmac"})";
    QVERIFY(writeFile(vaultPath + ".qvauth", olderSide));
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(requests.size(), 1);
    const QStringList olderImage = treeOf(dest);

    // Another vault at the same path, whose backup fails half-way.
    QVERIFY(QDir(vaultPath).removeRecursively());
    QVERIFY(QFile::remove(vaultPath + ".qvauth"));
    QVERIFY(VaultFixture::makeImage(vaultPath, "another pass phrase"));
    QVERIFY(treeOf(vaultPath) != olderImage);
    std::unique_ptr<FileSizeLimit> diskFull;
    if (fault == "full") {
        // Larger than any file of the image: only the side file meets the limit.
        qint64 largest = 0;
        for (QDirIterator it(vaultPath, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            largest = qMax(largest, QFileInfo(it.next()).size());
        QVERIFY(writeFile(vaultPath + ".qvauth", R"({"challenge":")" + QByteArray(largest + 8192, 'b')
                                                       + R"(","type":"yk-hmac"})"));
        diskFull = std::make_unique<FileSizeLimit>(largest + 4096);
    } else if (fault == "folder") {
        // A folder where the side file should be is not a readable file.
        QVERIFY(QDir().mkpath(vaultPath + ".qvauth"));
    } else {
        QVERIFY(writeFile(vaultPath + ".qvauth", R"({"challenge":"bb","type":"yk-hmac"})"));
        QVERIFY(QFile::link(home->path() + "/gone", vaultPath + "/dangling"));
    }

    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    // The limit is lifted before the checks, which read and compare files.
    diskFull.reset();

    const QStringList lines = t.log();
    QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("Backup failed."));
    QVERIFY2(lines.last().startsWith(QString(reason).replace("<vault>", vaultPath)), qPrintable(lines.last()));
    if (fault == "full") {
        QVERIFY2(lines.last().contains(".qvauth"), qPrintable(lines.last()));
        // The system's reason, not Qt's "Unknown error".
        QVERIFY2(lines.last().endsWith(": " + QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(lines.last()));
    }
    // The failed backup sends no logRequest, so the count is still the first backup's one.
    QCOMPARE(requests.size(), 1);
    // Both files of the earlier backup, byte for byte, and nothing beside them.
    QCOMPARE(treeOf(dest), olderImage);
    QCOMPARE(readFile(dest + ".qvauth"), olderSide);
    QCOMPARE(QDir(home->path() + "/Dropbox").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"TessarilVault-backup.qvimgv", "TessarilVault-backup.qvimgv.qvauth"}));
}

// The size check is made before copying, using free bytes reported through the tab's
// cloudFreeBytes hook rather than the real disk.
void VaultPagesTest::cloudBackupNeedsRoomForTwo()
{
    QVERIFY(QDir().mkpath(home->path() + "/Dropbox"));
    Tab t;
    QSignalSpy requests(t.tab.get(), &VaultTab::logRequest);
    const QString vaultPath = TessarilVault::defaultPath();
    QVERIFY(VaultFixture::makeImage(vaultPath, "pass phrase 123"));
    QVERIFY(writeFile(vaultPath + ".qvauth", R"({"type":"dual"})"));
    // pair is the side file plus every file of the image, hidden ones included: the bytes a whole
    // backup needs.
    qint64 pair = QFileInfo(vaultPath + ".qvauth").size();
    for (QDirIterator it(vaultPath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        pair += QFileInfo(it.next()).size();
    const QString dest = home->path() + "/Dropbox/TessarilVault-backup.qvimgv";
    // Sizes are formatted with one decimal, the C locale and the traditional 1024-based units, the
    // same way the tab's message formats them.
    const auto size = [](qint64 bytes) {
        return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    };
    // The cloud folder has room for one pair, not for a second beside it.
    qint64 free = pair + 10;
    // The hook gives -1 for any folder other than Dropbox, so only the Dropbox check uses the set
    // value. Capturing free by reference lets later lines change what it reports.
    t.tab->cloudFreeBytes = [&free](const QString& folder) {
        return folder.endsWith("/Dropbox") ? free : -1;
    };
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    QCOMPARE(t.log(), QStringList{"Vault backed up to: " + dest});
    const QStringList first = treeOf(dest);

    // Ten bytes short of a pair, so the second backup is refused before anything is copied.
    free = pair - 10;
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    // Because an earlier backup exists, the message adds a sentence saying how large it is and
    // that it stays until a new one is whole.
    QCOMPARE(t.log().mid(1), QStringList({"Backup failed.",
                                          QStringLiteral("Not enough space in %1: the backup needs %2, %3 is free. "
                                                         "The earlier backup there (%4) stays until a new one is whole.")
                                              .arg(home->path() + "/Dropbox", size(pair), size(free), size(pair))}));
    QCOMPARE(requests.size(), 1);
    // The refused backup sends no logRequest and leaves the first pair as it was.
    QCOMPARE(treeOf(dest), first);
    QCOMPARE(QDir(home->path() + "/Dropbox").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"TessarilVault-backup.qvimgv", "TessarilVault-backup.qvimgv.qvauth"}));

    // Without an earlier backup there is nothing to say about one.
    QVERIFY(QDir(dest).removeRecursively());
    QVERIFY(QFile::remove(dest + ".qvauth"));
    clickButton(t.group("Cloud Backup", "Dropbox"), "Backup Vault");
    // With no earlier backup, the same shortage gives the message without that extra sentence, and
    // nothing is created.
    QCOMPARE(t.log().last(), QStringLiteral("Not enough space in %1: the backup needs %2, %3 is free.")
                                 .arg(home->path() + "/Dropbox", size(pair), size(free)));
    QVERIFY(!QFileInfo::exists(dest));
}

OT_TEST_MAIN(VaultPagesTest)
#include "tst_vaultpages.moc"
