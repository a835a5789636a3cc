// Secret files of the DevOps tab: Ansible vault files with the real
// ansible-vault, Terraform variables files with the real openssl, SOPS files
// with the sops stand-in.
#include "core/PrivateFiles.h"
#include "core/ToolRunner.h"
#include "ui/remote/DevOpsSecretFiles.h"
#include "ui/remote/DevOpsSecretsTab.h"
#include "ui/remote/SshTerminalWindow.h"

#include "FakeTools.h"
#include "ModalDriver.h"
#include "SmallDisk.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "UnprivilegedUser.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString realOpenssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
const QString realAnsibleVault = QStandardPaths::findExecutable(QStringLiteral("ansible-vault"));

const QByteArray tfvars = "db_password = \"hunter2\"\nregion = \"eu-west-1\"\n";
const QByteArray playbookVars = "db_user: admin\ndb_pass: s3cret <&> \"quoted\"\n";
// How View shows it: each line of the file marked as the tool's output.
const QStringList viewedContent{"Content:", "  | db_user: admin", "  | db_pass: s3cret <&> \"quoted\""};

// The lines a service reported, in order.
struct LogLines {
    explicit LogLines(DevOpsSecretFiles& files)
    {
        QObject::connect(&files, &DevOpsSecretFiles::logLine, [this](const QString& line) { lines << line; });
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }
    QStringList lines;
};

// What openssl makes of an encrypted file under a password typed on its
// command line, as a user would check it by hand.
ToolRunner::Result opensslDecrypt(const QString& path, const QString& password)
{
    return ToolRunner::run(realOpenssl, {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                                         QStringLiteral("-pbkdf2"), QStringLiteral("-in"), path,
                                         QStringLiteral("-pass"), QStringLiteral("pass:") + password});
}

// Encrypts as the tab's earlier versions did, the password on the command
// line; a fixed salt (hexadecimal) makes the file the same on every run.
bool opensslEncrypt(const QString& in, const QString& out, const QString& password, const QByteArray& salt = {})
{
    QStringList args{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-pbkdf2"),
                     QStringLiteral("-in"), in, QStringLiteral("-out"), out,
                     QStringLiteral("-pass"), QStringLiteral("pass:") + password};
    if (salt.isEmpty())
        return ToolRunner::run(realOpenssl, args).succeeded();
    args << QStringLiteral("-S") << QString::fromLatin1(salt);
    if (!ToolRunner::run(realOpenssl, args).succeeded())
        return false;
    // Given its salt, openssl leaves out the header that carries it.
    return writeFile(out, "Salted__" + QByteArray::fromHex(salt) + readFile(out));
}

bool argumentsMention(const QStringList& arguments, const QString& secret)
{
    for (const QString& argument : arguments) {
        if (argument.contains(secret))
            return true;
    }
    return false;
}

// Everything in the folder, the hidden files included: a write that failed
// must leave no temporary file behind.
QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Every file of the folder with its bytes: what a failed run must leave as it was.
QMap<QString, QByteArray> folderContents(const QString& path)
{
    QMap<QString, QByteArray> contents;
    for (const QString& name : folderEntries(path))
        contents.insert(name, readFile(QDir(path).filePath(name)));
    return contents;
}

// The folders a rewrite made beside the file it rewrote: none may be left.
QStringList leftBeside(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*.new-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// What the real ansible-vault decrypts a vault file to, byte for byte, the
// password given as a user would give it, in a file.
ToolRunner::Result ansibleVaultOpen(const QString& path, const QString& password)
{
    QTemporaryDir keep;
    const QString passwordFile = keep.filePath(QStringLiteral("password"));
    if (!writeFile(passwordFile, password.toUtf8() + '\n'))
        return {};
    return ToolRunner::run(realAnsibleVault, {QStringLiteral("decrypt"), QStringLiteral("--vault-password-file"),
                                              passwordFile, QStringLiteral("--output"), QStringLiteral("-"), path});
}

// What the real ansible-vault shows of a vault file, the password given as
// a user would give it, in a file.
ToolRunner::Result ansibleVaultView(const QString& path, const QString& password)
{
    QTemporaryDir keep;
    const QString passwordFile = keep.filePath(QStringLiteral("password"));
    if (!writeFile(passwordFile, password.toUtf8() + '\n'))
        return {};
    return ToolRunner::run(realAnsibleVault,
                           {QStringLiteral("view"), QStringLiteral("--vault-password-file"), passwordFile, path});
}

// A vault of plain made by the real ansible-vault, away from the file under test.
QByteArray ansibleVaultText(const QByteArray& plain, const QString& password)
{
    QTemporaryDir keep;
    const QString plainFile = keep.filePath(QStringLiteral("plain"));
    const QString passwordFile = keep.filePath(QStringLiteral("password"));
    const QString vaultFile = keep.filePath(QStringLiteral("vault"));
    if (!writeFile(plainFile, plain) || !writeFile(passwordFile, password.toUtf8() + '\n'))
        return {};
    if (!ToolRunner::run(realAnsibleVault, {QStringLiteral("encrypt"), QStringLiteral("--vault-password-file"),
                                            passwordFile, QStringLiteral("--output"), vaultFile, plainFile})
             .succeeded())
        return {};
    return readFile(vaultFile);
}

// One of the DevOps tab's secret-file pages in front, a folder of files to
// choose and a driver that answers the dialogs.
class FilesPage
{
public:
    FilesPage(DevOpsSecretsTab& tab, int index)
        : tab(tab)
    {
        pages = tab.findChild<QTabWidget*>(QStringLiteral("devopsPages"));
        log = tab.findChild<QTextEdit*>(QStringLiteral("devopsLog"));
        if (pages && log) {
            pages->setCurrentIndex(index);
            page = pages->widget(index);
            before = log->toPlainText();
        }
    }
    bool ready() const { return page && log; }
    QString path(const QString& name) const { return work.filePath(name); }
    void click(const QString& text) { clickButton(page, text); }
    // What the page's handlers added to the shared log since it was opened.
    QString added() const
    {
        const QString text = log->toPlainText().mid(before.size());
        return before.isEmpty() ? text : text.section(QLatin1Char('\n'), 1, -1);
    }
    QStringList addedLines() const
    {
        const QString text = added();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }

    QTemporaryDir work;
    ModalDriver driver;
    DevOpsSecretsTab& tab;
    QTabWidget* pages = nullptr;
    QTextEdit* log = nullptr;
    QWidget* page = nullptr;

private:
    QString before;
};

// Answers a Yes/No question with No, noting whether No was its default.
ModalDriver::Action answerNo(bool* noIsDefault)
{
    return [noIsDefault](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY2(box, "a question was expected");
        *noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
    };
}

// Types the password into a masked prompt, noting its title and label.
ModalDriver::Action typePassword(const QString& password, QString* seen)
{
    return [password, seen](QWidget* w) {
        auto* input = qobject_cast<QInputDialog*>(w);
        QVERIFY2(input, "a password prompt was expected");
        *seen = input->windowTitle() + QLatin1Char('|') + input->labelText();
        QCOMPARE(input->textEchoMode(), QLineEdit::Password);
        input->setTextValue(password);
        input->accept();
    };
}

} // namespace

class DevOpsFilesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!realOpenssl.isEmpty(), "openssl is needed");
        QVERIFY2(!realAnsibleVault.isEmpty(), "ansible-vault (Debian's ansible-core) is needed");
        // The pages keep nothing between clicks: one tab serves every test.
        tab = std::make_unique<DevOpsSecretsTab>();
    }
    void cleanupTestCase() { tab.reset(); }

    void tfvarsPaths_data();
    void tfvarsPaths();
    void terraformRoundTrip_data();
    void terraformRoundTrip();
    void terraformWrongPasswordKeepsFile();
    void terraformMissingSource();
    void terraformPassPhraseLimit_data();
    void terraformPassPhraseLimit();
    void terraformNotUtf8Text();
    void terraformWrongPasswordPassingPadding();
    void terraformLookAlikesKept();
    void terraformToolFailures_data();
    void terraformToolFailures();
    void ansibleVaultRealTool();
    void ansibleVaultMissingTool();
    void ansibleVaultSmallDisk_data();
    void ansibleVaultSmallDisk();
    void ansibleVaultFolderNotWritable_data();
    void ansibleVaultFolderNotWritable();
    void ansibleVaultChangedMeanwhile();
    void ansibleVaultTypedPasswordDecides_data();
    void ansibleVaultTypedPasswordDecides();
    void ansibleVaultKilledRunLeftover();
    void sideFolderLookAlikesKept_data();
    void sideFolderLookAlikesKept();
    void sideFolderSwappedWhileRemoved();
    void sopsRuns_data();
    void sopsRuns();

    void pages_data();
    void pages();
    void cancelRunsNothing_data();
    void cancelRunsNothing();
    void terraformThroughTab();
    void ansibleThroughTab();
    void newPasswordTypedTwice_data();
    void newPasswordTypedTwice();
    void sopsThroughTab();
    void sopsEditOpensTerminal();

private:
    std::unique_ptr<DevOpsSecretsTab> tab;
};

void DevOpsFilesTest::tfvarsPaths_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("decrypt");
    QTest::addColumn<QString>("expected");
    QTest::newRow(".enc ending") << "/p/vars.tfvars.enc" << true << "/p/vars.tfvars";
    QTest::newRow("upper-case ENC is not the ending") << "/p/vars.ENC" << true << "/p/vars.ENC.dec";
    QTest::newRow("no ending") << "/p/secrets" << true << "/p/secrets.dec";
    QTest::newRow("encrypt") << "/p/prod.auto.tfvars" << false << "/p/prod.auto.tfvars.enc";
}

void DevOpsFilesTest::tfvarsPaths()
{
    QFETCH(QString, source);
    QFETCH(bool, decrypt);
    QFETCH(QString, expected);
    QCOMPARE(decrypt ? DevOpsSecretFiles::decryptedTfvarsPath(source) : DevOpsSecretFiles::encryptedTfvarsPath(source),
             expected);
}

void DevOpsFilesTest::terraformRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("password") << QStringLiteral("correct horse");
    QTest::newRow("empty password") << QString();
    QTest::newRow("non-ASCII password") << QString::fromUtf8("p\u00e4ss w\u00f6rd");
}

// Encrypt writes the format a user can open with openssl by hand, and a file
// made that way decrypts; the password never reaches an argument list, and
// the user's folder keeps its mode.
void DevOpsFilesTest::terraformRoundTrip()
{
    QFETCH(QString, password);
    QTemporaryDir work;
    QVERIFY(QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                   | QFile::ExeOther));
    const QString source = work.filePath(QStringLiteral("prod.auto.tfvars"));
    QVERIFY(writeFile(source, tfvars));

    FakeTools fakes;
    fakes.recordReal(QStringLiteral("openssl"), realOpenssl);
    DevOpsSecretFiles files;
    LogLines log(files);

    QVERIFY2(files.encryptTfvars(source, password), qPrintable(log.all()));
    const QString encrypted = source + QStringLiteral(".enc");
    QCOMPARE(log.lines, QStringList{QStringLiteral("Encrypted: ") + encrypted});
    QVERIFY(PrivateFiles::isOwnerOnly(encrypted));
    QVERIFY(!PrivateFiles::isOwnerOnly(work.path()));
    const ToolRunner::Result byHand = opensslDecrypt(encrypted, password);
    QVERIFY2(byHand.succeeded(), byHand.stdErr.constData());
    QCOMPARE(byHand.stdOut, tfvars);

    // The other way: a file made with the password on openssl's command line.
    const QString madeByHand = work.filePath(QStringLiteral("vars.tfvars.enc"));
    QVERIFY(opensslEncrypt(source, madeByHand, password));
    log.lines.clear();
    QVERIFY2(files.decryptTfvars(madeByHand, password), qPrintable(log.all()));
    const QString decrypted = work.filePath(QStringLiteral("vars.tfvars"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("Decrypted: ") + decrypted});
    QCOMPARE(readFile(decrypted), tfvars);
    QVERIFY(PrivateFiles::isOwnerOnly(decrypted));

    QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 2);
    for (int call = 1; call <= 2; ++call) {
        const QStringList arguments = fakes.arguments(QStringLiteral("openssl"), call);
        QVERIFY2(!argumentsMention(arguments, QStringLiteral("pass:")), qPrintable(arguments.join(QLatin1Char(' '))));
        if (!password.isEmpty())
            QVERIFY(!argumentsMention(arguments, password));
        QVERIFY(fakes.standardInput(QStringLiteral("openssl"), call).startsWith(password.toUtf8() + '\n'));
    }
}

// openssl writes garbage before it says "bad decrypt": the existing plain
// file must come through byte for byte, with nothing left beside it.
void DevOpsFilesTest::terraformWrongPasswordKeepsFile()
{
    QTemporaryDir work;
    const QString plain = work.filePath(QStringLiteral("vars.tfvars"));
    const QString encrypted = plain + QStringLiteral(".enc");
    QVERIFY(writeFile(plain, tfvars));
    // This salt and these passwords give a padding openssl rejects (a wrong
    // key passes the padding check about once in 256 salts).
    QVERIFY(opensslEncrypt(plain, encrypted, QStringLiteral("right"), "0102030405060708"));
    const QByteArray existing = "region = \"kept\"\n";
    QVERIFY(writeFile(plain, existing));
    const QStringList before = folderEntries(work.path());

    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY(!files.decryptTfvars(encrypted, QStringLiteral("wrong")));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(QStringLiteral("Decryption failed: ")), qPrintable(log.all()));
    QVERIFY2(log.lines.first().contains(QStringLiteral("bad decrypt")), qPrintable(log.all()));
    QCOMPARE(readFile(plain), existing);
    QCOMPARE(folderEntries(work.path()), before);
}

void DevOpsFilesTest::terraformMissingSource()
{
    QTemporaryDir work;
    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY(!files.encryptTfvars(work.filePath(QStringLiteral("gone.tfvars")), QStringLiteral("pw")));
    QVERIFY(!files.decryptTfvars(work.filePath(QStringLiteral("gone.tfvars.enc")), QStringLiteral("pw")));
    QCOMPARE(log.lines.size(), 2);
    QVERIFY2(log.lines.at(0).startsWith(QStringLiteral("Encryption failed: ")), qPrintable(log.all()));
    QVERIFY2(log.lines.at(1).startsWith(QStringLiteral("Decryption failed: ")), qPrintable(log.all()));
    QVERIFY(folderEntries(work.path()).isEmpty());
}

void DevOpsFilesTest::terraformPassPhraseLimit_data()
{
    QTest::addColumn<QByteArray>("phrase");   // UTF-8
    QTest::addColumn<QString>("refusal");     // empty: taken whole
    QByteArray digits;
    for (int i = 0; digits.size() < 2000; ++i)
        digits += char('0' + i % 10);
    QByteArray accented;
    for (int i = 0; i < 550; ++i)
        accented += "\xc3\xa9";   // é, two bytes
    const QString tooLong = QStringLiteral("the pass phrase is %1 bytes long, and openssl reads at most 1023 bytes of one");
    const QString lineBreak =
        QStringLiteral("the pass phrase holds a line break, and openssl reads only its first line (at most 1023 bytes)");
    QTest::newRow("1023 bytes") << digits.left(1023) << QString();
    QTest::newRow("1024 bytes") << digits.left(1024) << tooLong.arg(1024);
    QTest::newRow("2000 bytes") << digits << tooLong.arg(2000);
    QTest::newRow("550 x e-acute (1100 bytes)") << accented << tooLong.arg(1100);
    QTest::newRow("line feed") << QByteArray("first\nsecond") << lineBreak;
    QTest::newRow("carriage return") << QByteArray("first\rsecond") << lineBreak;
    QTest::newRow("carriage return and line feed") << QByteArray("first\r\nsecond") << lineBreak;
    QTest::newRow("NUL") << QByteArray("first\0second", 12)
                         << QStringLiteral("the pass phrase holds a NUL character, where openssl would end it (it "
                                           "reads one line of at most 1023 bytes)");
}

// openssl reads a pass phrase on standard input as one line of at most 1023
// bytes: a phrase it would take whole makes a file the openssl CLI opens
// with that exact phrase ("-pass env:", which reads it whole); any other is
// refused with the limit, in both directions, before anything is written.
void DevOpsFilesTest::terraformPassPhraseLimit()
{
    QFETCH(QByteArray, phrase);
    QFETCH(QString, refusal);
    const QString password = QString::fromUtf8(phrase);
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("prod.tfvars"));
    const QString encrypted = source + QStringLiteral(".enc");
    QVERIFY(writeFile(source, tfvars));

    FakeTools fakes;
    fakes.recordReal(QStringLiteral("openssl"), realOpenssl);
    DevOpsSecretFiles files;
    LogLines log(files);

    if (refusal.isEmpty()) {
        QVERIFY2(files.encryptTfvars(source, password), qPrintable(log.all()));
        QCOMPARE(fakes.standardInput(QStringLiteral("openssl")), phrase + '\n');
        ToolRunner::Options byEnvironment;
        byEnvironment.environment = QProcessEnvironment::systemEnvironment();
        byEnvironment.environment.insert(QStringLiteral("TF_PASS"), password);
        const ToolRunner::Result byHand = ToolRunner::run(
            realOpenssl,
            {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-pbkdf2"),
             QStringLiteral("-in"), encrypted, QStringLiteral("-pass"), QStringLiteral("env:TF_PASS")},
            byEnvironment);
        QVERIFY2(byHand.succeeded(), byHand.stdErr.constData());
        QCOMPARE(byHand.stdOut, tfvars);
        // And back, over the plain file.
        QVERIFY(writeFile(source, "replaced\n"));
        QVERIFY2(files.decryptTfvars(encrypted, password), qPrintable(log.all()));
        QCOMPARE(readFile(source), tfvars);
        return;
    }

    // A file the CLI made under another phrase, to be decrypted with this one.
    QVERIFY(opensslEncrypt(source, encrypted, QStringLiteral("other")));
    const QMap<QString, QByteArray> before = folderContents(work.path());
    QVERIFY(!files.encryptTfvars(source, password));
    QVERIFY(!files.decryptTfvars(encrypted, password));
    QCOMPARE(log.lines, (QStringList{QStringLiteral("Encryption failed: ") + refusal,
                                     QStringLiteral("Decryption failed: ") + refusal}));
    QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 0);
    QCOMPARE(folderContents(work.path()), before);
}

// This salt, plain text and wrong password give a last block whose padding
// openssl accepts: it reports success with 47 bytes of garbage, which must
// not take the place of the plain file.
void DevOpsFilesTest::terraformWrongPasswordPassingPadding()
{
    QTemporaryDir work;
    const QString plain = work.filePath(QStringLiteral("vars.tfvars"));
    const QString encrypted = plain + QStringLiteral(".enc");
    QVERIFY(writeFile(plain, tfvars));
    QVERIFY(opensslEncrypt(plain, encrypted, QStringLiteral("right"), "0102030405060708"));
    const ToolRunner::Result garbage = opensslDecrypt(encrypted, QStringLiteral("wrong-180"));
    QVERIFY2(garbage.succeeded() && garbage.stdOut.size() == 47, "openssl no longer passes this wrong password");
    const QByteArray existing = "region = \"kept\"\n";
    QVERIFY(writeFile(plain, existing));
    const QStringList before = folderEntries(work.path());

    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY(!files.decryptTfvars(encrypted, QStringLiteral("wrong-180")));
    QCOMPARE(log.lines, QStringList{"Decryption failed: wrong password, or the file does not hold UTF-8 text "
                                    "(Terraform variable files are UTF-8)"});
    QCOMPARE(readFile(plain), existing);
    QCOMPARE(folderEntries(work.path()), before);

    QVERIFY(files.decryptTfvars(encrypted, QStringLiteral("right")));
    QCOMPARE(readFile(plain), tfvars);
}

// Only the program's own temporary files, named as only it names them and
// older than any run could be, go with the next encryption: every file that
// merely looks like one stays byte for byte, after an encryption and after
// a failed one.
void DevOpsFilesTest::terraformLookAlikesKept()
{
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("prod.tfvars"));
    QVERIFY(writeFile(source, tfvars));
    const QString leftover = QStringLiteral(".prod.tfvars.enc.tessaril-tmp-Ab12Cd");
    const QStringList lookAlikes{
        ".prod.tfvars.enc.backup",                  // six characters, as earlier versions swept
        ".prod.tfvars.enc.notes1",
        ".prod.tfvars.enc.Ab12Cd",                  // the form earlier versions made
        "prod.tfvars.enc.sha256",
        "prod.tfvars.enc.tessaril-tmp-Ab12Cd",       // not hidden
        ".prod.tfvars.enc.tessaril-tmp-Ab12C",       // five characters
        ".prod.tfvars.enc.tessaril-tmp-Ab12Cde",     // seven
        ".prod.tfvars.enc.tessaril-tmp-Ab12C!",
        ".prod.tfvars.enc.tessaril-tmp-Ab-2Cd",
        ".prod.tfvars.enc.tessaril-tmp-Ab12Cd.bak",
        ".prod.tfvars.enc.Tessaril-tmp-Ab12Cd",
        ".prod.tfvars.enc.tessaril-tmpAb12Cd",
        ".prod.tfvars.enc.tessaril-tmp-",
        "..prod.tfvars.enc.tessaril-tmp-Ab12Cd",
        ".prod.tfvars.tessaril-tmp-Ab12Cd",          // another file's
        ".staging.tfvars.enc.tessaril-tmp-Ab12Cd",
    };
    const auto age = [](const QString& path, qint64 seconds) {
        QFile file(path);
        return file.open(QIODevice::ReadWrite)
               && file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime);
    };
    for (const QString& name : lookAlikes) {
        QVERIFY(writeFile(work.filePath(name), "Salted__the user's " + name.toUtf8()));
        QVERIFY(age(work.filePath(name), 3600));
    }
    // Of the exact form, yet not a plain file, or written to just now by a
    // run that may still be going: not this sweep's to take.
    QVERIFY(writeFile(work.filePath(QStringLiteral("kept.txt")), "the user's own\n"));
    QVERIFY(QFile::link(work.filePath(QStringLiteral("kept.txt")),
                        work.filePath(QStringLiteral(".prod.tfvars.enc.tessaril-tmp-Link00"))));
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral(".prod.tfvars.enc.tessaril-tmp-Fold00")));
    QVERIFY(writeFile(work.filePath(QStringLiteral(".prod.tfvars.enc.tessaril-tmp-Fresh0")), "Salted__a run going on"));
    // What a killed run left an hour ago.
    QVERIFY(writeFile(work.filePath(leftover), "Salted__half written"));
    QVERIFY(age(work.filePath(leftover), 3600));
    QMap<QString, QByteArray> expected = folderContents(work.path());

    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY2(files.encryptTfvars(source, QStringLiteral("pw")), qPrintable(log.all()));
    QMap<QString, QByteArray> after = folderContents(work.path());
    expected.remove(leftover);
    QVERIFY(after.contains(QStringLiteral("prod.tfvars.enc")));
    expected.insert(QStringLiteral("prod.tfvars.enc"), after.value(QStringLiteral("prod.tfvars.enc")));
    QCOMPARE(after, expected);
    QVERIFY(QFileInfo(work.filePath(QStringLiteral(".prod.tfvars.enc.tessaril-tmp-Fold00"))).isDir());

    // A failed encryption: the same sweep, and nothing of its own left.
    FakeTools failing(false);
    for (const char* tool : {"cat", "dirname", "readlink"})
        failing.linkReal(QString::fromLatin1(tool));
    failing.install(QStringLiteral("openssl"));
    failing.answer(QStringLiteral("openssl"), {}, 3, "no space\n");
    QVERIFY(!files.encryptTfvars(source, QStringLiteral("pw")));
    QCOMPARE(failing.callCount(QStringLiteral("openssl")), 1);
    QCOMPARE(folderContents(work.path()), expected);
    QVERIFY(QFileInfo(work.filePath(QStringLiteral(".prod.tfvars.enc.tessaril-tmp-Fold00"))).isDir());
}

// Text that is not UTF-8 (a Latin-1 comment) is refused before anything is
// written, so every file the page makes, it opens; such a file made by hand
// is refused with both possible causes.
void DevOpsFilesTest::terraformNotUtf8Text()
{
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("legacy.tfvars"));
    const QByteArray latin1 = "# caf\xe9 settings\nregion = \"eu-west-1\"\n";
    QVERIFY(writeFile(source, latin1));
    const QMap<QString, QByteArray> before = folderContents(work.path());
    FakeTools fakes;
    fakes.recordReal(QStringLiteral("openssl"), realOpenssl);
    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY(!files.encryptTfvars(source, QStringLiteral("pw")));
    QCOMPARE(log.lines, QStringList{"Encryption failed: not a text file: Terraform variable files are UTF-8"});
    QCOMPARE(fakes.callCount(QStringLiteral("openssl")), 0);
    QCOMPARE(folderContents(work.path()), before);

    const QString encrypted = work.filePath(QStringLiteral("byhand.tfvars.enc"));
    QVERIFY(opensslEncrypt(source, encrypted, QStringLiteral("pw")));
    log.lines.clear();
    QVERIFY(!files.decryptTfvars(encrypted, QStringLiteral("pw")));
    QCOMPARE(log.lines, QStringList{"Decryption failed: wrong password, or the file does not hold UTF-8 text "
                                    "(Terraform variable files are UTF-8)"});
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("byhand.tfvars"))));
}

void DevOpsFilesTest::terraformToolFailures_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("line");
    for (const bool encrypt : {true, false}) {
        const QString prefix = encrypt ? QStringLiteral("Encryption failed: ") : QStringLiteral("Decryption failed: ");
        const char* action = encrypt ? "encrypt" : "decrypt";
        QTest::addRow("%s, missing", action) << encrypt << "missing" << prefix + "openssl failed to start";
        QTest::addRow("%s, hung", action) << encrypt << "hung" << prefix + "openssl timed out after 1500 ms";
    }
    QTest::newRow("encrypt, failing") << true << "failing" << "Encryption failed: openssl exited with code 3: no space";
}

// openssl missing, failing or hung: the reason, and the files as they were.
void DevOpsFilesTest::terraformToolFailures()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, how);
    QFETCH(QString, line);
    QTemporaryDir work;
    const QString plain = work.filePath(QStringLiteral("vars.tfvars"));
    QVERIFY(writeFile(plain, tfvars));
    QVERIFY(opensslEncrypt(plain, plain + QStringLiteral(".enc"), QStringLiteral("pw")));
    const QMap<QString, QByteArray> before = folderContents(work.path());

    FakeTools fakes(false);
    for (const char* tool : {"cat", "dirname", "readlink", "sleep"})
        fakes.linkReal(QString::fromLatin1(tool));
    if (how != QLatin1String("missing"))
        fakes.install(QStringLiteral("openssl"));
    if (how == QLatin1String("failing"))
        fakes.answer(QStringLiteral("openssl"), {}, 3, "no space\n");
    if (how == QLatin1String("hung"))
        fakes.setSleep(QStringLiteral("openssl"), 60);
    DevOpsSecretFiles files;
    files.opensslTimeoutMs = 1500;
    LogLines log(files);
    QVERIFY(encrypt ? !files.encryptTfvars(plain, QStringLiteral("pw"))
                    : !files.decryptTfvars(plain + QStringLiteral(".enc"), QStringLiteral("pw")));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().startsWith(line), qPrintable(log.all()));
    QCOMPARE(folderContents(work.path()), before);
}

// The real tool, detached from any terminal: the password goes in on
// standard input only. Encrypting and decrypting write beside the file and
// run the tool a second time to decrypt what was written (decrypting, what
// it came from) before the file is replaced.
void DevOpsFilesTest::ansibleVaultRealTool()
{
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("group_vars.yml"));
    QVERIFY(writeFile(path, playbookVars));
    const QString password = QStringLiteral("vault pass");
    const QString tool = QStringLiteral("ansible-vault");

    FakeTools fakes;
    fakes.recordReal(tool, realAnsibleVault);
    DevOpsSecretFiles files;
    LogLines log(files);
    using Action = DevOpsSecretFiles::VaultAction;

    QVERIFY2(files.runAnsibleVault(Action::Encrypt, path, password), qPrintable(log.all()));
    QCOMPARE(log.lines, (QStringList{QStringLiteral("ansible-vault: encrypting ") + path,
                                     QStringLiteral("ansible-vault: encrypted ") + path}));
    const QByteArray vaulted = readFile(path);
    QVERIFY2(vaulted.startsWith("$ANSIBLE_VAULT;1.1;AES256"), vaulted.left(60).constData());
    QCOMPARE(ansibleVaultOpen(path, password).stdOut, playbookVars);
    QCOMPARE(permissionBits(path), 0600);
    // The room made beside the file before the run is what the tool took.
    QCOMPARE(qint64(vaulted.size()), DevOpsSecretFiles::vaultTextSize(playbookVars.size()));
    const QStringList encrypting = fakes.arguments(tool, 1);
    QCOMPARE(encrypting.mid(0, 4), (QStringList{"encrypt", "--vault-password-file", "/dev/stdin", "--output"}));
    QCOMPARE(encrypting.mid(5), QStringList{path});
    const QFileInfo written(encrypting.value(4));
    QCOMPARE(written.fileName(), QStringLiteral("group_vars.yml"));
    QVERIFY2(written.absolutePath().startsWith(work.path() + QStringLiteral("/.group_vars.yml.new-")),
             qPrintable(written.absolutePath()));
    QCOMPARE(fakes.arguments(tool, 2), (QStringList{"decrypt", "--vault-password-file", "/dev/stdin", "--output", "-",
                                                    written.absoluteFilePath()}));
    QCOMPARE(folderEntries(work.path()), QStringList{"group_vars.yml"});
    QCOMPARE(leftBeside(work.path()), QStringList());

    log.lines.clear();
    QVERIFY2(files.runAnsibleVault(Action::View, path, password), qPrintable(log.all()));
    QCOMPARE(log.lines, viewedContent);
    QCOMPARE(fakes.arguments(tool, 3), (QStringList{"view", "--vault-password-file", "/dev/stdin", path}));

    // A wrong password: the failure with the tool's reason, the file as it was.
    log.lines.clear();
    QVERIFY(!files.runAnsibleVault(Action::Decrypt, path, QStringLiteral("not it")));
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(log.lines.at(0), QStringLiteral("ansible-vault: decrypting ") + path);
    QVERIFY2(log.lines.at(1).startsWith(QString::fromUtf8("ansible-vault: failed \u2014 ")), qPrintable(log.all()));
    QVERIFY2(log.lines.at(1).contains(QStringLiteral("Decryption failed")), qPrintable(log.all()));
    QCOMPARE(readFile(path), vaulted);
    QCOMPARE(folderEntries(work.path()), QStringList{"group_vars.yml"});

    log.lines.clear();
    QVERIFY(!files.runAnsibleVault(Action::View, path, QStringLiteral("not it")));
    QCOMPARE(log.lines, QStringList{QString::fromUtf8("View failed \u2014 check vault password.")});

    log.lines.clear();
    QVERIFY2(files.runAnsibleVault(Action::Decrypt, path, password), qPrintable(log.all()));
    QCOMPARE(log.lines.last(), QStringLiteral("ansible-vault: decrypted ") + path);
    QCOMPARE(readFile(path), playbookVars);
    QCOMPARE(permissionBits(path), 0600);
    QCOMPARE(fakes.arguments(tool, 6).value(0), QStringLiteral("decrypt"));
    QCOMPARE(fakes.arguments(tool, 7),
             (QStringList{"decrypt", "--vault-password-file", "/dev/stdin", "--output", "-", path}));
    QCOMPARE(folderEntries(work.path()), QStringList{"group_vars.yml"});

    const int calls = fakes.callCount(tool);
    QCOMPARE(calls, 7);
    for (int call = 1; call <= calls; ++call) {
        const QStringList arguments = fakes.arguments(tool, call);
        QVERIFY(!argumentsMention(arguments, QStringLiteral("pass ")) && !argumentsMention(arguments, QStringLiteral("not it")));
    }
    QCOMPARE(fakes.standardInput(tool, 1), password.toUtf8());
    QCOMPARE(fakes.standardInput(tool, 2), password.toUtf8());
}

// No ansible-vault: the reason, not a word about the password.
void DevOpsFilesTest::ansibleVaultMissingTool()
{
    FakeTools onlyFakes(false);
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("site.yml"));
    QVERIFY(writeFile(path, playbookVars));
    DevOpsSecretFiles files;
    LogLines log(files);

    QVERIFY(!files.runAnsibleVault(DevOpsSecretFiles::VaultAction::Encrypt, path, QStringLiteral("pw")));
    QVERIFY(!files.runAnsibleVault(DevOpsSecretFiles::VaultAction::View, path, QStringLiteral("pw")));
    QCOMPARE(log.lines.size(), 3);
    QVERIFY2(log.lines.at(1).startsWith(QString::fromUtf8("ansible-vault: failed \u2014 ansible-vault failed to start")),
             qPrintable(log.all()));
    QVERIFY2(log.lines.at(2).startsWith(QString::fromUtf8("View failed \u2014 ansible-vault failed to start")),
             qPrintable(log.all()));
    QCOMPARE(readFile(path), playbookVars);
}

void DevOpsFilesTest::ansibleVaultSmallDisk_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<qint64>("free");          // bytes left free before the run; -1: room enough
    QTest::addColumn<qint64>("freeWhileRun");  // left once the tool runs, another program taking the rest; -1: no such
    QTest::addColumn<QString>("failure");      // part of the failure line; empty: the run succeeds
    QTest::newRow("encrypt, less room than the vault text")
        << true << qint64(20480) << qint64(-1) << "No space left on device";
    QTest::newRow("encrypt, room for the vault text") << true << qint64(-1) << qint64(-1) << "";
    QTest::newRow("encrypt, the disk fills up while ansible-vault writes")
        << true << qint64(-1) << qint64(16384) << "the vault ansible-vault wrote does not open again";
    QTest::newRow("decrypt, less room than the text") << false << qint64(4096) << qint64(-1) << "No space left on device";
    QTest::newRow("decrypt, room for the text") << false << qint64(-1) << qint64(-1) << "";
    QTest::newRow("decrypt, the disk fills up while ansible-vault writes")
        << false << qint64(-1) << qint64(4096) << "the text ansible-vault wrote is not the whole decrypted text";
}

// On a nearly full disk ansible-vault cuts its file short and still exits 0.
// A run either tells the failure and leaves the file byte for byte, or
// leaves a file that the real tool opens to the very text it came from.
void DevOpsFilesTest::ansibleVaultSmallDisk()
{
    QFETCH(bool, encrypt);
    QFETCH(qint64, free);
    QFETCH(qint64, freeWhileRun);
    QFETCH(QString, failure);
    SmallDisk disk(160 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small disk to fill: ") + disk.failure()));
    // About 20 KB of variables: a vault text of about 80 KB.
    const QByteArray plain = playbookVars.repeated(20000 / playbookVars.size()).left(19820);
    const QString password = QStringLiteral("disk pass");
    const QByteArray before = encrypt ? plain : ansibleVaultText(plain, password);
    QVERIFY(!before.isEmpty());
    // A name holding placeholders is shown whole in every line.
    const QString path = disk.path() + QStringLiteral("/group%2_vars%1.yml");
    QVERIFY(writeFile(path, before));
    if (free >= 0)
        QVERIFY(disk.fillLeaving(free));

    const QString tool = QStringLiteral("ansible-vault");
    FakeTools fakes;
    fakes.recordReal(tool, realAnsibleVault);
    if (freeWhileRun >= 0) {
        fakes.setHook(tool,
                      QStringLiteral("avail=$(df --output=avail -B1 '%1' | tail -n 1)\n"
                                     "head -c $((avail - %2)) /dev/zero > '%1/late-filler'\n"
                                     "exec '%3' \"$@\" < \"$FAKE_STDIN\"")
                          .arg(disk.path(), QString::number(freeWhileRun), realAnsibleVault),
                      1);
    }
    DevOpsSecretFiles files;
    LogLines log(files);
    const bool done = files.runAnsibleVault(
        encrypt ? DevOpsSecretFiles::VaultAction::Encrypt : DevOpsSecretFiles::VaultAction::Decrypt, path, password);
    QCOMPARE(log.lines.size(), 2);
    if (failure.isEmpty()) {
        QVERIFY2(done, qPrintable(log.all()));
        QCOMPARE(log.lines.at(1), (encrypt ? QStringLiteral("ansible-vault: encrypted ")
                                           : QStringLiteral("ansible-vault: decrypted "))
                                      + path);
        QCOMPARE(encrypt ? ansibleVaultOpen(path, password).stdOut : readFile(path), plain);
    } else {
        QVERIFY(!done);
        QVERIFY2(log.lines.at(1).startsWith(QString::fromUtf8("ansible-vault: failed \u2014 "))
                     && log.lines.at(1).contains(failure) && log.lines.at(1).endsWith(path + QStringLiteral(" is as it was")),
                 qPrintable(log.all()));
        QCOMPARE(readFile(path), before);
        // Told before the tool ran, where the disk had no room to begin with.
        if (free >= 0) {
            QCOMPARE(fakes.callCount(tool), 0);
            QVERIFY2(log.lines.at(1).startsWith(QString::fromUtf8("ansible-vault: failed \u2014 no room beside ") + path
                                                + QStringLiteral(" for the ")),
                     qPrintable(log.all()));
        }
    }
    QCOMPARE(leftBeside(disk.path()), QStringList());
}

void DevOpsFilesTest::ansibleVaultFolderNotWritable_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("encrypt") << true;
    QTest::newRow("decrypt") << false;
}

// The user may write the file but not its folder: in place, ansible-vault
// shreds the file before it fails to remove it. Acting as nobody, the run
// tells why nothing was run, and the file stays byte for byte.
void DevOpsFilesTest::ansibleVaultFolderNotWritable()
{
    QFETCH(bool, encrypt);
    UnprivilegedUser nobody;
    if (!nobody.unavailable().isEmpty())
        QSKIP(qPrintable(nobody.unavailable()));
    const QString password = QStringLiteral("folder pass");
    const QByteArray before = encrypt ? playbookVars : ansibleVaultText(playbookVars, password);
    QVERIFY(!before.isEmpty());

    // Everything nobody must reach lies in a folder anyone may pass through.
    QTemporaryDir work(QStringLiteral("/tmp/devopsfiles-XXXXXX"));
    QVERIFY(QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                   | QFile::ExeOther));
    const QString locked = work.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(locked));
    QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString path = locked + QStringLiteral("/group_vars.yml");
    QVERIFY(writeFile(path, before));
    QCOMPARE(::chown(QFile::encodeName(path).constData(), nobody.uid(), nobody.gid()), 0);
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // nobody's own home and temporary folder: were ansible-vault run, it
    // would get as far as the file.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : {"HOME", "TMPDIR"}) {
        const QString folder = work.filePath(QString::fromLatin1(name).toLower());
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), nobody.uid(), nobody.gid()), 0);
        env.push_back(std::make_unique<ScopedEnv>(name, QFile::encodeName(folder)));
    }

    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY(nobody.enter());
    const bool done = files.runAnsibleVault(
        encrypt ? DevOpsSecretFiles::VaultAction::Encrypt : DevOpsSecretFiles::VaultAction::Decrypt, path, password);
    nobody.leave();
    QVERIFY(!done);
    QCOMPARE(log.lines.size(), 2);
    QVERIFY2(log.lines.at(1).startsWith(QString::fromUtf8("ansible-vault: failed \u2014 cannot make a file beside ")
                                        + path)
                 && log.lines.at(1).contains(QStringLiteral("Permission denied"))
                 && log.lines.at(1).endsWith(QStringLiteral("nothing was run and %1 is as it was").arg(path)),
             qPrintable(log.all()));
    QCOMPARE(readFile(path), before);
    QCOMPARE(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"group_vars.yml"});
}

// Another program changes the file while the result is being checked: the
// file is left as that program made it, and the run says so.
void DevOpsFilesTest::ansibleVaultChangedMeanwhile()
{
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("group_vars.yml"));
    QVERIFY(writeFile(path, playbookVars));
    const QString tool = QStringLiteral("ansible-vault");
    FakeTools fakes;
    fakes.recordReal(tool, realAnsibleVault);
    fakes.setHook(tool, QStringLiteral("printf 'extra: 1\\n' >> '%1'; exec '%2' \"$@\" < \"$FAKE_STDIN\"")
                            .arg(path, realAnsibleVault),
                  2);
    DevOpsSecretFiles files;
    LogLines log(files);
    QVERIFY(!files.runAnsibleVault(DevOpsSecretFiles::VaultAction::Encrypt, path, QStringLiteral("pw")));
    QCOMPARE(log.lines.value(1),
             QString::fromUtf8("ansible-vault: failed \u2014 %1 was changed by another program meanwhile: it was "
                               "left as it is")
                 .arg(path));
    QCOMPARE(readFile(path), playbookVars + "extra: 1\n");
    QCOMPARE(folderEntries(work.path()), QStringList{"group_vars.yml"});
}

void DevOpsFilesTest::ansibleVaultTypedPasswordDecides_data()
{
    // ansible reads one configuration file: the first of ANSIBLE_CONFIG's,
    // the working folder's and the home folder's.
    QTest::addColumn<QString>("where");
    QTest::newRow("environment and the ANSIBLE_CONFIG file") << "environment";
    QTest::newRow("ansible.cfg in the working folder") << "working folder";
    QTest::newRow("~/.ansible.cfg") << "home";
}

// The user has vault password files of their own set up: the real
// ansible-vault still encrypts with the typed password and opens nothing
// with a wrong one.
void DevOpsFilesTest::ansibleVaultTypedPasswordDecides()
{
    QFETCH(QString, where);
    TestHome home;
    QTemporaryDir work;
    const QString otherFile = work.filePath(QStringLiteral("other-password"));
    QVERIFY(writeFile(otherFile, "the other password\n"));
    const QByteArray config = "[defaults]\nvault_password_file = " + otherFile.toUtf8() + "\n";
    std::vector<std::unique_ptr<ScopedEnv>> env;
    const QString before = QDir::currentPath();
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
    if (where == QLatin1String("environment")) {
        QVERIFY(writeFile(work.filePath(QStringLiteral("mine.cfg")), config));
        env.push_back(std::make_unique<ScopedEnv>("ANSIBLE_CONFIG", QFile::encodeName(work.filePath(QStringLiteral("mine.cfg")))));
        env.push_back(std::make_unique<ScopedEnv>("ANSIBLE_VAULT_PASSWORD_FILE", QFile::encodeName(otherFile)));
        env.push_back(std::make_unique<ScopedEnv>("ANSIBLE_VAULT_IDENTITY_LIST", "other@" + QFile::encodeName(otherFile)));
    } else if (where == QLatin1String("working folder")) {
        QVERIFY(writeFile(work.filePath(QStringLiteral("ansible.cfg")), config));
        QVERIFY(QDir::setCurrent(work.path()));
    } else {
        QVERIFY(writeFile(home.path() + QStringLiteral("/.ansible.cfg"), config));
    }
    const QString path = work.filePath(QStringLiteral("group_vars.yml"));
    QVERIFY(writeFile(path, playbookVars));

    DevOpsSecretFiles files;
    LogLines log(files);
    using Action = DevOpsSecretFiles::VaultAction;
    QVERIFY2(files.runAnsibleVault(Action::Encrypt, path, QStringLiteral("typed")), qPrintable(log.all()));
    log.lines.clear();
    QVERIFY(!files.runAnsibleVault(Action::View, path, QStringLiteral("not it")));
    QCOMPARE(log.lines, QStringList{QString::fromUtf8("View failed \u2014 check vault password.")});
    log.lines.clear();
    QVERIFY2(files.runAnsibleVault(Action::Decrypt, path, QStringLiteral("typed")), qPrintable(log.all()));
    QCOMPARE(readFile(path), playbookVars);
}

namespace {

// A run killed where a crash or a power cut would end it: the rewrite runs
// in a test program of its own (see main), which the tool's stand-in kills
// once the tool has written its result. The side folder it left beside
// path; empty when none was left.
QString leftByKilledRun(const QString& tool, bool encrypt, const QString& path, const QString& password)
{
    const QFileInfo file(path);
    const QStringList before = leftBeside(file.absolutePath());
    FakeTools fakes;
    if (tool == QLatin1String("ansible-vault")) {
        fakes.install(tool);
        fakes.setHook(tool, QStringLiteral("'%1' \"$@\" < \"$FAKE_STDIN\"; kill -9 $PPID; exit 0").arg(realAnsibleVault), 1);
    } else {
        // The stand-in run again, with a record of its own, does what sops does.
        fakes.install(tool, tool);
        QDir().mkpath(fakes.stateDir() + QStringLiteral("/inner"));
        fakes.setHook(tool, QStringLiteral("FAKE_STATE=\"$FAKE_STATE/inner\" \"$0\" \"$@\" < \"$FAKE_STDIN\"; "
                                           "kill -9 $PPID; exit 0"),
                      1);
    }
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--rewrite-then-die"), tool, encrypt ? QStringLiteral("encrypt") : QStringLiteral("decrypt"),
               path, password});
    if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::CrashExit || fakes.callCount(tool) != 1)
        return QString();
    QStringList left = leftBeside(file.absolutePath());
    for (const QString& name : before)
        left.removeAll(name);
    return left.size() == 1 ? file.absolutePath() + QLatin1Char('/') + left.first() : QString();
}

// Every file below folder, links not followed, with its bytes.
QMap<QString, QByteArray> treeContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(path.mid(folder.size() + 1), readFile(path));
    }
    return contents;
}

// Files below folder whose bytes hold the text.
QStringList holding(const QString& folder, const QByteArray& text)
{
    QStringList found;
    const QMap<QString, QByteArray> contents = treeContents(folder);
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
        if (it.value().contains(text))
            found << it.key();
    }
    return found;
}

QByteArray sopsSealed(const QByteArray& plain)
{
    return "data: ENC[AES256_GCM,data:" + plain.toBase64() + ",type:str]\nsops:\n    version: stand-in\n";
}

} // namespace

// With the real ansible-vault: the user's own folders beside the file, of
// the shape the program gives its side folders, stay byte for byte through
// an Encrypt and a Decrypt; the side folder a Decrypt killed after writing
// its plain text leaves is removed by the next run, and the plain text is
// then nowhere.
void DevOpsFilesTest::ansibleVaultKilledRunLeftover()
{
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("vars.yml"));
    QVERIFY(writeFile(path, playbookVars));
    const QString password = QStringLiteral("vault pass");
    for (const QString& folder : {QStringLiteral(".notes.new-2024"), QStringLiteral(".vars.yml.new-abc")}) {
        QVERIFY(QDir().mkdir(work.filePath(folder)));
        QVERIFY(::chmod(QFile::encodeName(work.filePath(folder)).constData(), 0700) == 0);
    }
    QVERIFY(writeFile(work.filePath(QStringLiteral(".notes.new-2024/todo.txt")), "call the bank\n"));
    QVERIFY(writeFile(work.filePath(QStringLiteral(".vars.yml.new-abc/mine.txt")), "my own notes\n"));
    QMap<QString, QByteArray> users = treeContents(work.path());
    users.remove(QStringLiteral("vars.yml"));
    QCOMPARE(users.size(), 2);
    const auto usersKept = [&] {
        QMap<QString, QByteArray> now = treeContents(work.path());
        now.remove(QStringLiteral("vars.yml"));
        return now == users && permissionBits(work.filePath(QStringLiteral(".notes.new-2024"))) == 0700
               && permissionBits(work.filePath(QStringLiteral(".vars.yml.new-abc"))) == 0700;
    };

    DevOpsSecretFiles files;
    LogLines log(files);
    using Action = DevOpsSecretFiles::VaultAction;
    QVERIFY2(files.runAnsibleVault(Action::Encrypt, path, password), qPrintable(log.all()));
    QVERIFY2(files.runAnsibleVault(Action::Decrypt, path, password), qPrintable(log.all()));
    QCOMPARE(log.lines, (QStringList{"ansible-vault: encrypting " + path, "ansible-vault: encrypted " + path,
                                     "ansible-vault: decrypting " + path, "ansible-vault: decrypted " + path}));
    QCOMPARE(readFile(path), playbookVars);
    QVERIFY(usersKept());

    QVERIFY2(files.runAnsibleVault(Action::Encrypt, path, password), qPrintable(log.all()));
    const QByteArray vaulted = readFile(path);
    const QString left = leftByKilledRun(QStringLiteral("ansible-vault"), false, path, password);
    QVERIFY2(!left.isEmpty(), "the killed Decrypt left no side folder");
    QCOMPARE(readFile(left + QStringLiteral("/vars.yml")), playbookVars);
    QCOMPARE(readFile(path), vaulted);

    // The user tries again and mistypes the password.
    log.lines.clear();
    QVERIFY(!files.runAnsibleVault(Action::Decrypt, path, QStringLiteral("not it")));
    QCOMPARE(log.lines.mid(0, 2),
             (QStringList{"ansible-vault: decrypting " + path,
                          "ansible-vault: removed " + left + ", left by an encryption or decryption that did not finish"}));
    QCOMPARE(log.lines.size(), 3);
    QVERIFY(!QFileInfo::exists(left));
    QCOMPARE(holding(work.path(), "db_pass: s3cret"), QStringList());
    QCOMPARE(readFile(path), vaulted);
    QVERIFY(usersKept());
}

void DevOpsFilesTest::sideFolderLookAlikesKept_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("encrypt");
    QTest::newRow("ansible-vault, encrypt") << "ansible-vault" << true;
    QTest::newRow("ansible-vault, decrypt") << "ansible-vault" << false;
    QTest::newRow("sops, encrypt") << "sops" << true;
    QTest::newRow("sops, decrypt") << "sops" << false;
}

// Beside the file, the side folder a killed run of this file left, and
// folders that only look like one: a copy of it with a file of the user's
// added, open to others, another user's, a name the program never makes, a
// link to one, one holding a folder, a user's own copy of the file, a file
// of that name, and a killed run's folder of another file. The next run of
// the file removes its own folder alone and says so once.
void DevOpsFilesTest::sideFolderLookAlikesKept()
{
    QFETCH(QString, tool);
    QFETCH(bool, encrypt);
    const bool sops = tool == QLatin1String("sops");
    QTemporaryDir work;
    const QString name = sops ? QStringLiteral("secrets.yaml") : QStringLiteral("vars.yml");
    const QString other = sops ? QStringLiteral("other.yaml") : QStringLiteral("other.yml");
    const QString path = work.filePath(name);
    const QString password = QStringLiteral("vault pass");
    const QByteArray plain = sops ? QByteArray("api_key: abc123\n") : playbookVars;
    const QByteArray before = encrypt ? plain : sops ? sopsSealed(plain) : ansibleVaultText(plain, password);
    QVERIFY(!before.isEmpty());
    QVERIFY(writeFile(path, before));
    QVERIFY(writeFile(work.filePath(other), before));

    const QString mine = leftByKilledRun(tool, encrypt, path, password);
    QVERIFY2(!mine.isEmpty(), "the killed run left no side folder");
    const QString othersOwn = leftByKilledRun(tool, encrypt, work.filePath(other), password);
    QVERIFY2(!othersOwn.isEmpty(), "the killed run of the other file left no side folder");
    QCOMPARE(readFile(path), before);

    // Copies of this file's side folder, each with one thing that makes it
    // no longer the program's.
    const auto copyOfMine = [&](const QString& at, int mode) {
        QVERIFY(QDir().mkpath(at));
        for (const QString& file : QDir(mine).entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::copy(mine + QLatin1Char('/') + file, at + QLatin1Char('/') + file));
        QVERIFY(::chmod(QFile::encodeName(at).constData(), mode) == 0);
    };
    const QString prefix = work.filePath(QLatin1Char('.') + name + QStringLiteral(".new-"));
    copyOfMine(prefix + QStringLiteral("withmine"), 0700);
    QVERIFY(writeFile(prefix + QStringLiteral("withmine/mine.txt"), "the user's own\n"));
    copyOfMine(prefix + QStringLiteral("shared1"), 0755);
    copyOfMine(prefix + QStringLiteral("X1"), 0700);
    copyOfMine(prefix + QStringLiteral("0abc"), 0700);
    copyOfMine(prefix + QStringLiteral("deep1"), 0700);
    QVERIFY(QDir().mkdir(prefix + QStringLiteral("deep1/inner")));
    QTemporaryDir elsewhere;
    copyOfMine(elsewhere.filePath(QStringLiteral("target")), 0700);
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("target")), prefix + QStringLiteral("link1")));
    // The user's own copy of the file, in a folder of that shape.
    QVERIFY(QDir().mkdir(prefix + QStringLiteral("2024")));
    QVERIFY(::chmod(QFile::encodeName(prefix + QStringLiteral("2024")).constData(), 0700) == 0);
    QVERIFY(writeFile(prefix + QStringLiteral("2024/") + name, plain));
    QVERIFY(writeFile(prefix + QStringLiteral("notes"), "the user's own\n"));
    UnprivilegedUser nobody;
    if (nobody.unavailable().isEmpty()) {
        copyOfMine(prefix + QStringLiteral("nobody1"), 0700);
        QVERIFY(::chown(QFile::encodeName(prefix + QStringLiteral("nobody1")).constData(), nobody.uid(), nobody.gid())
                == 0);
    }
    QMap<QString, QByteArray> kept = treeContents(work.path());
    kept.remove(name);
    const QString mineName = QFileInfo(mine).fileName();
    for (auto it = kept.begin(); it != kept.end();)
        it = it.key().startsWith(mineName + QLatin1Char('/')) ? kept.erase(it) : std::next(it);
    const QMap<QString, QByteArray> elsewhereBefore = treeContents(elsewhere.path());

    FakeTools fakes;
    if (sops)
        fakes.install(tool, tool);
    DevOpsSecretFiles files;
    LogLines log(files);
    const bool done =
        sops ? files.runSops(encrypt ? DevOpsSecretFiles::SopsAction::Encrypt : DevOpsSecretFiles::SopsAction::Decrypt,
                             path)
             : files.runAnsibleVault(encrypt ? DevOpsSecretFiles::VaultAction::Encrypt
                                             : DevOpsSecretFiles::VaultAction::Decrypt,
                                     path, password);
    QVERIFY2(done, qPrintable(log.all()));
    QCOMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines.at(1),
             tool + QStringLiteral(": removed ") + mine + QStringLiteral(", left by an encryption or decryption that did not finish"));
    QVERIFY(!QFileInfo::exists(mine));
    QMap<QString, QByteArray> now = treeContents(work.path());
    now.remove(name);
    QCOMPARE(now, kept);
    QVERIFY(QFileInfo(othersOwn).isDir());
    QCOMPARE(permissionBits(prefix + QStringLiteral("shared1")), 0755);
    QVERIFY(QFileInfo(prefix + QStringLiteral("link1")).isSymLink());
    QCOMPARE(treeContents(elsewhere.path()), elsewhereBefore);
    QCOMPARE(encrypt ? readFile(path) != before : readFile(path) == plain, true);
}

// The folder judged is the folder removed: one put in its place while it is
// being judged keeps what it holds, and the removal says it did not finish.
void DevOpsFilesTest::sideFolderSwappedWhileRemoved()
{
    QTemporaryDir work;
    const QString judged = work.filePath(QStringLiteral("judged"));
    const QString swapped = work.filePath(QStringLiteral("swapped"));
    for (const QString& folder : {judged, swapped}) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    }
    QVERIFY(writeFile(judged + QStringLiteral("/ours"), "left by a run\n"));
    QVERIFY(writeFile(swapped + QStringLiteral("/theirs"), "the user's own\n"));
    const PrivateFiles::Folder folder = PrivateFiles::Folder::open(work.path());
    QVERIFY(folder.isValid());
    QString why;
    const PrivateFiles::Folder::Removal removal = folder.removeOwnFolder(
        QStringLiteral("judged"),
        [&](const PrivateFiles::Folder&, const QList<PrivateFiles::Folder::Entry>& entries) {
            const bool ours = entries.size() == 1 && entries.first().name == QLatin1String("ours");
            // Another folder renamed to the name after it was opened.
            QDir().rename(judged, work.filePath(QStringLiteral("moved")));
            QDir().rename(swapped, judged);
            return ours;
        },
        &why);
    QCOMPARE(removal, PrivateFiles::Folder::Removal::Failed);
    QCOMPARE(why, judged + QStringLiteral(" was replaced by another folder meanwhile"));
    QCOMPARE(readFile(judged + QStringLiteral("/theirs")), QByteArray("the user's own\n"));
    QCOMPARE(QDir(work.filePath(QStringLiteral("moved"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void DevOpsFilesTest::sopsRuns_data()
{
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("scriptedExit");   // -1: the stand-in does what sops does
    QTest::addColumn<QByteArray>("scriptedError");
    QTest::addColumn<QString>("firstRun");   // bash in place of sops's first run; "$3" is its output
    QTest::addColumn<QString>("outcome");    // the last line; %1 the path
    QTest::addColumn<QByteArray>("after");   // empty: the file unchanged

    const QByteArray plain = "api_key: abc123\n";
    const QByteArray sealed =
        "data: ENC[AES256_GCM,data:YXBpX2tleTogYWJjMTIzCg==,type:str]\nsops:\n    version: stand-in\n";
    const QString failed = QString::fromUtf8("sops: failed \u2014 ");
    QTest::newRow("encrypt") << true << plain << -1 << QByteArray() << QString() << QStringLiteral("sops: encrypted %1")
                             << sealed;
    QTest::newRow("decrypt") << false << sealed << -1 << QByteArray() << QString()
                             << QStringLiteral("sops: decrypted %1") << plain;
    QTest::newRow("decrypt a plain file")
        << false << plain << -1 << QByteArray() << QString() << failed + QStringLiteral("Error: sops metadata not found")
        << QByteArray();
    QTest::newRow("no key: exit 1 with a reason")
        << true << plain << 1 << QByteArray("config file not found, or has no creation rules\n") << QString()
        << failed + QStringLiteral("config file not found, or has no creation rules") << QByteArray();
    QTest::newRow("exit 1 saying nothing")
        << true << plain << 1 << QByteArray() << QString() << failed + QStringLiteral("sops exited with code 1")
        << QByteArray();
    // A file cut short, and exit 0: what was written is checked, not the exit code.
    QTest::newRow("encrypt, cut short")
        << true << plain << -1 << QByteArray() << QStringLiteral("printf 'data: ENC[AES256_GCM,da' > \"$3\"; exit 0")
        << failed + QStringLiteral("the file sops wrote does not decrypt (Error: sops metadata not found); "
                                   "%1 is as it was")
        << QByteArray();
    QTest::newRow("decrypt, cut short")
        << false << sealed << -1 << QByteArray() << QStringLiteral("printf 'api_k' > \"$3\"; exit 0")
        << failed + QStringLiteral("the text sops wrote is not the whole decrypted text; %1 is as it was")
        << QByteArray();
}

// sops writes beside the file, its result is checked and only then takes
// the file's place; anything else leaves the file as it was and nothing
// beside it.
void DevOpsFilesTest::sopsRuns()
{
    QFETCH(bool, encrypt);
    QFETCH(QByteArray, before);
    QFETCH(int, scriptedExit);
    QFETCH(QByteArray, scriptedError);
    QFETCH(QString, firstRun);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, after);

    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("secrets.yaml"));
    QVERIFY(writeFile(path, before));
    FakeTools fakes;
    fakes.install(QStringLiteral("sops"), QStringLiteral("sops"));
    if (scriptedExit >= 0)
        fakes.answer(QStringLiteral("sops"), {}, scriptedExit, scriptedError);
    if (!firstRun.isEmpty())
        fakes.setHook(QStringLiteral("sops"), firstRun, 1);
    DevOpsSecretFiles files;
    LogLines log(files);

    const bool succeeded =
        files.runSops(encrypt ? DevOpsSecretFiles::SopsAction::Encrypt : DevOpsSecretFiles::SopsAction::Decrypt, path);
    const QString expected = outcome.contains(QStringLiteral("%1")) ? outcome.arg(path) : outcome;
    QCOMPARE(log.lines, (QStringList{(encrypt ? QStringLiteral("sops: encrypting ") : QStringLiteral("sops: decrypting "))
                                         + path,
                                     expected}));
    QCOMPARE(succeeded, !after.isEmpty());
    const QStringList first = fakes.arguments(QStringLiteral("sops"), 1);
    QCOMPARE(first.mid(0, 2), (QStringList{encrypt ? QStringLiteral("--encrypt") : QStringLiteral("--decrypt"),
                                           QStringLiteral("--output")}));
    QCOMPARE(first.mid(3), QStringList{path});
    // The result keeps the file's name, from which sops reads the format.
    const QFileInfo written(first.value(2));
    QCOMPARE(written.fileName(), QStringLiteral("secrets.yaml"));
    QVERIFY2(written.absolutePath().startsWith(work.path() + QStringLiteral("/.secrets.yaml.new-")),
             qPrintable(written.absolutePath()));
    if (fakes.callCount(QStringLiteral("sops")) > 1) {
        QCOMPARE(fakes.callCount(QStringLiteral("sops")), 2);
        QCOMPARE(fakes.arguments(QStringLiteral("sops"), 2),
                 (QStringList{QStringLiteral("--decrypt"), encrypt ? written.absoluteFilePath() : path}));
    }
    QCOMPARE(readFile(path), after.isEmpty() ? before : after);
    if (succeeded)
        QCOMPARE(permissionBits(path), 0600);
    QCOMPARE(folderEntries(work.path()), QStringList{"secrets.yaml"});
    QCOMPARE(leftBeside(work.path()), QStringList());
}

void DevOpsFilesTest::pages_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("Ansible Vault")
        << 4 << "Ansible Vault"
        << "Encrypt/decrypt Ansible vault files (YAML). Uses ansible-vault CLI with AES-256 encryption."
        << QStringList{"Encrypt File...", "Decrypt File...", "View Encrypted..."};
    QTest::newRow("Terraform") << 5 << "Terraform"
                               << "Manage Terraform backend credentials and encrypted tfvars files. Store sensitive "
                                  "variables in the encrypted vault."
                               << QStringList{"Encrypt .tfvars...", "Decrypt .tfvars..."};
    QTest::newRow("SOPS") << 6 << "SOPS"
                          << QString::fromUtf8("Mozilla SOPS \u2014 Secrets OPerationS. Encrypt individual values in "
                                               "YAML/JSON files while keeping keys readable. Supports GPG, age, AWS "
                                               "KMS, GCP KMS, and Azure Key Vault as key sources.")
                          << QStringList{"Encrypt File...", "Decrypt File...", "Edit Encrypted..."};
}

void DevOpsFilesTest::pages()
{
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QStringList, buttons);
    FilesPage p(*tab, index);
    QVERIFY(p.ready());
    QCOMPARE(p.pages->tabText(index), title);
    QCOMPARE(p.page->findChild<QLabel*>()->text(), description);
    QStringList texts;
    const QList<QPushButton*> found = p.page->findChildren<QPushButton*>();
    for (QPushButton* button : found)
        texts << button->text();
    QCOMPARE(texts, buttons);
    QCOMPARE(found.last()->objectName(), QStringLiteral("secondaryButton"));
}

void DevOpsFilesTest::cancelRunsNothing_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");   // empty: the file dialog is cancelled
    QTest::addColumn<bool>("question");  // No at a question, else Cancel at the password
    QTest::newRow("Ansible encrypt, no file") << 4 << "Encrypt File..." << QString() << false;
    QTest::newRow("Ansible decrypt, no password") << 4 << "Decrypt File..." << "site.yml" << false;
    QTest::newRow("Ansible view, no password") << 4 << "View Encrypted..." << "site.yml" << false;
    QTest::newRow("Terraform encrypt, no password") << 5 << "Encrypt .tfvars..." << "dev.tfvars" << false;
    QTest::newRow("Terraform encrypt, No to replacing") << 5 << "Encrypt .tfvars..." << "prod.tfvars" << true;
    QTest::newRow("Terraform decrypt, no file") << 5 << "Decrypt .tfvars..." << QString() << false;
    QTest::newRow("Terraform decrypt, no password") << 5 << "Decrypt .tfvars..." << "vars.tfvars.enc" << false;
    QTest::newRow("Terraform decrypt, No to replacing") << 5 << "Decrypt .tfvars..." << "prod.tfvars.enc" << true;
    QTest::newRow("SOPS encrypt, No to rewriting") << 6 << "Encrypt File..." << "secrets.yaml" << true;
    QTest::newRow("SOPS decrypt, No to rewriting") << 6 << "Decrypt File..." << "secrets.yaml" << true;
    QTest::newRow("SOPS edit, no file") << 6 << "Edit Encrypted..." << QString() << false;
}

// A dialog cancelled or a question answered No: no tool runs, no line is
// logged, no file changes or appears.
void DevOpsFilesTest::cancelRunsNothing()
{
    QFETCH(int, index);
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(bool, question);
    FakeTools fakes;
    const QStringList tools{QStringLiteral("ansible-vault"), QStringLiteral("openssl"), QStringLiteral("sops")};
    for (const QString& tool : tools)
        fakes.install(tool);
    FilesPage p(*tab, index);
    QVERIFY(p.ready());
    for (const char* name : {"site.yml", "dev.tfvars", "prod.tfvars", "prod.tfvars.enc", "vars.tfvars.enc",
                             "secrets.yaml"})
        QVERIFY(writeFile(p.path(QString::fromLatin1(name)), "content of " + QByteArray(name)));
    const QStringList entries = folderEntries(p.work.path());

    bool noIsDefault = false;
    if (file.isEmpty()) {
        p.driver.cancelInput();
    } else {
        p.driver.chooseFile(p.path(file));
        if (question)
            p.driver.enqueue(answerNo(&noIsDefault));
        else
            p.driver.cancelInput();
    }
    p.click(button);
    QCOMPARE(p.driver.pending(), 0);
    if (question)
        QVERIFY(noIsDefault);
    for (const QString& tool : tools)
        QCOMPARE(fakes.callCount(tool), 0);
    QCOMPARE(p.added(), QString());
    QCOMPARE(folderEntries(p.work.path()), entries);
    for (const QString& name : entries)
        QCOMPARE(readFile(p.path(name)), "content of " + name.toUtf8());
    QVERIFY(p.tab.findChildren<SshTerminalWindow*>().isEmpty());
}

// The tab asks before it replaces a file, and a wrong password or No leaves
// the file there as it was.
void DevOpsFilesTest::terraformThroughTab()
{
    FakeTools fakes;
    fakes.recordReal(QStringLiteral("openssl"), realOpenssl);
    FilesPage p(*tab, 5);
    QVERIFY(p.ready());
    const QString plain = p.path(QStringLiteral("vars.tfvars"));
    const QString encrypted = plain + QStringLiteral(".enc");
    QVERIFY(writeFile(plain, tfvars));
    QVERIFY(opensslEncrypt(plain, encrypted, QStringLiteral("right"), "0102030405060708"));
    const QByteArray kept = "region = \"kept\"\n";
    QVERIFY(writeFile(plain, kept));

    // Decrypting over an existing file: Yes, then a wrong password.
    QString prompt;
    p.driver.chooseFile(encrypted);
    p.driver.pressButton(QMessageBox::Yes);
    p.driver.enqueue(typePassword(QStringLiteral("wrong"), &prompt));
    p.click(QStringLiteral("Decrypt .tfvars..."));
    QCOMPARE(p.driver.titles, (QStringList{"Decrypt tfvars", "Decrypt", "Decrypt"}));
    QCOMPARE(p.driver.texts.at(1), plain + QStringLiteral(" already exists. Replace it?"));
    QCOMPARE(prompt, QStringLiteral("Decrypt|Decryption password:"));
    QCOMPARE(p.addedLines().size(), 1);
    QVERIFY2(p.added().startsWith(QStringLiteral("Decryption failed: ")), qPrintable(p.added()));
    QCOMPARE(readFile(plain), kept);

    // The right one replaces it.
    p.driver.chooseFile(encrypted);
    p.driver.pressButton(QMessageBox::Yes);
    p.driver.typeText(QStringLiteral("right"));
    p.click(QStringLiteral("Decrypt .tfvars..."));
    QCOMPARE(p.addedLines().last(), QStringLiteral("Decrypted: ") + plain);
    QCOMPARE(readFile(plain), tfvars);

    // Encrypting over the existing .enc: No keeps it, Yes replaces it.
    const QByteArray oldEncrypted = readFile(encrypted);
    const int runs = fakes.callCount(QStringLiteral("openssl"));
    bool noIsDefault = false;
    p.driver.chooseFile(plain);
    p.driver.enqueue(answerNo(&noIsDefault));
    p.click(QStringLiteral("Encrypt .tfvars..."));
    QVERIFY(noIsDefault);
    QCOMPARE(p.driver.texts.last(), encrypted + QStringLiteral(" already exists. Replace it?"));
    QCOMPARE(fakes.callCount(QStringLiteral("openssl")), runs);
    QCOMPARE(readFile(encrypted), oldEncrypted);

    QString confirmation;
    p.driver.chooseFile(plain);
    p.driver.pressButton(QMessageBox::Yes);
    p.driver.enqueue(typePassword(QStringLiteral("new pass"), &prompt));
    p.driver.enqueue(typePassword(QStringLiteral("new pass"), &confirmation));
    p.click(QStringLiteral("Encrypt .tfvars..."));
    QCOMPARE(prompt, QStringLiteral("Encrypt|Encryption password:"));
    QCOMPARE(confirmation, QStringLiteral("Encrypt|Confirm encryption password:"));
    QCOMPARE(p.addedLines().last(), QStringLiteral("Encrypted: ") + encrypted);
    QCOMPARE(opensslDecrypt(encrypted, QStringLiteral("new pass")).stdOut, tfvars);
    for (int call = 1; call <= fakes.callCount(QStringLiteral("openssl")); ++call)
        QVERIFY(!argumentsMention(fakes.arguments(QStringLiteral("openssl"), call), QStringLiteral("pass:")));
}

void DevOpsFilesTest::ansibleThroughTab()
{
    FakeTools fakes;
    fakes.recordReal(QStringLiteral("ansible-vault"), realAnsibleVault);
    FilesPage p(*tab, 4);
    QVERIFY(p.ready());
    const QString path = p.path(QStringLiteral("group_vars.yml"));
    QVERIFY(writeFile(path, playbookVars));

    QString prompt;
    QString confirmation;
    p.driver.chooseFile(path);
    p.driver.enqueue(typePassword(QStringLiteral("tab pass"), &prompt));
    p.driver.enqueue(typePassword(QStringLiteral("tab pass"), &confirmation));
    p.click(QStringLiteral("Encrypt File..."));
    QCOMPARE(prompt, QStringLiteral("Encrypt with Ansible Vault|Vault password:"));
    QCOMPARE(confirmation, QStringLiteral("Encrypt with Ansible Vault|Confirm vault password:"));
    QCOMPARE(p.addedLines(), (QStringList{QStringLiteral("ansible-vault: encrypting ") + path,
                                          QStringLiteral("ansible-vault: encrypted ") + path}));
    QVERIFY(readFile(path).startsWith("$ANSIBLE_VAULT;1.1;AES256"));

    p.driver.chooseFile(path);
    p.driver.enqueue(typePassword(QStringLiteral("tab pass"), &prompt));
    p.click(QStringLiteral("View Encrypted..."));
    QCOMPARE(prompt, QStringLiteral("View Ansible Vault|Vault password:"));
    // The plain text shows as it is: "<&>" is not taken for markup.
    QVERIFY2(p.added().contains(viewedContent.join(QLatin1Char('\n'))), qPrintable(p.added()));
    QCOMPARE(p.driver.titles, (QStringList{"Encrypt with Ansible Vault", "Encrypt with Ansible Vault",
                                           "Encrypt with Ansible Vault", "View Ansible Vault",
                                           "View Ansible Vault"}));
    QCOMPARE(fakes.standardInput(QStringLiteral("ansible-vault")), QByteArray("tab pass"));
    QVERIFY(!argumentsMention(fakes.arguments(QStringLiteral("ansible-vault")), QStringLiteral("tab pass")));
}

void DevOpsFilesTest::newPasswordTypedTwice_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("mismatch"); // the log line, <path> for the file
    QTest::newRow("Ansible Vault") << 4 << "Encrypt File..." << "group_vars.yml" << "ansible-vault"
                                   << QString::fromUtf8("ansible-vault: not encrypted \u2014 the two passwords typed "
                                                        "differ; nothing was run and <path> is as it was");
    QTest::newRow("Terraform") << 5 << "Encrypt .tfvars..." << "prod.tfvars" << "openssl"
                               << "Not encrypted: the two passwords typed differ; nothing was written.";
}

// A password that data is encrypted with is typed twice. One typo in a
// single prompt left an Ansible file readable only with the typo, its plain
// text gone: now a mismatch runs nothing and every file stays as it was, and
// the same password twice makes a file the real tools open with it.
void DevOpsFilesTest::newPasswordTypedTwice()
{
    QFETCH(int, index);
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, tool);
    QFETCH(QString, mismatch);
    const bool ansible = tool == QStringLiteral("ansible-vault");
    FakeTools fakes;
    fakes.recordReal(tool, ansible ? realAnsibleVault : realOpenssl);
    FilesPage p(*tab, index);
    QVERIFY(p.ready());
    const QString path = p.path(file);
    const QByteArray plain = ansible ? playbookVars : tfvars;
    QVERIFY(writeFile(path, plain));
    const QMap<QString, QByteArray> before = folderContents(p.work.path());
    const QString intended = QStringLiteral("correct horse");

    p.driver.chooseFile(path);
    p.driver.typeText(intended);
    p.driver.typeText(QStringLiteral("correct hprse"));
    p.click(button);
    QCOMPARE(p.driver.pending(), 0);
    QCOMPARE(p.driver.texts.size(), 3);
    QCOMPARE(p.addedLines(), QStringList{QString(mismatch).replace(QStringLiteral("<path>"), path)});
    QCOMPARE(fakes.callCount(tool), 0);
    QCOMPARE(folderContents(p.work.path()), before);
    QCOMPARE(leftBeside(p.work.path()), QStringList());

    p.driver.chooseFile(path);
    p.driver.typeText(intended);
    p.driver.typeText(intended);
    p.click(button);
    QCOMPARE(p.driver.pending(), 0);
    if (ansible) {
        QVERIFY(readFile(path).startsWith("$ANSIBLE_VAULT;1.1;AES256"));
        const ToolRunner::Result viewed = ansibleVaultView(path, intended);
        QVERIFY2(viewed.succeeded(), viewed.stdErr.constData());
        QCOMPARE(viewed.stdOut, plain);
        QVERIFY(!ansibleVaultView(path, QStringLiteral("correct hprse")).succeeded());
    } else {
        QCOMPARE(readFile(path), plain);
        QCOMPARE(opensslDecrypt(path + QStringLiteral(".enc"), intended).stdOut, plain);
    }
}

void DevOpsFilesTest::sopsThroughTab()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("sops"), QStringLiteral("sops"));
    FilesPage p(*tab, 6);
    QVERIFY(p.ready());
    const QString path = p.path(QStringLiteral("app.env"));
    QVERIFY(writeFile(path, "TOKEN=abc\n"));

    p.driver.chooseFile(path);
    p.driver.pressButton(QMessageBox::Yes);
    p.click(QStringLiteral("Encrypt File..."));
    QCOMPARE(p.driver.titles, (QStringList{"Encrypt with SOPS", "Encrypt with SOPS"}));
    QCOMPARE(p.driver.texts.last(), QStringLiteral("sops will rewrite %1 in place. Continue?").arg(path));
    QCOMPARE(p.addedLines(),
             (QStringList{QStringLiteral("sops: encrypting ") + path, QStringLiteral("sops: encrypted ") + path}));
    QVERIFY(readFile(path).contains("sops:"));

    fakes.answer(QStringLiteral("sops"), {}, 128, "Failed to get the data key required to decrypt the SOPS file.\n");
    p.driver.chooseFile(path);
    p.driver.pressButton(QMessageBox::Yes);
    p.click(QStringLiteral("Decrypt File..."));
    QCOMPARE(p.addedLines().last(),
             QString::fromUtf8("sops: failed \u2014 Failed to get the data key required to decrypt the SOPS file."));
    QCOMPARE(fakes.arguments(QStringLiteral("sops")).value(0), QStringLiteral("--decrypt"));
    QCOMPARE(fakes.arguments(QStringLiteral("sops")).mid(3), QStringList{path});
    QVERIFY(readFile(path).contains("sops:"));
}

// sops's editor needs a terminal: a window of its own, which goes when closed.
void DevOpsFilesTest::sopsEditOpensTerminal()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("sops"), QStringLiteral("sops"));
    FilesPage p(*tab, 6);
    QVERIFY(p.ready());
    const QString path = p.path(QStringLiteral("secrets.yaml"));
    QVERIFY(writeFile(path, "api_key: abc\n"));

    p.driver.chooseFile(path, [](QFileDialog* dialog) {
        QCOMPARE(dialog->nameFilters(), (QStringList{"Config (*.yaml *.yml *.json)", "All (*)"}));
    });
    p.click(QStringLiteral("Edit Encrypted..."));
    const QList<SshTerminalWindow*> windows = p.tab.findChildren<SshTerminalWindow*>();
    QCOMPARE(windows.size(), 1);
    QPointer<SshTerminalWindow> window = windows.first();
    QVERIFY(window->isVisible());
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    auto* tabs = window->findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(0), QStringLiteral("secrets.yaml [closed]"), 20000);
    QCOMPARE(fakes.callCount(QStringLiteral("sops")), 1);
    QCOMPARE(fakes.arguments(QStringLiteral("sops")), QStringList{path});
    QVERIFY2(QFileInfo::exists(fakes.stateDir() + QStringLiteral("/sops.1.tty")), "sops ran without a terminal");
    auto* screen = window->findChild<QPlainTextEdit*>();
    QVERIFY(screen);
    // A long path wraps onto the rows below, however wide the window.
    QTRY_VERIFY2(screen->toPlainText().remove(QLatin1Char('\n')).contains(QStringLiteral("editing ") + path),
                 qPrintable(screen->toPlainText()));
    QCOMPARE(p.added(), QString());

    window->close();
    QTRY_VERIFY(window.isNull());
}

namespace {

// The test program started again by leftByKilledRun with "--rewrite-then-die
// <tool> <encrypt|decrypt> <path> <password>": runs that one rewrite, which
// the tool's stand-in ends by killing this process. -1 for any other
// arguments.
int rewriteThenDie(int argc, char** argv)
{
    if (argc != 6 || qstrcmp(argv[1], "--rewrite-then-die") != 0)
        return -1;
    QCoreApplication app(argc, argv);
    const QString tool = QString::fromLocal8Bit(argv[2]);
    const bool encrypt = qstrcmp(argv[3], "encrypt") == 0;
    const QString path = QFile::decodeName(argv[4]);
    const QString password = QString::fromLocal8Bit(argv[5]);
    DevOpsSecretFiles files;
    if (tool == QLatin1String("sops"))
        files.runSops(encrypt ? DevOpsSecretFiles::SopsAction::Encrypt : DevOpsSecretFiles::SopsAction::Decrypt, path);
    else
        files.runAnsibleVault(encrypt ? DevOpsSecretFiles::VaultAction::Encrypt : DevOpsSecretFiles::VaultAction::Decrypt,
                              path, password);
    return 0;
}

} // namespace

OT_TEST_MAIN_AFTER(DevOpsFilesTest, rewriteThenDie)
#include "tst_devopsfiles.moc"
