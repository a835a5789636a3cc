// The SSH client configuration file as the editor reads and rewrites it, with
// the real ssh as the judge of what each host means, and the editor as a user
// drives it, with a recording ssh and osascript for connections.
#include "ui/keys/SshConfigEditor.h"

#include "app/MainWindow.h"
#include "core/SshDirectory.h"
#include "core/ToolRunner.h"

#include "AccountHome.h"
#include "BindMount.h"
#include "FakeTools.h"
#include "FileSizeLimit.h"
#include "Heartbeat.h"
#include "LoopbackSshd.h"
#include "ModalDriver.h"
#include "SystemSshConfig.h"
#include "TerminalScript.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WidgetLookup.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QInputDialog>
#include <QRandomGenerator>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>

#include <memory>

class SshConfigTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void fieldsReadAsSshReadsThem_data();
    void fieldsReadAsSshReadsThem();
    void editsRewriteOnlyTheirLines_data();
    void editsRewriteOnlyTheirLines();
    void corpusKeepsEveryHostsMeaning();
    void saveIsOwnerOnly();
    void symlinkedConfigKeepsItsLink();
    void unreadableConfigIsNotWrittenOver_data();
    void unreadableConfigIsNotWrittenOver();
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
    void fileChangedOnDisk_data();
    void fileChangedOnDisk();
    void largeFileLoads();
    void largeFileAddKeepsTheWindowAnswering();
    void closingKeepsAConfirmedChange_data();
    void closingKeepsAConfirmedChange();

    void treeShowsTheFile();
    void openedFromTheToolsMenu();
    void addHost();
    void identityChoices();
    void editHost();
    void identityFileNames_data();
    void identityFileNames();
    void newHostTakesItsOwnValues();
    void refusesValuesSshWouldReject_data();
    void refusesValuesSshWouldReject();
    void longRefusalFitsTheScreen();
    void editCancelledThenSavedOrClosed();
    void duplicateAndRemove();
    void everyNameReachesItsBlock_data();
    void everyNameReachesItsBlock();
    void randomEditsKeepOtherHosts();
    void identityFileWithPercent();
    void connectTestsThenOpensTerminal();
    void connectRefusals();
    void connectWithoutOsascriptIsReported();
    void aliasIsQuotedForTheShell();
    void testAll();
    void multiPatternHostConnects();
    void duplicatedHostIsTestedWhereItPoints();
    void sshReadsTheShownFileThenTheSystemWide();
    void sshFindsTheFileInTheAccountsHome();
    void namesOfTheSystemWideFileCanBeAdded_data();
    void namesOfTheSystemWideFileCanBeAdded();
    void fixPermissions();

private:
    std::unique_ptr<TestHome> home;
};

namespace {

QString sshDir()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

QString configFile()
{
    return sshDir() + QStringLiteral("/config");
}

int modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

const QString header = QStringLiteral("# ~/.ssh/config\n# Managed by Ostrevan Tessaril\n"
                                      "# https://ostrevan.example/tessaril\n\n");

// A config file that holds what the editor does not manage.
const QByteArray keptSample = "# Work laptop\n"
                              "Include ~/.ssh/config.d/*\n"
                              "AddKeysToAgent yes\n"
                              "\n"
                              "Host bastion\n"
                              "    HostName bastion.example.com\n"
                              "    IdentityFile ~/.ssh/id_ed25519\n"
                              "    IdentityFile ~/.ssh/id_rsa\n"
                              "Match host *.internal exec \"test -f ~/.vpn\"\n"
                              "    ProxyJump bastion\n"
                              "    User ops\n"
                              "Host *\n"
                              "    ServerAliveInterval 60\n";

QTreeWidget* treeOf(SshConfigEditor& editor)
{
    return editor.findChild<QTreeWidget*>(QStringLiteral("hostTree"));
}

QPlainTextEdit* rawOf(SshConfigEditor& editor)
{
    return editor.findChild<QPlainTextEdit*>(QStringLiteral("rawConfigEdit"));
}

void select(SshConfigEditor& editor, int row)
{
    treeOf(editor)->setCurrentItem(treeOf(editor)->topLevelItem(row));
}

// The editor answers its buttons again: a change is checked, written and
// read back off the window's thread, the buttons held meanwhile.
bool idle(SshConfigEditor& editor)
{
    const QList<QPushButton*> buttons = editor.findChildren<QPushButton*>();
    return std::all_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->isEnabled(); });
}

// Presses the button as a person would and waits until the editor is done.
void press(SshConfigEditor& editor, const QString& text)
{
    clickButton(&editor, text);
    QTRY_VERIFY_WITH_TIMEOUT(idle(editor), 120000);
}

// A host as the tests compare it: alias, HostName, User, Port, IdentityFile,
// IdentitiesOnly.
QString summary(const SshHostConfig& host)
{
    return QStringList{host.alias, host.hostName, host.user, host.port, host.identityFile,
                       host.identitiesOnly ? QStringLiteral("yes") : QStringLiteral("no")}
        .join(QLatin1Char('|'));
}

QStringList aliases(const QList<SshHostConfig>& hosts)
{
    QStringList list;
    for (const SshHostConfig& host : hosts)
        list << host.alias;
    return list;
}

void writeConfig(const QByteArray& text)
{
    QVERIFY(writeFile(configFile(), text));
}

const QString realSsh = QStandardPaths::findExecutable(QStringLiteral("ssh"));

// Answers every connection by the alias it is given (the word after "--"):
// "up*" connects, anything else fails with a long error, as a refused
// connection does. What ssh makes of the file (-G) the real ssh says.
void installSsh(FakeTools& fakes)
{
    fakes.install(QStringLiteral("ssh"));
    fakes.setHook(QStringLiteral("ssh"),
                  QStringLiteral("if [ \"$1\" = -G ]; then exec '%1' \"$@\"; fi\n").arg(realSsh) +
                  QStringLiteral("name=; prev=\n"
                                 "for a in \"$@\"; do [ \"$prev\" = -- ] && { name=$a; break; }; prev=$a; done\n"
                                 "case \"$name\" in\n"
                                 "  up*) echo OK; exit 0 ;;\n"
                                 "  *) echo \"ssh: connect to host $name port 22: Connection refused by the remote "
                                 "end\" >&2; exit 255 ;;\n"
                                 "esac\n"));
}

// The connections the stand-in ssh was asked for, without the -G runs.
QList<QStringList> connectionRuns(const FakeTools& fakes)
{
    QList<QStringList> runs;
    for (int call = 1; call <= fakes.callCount(QStringLiteral("ssh")); ++call) {
        const QStringList arguments = fakes.arguments(QStringLiteral("ssh"), call);
        if (arguments.value(0) != QLatin1String("-G"))
            runs << arguments;
    }
    return runs;
}

// The file of the program's own that ssh is pointed at: the tests' HOME is
// not the account's home, where ssh would look for its file by itself.
QString includingFile()
{
    return SshConfigEditor::includingFilePath();
}

// A connection test as the runner gets it: on the file the editor edits.
const QStringList testArguments(const QString& timeout, const QString& alias)
{
    return {"-F", includingFile(), "-o", "ConnectTimeout=" + timeout, "-o", "BatchMode=yes", "--", alias, "echo", "OK"};
}

// Terminal scripts the detached osascript stand-ins have finished recording
// (its log line comes last), so none still writes when the test moves on.
int terminalScriptsRecorded(const FakeTools& fakes)
{
    return int(readFile(fakes.stateDir() + QStringLiteral("/osascript.log")).count("-e tell application"));
}



// Real configuration files, each a shape an editor can get wrong; ssh itself
// judges whether a host still means what it meant.
QString corpusDir()
{
    return QStringLiteral(OT_SOURCE_DIR "/tests/sshconfig/corpus");
}

// Included files: ssh resolves a relative Include against ~/.ssh.
void placeIncludedFiles()
{
    const QString from = QStringLiteral(OT_SOURCE_DIR "/tests/sshconfig/corpus-home");
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY(writeFile(sshDir() + path.mid(from.size()), readFile(path)));
    }
}

// Where ssh may make a host canonical, it may ask DNS: the tests' ssh then
// runs in a network namespace of its own, with nothing but loopback, so no
// name is looked up beyond this machine. Root can make one.
bool lookupsIsolated()
{
    static const bool isolated = ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
                                 && ToolRunner::run(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")})
                                        .succeeded();
    return isolated;
}

// The real ssh's arguments, run where no name is looked up when isolated.
std::pair<QString, QStringList> sshCommand(const QStringList& arguments, bool isolated)
{
    if (!isolated)
        return {realSsh, arguments};
    return {QStringLiteral("unshare"),
            QStringList{QStringLiteral("-n"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("ip link set lo up 2>/dev/null; exec \"$0\" \"$@\""), realSsh}
                + arguments};
}

// The real ssh, first on the search path, run where no name is looked up.
bool installIsolatedSsh(FakeTools& fakes)
{
    const QString client = fakes.binDir() + QStringLiteral("/ssh");
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "exec unshare -n -- sh -c 'ip link set lo up 2>/dev/null; exec \"$0\" \"$@\"' "
                                          "'%1' \"$@\"\n")
                               .arg(realSsh);
    return writeFile(client, script.toUtf8())
           && QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What ssh makes of host under the file: its exit code and every option.
QByteArray resolved(const QString& file, const QString& host)
{
    // A file that canonicalizes, or includes one that may, is read isolated.
    const auto mayCanonicalize = [&file] {
        if (readFile(file).contains("anonical"))
            return true;
        QDirIterator included(sshDir(), QDir::Files, QDirIterator::Subdirectories);
        while (included.hasNext()) {
            if (readFile(included.next()).contains("anonical"))
                return true;
        }
        return false;
    };
    const bool canonical = lookupsIsolated() && mayCanonicalize();
    const auto [program, arguments] = sshCommand({QStringLiteral("-G"), QStringLiteral("-F"), file,
                                                  QStringLiteral("--"), host}, canonical);
    const ToolRunner::Result result = ToolRunner::run(program, arguments);
    return QByteArray::number(result.exitCode) + '\n' + result.stdOut;
}

// One option of what ssh makes of host under ~/.ssh/config ("user ops").
QString optionOf(const QString& host, const QString& option)
{
    const QByteArray all = resolved(configFile(), host);
    if (!all.startsWith("0\n"))
        return QStringLiteral("ssh refuses the file: ") + QString::fromUtf8(all);
    for (const QByteArray& line : all.split('\n')) {
        if (line.startsWith(option.toUtf8() + ' '))
            return QString::fromUtf8(line);
    }
    return QString();
}

// The patterns of each Host line, read the way ssh reads them (keyword,
// blanks or one "=", quotes dropped, "#" starts a comment), independently of
// the editor's own reader.
QList<QStringList> hostPatterns(const QByteArray& file)
{
    static const QRegularExpression hostLine(QStringLiteral("^\\s*host(?:\\s*=\\s*|\\s+)(.*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QList<QStringList> blocks;
    for (const QByteArray& raw : file.split('\n')) {
        const QRegularExpressionMatch match = hostLine.match(QString::fromLatin1(raw).trimmed());
        if (!match.hasMatch())
            continue;
        QStringList patterns;
        for (QString word : match.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (word.startsWith(QLatin1Char('#')))
                break;
            patterns << word.remove(QLatin1Char('"'));
        }
        blocks << patterns;
    }
    return blocks;
}

bool plainPatterns(const QStringList& patterns)
{
    for (const QString& p : patterns) {
        if (p.startsWith(QLatin1Char('!')) || p.contains(QLatin1Char('*')) || p.contains(QLatin1Char('?')))
            return false;
    }
    return true;
}

// One name each Host line matches (a wildcard filled in), and one no block names.
QStringList queryNames(const QList<QStringList>& blocks)
{
    QStringList names;
    for (const QStringList& patterns : blocks) {
        for (QString p : patterns) {
            if (p.startsWith(QLatin1Char('!')))
                continue;
            names << p.replace(QLatin1Char('*'), QLatin1Char('x')).replace(QLatin1Char('?'), QLatin1Char('q'));
            break;
        }
    }
    names << QStringLiteral("unnamed.invalid");
    names.removeDuplicates();
    return names;
}

// The editor's row for a Host line whose first pattern is first; -1 when the
// editor does not list it.
int rowOf(SshConfigEditor& editor, const QString& first)
{
    QTreeWidget* tree = treeOf(editor);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QString alias = tree->topLevelItem(row)->text(0);
        if (alias.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty) == first)
            return row;
    }
    return -1;
}

// Names that file resolves otherwise than before.
QStringList changedNames(const QHash<QString, QByteArray>& before, const QString& file, const QStringList& names)
{
    QStringList changed;
    for (const QString& name : names) {
        if (before.value(name) != resolved(file, name))
            changed << name;
    }
    return changed;
}

} // namespace

void SshConfigTest::init()
{
    home = std::make_unique<TestHome>();
}

void SshConfigTest::cleanup()
{
    home.reset();
}

// Fields as ssh reads them: every form of keyword and separator ssh accepts,
// its first value, its quotes and comments.
void SshConfigTest::fieldsReadAsSshReadsThem_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("hosts");
    QTest::newRow("Host lines in every form")
        << QByteArray("Host a\nHost\tb\nHost=c\nHost = d\nhOsT\t =e\n  HOST f g\n")
        << QStringList{"a|||||no", "b|||||no", "c|||||no", "d|||||no", "e|||||no", "f g|||||no"};
    QTest::newRow("values after blanks, tabs or one equals sign")
        << QByteArray("Host a\n  Port = 2222\n  HostName=h\n  User\tu\n  IdentitiesOnly = yes\n")
        << QStringList{"a|h|u|2222||yes"};
    QTest::newRow("a service-name port stays as written")
        << QByteArray("Host a\nPort https\nHost b\nPort 0022\n") << QStringList{"a|||https||no", "b|||0022||no"};
    QTest::newRow("the first value counts")
        << QByteArray("Host a\nUser one\nuser two\nIdentityFile ~/.ssh/x\nIdentityFile ~/.ssh/y\n")
        << QStringList{"a||one||~/.ssh/x|no"};
    QTest::newRow("a Match block belongs to no Host")
        << QByteArray("Host a\nMatch host b\n  User m\nHost c\n") << QStringList{"a|||||no", "c|||||no"};
    QTest::newRow("quotes, and a word starting with # ends the line")
        << QByteArray("Host \"q 1\" two # note\n  HostName h#1 # why\n  User 'bob'\n  IdentityFile \"~/.ssh/my key\"\n")
        << QStringList{"q 1 two|h#1|bob||~/.ssh/my key|no"};
    QTest::newRow("CRLF, comments, no final line feed")
        << QByteArray("# c\r\nHost a\r\n\r\n  # HostName no\r\n  HostName h\r\n  User u")
        << QStringList{"a|h|u|||no"};
}

void SshConfigTest::fieldsReadAsSshReadsThem()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, hosts);
    writeConfig(file);
    QStringList read;
    for (const SshHostConfig& host : SshConfigEditor::parseConfigFile(configFile()))
        read << summary(host);
    QCOMPARE(read, hosts);
}

// An edit rewrites the lines it changes and nothing else: "set HOST KEYWORD
// VALUE", "remove HOST", "duplicate HOST", "add ALIAS HOSTNAME".
void SshConfigTest::editsRewriteOnlyTheirLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("edited");
    QTest::newRow("value changed in place, its form kept")
        << QByteArray("Host a\n\tHostName = \"old\" # why\n  User u\n") << "set 0 HostName new"
        << QByteArray("Host a\n\tHostName = new # why\n  User u\n");
    QTest::newRow("the first value is the one changed")
        << QByteArray("Host a\n  User one\n  User two\n") << "set 0 User x"
        << QByteArray("Host a\n  User x\n  User two\n");
    QTest::newRow("new line at the end of the block, with its indentation and line end")
        << QByteArray("Host a\r\n\tUser u\r\n\r\n# b\r\nHost b\r\n") << "set 0 HostName h"
        << QByteArray("Host a\r\n\tUser u\r\n\tHostName h\r\n\r\n# b\r\nHost b\r\n");
    QTest::newRow("new line under a lone Host line") << QByteArray("  Host a\nHost b\n") << "set 0 Port 2222"
                                                     << QByteArray("  Host a\n      Port 2222\nHost b\n");
    QTest::newRow("new line before a Match block")
        << QByteArray("Host a\n  User u\nMatch all\n  User m\n") << "set 0 HostName h"
        << QByteArray("Host a\n  User u\n  HostName h\nMatch all\n  User m\n");
    QTest::newRow("no final line feed stays so") << QByteArray("Host a\n  User u") << "set 0 HostName h"
                                                 << QByteArray("Host a\n  User u\n  HostName h");
    QTest::newRow("an emptied value removes the keyword's lines")
        << QByteArray("Host a\n  User one\n  HostName h\n  user=two\n") << "set 0 User"
        << QByteArray("Host a\n  HostName h\n");
    QTest::newRow("remove keeps the Match block before and the next block's comment")
        << QByteArray("Host a\n  User u\nMatch all\n  User m\nHost b\n  User b\n\n# c's\nHost c\n") << "remove 1"
        << QByteArray("Host a\n  User u\nMatch all\n  User m\n# c's\nHost c\n");
    QTest::newRow("remove keeps the Match block after it")
        << QByteArray("Host a\n  User u\nMatch all\n  User m\nHost b\n") << "remove 0"
        << QByteArray("Match all\n  User m\nHost b\n");
    QTest::newRow("remove the last host keeps a comment after it")
        << QByteArray("Host a\nHost b\n  User b\n# end\n") << "remove 1" << QByteArray("Host a\n# end\n");
    QTest::newRow("duplicate copies the host's own lines, every name suffixed, before what applies to it")
        << QByteArray("Host a b # two\n  User u\nMatch all\n  User m\n") << "duplicate 0"
        << QByteArray("Host a b # two\n  User u\n\nHost a-copy b-copy # two\n  User u\n\nMatch all\n  User m\n");
    QTest::newRow("duplicate takes a free suffix, keeps negations, quotes what needs it")
        << QByteArray("Host \"a b\" !x *.y\n  User u\nHost a\\ b-copy\n") << "duplicate 0"
        << QByteArray("Host \"a b\" !x *.y\n  User u\nHost a\\ b-copy\n\nHost \"a b-copy-2\" !x *.y-copy-2\n  User u\n");
    QTest::newRow("add writes no default") << QByteArray("Host a") << "add n h"
                                           << QByteArray("Host a\n\nHost n\n    HostName h");
    QTest::newRow("add goes before Host *, which would give its values first")
        << QByteArray("Host a\n  User u\nHost *\n  User deploy\n") << "add n h"
        << QByteArray("Host a\n  User u\n\nHost n\n    HostName h\n\nHost *\n  User deploy\n");
    QTest::newRow("add goes before Match all and the comment above it")
        << QByteArray("Host a\n\n# defaults\nMatch all\n  Port 2222\n") << "add n h"
        << QByteArray("Host a\n\nHost n\n    HostName h\n\n# defaults\nMatch all\n  Port 2222\n");
    QTest::newRow("add goes before a wildcard block that matches it")
        << QByteArray("Host *.example.com\n  User x\nHost *\n") << "add n.example.com h"
        << QByteArray("Host n.example.com\n    HostName h\n\nHost *.example.com\n  User x\nHost *\n");
    QTest::newRow("add goes after a catch-all that spares it")
        << QByteArray("Host * !n\n  User x\n") << "add n h"
        << QByteArray("Host * !n\n  User x\n\nHost n\n    HostName h\n");
    QTest::newRow("add goes before Match host *")
        << QByteArray("Host a\nMatch host *\n  Port 2222\n") << "add n h"
        << QByteArray("Host a\n\nHost n\n    HostName h\n\nMatch host *\n  Port 2222\n");
    QTest::newRow("add goes before a Match it cannot judge")
        << QByteArray("Host a\nMatch exec \"true\"\n  User m\n") << "add n h"
        << QByteArray("Host a\n\nHost n\n    HostName h\n\nMatch exec \"true\"\n  User m\n");
    QTest::newRow("add goes after a Match host that spares its HostName")
        << QByteArray("Match host *.internal\n  User m\n") << "add n h.example.com"
        << QByteArray("Match host *.internal\n  User m\n\nHost n\n    HostName h.example.com\n");
    QTest::newRow("add goes before a Match host that takes its HostName")
        << QByteArray("Host a\nMatch host *.INTERNAL\n  User m\n") << "add n h.Internal"
        << QByteArray("Host a\n\nHost n\n    HostName h.Internal\n\nMatch host *.INTERNAL\n  User m\n");
    QTest::newRow("add: Host patterns match with letter case")
        << QByteArray("Host *.Example.com\n  User x\n") << "add n.example.com h"
        << QByteArray("Host *.Example.com\n  User x\n\nHost n.example.com\n    HostName h\n");
    QTest::newRow("add refuses a name a Host line already names") << QByteArray("Host *\nHost web\n") << "add web h"
                                                                    << QByteArray("Host *\nHost web\n");
    QTest::newRow("a value with a blank is quoted") << QByteArray("Host a\n  User u\n")
                                                  << "set 0 IdentityFile ~/.ssh/id_rsa copy"
                                                  << QByteArray("Host a\n  User u\n  IdentityFile \"~/.ssh/id_rsa copy\"\n");
}

void SshConfigTest::editsRewriteOnlyTheirLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, action);
    QFETCH(QByteArray, edited);
    SshConfigDocument document(file);
    const QStringList words = action.split(QLatin1Char(' '));
    if (words.at(0) == QLatin1String("set")) {
        document.setValue(words.at(1).toInt(), words.at(2).toLatin1(), words.mid(3).join(QLatin1Char(' ')).toUtf8());
    } else if (words.at(0) == QLatin1String("remove")) {
        document.removeHost(words.at(1).toInt());
    } else if (words.at(0) == QLatin1String("duplicate")) {
        document.duplicateHost(words.at(1).toInt());
    } else {
        SshHostConfig host;
        host.alias = words.at(1);
        host.hostName = words.at(2);
        const bool added = document.addHost(host);
        QCOMPARE(added, document.toBytes() != file);
    }
    QCOMPARE(document.toBytes(), edited);
}

void SshConfigTest::saveIsOwnerOnly()
{
    QVERIFY(QDir().mkpath(sshDir()));
    QCOMPARE(::chmod(QFile::encodeName(sshDir()).constData(), 0755), 0);
    writeConfig(keptSample);
    QCOMPARE(::chmod(QFile::encodeName(configFile()).constData(), 0644), 0);
    SshConfigEditor editor;
    QSignalSpy saved(&editor, &SshConfigEditor::configSaved);
    QVERIFY(editor.saveConfig());
    QCOMPARE(saved.size(), 1);
    QCOMPARE(readFile(configFile()), keptSample);
    QCOMPARE(modeOf(configFile()), 0600);
    QCOMPARE(modeOf(sshDir()), 0700);

    // No folder yet: it is made owner-only, the file the editor creates gets
    // its header, and Save closes the dialog.
    QVERIFY(QDir(sshDir()).removeRecursively());
    SshConfigEditor fresh;
    press(fresh, QStringLiteral("Save"));
    QCOMPARE(fresh.result(), int(QDialog::Accepted));
    QCOMPARE(readFile(configFile()), header.toUtf8());
    QCOMPARE(modeOf(configFile()), 0600);
    QCOMPARE(modeOf(sshDir()), 0700);
}

// A config kept elsewhere (a dotfiles folder) and linked in stays linked.
void SshConfigTest::symlinkedConfigKeepsItsLink()
{
    const QString target = QDir::homePath() + QStringLiteral("/dotfiles/ssh_config");
    QVERIFY(writeFile(target, "Host a\n  HostName old\n"));
    QVERIFY(QDir().mkpath(sshDir()));
    QVERIFY(QFile::link(target, configFile()));
    SshConfigEditor editor;
    select(editor, 0);
    ModalDriver driver;
    driver.answerInOrder({"new", "", "22"});
    press(editor, QStringLiteral("Edit..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(QFileInfo(configFile()).symLinkTarget(), target);
    QCOMPARE(readFile(target), QByteArray("Host a\n  HostName new\n"));
    QCOMPARE(modeOf(target), 0600);
}

// A config that is there but cannot be read shows no host, and no action
// writes over it. A named pipe is not even opened: reading it would wait for a
// writer for ever.
void SshConfigTest::unreadableConfigIsNotWrittenOver_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("a folder") << false;   // it opens for nobody, root included
    QTest::newRow("a named pipe") << true;
}

void SshConfigTest::unreadableConfigIsNotWrittenOver()
{
    QFETCH(bool, pipe);
    const QString kept = configFile() + QStringLiteral("/kept");
    if (pipe) {
        QVERIFY(QDir().mkpath(sshDir()));
        QCOMPARE(::mkfifo(QFile::encodeName(configFile()).constData(), 0600), 0);
    } else {
        QVERIFY(writeFile(kept, "x"));
    }
    SshConfigEditor editor;
    QCOMPARE(treeOf(editor)->topLevelItemCount(), 0);
    ModalDriver driver;
    driver.answerInOrder({"new", "", "", QString::fromUtf8("(default \u2014 use ssh-agent)"), "<ok>", "<ok>"});
    press(editor, QStringLiteral("Add Host..."));
    editor.show();
    press(editor, QStringLiteral("Save"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts.mid(4), QStringList(2, "~/.ssh/config could not be read, so it is not written over."));
    QVERIFY(editor.isVisible());
    if (pipe) {
        QVERIFY(QFileInfo(configFile()).isFile() == false && QFileInfo::exists(configFile()));
    } else {
        QVERIFY(QFileInfo(configFile()).isDir());
        QCOMPARE(readFile(kept), QByteArray("x"));
    }
}

void SshConfigTest::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<bool>("folderIsFile");
    // Root ignores modes: a folder that is a file, or a full disk, still fails.
    QTest::newRow("~/.ssh is a file") << true;
    QTest::newRow("disk full") << false;
}

void SshConfigTest::failedWriteKeepsTheOldFile()
{
    QFETCH(bool, folderIsFile);
    const QString kept = folderIsFile ? sshDir() : configFile();
    const QByteArray old = folderIsFile ? QByteArray("not a folder\n") : keptSample;
    QVERIFY(writeFile(kept, old));
    SshConfigEditor editor;
    QSignalSpy saved(&editor, &SshConfigEditor::configSaved);
    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    editor.show();
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (!folderIsFile)
            limit = std::make_unique<FileSizeLimit>(16);
        QVERIFY(!editor.saveConfig());
        // Save warns and leaves the dialog open with its list.
        press(editor, QStringLiteral("Save"));
    }
    QCOMPARE(driver.texts, QStringList{"Could not write ~/.ssh/config."});
    QVERIFY(editor.isVisible());
    QCOMPARE(saved.size(), 0);
    QCOMPARE(readFile(kept), old);
    if (!folderIsFile)   // the temporary file went too
        QCOMPARE(QDir(sshDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"config"});
}

// Another program (or the user's text editor) changes the file while the
// dialog is open: nothing is written over it; the editor reads it again and
// makes the user's change again on what it holds now: at once when the host
// it acts on is still as it was, after asking when it changed, not at all
// when it is gone. ssh judges that the other program's hosts still stand.
void SshConfigTest::fileChangedOnDisk_data()
{
    QTest::addColumn<QByteArray>("other");        // the file as the other program leaves it
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QByteArray>("written");      // the file afterwards
    QTest::addColumn<QString>("told");            // the end of the editor's account
    const QByteArray kept = "Host other\n  HostName o.example.com\n";
    const QByteArray added = "Host a\n  HostName a.example.com\nHost b\n  HostName b.example.com\n\n" + kept;
    const QByteArray changedA = "Host a\n  HostName x.example.com\nHost b\n  HostName b.example.com\n";
    const QString none = QString::fromUtf8("(default \u2014 use ssh-agent)");
    QTest::newRow("Save with no change") << added << "Save" << QStringList{"<ok>"} << added << "It has been read again.";
    QTest::newRow("Add Host") << added << "Add Host..." << QStringList{"new", "n.example.com", "ops", none, "<ok>"}
                              << added + "\nHost new\n    HostName n.example.com\n    User ops\n"
                              << "and saved:\n  addition of the host 'new'";
    QTest::newRow("Edit of a host still as it was")
        << added << "Edit..." << QStringList{"a2.example.com", "", "22", "<ok>"}
        << QByteArray(added).replace("a.example.com", "a2.example.com") << "and saved:\n  edit of the host 'a'";
    QTest::newRow("Edit of a host the other program changed, made again")
        << changedA << "Edit..." << QStringList{"a2.example.com", "", "22", "<yes>", "<ok>"}
        << QByteArray(changedA).replace("x.example.com", "a2.example.com") << "and saved:\n  edit of the host 'a'";
    QTest::newRow("Edit of a host the other program changed, not made")
        << changedA << "Edit..." << QStringList{"a2.example.com", "", "22", "<no>", "<ok>"} << changedA
        << "changed or removed its host:\n  edit of the host 'a'";
    // The other program's hosts decide where a new block may go.
    const QByteArray underCatchAll = "Host *\n  User deploy\n\nHost x.prod\n  HostName 127.0.0.9\n";
    QTest::newRow("Add of a pattern that would now change the other program's host")
        << underCatchAll << "Add Host..." << QStringList{"*.prod", "%h.corp.example", "ops", none, "<ok>"}
        << underCatchAll
        << "on the file as it is now it would change other hosts:\n  addition of the host '*.prod'\n"
           "    x.prod: User ops, not deploy\n    x.prod: HostName x.prod.corp.example, not 127.0.0.9";
    QTest::newRow("Remove of a host the other program removed")
        << kept << "Remove" << QStringList{"<yes>", "<ok>"} << kept
        << "changed or removed its host:\n  removal of the host 'a'";
}

void SshConfigTest::fileChangedOnDisk()
{
    QFETCH(QByteArray, other);
    QFETCH(QString, button);
    QFETCH(QStringList, answers);
    QFETCH(QByteArray, written);
    QFETCH(QString, told);
    writeConfig("Host a\n  HostName a.example.com\nHost b\n  HostName b.example.com\n");
    SshConfigEditor editor;
    editor.show();
    select(editor, 0);
    writeConfig(other);
    ModalDriver driver;
    driver.answerInOrder(answers);
    press(editor, button);
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.texts.last().startsWith(QStringLiteral("~/.ssh/config was changed by another program after it "
                                                           "was read here, so nothing was written. It has been read "
                                                           "again.")),
             qPrintable(driver.texts.last()));
    QVERIFY2(driver.texts.last().endsWith(told), qPrintable(driver.texts.last()));
    QCOMPARE(readFile(configFile()), written);
    if (other.contains("Host other"))
        QCOMPARE(optionOf(QStringLiteral("other"), QStringLiteral("hostname")),
                 QStringLiteral("hostname o.example.com"));
    if (written.contains("a2.example.com"))
        QCOMPARE(optionOf(QStringLiteral("a"), QStringLiteral("hostname")), QStringLiteral("hostname a2.example.com"));
    // The dialog stays open on the file as it now is.
    QVERIFY(editor.isVisible());
    QCOMPARE(aliases(SshConfigEditor::parseConfigFile(configFile())).size(), treeOf(editor)->topLevelItemCount());
    QCOMPARE(rawOf(editor)->toPlainText().toUtf8(), written);
}

// Every corpus file, loaded: the Port column shows what ssh -G gives each
// host. Saved with no change, then with one host's
// HostName edited and another host removed: ssh -G must resolve every host
// the change does not name as before, and the unchanged save must give the
// file back byte for byte.
void SshConfigTest::corpusKeepsEveryHostsMeaning()
{
    const QStringList files = QDir(corpusDir()).entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name);
    QVERIFY(files.size() >= 15);
    placeIncludedFiles();
    // Hosts the included files name are asked about in every file.
    QList<QStringList> includedBlocks;
    QDirIterator included(sshDir(), QDir::Files, QDirIterator::Subdirectories);
    while (included.hasNext())
        includedBlocks += hostPatterns(readFile(included.next()));
    const QString before = QDir::homePath() + QStringLiteral("/before.conf");
    int meaningKept = 0, identical = 0, othersKept = 0;
    QStringList failures;
    for (const QString& name : files) {
        const QByteArray original = readFile(corpusDir() + QLatin1Char('/') + name);
        QVERIFY(writeFile(before, original));
        const QList<QStringList> blocks = hostPatterns(original);
        const QStringList names = queryNames(blocks + includedBlocks);
        QHash<QString, QByteArray> meant;
        for (const QString& host : names) {
            meant.insert(host, resolved(before, host));
            QVERIFY2(meant.value(host).startsWith("0\n"), qPrintable(name + QLatin1Char(' ') + host));
        }

        writeConfig(original);
        {
            SshConfigEditor editor;
            // The Port column shows the port ssh uses (a service name or a
            // padded number as written).
            QTreeWidget* tree = treeOf(editor);
            for (int row = 0; row < tree->topLevelItemCount(); ++row) {
                const QString host = SshConfigDocument::connectName(tree->topLevelItem(row)->text(0));
                const QString shown = tree->topLevelItem(row)->text(3);
                const servent* service = ::getservbyname(shown.toLatin1().constData(), "tcp");
                const int port = service ? int(ntohs(quint16(service->s_port))) : shown.toInt();
                const QString used = optionOf(host, QStringLiteral("port"));
                if (!host.isEmpty() && used != QStringLiteral("port %1").arg(port))
                    failures << name + QStringLiteral(": the Port column of %1 shows %2, ssh uses %3").arg(host, shown, used);
            }
            QVERIFY(editor.saveConfig());
        }
        const QStringList changed = changedNames(meant, configFile(), names);
        if (changed.isEmpty())
            ++meaningKept;
        else
            failures << name + QStringLiteral(": unchanged save changes ") + changed.join(QLatin1Char(' '));
        if (readFile(configFile()) == original)
            ++identical;
        else
            failures << name + QStringLiteral(": unchanged save is not byte-identical");

        qsizetype edited = -1, removed = -1;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            if (!plainPatterns(blocks.at(i)))
                continue;
            if (edited < 0)
                edited = i;
            else
                removed = i;
        }
        if (edited < 0 || removed < 0) {
            ++othersKept;   // nothing in it to edit and remove
            continue;
        }
        writeConfig(original);
        bool listed = true;
        {
            SshConfigEditor editor;
            ModalDriver driver;
            const int editRow = rowOf(editor, blocks.at(edited).first());
            listed = editRow >= 0;
            if (listed) {
                select(editor, editRow);
                driver.typeText(QStringLiteral("edited.example.net"));
                driver.accept();   // User as it was
                driver.accept();   // Port as it was
                press(editor, QStringLiteral("Edit..."));
                QCOMPARE(driver.pending(), 0);
                const int removeRow = rowOf(editor, blocks.at(removed).first());
                listed = removeRow >= 0;
                if (listed) {
                    select(editor, removeRow);
                    driver.pressButton(QMessageBox::Yes);
                    press(editor, QStringLiteral("Remove"));
                    QCOMPARE(driver.pending(), 0);
                }
            }
        }
        QStringList others = names;
        for (const QString& p : blocks.at(edited) + blocks.at(removed))
            others.removeAll(p);
        const QStringList moved = listed ? changedNames(meant, configFile(), others) : QStringList{"(host not listed)"};
        if (listed && !resolved(configFile(), blocks.at(edited).first()).contains("\nhostname edited.example.net\n"))
            failures << name + QStringLiteral(": the edited HostName does not take effect");
        if (moved.isEmpty())
            ++othersKept;
        else
            failures << name + QStringLiteral(": edit and remove change ") + moved.join(QLatin1Char(' '));
    }
    qInfo("corpus of %d files: meaning kept after an unchanged save %d, byte-identical %d, "
          "other hosts kept after edit and remove %d",
          int(files.size()), meaningKept, identical, othersKept);
    for (const QString& failure : std::as_const(failures))
        qInfo("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), "a corpus file changed meaning, or its tree shows a port ssh does not use (listed above)");
}

// The time is printed for the record; a loaded machine must not fail it.
void SshConfigTest::largeFileLoads()
{
    QByteArray file = "Include ~/.ssh/config.d/*\n\n";
    for (int i = 0; i < 5000; ++i)
        file += "Host h" + QByteArray::number(i) + "\n    HostName 10.0." + QByteArray::number(i / 250) + '.'
                + QByteArray::number(i % 250) + "\n    User u\n    IdentityFile ~/.ssh/id_" + QByteArray::number(i)
                + "\n\n";
    writeConfig(file);
    QElapsedTimer timer;
    timer.start();
    SshConfigEditor editor;
    qInfo("5,000 hosts loaded and listed in %lld ms", timer.elapsed());
    QCOMPARE(treeOf(editor)->topLevelItemCount(), 5000);
    QCOMPARE(treeOf(editor)->topLevelItem(4999)->text(1), QStringLiteral("10.0.19.249"));
    QVERIFY(editor.saveConfig());
    QCOMPARE(readFile(configFile()), file);
}

// A pattern Add in a file of 20,000 hosts that matches 4,000 of them: the
// window answers all along, its buttons held until the answer comes, and the
// block goes where it changes no other host. A window that waited for the
// check would pause for nearly all of it; one that answers pauses for a
// small part of it at the most (a 20 ms heartbeat never waits 250 ms, nor a
// tenth of the whole, where a loaded machine makes the whole take long).
// The time to the answer is printed for the record; a loaded machine must
// not fail it.
void SshConfigTest::largeFileAddKeepsTheWindowAnswering()
{
    QByteArray file;
    for (int i = 0; i < 20000; ++i)
        file += "Host node" + QByteArray::number(i) + (i % 5 == 0 ? ".prod" : ".dev") + "\n    HostName 10.1."
                + QByteArray::number(i / 250) + '.' + QByteArray::number(i % 250) + "\n    User u"
                + QByteArray::number(i) + "\n\n";
    writeConfig(file);
    SshConfigEditor editor;
    editor.show();
    // Opening a dialog on a large file is not what is measured.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QTest::qWait(100);
    QCOMPARE(treeOf(editor)->topLevelItemCount(), 20000);
    ModalDriver driver;
    driver.answerInOrder({"*.prod", "%h.corp.example", "admin", QString::fromUtf8("(default \u2014 use ssh-agent)")});
    QElapsedTimer answered;
    answered.start();
    Heartbeat heartbeat;
    clickButton(&editor, QStringLiteral("Add Host..."));
    QTRY_VERIFY_WITH_TIMEOUT(idle(editor), 600000);
    const qint64 elapsed = answered.elapsed();
    qInfo("a pattern Add matching 4,000 of 20,000 hosts answered in %lld ms; the window's longest pause %lld ms",
          elapsed, heartbeat.longestGapMs());
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(heartbeat.longestGapMs() < qMax<qint64>(250, elapsed / 10),
             qPrintable(QString::number(heartbeat.longestGapMs())));
    // Each .prod host has its own HostName and User, read first: the block
    // goes at the end, where it gives its values to the names no block names.
    QCOMPARE(readFile(configFile()), file + "Host *.prod\n    HostName %h.corp.example\n    User admin\n");
    QCOMPARE(treeOf(editor)->topLevelItemCount(), 20001);
    QCOMPARE(treeOf(editor)->topLevelItem(20000)->text(0), QStringLiteral("*.prod"));
    QCOMPARE(optionOf(QStringLiteral("node5.prod"), QStringLiteral("user")), QStringLiteral("user u5"));
    QCOMPARE(optionOf(QStringLiteral("node19995.prod"), QStringLiteral("hostname")),
             QStringLiteral("hostname 10.1.79.245"));
    QCOMPARE(optionOf(QStringLiteral("new.prod"), QStringLiteral("user")), QStringLiteral("user admin"));
}

void SshConfigTest::closingKeepsAConfirmedChange_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<bool>("written");
    // Where it was not written: on standard error, where the program ended.
    QTest::addColumn<QString>("warning");
    const QStringList add{"new-host", "10.9.9.9", "admin", QString::fromUtf8("(default \u2014 use ssh-agent)")};
    const QStringList edit{"10.8.8.8", "ops", "22"};
    for (const char* how : {"Escape", "the window's close", "the program's quit", "a quit signal"})
        QTest::addRow("Add, then %s", how) << "Add Host..." << how << add << true << QString();
    for (const char* how : {"Escape", "the window's close", "a quit signal"})
        QTest::addRow("Edit, then %s", how) << "Edit..." << how << edit << true << QString();
    // Past its check: the write itself runs as the program ends.
    QTest::newRow("Save of an edit kept by a Cancel, then a quit signal")
        << "Save" << "a quit signal" << QStringList{"10.8.8.8", "ops", "<cancel>"} << true << QString();
    // Every host would get the new IdentityFile too.
    const QStringList refused{"h1*", "", "", "id_work"};
    QTest::newRow("an Add refused, then Escape") << "Add Host..." << "Escape" << refused << false << QString();
    QTest::newRow("an Add refused, then a quit signal")
        << "Add Host..." << "a quit signal" << refused << false
        << "The SSH config editor closed as the program ended: the addition of the host 'h1*' was not written to "
           "~/.ssh/config (it would change what other hosts connect with)";
}

// A change the user confirmed in a file of thousands of hosts, then the
// editor closed at once, while the change is checked: it is written, and the
// editor closes after it (a quit goes on after it too); or, refused, the
// message says nothing was written and the editor is still there. A quit
// signal ends every event loop at once: the change is finished as the editor
// goes, and one that cannot be is told on standard error. The editor runs as
// its openers run it, destroyed as exec() returns.
void SshConfigTest::closingKeepsAConfirmedChange()
{
    QFETCH(QString, action);
    QFETCH(QString, how);
    QFETCH(QStringList, answers);
    QFETCH(bool, written);
    QFETCH(QString, warning);
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_work"), "key"));
    QByteArray file;
    for (int i = 0; i < 2000; ++i)
        file += "Host h" + QByteArray::number(i) + "\n    HostName 10.2." + QByteArray::number(i / 250) + '.'
                + QByteArray::number(i % 250) + "\n    User u\n\n";
    writeConfig(file);
    const QByteArray edited = "Host h1000\n    HostName 10.2.4.0\n    User u\n";
    QByteArray expected = file;
    if (written && action == QLatin1String("Add Host..."))
        expected += "Host new-host\n    HostName 10.9.9.9\n    User admin\n";
    else if (written)
        expected.replace(edited, "Host h1000\n    HostName 10.8.8.8\n    User ops\n");

    ModalDriver driver;
    // The editor waits for its change, which takes longer than a prompt.
    driver.answerTimeoutMs = 120000;
    bool heldWhenClosed = false, openWhenClosed = false, openWhenTold = false;
    driver.enqueueFor<SshConfigEditor>([&](SshConfigEditor* editor) {
        if (action != QLatin1String("Add Host..."))
            select(*editor, 1000);
        // The prompts are answered as queued below; the change is then
        // checked, or, for Save, what the cancelled Edit kept is written.
        if (action == QLatin1String("Save")) {
            clickButton(editor, QStringLiteral("Edit..."));
            QTRY_VERIFY_WITH_TIMEOUT(idle(*editor), 120000);
        }
        clickButton(editor, action);
        if (how == QLatin1String("Escape"))
            QTest::keyClick(editor, Qt::Key_Escape);
        else if (how == QLatin1String("the window's close"))
            editor->close();
        else if (how == QLatin1String("the program's quit"))
            QCoreApplication::quit();
        else
            QCoreApplication::exit(0);   // as the program's quit signals do
        heldWhenClosed = !idle(*editor);
        openWhenClosed = editor->isVisible();
    });
    driver.answerInOrder(answers);
    QString told;
    if (warning.isEmpty())
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^The SSH config editor closed")));
    else
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    if (!written && warning.isEmpty()) {
        driver.enqueueFor<QMessageBox>([&](QMessageBox* box) {
            told = box->text();
            auto* editor = qobject_cast<SshConfigEditor*>(box->parentWidget());
            openWhenTold = editor && editor->isVisible();
            box->button(QMessageBox::Ok)->click();
            // Closed again, as the user would.
            if (editor)
                QTimer::singleShot(0, editor, &QDialog::reject);
        });
    }
    bool closed = false;
    QTimer::singleShot(0, this, [&] {
        {
            SshConfigEditor editor;
            editor.exec();
        }
        closed = true;
        // The quit the editor held up ends the loop by itself.
        if (how != QLatin1String("the program's quit"))
            QCoreApplication::exit(0);
    });
    // Nothing that goes wrong here may hold the rest of the tests; the timer
    // goes with this test.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] { QCoreApplication::exit(3); });
    giveUp.start(120000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(closed);
    // Written without a word, or told and not written.
    QCOMPARE(readFile(configFile()), expected);
    const bool boxed = !written && warning.isEmpty();
    QCOMPARE(driver.titles.size(), answers.size() + (boxed ? 2 : 1));
    if (boxed)
        QVERIFY2(told.startsWith(QStringLiteral("Nothing was written.")), qPrintable(told));
    QCOMPARE(driver.pending(), 0);
    // The close came while the change was checked, and the editor stayed
    // until the change was written or told.
    QVERIFY(heldWhenClosed);
    if (how != QLatin1String("a quit signal"))
        QVERIFY(openWhenClosed);
    if (boxed)
        QVERIFY(openWhenTold);
}

void SshConfigTest::treeShowsTheFile()
{
    writeConfig("Host web\n  HostName w.example.com\n  User deploy\n  Port 2222\n"
                "  IdentityFile ~/.ssh/keys/id_web\nHost *.example.com\nHost *\n");
    SshConfigEditor editor;
    QTreeWidget* tree = treeOf(editor);
    QCOMPARE(tree->topLevelItemCount(), 3);
    const QList<QStringList> rows{{"web", "w.example.com", "deploy", "2222", "id_web"},
                                  {"*.example.com", "", "", "22", "(default)"},
                                  {"*", "", "", "22", "(default)"}};
    const QStringList colours{"#22c55e", "#0ea5e9", "#f59e0b"};
    for (int i = 0; i < rows.size(); ++i) {
        QStringList columns;
        for (int c = 0; c < 5; ++c)
            columns << tree->topLevelItem(i)->text(c);
        QCOMPARE(columns, rows.at(i));
        QCOMPARE(tree->topLevelItem(i)->foreground(0).color(), QColor(colours.at(i)));
    }
    QCOMPARE(rawOf(editor)->toPlainText().toUtf8(), readFile(configFile()));
    // What is shown there cannot be typed over: the file changes through the
    // host list or a text editor, as the line below it says.
    QVERIFY(rawOf(editor)->isReadOnly());
    QCOMPARE(editor.findChild<QLabel*>(QStringLiteral("rawConfigNote"))->text(),
             QStringLiteral("Read-only. Change hosts with the buttons of the host list, or edit ~/.ssh/config in a "
                            "text editor."));
}

void SshConfigTest::openedFromTheToolsMenu()
{
    writeConfig("Host a\n");
    MainWindow window;
    QAction* entry = nullptr;
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->text() != QLatin1String("&Tools"))
            continue;
        for (QAction* action : menu->menu()->actions()) {
            if (action->text() == QLatin1String("SSH Config &Editor..."))
                entry = action;
        }
    }
    QVERIFY(entry);
    int rows = -1;
    ModalDriver driver;
    driver.enqueueFor<SshConfigEditor>([&rows](SshConfigEditor* editor) {
        rows = treeOf(*editor)->topLevelItemCount();
        editor->reject();
    });
    entry->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(rows, 1);
}

void SshConfigTest::addHost()
{
    QVERIFY(writeFile(sshDir() + QStringLiteral("/id_work"), "key"));
    writeConfig("Include extra\n");
    SshConfigEditor editor;
    QSignalSpy saved(&editor, &SshConfigEditor::configSaved);
    ModalDriver driver;
    // Empty HostName and User, the default identity.
    driver.typeText(QStringLiteral("bare"));
    driver.typeText(QString());
    driver.typeText(QString());
    driver.typeText(QString::fromUtf8("(default \u2014 use ssh-agent)"));
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(readFile(configFile()), QByteArray("Include extra\n\nHost bare\n"));
    QCOMPARE(driver.titles, QStringList(4, QStringLiteral("Add SSH Host")));

    driver.typeText(QStringLiteral("work"));
    driver.typeText(QStringLiteral("10.1.2.3"));
    driver.typeText(QStringLiteral("ops"));
    driver.typeText(QStringLiteral("id_work"));
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(readFile(configFile()), QByteArray("Include extra\n\nHost bare\n\nHost work\n    HostName 10.1.2.3\n"
                                                "    User ops\n    IdentityFile ~/.ssh/id_work\n"
                                                "    IdentitiesOnly yes\n"));
    QCOMPARE(treeOf(editor)->topLevelItemCount(), 2);
    QCOMPARE(treeOf(editor)->topLevelItem(1)->text(4), QStringLiteral("id_work"));
    QCOMPARE(saved.size(), 2);

    // A name a Host line already has: ssh would use only one of the two.
    driver.typeText(QStringLiteral("other work"));
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles.last(), QStringLiteral("Add SSH Host"));
    QCOMPARE(driver.texts.last(), QStringLiteral("'Host work' (line 5 of ~/.ssh/config) already names work, and ssh uses "
                                                 "only the first block that names a host: a new host 'work' would never "
                                                 "be used, or would hide that one.\n\nEdit that host instead, or choose "
                                                 "another alias."));
    QCOMPARE(saved.size(), 2);

    // An empty alias, or a Cancel at any prompt, adds nothing.
    const QByteArray before = readFile(configFile());
    driver.typeText(QString());
    press(editor, QStringLiteral("Add Host..."));
    for (int prompt = 0; prompt < 4; ++prompt) {
        for (int i = 0; i < prompt; ++i)
            driver.typeText(i == 0 ? QStringLiteral("never") : QString());
        driver.cancelInput();
        press(editor, QStringLiteral("Add Host..."));
    }
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(readFile(configFile()), before);
    QCOMPARE(saved.size(), 2);
}

void SshConfigTest::identityChoices()
{
    const QStringList files{"id_rsa", "ID_b", "id_a.pub", "id_c.PUB", "id_Zed", "known_hosts", "config"};
    for (const QString& name : files)
        QVERIFY(writeFile(sshDir() + QLatin1Char('/') + name, "x"));
    QVERIFY(QDir().mkpath(sshDir() + QStringLiteral("/id_folder")));
    for (bool withFolder : {true, false}) {
        if (!withFolder)
            QVERIFY(QDir(sshDir()).removeRecursively());
        SshConfigEditor editor;
        QStringList offered;
        ModalDriver driver;
        driver.typeText(QStringLiteral("x"));
        driver.typeText(QString());
        driver.typeText(QString());
        driver.enqueueFor<QInputDialog>([&offered](QInputDialog* input) {
            offered = input->comboBoxItems();
            QVERIFY(!input->isComboBoxEditable());
            input->reject();
        });
        press(editor, QStringLiteral("Add Host..."));
        const QString none = QString::fromUtf8("(default \u2014 use ssh-agent)");
        QCOMPARE(offered, (withFolder ? QStringList{none, "ID_b", "id_c.PUB", "id_rsa", "id_Zed"} : QStringList{none}));
    }
}

void SshConfigTest::editHost()
{
    writeConfig("Host a\n  HostName old\n  User u\n  Port 2200\n  SendEnv LANG\n");
    SshConfigEditor editor;
    ModalDriver driver;
    // Nothing selected.
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Edit..."));
    QCOMPARE(driver.texts, QStringList{"Select a host first."});
    QCOMPARE(driver.titles, QStringList{"Edit"});

    select(editor, 0);
    QStringList prefilled;
    // A cleared User drops its line; a service name is a port ssh takes.
    for (const char* value : {"new.example.com", "", "https"}) {
        driver.enqueueFor<QInputDialog>([&prefilled, value](QInputDialog* input) {
            prefilled << input->textValue();
            input->setTextValue(QString::fromLatin1(value));
            input->accept();
        });
    }
    press(editor, QStringLiteral("Edit..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(prefilled, (QStringList{"old", "u", "2200"}));
    QCOMPARE(driver.titles.mid(1), QStringList(3, QStringLiteral("Edit Host: a")));
    QCOMPARE(readFile(configFile()), QByteArray("Host a\n  HostName new.example.com\n  Port https\n  SendEnv LANG\n"));
    QCOMPARE(treeOf(editor)->topLevelItem(0)->text(3), QStringLiteral("https"));
}

// An identity file is any name the folder holds: one with a blank is written
// quoted, as ssh reads it back; one that holds a quote or a line break is
// refused, naming the field, before a line of it reaches the file.
void SshConfigTest::identityFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("told");   // empty: written
    QTest::newRow("a blank") << "id_work key" << "";
    QTest::newRow("a file manager's copy") << "id_rsa copy" << "";
    QTest::newRow("a quote") << "id_o'brien" << "Identity file must not contain quotes or \"\\\".";
    QTest::newRow("a line break") << "id_x\nHostName evil.example.com" << "Identity file must not contain a line break.";
    QTest::newRow("a #") << "id_#1" << "Identity file must not contain \"#\": ssh would read the rest as a comment.";
}

void SshConfigTest::identityFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, told);
    QVERIFY(writeFile(sshDir() + QLatin1Char('/') + name, "key"));
    const QByteArray before = "Host a\n";
    writeConfig(before);
    SshConfigEditor editor;
    ModalDriver driver;
    driver.answerInOrder({"new", "n.example.com", "", name});
    if (!told.isEmpty())
        driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(driver.pending(), 0);
    if (!told.isEmpty()) {
        QCOMPARE(driver.texts.last(), told);
        QCOMPARE(readFile(configFile()), before);
        return;
    }
    QVERIFY2(readFile(configFile()).contains("    IdentityFile \"~/.ssh/" + name.toUtf8() + "\"\n"),
             readFile(configFile()).constData());
    QCOMPARE(optionOf(QStringLiteral("new"), QStringLiteral("identityfile")), "identityfile ~/.ssh/" + name);
    QCOMPARE(optionOf(QStringLiteral("new"), QStringLiteral("hostname")), QStringLiteral("hostname n.example.com"));
    QCOMPARE(treeOf(editor)->topLevelItem(1)->text(4), name);
}

// Most files end in a "Host *" block of defaults. ssh keeps the first value it
// meets, so a new host goes before that block and gets its own values; the
// Port column shows what ssh uses, and Edit can pin a port, 22 included.
void SshConfigTest::newHostTakesItsOwnValues()
{
    const QByteArray defaults = "Host *\n    User deploy\n    Port 2222\n";
    writeConfig("Host a\n    HostName a.example.com\n\n" + defaults);
    SshConfigEditor editor;
    ModalDriver driver;
    driver.answerInOrder({"web", "w.example.com", "ops", QString::fromUtf8("(default \u2014 use ssh-agent)")});
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(readFile(configFile()), "Host a\n    HostName a.example.com\n\nHost web\n    HostName w.example.com\n"
                                     "    User ops\n\n" + defaults);
    QCOMPARE(optionOf(QStringLiteral("web"), QStringLiteral("user")), QStringLiteral("user ops"));
    QCOMPARE(optionOf(QStringLiteral("web"), QStringLiteral("port")), QStringLiteral("port 2222"));
    // The port ssh uses, which "Host *" gives the hosts without their own.
    QTreeWidget* tree = treeOf(editor);
    QCOMPARE(tree->topLevelItem(0)->text(3), QStringLiteral("2222"));
    QCOMPARE(tree->topLevelItem(1)->text(3), QStringLiteral("2222"));
    QCOMPARE(tree->topLevelItem(2)->text(3), QStringLiteral("2222"));

    // Pinning: 22 on the new host, and the shown 2222 itself on the first.
    for (const auto& [row, port] : {std::pair{1, "22"}, std::pair{0, "2222"}}) {
        select(editor, row);
        QString prefilled;
        driver.accept();   // HostName as it is
        driver.accept();   // User as it is
        driver.enqueueFor<QInputDialog>([&prefilled, port = port](QInputDialog* input) {
            prefilled = input->textValue();
            input->setTextValue(QString::fromLatin1(port));
            input->accept();
        });
        press(editor, QStringLiteral("Edit..."));
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(prefilled, QStringLiteral("2222"));   // what ssh uses
    }
    QCOMPARE(optionOf(QStringLiteral("web"), QStringLiteral("port")), QStringLiteral("port 22"));
    QCOMPARE(optionOf(QStringLiteral("a"), QStringLiteral("port")), QStringLiteral("port 2222"));
    QVERIFY(readFile(configFile()).startsWith("Host a\n    HostName a.example.com\n    Port 2222\n"));
    QCOMPARE(tree->topLevelItem(1)->text(3), QStringLiteral("22"));
}

// A value ssh would refuse, or read as something else, is refused where it is
// typed, with a message naming the field, and nothing is written.
void SshConfigTest::refusesValuesSshWouldReject_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("message");
    const QString blank = QStringLiteral("HostName must not contain a blank.");
    const QString port = QStringLiteral("Port must be a number from 1 to 65535 or a service name.");
    QTest::newRow("HostName with a blank") << "Edit..." << QStringList{"my host"} << blank;
    QTest::newRow("HostName with a port pasted") << "Edit..." << QStringList{"host.example.com 2222"} << blank;
    QTest::newRow("HostName with #") << "Edit..." << QStringList{"host#2"}
                                     << "HostName must not contain \"#\": ssh would read the rest as a comment.";
    QTest::newRow("HostName with a leading -")
        << "Edit..." << QStringList{"-oProxyCommand=touch"}
        << "The HostName \"-oProxyCommand=touch\" starts with \"-\" and would be taken as an option by the SSH client.";
    QTest::newRow("HostName with a % ssh cannot expand")
        << "Edit..." << QStringList{"db%1.example.com"}
        << "HostName must not contain \"%\" but in %h (the host alias) or %% (a percent sign): ssh would refuse every "
           "connection to the host.";
    QTest::newRow("User only blanks") << "Edit..." << QStringList{"old", " "} << "User must not contain a blank.";
    QTest::newRow("User with a quote") << "Edit..." << QStringList{"old", "o'brien"}
                                       << "User must not contain quotes or \"\\\".";
    QTest::newRow("port 0") << "Edit..." << QStringList{"old", "u", "0"} << port;
    QTest::newRow("port 70000") << "Edit..." << QStringList{"old", "u", "70000"} << port;
    QTest::newRow("port neither number nor service") << "Edit..." << QStringList{"old", "u", "abc"} << port;
    QTest::newRow("port with a leading -")
        << "Edit..." << QStringList{"old", "u", "-1"}
        << "The Port \"-1\" starts with \"-\" and would be taken as an option by the SSH client.";
    QTest::newRow("new host's HostName with a blank") << "Add Host..." << QStringList{"new", "my host"} << blank;
    QTest::newRow("new host's User with #") << "Add Host..." << QStringList{"new", "h", "a#b"}
                                            << "User must not contain \"#\": ssh would read the rest as a comment.";
    QTest::newRow("new host's alias with #") << "Add Host..." << QStringList{"new # x"}
                                             << "Host alias must not contain \"#\": ssh would read the rest as a comment.";
    QTest::newRow("new host's alias with a line break")
        << "Add Host..." << QStringList{"new\nProxyCommand x"} << "Host alias must not contain a line break.";
    QTest::newRow("new host's alias of blanks only")
        << "Add Host..." << QStringList{"   "} << "Host alias must name at least one host.";
    // ssh takes an "=" after the keyword for a separator: it would read "a".
    QTest::newRow("new host's alias read otherwise by ssh")
        << "Add Host..." << QStringList{"=a"}
        << "The Host alias \"=a\" cannot be written as typed: ssh would read the line as naming \"a\". Nothing was "
           "written.";
}

void SshConfigTest::refusesValuesSshWouldReject()
{
    QFETCH(QString, button);
    QFETCH(QStringList, answers);
    QFETCH(QString, message);
    const QByteArray file = "Host a\n  HostName old\n  User u\n";
    writeConfig(file);
    SshConfigEditor editor;
    QSignalSpy saved(&editor, &SshConfigEditor::configSaved);
    select(editor, 0);
    ModalDriver driver;
    driver.answerInOrder(answers + QStringList{"<ok>"});
    press(editor, button);
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts.last(), message);
    QCOMPARE(driver.titles.last(), button == QLatin1String("Edit...") ? QStringLiteral("Edit Host: a")
                                                                       : QStringLiteral("Add SSH Host"));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(readFile(configFile()), file);
}

// A value confirmed before a Cancel waits in the list: Save writes it, Close
// drops it.
// A refusal that would list many hosts names the first few and says how many
// more, so that its box fits on a screen of 1100 x 750 and its button can be
// pressed. The test platform's screen is narrower, which makes the box taller.
void SshConfigTest::longRefusalFitsTheScreen()
{
    QByteArray file;
    QStringList names;
    for (int i = 1; i <= 10; ++i) {
        // Near the longest name DNS allows.
        names << QStringLiteral("node-%1.build-farm-of-the-continuous-integration-service-for-releases"
                                ".eu-west-1-availability-zone-b-private-subnet-for-the-build-agents"
                                ".internal-datacenter-network-of-the-company.example.com")
                     .arg(i);
        file += "Host " + names.last().toUtf8() + "\n    HostName 10.0.0." + QByteArray::number(i) + "\n\n";
    }
    writeConfig(file);
    SshConfigEditor editor;
    ModalDriver driver;
    // Each host lacks a User that a new block would give it, wherever it goes.
    driver.answerInOrder({"*.example.com", "", "admin", QString::fromUtf8("(default \u2014 use ssh-agent)")});
    QSize box, screen;
    driver.enqueueFor<QMessageBox>([&](QMessageBox* message) {
        box = message->frameGeometry().size();
        screen = message->screen()->availableGeometry().size();
        message->button(QMessageBox::Ok)->click();
    });
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(readFile(configFile()), file);
    qInfo("the refusal is a %dx%d box on a %dx%d screen", box.width(), box.height(), screen.width(), screen.height());
    QVERIFY(box.width() <= std::min(screen.width(), 1100) && box.height() <= std::min(screen.height(), 750));
    // The first five hosts, each name cut in its middle, and how many more.
    const QString text = driver.texts.last();
    QVERIFY2(text.startsWith(QStringLiteral("Nothing was written.")), qPrintable(text));
    QStringList listed = text.split(QLatin1Char('\n'));
    listed.removeIf([](const QString& line) { return !line.startsWith(QLatin1String("  ")); });
    QCOMPARE(listed.size(), 6);
    for (int i = 0; i < 5; ++i) {
        const QString line = listed.at(i);
        QVERIFY2(line.startsWith(QStringLiteral("  node-%1.build-farm").arg(i + 1))
                     && line.endsWith(QStringLiteral("-company.example.com: User admin, not (not set)"))
                     && line.contains(QChar(0x2026)),
                 qPrintable(line));
    }
    QCOMPARE(listed.last(), QStringLiteral("  and 5 more"));
}

void SshConfigTest::editCancelledThenSavedOrClosed()
{
    for (bool save : {false, true}) {
        writeConfig("Host a\n  HostName old\n");
        const QByteArray before = readFile(configFile());
        SshConfigEditor editor;
        select(editor, 0);
        ModalDriver driver;
        driver.typeText(QStringLiteral("new"));
        driver.cancelInput();
        press(editor, QStringLiteral("Edit..."));
        QCOMPARE(driver.pending(), 0);
        QCOMPARE(readFile(configFile()), before);
        QCOMPARE(treeOf(editor)->topLevelItem(0)->text(1), QStringLiteral("old"));
        press(editor, save ? QStringLiteral("Save") : QStringLiteral("Close"));
        QCOMPARE(editor.result(), int(save ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(SshConfigEditor::parseConfigFile(configFile()).first().hostName,
                 save ? QStringLiteral("new") : QStringLiteral("old"));
    }
}

void SshConfigTest::duplicateAndRemove()
{
    writeConfig("Host a\n  IdentityFile ~/.ssh/id_a\n  IdentitiesOnly yes\n  ForwardAgent yes\n"
                "  StrictHostKeyChecking no\n  SendEnv LANG\nMatch user root\n  User admin\nHost b\n");
    SshConfigEditor editor;
    ModalDriver driver;
    // Nothing selected: nothing happens, no box.
    press(editor, QStringLiteral("Duplicate"));
    press(editor, QStringLiteral("Remove"));
    QCOMPARE(driver.titles, QStringList{});

    // A host without a HostName is reached by its own name: the copy by
    // another one, and the user hears so.
    const QString told = QStringLiteral("The copy '%1' connects to %1, not to a as the host 'a' does: ssh puts each "
                                        "host's own name where the HostName says %h, and connects to the name itself "
                                        "where there is no HostName. Edit the copy's HostName to point it at a "
                                        "server.");
    select(editor, 0);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Duplicate"));
    select(editor, 0);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Duplicate"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts, (QStringList{told.arg("a-copy"), told.arg("a-copy-2")}));
    driver.titles.clear();
    driver.texts.clear();
    // Each copy has names of its own, and goes before the Match block, which
    // might otherwise give it a User first.
    const QList<SshHostConfig> hosts = SshConfigEditor::parseConfigFile(configFile());
    QCOMPARE(aliases(hosts), (QStringList{"a", "a-copy", "a-copy-2", "b"}));
    SshHostConfig expected = hosts.first();
    expected.alias = QStringLiteral("a-copy");
    QCOMPARE(hosts.at(1), expected);
    QCOMPARE(readFile(configFile()).count("Match user root"), 1);
    QCOMPARE(readFile(configFile()).count("SendEnv LANG"), 3);

    select(editor, 3);
    driver.pressButton(QMessageBox::No);
    press(editor, QStringLiteral("Remove"));
    QCOMPARE(driver.titles, QStringList{"Remove Host"});
    QCOMPARE(driver.texts, QStringList{"Remove SSH host 'b'?"});
    QCOMPARE(aliases(SshConfigEditor::parseConfigFile(configFile())), (QStringList{"a", "a-copy", "a-copy-2", "b"}));
    driver.pressButton(QMessageBox::Yes);
    press(editor, QStringLiteral("Remove"));
    QCOMPARE(aliases(SshConfigEditor::parseConfigFile(configFile())), (QStringList{"a", "a-copy", "a-copy-2"}));
    QCOMPARE(treeOf(editor)->topLevelItemCount(), 3);
    QCOMPARE(readFile(configFile()).count("Match user root"), 1);
}

// Duplicate, Add Host and Edit judged by the real ssh: every name the file
// had resolves as before (ssh -G, every option), each new name reaches its
// own block, and the Port column shows the port ssh uses. Where a block read
// before every host (through an Include at the top) decides a value, the
// user is told which and where.
//
// A pattern block above a host of its own would give it values first, so
// it goes where it changes no other name and its own values are used (often
// the end of the file), or nothing is written and the user is told which
// host and value conflict. A copy that loses what the original took from
// another block (a jump host) is told so.
//
// ssh reads the file a second time where CanonicalizeHostname is on or a
// "Match final" stands anywhere, with the HostName as the host: a block for
// that name then applies to the host that names it. A Match this editor
// cannot judge (exec) may apply. Either way the edit is written only where
// no other name changes, or refused and told.
//
// Steps: "duplicate FIRST", "add ALIAS HOSTNAME USER", "hostname FIRST
// VALUE", "user FIRST VALUE", "port FIRST VALUE" (FIRST: the first pattern
// of the row), each with "+told" when it must tell. Checks: "NAME OPTION VALUE" as ssh -G
// gives it, "NAME OPTION" where ssh gives none. Moved: names the edit
// itself changes (what they take from the edited block).
void SshConfigTest::everyNameReachesItsBlock_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("included");   // ~/.ssh/config.d/defaults.conf
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("aliases");
    QTest::addColumn<QStringList>("checks");
    QTest::addColumn<QStringList>("tells");
    QTest::addColumn<QStringList>("moved");
    const QByteArray defaults = "    User deploy\n    Port 2222\n";
    QTest::newRow("a multi-pattern host duplicated, the copy's HostName edited")
        << QByteArray("Host db db.internal\n    HostName 10.0.0.5\n    User ops\n\nHost *\n" + defaults)
        << QByteArray() << QStringList{"duplicate db", "hostname db-copy 10.9.9.9"}
        << QStringList{"db db.internal", "db-copy db.internal-copy", "*"}
        << QStringList{"db-copy hostname 10.9.9.9", "db.internal-copy hostname 10.9.9.9", "db-copy user ops",
                       "db-copy port 2222", "db hostname 10.0.0.5", "db.internal hostname 10.0.0.5"}
        << QStringList{} << QStringList{};
    QTest::newRow("duplicated twice")
        << QByteArray("Host web\n    HostName w.example.com\n    User ops\n") << QByteArray()
        << QStringList{"duplicate web", "duplicate web"} << QStringList{"web", "web-copy", "web-copy-2"}
        << QStringList{"web-copy hostname w.example.com", "web-copy-2 hostname w.example.com", "web-copy-2 user ops"}
        << QStringList{} << QStringList{};
    QTest::newRow("a file ending in Host *")
        << QByteArray("Host web\n    HostName w.example.com\n    User ops\n    Port 2200\n\nHost *\n" + defaults)
        << QByteArray() << QStringList{"duplicate web", "add api a.example.com apiuser", "port api 22"}
        << QStringList{"web", "web-copy", "api", "*"}
        << QStringList{"web-copy user ops", "web-copy port 2200", "api user apiuser", "api hostname a.example.com",
                       "api port 22"}
        << QStringList{} << QStringList{};
    QTest::newRow("a file ending in Match host *")
        << QByteArray("Host web\n    HostName w.example.com\n    User ops\n    Port 2200\n\nMatch host *\n" + defaults)
        << QByteArray() << QStringList{"duplicate web", "add api a.example.com apiuser", "port api 22"}
        << QStringList{"web", "web-copy", "api"}
        << QStringList{"web-copy user ops", "web-copy port 2200", "api user apiuser", "api hostname a.example.com",
                       "api port 22"}
        << QStringList{} << QStringList{};
    const QString told = QStringLiteral("ssh reads another block for %1 before the host's own lines, so these values "
                                        "of the host '%1' are not used:\n  %2\n\nssh takes them from 'Host *' (line 1 "
                                        "of ~/.ssh/config.d/defaults.conf).");
    QTest::newRow("Host * through an Include at the top")
        << QByteArray("Include config.d/*\n\nHost web\n    HostName w.example.com\n    User ops\n")
        << QByteArray("Host *\n" + defaults)
        << QStringList{"duplicate web +told", "add api a.example.com apiuser +told", "port api 22 +told"}
        << QStringList{"web", "web-copy", "api"}
        << QStringList{"web-copy hostname w.example.com", "web-copy user deploy", "api hostname a.example.com",
                       "api user deploy", "api port 2222"}
        << QStringList{told.arg("web-copy", "User deploy, not ops"), told.arg("api", "User deploy, not apiuser"),
                       told.arg("api", "User deploy, not apiuser\n  Port 2222, not 22")}
        << QStringList{};
    // ssh compares a Host pattern with the name as given, letter case and all.
    QTest::newRow("hosts with capitals")
        << QByteArray("Host Web\n    HostName big.example.com\n    Port 2201\n\nHost web\n    HostName small.example.com\n"
                      "    Port 2202\n\nHost *.Example.com\n    User wild\n")
        << QByteArray() << QStringList{"duplicate Web", "add WEB w.example.com u", "add N.Example.com n u"}
        << QStringList{"Web", "web", "N.Example.com", "*.Example.com", "Web-copy", "WEB"}
        << QStringList{"Web port 2201", "Web-copy port 2201", "web port 2202", "WEB port 22",
                       "WEB hostname w.example.com", "N.Example.com user u"}
        << QStringList{} << QStringList{};

    const QByteArray prod = "Host db.prod\n    HostName 127.0.0.30\n    User alice\n\n";
    const QByteArray api = "Host api.prod\n    HostName 127.0.0.31\n    User bob\n";
    const QByteArray keys = "Host *\n    AddKeysToAgent yes\n\n";
    const QStringList prodChecks{"db.prod hostname 127.0.0.30", "api.prod hostname 127.0.0.31", "api.prod user bob",
                                 "web.prod hostname web.prod.corp.example", "web.prod user admin"};
    QTest::newRow("a catch-all above other hosts, then a pattern added")
        << QByteArray(prod + keys + api) << QByteArray() << QStringList{"add *.prod %h.corp.example admin"}
        << QStringList{"db.prod", "*", "api.prod", "*.prod"} << prodChecks << QStringList{} << QStringList{};
    QTest::newRow("a pattern added to a file without a catch-all")
        << QByteArray(prod + api) << QByteArray() << QStringList{"add *.prod %h.corp.example admin"}
        << QStringList{"db.prod", "api.prod", "*.prod"} << prodChecks << QStringList{} << QStringList{};
    QTest::newRow("a pattern added to a file that opens with Match all")
        << QByteArray("Match all\n    ServerAliveInterval 30\n\n" + prod + api) << QByteArray()
        << QStringList{"add *.prod %h.corp.example admin"} << QStringList{"db.prod", "api.prod", "*.prod"}
        << prodChecks + QStringList{"web.prod serveraliveinterval 30"} << QStringList{} << QStringList{};
    QTest::newRow("a pattern added below a catch-all that spares one host")
        << QByteArray("Host * !bastion\n    User deploy\n\nHost bastion\n    HostName 127.0.0.60\n") << QByteArray()
        << QStringList{"add *.prod %h.corp.example admin"} << QStringList{"*.prod", "* !bastion", "bastion"}
        << QStringList{"web.prod user admin", "web.prod hostname web.prod.corp.example", "web user deploy"}
        << QStringList{} << QStringList{};
    QTest::newRow("a pattern whose User a catch-all above overrides: nothing written")
        << QByteArray("Host *\n    User deploy\n\n" + prod) << QByteArray()
        << QStringList{"add *.prod %h.corp.example admin +told"} << QStringList{"*", "db.prod"} << QStringList{}
        << QStringList{"Nothing was written. ssh keeps the first value it meets, and no place in ~/.ssh/config lets "
                       "it use the values of the new host '*.prod' without changing what other hosts connect "
                       "with:\n  db.prod: User admin, not deploy\n  db.prod: HostName db.prod.corp.example, not "
                       "127.0.0.30"}
        << QStringList{};
    QTest::newRow("a pattern duplicated, with an earlier copy below a catch-all")
        << QByteArray(keys + "Host web1-copy\n    HostName 127.0.0.41\n    User deploy\n\n"
                             "Host web*\n    HostName %h.example.net\n    User alice\n")
        << QByteArray() << QStringList{"duplicate web*"} << QStringList{"*", "web1-copy", "web*-copy", "web*"}
        << QStringList{"web1-copy user deploy", "web1-copy hostname 127.0.0.41", "web2-copy user alice",
                       "web2-copy hostname web2-copy.example.net", "web2 user alice"}
        << QStringList{} << QStringList{};
    QTest::newRow("a pattern duplicated that would reach an earlier copy wherever it goes: nothing written")
        << QByteArray("Host db.prod-copy\n    HostName 127.0.0.32\n\nHost *\n    User deploy\n\n"
                      "Host *.prod\n    HostName %h.corp.example\n    Port 2200\n")
        << QByteArray() << QStringList{"duplicate *.prod +told"} << QStringList{"db.prod-copy", "*", "*.prod"}
        << QStringList{"db.prod-copy port 22"}
        << QStringList{"Nothing was written. ssh keeps the first value it meets, and no place in ~/.ssh/config lets "
                       "it use the values of a copy of the host '*.prod' without changing what other hosts connect "
                       "with:\n  db.prod-copy: Port 2200, not (not set)"}
        << QStringList{};
    QTest::newRow("a copy that loses its jump host")
        << QByteArray("Host db.internal\n    HostName 127.0.0.50\n\nHost *.internal\n    ProxyJump bastion\n"
                      "    User admin\n")
        << QByteArray() << QStringList{"duplicate db.internal +told"}
        << QStringList{"db.internal", "*.internal", "db.internal-copy"}
        << QStringList{"db.internal-copy hostname 127.0.0.50", "db.internal-copy proxyjump", "db.internal proxyjump bastion"}
        << QStringList{"The copy 'db.internal-copy' does not connect as the host 'db.internal' does: ssh gives "
                       "'db.internal' these values from other blocks, and does not give them to the copy:\n"
                       "  User admin, from 'Host *.internal' (line 4 of ~/.ssh/config); the copy: none\n"
                       "  ProxyJump bastion, from 'Host *.internal' (line 4 of ~/.ssh/config); the copy: none"}
        << QStringList{};
    QTest::newRow("an edit of a catch-all that would override a host's own value: nothing written")
        << QByteArray(keys + api + "\nHost web\n    User deploy\n") << QByteArray()
        << QStringList{"hostname * %h.corp.example +told"} << QStringList{"*", "api.prod", "web"}
        << QStringList{"web user deploy"}
        << QStringList{"Nothing was written. ssh keeps the first value it meets, so this edit of the host '*' would "
                       "change what other hosts connect with:\n  api.prod: HostName api.prod.corp.example, not "
                       "127.0.0.31"}
        << QStringList{};
    QTest::newRow("an edit of a catch-all that gives hosts what they lacked")
        << QByteArray(keys + "Host web\n    User deploy\n") << QByteArray()
        << QStringList{"hostname * %h.corp.example"} << QStringList{"*", "web"}
        << QStringList{"web hostname web.corp.example", "web user deploy"} << QStringList{} << QStringList{"web"};

    const QString noPlace = QStringLiteral("Nothing was written. ssh keeps the first value it meets, and no place in "
                                           "~/.ssh/config lets it use the values of the new host '%1' without "
                                           "changing what other hosts connect with:\n%2");
    const QByteArray web = "Host web\n    HostName db.prod\n";
    QTest::newRow("canonicalized: the name a HostName reads again added: nothing written")
        << QByteArray("CanonicalizeHostname yes\n\n" + web) << QByteArray()
        << QStringList{"add db.prod 10.9.9.9 admin +told"} << QStringList{"web"}
        << QStringList{"web hostname db.prod"}
        << QStringList{noPlace.arg("db.prod", "  web: User admin, not (not set)")} << QStringList{};
    QTest::newRow("canonicalized: a pattern the HostNames of other hosts match: nothing written")
        << QByteArray("CanonicalizeHostname yes\n\nHost gitlab\n    HostName gitlab.example.com\n\n"
                      "Host db\n    HostName db.example.com\n    User dba\n")
        << QByteArray() << QStringList{"add *.example.com %h deploy +told"} << QStringList{"gitlab", "db"}
        << QStringList{"db user dba"}
        << QStringList{noPlace.arg("*.example.com", "  gitlab: User deploy, not (not set)")} << QStringList{};
    QTest::newRow("canonicalized: a pattern whose hosts have their own User: written")
        << QByteArray("CanonicalizeHostname yes\n\nHost gitlab\n    HostName gitlab.example.com\n    User git\n")
        << QByteArray() << QStringList{"add *.example.com %h deploy"} << QStringList{"gitlab", "*.example.com"}
        << QStringList{"gitlab user git", "gitlab hostname gitlab.example.com", "x.example.com user deploy"}
        << QStringList{} << QStringList{};
    QTest::newRow("Match final: the name a HostName reads again added: nothing written")
        << QByteArray(web + "\nMatch final\n    ServerAliveInterval 30\n") << QByteArray()
        << QStringList{"add db.prod 10.9.9.9 admin +told"} << QStringList{"web"}
        << QStringList{"web hostname db.prod", "web serveraliveinterval 30"}
        << QStringList{noPlace.arg("db.prod", "  web: User admin, not (not set)")} << QStringList{};
    // A negated "final" asks for the second reading all the same.
    QTest::newRow("Match !final: the name a HostName reads again added: nothing written")
        << QByteArray(web + "\nMatch !final\n    ServerAliveInterval 30\n") << QByteArray()
        << QStringList{"add db.prod 10.9.9.9 admin +told"} << QStringList{"web"}
        << QStringList{"web hostname db.prod", "web serveraliveinterval 30"}
        << QStringList{noPlace.arg("db.prod", "  web: User admin, not (not set)")} << QStringList{};
    QTest::newRow("Match final: a pattern added where the hosts it reaches again have their own values")
        << QByteArray("Match final host *.prod\n    ServerAliveInterval 30\n\n"
                      "Host web\n    HostName db.prod\n    User ops\n")
        << QByteArray() << QStringList{"add *.prod %h.corp.example admin"} << QStringList{"web", "*.prod"}
        << QStringList{"web user ops", "web hostname db.prod", "x.prod user admin", "x.prod hostname x.prod.corp.example"}
        << QStringList{} << QStringList{};
    QTest::newRow("a Match exec overrides what a catch-all's edit would give: nothing written")
        << QByteArray("Host *\n    ServerAliveInterval 60\n\nMatch exec \"true\"\n    User ops\n\nHost web1\n")
        << QByteArray() << QStringList{"user * admin +told"} << QStringList{"*", "web1"}
        << QStringList{"web1 user ops", "web1 serveraliveinterval 60"}
        << QStringList{"Nothing was written. ssh keeps the first value it meets, so this edit of the host '*' would "
                       "change what other hosts connect with:\n  web1: User admin, not ops (if ssh reads 'Match exec "
                       "true' (line 4 of ~/.ssh/config) for it)\n\nWhat ssh reads may depend on what it finds as it "
                       "connects (a command's result, the user, DNS), which cannot be known here: what may change "
                       "counts."}
        << QStringList{};
    // "Match user" reads the User the edit changes: ssh may read it before
    // the edit and skip it after, or the other way round.
    QTest::newRow("a Match user read otherwise once the User is edited: nothing written")
        << QByteArray("Host *\n    ServerAliveInterval 60\n\nMatch user deploy\n    Port 2222\n\nHost web1\n")
        << QByteArray() << QStringList{"user * admin +told"} << QStringList{"*", "web1"}
        << QStringList{"web1 serveraliveinterval 60"}
        << QStringList{"Nothing was written. ssh keeps the first value it meets, so this edit of the host '*' would "
                       "change what other hosts connect with:\n  web1: Port 2222, not (not set) (if ssh skips 'Match "
                       "user deploy' (line 4 of ~/.ssh/config) for it before the edit and reads it after it)\n  web1: "
                       "Port (not set), not 2222 (if ssh reads 'Match user deploy' (line 4 of ~/.ssh/config) for it "
                       "before the edit and skips it after it)\n\nWhat ssh reads may depend on what it finds as it "
                       "connects (a command's result, the user, DNS), which cannot be known here: what may change "
                       "counts."}
        << QStringList{};
    QTest::newRow("a copy of a host whose HostName says %h connects elsewhere: told")
        << QByteArray("Host web\n    HostName %h.example.com\n    User ops\n") << QByteArray()
        << QStringList{"duplicate web +told"} << QStringList{"web", "web-copy"}
        << QStringList{"web-copy hostname web-copy.example.com", "web hostname web.example.com", "web-copy user ops"}
        << QStringList{"The copy 'web-copy' connects to web-copy.example.com, not to web.example.com as the host "
                       "'web' does: ssh puts each host's own name where the HostName says %h, and connects to the "
                       "name itself where there is no HostName. Edit the copy's HostName to point it at a server."}
        << QStringList{};
}

void SshConfigTest::everyNameReachesItsBlock()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, included);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, aliases);
    QFETCH(QStringList, checks);
    QFETCH(QStringList, tells);
    QFETCH(QStringList, moved);
    // The editor's own ssh -G, where the file may make a name canonical,
    // runs where no name is looked up, as the judge does.
    std::unique_ptr<FakeTools> fakes;
    if (file.contains("anonical")) {
        if (!lookupsIsolated())
            QSKIP("ssh may look names up for this file, and no network namespace can be made (not root)");
        fakes = std::make_unique<FakeTools>();
        QVERIFY(installIsolatedSsh(*fakes));
    }
    writeConfig(file);
    if (!included.isEmpty())
        QVERIFY(writeFile(sshDir() + QStringLiteral("/config.d/defaults.conf"), included));
    QStringList names;
    for (const QStringList& patterns : hostPatterns(file)) {
        for (const QString& pattern : patterns) {
            if (plainPatterns({pattern}))
                names << pattern;
        }
    }
    QHash<QString, QByteArray> before;
    for (const QString& name : std::as_const(names))
        before.insert(name, resolved(configFile(), name));

    SshConfigEditor editor;
    QStringList told;
    for (const QString& step : std::as_const(steps)) {
        QStringList words = step.split(QLatin1Char(' '));
        const bool tells = words.last() == QLatin1String("+told");
        if (tells)
            words.removeLast();
        ModalDriver driver;
        QString button;
        if (words.at(0) == QLatin1String("duplicate")) {
            select(editor, rowOf(editor, words.at(1)));
            button = QStringLiteral("Duplicate");
        } else if (words.at(0) == QLatin1String("add")) {
            driver.answerInOrder({words.at(1), words.at(2), words.at(3), QString::fromUtf8("(default \u2014 use ssh-agent)")});
            button = QStringLiteral("Add Host...");
        } else {
            // The prompts come in order: HostName, User, Port.
            select(editor, rowOf(editor, words.at(1)));
            const int prompt = QStringList{"hostname", "user", "port"}.indexOf(words.at(0));
            for (int p = 0; p < 3; ++p) {
                if (p == prompt)
                    driver.typeText(words.at(2));
                else
                    driver.accept();
            }
            button = QStringLiteral("Edit...");
        }
        if (tells)
            driver.pressButton(QMessageBox::Ok);
        press(editor, button);
        QVERIFY2(driver.pending() == 0, qPrintable(step));
        if (tells)
            told << driver.texts.last();
    }
    QCOMPARE(told, tells);
    QCOMPARE(::aliases(SshConfigEditor::parseConfigFile(configFile())), aliases);

    // Every name means what it meant, but those the edit is about.
    QCOMPARE(changedNames(before, configFile(), names), moved);
    for (const QString& check : std::as_const(checks)) {
        const QStringList words = check.split(QLatin1Char(' '));
        QCOMPARE(optionOf(words.at(0), words.at(1)),
                 words.size() > 2 ? words.at(1) + QLatin1Char(' ') + words.at(2) : QString());
    }
    // The Port column shows the port ssh uses.
    QTreeWidget* tree = treeOf(editor);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const QString name = SshConfigDocument::connectName(tree->topLevelItem(row)->text(0));
        if (!name.isEmpty())
            QCOMPARE(QStringLiteral("port ") + tree->topLevelItem(row)->text(3), optionOf(name, QStringLiteral("port")));
    }
}

namespace {

// A Host block's values as ssh -G gives them for name: "hostname
// x.example.com" for each line of the block, "%h" filled in.
QStringList expectedOptions(const QByteArray& block, const QByteArray& name)
{
    QStringList options;
    for (const QByteArray& line : block.split('\n').mid(1)) {
        const QByteArray text = line.trimmed();
        if (text.isEmpty())
            continue;
        const QByteArray keyword = text.left(text.indexOf(' ')).toLower();
        QByteArray value = text.mid(text.indexOf(' ') + 1);
        if (keyword == "hostname")
            value = value.replace("%h", name).toLower();
        options << QString::fromUtf8(keyword + ' ' + value);
    }
    return options;
}

bool givesAll(const QByteArray& resolvedText, const QStringList& options)
{
    return std::all_of(options.begin(), options.end(), [&](const QString& option) {
        return resolvedText.contains('\n' + option.toUtf8() + '\n');
    });
}

} // namespace

// Random files of hosts, patterns, catch-alls (one sparing a host), Match
// blocks of every kind (some ssh judges only as it connects: exec, user,
// localuser; some only in its second reading: final, canonical),
// CanonicalizeHostname, and Include lines outside blocks and inside them,
// each given one Add, Duplicate or Edit through the document, judged by
// ssh -G of every name the files name, before and after: an Add or a
// Duplicate changes no other name, an Edit only the edited value of the
// names that inherit it, a refusal leaves the file as it was. A new block
// goes where ssh uses its own values wherever such a place changes no other
// name, and is refused only where no place does both: every place is tried
// with ssh to make sure, where ssh's reading is the editor's (no Match ssh
// judges by what it finds, no DNS).
// OT_SSHCONFIG_PROBE_FILES sets how many files (300), OT_SSHCONFIG_PROBE_SEED
// the random seed (1).
void SshConfigTest::randomEditsKeepOtherHosts()
{
    const int wanted = qEnvironmentVariableIntValue("OT_SSHCONFIG_PROBE_FILES") > 0
                           ? qEnvironmentVariableIntValue("OT_SSHCONFIG_PROBE_FILES")
                           : 300;
    const bool isolated = lookupsIsolated();
    QRandomGenerator random(quint32(qMax(1, qEnvironmentVariableIntValue("OT_SSHCONFIG_PROBE_SEED"))));
    const QList<QByteArray> plain{"db.prod", "api.prod", "web1", "web1-copy", "db.internal", "bastion", "db.prod-copy"};
    const QList<QByteArray> patterns{"*.prod", "web*", "*.internal", "*-copy", "*", "* !bastion", "*.prod-copy"};
    const QList<QByteArray> matches{"Match all", "Match host *.corp.example", "Match originalhost web*",
                                    "Match final", "Match canonical", "Match final host *.corp.example",
                                    "Match canonical host *.prod", "Match !final"};
    // What ssh judges by what it finds as it runs: a command's result, the
    // user, the local account.
    const QList<QByteArray> asRun{"Match exec \"true\"", "Match exec \"false\"", "Match exec \"test %r = admin\"",
                                  "Match user root", "Match user admin", "Match localuser root",
                                  "Match localuser nobody"};
    const QList<QByteArray> lines{"HostName 127.0.0.%1", "HostName %h.corp.example", "User alice", "User admin",
                                  "Port 2200", "ProxyJump bastion", "ProxyCommand nc %h %p", "IdentityFile ~/.ssh/id_x",
                                  "ServerAliveInterval 30", "CanonicalizeHostname yes"};
    const QList<QByteArray> globals{"CanonicalizeHostname yes", "CanonicalizeHostname always", "CanonicalizeHostname no"};
    const auto pick = [&random](const QList<QByteArray>& list) { return list.at(random.bounded(int(list.size()))); };
    const auto makeBlock = [&] {
        const int kind = random.bounded(30);
        QByteArray block = kind < 15  ? "Host " + pick(plain)
                           : kind < 24 ? "Host " + pick(patterns)
                           : kind < 29 ? pick(matches)
                                       : pick(asRun);
        block += '\n';
        for (int n = random.bounded(4); n > 0; --n) {
            // DNS may make a name canonical only where none can be looked up.
            const QByteArray line = isolated && random.bounded(40) == 0 ? QByteArray("CanonicalDomains corp.example")
                                                                        : pick(lines);
            block += "    " + QByteArray(line).replace("%1", QByteArray::number(random.bounded(250))) + '\n';
        }
        return block;
    };
    const QString includedDir = sshDir() + QStringLiteral("/probe.d");
    const QString strippedDir = sshDir() + QStringLiteral("/probe-others.d");
    const auto readIncluded = [](const QList<QByteArray>& arguments) {
        QList<SshConfigDocument::IncludedFile> files;
        for (const QString& path : SshDirectory::includedFiles(arguments))
            files.append({path, readFile(path)});
        return files;
    };
    int files = 0, written = 0, refused = 0, readTwice = 0, unjudged = 0, including = 0, placesTried = 0;
    QStringList failures;
    while (files < wanted) {
        QDir(includedDir).removeRecursively();
        QDir(strippedDir).removeRecursively();
        QHash<QString, QByteArray> includedFiles;   // name in probe.d: content
        const auto include = [&] {
            const QString name = QString::number(includedFiles.size()) + QStringLiteral(".conf");
            QByteArray content;
            for (int b = 1 + random.bounded(2); b > 0; --b)
                content += makeBlock() + '\n';
            includedFiles.insert(name, content);
            return "Include probe.d/" + name.toUtf8() + '\n';
        };
        // Lines before the first block, then the blocks.
        QByteArray head;
        if (random.bounded(4) == 0)
            head += pick(globals) + '\n';
        if (random.bounded(6) == 0)
            head += include();
        QList<QByteArray> blocks;
        for (int b = 3 + random.bounded(4); b > 0; --b) {
            QByteArray block = makeBlock();
            if (random.bounded(10) == 0)
                block += "    " + include();
            blocks << block;
        }
        const auto compose = [&head](const QList<QByteArray>& body) {
            return (head.isEmpty() ? QByteArray() : head + '\n') + body.join('\n');
        };
        const QByteArray file = compose(blocks);
        QByteArray all = file;
        for (auto it = includedFiles.constBegin(); it != includedFiles.constEnd(); ++it) {
            QVERIFY(writeFile(includedDir + QLatin1Char('/') + it.key(), it.value()));
            all += it.value();
        }
        QStringList names;
        for (const QStringList& host : hostPatterns(all)) {
            for (const QString& pattern : host) {
                if (plainPatterns({pattern}) && !names.contains(pattern))
                    names << pattern;
            }
        }
        writeConfig(file);
        QHash<QString, QByteArray> before;
        for (const QString& name : std::as_const(names))
            before.insert(name, resolved(configFile(), name));
        // A file ssh refuses for some name (a host that jumps through
        // itself) is no file to keep meaning.
        if (std::any_of(before.begin(), before.end(), [](const QByteArray& r) { return !r.startsWith("0\n"); }))
            continue;
        ++files;
        const bool twice = all.contains("final") || all.contains("Match canonical")
                           || all.contains("CanonicalizeHostname yes") || all.contains("CanonicalizeHostname always");
        // ssh judges these by what it finds as it runs; the editor counts
        // every way they may go.
        const bool judgedAsRun = std::any_of(asRun.begin(), asRun.end(), [&all](const QByteArray& m) {
            return all.contains(m);
        }) || all.contains("CanonicalDomains");
        readTwice += twice ? 1 : 0;
        unjudged += judgedAsRun ? 1 : 0;
        including += includedFiles.isEmpty() ? 0 : 1;

        SshConfigDocument document(file);
        document.readIncludes(readIncluded);
        QList<SshConfigDocument::Shift> shifts;
        QByteArray added, editKeyword, editValue;
        QStringList own;   // the names of the block added, copied or edited
        bool done = false;
        // A file of Match blocks alone has no host to copy or edit.
        const int action = document.hostCount() > 0 ? random.bounded(3) : 0;
        int host = document.hostCount() > 0 ? random.bounded(document.hostCount()) : -1;
        // A copy of a pattern block is the one that may reach other hosts.
        QList<int> wildcards;
        for (int h = 0; h < document.hostCount(); ++h) {
            if (document.hosts().at(h).alias.contains(QLatin1Char('*')))
                wildcards << h;
        }
        if (action == 1 && !wildcards.isEmpty() && random.bounded(3) > 0)
            host = wildcards.at(random.bounded(int(wildcards.size())));
        if (action == 0) {
            SshHostConfig fresh;
            fresh.alias = QString::fromUtf8(random.bounded(3) ? pick(patterns) : pick(plain) + "-new");
            fresh.hostName = random.bounded(2) ? QStringLiteral("%h.new.example") : QStringLiteral("127.0.0.99");
            fresh.user = QStringLiteral("newuser");
            if (random.bounded(2))
                fresh.proxyJump = QStringLiteral("jumper");
            added = "Host " + fresh.alias.toUtf8() + "\n    HostName " + fresh.hostName.toUtf8() + "\n    User newuser\n"
                    + (fresh.proxyJump.isEmpty() ? QByteArray() : QByteArray("    ProxyJump jumper\n"));
            done = document.addHost(fresh, &shifts);
            own = fresh.alias.split(QLatin1Char(' '));
        } else if (action == 1) {
            const int copy = document.duplicateHost(host, &shifts);
            done = copy >= 0;
            if (done)
                own = hostPatterns(document.hostText(copy)).value(0);
        } else {
            editKeyword = pick({"HostName", "User", "Port"});
            editValue = editKeyword == "HostName" ? "edited.example" : editKeyword == "User" ? "edited" : "2299";
            done = document.setValues(host, {{editKeyword, editValue}}, &shifts);
            own = hostPatterns(document.hostText(host)).value(0);
        }
        const QString label = QStringLiteral("file %1, %2").arg(QString::number(files),
                                                                 QStringList{"add", "duplicate", "edit"}.at(action));
        const auto shown = [&](const QByteArray& text) {
            QByteArray whole = text;
            for (auto it = includedFiles.constBegin(); it != includedFiles.constEnd(); ++it)
                whole += "--- probe.d/" + it.key().toUtf8() + '\n' + it.value();
            return QString::fromUtf8(whole);
        };
        if (!done) {
            ++refused;
            if (document.toBytes() != file)
                failures << label + QStringLiteral(": refused, yet the file changed");
        } else {
            ++written;
            // The files without the edited keyword's lines in other blocks:
            // a name whose value for it stays so took it from the edited
            // block, or from nowhere.
            const QString others = QDir::homePath() + QStringLiteral("/others.conf");
            if (action == 2) {
                const auto strip = [&editKeyword](const QByteArray& text) {
                    QList<QByteArray> kept;
                    for (const QByteArray& line : text.split('\n')) {
                        if (!line.trimmed().startsWith(editKeyword + ' '))
                            kept << line;
                    }
                    return kept.join('\n');
                };
                QList<QByteArray> without = blocks;
                for (qsizetype b = 0, h = -1; b < without.size(); ++b) {
                    if (without.at(b).startsWith("Host ") && ++h == host)
                        continue;
                    without[b] = strip(without.at(b));
                }
                for (auto it = includedFiles.constBegin(); it != includedFiles.constEnd(); ++it)
                    QVERIFY(writeFile(strippedDir + QLatin1Char('/') + it.key(), strip(it.value())));
                QByteArray text = compose(without);
                text.replace("probe.d/", "probe-others.d/");
                QByteArray strippedHead = strip(head);
                text.replace(head, strippedHead);
                QVERIFY(writeFile(others, text));
            }
            writeConfig(document.toBytes());
            for (const QString& name : changedNames(before, configFile(), names)) {
                if (own.contains(name))
                    continue;
                // An edit may give the edited value to the names that take
                // that keyword from its block, or from no block.
                const QByteArray option = editKeyword.toLower() + ' ';
                const auto valueOf = [&option](const QByteArray& all) {
                    for (const QByteArray& line : all.split('\n')) {
                        if (line.startsWith(option))
                            return line;
                    }
                    return QByteArray();
                };
                QList<QByteArray> was = before.value(name).split('\n'), now = resolved(configFile(), name).split('\n');
                bool inherits = action == 2 && was.size() == now.size()
                                && valueOf(resolved(others, name)) == valueOf(before.value(name));
                for (qsizetype i = 0; inherits && i < was.size(); ++i)
                    inherits = was.at(i) == now.at(i) || now.at(i) == option + editValue;
                if (!inherits)
                    failures << label + QStringLiteral(": %1 changed\n%2\n--- became\n%3")
                                            .arg(name, shown(file), QString::fromUtf8(document.toBytes()));
            }
        }
        // A new block: tried at every place, the first where nothing else
        // changes and its values are used must not have been missed.
        if (action != 0 || (!done && shifts.isEmpty()) || judgedAsRun)
            continue;
        QByteArray probe;
        for (const QString& pattern : std::as_const(own)) {
            if (!pattern.startsWith(QLatin1Char('!'))) {
                probe = pattern.toUtf8().replace('*', '0');
                break;
            }
        }
        const QStringList options = expectedOptions(added, probe);
        if (done && givesAll(resolved(configFile(), QString::fromUtf8(probe)), options))
            continue;
        ++placesTried;
        bool quietAndUsed = false, quiet = false, used = false;
        for (qsizetype at = 0; at <= blocks.size(); ++at) {
            QList<QByteArray> trial = blocks;
            trial.insert(at, added);
            writeConfig(compose(trial));
            QStringList others = changedNames(before, configFile(), names);
            for (const QString& name : std::as_const(own))
                others.removeAll(name);
            const bool uses = givesAll(resolved(configFile(), QString::fromUtf8(probe)), options);
            quietAndUsed = quietAndUsed || (others.isEmpty() && uses);
            quiet = quiet || others.isEmpty();
            used = used || uses;
        }
        if (quietAndUsed || (!done && quiet && !used))
            failures << label + QStringLiteral(": %1, though a place fits\n%2\n--- block\n%3")
                                    .arg(done ? QStringLiteral("placed where ssh does not use its values")
                                              : QStringLiteral("refused"),
                                         shown(file), QString::fromUtf8(added));
    }
    qInfo("%d random files (%d read twice by ssh, %d with what ssh judges as it runs, %d with includes): "
          "written %d, refused %d, every place tried for %d, faults %d",
          files, readTwice, unjudged, including, written, refused, placesTried, int(failures.size()));
    for (const QString& failure : std::as_const(failures))
        qInfo("%s", qPrintable(failure));
    QVERIFY2(failures.isEmpty(), "an edit changed another host, or missed a place that fits (listed above)");
}

// A file name with "%" is written with "%%", which ssh reads back as the
// file: the real client, against a loopback sshd, gets past its own expansion
// of the line and logs in, where "%o" alone would stop it.
void SshConfigTest::identityFileWithPercent()
{
    const QString name = QStringLiteral("id_50%off");
    QVERIFY(writeFile(sshDir() + QLatin1Char('/') + name, "key"));
    LoopbackSshd sshd;
    QString error;
    const bool running = sshd.start(&error);
    // The key that logs in, and how to reach the server, for every host.
    writeConfig(("Host *\n" + sshd.clientOptions()).toUtf8());
    SshConfigEditor editor;
    ModalDriver driver;
    driver.answerInOrder({"pct", "127.0.0.1", LoopbackSshd::user(), name});
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(driver.pending(), 0);
    QVERIFY(readFile(configFile()).startsWith("Host pct\n    HostName 127.0.0.1\n"));
    QVERIFY(readFile(configFile()).contains("\n    IdentityFile ~/.ssh/id_50%%off\n"));
    QCOMPARE(optionOf(QStringLiteral("pct"), QStringLiteral("identityfile")),
             QStringLiteral("identityfile ~/.ssh/id_50%%off"));
    QCOMPARE(treeOf(editor)->topLevelItem(0)->text(4), name);
    if (!running)
        QSKIP(qPrintable(QStringLiteral("no loopback sshd: ") + error));
    // ssh takes "~" from the password database, not from HOME: the login
    // reads a copy that names the test's own folder, so no file of the real
    // home is ever looked for.
    const QString loginConfig = sshDir() + QStringLiteral("/login_config");
    QVERIFY(writeFile(loginConfig, readFile(configFile()).replace("~/.ssh/", (sshDir() + QLatin1Char('/')).toUtf8())));
    ToolRunner::Options options;
    options.finishTimeoutMs = 30000;
    const ToolRunner::Result login = ToolRunner::run(
        QStringLiteral("ssh"), {QStringLiteral("-F"), loginConfig, QStringLiteral("pct"), QStringLiteral("echo"),
                                QStringLiteral("OK")},
        options);
    QVERIFY2(login.succeeded(), login.stdErr.constData());
    QCOMPARE(login.stdOut, QByteArray("OK\n"));
}

void SshConfigTest::connectTestsThenOpensTerminal()
{
    writeConfig("Host up\n  HostName u.example.com\n  User tess\n  Port 2222\nHost down\n");
    FakeTools fakes;
    installSsh(fakes);
    fakes.install(QStringLiteral("osascript"));
    SshConfigEditor editor;
    QSignalSpy requests(&editor, &SshConfigEditor::sshConnectRequested);
    ModalDriver driver;

    // Test passes, then the Terminal opens.
    select(editor, 0);
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, (QStringList{"SSH Connect", "Connection Test"}));
    QCOMPARE(driver.texts, (QStringList{"Connect to: up\nHost: u.example.com\nUser: tess\nPort: 2222\n\n"
                                        "Test connection first?",
                                        "Connection successful to up"}));
    QCOMPARE(connectionRuns(fakes), QList<QStringList>{testArguments("5", "up")});
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().first().toString(), QStringLiteral("up"));
    QTRY_COMPARE_WITH_TIMEOUT(terminalScriptsRecorded(fakes), 1, 20000);
    QCOMPARE(fakes.arguments(QStringLiteral("osascript")).value(0), QStringLiteral("-e"));
    QCOMPARE(commandFromScript(fakes.arguments(QStringLiteral("osascript")).value(1)),
             QStringLiteral("ssh -F '%1' -- 'up'").arg(includingFile()));

    // Test fails: the whole error, then "Connect anyway?" No starts nothing.
    select(editor, 1);
    driver.titles.clear();
    driver.texts.clear();
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::No);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts.value(1), QStringLiteral("Connection test failed:\n\nssh: connect to host down port 22: "
                                                   "Connection refused by the remote end\n\nConnect anyway?"));
    QCOMPARE(requests.size(), 1);
    // "Connect anyway?" Yes, and No to the test: both open the Terminal.
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Yes);
    press(editor, QStringLiteral("SSH Connect"));
    driver.pressButton(QMessageBox::No);
    press(editor, QStringLiteral("SSH Connect"));
    driver.pressButton(QMessageBox::Cancel);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(connectionRuns(fakes).size(), 3);
    QCOMPARE(requests.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(terminalScriptsRecorded(fakes), 3, 20000);
}

void SshConfigTest::connectRefusals()
{
    writeConfig("Host -oProxyCommand=touch\\ pwned\nHost *.example.com !a.example.com\n"
                "Host up\n  HostName u.example.com\nHost up up.other\n  HostName o.example.com\n");
    FakeTools fakes;
    installSsh(fakes);
    fakes.install(QStringLiteral("osascript"));
    SshConfigEditor editor;
    QSignalSpy requests(&editor, &SshConfigEditor::sshConnectRequested);
    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    select(editor, 0);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    // A Host line of wildcards and negations names no host to connect to.
    select(editor, 1);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    // A name another block answers first: ssh -G says so, nothing is tested.
    select(editor, 3);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, (QStringList{"Connect", "SSH Connect", "SSH Connect", "SSH Connect"}));
    QCOMPARE(driver.texts, (QStringList{"Select a host first.", "Invalid host alias.",
                                        "The host '*.example.com !a.example.com' names no single host to connect to: "
                                        "each of its patterns holds a wildcard or a \"!\".",
                                        "ssh does not reach the host 'up up.other' by the name up: another block, read "
                                        "first, gives it HostName u.example.com, not o.example.com.\n\nNothing was "
                                        "started."}));
    QCOMPARE(connectionRuns(fakes).size() + fakes.callCount(QStringLiteral("osascript")), 0);
    QCOMPARE(requests.size(), 0);
}

// Linux has no osascript: the user hears so, and the request still goes out.
void SshConfigTest::connectWithoutOsascriptIsReported()
{
    writeConfig("Host up\n");
    FakeTools fakes(false);
    SshConfigEditor editor;
    QSignalSpy requests(&editor, &SshConfigEditor::sshConnectRequested);
    select(editor, 0);
    ModalDriver driver;
    driver.pressButton(QMessageBox::No);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts.value(1), QStringLiteral("Could not start osascript."));
    QCOMPARE(requests.size(), 1);
}

// The Terminal's line, run by a real shell: ssh gets the alias as one word
// after "--", and nothing in it runs.
void SshConfigTest::aliasIsQuotedForTheShell()
{
    // Read as ssh reads it: the quotes group, the backslashes escape.
    const QString alias = QStringLiteral("a'b;$(touch pwned)\"c\\d");
    writeConfig("Host \"a'b;$(touch pwned)\\\"c\\\\d\"\n");
    FakeTools fakes;
    fakes.install(QStringLiteral("ssh"));
    fakes.install(QStringLiteral("osascript"));
    SshConfigEditor editor;
    QCOMPARE(treeOf(editor)->topLevelItem(0)->text(0), alias);
    select(editor, 0);
    ModalDriver driver;
    driver.pressButton(QMessageBox::No);
    press(editor, QStringLiteral("SSH Connect"));
    QTRY_COMPARE_WITH_TIMEOUT(terminalScriptsRecorded(fakes), 1, 20000);
    const QString command = commandFromScript(fakes.arguments(QStringLiteral("osascript")).value(1));

    QTemporaryDir work;
    ToolRunner::Options options;
    options.workingDirectory = work.path();
    const ToolRunner::Result shell = ToolRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, options);
    QVERIFY2(shell.succeeded(), qPrintable(command + QLatin1Char('\n') + shell.stdErrText()));
    QCOMPARE(fakes.arguments(QStringLiteral("ssh")), (QStringList{"-F", includingFile(), "--", alias}));
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("pwned"))));
}

void SshConfigTest::testAll()
{
    FakeTools fakes;
    installSsh(fakes);
    {
        SshConfigEditor editor;
        press(editor, QStringLiteral("Test All"));
        QCOMPARE(rawOf(editor)->toPlainText(), QStringLiteral("Testing all SSH connections...\n\n\nDone."));
        QCOMPARE(fakes.callCount(QStringLiteral("ssh")), 0);
    }
    writeConfig("Host *\nHost up1\n  HostName u.example.com\nHost *.example.com\nHost down\n  Port 2222\n"
                "Host !x *.y up2 up3\n");
    SshConfigEditor editor;
    press(editor, QStringLiteral("Test All"));
    const QString error = QStringLiteral("ssh: connect to host down port 22: Connection refused by the remote end");
    QCOMPARE(rawOf(editor)->toPlainText(), QStringLiteral("Testing all SSH connections...\n\n"
                                                          "Testing up1 (u.example.com:22)...\n  PASS\n"
                                                          "Testing down (:2222)...\n  FAIL: ") +
                                               error.left(60) + QStringLiteral("\nTesting !x *.y up2 up3 (:22)...\n"
                                                                               "  PASS\n\nDone."));
    // The first pattern that names one host, not the whole line.
    QCOMPARE(connectionRuns(fakes),
             (QList<QStringList>{testArguments("3", "up1"), testArguments("3", "down"), testArguments("3", "up2")}));
}

namespace {

// ssh reads ~/.ssh/config in the account's home from the password
// database, not in $HOME, which the tests point elsewhere: a run that does
// not name the file would check one file and connect with another (the
// account's own). The real client runs only when told the program's own
// file, which reads the test's file and then the system-wide one; any other
// run fails, saying so.
bool installUserFileSsh(FakeTools& fakes)
{
    const QString client = fakes.binDir() + QStringLiteral("/ssh");
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "prev=\n"
                                          "for a in \"$@\"; do\n"
                                          "  [ \"$a\" = -- ] && break\n"
                                          "  [ \"$prev\" = -F ] && [ \"$a\" = '%1' ] && exec '%2' \"$@\"\n"
                                          "  prev=$a\n"
                                          "done\n"
                                          "echo 'ssh was not told the file: -F %1' >&2\n"
                                          "exit 255\n")
                               .arg(includingFile(), realSsh);
    return writeFile(client, script.toUtf8())
           && QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// A Host line of several names, judged by a real ssh against a loopback
// sshd with the user's own file: Test All and SSH Connect pass.
void SshConfigTest::multiPatternHostConnects()
{
    LoopbackSshd sshd;
    QString error;
    if (!sshd.start(&error))
        QSKIP(qPrintable(QStringLiteral("no loopback sshd: ") + error));
    writeConfig(("Host db db.internal\n    HostName 127.0.0.1\n" + sshd.clientOptions()).toUtf8());
    FakeTools fakes;
    QVERIFY(installUserFileSsh(fakes));
    fakes.install(QStringLiteral("osascript"));

    SshConfigEditor editor;
    editor.testAllTimeoutMs = 30000;
    editor.connectTestTimeoutMs = 30000;
    press(editor, QStringLiteral("Test All"));
    QCOMPARE(rawOf(editor)->toPlainText(),
             QStringLiteral("Testing all SSH connections...\n\nTesting db db.internal (127.0.0.1:%1)...\n  PASS\n\nDone.")
                 .arg(sshd.port()));

    select(editor, 0);
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts.last(), QStringLiteral("Connection successful to db db.internal"));
    QTRY_COMPARE_WITH_TIMEOUT(terminalScriptsRecorded(fakes), 1, 20000);
    const QString command = commandFromScript(fakes.arguments(QStringLiteral("osascript")).value(1));
    QCOMPARE(command, QStringLiteral("ssh -F '%1' -- 'db'").arg(includingFile()));
    // The Terminal's line, run by a shell, logs in on the same file: its
    // session ends as the shell's input does.
    ToolRunner::Options options;
    options.finishTimeoutMs = 30000;
    const ToolRunner::Result session = ToolRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), command}, options);
    QVERIFY2(session.succeeded(), session.stdErr.constData());
}

// The copy of a multi-pattern host, pointed at a server that refuses
// connections, against a real ssh and a loopback sshd: Test All tests the
// copy, not the original its names used to reach, and says FAIL. A copy as
// it used to be written ("db db.internal-copy", reached by "db" through the
// original) is not tested as if it were the original.
void SshConfigTest::duplicatedHostIsTestedWhereItPoints()
{
    LoopbackSshd sshd;
    QString error;
    if (!sshd.start(&error))
        QSKIP(qPrintable(QStringLiteral("no loopback sshd: ") + error));
    const QString block = QStringLiteral("    HostName 127.0.0.1\n") + sshd.clientOptions();
    writeConfig(("Host db db.internal\n" + block).toUtf8());
    FakeTools fakes;
    QVERIFY(installUserFileSsh(fakes));
    fakes.install(QStringLiteral("osascript"));

    SshConfigEditor editor;
    editor.testAllTimeoutMs = 30000;
    editor.connectTestTimeoutMs = 30000;
    ModalDriver driver;
    select(editor, 0);
    press(editor, QStringLiteral("Duplicate"));
    driver.typeText(QStringLiteral("127.0.0.2"));   // nothing listens there
    driver.accept();
    driver.accept();
    select(editor, 1);
    press(editor, QStringLiteral("Edit..."));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(aliases(SshConfigEditor::parseConfigFile(configFile())), (QStringList{"db db.internal", "db-copy db.internal-copy"}));
    QCOMPARE(optionOf(QStringLiteral("db-copy"), QStringLiteral("hostname")), QStringLiteral("hostname 127.0.0.2"));

    press(editor, QStringLiteral("Test All"));
    const QString head = QStringLiteral("Testing all SSH connections...\n\nTesting db db.internal (127.0.0.1:%1)...\n  PASS\n")
                             .arg(sshd.port());
    const QString refused = QStringLiteral("ssh: connect to host 127.0.0.2 port %1: Connection refused").arg(sshd.port());
    QCOMPARE(rawOf(editor)->toPlainText(),
             head + QStringLiteral("Testing db-copy db.internal-copy (127.0.0.2:%1)...\n  FAIL: ").arg(sshd.port())
                 + refused.left(60) + QStringLiteral("\n\nDone."));

    // The copy as it used to be written: "db" reaches the original first.
    writeConfig(("Host db db.internal\n" + block + "\nHost db db.internal-copy\n" + QString(block).replace("127.0.0.1", "127.0.0.2")).toUtf8());
    editor.loadConfig();
    press(editor, QStringLiteral("Test All"));
    QCOMPARE(rawOf(editor)->toPlainText(),
             head + QStringLiteral("Testing db db.internal-copy (127.0.0.2:%1)...\n  FAIL: not tested, ssh reaches "
                                   "another block by the name db: HostName 127.0.0.1, not 127.0.0.2\n\nDone.")
                        .arg(sshd.port()));
    select(editor, 1);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.texts.last(), QStringLiteral("ssh does not reach the host 'db db.internal-copy' by the name db: "
                                                 "another block, read first, gives it HostName 127.0.0.1, not "
                                                 "127.0.0.2.\n\nNothing was started."));
    QCOMPARE(fakes.callCount(QStringLiteral("osascript")), 0);
}

namespace {

// Every option ssh -G gives for name when run with options, a line each.
QList<QByteArray> optionLines(const QStringList& options, const QString& name)
{
    const ToolRunner::Result result =
        ToolRunner::run(realSsh, QStringList{QStringLiteral("-G")} + options + QStringList{QStringLiteral("--"), name});
    return result.succeeded() ? result.stdOut.split('\n') : QList<QByteArray>{"ssh refused: " + result.stdErr};
}

QByteArray keywordOf(const QByteArray& line)
{
    return line.left(line.indexOf(' '));
}

// The connection test's, Test All's and the Terminal's ssh for the host
// "up", as a stand-in ssh records them (the Terminal's line is run by a
// shell to get there), and the checks' ssh -G.
void connectEveryWay(QList<QStringList>* runs, QList<QStringList>* checks)
{
    writeConfig("Host up\n    HostName 127.0.0.1\n    User tess\n    Port 2222\n");
    FakeTools fakes;
    installSsh(fakes);
    fakes.install(QStringLiteral("osascript"));
    SshConfigEditor editor;
    select(editor, 0);
    ModalDriver driver;
    driver.pressButton(QMessageBox::Yes);
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("SSH Connect"));
    press(editor, QStringLiteral("Test All"));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(rawOf(editor)->toPlainText().count(QStringLiteral("PASS")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(terminalScriptsRecorded(fakes), 1, 20000);
    const QString command = commandFromScript(fakes.arguments(QStringLiteral("osascript")).value(1));
    QVERIFY(ToolRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), command}).succeeded());
    *runs = connectionRuns(fakes);
    for (int call = 1; call <= fakes.callCount(QStringLiteral("ssh")); ++call) {
        if (fakes.arguments(QStringLiteral("ssh"), call).value(0) == QLatin1String("-G"))
            *checks << fakes.arguments(QStringLiteral("ssh"), call);
    }
}

} // namespace

// The tests' HOME is not the account's home, where ssh looks for its file by
// itself: the connection test, Test All and the Terminal's line point ssh at
// the program's own file, which reads the file shown here and then the
// system-wide one. Each run's own options, given to ssh -G, give the user
// file's values, and every value the system-wide file sets that the user
// file leaves open (-F alone would drop them).
void SshConfigTest::sshReadsTheShownFileThenTheSystemWide()
{
    QVERIFY(!SshDirectory::sshReadsItself());
    QList<QStringList> runs, checks;
    connectEveryWay(&runs, &checks);
    QCOMPARE(runs.size(), 3);
    for (const QStringList& check : std::as_const(checks))
        QCOMPARE(check, (QStringList{"-G", "-F", includingFile(), "--", "up"}));

    // What the system-wide file sets, compared with ssh's defaults, and
    // what the user's file sets.
    const QString system = SshDirectory::systemConfigPath();
    const QList<QByteArray> defaults = optionLines({QStringLiteral("-F"), QStringLiteral("/dev/null")}, "up");
    const QList<QByteArray> mine = optionLines({QStringLiteral("-F"), configFile()}, "up");
    QSet<QByteArray> userSets;
    for (const QByteArray& line : mine) {
        if (!defaults.contains(line))
            userSets.insert(keywordOf(line));
    }
    QList<QByteArray> systemLeft;
    for (const QByteArray& line : optionLines({QStringLiteral("-F"), system}, "up")) {
        if (!defaults.contains(line) && !userSets.contains(keywordOf(line)))
            systemLeft << line;
    }
    if (systemLeft.isEmpty())
        qInfo("%s sets nothing here: only the user file's values are checked", qPrintable(system));
    else
        qInfo("%s sets, and the user file leaves open: %s", qPrintable(system), systemLeft.join(", ").constData());
    for (const QStringList& run : runs) {
        // The options before the name: the file, and the test's own "-o".
        const QStringList options = run.mid(0, run.indexOf(QStringLiteral("--")));
        QCOMPARE(options.mid(0, 2), (QStringList{"-F", includingFile()}));
        const QList<QByteArray> got = optionLines(options, "up");
        for (const QByteArray& line : QList<QByteArray>{"user tess", "hostname 127.0.0.1", "port 2222"})
            QVERIFY2(got.contains(line), line.constData());
        for (const QByteArray& line : std::as_const(systemLeft)) {
            // A test's own "-o" comes before either file.
            if (!options.join(QLatin1Char(' ')).toLower().contains(QString::fromUtf8(keywordOf(line)) + QLatin1Char('=')))
                QVERIFY2(got.contains(line), qPrintable(run.join(QLatin1Char(' ')) + QStringLiteral(": ") + line));
        }
    }
    // The program's file is its own alone.
    QCOMPARE(modeOf(includingFile()), 0600);
}

// With HOME the account's home, ssh finds the file itself, as the user's own
// commands do: no run names a file. The account's home is a folder of the
// test's own here, mounted over it in a mount namespace only this process
// sees, so nothing of the real one is touched.
void SshConfigTest::sshFindsTheFileInTheAccountsHome()
{
    const QString account = AccountHome::path();
    QTemporaryDir standIn;
    QVERIFY(standIn.isValid());
    if (account.isEmpty() || !BindMount::ownNamespace())
        QSKIP("no mount namespace of this test's own (it takes root)");
    const BindMount mounted(standIn.path(), account);
    QVERIFY2(mounted.isMounted(), qPrintable(mounted.whyNot()));
    ScopedEnv home("HOME", QFile::encodeName(account));
    QVERIFY(SshDirectory::sshReadsItself());

    QList<QStringList> runs, checks;
    connectEveryWay(&runs, &checks);
    QVERIFY(readFile(standIn.path() + QStringLiteral("/.ssh/config")).startsWith("Host up"));
    const QStringList test{"-o", "ConnectTimeout=%1", "-o", "BatchMode=yes", "--", "up", "echo", "OK"};
    QCOMPARE(runs, (QList<QStringList>{QStringList(test).replaceInStrings("%1", "5"),
                                       QStringList(test).replaceInStrings("%1", "3"), {"--", "up"}}));
    // The checks ask ssh the same way, and it reads the file by itself.
    QCOMPARE(checks, QList<QStringList>(2, {"-G", "--", "up"}));
    QVERIFY(optionLines({}, "up").contains("user tess"));
    QVERIFY(!QFileInfo::exists(includingFile()));
}

void SshConfigTest::namesOfTheSystemWideFileCanBeAdded_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("mounted over /etc/ssh") << int(SystemSshConfig::Mounted);
    QTest::newRow("the editor pointed at it") << int(SystemSshConfig::PointedAt);
}

// ssh reads the user's file, and what it includes, before the system-wide
// file: a block there that names a host (Debian's "Host *", a managed
// machine's "Host *.corp.example") neither leaves a new block of the user's
// unused nor hides behind it. Adding either is written, ssh gives its values
// to names the file does not list, every listed host resolves as before, and
// the system-wide values the new block does not set still reach them. A name
// the user's own file has is still refused. ssh -G, on the file the editor
// hands it, is the judge.
void SshConfigTest::namesOfTheSystemWideFileCanBeAdded()
{
    QFETCH(int, how);
    const QByteArray debian = "Host *\n    SendEnv LANG LC_*\n    HashKnownHosts yes\n    GSSAPIAuthentication yes\n";
    SystemSshConfig system(SystemSshConfig::How(how), debian,
                           {{"corp.conf", "Host *.corp.example\n    User corp\n    ProxyJump gw.corp.example\n"}});
    if (!system.isReady())
        QSKIP(qPrintable(system.whyNot()));
    const QByteArray file = "Host web\n    HostName 10.0.0.1\n    User ops\n\n"
                            "Host db.corp.example\n    HostName 10.0.0.2\n    User dba\n";
    writeConfig(file);
    QStringList options;
    QString why;
    QVERIFY2(SshConfigEditor::sshFileOptions(&options, &why), qPrintable(why));
    const QStringList listed{"web", "db.corp.example"};
    QHash<QString, QList<QByteArray>> before;
    for (const QString& name : listed)
        before.insert(name, optionLines(options, name));
    // ssh reads the test's system-wide file and its drop-in.
    QVERIFY(before.value("web").contains("hashknownhosts yes"));
    QVERIFY(optionLines(options, "build.corp.example").contains("user corp"));

    SshConfigEditor editor;
    ModalDriver driver;
    const QString defaultKey = QString::fromUtf8("(default \u2014 use ssh-agent)");
    driver.answerInOrder({"*", "", "admin", defaultKey});
    press(editor, QStringLiteral("Add Host..."));
    driver.answerInOrder({"*.corp.example", "", "corpadmin", defaultKey});
    press(editor, QStringLiteral("Add Host..."));
    QCOMPARE(driver.pending(), 0);
    // The prompts alone: nothing was refused or told.
    QCOMPARE(driver.titles, QStringList(8, QStringLiteral("Add SSH Host")));
    QCOMPARE(readFile(configFile()), file + "\nHost *.corp.example\n    User corpadmin\n\nHost *\n    User admin\n");
    for (const QString& name : listed)
        QCOMPARE(optionLines(options, name), before.value(name));
    const QList<QByteArray> unlisted = optionLines(options, QStringLiteral("new.example.org"));
    QVERIFY(unlisted.contains("user admin"));
    QVERIFY(unlisted.contains("hashknownhosts yes"));
    const QList<QByteArray> corp = optionLines(options, QStringLiteral("build.corp.example"));
    QVERIFY(corp.contains("user corpadmin"));
    QVERIFY(corp.contains("proxyjump gw.corp.example"));

    // The user's own file names these now, or did from the start.
    const QString named = QStringLiteral("'Host %1' (line %2 of ~/.ssh/config) already names %1, and ssh uses only the "
                                         "first block that names a host: a new host '%1' would never be used, or "
                                         "would hide that one.\n\nEdit that host instead, or choose another alias.");
    for (const auto& [alias, line] : {std::pair{"web", 1}, std::pair{"*", 12}}) {
        driver.answerInOrder({QLatin1String(alias), "<ok>"});
        press(editor, QStringLiteral("Add Host..."));
        QCOMPARE(driver.texts.last(), named.arg(QLatin1String(alias)).arg(line));
    }
    QCOMPARE(driver.pending(), 0);
}

// Every private key, found by what it holds whatever its name, is narrowed to
// 0600, and the message names exactly the files that changed; one that could
// not be changed is named with the system's reason.
void SshConfigTest::fixPermissions()
{
    SshConfigEditor before;
    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    clickButton(&before, QStringLiteral("Fix Permissions"));
    QCOMPARE(driver.texts, QStringList{"No ~/.ssh folder to fix."});
    QVERIFY(!QFileInfo::exists(sshDir()));

    const QByteArray openssh = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                               "-----END OPENSSH PRIVATE KEY-----\n";
    const QByteArray pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\n-----END RSA PRIVATE KEY-----\n";
    const struct {
        const char* name;
        QByteArray content;
        int mode;
        int fixed;
    } files[] = {{"config", "Host a\n", 0644, 0600},          {"github_work", openssh, 0644, 0600},
                 {"github_work.pub", "ssh-ed25519 AAAA w\n", 0644, 0644}, {"deploy.pem", pem, 0640, 0600},
                 {"id_ed25519", openssh, 0600, 0600},          {"id_ed25519.pub", "ssh-ed25519 AAAA x\n", 0644, 0644},
                 {"known_hosts", "h ssh-ed25519 AAAA\n", 0644, 0644}};
    for (const auto& file : files) {
        const QString path = sshDir() + QLatin1Char('/') + QLatin1String(file.name);
        QVERIFY(writeFile(path, file.content));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), file.mode), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(sshDir()).constData(), 0755), 0);
    // A named pipe is never opened to see what it holds.
    QCOMPARE(::mkfifo(QFile::encodeName(sshDir() + QStringLiteral("/pipe")).constData(), 0644), 0);
    SshConfigEditor editor;
    driver.texts.clear();
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Fix Permissions"));
    QCOMPARE(driver.titles.last(), QStringLiteral("Permissions Fixed"));
    const QString head = QStringLiteral("SSH directory and key permissions set to secure defaults: ~/.ssh/ 700, "
                                        "config and every private key 600.\n\n");
    const QString tail = QString::fromUtf8("\n\nThis is required by OpenSSH \u2014 it will refuse to use keys\n"
                                           "with incorrect permissions.");
    QCOMPARE(driver.texts.last(), head + QString::fromUtf8("Changed:\n"
                                                           "  ~/.ssh/ \u2192 700 (was 755)\n"
                                                           "  config \u2192 600 (was 644)\n"
                                                           "  deploy.pem (private key) \u2192 600 (was 640)\n"
                                                           "  github_work (private key) \u2192 600 (was 644)")
                                      + tail);
    QCOMPARE(modeOf(sshDir()), 0700);
    for (const auto& file : files)
        QCOMPARE(modeOf(sshDir() + QLatin1Char('/') + QLatin1String(file.name)), file.fixed);
    QCOMPARE(modeOf(sshDir() + QStringLiteral("/pipe")), 0644);

    // Run again, nothing is left to change, and it says so.
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Fix Permissions"));
    QCOMPARE(driver.texts.last(), head + QStringLiteral("Nothing needed changing: ~/.ssh/ and config grant nothing "
                                                        "to others, nor does any of the 3 private key(s).")
                                      + tail);

    // Nobody may change the mode of a process's status file.
    const QString refused = sshDir() + QStringLiteral("/id_refused");
    QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), refused));
    driver.pressButton(QMessageBox::Ok);
    press(editor, QStringLiteral("Fix Permissions"));
    QCOMPARE(driver.titles.last(), QStringLiteral("Fix Permissions"));
    QCOMPARE(driver.texts.last(), "Could not change the permissions of:\n\n  " + refused
                                      + ": Operation not permitted\n\nNothing needed changing: ~/.ssh/ and config "
                                        "grant nothing to others, nor does any of the 3 private key(s).");
}

OT_TEST_MAIN(SshConfigTest)
#include "tst_sshconfig.moc"
