#pragma once

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QWidget>

#include "ui/remote/TerminalTheme.h"

#include <memory>
#include <vector>

class TerminalScreen;

class QDropEvent;
class QInputMethodEvent;
class QInputMethodQueryEvent;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QResizeEvent;
class QSocketNotifier;
class QTextCursor;
class QTimer;

// One terminal: a program on a pseudo-terminal and the text view that shows
// what it writes, in colour. While the program runs, what is typed (keys,
// an input method's commits), pasted or dropped goes to it, and the view's
// own text is never edited; Ctrl and a letter is the program's key, and the
// view copies with Ctrl+Shift+C and pastes with Ctrl+Shift+V. Without a
// program the view is a plain editor.
class TerminalWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalWidget(QWidget* parent = nullptr);
    ~TerminalWidget() override;

    // Starts the program (looked up on PATH) with the arguments on a new
    // pseudo-terminal of 40 rows by 120 columns. False while a session runs or
    // when no pseudo-terminal could be made.
    bool startProcess(const QString& program, const QStringList& args);
    // ssh [-l user] [-p port] [-i keyPath] host; the title is "user@host".
    bool startSsh(const QString& host, const QString& user, int port, const QString& keyPath);
    // Writes the text as UTF-8 to the program while it runs, as typed: after
    // everything sent before it (a paste still waiting included). A text that
    // is one of the terminal's signal characters (interrupt, quit, suspend:
    // Ctrl+C, Ctrl+\, Ctrl+Z unless the program set others) goes ahead
    // instead and ends what waits, as that key does.
    void sendText(const QString& text);

    bool isRunning() const { return running; }
    QString title() const { return sessionTitle; }

    static QList<TerminalTheme> availableThemes();
    void setTheme(const TerminalTheme& theme);
    TerminalTheme currentTheme() const { return theme; }

    // Interprets one chunk of program output. What it changes is shown at
    // once after a pause, else with the next frame.
    void processOutput(const QByteArray& data);
    // Appends text at the end of the view; an invalid colour means none.
    void appendText(const QString& text, const QColor& fg, const QColor& bg);
    // Sends pasted text to the program: marked as a paste when the program
    // asked for that (so a shell runs none of it before Return), else as if
    // typed, a line break as Return. Only text goes: every control character
    // but tab and the line breaks is left out, so a paste never makes a
    // signal nor types a key the program acts on. What the terminal cannot
    // take at once waits and follows as the program reads, whole, and keys
    // typed meanwhile follow it; a paste that would leave more than
    // maxPendingBytes waiting is refused whole, with a message.
    void pasteText(const QString& text);
    // Bytes written for the program that it has not taken yet.
    qsizetype pendingBytes() const;

    // The size the program is told its terminal has, which is where lines
    // wrap; the view sets it from its own size whenever a program runs.
    void setScreenSize(int columns, int rows);

    // The most that may wait to be written to the program: a program that
    // does not read its input leaves a paste waiting in memory.
    qsizetype maxPendingBytes = 16 * 1024 * 1024;
    // Once the child has exited, what it wrote last is still read from the
    // terminal for up to this long: another process (a job the shell left
    // in the background) may keep the terminal open, so it need not hang up.
    int exitDrainMs = 100;
    // When the program quits, terminals' programs still running get SIGTERM
    // and a hang-up, as when their window closes, and this long to end
    // before they are killed.
    static int quitGraceMs;
    // Output is shown at most once in this many milliseconds while it
    // streams in: a chunk arrives far more often than a screen can show it,
    // and laying out each one would cost more than reading it. 0 shows every
    // chunk at once.
    int frameMs = 30;
    // Rows the view keeps, and characters: the oldest fall away at the top,
    // many at a time, so that a frame's cost depends on what it adds.
    int maxBlocks = 10000;
    int maxCharacters = 4 * 1024 * 1024;

Q_SIGNALS:
    void processStarted();
    void processFinished(int exitCode);
    void titleChanged(const QString& title);

public Q_SLOTS:
    void onReadyRead();
    void onProcessFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QByteArray bytesForKey(const QKeyEvent* event) const;
    void sendKey(QKeyEvent* event);
    // While a child runs, what the user does in the view goes to the program
    // or nowhere: the view's own text is never edited. True when the event
    // was taken here.
    bool childTakesViewEvent(QObject* watched, QEvent* event);
    void inputMethod(QInputMethodEvent* event);
    void answerInputMethod(QInputMethodQueryEvent* query) const;
    void showPreedit(const QString& text);
    void placePreedit();
    bool isOwnDrag(const QDropEvent* event) const;
    void dropOnView(QDropEvent* event);
    void showContextMenu(const QPoint& position);
    // Where the program's cursor is shown, in the view's coordinates.
    QRect cursorRectangle() const;
    void updateWindowSize();
    void scheduleFrame();
    // everything: all the finished rows that wait, however many.
    void showOutput(bool everything = false);
    bool dropRowsBeyondTheView();
    void insertRun(QTextCursor& cursor, QString text, quint16 style);
    const QTextCharFormat& formatFor(quint16 style);
    void closeSession();
    // The child has exited: it is reaped, and the session ends once what it
    // wrote has been read.
    void onChildExited();
    // Reads what the terminal holds now; false once it has hung up.
    bool drainOutput();
    void stopWatching();
    // Typed bytes wait behind what waits already; a signal character goes
    // ahead of it instead (interrupt).
    bool queueTyped(const QByteArray& bytes);
    void writePending();
    void dropPending();
    // A signal character ends what waits: the program is being interrupted,
    // and the rest would reach whatever reads next (the shell, which would
    // run a paste's lines and the keys typed after it). What was begun is
    // finished to the end of its character, a marked paste is closed, and
    // the signal character follows (see the definition for where the
    // closing mark goes).
    enum class SignalKey { None, Interrupt, Suspend };
    SignalKey signalKeyOf(const QByteArray& bytes, bool* kernelSignals) const;
    void interrupt(char signalCharacter, SignalKey key, bool kernelSignals);
    static void endEverySession();
    void trimOldBlocks();
    void forgetShownLine();
    bool pasteShortcut(const QKeyEvent* event) const;

    QPlainTextEdit* view = nullptr;
    QSocketNotifier* notifier = nullptr;
    QSocketNotifier* writeNotifier = nullptr;
    // The child's exit: a process descriptor, else a poll.
    QSocketNotifier* exitNotifier = nullptr;
    QTimer* exitPoll = nullptr;
    QTimer* drainTimer = nullptr;
    int exitFd = -1;
    int exitCode = -1;
    bool childExited = false;
    int masterFd = -1;
    int childPid = -1;
    TerminalTheme theme;
    QString sessionTitle = QStringLiteral("Terminal");
    bool running = false;

    bool childReaped = true;
    // Waiting to be written, in the order given: each key (or sent text) and
    // each paste, the first from sent on. A marked paste keeps the length of
    // its opening mark and its closing mark, which must still go if the
    // paste is cut after its opening mark went.
    struct Pending
    {
        QByteArray bytes;
        bool typed = false;
        qsizetype startLength = 0;
        QByteArray end;
    };
    QList<Pending> waiting;
    qsizetype sent = 0;
    qsizetype waitingBytes = 0;   // of all that waits, what was sent of the first included
    qsizetype typedBytes = 0;     // of that, typed
    // A marked paste's closing mark has gone to the terminal and the
    // program has written nothing since: it may still be reading the paste.
    bool pasteEndUnanswered = false;
    // Text an input method is composing, shown at the cursor over the view;
    // the program gets it once it is committed.
    QLabel* preedit = nullptr;
    QString pendingTitle;           // set by startSsh for the start it makes
    std::unique_ptr<TerminalScreen> screen;
    // The current line's rows are the view's last shownRows blocks; the
    // first is shown from this position of its block (text appended by
    // appendText may come before it).
    int lineOffset = 0;
    int shownRows = 1;
    // The current line's rows as the last frame showed them, joined by line
    // breaks, with the style of each character.
    QString shownText;
    std::vector<quint16> shownStyles;
    bool outputPending = false;
    bool readSinceShown = false;
    QTimer* frameTimer = nullptr;
    QElapsedTimer sinceShown;
    qint64 lastShowMs = 0;
    // Formats by style, built once each.
    QList<QTextCharFormat> formats;
};
