// The terminal widget: its screen (bytes in, coloured text out, no
// pseudo-terminal; recordings of real programs under terminal/) and its
// session (real programs on a real pseudo-terminal: environment, window
// size, keys and input-method commits, pastes, drops and the mouse, signal
// keys, exit codes, the end of the child). Rows marked "under Xvfb" type on
// a real keyboard layout and use a real mouse on an X server of their own.
#include "ui/remote/TerminalWidget.h"

#include "ui/remote/TerminalScreen.h"
#include "ui/remote/TerminalUtf8Decoder.h"

#include "FakeTools.h"
#include "Heartbeat.h"
#include "LoopbackSshd.h"
#include "ModalDriver.h"
#include "terminal/ReferenceTerminal.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "XvfbSession.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QDirIterator>
#include <QMessageBox>
#include <QProcess>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

class TerminalTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void themes_data();
    void themes();
    void screen_data();
    void screen();
    void themeBackgroundIsNeverWritten();
    void oldLinesFallAwayAtTheTop();
    void sequences_data();
    void sequences();
    void rowsAtTheWidth_data();
    void rowsAtTheWidth();
    void invalidUtf8LosesNoByte_data();
    void invalidUtf8LosesNoByte();
    void recordedPrograms_data();
    void recordedPrograms();
    void judgedByAReferenceTerminal_data();
    void judgedByAReferenceTerminal();
    void randomStreamsShowTheSameInAnyChunks_data();
    void randomStreamsShowTheSameInAnyChunks();
    void longLineWrapsAtTheWidth();
    void floodShowsTheLatestRowsWhole();
    void separatorsNeverSplitARow_data();
    void separatorsNeverSplitARow();

    void environment();
    void localeFitsTheTerminal_data();
    void localeFitsTheTerminal();
    void typedUtf8ReachesBashWhole();
    void exitCodes_data();
    void exitCodes();
    void exitCodeIsNeverLostToTheRace();
    void secondStartWhileRunningIsRefused();
    void windowSizeFollowsTheView();
    void keysReachTheProgram();
    void inputMethodCommitsAreTyped();
    void textBeingComposedStaysInsideTheView();
    void deadKeysReachBash_data();
    void deadKeysReachBash();
    void contextMenuLeavesTheOutputAlone();
    void contextMenuNamesTheViewsOwnKeys();
    void mouseOnTheView_data();
    void mouseOnTheView();
    void destroyingARunningTerminalEndsItsChild();
    void earlySigtermNeverRunsTheParentsHandler();
    void sessionEndsWithTheChildNotTheTerminal();
    void pasteReachesTheProgram();
    void pasteIntoBashRunsNothingBeforeReturn();
    void pasteCarriesOnlyText();
    void controlCharacterInAPasteRunsNothing_data();
    void controlCharacterInAPasteRunsNothing();
    void typedKeysFollowAWaitingPaste_data();
    void typedKeysFollowAWaitingPaste();
    void returnTypedDuringALongPasteRunsItWhole_data();
    void returnTypedDuringALongPasteRunsItWhole();
    void pasteBeyondTheBoundIsRefusedWhole();
    void signalKeyDuringAPasteIntoBash_data();
    void signalKeyDuringAPasteIntoBash();
    void sshArgumentsAndTitle_data();
    void sshArgumentsAndTitle();
    void optionLikeSshTargetsStartNothing_data();
    void optionLikeSshTargetsStartNothing();
};

namespace {

QPlainTextEdit* viewOf(TerminalWidget& terminal)
{
    return terminal.findChild<QPlainTextEdit*>();
}

QString screenText(TerminalWidget& terminal)
{
    return viewOf(terminal)->toPlainText();
}

// A colour as the theme names it: "fg" and "bg" for its own, "aN" for palette
// entry N (the lowest matching one), else the colour's name.
QString symbolic(const QColor& colour, const TerminalTheme& theme)
{
    if (colour == theme.foreground)
        return QStringLiteral("fg");
    if (colour == theme.background)
        return QStringLiteral("bg");
    for (int i = 0; i < 16; ++i) {
        if (colour == theme.ansi[i])
            return QStringLiteral("a%1").arg(i);
    }
    return colour.name();
}

// Every run of text in the view as "text:foreground:background", "-" for a
// colour that is not written; blocks are joined with "\n" runs.
QStringList runs(TerminalWidget& terminal)
{
    const TerminalTheme theme = terminal.currentTheme();
    QStringList list;
    for (QTextBlock block = viewOf(terminal)->document()->begin(); block.isValid(); block = block.next()) {
        if (block != viewOf(terminal)->document()->begin())
            list << QStringLiteral("\\n");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString fg = format.hasProperty(QTextFormat::ForegroundBrush)
                                   ? symbolic(format.foreground().color(), theme)
                                   : QStringLiteral("-");
            const QString bg = format.hasProperty(QTextFormat::BackgroundBrush)
                                   ? symbolic(format.background().color(), theme)
                                   : QStringLiteral("-");
            list << QStringLiteral("%1:%2:%3").arg(fragment.text(), fg, bg);
        }
    }
    return list;
}

QString exitLine(int code)
{
    return QStringLiteral("[Process exited with code %1]").arg(code);
}

// The colour the exit line was written in.
QString exitLineColour(TerminalWidget& terminal)
{
    for (QTextBlock block = viewOf(terminal)->document()->begin(); block.isValid(); block = block.next()) {
        if (block.text().startsWith(QLatin1String("[Process exited")))
            return block.begin().fragment().charFormat().foreground().color().name();
    }
    return {};
}

// Runs a shell command on the terminal and waits for its end.
int runToEnd(TerminalWidget& terminal, const QString& command)
{
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    if (!terminal.startProcess(QStringLiteral("sh"), {QStringLiteral("-c"), command}))
        return -1000;
    if (!finished.wait(20000) || finished.size() != 1)
        return -1001;
    return finished.first().first().toInt();
}

// What a screen shows without a view: finished lines as they are handed over,
// then the current line, each change of style marked "{N}".
class Transcript
{
public:
    void collect(TerminalScreen& screen)
    {
        screen.takeFinishedLines().forEachRun(
            [this](QStringView text, quint16 style) { add(history, historyStyle, text.toString(), style); });
    }
    QString of(TerminalScreen& screen)
    {
        collect(screen);
        QString all = history;
        int style = historyStyle;
        const TerminalLine& line = screen.currentLine();
        for (int row = 0; row < line.rowCount(); ++row) {
            if (row > 0)
                all += QLatin1Char('\n');
            for (const TerminalRow::Run& run : line.row(row).runs())
                add(all, style, run.text, run.style);
        }
        return all;
    }

private:
    static void add(QString& to, int& lastStyle, const QString& text, int style)
    {
        if (text.isEmpty())
            return;
        if (style != lastStyle)
            to += QStringLiteral("{%1}").arg(style);
        lastStyle = style;
        to += text;
    }
    QString history;
    int historyStyle = -1;
};

QString screenTranscript(const QList<QByteArray>& chunks, int columns = 120, int rows = 40)
{
    TerminalScreen screen(TerminalWidget::availableThemes().first());
    screen.setSize(columns, rows);
    Transcript transcript;
    for (const QByteArray& chunk : chunks) {
        screen.feed(chunk);
        transcript.collect(screen);
    }
    return transcript.of(screen);
}

// The rows a screen of the size shows after the chunks: finished rows, then
// the current line's, trailing blanks and empty rows left out.
QStringList shownRows(const QList<QByteArray>& chunks, int columns, int rows)
{
    TerminalScreen screen(TerminalWidget::availableThemes().first());
    screen.setSize(columns, rows);
    QString text;
    for (const QByteArray& chunk : chunks) {
        screen.feed(chunk);
        text += screen.takeFinishedLines().text;
    }
    const TerminalLine& line = screen.currentLine();
    for (int row = 0; row < line.rowCount(); ++row)
        text += (row > 0 ? QStringLiteral("\n") : QString()) + line.row(row).text();
    return screenRows(text);
}

QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(OT_SOURCE_DIR "/tests/terminal/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The view's runs after the chunks, each shown as it arrives.
QStringList runsAfter(const QList<QByteArray>& chunks, int columns = 120, int rows = 40)
{
    TerminalWidget terminal;
    terminal.frameMs = 0;
    terminal.setScreenSize(columns, rows);
    for (const QByteArray& chunk : chunks)
        terminal.processOutput(chunk);
    return runs(terminal);
}

QList<QByteArray> cut(const QByteArray& bytes, qsizetype size)
{
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += size)
        chunks << bytes.mid(at, size);
    return chunks;
}

// The processes whose parent is this one, zombies included.
QList<int> childProcesses()
{
    QList<int> children;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1) == self.toLatin1())
            children << pid;
    }
    return children;
}

// Copies a compiled locale (a folder of LC_* files) under another name into
// a LOCPATH folder: the C library then has that locale and no other.
bool copyLocale(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// Types the text into the view key by key, each key carrying its character,
// as a keyboard with those keys would.
void typeInto(QWidget* view, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() ? 2 : 1;
        const QString character = text.mid(i, length);
        QKeyEvent press(QEvent::KeyPress, character == QLatin1String(" ") ? Qt::Key_Space : 0, Qt::NoModifier,
                        character);
        QApplication::sendEvent(view, &press);
        i += length - 1;
    }
}

// The view's rows: the text of each block, as it is laid out.
QStringList viewRows(TerminalWidget& terminal)
{
    QStringList rows;
    for (QTextBlock block = viewOf(terminal)->document()->begin(); block.isValid(); block = block.next())
        rows << block.text();
    return rows;
}

QStringList filesIn(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

// bash (or another shell) in the folder, at a "$ " prompt.
bool startShellIn(TerminalWidget& terminal, const QTemporaryDir& dir,
                  const QString& shell = QStringLiteral("bash --norc --noprofile"))
{
    return terminal.startProcess(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                         QStringLiteral("cd \"$1\" && PS1='$ ' exec ") + shell,
                                                         QStringLiteral("sh"), dir.path()});
}

// A program that takes the next bytes it is sent raw (no line editing, no
// echo, no signal keys) and shows them in hex once it has them all; true
// once it is ready for them.
bool startRawReader(TerminalWidget& terminal, int bytes)
{
    return terminal.startProcess(QStringLiteral("sh"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("stty raw -echo; echo READY; od -An -tx1 -N %1").arg(bytes)})
           && QTest::qWaitFor([&terminal] { return screenText(terminal).contains(QLatin1String("READY")); }, 20000);
}

// bash in the folder at a "$ " prompt, started on the terminal itself or,
// overSsh, through ssh to a loopback sshd that lives as long as the session.
struct BashSession
{
    std::unique_ptr<LoopbackSshd> sshd;
    std::unique_ptr<FakeTools> fakes;
    QString error;   // why it did not start; empty when it did
};

BashSession startBashIn(TerminalWidget& terminal, const QTemporaryDir& dir, bool overSsh)
{
    BashSession session;
    if (!overSsh) {
        if (!startShellIn(terminal, dir))
            session.error = QStringLiteral("bash did not start");
        return session;
    }
    session.sshd = std::make_unique<LoopbackSshd>();
    if (!session.sshd->start(&session.error))
        return session;
    session.fakes = std::make_unique<FakeTools>();
    session.sshd->installClientWrappers(*session.fakes);
    if (!terminal.startProcess(QStringLiteral("ssh"),
                               {QStringLiteral("-t"), session.sshd->host(),
                                QStringLiteral("cd '%1' && PS1='$ ' exec bash --norc --noprofile").arg(dir.path())}))
        session.error = QStringLiteral("ssh did not start");
    return session;
}

// The bash whose working folder is the one given (on this terminal or behind
// ssh): whether it sleeps, waiting for input, and how often it has gone to
// sleep so far.
struct ShellState
{
    bool waits = false;
    qint64 sleeps = -1;
};

ShellState shellIn(const QString& folder)
{
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric || QFileInfo(QStringLiteral("/proc/%1/cwd").arg(entry)).canonicalFilePath() != wanted)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        ShellState shell;
        bool bash = false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("Name:"))
                bash = value == "bash";
            else if (line.startsWith("State:"))
                shell.waits = value.startsWith('S');
            else if (line.startsWith("voluntary_ctxt_switches:"))
                shell.sleeps = value.toLongLong();
        }
        if (bash)
            return shell;
    }
    return {};
}

void commitText(QWidget* view, const QString& text)
{
    QInputMethodEvent event(QString(), {});
    event.setCommitString(text);
    QApplication::sendEvent(view, &event);
}

void composeText(QWidget* view, const QString& text)
{
    QInputMethodEvent event(text, {});
    QApplication::sendEvent(view, &event);
}

// Runs the current row again in a child of this test program on an X server
// of its own with the keyboard layout. Empty when it passed; else why not,
// and *skipped tells whether the machine lacks a tool for it.
QString runRowOnXvfb(const QString& layout, const QString& variant, bool* skipped)
{
    *skipped = false;
    const QStringList missing = XvfbSession::missingTools();
    if (!missing.isEmpty()) {
        *skipped = true;
        return QStringLiteral("a real keyboard layout and mouse need %1, which this machine lacks")
            .arg(missing.join(QStringLiteral(", ")));
    }
    XvfbSession server;
    QString error;
    if (!server.start(&error) || !server.setLayout(layout, variant, &error))
        return error;
    QString output;
    if (!server.runInChild(QString::fromLatin1(QTest::currentTestFunction()),
                           QString::fromLocal8Bit(QTest::currentDataTag()), &output))
        return QStringLiteral("the row under Xvfb failed:\n") + output;
    return {};
}

// The view's context menu, as a right click opens it.
QMenu* openContextMenu(QPlainTextEdit* view)
{
    const QPoint at = view->viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Seen by the viewport of a view: the kinds of events that reached it.
class EventKinds : public QObject
{
public:
    explicit EventKinds(QObject* watched) { watched->installEventFilter(this); }
    QList<QEvent::Type> seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        seen << event->type();
        return false;
    }
};

int earlySignalPipe[2] = {-1, -1};

// Stands for any handler the program installs: run in a child that has not
// yet started its program, it leaves a mark.
void markEarlySignal(int)
{
    const char mark = 'x';
    [[maybe_unused]] const ssize_t written = ::write(earlySignalPipe[1], &mark, 1);
    ::_exit(0);
}

} // namespace

void TerminalTest::themes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("colours");   // background, foreground, cursor, selection, ansi 0-15
    QTest::newRow("1") << "Quorvane Dark"
        << QStringList{"#0c1a2e", "#e0f2fe", "#0ea5e9", "#1e3a5f",
                       "#1a1a2e", "#dc2626", "#22c55e", "#f59e0b", "#0ea5e9", "#8b5cf6", "#06b6d4", "#94a3b8",
                       "#374151", "#ef4444", "#4ade80", "#fbbf24", "#38bdf8", "#a78bfa", "#22d3ee", "#e0f2fe"};
    QTest::newRow("2") << "Solarized Dark"
        << QStringList{"#002b36", "#839496", "#93a1a1", "#073642",
                       "#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
                       "#002b36", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"};
    QTest::newRow("3") << "Monokai"
        << QStringList{"#272822", "#f8f8f2", "#f8f8f0", "#49483e",
                       "#272822", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#ae81ff", "#a1efe4", "#f8f8f2",
                       "#75715e", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#ae81ff", "#a1efe4", "#f9f8f5"};
    QTest::newRow("4") << "Enterprise Light"
        << QStringList{"#ffffff", "#1f2937", "#0ea5e9", "#dbeafe",
                       "#1f2937", "#dc2626", "#16a34a", "#d97706", "#2563eb", "#7c3aed", "#0891b2", "#e5e7eb",
                       "#6b7280", "#ef4444", "#22c55e", "#f59e0b", "#3b82f6", "#8b5cf6", "#06b6d4", "#f9fafb"};
}

void TerminalTest::themes()
{
    QFETCH(QString, name);
    QFETCH(QStringList, colours);
    const QList<TerminalTheme> themes = TerminalWidget::availableThemes();
    QCOMPARE(themes.size(), 4);
    const int index = QString::fromLatin1(QTest::currentDataTag()).toInt() - 1;
    const TerminalTheme& theme = themes.at(index);
    QCOMPARE(theme.name, name);
    QStringList actual{theme.background.name(), theme.foreground.name(), theme.cursor.name(),
                       theme.selection.name()};
    for (const QColor& colour : theme.ansi)
        actual << colour.name();
    QCOMPARE(actual, colours);

    TerminalWidget terminal;
    if (index == 0)
        QCOMPARE(terminal.currentTheme().name, name);   // the default
    terminal.setTheme(theme);
    QCOMPARE(viewOf(terminal)->styleSheet(),
             QStringLiteral("QPlainTextEdit {  background-color: %1;  color: %2;  "
                            "selection-background-color: %3;  border: none;  padding: 4px;}")
                 .arg(colours[0], colours[1], colours[3]));
}

void TerminalTest::screen_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("expected");
    using Chunks = QList<QByteArray>;

    // Colour sequences.
    QTest::newRow("reset without parameters")
        << Chunks{"\x1b[1;44;31mA\x1b[mB\x1b[31mC"} << QStringList{"A:a9:a4", "B:fg:-", "C:a1:-"};
    QTest::newRow("bold before colour is bright") << Chunks{"\x1b[1;31mA"} << QStringList{"A:a9:-"};
    QTest::newRow("colour before bold is normal")
        << Chunks{"\x1b[31;1mA\x1b[32mB"} << QStringList{"A:a1:-", "B:a10:-"};
    QTest::newRow("256-colour form has no effect")
        << Chunks{"\x1b[32m\x1b[38;5;196mA"} << QStringList{"A:a2:-"};
    QTest::newRow("true-colour zeros reset")
        << Chunks{"\x1b[32;41m\x1b[38;2;0;0;0mA"} << QStringList{"A:fg:-"};
    QTest::newRow("bright foreground and background")
        << Chunks{"\x1b[90mA\x1b[96;100mB\x1b[106mC"} << QStringList{"A:a8:-", "B:a14:a8", "C:a14:a14"};
    QTest::newRow("normal background, then default")
        << Chunks{"\x1b[47mA\x1b[49mB"} << QStringList{"A:fg:a7", "B:fg:-"};
    QTest::newRow("bold lasts until 0")
        << Chunks{"\x1b[1m\x1b[39;49m\x1b[33mA\x1b[0m\x1b[33mB"} << QStringList{"A:a11:-", "B:a3:-"};
    QTest::newRow("39 keeps the background")
        << Chunks{"\x1b[31;42m\x1b[39mA"} << QStringList{"A:fg:a2"};
    QTest::newRow("parameter beyond 32 bits counts as 0")
        << Chunks{"\x1b[31m\x1b[99999999999mA"} << QStringList{"A:fg:-"};

    // Text and the sequences around it.
    QTest::newRow("CR LF is one break") << Chunks{"a\r\nb\r\n"} << QStringList{"a:fg:-", "\\n", "b:fg:-", "\\n"};
    QTest::newRow("erase sequences leave one run")
        << Chunks{"ab\x1b[2Jcd\x1b[Kef\x1b[3~g"} << QStringList{"abcdefg:fg:-"};
    QTest::newRow("sequence cut after the bracket")
        << Chunks{"x\x1b[", "31my"} << QStringList{"x:fg:-", "y:a1:-"};
    QTest::newRow("sequence cut after ESC") << Chunks{"x\x1b", "[31my"} << QStringList{"x:fg:-", "y:a1:-"};
    QTest::newRow("UTF-8 character cut between chunks")
        << Chunks{"caf\xc3", "\xa9 \xe2\x82", "\xac \xf0\x9f\x94", "\x91"}
        << QStringList{QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91:fg:-")};
    QTest::newRow("window title ended by BEL")
        << Chunks{"a\x1b]0;root@box: ~\x07$ "} << QStringList{"a$ :fg:-"};
    QTest::newRow("window title ended by ESC backslash")
        << Chunks{"a\x1b]2;t\x1b\\b"} << QStringList{"ab:fg:-"};
    QTest::newRow("window title cut between chunks")
        << Chunks{"a\x1b]0;ro", "ot@box\x07", "b"} << QStringList{"ab:fg:-"};
    QTest::newRow("ESC inside a title starts a sequence")
        << Chunks{"a\x1b]0;t\x1b[31mb"} << QStringList{"a:fg:-", "b:a1:-"};
    QTest::newRow("save cursor and keypad mode")
        << Chunks{"a\x1b" "7b\x1b" "8c\x1b=d\x1b>e"} << QStringList{"abcde:fg:-"};
    QTest::newRow("character set selection") << Chunks{"a\x1b(Bb\x1b)0c"} << QStringList{"abc:fg:-"};
    QTest::newRow("private mode sequence") << Chunks{"a\x1b[?2004hb"} << QStringList{"ab:fg:-"};

    // A carriage return alone goes back over the line; what bash sends when
    // the window size changes under its prompt.
    const QByteArray prompt = "\x1b]0;root@vm: /tmp\x07root@vm:/tmp# ";
    QTest::newRow("prompt redrawn after a resize")
        << Chunks{"\x1b[?2004h" + prompt, "\r\x1b[K\r" + prompt} << QStringList{"root@vm:/tmp# :fg:-"};
    QTest::newRow("prompt redrawn through a narrow size")
        << Chunks{"\x1b[?2004h" + prompt, "\r\x1b[K\r\x1b[K\r", "\r\x1b[K\r\x1b[A\x1b[K\r" + prompt}
        << QStringList{"root@vm:/tmp# :fg:-"};
    QTest::newRow("typed text redrawn with the prompt")
        << Chunks{prompt, "echo", "\r\x1b[K\r" + prompt + "echo "} << QStringList{"root@vm:/tmp# echo :fg:-"};
    QTest::newRow("written over in new colours, the rest kept")
        << Chunks{"12345\x1b[31m\rab"} << QStringList{"ab:a1:-", "345:fg:-"};
    QTest::newRow("written over past the end") << Chunks{"abc\rwxyz!"} << QStringList{"wxyz!:fg:-"};
    QTest::newRow("erased after a carriage return")
        << Chunks{"progress 10%\rdone\x1b[K\r\nnext"} << QStringList{"done:fg:-", "\\n", "next:fg:-"};
    QTest::newRow("line feed keeps the line written over")
        << Chunks{"abc\rX\ny"} << QStringList{"Xbc:fg:-", "\\n", "y:fg:-"};
    QTest::newRow("CR LF cut between chunks") << Chunks{"a\r", "\nb"} << QStringList{"a:fg:-", "\\n", "b:fg:-"};
}

void TerminalTest::screen()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, expected);
    TerminalWidget terminal;
    terminal.frameMs = 0;
    for (const QByteArray& chunk : chunks)
        terminal.processOutput(chunk);
    QCOMPARE(runs(terminal), expected);
}

// Text in the theme's own background carries none, so it follows a later
// theme; text in any other background keeps it.
void TerminalTest::themeBackgroundIsNeverWritten()
{
    const QList<TerminalTheme> themes = TerminalWidget::availableThemes();
    TerminalWidget terminal;
    terminal.frameMs = 0;
    terminal.setTheme(themes.at(2));     // Monokai: palette 0 is its background
    terminal.processOutput("\x1b[40mA\x1b[41mB\x1b[0mC");
    QCOMPARE(runs(terminal), (QStringList{"A:fg:-", "B:fg:a1", "C:fg:-"}));
    terminal.setTheme(themes.at(3));
    QCOMPARE(runs(terminal).first(), QStringLiteral("A:#f8f8f2:-"));
    QVERIFY(viewOf(terminal)->styleSheet().contains(QLatin1String("background-color: #ffffff;")));
    // A theme change resets the colours for what follows, not the bold state.
    terminal.processOutput("\x1b[1m");
    terminal.setTheme(themes.at(0));
    terminal.processOutput("D\x1b[34mE");
    QCOMPARE(runs(terminal).mid(3), (QStringList{"D:fg:-", "E:a12:-"}));
}

// Old rows fall away at the top, many at a time: the view never holds more
// than it keeps, and what it holds is the latest output, whole and in order.
void TerminalTest::oldLinesFallAwayAtTheTop()
{
    TerminalWidget terminal;
    terminal.frameMs = 0;
    const auto checkTail = [&terminal](int lastLine) {
        const QTextDocument* document = viewOf(terminal)->document();
        QVERIFY2(document->blockCount() <= 10000 && document->blockCount() >= 9000,
                 qPrintable(QString::number(document->blockCount())));
        QTextBlock block = document->lastBlock().previous();
        QCOMPARE(block.text(), QString::number(lastLine));
        const int first = document->firstBlock().text().toInt();
        QCOMPARE(first + document->blockCount() - 2, lastLine);
    };
    QByteArray flood;
    for (int line = 1; line <= 10500; ++line)
        flood += QByteArray::number(line) + "\r\n";
    for (qsizetype at = 0; at < flood.size(); at += 4096)
        terminal.processOutput(flood.mid(at, 4096));
    checkTail(10500);
    // The same holds by characters: rows of 100 fill the view at a tenth
    // of the rows.
    terminal.maxCharacters = 100000;
    flood.clear();
    for (int line = 10501; line <= 11000; ++line)
        flood += QByteArray::number(line) + QByteArray(95, '.') + "\r\n";
    for (qsizetype at = 0; at < flood.size(); at += 4096)
        terminal.processOutput(flood.mid(at, 4096));
    const QTextDocument* document = viewOf(terminal)->document();
    QVERIFY2(document->characterCount() <= 100000, qPrintable(QString::number(document->characterCount())));
    QVERIFY(document->blockCount() > 500);
    QVERIFY(document->lastBlock().previous().text().startsWith(QLatin1String("11000.")));
    terminal.appendText(QStringLiteral("end\n"), QColor(), QColor());
    QVERIFY(document->characterCount() <= 100000);
    QCOMPARE(document->lastBlock().previous().text(), QStringLiteral("end"));
}

void TerminalTest::sequences_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // Sequences that used to leave text behind or change colours.
    QTest::newRow("DCS string") << QByteArray("a\x1bP1$r0m\x1b\\b") << QStringList{"ab:fg:-"};
    QTest::newRow("SOS, PM and APC strings")
        << QByteArray("a\x1bXs;1m\x1b\\b\x1b^p\x1b\\c\x1b_a\x07x\x1b\\d") << QStringList{"abcd:fg:-"};
    QTest::newRow("ESC # 8") << QByteArray("a\x1b#8b") << QStringList{"ab:fg:-"};
    QTest::newRow("cursor moves by the largest count")
        << QByteArray("a\x1b[2147483647C\x1b[2147483647Db") << QStringList{"b:fg:-"};
    QTest::newRow("ESC % G") << QByteArray("a\x1b%Gb") << QStringList{"ab:fg:-"};
    QTest::newRow("line feed inside a sequence")
        << QByteArray("a\x1b[3\n1mb") << QStringList{"a:fg:-", "\\n", "b:a1:-"};
    QTest::newRow("modifyOtherKeys is no colour")
        << QByteArray("\x1b[>4;1mA\x1b[31mB\x1b[>4;mC") << QStringList{"A:fg:-", "BC:a1:-"};
    QTest::newRow("private marker or intermediate is no colour")
        << QByteArray("\x1b[32m\x1b[?0mA\x1b[0%mB") << QStringList{"AB:a2:-"};
    QTest::newRow("colon sub-parameters are no colour") << QByteArray("\x1b[38:5:196mA") << QStringList{"A:fg:-"};
    QTest::newRow("NUL and BEL") << QByteArray("a\0b\x07" "c", 5) << QStringList{"abc:fg:-"};
    QTest::newRow("final @ inserts at the end: nothing")
        << QByteArray("ab \x1b[4@" "cd ef") << QStringList{"ab cd ef:fg:-"};
    QTest::newRow("final ` goes to the column") << QByteArray("ab\x1b[1`cd") << QStringList{"cd:fg:-"};
    QTest::newRow("CAN and SUB abandon a sequence")
        << QByteArray("a\x1b[31\x18" "b\x1b[32\x1a" "c") << QStringList{"abc:fg:-"};
    QTest::newRow("CSI ending on a control-free final after ESC")
        << QByteArray("a\x1b[31\x1b[32mb") << QStringList{"a:fg:-", "b:a2:-"};

    // The current line, edited as bash edits it.
    QTest::newRow("backspace moves left") << QByteArray("abc\b\bX") << QStringList{"aXc:fg:-"};
    QTest::newRow("rubout") << QByteArray("$ echo abcX\b \b") << QStringList{"$ echo abc :fg:-"};
    QTest::newRow("delete after moving left")
        << QByteArray("abcdef\x1b[3D\x1b[PX") << QStringList{"abcXf:fg:-"};
    QTest::newRow("insert blanks")
        << QByteArray("abc\x1b[2D\x1b[2@\x1b[31mZ") << QStringList{"a:fg:-", "Z:a1:-", " bc:fg:-"};
    QTest::newRow("erase to the start") << QByteArray("abcdef\x1b[3D\x1b[1K") << QStringList{"    ef:fg:-"};
    QTest::newRow("erase the line, cursor stays") << QByteArray("abc\x1b[2Kd") << QStringList{"   d:fg:-"};
    QTest::newRow("cursor forward") << QByteArray("ab\x1b[3C" "c\x1b[C") << QStringList{"ab   c:fg:-"};
    QTest::newRow("tab stops") << QByteArray("a\tb\x1b[5D\tc") << QStringList{"a       c:fg:-"};
    QTest::newRow("progress line after a finished line")
        << QByteArray("done\r\n\rDownloading  50%\x1b[K\rDownloading 100%\x1b[K\r\n")
        << QStringList{"done:fg:-", "\\n", "Downloading 100%:fg:-", "\\n"};
    QTest::newRow("erase after CR keeps the line before")
        << QByteArray("a\r\n\x1b[K\rb") << QStringList{"a:fg:-", "\\n", "b:fg:-"};
}

// Each sequence read whole and byte by byte leaves the same.
void TerminalTest::sequences()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    QCOMPARE(runsAfter({bytes}), expected);
    QCOMPARE(runsAfter(cut(bytes, 1)), expected);
}

void TerminalTest::rowsAtTheWidth_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");   // rows joined by "|"
    QTest::addColumn<int>("height");
    // All on a screen ten columns wide.
    QTest::newRow("a full row waits at the margin") << QByteArray("0123456789\rX") << "X123456789" << 24;
    QTest::newRow("the next character wraps") << QByteArray("0123456789ab") << "0123456789|ab" << 24;
    QTest::newRow("carriage return goes to the cursor's row")
        << QByteArray("0123456789abc\rX") << "0123456789|Xbc" << 24;
    QTest::newRow("cursor up moves within the line")
        << QByteArray("0123456789abc\x1b[AX") << "012X456789|abc" << 24;
    QTest::newRow("erase acts on the cursor's row")
        << QByteArray("0123456789abc\x1b[A\x1b[K") << "012|abc" << 24;
    QTest::newRow("line feed moves down a row of the line")
        << QByteArray("0123456789abc\x1b[A\r\nX") << "0123456789|Xbc" << 24;
    QTest::newRow("cursor up stays in the line") << QByteArray("done\r\n0123\x1b[2AX") << "done|0123X" << 24;
    QTest::newRow("rows above the screen are out of reach")
        << QByteArray(50, 'x') + "\x1b[9AY" << "xxxxxxxxxx|xxxxxxxxxx|xxxxxxxxxY|xxxxxxxxxx|xxxxxxxxxx" << 3;
    QTest::newRow("erase below ends the line there")
        << QByteArray("0123456789abc\x1b[A\x1b[5G\x1b[J") << "0123" << 24;
    QTest::newRow("a wide character at the margin goes whole to the next row")
        << QByteArray("012345678\xe6\xbc\xa2") << QString::fromUtf8("012345678|\xe6\xbc\xa2") << 24;
    QTest::newRow("backspace counts a wide character as two columns")
        << QByteArray("ab\xe6\xbc\xa2\xe5\xad\x97" "cd\b\b\b\bX") << QString::fromUtf8("ab\xe6\xbc\xa2X cd") << 24;
    QTest::newRow("a combining mark joins the character before it")
        << QByteArray("cafe\xcc\x81\bX!") << "cafX!" << 24;
    QTest::newRow("a mark at the margin joins the last character")
        << QByteArray("012345678e\xcc\x81x") << QString::fromUtf8("012345678e\xcc\x81|x") << 24;
    QTest::newRow("a character outside the basic plane is never split")
        << QByteArray("\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91")
        << QString::fromUtf8("\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91\xf0\x9f\x94\x91|\xf0\x9f\x94\x91") << 24;
    QTest::newRow("cursor to a column") << QByteArray("nm\x1b[6Gvalue") << "nm   value" << 24;
    QTest::newRow("progress line redrawn from column 1")
        << QByteArray("\x1b[1G\x1b[2KAt 5%\x1b[1G\x1b[2KAt 50%") << "At 50%" << 24;
    QTest::newRow("erase characters") << QByteArray("abcdef\x1b[2G\x1b[3X") << "a   ef" << 24;
    QTest::newRow("erase characters to the end") << QByteArray("abcdef\x1b[4G\x1b[9Xz") << "abcz" << 24;
}

// Rows as a terminal ten columns wide shows them, fed whole and byte by byte.
void TerminalTest::rowsAtTheWidth()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QFETCH(int, height);
    QCOMPARE(shownRows({bytes}, 10, height).join(QLatin1Char('|')), expected);
    QCOMPARE(shownRows(cut(bytes, 1), 10, height).join(QLatin1Char('|')), expected);
}

void TerminalTest::invalidUtf8LosesNoByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    const QString r(QChar(0xFFFD));
    QTest::newRow("Latin-1 word") << QByteArray("caf\xe9 au") << "caf" + r + " au";
    QTest::newRow("Latin-1 letters in a row") << QByteArray("\xe9\xe8\xe0x") << r + r + r + "x";
    QTest::newRow("three-byte character cut short") << QByteArray("\xe2\x82x") << r + "x";
    QTest::newRow("four-byte character cut short") << QByteArray("\xf0\x9f\x94" "A") << r + "A";
    QTest::newRow("lead byte before a lead byte") << QByteArray("\xc3\xc3\xa9") << r + QString::fromUtf8("\xc3\xa9");
    QTest::newRow("overlong two bytes") << QByteArray("\xc0\xaf") << r + r;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << r + r + r;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << r + r + r;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << r + r + r + r;
    QTest::newRow("stray continuation bytes") << QByteArray("a\x80\xbf" "b") << "a" + r + r + "b";
    QTest::newRow("bytes never in UTF-8") << QByteArray("\xff\xfe") << r + r;
    QTest::newRow("valid two to four bytes")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91") << QString::fromUtf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x94\x91");
}

// The decoder, and the screen around it, give the same text however the
// bytes are cut: whole, in two at every position, byte by byte.
void TerminalTest::invalidUtf8LosesNoByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const auto decoded = [](const QList<QByteArray>& chunks) {
        TerminalUtf8Decoder decoder;
        // Room for a code point a byte, and one more a call.
        std::vector<char32_t> codePoints(size_t(chunks.join().size() + chunks.size() + 1));
        char32_t* to = codePoints.data();
        for (const QByteArray& chunk : chunks)
            to = decoder.decode(chunk.constData(), chunk.size(), to);
        to = decoder.endText(to);
        return QString::fromUcs4(codePoints.data(), to - codePoints.data());
    };
    QCOMPARE(decoded({bytes}), expected);
    QCOMPARE(decoded(cut(bytes, 1)), expected);
    const QString onScreen = screenTranscript({bytes + "\r\n"});
    for (qsizetype at = 1; at < bytes.size(); ++at) {
        QCOMPARE(decoded({bytes.left(at), bytes.mid(at)}), expected);
        QCOMPARE(screenTranscript({bytes.left(at), bytes.mid(at) + "\r\n"}), onScreen);
    }
    QCOMPARE(onScreen, "{0}" + expected + "\n");
}

void TerminalTest::recordedPrograms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected");        // the view's text; null when only parts are known
    QTest::addColumn<QStringList>("present");     // texts the view holds
    QTest::addColumn<QStringList>("runsPresent"); // runs of colour the view holds
    QTest::addColumn<QByteArray>("shownBefore");  // what present and runsPresent are looked for before
    QTest::addColumn<int>("columns");             // the width it was recorded at

    // bash: "echo abcX", Backspace, Left, Left, "Z", Return; then Ctrl+R,
    // "aZ", Return; then "exit". What ran is what shows.
    QTest::newRow("bash line editing and Ctrl+R")
        << "bash-editing.bin" << "$ echo aZbc\naZbc\n$ echo aZbc\naZbc\n$ exit\nexit\n" << QStringList{}
        << QStringList{} << QByteArray() << 120;
    QTest::newRow("ls --color")
        << "ls-color.bin" << "$ ls --color=always\nbuild  link  notes.txt  run.sh\n$ exit\nexit\n" << QStringList{}
        << QStringList{"build:a12:-", "link:a14:-", "run.sh:a10:-", "  notes.txt  :fg:-"} << QByteArray() << 120;
    QTest::newRow("progress bar")
        << "progress.bin"
        << "$ for i in 0 25 50 75 100; do printf '\\rDownloading %3d%%\\033[K' $i; sleep 0.05; done; echo\n"
           "Downloading 100%\n$ exit\nexit\n"
        << QStringList{} << QStringList{} << QByteArray() << 120;
    // Full-screen programs place text by rows, which the view has not: only
    // their text is known to show, with no trace of their sequences, at the
    // width they were recorded at.
    QTest::newRow("vim start and quit")
        << "vim.bin" << QString()
        << QStringList{"VIM - Vi IMproved", "version 9.0.2142", "Vim is open source and freely distributable", "type  :q<Enter>               to exit"}
        << QStringList{"<Enter>:a4:-", "<F1>:a4:-"} << QByteArray(":q\r") << 80;
    QTest::newRow("top -n1")
        << "top.bin" << QString()
        << QStringList{"top - 08:36:02 up 34 min,  0 user,  load average: 23.69, 21.43, 20.11\n"
                       "Tasks: 257 total,  28 running, 226 sleeping,   0 stopped,   3 zombie\n",
                       "\n  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND"}
        << QStringList{} << QByteArray() << 80;
}

void TerminalTest::recordedPrograms()
{
    QFETCH(QString, file);
    QFETCH(QString, expected);
    QFETCH(QStringList, present);
    QFETCH(QStringList, runsPresent);
    QFETCH(QByteArray, shownBefore);
    QFETCH(int, columns);
    const QByteArray bytes = fixture(file);
    QVERIFY2(!bytes.isEmpty(), qPrintable(file));

    TerminalWidget whole;
    whole.frameMs = 0;
    whole.setScreenSize(columns, 40);
    const qsizetype partEnd = shownBefore.isEmpty() ? bytes.size() : bytes.indexOf(shownBefore);
    QVERIFY(partEnd > 0);
    whole.processOutput(bytes.left(partEnd));
    const QString partText = screenText(whole);
    // Text placed by rows runs on, wrapping where the rows end.
    const QString unwrapped = QString(partText).remove(QLatin1Char('\n'));
    for (const QString& part : present)
        QVERIFY2(partText.contains(part) || unwrapped.contains(part), qPrintable(part + QLatin1String(" | ") + partText));
    const QStringList partRuns = runs(whole);
    for (const QString& run : runsPresent)
        QVERIFY2(partRuns.contains(run), qPrintable(run + QLatin1String(" | ") + partRuns.join(QLatin1Char('|'))));
    whole.processOutput(bytes.mid(partEnd));
    const QString text = screenText(whole);
    if (!expected.isNull())
        QCOMPARE(text, expected);
    const QStringList wholeRuns = runs(whole);
    // No control byte and no piece of a sequence reaches the view.
    for (const QChar c : text)
        QVERIFY2(c == QLatin1Char('\n') || (c.unicode() >= 0x20 && c.unicode() != 0x7F), qPrintable(text));
    for (const char* leak : {"[?", "(B", "\x1b", "zz", "4;2m", "0%m", "10;?", "22;0;0t"})
        QVERIFY2(!text.contains(QLatin1String(leak)), leak);

    QCOMPARE(runsAfter(cut(bytes, 1), columns), wholeRuns);
    const QString reference = screenTranscript({bytes}, columns);
    for (qsizetype at = 1; at < bytes.size(); ++at) {
        if (screenTranscript({bytes.left(at), bytes.mid(at)}, columns) != reference)
            QFAIL(qPrintable(QStringLiteral("differs when cut at byte %1").arg(at)));
    }
}

void TerminalTest::judgedByAReferenceTerminal_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("columns");   // the width it was recorded at
    QTest::addColumn<QString>("shows"); // what the reference shows: the recording is what it claims
    for (const int columns : {40, 80}) {
        // bash: a command typed past the width; Left x40 (back across the
        // wrap), "XYZ ", Ctrl+A, Right x5, "0", Ctrl+E, Backspace x3, Return.
        QTest::addRow("command past the width, edited, %d", columns)
            << QStringLiteral("wrapped-edit-%1.bin").arg(columns) << columns
            << "0the quick brown fox jumps over the lazy";
        // "echo 漢字ab", Left x3, "X", Return.
        QTest::addRow("wide characters edited, %d", columns)
            << QStringLiteral("wide-edit-%1.bin").arg(columns) << columns << QString::fromUtf8("\n\xe6\xbc\xa2X\xe5\xad\x97" "ab\n");
        // "echo café ok" with é as e and a combining accent, Left x3,
        // Backspace, "e", Return.
        QTest::addRow("decomposed character rubbed out, %d", columns)
            << QStringLiteral("combining-edit-%1.bin").arg(columns) << columns << "\ncafe ok\n";
        // printf with ESC[20G, a progress line of ESC[1G ESC[2K, and ESC[2X.
        QTest::addRow("cursor to a column, %d", columns)
            << QStringLiteral("columns-%1.bin").arg(columns) << columns
            << "\nname               value\nProgress 100%\nab  ef\n";
    }
}

// What bash drew while a line was edited shows as a reference terminal
// shows it, however the output is cut: whole, in two at every byte, byte by
// byte.
void TerminalTest::judgedByAReferenceTerminal()
{
    QFETCH(QString, file);
    QFETCH(int, columns);
    QFETCH(QString, shows);
    const QByteArray bytes = fixture(file);
    QVERIFY2(!bytes.isEmpty(), qPrintable(file));
    const QStringList expected = referenceScreen(bytes, columns);
    QVERIFY2(expected.join(QLatin1Char('\n')).contains(shows), qPrintable(expected.join(QLatin1Char('\n'))));

    QCOMPARE(shownRows({bytes}, columns, 24), expected);
    for (qsizetype at = 1; at < bytes.size(); ++at) {
        const QStringList shown = shownRows({bytes.left(at), bytes.mid(at)}, columns, 24);
        if (shown != expected)
            QFAIL(qPrintable(QStringLiteral("cut at byte %1:\n%2").arg(QString::number(at), shown.join(QLatin1Char('\n')))));
    }
    for (const qsizetype size : {bytes.size(), qsizetype(1)}) {
        TerminalWidget terminal;
        terminal.frameMs = 0;
        terminal.setScreenSize(columns, 24);
        for (const QByteArray& chunk : cut(bytes, size))
            terminal.processOutput(chunk);
        QCOMPARE(screenRows(screenText(terminal)), expected);
    }
}

void TerminalTest::randomStreamsShowTheSameInAnyChunks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Pieces of what programs write, good and bad, cut anywhere by the mix:
    // whole, characters and sequences are read in bulk, cut, a byte at a
    // time.
    const QList<QByteArray> pieces{
        "word", "other text ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x94\x91", "\xe9", "\xc3", "\xe2\x82",
        "\r", "\n", "\r\n", "\b", "\t", QByteArray(1, '\0'), "\x07", "\x1b", "\x1b[K", "\x1b[1K", "\x1b[2K",
        "\x1b[3D", "\x1b[D", "\x1b[2C", "\x1b[2@", "\x1b[P", "\x1b[3P", "\x1b[31m", "\x1b[0m", "\x1b[1;44m",
        "\x1b[m", "\x1b[>4;1m", "\x1b]0;title\x07", "\x1b]2;t\x1b\\", "\x1bP1$r0m\x1b\\", "\x1b#8", "\x1b%G",
        "\x1b(B", "\x1b[?2004h", "\x1b[12;40H", "\x18", "\x1b[", ";", "5", "\xe6\xbc\xa2", "\xcc\x81",
        "\xef\xbc\xa1", "\x1b[1;2:3m", "\x1b[3\x08m", "\x1b[?2004l"};
    QRandomGenerator random(20260611);
    for (int row = 0; row < 40; ++row) {
        QByteArray bytes;
        const int count = 20 + int(random.bounded(40));
        for (int i = 0; i < count; ++i)
            bytes += pieces.at(int(random.bounded(int(pieces.size()))));
        QTest::addRow("stream %d", row) << bytes;
    }
}

// Cut into chunks of any size from 1 to 64, a stream shows as it does whole.
void TerminalTest::randomStreamsShowTheSameInAnyChunks()
{
    QFETCH(QByteArray, bytes);
    const QStringList whole = runsAfter({bytes});
    for (qsizetype size = 1; size <= 64; ++size) {
        const QStringList chunked = runsAfter(cut(bytes, size));
        if (chunked != whole)
            QFAIL(qPrintable(QStringLiteral("chunks of %1: %2\nwhole: %3")
                                 .arg(QString::number(size), chunked.join(QLatin1Char('|')), whole.join(QLatin1Char('|')))));
    }
}

// A line without breaks wraps at the terminal's width, as the program
// expects: blocks of that width, never one block that grows with every
// chunk.
void TerminalTest::longLineWrapsAtTheWidth()
{
    const QByteArray line = QByteArray(3 * 120 + 100, 'x') + "\r\n$ ";
    TerminalWidget terminal;
    for (qsizetype at = 0; at < line.size(); at += 4096)
        terminal.processOutput(line.mid(at, 4096));
    QTRY_COMPARE(viewOf(terminal)->document()->blockCount(), 5);
    QStringList lengths;
    for (QTextBlock block = viewOf(terminal)->document()->begin(); block.isValid(); block = block.next())
        lengths << QString::number(block.length() - 1);
    QCOMPARE(lengths, (QStringList{"120", "120", "120", "100", "2"}));
    QCOMPARE(screenTranscript(cut(line, 7)), screenTranscript({line}));
}

// A flood of long lines is shown a bounded part per frame; once it is over
// the view holds the latest rows, whole and in order, as the screen alone
// finished them.
void TerminalTest::floodShowsTheLatestRowsWhole()
{
    QByteArray flood;
    QRandomGenerator random(20260612);
    for (int line = 1; flood.size() < 3 * 1024 * 1024 / 2; ++line) {
        QByteArray text = "line " + QByteArray::number(line) + ":";
        const int length = 2000 + int(random.bounded(7001));
        while (text.size() < length)
            text += " " + QByteArray::number(random.bounded(100000));
        flood += text.left(length) + "\r\n";
    }
    TerminalScreen alone(TerminalWidget::availableThemes().first());
    alone.setHistoryLimit(1000000, 1000000000);
    alone.feed(flood);
    QStringList expected = alone.takeFinishedLines().text.split(QLatin1Char('\n'));
    expected.removeLast();   // after the last line break

    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    terminal.setScreenSize(120, 40);
    for (qsizetype at = 0; at < flood.size(); at += 4096) {
        terminal.processOutput(flood.mid(at, 4096));
        QCoreApplication::processEvents();
    }
    const QTextDocument* document = viewOf(terminal)->document();
    QTRY_COMPARE_WITH_TIMEOUT(document->lastBlock().previous().text(), expected.last(), 20000);
    QVERIFY(document->blockCount() <= terminal.maxBlocks);
    const QStringList shown = screenText(terminal).split(QLatin1Char('\n'));
    QCOMPARE(shown.last(), QString());
    QCOMPARE(shown.mid(0, shown.size() - 1), expected.mid(expected.size() - (shown.size() - 1)));
}

void TerminalTest::separatorsNeverSplitARow_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("rows");
    // U+2028, U+2029 and U+FDD0 in UTF-8.
    const QByteArray line("\xe2\x80\xa8");
    const QByteArray paragraph("\xe2\x80\xa9");
    const QByteArray frame("\xef\xb7\x90");
    QTest::newRow("in a finished row and in the current one")
        << "ab" + line + "cd" + paragraph + "ef|\r\nx" + paragraph + "y" + frame + "z" << 80
        << QStringList{"ab cd ef|", "x y z"};
    QTest::newRow("the current line written over: no stale row")
        << "one" + paragraph + "two\r\nstatus" + paragraph + "1\r\x1b[Kstatus 2" << 80
        << QStringList{"one two", "status 2"};
    QTest::newRow("where the row wraps") << "0123456789" + paragraph + "abc" + line << 10
                                         << QStringList{"0123456789", " abc"};
}

// A line or paragraph separator in a program's output takes its column in
// the row as the screen has it; the text document, which would end a line
// or a block there, shows it as a blank. The view's rows are the screen's,
// however the output comes in.
void TerminalTest::separatorsNeverSplitARow()
{
    QFETCH(QByteArray, output);
    QFETCH(int, columns);
    QFETCH(QStringList, rows);
    QString model = shownRows({output}, columns, 24).join(QLatin1Char('\n'));
    for (const char16_t separator : {u'\u2028', u'\u2029', u'\ufdd0'})
        model.replace(QChar(separator), QLatin1Char(' '));
    QCOMPARE(screenRows(model), rows);
    for (const qsizetype size : {output.size(), qsizetype(1)}) {
        TerminalWidget terminal;
        terminal.frameMs = 0;
        terminal.setScreenSize(columns, 24);
        for (const QByteArray& chunk : cut(output, size))
            terminal.processOutput(chunk);
        QCOMPARE(screenRows(viewRows(terminal).join(QLatin1Char('\n'))), rows);
    }
}

void TerminalTest::environment()
{
    TerminalWidget terminal;
    QCOMPARE(runToEnd(terminal, QStringLiteral("echo \"$TERM $COLORTERM\"")), 0);
    QCOMPARE(screenText(terminal), QStringLiteral("xterm-256color truecolor\n\n%1\n").arg(exitLine(0)));
    QCOMPARE(terminal.title(), QStringLiteral("sh"));
    QVERIFY(!terminal.isRunning());
}

void TerminalTest::localeFitsTheTerminal_data()
{
    QTest::addColumn<QStringList>("installed");   // locales under LOCPATH; "system": no LOCPATH
    QTest::addColumn<QStringList>("given");       // the program's own locale variables
    QTest::addColumn<QString>("lang");            // LANG in the child, "unset" for none
    QTest::addColumn<QString>("charmap");
    // This system has no en_US.UTF-8 (Debian installs none by default):
    // the child must not be given it.
    const bool hasUs = QProcess::execute(QStringLiteral("sh"),
                                         {QStringLiteral("-c"), QStringLiteral("locale -a | grep -qx en_US.utf8")})
                       == 0;
    QTest::newRow("the system as it is")
        << QStringList{"system"} << QStringList{"LANG=en_US.UTF-8"}
        << (hasUs ? "en_US.UTF-8" : "C.UTF-8") << "UTF-8";
    QTest::newRow("en_US.UTF-8 where it exists")
        << QStringList{"en_US.utf8", "C.utf8"} << QStringList{"LANG=C.UTF-8"} << "en_US.UTF-8" << "UTF-8";
    QTest::newRow("else C.UTF-8") << QStringList{"C.utf8", "de_DE.utf8"} << QStringList{"LANG=de_DE.UTF-8"}
                                  << "C.UTF-8" << "UTF-8";
    // Where the C library has C.UTF-8 built in, these two cannot happen.
    QTest::newRow("else the program's own")
        << QStringList{"de_DE.utf8"} << QStringList{"LANG=fr_FR.UTF-8", "LC_CTYPE=de_DE.UTF-8"} << "de_DE.UTF-8"
        << "UTF-8";
    QTest::newRow("overrides naming what is missing, or no UTF-8, go")
        << QStringList{"C.utf8"} << QStringList{"LC_ALL=fr_FR.UTF-8", "LC_CTYPE=C", "LC_TIME=xx_XX.UTF-8"}
        << "C.UTF-8" << "UTF-8";
    QTest::newRow("none at all: no LANG rather than a missing one")
        << QStringList{} << QStringList{"LANG=de_DE.UTF-8"} << "unset" << "ANSI_X3.4-1968";
}

// The real locale tool judges: the child's locale exists (the C library
// loads it without a word) and is UTF-8.
void TerminalTest::localeFitsTheTerminal()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, given);
    QFETCH(QString, lang);
    QFETCH(QString, charmap);
    const QString system = QStringLiteral("/usr/lib/locale/C.utf8");
    if (!QFileInfo::exists(system))
        QSKIP("no compiled C.utf8 to copy");
    QTemporaryDir localeDir;
    if (!installed.contains(QStringLiteral("system")) && !installed.contains(QStringLiteral("C.utf8"))) {
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LOCPATH"), localeDir.path());
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        probe.setProcessEnvironment(environment);
        probe.start(QStringLiteral("locale"), {QStringLiteral("charmap")});
        QVERIFY(probe.waitForFinished(20000));
        if (probe.readAllStandardOutput().trimmed() == "UTF-8")
            QSKIP("C.UTF-8 is built into this C library");
    }
    for (const QString& name : installed) {
        if (name != QLatin1String("system"))
            QVERIFY(copyLocale(system, localeDir.filePath(name)));
    }
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const char* name : {"LOCPATH", "LANG", "LC_ALL", "LC_CTYPE", "LC_TIME"}) {
        scoped.push_back(std::make_unique<ScopedEnv>(name, QByteArray()));
        qunsetenv(name);
    }
    if (installed != QStringList{"system"})
        qputenv("LOCPATH", localeDir.path().toUtf8());
    for (const QString& setting : given)
        qputenv(setting.section(QLatin1Char('='), 0, 0).toUtf8(), setting.section(QLatin1Char('='), 1).toUtf8());

    TerminalWidget terminal;
    QCOMPARE(runToEnd(terminal, QStringLiteral("echo \"LANG=${LANG-unset} LC_ALL=${LC_ALL-unset} "
                                               "LC_CTYPE=${LC_CTYPE-unset} LC_TIME=${LC_TIME-unset}\"; "
                                               "locale charmap; locale 2>&1 >/dev/null; echo END")),
             0);
    const QString expectedCtype = given.contains(QStringLiteral("LC_CTYPE=de_DE.UTF-8")) ? "de_DE.UTF-8" : "unset";
    QCOMPARE(screenText(terminal),
             QStringLiteral("LANG=%1 LC_ALL=unset LC_CTYPE=%2 LC_TIME=unset\n%3\nEND\n\n%4\n")
                 .arg(lang, expectedCtype, charmap, exitLine(0)));
}

// A shell in a locale it does not have reads the bytes of "ö" and "漢" as
// other keys (Meta and a letter) and runs something else.
void TerminalTest::typedUtf8ReachesBashWhole()
{
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(terminal.startProcess(QStringLiteral("sh"),
                                  {QStringLiteral("-c"), QStringLiteral("PS1='$ ' exec bash --norc --noprofile")}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("$ ")), 20000);
    const QString typed = QString::fromUtf8("echo Gr\xc3\xb6\xc3\x9f" "e \xe6\xbc\xa2\xe5\xad\x97");
    typeInto(viewOf(terminal), typed);
    QTest::keyClick(viewOf(terminal), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).split(QLatin1Char('\n')).count(QStringLiteral("$ ") + typed) == 1
                                 && screenText(terminal).endsWith(QLatin1String("$ ")),
                             20000);
    QStringList lines = screenText(terminal).split(QLatin1Char('\n'));
    const qsizetype command = lines.indexOf(QStringLiteral("$ ") + typed);
    QCOMPARE(lines.value(command + 1), QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e \xe6\xbc\xa2\xe5\xad\x97"));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY(finished.wait(20000));
}

void TerminalTest::exitCodes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("title");
    QTest::newRow("0 in green") << "/bin/sh" << QStringList{"-c", "exit 0"} << 0 << "#22c55e" << "sh";
    QTest::newRow("3 in red") << "sh" << QStringList{"-c", "exit 3"} << 3 << "#dc2626" << "sh";
    QTest::newRow("killed") << "sh" << QStringList{"-c", "kill -9 $$"} << -1 << "#dc2626" << "sh";
    QTest::newRow("no such program")
        << "ot-no-such-program" << QStringList{} << 127 << "#dc2626" << "ot-no-such-program";
}

void TerminalTest::exitCodes()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, colour);
    QFETCH(QString, title);
    TerminalWidget terminal;
    QSignalSpy started(&terminal, &TerminalWidget::processStarted);
    QSignalSpy titles(&terminal, &TerminalWidget::titleChanged);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(terminal.startProcess(program, arguments));
    QCOMPARE(started.size(), 1);
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.first().first().toString(), title);
    QVERIFY(terminal.isRunning());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toInt(), code);
    QVERIFY2(screenText(terminal).endsWith(QLatin1Char('\n') + exitLine(code) + QLatin1Char('\n')),
             qPrintable(screenText(terminal)));
    QCOMPARE(exitLineColour(terminal), colour);
    // One end, however the notifier fires afterwards.
    terminal.onReadyRead();
    terminal.onProcessFinished();
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

// The terminal hangs up a moment before the child has exited: a single look
// for its status used to miss it and show 0.
void TerminalTest::exitCodeIsNeverLostToTheRace()
{
    TerminalWidget terminal;
    for (int run = 0; run < 200; ++run) {
        const int code = runToEnd(terminal, QStringLiteral("exit 3"));
        if (code != 3)
            QFAIL(qPrintable(QStringLiteral("run %1 reported %2").arg(QString::number(run), QString::number(code))));
    }
    QCOMPARE(screenText(terminal).count(exitLine(3)), 200);
}

void TerminalTest::secondStartWhileRunningIsRefused()
{
    TerminalWidget terminal;
    QSignalSpy started(&terminal, &TerminalWidget::processStarted);
    QVERIFY(terminal.startProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("read x; echo got $x")}));
    QVERIFY(!terminal.startProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo second")}));
    QVERIFY(!terminal.startSsh(QStringLiteral("h"), QStringLiteral("u"), 22, QString()));
    QCOMPARE(started.size(), 1);
    QCOMPARE(terminal.title(), QStringLiteral("sh"));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QString::fromUtf8("caf\xc3\xa9\r"));
    QVERIFY(finished.wait(20000));
    QVERIFY2(screenText(terminal).contains(QString::fromUtf8("got caf\xc3\xa9")), qPrintable(screenText(terminal)));
    QVERIFY(!screenText(terminal).contains(QLatin1String("second")));
    // Text for a session that has ended goes nowhere.
    terminal.sendText(QStringLiteral("ignored\r"));
}

void TerminalTest::windowSizeFollowsTheView()
{
    TerminalWidget terminal;
    QVERIFY(terminal.startProcess(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("stty size; read x; stty size; read x; stty size; printf '%0300d\\n' 0; read x")}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("40 120")), 20000);
    // A hidden view's size is makeshift: the program hears of none until it shows.
    terminal.resize(640, 330);
    terminal.sendText(QStringLiteral("\r"));
    QTRY_COMPARE_WITH_TIMEOUT(screenText(terminal).count(QLatin1String("40 120")), 2, 20000);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    const QFontMetrics metrics(viewOf(terminal)->font());
    const QSize viewport = viewOf(terminal)->viewport()->size();
    const QString size = QStringLiteral("%1 %2").arg(QString::number(viewport.height() / metrics.height()),
                                                            QString::number(viewport.width() / metrics.averageCharWidth()));
    QVERIFY(size != QLatin1String("40 120"));
    terminal.sendText(QStringLiteral("\r"));
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).contains(QLatin1Char('\n') + size + QLatin1Char('\n')),
                              qPrintable(size + QLatin1Char('|') + screenText(terminal)), 20000);
    // Lines wrap where the program was told they do.
    const int columns = viewport.width() / metrics.averageCharWidth();
    QStringList rows;
    for (int left = 300; left > 0; left -= columns)
        rows << QString(std::min(left, columns), QLatin1Char('0'));
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).contains(size + QLatin1Char('\n') + rows.join(QLatin1Char('\n'))),
                              qPrintable(screenText(terminal)), 20000);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("\r"));
    QVERIFY(finished.wait(20000));
}

void TerminalTest::keysReachTheProgram()
{
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(startRawReader(terminal, 20));
    QPlainTextEdit* view = viewOf(terminal);
    QTest::keyClick(view, Qt::Key_Escape, Qt::ShiftModifier | Qt::AltModifier);  // 1b
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);                         // 03
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);     // 01
    QKeyEvent digit(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier, QStringLiteral("1"));
    digit.setAccepted(false);
    QApplication::sendEvent(view, &digit);                                         // nothing
    QVERIFY(digit.isAccepted());
    QTest::keyClick(view, Qt::Key_Left);                                           // 1b 5b 44
    QTest::keyClick(view, Qt::Key_PageDown, Qt::ControlModifier);                  // 1b 5b 36 7e
    QTest::keyClick(view, Qt::Key_Backspace);                                      // 7f
    QTest::keyClick(view, Qt::Key_Enter, Qt::KeypadModifier);                      // 0d
    QTest::keyClick(view, Qt::Key_Tab);                                            // 09
    QTest::keyClick(view, Qt::Key_F1);                                             // nothing
    QTest::keyClicks(view, QStringLiteral("aZ"));                                  // 61 5a
    QKeyEvent accented(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xc3\xa9"));
    QApplication::sendEvent(view, &accented);                                      // c3 a9
    QKeyEvent euro(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xe2\x82\xac"));
    QApplication::sendEvent(view, &euro);                                          // e2 82 ac
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    // od writes sixteen bytes a line; the view itself inserted nothing.
    const QStringList lines = screenText(terminal).split(QLatin1Char('\n'));
    const qsizetype ready = lines.indexOf(QStringLiteral("READY"));
    QVERIFY2(ready >= 0, qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(ready + 1, 2),
             (QStringList{" 1b 03 01 1b 5b 44 1b 5b 36 7e 7f 0d 09 61 5a c3", " a9 e2 82 ac"}));
}

// What an input method commits (a character made with a dead key, by
// compose, by an input method of another script) is typed: it goes to the
// program in order with the keys around it, and the view inserts none of
// it. Text still being composed shows at the cursor and goes nowhere until
// it is committed; the input method is told where the cursor is, and is
// offered none of the view's text to work on. Without a program the view
// takes a commit as any editor does.
void TerminalTest::inputMethodCommitsAreTyped()
{
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(terminal.startProcess(QStringLiteral("sh"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("stty raw -echo; printf 'READY\\r\\n> '; od -An -tx1 -N 8")}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("READY\n> ")), 20000);
    QPlainTextEdit* view = viewOf(terminal);

    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText
                                 | Qt::ImCurrentSelection);
    QApplication::sendEvent(view, &query);
    QVERIFY(query.value(Qt::ImEnabled).toBool());
    QCOMPARE(query.value(Qt::ImSurroundingText).toString(), QString());
    QCOMPARE(query.value(Qt::ImCurrentSelection).toString(), QString());
    // The rectangle marks the place after "> ".
    const QRect cursor = query.value(Qt::ImCursorRectangle).toRect();
    const QTextCursor hit = view->cursorForPosition(cursor.center() - view->viewport()->pos());
    QCOMPARE(hit.block().text(), QStringLiteral("> "));
    QCOMPARE(hit.positionInBlock(), 2);

    QTest::keyClicks(view, QStringLiteral("a"));
    composeText(view, QString::fromUtf8("\xc2\xb4"));
    const QLabel* composing = view->viewport()->findChild<QLabel*>();
    QVERIFY(composing && composing->isVisible());
    QCOMPARE(composing->text(), QString::fromUtf8("\xc2\xb4"));
    commitText(view, QString::fromUtf8("\xc3\xa9"));
    QVERIFY(!composing->isVisible());
    QTest::keyClicks(view, QStringLiteral("b"));
    composeText(view, QStringLiteral("^"));
    commitText(view, QStringLiteral("^"));
    QTest::keyClicks(view, QStringLiteral("c"));
    commitText(view, QStringLiteral("'"));
    QTest::keyClick(view, Qt::Key_Return);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    const QString text = screenText(terminal);
    QVERIFY2(text.startsWith(QLatin1String("READY\n>  61 c3 a9 62 5e 63 27 0d\n")), qPrintable(text));
    for (const QString& typed : {QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("\xc2\xb4"), QStringLiteral("^"),
                                 QStringLiteral("'")})
        QVERIFY2(!text.contains(typed), qPrintable(text));

    commitText(view, QString::fromUtf8("\xc3\xa9"));
    QVERIFY(screenText(terminal).endsWith(QString::fromUtf8("\xc3\xa9")));
}

// Text being composed near the end of a row shows inside the view, moved
// left as far as it must; wider than the view, it is cut to the view.
void TerminalTest::textBeingComposedStaysInsideTheView()
{
    TerminalWidget terminal;
    terminal.frameMs = 0;   // output shows as it comes
    terminal.resize(500, 300);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(startRawReader(terminal, 1));
    QPlainTextEdit* view = viewOf(terminal);
    QWidget* viewport = view->viewport();
    // The program's cursor three columns before the end of the row.
    const int columns = viewport->width() / QFontMetrics(view->font()).averageCharWidth();
    terminal.processOutput(QByteArray(columns - 3, 'x'));
    for (const QString& text : {QString::fromUtf8("\xe3\x81\x8b\xe3\x82\x93\xe3\x81\x98 kanji text"),
                                QString(3 * columns, QLatin1Char('w'))}) {
        composeText(view, text);
        const QLabel* composing = viewport->findChild<QLabel*>();
        QVERIFY(composing && composing->isVisible());
        QCOMPARE(composing->text(), text);
        QVERIFY2(viewport->rect().contains(composing->geometry()),
                 qPrintable(QStringLiteral("%1 columns; shown at %2,%3 %4 wide in %5")
                                .arg(QString::number(columns), QString::number(composing->x()),
                                     QString::number(composing->y()), QString::number(composing->width()),
                                     QString::number(viewport->width()))));
        if (composing->sizeHint().width() <= viewport->width())
            QCOMPARE(composing->width(), composing->sizeHint().width());
    }
    composeText(view, QString());
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("q"));
    QVERIFY(finished.wait(20000));
}

void TerminalTest::deadKeysReachBash_data()
{
    QTest::addColumn<QString>("layout");    // empty: the test sends the input method's events
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QStringList>("keys");  // pressed on that layout, by their key symbols
    QTest::addColumn<QString>("file");
    QTest::newRow("input method commits") << "" << "" << QStringList{} << "my file.txt";
    // The apostrophe is a dead key: apostrophe and space type it.
    QTest::newRow("US International layout, under Xvfb")
        << "us" << "intl"
        << QStringList{"t", "o", "u", "c", "h", "space", "dead_acute", "space", "m", "y", "space", "f", "i", "l",
                       "e", "period", "t", "x", "t", "dead_acute", "space", "Return"}
        << "my file.txt";
    QTest::newRow("German layout, under Xvfb")
        << "de" << ""
        << QStringList{"t", "o", "u", "c", "h", "space", "apostrophe", "dead_circumflex", "space", "dead_acute", "e",
                       "apostrophe", "Return"}
        << QString::fromUtf8("^\xc3\xa9");
}

// A quote or an accent typed with a dead key arrives as the input method's
// commit, not as a key press: it reaches the shell, and touch with a quoted
// name makes that one file (once it made two, named by the words).
void TerminalTest::deadKeysReachBash()
{
    QFETCH(QString, layout);
    QFETCH(QString, variant);
    QFETCH(QStringList, keys);
    QFETCH(QString, file);
    if (!layout.isEmpty() && !XvfbSession::isChild()) {
        bool skipped = false;
        const QString failure = runRowOnXvfb(layout, variant, &skipped);
        if (skipped)
            QSKIP(qPrintable(failure));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QTemporaryDir dir;
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    terminal.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&terminal));
    QPlainTextEdit* view = viewOf(terminal);
    QTRY_VERIFY(view->hasFocus());
    QVERIFY(startShellIn(terminal, dir));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("$ ")), 20000);
    if (keys.isEmpty()) {
        typeInto(view, QStringLiteral("touch "));
        commitText(view, QStringLiteral("'"));
        typeInto(view, QStringLiteral("my file.txt"));
        commitText(view, QStringLiteral("'"));
        QTest::keyClick(view, Qt::Key_Return);
    } else {
        QString error;
        QVERIFY2(XvfbSession::xdotool(QStringList{"key", "--delay", "30"} + keys, &error), qPrintable(error));
    }
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("'\n$ ")), qPrintable(screenText(terminal)),
                              20000);
    QVERIFY2(screenText(terminal).contains(QStringLiteral("$ touch '%1'\n").arg(file)), qPrintable(screenText(terminal)));
    QCOMPARE(filesIn(dir), QStringList{file});
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY(finished.wait(20000));
}

// While a program runs, the view's menu offers nothing that would change
// its text (the program's output): Cut, Delete, Undo and Redo are gone, and
// Paste goes to the program. Once the program has ended it is an ordinary
// editor's menu again.
void TerminalTest::contextMenuLeavesTheOutputAlone()
{
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(startRawReader(terminal, 5));
    QPlainTextEdit* view = viewOf(terminal);
    view->selectAll();   // an editor would offer to cut it
    QApplication::clipboard()->setText(QStringLiteral("menu\n"));
    const auto entries = [](const QMenu* menu) {
        QStringList names;
        for (const QAction* action : menu->actions()) {
            if (action->isVisible() && !action->isSeparator())
                names << action->objectName();
        }
        return names;
    };
    QMenu* menu = openContextMenu(view);
    QVERIFY(menu);
    QCOMPARE(entries(menu), (QStringList{"edit-copy", "edit-paste", "select-all"}));
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste"))
            action->trigger();
    }
    menu->close();
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    QVERIFY2(screenText(terminal).startsWith(QLatin1String("READY\n 6d 65 6e 75 0d")), qPrintable(screenText(terminal)));

    menu = openContextMenu(view);
    QVERIFY(menu);
    const QStringList editor = entries(menu);
    QVERIFY2(editor.contains(QLatin1String("edit-cut")) && editor.contains(QLatin1String("edit-paste")),
             qPrintable(editor.join(QLatin1Char(' '))));
    menu->close();
}

// While a program runs, the menu names the keys that do its entries in
// this view, none that goes to the program: Copy's key copies the
// selection and sends the program nothing (Ctrl+C would have interrupted
// it), Paste's key pastes, and Select All names none (Ctrl+A is the
// program's).
void TerminalTest::contextMenuNamesTheViewsOwnKeys()
{
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(startRawReader(terminal, 2));
    QPlainTextEdit* view = viewOf(terminal);
    QTextCursor selection(view->document()->firstBlock());
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(selection);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    QMenu* menu = openContextMenu(view);
    QVERIFY(menu);
    QMap<QString, QString> keys;
    for (const QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator())
            keys.insert(action->objectName(), action->text().section(QLatin1Char('\t'), 1));
    }
    menu->close();
    QCOMPARE(keys, (QMap<QString, QString>{{"edit-copy", "Ctrl+Shift+C"},
                                           {"edit-paste", "Ctrl+Shift+V"},
                                           {"select-all", ""}}));
    QTest::keySequence(view, QKeySequence::fromString(keys.value("edit-copy"), QKeySequence::NativeText));
    QCOMPARE(clipboard->text(), QStringLiteral("READY"));
    clipboard->setText(QStringLiteral("p"));
    QTest::keySequence(view, QKeySequence::fromString(keys.value("edit-paste"), QKeySequence::NativeText));
    QTest::keyClicks(view, QStringLiteral("x"));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    // Only the paste and the key typed after it reached the program.
    QVERIFY2(screenText(terminal).startsWith(QLatin1String("READY\n 70 78\n")), qPrintable(screenText(terminal)));
}

void TerminalTest::mouseOnTheView_data()
{
    QTest::addColumn<bool>("drag");   // else a middle click
    QTest::newRow("the view's own selection dragged a little, under Xvfb") << true;
    QTest::newRow("a middle click pastes the selection, under Xvfb") << false;
}

// With a real mouse on a real X server, while sh runs: a press inside the
// selected output line "touch DRAGGED" that moves a little before the
// release (a slip when starting a new selection) moves no text and sends
// nothing to the program (once the line was run and left the view); a
// middle click pastes the selection to the program, as in a terminal.
void TerminalTest::mouseOnTheView()
{
    QFETCH(bool, drag);
    if (!XvfbSession::isChild()) {
        bool skipped = false;
        const QString failure = runRowOnXvfb(QStringLiteral("us"), QString(), &skipped);
        if (skipped)
            QSKIP(qPrintable(failure));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        return;
    }
    QTemporaryDir dir;
    TerminalWidget terminal;
    terminal.resize(800, 400);
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    terminal.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&terminal));
    QVERIFY(startShellIn(terminal, dir, QStringLiteral("sh -i")));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("$ ")), 20000);
    terminal.sendText(QStringLiteral("echo touch DRAGGED\r"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("\ntouch DRAGGED\n$ ")), 20000);
    QPlainTextEdit* view = viewOf(terminal);
    const QTextBlock line = view->document()->lastBlock().previous();
    QCOMPARE(line.text(), QStringLiteral("touch DRAGGED"));
    // The row and its line break, as a triple click takes it.
    QTextCursor selection(line);
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    selection.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    view->setTextCursor(selection);
    QTextCursor inside(line);
    inside.setPosition(line.position() + 3);
    const QPoint at = view->viewport()->mapToGlobal(view->cursorRect(inside).center());
    const QStringList x{QString::number(at.x()), QString::number(at.y())};
    QStringList rows = viewRows(terminal);
    EventKinds viewport(view->viewport());
    QString error;
    if (drag) {
        QVERIFY2(XvfbSession::xdotool(QStringList{"mousemove"} + x
                                          + QStringList{"mousedown", "1", "sleep", "0.3", "mousemove_relative", "--",
                                                        "6", "0", "sleep", "0.3", "mousemove_relative", "--", "6",
                                                        "0", "sleep", "0.5", "mousemove_relative", "--", "2", "1",
                                                        "sleep", "0.5", "mousemove_relative", "--", "1", "0",
                                                        "sleep", "0.5", "mouseup", "1"},
                                      &error),
                 qPrintable(error));
        QTRY_VERIFY(viewport.seen.contains(QEvent::MouseButtonRelease) || viewport.seen.contains(QEvent::Drop));
    } else {
        QApplication::clipboard()->setText(QStringLiteral("echo MIDDLE\n"), QClipboard::Selection);
        QVERIFY2(XvfbSession::xdotool(QStringList{"mousemove"} + x + QStringList{"click", "2"}, &error),
                 qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("\nMIDDLE\n$ ")), 20000);
        rows.removeLast();
        rows << QStringLiteral("$ echo MIDDLE") << QStringLiteral("MIDDLE") << QStringLiteral("$ ");
    }
    // The next command starts on an empty command line.
    terminal.sendText(QStringLiteral("echo ALIVE\r"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("\nALIVE\n$ ")), 20000);
    rows.removeLast();
    rows << QStringLiteral("$ echo ALIVE") << QStringLiteral("ALIVE") << QStringLiteral("$ ");
    QCOMPARE(viewRows(terminal), rows);
    QCOMPARE(filesIn(dir), QStringList());
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY(finished.wait(20000));
}

void TerminalTest::destroyingARunningTerminalEndsItsChild()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("terminated"));
    auto terminal = std::make_unique<TerminalWidget>();
    // Hang-ups are ignored, so only SIGTERM can end it.
    QVERIFY(terminal->startProcess(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("trap '' HUP; trap 'echo term > \"$0\"; exit 0' TERM; echo READY; "
                        "while :; do sleep 0.1; done"),
         marker}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(*terminal).contains(QLatin1String("READY")), 20000);
    terminal.reset();
    QTRY_VERIFY_WITH_TIMEOUT(readFile(marker) == "term\n", 20000);
}

// A SIGTERM that reaches a child before it has started its program ends it:
// the parent's handlers never run there. A tab closed at once does this.
void TerminalTest::earlySigtermNeverRunsTheParentsHandler()
{
    QVERIFY(::pipe2(earlySignalPipe, O_CLOEXEC | O_NONBLOCK) == 0);
    struct sigaction handler {};
    struct sigaction previous {};
    handler.sa_handler = markEarlySignal;
    ::sigemptyset(&handler.sa_mask);
    QVERIFY(::sigaction(SIGTERM, &handler, &previous) == 0);
    // A failed check must not leave the test program with this handler.
    const auto restore = qScopeGuard([&previous] {
        ::sigaction(SIGTERM, &previous, nullptr);
        ::close(earlySignalPipe[0]);
        ::close(earlySignalPipe[1]);
    });
    for (int run = 0; run < 200; ++run) {
        TerminalWidget terminal;
        QVERIFY(terminal.startProcess(QStringLiteral("sleep"), {QStringLiteral("30")}));
        // The destructor sends SIGTERM at once.
    }
    QTRY_VERIFY_WITH_TIMEOUT(childProcesses().isEmpty(), 20000);
    char mark = 0;
    const ssize_t marks = ::read(earlySignalPipe[0], &mark, 1);
    QCOMPARE(marks, ssize_t(-1));   // nothing written: the handler never ran
}

// The session is the child's: a job it left behind that still holds the
// terminal open does not keep it going, nor keeps keys going to the terminal.

void TerminalTest::sessionEndsWithTheChildNotTheTerminal()
{
    TerminalWidget terminal;
    QVERIFY(terminal.startProcess(QStringLiteral("sh"),
                                  {QStringLiteral("-c"), QStringLiteral("PS1='$ ' exec bash --norc --noprofile")}));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("sleep 60 & echo \"job $!\"; exit 4\r"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toInt(), 4);
    QVERIFY(!terminal.isRunning());
    QVERIFY2(screenText(terminal).endsWith(QLatin1Char('\n') + exitLine(4) + QLatin1Char('\n')),
             qPrintable(screenText(terminal)));
    const QRegularExpression job(QStringLiteral("\njob (\\d+)\n"));
    const QRegularExpressionMatch match = job.match(screenText(terminal));
    QVERIFY2(match.hasMatch(), qPrintable(screenText(terminal)));
    const pid_t sleeper = match.captured(1).toInt();
    const auto stop = qScopeGuard([sleeper] { ::kill(sleeper, SIGKILL); });
    QCOMPARE(::kill(sleeper, 0), 0);   // it still holds the terminal
    // Keys now go to the view, not the terminal.
    QTest::keyClicks(viewOf(terminal), QStringLiteral("x"));
    QVERIFY(screenText(terminal).endsWith(QLatin1String("\nx")));
}

// Paste, from the view's menu entry or Ctrl+Shift+V, reaches the program as
// typed text; Ctrl+V alone stays the program's key. Text dropped from
// another program is a paste too, taken as a copy: the program it came from
// keeps it.
void TerminalTest::pasteReachesTheProgram()
{
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(terminal.startProcess(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("echo READY; read a; read b; read c; echo \"got:$a|$b|$c\"")}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("READY")), 20000);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QString::fromUtf8("first line\n"));
    QTest::keyClick(viewOf(terminal), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    clipboard->setText(QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac\r\n"));
    viewOf(terminal)->paste();   // what the view's own Paste entry does
    QMimeData dragged;
    dragged.setText(QStringLiteral("dropped\n"));
    QWidget* viewport = viewOf(terminal)->viewport();
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    QVERIFY2(screenText(terminal).contains(QString::fromUtf8("got:first line|caf\xc3\xa9 \xe2\x82\xac|dropped")),
             qPrintable(screenText(terminal)));
}

// bash asks for pasted text to come marked: a multi-line paste then waits
// for Return, as text copied from a web page must. Shift+Insert pastes.
void TerminalTest::pasteIntoBashRunsNothingBeforeReturn()
{
    QTemporaryDir dir;
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(terminal.startProcess(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && PS1='$ ' exec bash --norc --noprofile"),
         QStringLiteral("sh"), dir.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("$ ")), 20000);
    QApplication::clipboard()->setText(QStringLiteral("touch A\ntouch B"));
    QTest::keyClick(viewOf(terminal), Qt::Key_Insert, Qt::ShiftModifier);
    // bash shows the whole paste once it has read it; had it run the first
    // line on its own, that command would have finished before.
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("touch B")), 20000);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("A"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("B"))));
    QTest::keyClick(viewOf(terminal), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(QStringLiteral("A")))
                                 && QFileInfo::exists(dir.filePath(QStringLiteral("B"))),
                             20000);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY(finished.wait(20000));
}

// A paste carries text: every control character but tab and the line
// breaks is left out, in either mode. Within the marks an ESC could end the
// paste and let what follows run as typed; without them the others would
// reach the program as the keys that send them. Without the marks, nothing
// is added.
void TerminalTest::pasteCarriesOnlyText()
{
    TerminalWidget terminal;
    QVERIFY(terminal.startProcess(QStringLiteral("sh"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("stty raw -echo; echo READY; od -An -tx1 -N 6; "
                                                  "printf '\\033[?2004h'; echo MARKED; od -An -tx1 -N 21")}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("READY")), 20000);
    QString controls;
    for (char16_t u = 0; u < 0x20; ++u) {
        if (u != u'\t' && u != u'\n' && u != u'\r')
            controls += QChar(u);
    }
    controls += QChar(0x7F);
    terminal.pasteText(QStringLiteral("a\t") + controls + QStringLiteral("b\nc\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("MARKED")), 20000);
    terminal.pasteText(QStringLiteral("a\x1b[201~") + controls + QStringLiteral("b\nc"));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY2(finished.wait(20000), qPrintable(screenText(terminal)));
    const QStringList lines = screenText(terminal).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral(" 61 09 62 0d 63 0d")), qPrintable(lines.join(QLatin1Char('|'))));
    const qsizetype marked = lines.indexOf(QStringLiteral("MARKED"));
    QCOMPARE(lines.mid(marked + 1, 2),
             (QStringList{" 1b 5b 32 30 30 7e 61 5b 32 30 31 7e 62 0d 63 1b", " 5b 32 30 31 7e"}));
}

void TerminalTest::controlCharacterInAPasteRunsNothing_data()
{
    QTest::addColumn<bool>("overSsh");
    QTest::addColumn<QString>("control");
    const QString interrupt(QChar(0x03));
    const QString suspend(QChar(0x1A));
    const QString quit(QChar(0x1C));
    QTest::newRow("interrupt, bash on this terminal") << false << interrupt;
    QTest::newRow("suspend, bash on this terminal") << false << suspend;
    QTest::newRow("quit, bash on this terminal") << false << quit;
    QTest::newRow("interrupt, bash over ssh") << true << interrupt;
    QTest::newRow("suspend, bash over ssh") << true << suspend;
    QTest::newRow("quit, bash over ssh") << true << quit;
}

// Text copied from a web page may hide a control character. In a paste
// into bash the interrupt, suspend or quit character would make a signal
// (here, or behind ssh on the far terminal), and the kernel would discard
// what bash had not read yet, the paste's opening mark with it: the lines
// after it would run at once, as typed. Pasted with Ctrl+Shift+V into an
// empty folder: nothing runs before Return, and Return runs the command
// lines the screen showed.
void TerminalTest::controlCharacterInAPasteRunsNothing()
{
    QFETCH(bool, overSsh);
    QFETCH(QString, control);
    QTemporaryDir dir;
    TerminalWidget terminal;
    terminal.resize(1000, 500);   // no line of the paste wraps
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    const BashSession session = startBashIn(terminal, dir, overSsh);
    QVERIFY2(session.error.isEmpty(), qPrintable(session.error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("$ ")), qPrintable(screenText(terminal)),
                              30000);
    const qsizetype prompt = screenText(terminal).size() - 2;
    QApplication::clipboard()->setText(QStringLiteral("touch A\ntouch B") + control
                                       + QStringLiteral("touch RAN-WITHOUT-RETURN\ntouch C"));
    QTest::keyClick(viewOf(terminal), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // bash shows the paste once it has read it all, and waits; a line run on
    // its own would have run before bash read on.
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("touch C"))
                                  && terminal.pendingBytes() == 0 && shellIn(dir.path()).waits,
                              qPrintable(screenText(terminal)), 30000);
    // No command ran: bash has shown no prompt since, and made no file.
    const QString afterPrompt = screenText(terminal).mid(prompt + 2);
    QVERIFY2(!afterPrompt.contains(QLatin1String("$ ")), qPrintable(afterPrompt));
    QCOMPARE(filesIn(dir), QStringList());
    // The command lines as the screen shows them, and the files they name.
    const QStringList shown = afterPrompt.split(QLatin1Char('\n'));
    QStringList named;
    for (const QString& line : shown) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(words.value(0) == QLatin1String("touch"), qPrintable(shown.join(QLatin1Char('|'))));
        named << words.mid(1);
    }
    QCOMPARE(shown.size(), 3);
    named.sort();

    QTest::keyClick(viewOf(terminal), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("\n$ ")) && filesIn(dir).size() >= 3,
                              qPrintable(screenText(terminal)), 30000);
    QCOMPARE(filesIn(dir), named);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY2(finished.wait(30000), qPrintable(screenText(terminal).right(300)));
}

void TerminalTest::typedKeysFollowAWaitingPaste_data()
{
    QTest::addColumn<bool>("marked");
    QTest::addColumn<int>("signalKey");     // with Ctrl; 0 for none
    QTest::addColumn<QString>("settings");  // stty settings beside raw -echo
    QTest::addColumn<bool>("goesAhead");
    QTest::addColumn<bool>("closedAfter");  // a second closing mark after the signal character
    QTest::newRow("plain paste, keys") << false << 0 << "" << false << false;
    QTest::newRow("marked paste, keys") << true << 0 << "" << false << false;
    QTest::newRow("plain paste, Ctrl+C") << false << int(Qt::Key_C) << "" << true << false;
    QTest::newRow("marked paste, Ctrl+C: closed before it") << true << int(Qt::Key_C) << "" << true << false;
    // The reader may be ssh, whose far side discards the first mark.
    QTest::newRow("marked paste, Ctrl+Z: closed before and after it")
        << true << int(Qt::Key_Z) << "" << true << true;
    QTest::newRow("marked paste, Ctrl+Z where it is no signal: a key in order")
        << true << int(Qt::Key_Z) << "susp undef" << false << false;
    QTest::newRow("marked paste, Ctrl+G as the interrupt: closed before it")
        << true << int(Qt::Key_G) << "intr ^G" << true << false;
}

// A program that does not read leaves a paste waiting: keys typed meanwhile
// reach it after the whole paste, and only a key that sends one of the
// terminal's signal characters (as the program set them) goes ahead, ending
// the paste (and the keys behind it) between two characters, so that
// nothing of it reaches whatever reads after the interrupted program. The
// window keeps answering throughout.
void TerminalTest::typedKeysFollowAWaitingPaste()
{
    QFETCH(bool, marked);
    QFETCH(int, signalKey);
    QFETCH(QString, settings);
    QFETCH(bool, goesAhead);
    QFETCH(bool, closedAfter);
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString got = dir.filePath(QStringLiteral("got"));
    // The program reads once told to, every byte up to a Return or a "Z",
    // and keeps what it got.
    const QString script = QStringLiteral("stty raw -echo %1; ").arg(settings)
                           + (marked ? QStringLiteral("printf '\\033[?2004h'; ") : QString())
                           + QStringLiteral(R"(echo READY; while [ ! -e "$0" ]; do sleep 0.05; done
exec perl -e 'binmode STDIN; my $d = "";
while ($d !~ /[\rZ]/) { sysread(STDIN, my $b, 65536) or last; $d .= $b }
open(my $f, ">", $ARGV[0]) or die; binmode $f; print $f $d; close $f' "$1")");
    QVERIFY(terminal.startProcess(QStringLiteral("sh"), {QStringLiteral("-c"), script, go, got}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("READY")), 20000);
    // More than the terminal holds, with a two-byte character wherever the
    // terminal's last accepted byte falls but one.
    const QString text = QLatin1Char('x') + QString(200000, QChar(0xC4));
    const QByteArray content = text.toUtf8();
    Heartbeat heartbeat;
    terminal.pasteText(text);
    QVERIFY(terminal.pendingBytes() > 0);
    QTest::keyClicks(viewOf(terminal), QStringLiteral("abc"));
    if (signalKey != 0) {
        QTest::keyClick(viewOf(terminal), Qt::Key(signalKey), Qt::ControlModifier);
        QTest::keyClicks(viewOf(terminal), QStringLiteral("Z"));
    } else {
        QTest::keyClick(viewOf(terminal), Qt::Key_Return);
    }
    // Keys wait behind the paste; what goes ahead of it is short, and the
    // terminal may have room for it at once.
    if (!goesAhead)
        QVERIFY(terminal.pendingBytes() > 0);
    QVERIFY(writeFile(go, "go"));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    QVERIFY2(heartbeat.longestGapMs() < 250, qPrintable(QString::number(heartbeat.longestGapMs())));
    const QByteArray received = readFile(got);
    const QByteArray start = marked ? QByteArray("\x1b[200~") : QByteArray();
    const QByteArray end = marked ? QByteArray("\x1b[201~") : QByteArray();
    const QByteArray signalCharacter = signalKey == 0 ? QByteArray() : QByteArray(1, char(signalKey - 0x40));
    if (!goesAhead) {
        const QByteArray keys = signalKey == 0 ? QByteArray("abc\r") : "abc" + signalCharacter + "Z";
        QVERIFY2(received == start + content + end + keys,
                 qPrintable(QStringLiteral("%1 bytes, ending %2")
                                .arg(QString::number(received.size()),
                                     QString::fromLatin1(received.right(16).toHex(' ')))));
        return;
    }
    // What the terminal took of the paste, on to the end of the character it
    // was cut in, closed when marked; then the signal character (and the
    // mark again) and the key typed after it.
    const QByteArray tail = end + signalCharacter + (closedAfter ? end : QByteArray()) + "Z";
    QVERIFY2(received.startsWith(start) && received.endsWith(tail),
             qPrintable(QString::fromLatin1(received.left(8).toHex(' ') + " ... " + received.right(16).toHex(' '))));
    const QByteArray prefix = received.mid(start.size(), received.size() - start.size() - tail.size());
    QVERIFY(!prefix.isEmpty() && prefix.size() < content.size());
    QVERIFY(content.startsWith(prefix));
    QCOMPARE(prefix.size() % 2, 1);   // "x", then whole characters of two bytes
    QCOMPARE(QString::fromUtf8(prefix).toUtf8(), prefix);
}

void TerminalTest::returnTypedDuringALongPasteRunsItWhole_data()
{
    QTest::addColumn<QString>("shell");
    // bash asks for the paste marked and runs it on Return; sh runs each
    // line as it reads it.
    QTest::newRow("bash") << "bash --norc --noprofile";
    QTest::newRow("sh") << "sh";
}

// A long script pasted through the view, and Return pressed at once, while
// most of the paste still waits: the shell gets every line whole, and the
// Return after the last one, so it runs exactly the commands pasted.
void TerminalTest::returnTypedDuringALongPasteRunsItWhole()
{
    QFETCH(QString, shell);
    QTemporaryDir dir;
    TerminalWidget terminal;
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QVERIFY(terminal.startProcess(QStringLiteral("sh"),
                                  {QStringLiteral("-c"),
                                   QStringLiteral("cd \"$1\" && PS1='$ ' exec ") + shell, QStringLiteral("sh"),
                                   dir.path()}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("$ ")), 20000);
    constexpr int count = 3000;
    QString script;
    QStringList names;
    for (int i = 1; i <= count; ++i) {
        names << QStringLiteral("file-%1-complete-name.txt").arg(i, 6, 10, QLatin1Char('0'));
        script += QStringLiteral(": >") + names.constLast() + QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(script);
    viewOf(terminal)->paste();   // what the view's own Paste entry does
    QTest::keyClick(viewOf(terminal), Qt::Key_Return);
    QVERIFY(terminal.pendingBytes() > 0);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY2(finished.wait(120000), qPrintable(screenText(terminal).right(500)));
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name),
             names);
}

// A paste that would leave more waiting than the bound is refused before any
// of it is sent, and said so; one within it goes whole.
void TerminalTest::pasteBeyondTheBoundIsRefusedWhole()
{
    TerminalWidget terminal;
    terminal.maxPendingBytes = 64 * 1024;
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    QVERIFY(terminal.startProcess(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("stty raw -echo; echo READY; while [ ! -e \"$0\" ]; do sleep 0.05; done; "
                        "exec perl -e 'binmode STDIN; my $d = \"\"; "
                        "while (index($d, \"Z\") < 0) { sysread(STDIN, my $b, 65536) or last; $d .= $b } "
                        "printf \"GOT %d %d\\r\\n\", ($d =~ tr/b//), length($d)'"),
         go}));
    QTRY_VERIFY_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("READY")), 20000);
    // The terminal takes some 12 KiB at once; the rest waits, so the second
    // paste would leave well over the bound waiting.
    terminal.pasteText(QString(60 * 1024, QLatin1Char('a')));
    ModalDriver driver;
    driver.pressButton(QMessageBox::Ok);
    terminal.pasteText(QString(30 * 1024, QLatin1Char('b')));
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(driver.titles, QStringList{"Paste"});
    QVERIFY2(driver.texts.value(0).startsWith(QLatin1String("Nothing was pasted.")), qPrintable(driver.texts.value(0)));
    // Sent now, the "Z" follows what waits of the paste.
    QVERIFY(terminal.pendingBytes() > 0);
    terminal.sendText(QStringLiteral("Z"));
    QVERIFY(writeFile(go, "go"));
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(finished.wait(20000));
    QVERIFY2(screenText(terminal).contains(QStringLiteral("GOT 0 %1\n").arg(60 * 1024 + 1)),
             qPrintable(screenText(terminal).right(200)));
}

void TerminalTest::signalKeyDuringAPasteIntoBash_data()
{
    QTest::addColumn<bool>("overSsh");
    QTest::addColumn<int>("signalKey");   // with Ctrl
    QTest::newRow("Ctrl+C, bash on this terminal") << false << int(Qt::Key_C);
    QTest::newRow("Ctrl+Z, bash on this terminal") << false << int(Qt::Key_Z);
    QTest::newRow("Ctrl+C, bash over ssh") << true << int(Qt::Key_C);
    QTest::newRow("Ctrl+Z, bash over ssh") << true << int(Qt::Key_Z);
}

// A signal key pressed while a long paste is on its way into bash stops it,
// and bash is never left inside the paste. Ctrl+C: bash drops the line, and
// nothing of the paste runs. Ctrl+Z, which the shell ignores: bash ends the
// paste with what it had read of it on the command line, shown; what is
// typed next shows as it is typed, and Return runs only what the screen
// showed. Here the terminal makes the signal (ISIG); over ssh this terminal
// is raw and the far one makes it, behind the part of the paste already on
// its way.
void TerminalTest::signalKeyDuringAPasteIntoBash()
{
    QFETCH(bool, overSsh);
    QFETCH(int, signalKey);
    QTemporaryDir dir;
    TerminalWidget terminal;
    terminal.frameMs = 0;
    terminal.resize(1200, 600);   // no line of the paste wraps
    terminal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    const BashSession session = startBashIn(terminal, dir, overSsh);
    QVERIFY2(session.error.isEmpty(), qPrintable(session.error));
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("$ ")), qPrintable(screenText(terminal)),
                              30000);
    QStringList names;
    QStringList lines;
    for (int i = 1; i <= 3000; ++i) {
        names << QStringLiteral("file-%1").arg(i, 6, 10, QLatin1Char('0'));
        lines << QStringLiteral("touch %1  # a line of the paste, long enough").arg(names.constLast());
    }
    const QString script = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    terminal.pasteText(script);
    const qsizetype pasted = terminal.pendingBytes();
    QVERIFY(pasted > 0);
    // The reader has begun (bash has the opening mark); here most of the
    // paste still waits.
    QTRY_VERIFY_WITH_TIMEOUT(terminal.pendingBytes() < pasted, 30000);
    if (!overSsh)
        QVERIFY(terminal.pendingBytes() > 0);
    QPlainTextEdit* view = viewOf(terminal);
    QTest::keyClick(view, Qt::Key(signalKey), Qt::ControlModifier);
    if (signalKey == Qt::Key_C) {
        // bash has acted on the signal, the kernel has discarded the rest,
        // and all bash wrote is shown.
        QTRY_VERIFY_WITH_TIMEOUT(terminal.pendingBytes() == 0 && shellIn(dir.path()).waits, 100000);
        for (int chunk = 0; chunk < 16; ++chunk)
            terminal.onReadyRead();
        if (!screenText(terminal).endsWith(QLatin1String("^C\n$ "))) {
            // bash gives up the line only where the signal interrupts its
            // read. Behind a paste the kernel lets the signal character in
            // just as bash has taken a byte, and bash, between two reads,
            // notes the signal and reads on inside the paste (with any
            // terminal): nothing typed shows, and nothing runs.
            QTest::keyClicks(view, QStringLiteral("echo TYPED"));
            QTest::keyClick(view, Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(terminal.pendingBytes() == 0 && shellIn(dir.path()).waits, 100000);
            QVERIFY2(!screenText(terminal).contains(QLatin1String("TYPED")), qPrintable(screenText(terminal).right(300)));
            QCOMPARE(filesIn(dir), QStringList());
            qInfo("%s: bash read on inside the paste", QTest::currentDataTag());
            return;
        }
    }
    // The keys show as they are typed: bash is not inside the paste. (Where
    // bash redraws the lines it shows above, the view, which keeps rows and
    // no screen, shows them less tidily than a screen would.)
    QTest::keyClicks(view, QStringLiteral("echo TYPED"));
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).contains(QLatin1String("echo TYPED")),
                              qPrintable(screenText(terminal).right(300)), 60000);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(screenText(terminal).endsWith(QLatin1String("\n$ ")),
                              qPrintable(screenText(terminal).right(300)), 60000);
    const QString shown = screenText(terminal);
    QVERIFY2(!shown.contains(QLatin1String("$'\\E")), qPrintable(shown.right(300)));
    const QStringList made = filesIn(dir);
    if (signalKey == Qt::Key_C) {
        QVERIFY2(shown.endsWith(QLatin1String("\nTYPED\n$ ")), qPrintable(shown.right(300)));
        QCOMPARE(made, QStringList());
    } else {
        // What ran is what bash had read of the paste, in order: whole
        // lines, then the one it was reading, as far as it came, joined to
        // what was typed: the command line as the screen showed it. (bash
        // shows a command line taller than its screen only in part, as with
        // any long paste: only a screenful of it gets a row of its own.)
        const QRegularExpressionMatch last =
            QRegularExpression(QStringLiteral("\n([^\n]*)echo TYPED")).match(shown);
        QVERIFY2(last.hasMatch(), qPrintable(shown.mid(shown.indexOf(QLatin1String("echo TYPED")) - 300, 600)));
        const QString cutLine = last.captured(1);
        const QStringList words = (cutLine + QStringLiteral("echo TYPED")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QStringList fromLast;
        for (qsizetype i = 1; words.value(0) == QLatin1String("touch") && i < words.size(); ++i) {
            if (words.at(i).startsWith(QLatin1Char('#')))
                break;
            fromLast << words.at(i);
        }
        const QSet<QString> pasted(names.cbegin(), names.cend());
        QStringList fromPaste;
        for (const QString& name : made) {
            if (pasted.contains(name) && !fromLast.contains(name))
                fromPaste << name;
        }
        const qsizetype whole = fromPaste.size();
        QCOMPARE(fromPaste, names.mid(0, whole));
        QVERIFY2(lines.value(whole).startsWith(cutLine), qPrintable(cutLine));
        QStringList expected = names.mid(0, whole) + fromLast;
        expected.sort();
        expected.removeDuplicates();
        QStringList sorted = made;
        sorted.sort();
        QCOMPARE(sorted, expected);
    }
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    terminal.sendText(QStringLiteral("exit\r"));
    QVERIFY2(finished.wait(30000), qPrintable(screenText(terminal).right(300)));
    qInfo("%s: %lld files made", QTest::currentDataTag(), qlonglong(made.size()));
}

void TerminalTest::sshArgumentsAndTitle_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("loginName");   // "-" leaves USER unset
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title");
    QTest::newRow("host only") << "" << 22 << "" << QByteArray("tess")
                               << QStringList{"db.example"} << "tess@db.example";
    QTest::newRow("everything") << "alice" << 2222 << "/k/id_ed25519" << QByteArray("tess")
                                << QStringList{"-l", "alice", "-p", "2222", "-i", "/k/id_ed25519", "db.example"}
                                << "alice@db.example";
    QTest::newRow("port 0, USER unset") << "" << 0 << "" << QByteArray("-")
                                        << QStringList{"-p", "0", "db.example"} << "@db.example";
}

void TerminalTest::sshArgumentsAndTitle()
{
    QFETCH(QString, user);
    QFETCH(int, port);
    QFETCH(QString, key);
    QFETCH(QByteArray, loginName);
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    FakeTools fakes;
    fakes.install(QStringLiteral("ssh"));
    ScopedEnv login("USER", loginName);
    if (loginName == "-")
        qunsetenv("USER");

    TerminalWidget terminal;
    QSignalSpy titles(&terminal, &TerminalWidget::titleChanged);
    QSignalSpy finished(&terminal, &TerminalWidget::processFinished);
    QVERIFY(terminal.startSsh(QStringLiteral("db.example"), user, port, key));
    QCOMPARE(terminal.title(), title);
    QCOMPARE(titles.size(), 1);
    QCOMPARE(titles.first().first().toString(), title);
    terminal.sendText(QStringLiteral("\x04"));   // the stand-in reads its input to the end
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(fakes.arguments(QStringLiteral("ssh")), arguments);
}

void TerminalTest::optionLikeSshTargetsStartNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::newRow("host") << "-oProxyCommand=touch x" << "";
    QTest::newRow("user") << "db.example" << "-oProxyCommand=touch x";
}

// Whoever opens the session, a word that ssh would read as an option is
// refused by the terminal itself and no ssh starts.
void TerminalTest::optionLikeSshTargetsStartNothing()
{
    QFETCH(QString, host);
    QFETCH(QString, user);
    TerminalWidget terminal;
    QVERIFY(!terminal.startSsh(host, user, 22, QString()));
    QVERIFY(childProcesses().isEmpty());
    QVERIFY2(screenText(terminal).contains(QLatin1String("starts with \"-\"")), qPrintable(screenText(terminal)));
}

OT_TEST_MAIN(TerminalTest)
#include "tst_terminal.moc"
