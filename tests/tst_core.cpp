// The shared mechanisms every subsystem builds on: the tool runner, the
// secret wipe, owner-only files and plain-text log views.
#include "core/LogText.h"
#include "core/LogView.h"
#include "core/PrivateFiles.h"
#include "core/SecureZero.h"
#include "core/SshPublicKey.h"
#include "core/ToolArgs.h"
#include "core/ToolRunner.h"

#include "ui/widgets/PageFill.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "FileSizeLimit.h"
#include "TestFiles.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>

// Qt Test runs each private slot as one test case, and a slot ending in _data supplies the rows
// that the slot of the same name reads with QFETCH.
class CoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runnerReportsExitCodeAndOutput();
    void runnerTimeoutIsAFailure();
    void runnerLeavesATimedOutToolToItsOwner();
    void runnerStopsABackgroundToolBeforeItsHandlerGoes();
    void runnerClosesStandardInput();
    void runnerPassesStandardInput();
    void runnerMissingProgramFailsToStart();
    void runnerNamesAToolThatIsNotExecutable();
    void logTextEscapesControls_data();
    void logTextEscapesControls();
    void pageFillKeepsTheWindowAnsweringAndTellsATimeOut();
    void pageFillDropsTheAnswerOfAnEarlierFill();
    void runnerTimeoutEndsWhatTheToolStarted();
    void runnerEnvironmentEmptyMeansInherit();
    void findToolFallsBackToHomebrew();
    void masking_data();
    void masking();
    void secureZeroCases_data();
    void secureZeroCases();
    void ownerOnlyWriteIsAtomicAndPrivate();
    void ownerOnlyWriteKeepsOldFileWhenNotWrittenWhole_data();
    void ownerOnlyWriteKeepsOldFileWhenNotWrittenWhole();
    void privateDirIsNarrowed();
    void logViewKeepsMarkupAsText();
    void optionLikeWords_data();
    void optionLikeWords();
    void publicKeyText();
};

void CoreTest::runnerReportsExitCodeAndOutput()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("tool"));
    fakes.answer(QStringLiteral("tool"), "out\n", 3, "err\n");
    // "a b" holds a space and must reach the tool as one argument: the arguments are passed as a
    // list, never split on blanks.
    const auto r = ToolRunner::run(QStringLiteral("tool"), {QStringLiteral("a b"), QStringLiteral("c")});
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, 3);
    QCOMPARE(r.stdOut, QByteArray("out\n"));
    QCOMPARE(r.stdErr, QByteArray("err\n"));
    QVERIFY(!r.succeeded());
    QCOMPARE(fakes.arguments(QStringLiteral("tool")), (QStringList{"a b", "c"}));
}

void CoreTest::runnerTimeoutIsAFailure()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("slow"));
    fakes.setSleep(QStringLiteral("slow"), 60);
    ToolRunner::Options options;
    options.finishTimeoutMs = 500;
    QElapsedTimer clock;
    clock.start();
    const auto r = ToolRunner::run(QStringLiteral("slow"), {}, options);
    // Not waited out: far less than the tool's sleep, however busy the machine.
    QVERIFY(clock.elapsed() < 30000);
    QVERIFY(r.timedOut);
    QVERIFY(!r.succeeded());
    // The tool never exited, yet the result still carries a non-zero exit code, so a caller that
    // checks only the exit code also sees a failure.
    QVERIFY(r.exitCode != 0);
    // The failure text carries the time-out in milliseconds, so a change to finishTimeoutMs
    // changes this message.
    QCOMPARE(r.failure, QStringLiteral("timed out after 500 ms"));
}

// With keepRunningUnder set, a timed-out tool is not ended: it stays with the given owner, and
// lateFinish later hears how it really ended.
void CoreTest::runnerLeavesATimedOutToolToItsOwner()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("slow"));
    QList<ToolRunner::Result> late;
    ToolRunner::Options options;
    options.finishTimeoutMs = 200;
    // lateFinish collects each result that arrives after its run was already reported as timed
    // out.
    options.lateFinish = [&late](const ToolRunner::Result& r) { late << r; };

    // Reported as timed out, yet its end still arrives.
    fakes.setHook(QStringLiteral("slow"), QStringLiteral("sleep 1; echo late; exit 7"));
    {
        // The owner lives on the stack for this whole block, so it outlives the 1-second sleep in
        // the hook while QTRY_COMPARE turns the event loop.
        QObject owner;
        options.keepRunningUnder = &owner;
        const auto r = ToolRunner::run(QStringLiteral("slow"), {}, options);
        QVERIFY(r.timedOut);
        QVERIFY(!r.succeeded());
        QCOMPARE(r.failure, QStringLiteral("timed out after 200 ms"));
        // QTRY_COMPARE_WITH_TIMEOUT keeps the event loop turning for up to 20 s; without that
        // turning, the late finish could never be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(late.size(), 1, 20000);
        QVERIFY(late.first().finished());
        QCOMPARE(late.first().exitCode, 7);
        QCOMPARE(late.first().stdOut, QByteArray("late\n"));
    }

    // An owner that goes first takes the tool with it, and hears nothing.
    late.clear();
    // The hook writes its own pid here, and exec replaces the shell with sleep, so the recorded
    // pid is that of the sleep itself.
    const QString pidFile = fakes.stateDir() + QStringLiteral("/pid");
    fakes.setHook(QStringLiteral("slow"),
                  QStringLiteral("echo $$ > \"$FAKE_STATE/pid\"; exec sleep 30"));
    auto* owner = new QObject;
    options.keepRunningUnder = owner;
    QVERIFY(ToolRunner::run(QStringLiteral("slow"), {}, options).timedOut);
    // A busy machine may reach the time-out before the stand-in gets going.
    pid_t pid = 0;
    // The pid file may still be empty or missing when run() returns; toInt() gives 0 until the
    // hook has written it.
    QTRY_VERIFY_WITH_TIMEOUT((pid = readFile(pidFile).trimmed().toInt()) > 0, 20000);
    // kill with signal 0 sends nothing: it only tests whether the process exists.
    QCOMPARE(::kill(pid, 0), 0);
    delete owner;
    // This check comes right after the delete, with no event-loop turn in between. So deleting the
    // owner must end the tool and reap it at once, because a zombie would still answer kill(pid,
    // 0) with 0.
    QCOMPARE(::kill(pid, 0), -1);
    // Any queued late report would be handed out here; an owner that went first must never hear
    // one.
    QCoreApplication::processEvents();
    QVERIFY(late.isEmpty());
}

// A handler may hold what its tool writes into (a download's private
// folder, removed as the handler goes): when the owner goes, the tool has
// stopped by then. A run without a finish time-out runs until then.
void CoreTest::runnerStopsABackgroundToolBeforeItsHandlerGoes()
{
    // Probe runs gone from its destructor. The handler lambda holds it through a shared_ptr, so
    // gone fires at the moment the handler itself is destroyed.
    struct Probe {
        std::function<void()> gone;
        ~Probe() { gone(); }
    };
    pid_t pid = 0;
    int aliveAsHandlerWent = -1;
    auto probe = std::make_shared<Probe>();
    // Records 1 if the sleep's pid still existed when the handler was destroyed, and 0 if it did
    // not. The value stays -1 if the handler was never destroyed.
    probe->gone = [&pid, &aliveAsHandlerWent] { aliveAsHandlerWent = ::kill(pid, 0) == 0 ? 1 : 0; };
    auto* owner = new QObject;
    ToolRunner::Options options;
    // -1 asks for no finish time-out, so only deleting the owner can end this sleep of 30 seconds.
    options.finishTimeoutMs = -1;
    bool heard = false;
    ToolRunner::runAsync(QStringLiteral("sleep"), {QStringLiteral("30")}, options, owner,
                         [probe, &heard](const ToolRunner::Result&) { heard = true; });
    // After the reset, the handler's copy is the only owner of Probe, so Probe's destructor marks
    // when the handler goes.
    probe.reset();
    // The runner's QProcess is reached as a child of owner, and its processId is 0 until the
    // process has started.
    QTRY_VERIFY_WITH_TIMEOUT(owner->findChild<QProcess*>() && owner->findChild<QProcess*>()->processId() > 0, 20000);
    pid = pid_t(owner->findChild<QProcess*>()->processId());
    delete owner;
    // 0 means the tool was already gone when the handler went, so the tool stopped before the
    // handler was destroyed.
    QCOMPARE(aliveAsHandlerWent, 0);
    QCoreApplication::processEvents();
    // A run ended by its owner's deletion must never call the handler, even after the event loop
    // turns.
    QVERIFY(!heard);
}

// The generous 60 s time-out means a failure here would be a hang on open input, not a slow
// machine.
void CoreTest::runnerClosesStandardInput()
{
    // A tool that reads its standard input must meet end-of-file: cat ends
    // on its own rather than running into the time-out.
    ToolRunner::Options options;
    options.finishTimeoutMs = 60000;
    const auto r = ToolRunner::run(QStringLiteral("cat"), {}, options);
    QVERIFY(r.succeeded());
}

void CoreTest::runnerPassesStandardInput()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("reader"));
    ToolRunner::Options options;
    options.standardInput = "secret\n";
    QVERIFY(ToolRunner::run(QStringLiteral("reader"), {}, options).succeeded());
    QCOMPARE(fakes.standardInput(QStringLiteral("reader")), QByteArray("secret\n"));
}

namespace {

// Counts the entries in /proc/self/fd, which is Linux-only. Both counts are taken the same way, so
// they can be compared directly.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

void CoreTest::runnerMissingProgramFailsToStart()
{
    // Covers a missing absolute path and a bare name that the search path cannot resolve. Both
    // must report "failed to start", with a standard-error text ending ": not found".
    for (const QString& program : {QStringLiteral("/nonexistent/ot-no-such-tool"), QStringLiteral("ot-no-such-tool")}) {
        const auto r = ToolRunner::run(program, {});
        QVERIFY(!r.started);
        QVERIFY(!r.succeeded());
        QVERIFY(r.exitCode != 0);
        QCOMPARE(r.failure, QStringLiteral("failed to start"));
        QVERIFY2(r.stdErrText().endsWith(QLatin1String(": not found")), qPrintable(r.stdErrText()));
    }

    // A poll that asks for a missing tool every few seconds must not use up
    // the program's files: nothing is forked for a tool that is not there.
    const int before = openDescriptors();
    int told = 0;
    for (int i = 0; i < 1000; ++i) {
        QVERIFY(!ToolRunner::run(QStringLiteral("ot-no-such-tool"), {}).started);
        // Options are left at their defaults and the test object is the owner. The handler counts
        // only the runs that did not start.
        ToolRunner::runAsync(QStringLiteral("/nonexistent/ot-no-such-tool"), {}, {}, this,
                             [&told](const ToolRunner::Result& r) { told += r.started ? 0 : 1; });
    }
    // Every asynchronous failure must still be reported through its handler, even though nothing
    // was forked.
    QTRY_COMPARE(told, 1000);
    QCOMPARE(openDescriptors(), before);
}

void CoreTest::runnerNamesAToolThatIsNotExecutable()
{
    FakeTools fakes(false);
    const QString tool = fakes.binDir() + "/plain";
    QVERIFY(writeFile(tool, "#!/bin/sh\necho hi\n"));
    // Only the owner's read and write bits are set, with no execute bit at all.
    QVERIFY(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // By its path, and by a name the search path passes over.
    for (const QString& program : {tool, ToolRunner::findTool(QStringLiteral("plain"))}) {
        const auto r = ToolRunner::run(program, {});
        QVERIFY(!r.started);
        QCOMPARE(r.failure, QStringLiteral("failed to start"));
        QCOMPARE(r.stdErrText(), tool + " is not executable");
    }
}

// Each row pairs a text with its expected escaped form. A row whose two columns are equal must
// report no controls.
void CoreTest::logTextEscapesControls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Markup characters, ampersands and backslashes pass unchanged: the escaping targets control
    // and format characters only, not HTML.
    QTest::newRow("plain") << QStringLiteral("Alice <a@b> & C:\\x") << QStringLiteral("Alice <a@b> & C:\\x");
    // A raw newline would let one entry look like two log lines. Shown as backslash-n, the forged
    // text stays on the same line.
    QTest::newRow("forged line") << QStringLiteral("x\nChain verification: OK") << QStringLiteral("x\\nChain verification: OK");
    QTest::newRow("cr tab esc del") << QStringLiteral("a\rb\tc\x1b[31md\x7f") << QStringLiteral("a\\rb\\tc\\x1b[31md\\x7f");
    QTest::newRow("c1 and separators") << QString::fromUtf8("a\u0085b\u2028c\u2029") << QStringLiteral("a\\x85b\\u2028c\\u2029");
    QTest::newRow("bidi") << QString::fromUtf8("evil\u202Etxt.exe \u2066x\u2069 \u200F")
                          << QStringLiteral("evil\\u202etxt.exe \\u2066x\\u2069 \\u200f");
    // Wide CJK characters and a combining accent are printable and must stay as they are.
    QTest::newRow("wide and marks kept") << QString::fromUtf8("漢字 e\u0301") << QString::fromUtf8("漢字 e\u0301");
}

void CoreTest::logTextEscapesControls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(LogText::escaped(text), shown);
    // hasControls has to agree with escaped: it is true exactly when escaping changes the text.
    QCOMPARE(LogText::hasControls(text), text != shown);
}

namespace {

// A page of one tree and a status line, filled by one run of a stand-in.
struct FilledPage
{
    // page is declared first, so it is destroyed last and deletes tree and status. Those two
    // become its children when the layout adds them.
    QWidget page;
    QTreeWidget* tree = new QTreeWidget;
    QLabel* status = new QLabel;
    PageFill* pageFill = nullptr;
    QStringList log;

    FilledPage()
    {
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(tree);
        layout->addWidget(status);
        status->hide();
        // PageFill is given page as its parent, so it goes with the page.
        pageFill = new PageFill(&page, tree, status);
        // page is the context object, so the connection ends together with the page, and the
        // lambda never touches a destroyed log.
        QObject::connect(pageFill, &PageFill::logLine, &page, [this](const QString& line) { log << line; });
    }
    // The loading indicator is found by its object name inside the tree's viewport. It is null if
    // PageFill never created it.
    QLabel* loading() const { return tree->viewport()->findChild<QLabel*>(QStringLiteral("pageFillLoading")); }
};

} // namespace

void CoreTest::pageFillKeepsTheWindowAnsweringAndTellsATimeOut()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("lister"));
    fakes.setSleep(QStringLiteral("lister"), 30);
    FilledPage filled;
    // setFill only stores the function. The check after it shows that nothing has run yet.
    filled.pageFill->setFill([&filled] {
        ToolRunner::Options options;
        options.finishTimeoutMs = 1500;
        filled.pageFill->run(QStringLiteral("lister"), {}, options, [&filled](const ToolRunner::Result& r) {
            if (r.succeeded())
                filled.tree->addTopLevelItem(new QTreeWidgetItem(QStringList{r.stdOutText()}));
            else
                filled.pageFill->tell(QStringLiteral("listing failed: lister ") + r.failure);
        });
    });
    QCOMPARE(fakes.callCount(QStringLiteral("lister")), 0);   // nothing before the page shows

    // Showing the page is what starts the fill.
    filled.page.show();
    Heartbeat heartbeat;
    QTRY_VERIFY(filled.pageFill->isFilling());
    QVERIFY(filled.loading()->isVisible());
    QSignalSpy done(filled.pageFill, &PageFill::filled);
    QVERIFY(done.wait(20000));
    // The heartbeat's longest gap stays under 250 ms only if the event loop kept turning while the
    // tool ran, meaning the fill did not block the window.
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    QVERIFY(!filled.loading()->isVisible());
    // The text given to tell() shows in the status line.
    QCOMPARE(filled.status->text(), QStringLiteral("listing failed: lister timed out after 1500 ms"));
    QVERIFY(filled.status->isVisible());
    // That same text is also sent once through logLine, so the log holds exactly the status line's
    // text.
    QCOMPARE(filled.log, QStringList{filled.status->text()});
    QCOMPARE(filled.tree->topLevelItemCount(), 0);
}

void CoreTest::pageFillDropsTheAnswerOfAnEarlierFill()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("lister"));
    // The first listing's hook loops every 0.05 s until this file exists, which keeps the first
    // fill running for as long as the test wants.
    const QString release = fakes.stateDir() + "/release";
    // Per the expectations below, the trailing 1 and 2 set up the first and second calls: the
    // first answers "first" but blocks on the hook, and the second answers "second".
    fakes.answer(QStringLiteral("lister"), "first", 0, {}, 1);
    fakes.setHook(QStringLiteral("lister"),
                  QStringLiteral("while [ ! -e '%1' ]; do sleep 0.05; done").arg(release), 1);
    fakes.answer(QStringLiteral("lister"), "second", 0, {}, 2);
    FilledPage filled;
    QStringList answers;
    filled.pageFill->setFill([&] {
        filled.pageFill->run(QStringLiteral("lister"), {}, {}, [&answers](const ToolRunner::Result& r) {
            answers << r.stdOutText();
        });
    });
    filled.page.show();
    QTRY_COMPARE(fakes.callCount(QStringLiteral("lister")), 1);
    // A second fill starts while the first is still running.
    filled.pageFill->refresh();   // an operation ended: list again
    QSignalSpy done(filled.pageFill, &PageFill::filled);
    QVERIFY(done.wait(20000));
    // Only the newer fill's handler has run.
    QCOMPARE(answers, QStringList{QStringLiteral("second")});
    // The first listing ends after the second: its answer changes nothing.
    QVERIFY(writeFile(release, ""));
    // The wait lasts until the first fill's process has ended and been removed from PageFill's
    // children.
    QTRY_VERIFY(filled.pageFill->findChildren<QProcess*>().isEmpty());
    QCOMPARE(answers, QStringList{QStringLiteral("second")});
    // The stale answer must neither reach its handler nor emit filled a second time.
    QCOMPARE(done.count(), 1);
}

namespace {

// A process that has ended, or only waits to be reaped, no longer runs.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // With no stat file, the process no longer exists at all.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

} // namespace

void CoreTest::runnerTimeoutEndsWhatTheToolStarted()
{
    FakeTools fakes;
    fakes.install(QStringLiteral("spawner"));
    const QString pidFile = fakes.stateDir() + "/helper.pid";
    fakes.setHook(QStringLiteral("spawner"),
                  QStringLiteral("sleep 300 & echo $! > '%1'; wait").arg(pidFile));
    ToolRunner::Options options;
    options.finishTimeoutMs = 300;
    QElapsedTimer clock;
    clock.start();
    // The helper's pid is written before the wait begins, but a busy machine
    // may start the stand-in late: retry with a longer wait until it shows.
    ToolRunner::Result r;
    // Each attempt that ends before the pid file appears doubles the time-out (300, 600, 1200 ms
    // and so on), bounded by 60 s of wall-clock time.
    while (!QFile::exists(pidFile) && clock.elapsed() < 60000) {
        r = ToolRunner::run(QStringLiteral("spawner"), {}, options);
        options.finishTimeoutMs *= 2;
    }
    QVERIFY(r.timedOut);
    const qint64 helper = readFile(pidFile).trimmed().toLongLong();
    QVERIFY(helper > 0);
    // The helper may take a moment to die after the time-out, so the check retries for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(!isRunning(helper), 10000);
}

void CoreTest::runnerEnvironmentEmptyMeansInherit()
{
    ScopedEnv marker("OT_MARKER", "inherited");
    // With default options, the child sees the test's own environment.
    const auto inherited = ToolRunner::run(QStringLiteral("printenv"), {QStringLiteral("OT_MARKER")});
    QCOMPARE(inherited.stdOut, QByteArray("inherited\n"));
    ToolRunner::Options options;
    // A non-empty environment is used as given. It is built from the system environment first,
    // then one variable is changed for the child only.
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("OT_MARKER"), QStringLiteral("child only"));
    const auto own = ToolRunner::run(QStringLiteral("printenv"), {QStringLiteral("OT_MARKER")}, options);
    QCOMPARE(own.stdOut, QByteArray("child only\n"));
    // The change never leaks into this process's own environment.
    QCOMPARE(qgetenv("OT_MARKER"), QByteArray("inherited"));
}

void CoreTest::findToolFallsBackToHomebrew()
{
    FakeTools fakes(false);
    fakes.install(QStringLiteral("present"));
    // A tool that is found resolves to its full path.
    QCOMPARE(ToolRunner::findTool(QStringLiteral("present")), fakes.binDir() + "/present");
    // A name found nowhere falls back to /opt/homebrew/bin plus that name.
    QCOMPARE(ToolRunner::findTool(QStringLiteral("absent")), QStringLiteral("/opt/homebrew/bin/absent"));
}

void CoreTest::masking_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown");
    const QStringList secrets{"--pin", "--management-key"};
    // The value after a secret option becomes ****, and the program is shown by its base name:
    // "/usr/bin/tool" appears as "tool".
    QTest::newRow("middle") << QStringList{"piv", "--pin", "123456", "x"} << "tool piv --pin **** x";
    // A secret option with nothing after it has no value to mask.
    QTest::newRow("last option without value") << QStringList{"a", "--pin"} << "tool a --pin";
    QTest::newRow("value last") << QStringList{"--management-key", "0102"} << "tool --management-key ****";
    // In the equals form, only the part after '=' is masked.
    QTest::newRow("equals form") << QStringList{"--pin=1234"} << "tool --pin=****";
    // Options are matched by their whole name, so "--pinned" and its value are shown as given.
    QTest::newRow("similar name kept") << QStringList{"--pinned", "v"} << "tool --pinned v";
    QTest::newRow("two secrets") << QStringList{"--pin", "1", "--management-key", "2"}
                                 << "tool --pin **** --management-key ****";
}

void CoreTest::masking()
{
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    QCOMPARE(ToolRunner::maskedCommandLine(QStringLiteral("/usr/bin/tool"), args,
                                           {"--pin", "--management-key"}),
             shown);
}

void CoreTest::secureZeroCases_data()
{
    QTest::addColumn<int>("kind");
    // Each case is numbered because the test body picks its steps with a switch on this number.
    QTest::newRow("shared copy kept") << 0;
    QTest::newRow("static data unchanged") << 1;
    QTest::newRow("empty non-null stays non-null") << 2;
    QTest::newRow("null stays null") << 3;
    QTest::newRow("private non-empty ends null") << 4;
}

void CoreTest::secureZeroCases()
{
    QFETCH(int, kind);
    switch (kind) {
    case 0: {
        QString pin = QStringLiteral("123456");
        // detach gives pin a buffer of its own, and copy then shares it. The wipe must leave pin
        // null while copy still reads "123456", so a shared buffer is never wiped.
        pin.detach();
        const QString copy = pin;
        secureZero(pin);
        QVERIFY(pin.isNull());
        QCOMPARE(copy, QStringLiteral("123456"));
        break;
    }
    case 1: {
        // fromRawData does not own these static const characters, so the wipe must release the
        // string without writing into them.
        static const QChar raw[] = {u'9', u'8', u'7', u'6'};
        QString pin = QString::fromRawData(raw, 4);
        secureZero(pin);
        QVERIFY(pin.isNull());
        QCOMPARE(QString(raw, 4), QStringLiteral("9876"));
        break;
    }
    case 2: {
        // An empty but non-null string stays non-null, so callers that tell null from empty keep
        // working.
        QString empty(QLatin1String(""));
        QVERIFY(!empty.isNull());
        secureZero(empty);
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
        break;
    }
    case 3: {
        QString null;
        secureZero(null);
        QVERIFY(null.isNull());
        break;
    }
    case 4: {
        // pin owns an unshared buffer of six characters. Wiping it leaves the string null, and the
        // same holds for a QByteArray.
        QString pin(6, QLatin1Char('7'));
        const QChar* buffer = pin.constData();
        Q_UNUSED(buffer);
        secureZero(pin);
        QVERIFY(pin.isNull());
        QVERIFY(pin.isEmpty());
        QByteArray bytes("secret");
        secureZero(bytes);
        QVERIFY(bytes.isNull());
        break;
    }
    }
}

void CoreTest::ownerOnlyWriteIsAtomicAndPrivate()
{
    TestHome home;
    const QString path = home.path() + "/secret.txt";
    // The first write creates the file owner-only. The second replaces the file's content whole.
    QVERIFY(PrivateFiles::writeOwnerOnly(path, "one"));
    QVERIFY(PrivateFiles::isOwnerOnly(path));
    QVERIFY(PrivateFiles::writeOwnerOnly(path, "two"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("two"));
    // A missing parent folder is not created, so the write fails.
    QVERIFY(!PrivateFiles::writeOwnerOnly(home.path() + "/missing/dir/x", "data"));

    const QString folder = home.path() + "/a/b";
    // Nested folders are created, and the result is owner-only.
    QVERIFY(PrivateFiles::makePrivateDir(folder));
    QVERIFY(PrivateFiles::isOwnerOnly(folder));
}

void CoreTest::ownerOnlyWriteKeepsOldFileWhenNotWrittenWhole_data()
{
    // Each row holds the target path, a file size limit (0 means none), the amount of data and the
    // expected error text.
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("sizeLimit");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<QString>("reason");   // the system's; empty: any but "Unknown error"
    // The system's own text for "file too large"; the rows compare against it exactly.
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    // More than Qt buffers: the write call itself fails halfway.
    QTest::newRow("disk fills up during the write") << "old.txt" << 4096 << 100000 << tooLarge;
    // Less than Qt's buffer: the write call succeeds and only the flush at
    // the end fails; commit alone would rename a cut file into place.
    QTest::newRow("disk fills up at the flush") << "old.txt" << 4096 << 6000 << tooLarge;
    // "blocker" is made a regular file below, so no file can be created inside it.
    QTest::newRow("folder is a regular file") << "blocker/old.txt" << 0 << 10 << QString();
}

void CoreTest::ownerOnlyWriteKeepsOldFileWhenNotWrittenWhole()
{
    QFETCH(QString, target);
    QFETCH(int, sizeLimit);
    QFETCH(int, dataSize);
    QFETCH(QString, reason);
    TestHome home;
    const QString old = home.path() + "/old.txt";
    QVERIFY(writeFile(old, "the good old content\n"));
    QVERIFY(writeFile(home.path() + "/blocker", "a file, not a folder\n"));
    const QString path = home.path() + "/" + target;

    const QByteArray data(dataSize, 'x');
    bool written = true;
    QString error;
    {
        // The limit lives only in this block, so reading old.txt afterwards is not constrained by
        // it.
        std::unique_ptr<FileSizeLimit> limit;
        if (sizeLimit > 0)
            limit = std::make_unique<FileSizeLimit>(sizeLimit);
        written = PrivateFiles::writeOwnerOnly(path, data, &error);
    }
    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains(QLatin1String("Unknown error")), qPrintable(error));
    if (!reason.isEmpty())
        QCOMPARE(error, reason);
    QCOMPARE(readFile(old), QByteArray("the good old content\n"));
    // Hidden is included so that a dot-named temporary file would also be found; after a failed
    // write, nothing but old.txt may remain.
    QCOMPARE(QDir(home.path()).entryList({"old.txt*"}, QDir::Files | QDir::Hidden), QStringList{"old.txt"});
}

void CoreTest::privateDirIsNarrowed()
{
    TestHome home;
    const QString folder = home.path() + "/wide";
    QVERIFY(QDir().mkdir(folder));
    // The folder starts with read and search bits open to others.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther));
    // makePrivateDir accepts an existing folder and narrows it to owner-only instead of failing.
    QVERIFY(PrivateFiles::makePrivateDir(folder));
    QVERIFY(PrivateFiles::isOwnerOnly(folder));
    // Something that is not a folder is not one to use.
    QVERIFY(writeFile(home.path() + "/file", "x"));
    QVERIFY(!PrivateFiles::makePrivateDir(home.path() + "/file"));
}

void CoreTest::logViewKeepsMarkupAsText()
{
    QTextEdit view;
    LogView::appendLine(&view, QStringLiteral("[t] OK   | <b>x</b>  &lt; | y"));
    LogView::appendLine(&view, QStringLiteral("second"));
    // Markup and entities are shown as literal text, never rendered.
    QCOMPARE(view.toPlainText(), QStringLiteral("[t] OK   | <b>x</b>  &lt; | y\nsecond"));

    // One call is one line, whatever the text holds; a tool's output is
    // marked line by line, its columns kept.
    view.clear();
    // A newline, carriage return and direction control inside one call are escaped as LogText
    // does, keeping the call on one view line.
    LogView::appendLine(&view, QStringLiteral("name\n[t] OK   | forged\r\u202e"));
    // Each output line gets the "  | " prefix. Tabs become spaces to the next multiple of 8:
    // "NAME" gets 4 spaces and "web-1" gets 3. The \r of a CRLF ending is dropped, a blank line in
    // the middle is kept, and the blank lines at the end are not shown.
    LogView::appendOutput(&view, QStringLiteral("NAME\tSTATUS\r\nweb-1\tUp 2 hours\n\n\x1b[31mred\n\n"));
    QCOMPARE(view.toPlainText().split(QLatin1Char('\n')),
             (QStringList{"name\\n[t] OK   | forged\\r\\u202e", "  | NAME    STATUS", "  | web-1   Up 2 hours", "  | ",
                          "  | \\x1b[31mred"}));
}

void CoreTest::optionLikeWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("refused");
    // A word is refused only when its very first character is '-'. A dash inside, an empty word,
    // or a blank before the dash are all accepted.
    QTest::newRow("plain") << "host.example.com" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dash inside") << "my-host" << false;
    QTest::newRow("one dash") << "-" << true;
    QTest::newRow("short option") << "-oProxyCommand=sh" << true;
    QTest::newRow("long option") << "--comment=INJ" << true;
    QTest::newRow("blank first") << " -x" << false;
}

void CoreTest::optionLikeWords()
{
    QFETCH(QString, word);
    QFETCH(bool, refused);
    QCOMPARE(ToolArgs::isOptionLike(word), refused);
    // The refusal is empty for an accepted word, and otherwise names both the word and the tool.
    const QString why = ToolArgs::refusal(QStringLiteral("host"), word, QStringLiteral("rsync"));
    QCOMPARE(!why.isEmpty(), refused);
    if (refused)
        QVERIFY(why.contains(word) && why.contains(QStringLiteral("rsync")));
    // "user" with the value "ok" passes, so the first refusal over the pairs is exactly the one
    // for host, or empty when nothing is refused.
    QCOMPARE(ToolArgs::firstRefusal({{QStringLiteral("user"), QStringLiteral("ok")}, {QStringLiteral("host"), word}},
                                    QStringLiteral("rsync")),
             why);
    // "--" always comes before the positional words, so the tool reads even an option-like word as
    // positional.
    QCOMPARE(ToolArgs::withPositional({QStringLiteral("-l")}, {word}), (QStringList{"-l", "--", word}));
}

void CoreTest::publicKeyText()
{
    // ssh-keygen makes the key pair: its .pub is the judge of what a public key line is.
    TestHome home;
    const QString key = home.path() + "/id_test";
    QProcess keygen;
    // The key is made with an empty passphrase (-N "") and no prompts (-q), so the command runs
    // without input.
    keygen.start(QStringLiteral("ssh-keygen"),
                 {"-q", "-t", "ed25519", "-N", "", "-C", "me@example", "-f", key});
    QVERIFY(keygen.waitForFinished(30000));
    QCOMPARE(keygen.exitCode(), 0);
    const QByteArray publicKey = readFile(key + ".pub");
    const QByteArray privateKey = readFile(key);
    QVERIFY(SshPublicKey::isPublicKeyText(publicKey));
    // The line is accepted both with and without its trailing newline.
    QVERIFY(SshPublicKey::isPublicKeyText(publicKey.trimmed()));
    QVERIFY(!SshPublicKey::isPublicKeyText(privateKey));
    // Two key lines together are rejected: the text must hold exactly one key.
    QVERIFY(!SshPublicKey::isPublicKeyText(publicKey + publicKey));
    QVERIFY(!SshPublicKey::isPublicKeyText(QByteArray()));
    // A blob of one type under another type's name is not that key.
    QByteArray renamed = publicKey;
    // Only the type name changes, and the key is then rejected: the name must match the type held
    // in the base64 blob.
    renamed.replace("ssh-ed25519", "ssh-rsa");
    QVERIFY(!SshPublicKey::isPublicKeyText(renamed));
    // A blob that is not valid base64 is rejected, even with the right type name.
    QVERIFY(!SshPublicKey::isPublicKeyText("ssh-ed25519 not*base64 me@example\n"));
}

OT_TEST_MAIN(CoreTest)
#include "tst_core.moc"
