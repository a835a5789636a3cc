#include "ui/remote/TerminalWidget.h"

#include "app/SshTarget.h"

#include "ui/remote/TerminalLocale.h"
#include "ui/remote/TerminalScreen.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSet>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int readChunk = 4096;
// Output shown in one frame at most, so that laying it out never stalls
// the window.
constexpr qsizetype maxFrameCharacters = 64 * 1024;

const QColor exitOkColor(QStringLiteral("#22c55e"));
const QColor exitFailColor(QStringLiteral("#dc2626"));

// Children whose terminal is gone but that have not been reaped yet, and
// the terminals whose program still runs: quitting ends them all.
std::vector<pid_t>& backgroundReaps()
{
    static std::vector<pid_t> pids;
    return pids;
}

QSet<TerminalWidget*>& liveTerminals()
{
    static QSet<TerminalWidget*> terminals;
    return terminals;
}

void forgetBackgroundReap(pid_t pid)
{
    std::vector<pid_t>& pids = backgroundReaps();
    pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

// Polls for a child that is not reaped yet so it does not linger as a
// zombie. One that outlives its SIGTERM and the hang-up for long is killed:
// the user closed its tab.
void reapInBackground(pid_t pid, bool killWhenStuck)
{
    backgroundReaps().push_back(pid);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, killWhenStuck, ticks = 0]() mutable {
        // Quitting reaps it itself: the number may since name another process.
        const std::vector<pid_t>& pending = backgroundReaps();
        if (std::find(pending.begin(), pending.end(), pid) == pending.end()) {
            timer->deleteLater();
            return;
        }
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) {
            forgetBackgroundReap(pid);
            timer->deleteLater();
            return;
        }
        if (killWhenStuck && ++ticks == 100)
            ::kill(pid, SIGKILL);
    });
    timer->start();
}

// A descriptor that becomes readable when the child exits (Linux 5.3 and
// later); -1 where there is none, and the exit is polled for instead.
int exitDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#else
    Q_UNUSED(pid);
#endif
    return -1;
}

const QByteArray pasteStart("\x1b[200~");
const QByteArray pasteEnd("\x1b[201~");

// While a program runs, Ctrl and a letter is the program's (Ctrl+C
// interrupts it, Ctrl+V is bash's quoted insert): the view copies and
// pastes with Shift added, as terminals do.
constexpr QKeyCombination copyKey(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C);
constexpr QKeyCombination pasteKey(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V);

bool isKey(const QKeyEvent* event, QKeyCombination key)
{
    return event->key() == key.key()
           && (event->modifiers() & ~Qt::KeypadModifier) == key.keyboardModifiers();
}

// A paste carries text only. A control character in it would act as the
// key that sends it, whatever the program asked for: the interrupt, quit or
// suspend character makes a signal, and the kernel then discards what the
// program has not read yet, the opening mark of the paste with it, so the
// lines after it would run as typed lines; ESC could end the marked paste
// early; Ctrl+D ends input, Ctrl+V quotes the next byte, DEL erases. Text
// copied from a web page can hide any of them. Tabs and line breaks stay.
void dropControlCharacters(QString& text)
{
    text.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F;
    });
}

// The text document ends a line at a line or paragraph separator and a
// block at the two characters it marks frames with: any of them in a row
// would split it in two. Each shows as a blank in its own column instead.
void keepOnOneRow(QString& text)
{
    const auto splits = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x2028 && (u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1);
    };
    const auto first = std::find_if(text.cbegin(), text.cend(), splits);
    if (first == text.cend())
        return;
    for (qsizetype i = first - text.cbegin(); i < text.size(); ++i) {
        if (splits(text.at(i)))
            text[i] = QLatin1Char(' ');
    }
}

bool isUtf8Continuation(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Strings the child receives, built before the fork: between fork and exec
// the child may not allocate (another thread can hold the allocator's lock).
struct ChildStart
{
    std::vector<QByteArray> storage;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ChildStart(const QString& program, const QStringList& args)
    {
        std::vector<QByteArray> arguments;
        arguments.push_back(program.toUtf8());
        for (const QString& arg : args)
            arguments.push_back(arg.toUtf8());
        QList<QByteArray> inherited;
        for (char** entry = environ; entry && *entry; ++entry) {
            const QByteArray variable(*entry);
            if (!variable.startsWith("TERM=") && !variable.startsWith("COLORTERM="))
                inherited << variable;
        }
        const QList<QByteArray> fitting = TerminalLocale::forTerminal(inherited);
        std::vector<QByteArray> environment(fitting.begin(), fitting.end());
        environment.push_back("TERM=xterm-256color");
        environment.push_back("COLORTERM=truecolor");

        storage = arguments;
        storage.insert(storage.end(), environment.begin(), environment.end());
        for (size_t i = 0; i < storage.size(); ++i) {
            char* text = storage[i].data();
            (i < arguments.size() ? argv : envp).push_back(text);
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
    }
};

// The view hands what is pasted or dropped into it to the terminal, which
// sends it to the program while one runs; without one it is a plain editor.
class TerminalView : public QPlainTextEdit
{
public:
    using Paste = std::function<bool(const QString&)>;
    TerminalView(QWidget* parent, Paste paste) : QPlainTextEdit(parent), paste(std::move(paste)) {}

protected:
    void insertFromMimeData(const QMimeData* source) override
    {
        if (source && source->hasText() && paste(source->text()))
            return;
        QPlainTextEdit::insertFromMimeData(source);
    }

private:
    Paste paste;
};

// Between fork and exec the child runs with the parent's signal handlers
// until it replaces itself: a signal arriving there (the SIGTERM of a tab
// closed at once) would run the parent's handler in the child, which may
// take a lock a thread of the parent held at the fork and wait for ever. So
// every signal is held across the fork, and the child sets every handler back
// to the default before it lets them through.
class SignalsHeld
{
public:
    SignalsHeld()
    {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

    // In the child only: async-signal-safe calls alone.
    void resetInChild() const
    {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigemptyset(&standard.sa_mask);
        for (int number = 1; number < NSIG; ++number) {
            if (number != SIGKILL && number != SIGSTOP)
                ::sigaction(number, &standard, nullptr);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t previous;
};

QList<QColor> colours(std::initializer_list<const char*> names)
{
    QList<QColor> list;
    for (const char* name : names)
        list << QColor(QLatin1String(name));
    return list;
}

TerminalTheme makeTheme(const char* name, std::initializer_list<const char*> view,
                        std::initializer_list<const char*> palette)
{
    TerminalTheme theme;
    theme.name = QString::fromLatin1(name);
    const QList<QColor> v = colours(view);
    theme.background = v.value(0);
    theme.foreground = v.value(1);
    theme.cursor = v.value(2);
    theme.selection = v.value(3);
    const QList<QColor> p = colours(palette);
    for (int i = 0; i < 16; ++i)
        theme.ansi[i] = p.value(i);
    return theme;
}

} // namespace

TerminalWidget::TerminalWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    view = new TerminalView(this, [this](const QString& text) {
        if (!running)
            return false;
        pasteText(text);
        return true;
    });
    view->setReadOnly(false);
    // Debian has no "SF Mono": without the hint the fallback is proportional.
    QFont font(QStringLiteral("SF Mono"), 13);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    view->setFont(font);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Older rows fall away at the top once there are more than maxBlocks;
    // trimOldBlocks() removes them many at a time, because the document's
    // own limit removes them one by one, laying out each first.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Program output is no edit to undo, and an undo history of every chunk
    // would grow without bound.
    view->setUndoRedoEnabled(false);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    layout->addWidget(view);

    const QList<TerminalTheme> themes = availableThemes();
    screen = std::make_unique<TerminalScreen>(themes.value(0));
    if (!themes.isEmpty())
        setTheme(themes.first());

    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(view);

    frameTimer = new QTimer(this);
    frameTimer->setSingleShot(true);
    connect(frameTimer, &QTimer::timeout, this, [this] { showOutput(); });

    drainTimer = new QTimer(this);
    drainTimer->setSingleShot(true);
    connect(drainTimer, &QTimer::timeout, this, [this] {
        drainOutput();
        onProcessFinished();
    });

    // Windows left open when the program quits are never closed, and their
    // terminals never destroyed: their programs end here instead.
    static bool quitHooked = false;
    if (!quitHooked && QCoreApplication::instance()) {
        quitHooked = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QCoreApplication::instance(),
                &TerminalWidget::endEverySession);
    }
}

int TerminalWidget::quitGraceMs = 2000;

TerminalWidget::~TerminalWidget()
{
    if (running && childPid >= 1 && !childReaped)
        ::kill(childPid, SIGTERM);
    closeSession();
    liveTerminals().remove(this);
}

void TerminalWidget::stopWatching()
{
    for (QSocketNotifier** watcher : {&notifier, &writeNotifier, &exitNotifier}) {
        if (*watcher) {
            (*watcher)->setEnabled(false);
            (*watcher)->deleteLater();
            *watcher = nullptr;
        }
    }
    if (exitPoll) {
        exitPoll->stop();
        exitPoll->deleteLater();
        exitPoll = nullptr;
    }
    if (exitFd >= 0) {
        ::close(exitFd);
        exitFd = -1;
    }
    drainTimer->stop();
}

// Closes the master (the child's terminal hangs up) and sees that the child
// is reaped, now or in the background.
void TerminalWidget::closeSession()
{
    stopWatching();
    dropPending();
    if (masterFd >= 0) {
        ::close(masterFd);
        masterFd = -1;
    }
    if (childPid >= 1 && !childReaped) {
        if (::waitpid(childPid, nullptr, WNOHANG) != childPid)
            reapInBackground(childPid, true);
        childReaped = true;
    }
}

// As closing each window would: SIGTERM and a hang-up to every program still
// running on a terminal, and to those whose tab has closed but that have not
// ended yet; whatever has not ended after quitGraceMs is killed. There is no
// event loop left to wait in.
void TerminalWidget::endEverySession()
{
    std::vector<pid_t> ending = backgroundReaps();
    backgroundReaps().clear();
    for (TerminalWidget* terminal : std::as_const(liveTerminals())) {
        if (terminal->childPid >= 1 && !terminal->childReaped) {
            ending.push_back(terminal->childPid);
            // Reaped here: the terminal must not signal the number again.
            terminal->childReaped = true;
        }
        terminal->stopWatching();
        terminal->dropPending();
        if (terminal->masterFd >= 0) {
            ::close(terminal->masterFd);
            terminal->masterFd = -1;
        }
    }
    for (pid_t pid : ending)
        ::kill(pid, SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (!ending.empty()) {
        ending.erase(std::remove_if(ending.begin(), ending.end(),
                                    [](pid_t pid) {
                                        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
                                        return reaped == pid || (reaped < 0 && errno != EINTR);
                                    }),
                     ending.end());
        if (ending.empty())
            break;
        if (waited.elapsed() >= quitGraceMs) {
            for (pid_t pid : ending) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        ::usleep(10000);
    }
}

bool TerminalWidget::startProcess(const QString& program, const QStringList& args)
{
    if (running)
        return false;
    // A widget whose session ended may start again: its old terminal and
    // child go first.
    closeSession();

    ChildStart start(program, args);
    struct winsize size {};
    size.ws_row = 40;
    size.ws_col = 120;
    // What the last program left (a line it was writing, the modes it set)
    // is no part of this one's screen.
    showOutput(true);
    forgetShownLine();
    screen->resetModes();
    setScreenSize(size.ws_col, size.ws_row);
    int master = -1;
    pid_t pid = -1;
    {
        SignalsHeld held;
        pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            held.resetInChild();
            environ = start.envp.data();
            ::execvp(start.argv[0], start.argv.data());
            ::_exit(127);
        }
    }
    if (pid < 0) {
        appendText(QStringLiteral("Failed to create PTY\n"), exitFailColor, QColor());
        return false;
    }
    masterFd = master;
    childPid = pid;
    childReaped = false;
    childExited = false;
    exitCode = -1;
    // Children started later (other tabs, tools) must not hold this terminal
    // open, or it would never hang up when closed.
    ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
    // A program that does not read its input leaves the terminal full: a
    // write must then return at once, and the rest wait for writePending.
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    running = true;
    pasteEndUnanswered = false;
    liveTerminals().insert(this);
    notifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminalWidget::onReadyRead);
    writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &TerminalWidget::writePending);
    // The session is the child's: it ends when the child exits, whether or
    // not something it started still holds the terminal open.
    exitFd = exitDescriptor(pid);
    if (exitFd >= 0) {
        exitNotifier = new QSocketNotifier(exitFd, QSocketNotifier::Read, this);
        connect(exitNotifier, &QSocketNotifier::activated, this, &TerminalWidget::onChildExited);
    } else {
        exitPoll = new QTimer(this);
        exitPoll->setInterval(50);
        connect(exitPoll, &QTimer::timeout, this, &TerminalWidget::onChildExited);
        exitPoll->start();
    }

    if (!pendingTitle.isEmpty()) {
        sessionTitle = pendingTitle;
        pendingTitle.clear();
    } else {
        sessionTitle = program.mid(program.lastIndexOf(QLatin1Char('/')) + 1);
    }
    Q_EMIT processStarted();
    Q_EMIT titleChanged(sessionTitle);
    return true;
}

bool TerminalWidget::startSsh(const QString& host, const QString& user, int port, const QString& keyPath)
{
    // Every way of opening a session comes through here: a user or host
    // that begins with "-" never reaches ssh, whatever the caller checked.
    const QString refusal = SshTarget{user, host, port}.refusal();
    if (!refusal.isEmpty()) {
        appendText(refusal + QLatin1Char('\n'), exitFailColor, QColor());
        return false;
    }
    QStringList args;
    if (!user.isEmpty())
        args << QStringLiteral("-l") << user;
    if (port != 22)
        args << QStringLiteral("-p") << QString::number(port);
    if (!keyPath.isEmpty())
        args << QStringLiteral("-i") << keyPath;
    args << host;
    if (!running) {
        const QString login = user.isEmpty() ? qEnvironmentVariable("USER") : user;
        pendingTitle = QStringLiteral("%1@%2").arg(login, host);
    }
    const bool started = startProcess(QStringLiteral("ssh"), args);
    pendingTitle.clear();
    return started;
}

void TerminalWidget::sendText(const QString& text)
{
    queueTyped(text.toUtf8());
}

void TerminalWidget::pasteText(const QString& text)
{
    if (!running || masterFd < 0)
        return;
    QString typed = text;
    dropControlCharacters(typed);
    // A line break goes as the Return key sends it.
    typed.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    typed.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    Pending paste;
    if (screen->bracketedPaste()) {
        // The shell takes what comes between the marks as text, Returns
        // included, and runs nothing until the user presses Return.
        paste.startLength = pasteStart.size();
        paste.end = pasteEnd;
        paste.bytes = pasteStart + typed.toUtf8() + paste.end;
    } else {
        paste.bytes = typed.toUtf8();
    }
    if (paste.bytes.isEmpty())
        return;
    if (pendingBytes() + paste.bytes.size() > maxPendingBytes) {
        const QString waitingText = pendingBytes() > 0
                                        ? QStringLiteral(", and %1 sent before is still waiting")
                                              .arg(QLocale().formattedDataSize(pendingBytes()))
                                        : QString();
        QMessageBox::warning(this, QStringLiteral("Paste"),
                             QStringLiteral("Nothing was pasted. What the program has not read yet waits here, "
                                            "at most %1 of it; the text is %2%3.")
                                 .arg(QLocale().formattedDataSize(maxPendingBytes),
                                      QLocale().formattedDataSize(paste.bytes.size()), waitingText));
        return;
    }
    waitingBytes += paste.bytes.size();
    waiting.append(std::move(paste));
    writePending();
}

qsizetype TerminalWidget::pendingBytes() const
{
    return waitingBytes - sent;
}

// What fits goes now; the rest waits behind what waits already, and the
// write notifier says when the terminal takes more. Nothing here waits.
bool TerminalWidget::queueTyped(const QByteArray& bytes)
{
    if (!running || masterFd < 0 || bytes.isEmpty())
        return false;
    bool kernelSignals = false;
    const SignalKey key = signalKeyOf(bytes, &kernelSignals);
    if (key != SignalKey::None) {
        interrupt(bytes[0], key, kernelSignals);
        return true;
    }
    // Keys count apart from a paste: however much of one waits, a key is
    // still taken.
    if (typedBytes + bytes.size() > maxPendingBytes)
        return false;
    waiting.append({bytes, true, 0, {}});
    waitingBytes += bytes.size();
    typedBytes += bytes.size();
    writePending();
    return true;
}

void TerminalWidget::writePending()
{
    while (masterFd >= 0 && !waiting.isEmpty()) {
        const Pending& first = waiting.first();
        const ssize_t written = ::write(masterFd, first.bytes.constData() + sent, size_t(first.bytes.size() - sent));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (written <= 0) {
            // Nothing holds the terminal open any more: what waits has
            // nobody to read it.
            dropPending();
            break;
        }
        sent += written;
        if (sent == first.bytes.size()) {
            if (!first.end.isEmpty())
                pasteEndUnanswered = true;
            waitingBytes -= sent;
            if (first.typed)
                typedBytes -= sent;
            sent = 0;
            waiting.removeFirst();
        }
    }
    if (writeNotifier)
        writeNotifier->setEnabled(pendingBytes() > 0);
}

void TerminalWidget::dropPending()
{
    waiting.clear();
    sent = 0;
    waitingBytes = 0;
    typedBytes = 0;
    if (writeNotifier)
        writeNotifier->setEnabled(false);
}

// The terminal's own settings say which characters make a signal (they
// are the program's to change: "stty susp undef" makes Ctrl+Z a key like
// any other) and whether the kernel makes it (ISIG) or the program reads
// the character as a key. Without ISIG the characters still count: the
// reader may hand them on to a terminal that makes the signal (ssh, tmux:
// the far side is set up with this terminal's characters).
TerminalWidget::SignalKey TerminalWidget::signalKeyOf(const QByteArray& bytes, bool* kernelSignals) const
{
    *kernelSignals = true;
    if (bytes.size() != 1 || cc_t(bytes[0]) == cc_t(_POSIX_VDISABLE))
        return SignalKey::None;
    cc_t interruptCharacter = 0x03;
    cc_t quitCharacter = 0x1c;
    cc_t suspendCharacter = 0x1a;
    termios settings {};
    if (masterFd >= 0 && ::tcgetattr(masterFd, &settings) == 0) {
        interruptCharacter = settings.c_cc[VINTR];
        quitCharacter = settings.c_cc[VQUIT];
        suspendCharacter = settings.c_cc[VSUSP];
        *kernelSignals = (settings.c_lflag & ISIG) != 0;
    }
    const cc_t typed = cc_t(bytes[0]);
    if (typed == interruptCharacter)
        return SignalKey::Interrupt;
    if (typed == quitCharacter || typed == suspendCharacter)
        return SignalKey::Suspend;
    return SignalKey::None;
}

// Where a cut paste's closing mark goes depends on who reads the signal
// character. A program that reads it in order (no ISIG: vim, a raw reader)
// must find the paste closed before the key, or the key would be pasted
// text. Where the kernel makes the signal (ISIG), it discards all input not
// yet read, a closing mark written before the character included, and only
// one written after it reaches the program; what the program then needs
// depends on the signal:
// - Interrupt: a program that catches it gives up what it was reading
//   (readline drops the line) or ends. Bytes right behind the signal can be
//   read before it acts on it, and bash then takes the paste whole and runs
//   it on Return: nothing follows the character.
// - Suspend and quit: an interactive shell ignores them and reads on inside
//   the paste, where nothing typed shows and the next Return runs a hidden
//   mix; a closing mark follows the character. Without ISIG the reader may
//   be ssh or tmux, whose far side makes the signal and discards what came
//   before it: the mark goes before the key and again after it.
// A paste whose closing mark went out earlier is still open while the
// program has written nothing since (a shell shows a paste once it has read
// it whole); over ssh the whole paste is soon on its way and none of it
// waits here. A closing mark the program gets outside a paste shows as a
// stray "~" at a readline prompt, never as a hidden command.
void TerminalWidget::interrupt(char signalCharacter, SignalKey key, bool kernelSignals)
{
    // The program has some of the first item already: a key's bytes go
    // whole; a paste goes on to the end of the character it was cut in.
    QByteArray finishing;
    QByteArray closing;
    if (!waiting.isEmpty() && sent > 0) {
        const Pending& first = waiting.first();
        const qsizetype contentEnd = first.bytes.size() - first.end.size();
        if (first.typed || sent >= contentEnd) {
            finishing = first.bytes.mid(sent);
            if (!first.end.isEmpty())
                pasteEndUnanswered = true;
        } else {
            qsizetype cut = std::max(sent, first.startLength);
            while (cut < contentEnd && isUtf8Continuation(first.bytes[cut]))
                ++cut;
            finishing = first.bytes.mid(sent, cut - sent);
            closing = first.end;
        }
    }
    const bool pasteOpen = !closing.isEmpty() || pasteEndUnanswered;
    if (key == SignalKey::Interrupt || !kernelSignals)
        finishing += closing;
    finishing += signalCharacter;
    if (key == SignalKey::Suspend && pasteOpen)
        finishing += pasteEnd;
    dropPending();
    pasteEndUnanswered = false;
    waiting.append({finishing, true, 0, {}});
    waitingBytes = typedBytes = finishing.size();
    writePending();
}

void TerminalWidget::setScreenSize(int columns, int rows)
{
    if (columns == screen->columns() && rows == screen->rows())
        return;
    // The current line is cut to the new width: the view follows.
    screen->setSize(columns, rows);
    outputPending = true;
    scheduleFrame();
}

void TerminalWidget::onReadyRead()
{
    if (masterFd < 0 || !running)
        return;
    char buffer[readChunk];
    const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count > 0)
        pasteEndUnanswered = false;
    if (count < 1) {
        // Nothing holds the terminal open any more. That is not yet the end
        // of the session: the child may have closed it and still run.
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (childExited)
            onProcessFinished();
        return;
    }
    processOutput(QByteArray(buffer, int(count)));
}

bool TerminalWidget::drainOutput()
{
    // A job left behind may write without end: only what is there now.
    for (int chunk = 0; chunk < 32 && notifier && masterFd >= 0; ++chunk) {
        char buffer[readChunk];
        const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN)
            return true;
        if (count < 1)
            return false;
        processOutput(QByteArray(buffer, int(count)));
    }
    return notifier && masterFd >= 0;
}

void TerminalWidget::onChildExited()
{
    if (!running || childExited || childPid < 1)
        return;
    int status = 0;
    const pid_t reaped = ::waitpid(childPid, &status, WNOHANG);
    if (reaped == 0 || (reaped < 0 && errno == EINTR))
        return;   // not yet: a poll, or a wake-up with nothing to tell
    childExited = true;
    childReaped = true;
    exitCode = reaped == childPid ? exitCodeOf(status) : -1;
    if (exitNotifier) {
        exitNotifier->setEnabled(false);
        exitNotifier->deleteLater();
        exitNotifier = nullptr;
    }
    if (exitPoll) {
        exitPoll->stop();
        exitPoll->deleteLater();
        exitPoll = nullptr;
    }
    // Typed keys and a paste still waiting have nobody left to read them.
    dropPending();
    // What the child wrote last may still be on its way; once the terminal
    // hangs up, or has been quiet for a moment, the session is over.
    if (!drainOutput())
        onProcessFinished();
    else
        drainTimer->start(exitDrainMs);
}

void TerminalWidget::onProcessFinished()
{
    if (!running)
        return;
    running = false;
    liveTerminals().remove(this);
    // Text still being composed had the program to go to; the view is an
    // editor of its own again.
    if (preedit && preedit->isVisible()) {
        showPreedit(QString());
        QGuiApplication::inputMethod()->reset();
    }
    if (view->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    // The master stays open (the window size can still be set); nothing
    // more is read from it or written to it.
    stopWatching();
    dropPending();
    if (!childReaped && childPid >= 1) {
        int status = 0;
        const pid_t reaped = ::waitpid(childPid, &status, WNOHANG);
        if (reaped == childPid)
            exitCode = exitCodeOf(status);
        else
            reapInBackground(childPid, false);
        childReaped = true;
    }

    appendText(QStringLiteral("\n[Process exited with code %1]\n").arg(exitCode),
               exitCode == 0 ? exitOkColor : exitFailColor, QColor());
    Q_EMIT processFinished(exitCode);
}

QByteArray TerminalWidget::bytesForKey(const QKeyEvent* event) const
{
    switch (event->key()) {
    case Qt::Key_Escape: return QByteArray("\x1b");
    case Qt::Key_Tab: return QByteArray("\t");
    case Qt::Key_Backspace: return QByteArray("\x7f");
    case Qt::Key_Return:
    case Qt::Key_Enter: return QByteArray("\r");
    case Qt::Key_Delete: return QByteArray("\x1b[3~");
    case Qt::Key_Home: return QByteArray("\x1b[H");
    case Qt::Key_End: return QByteArray("\x1b[F");
    case Qt::Key_Left: return QByteArray("\x1b[D");
    case Qt::Key_Up: return QByteArray("\x1b[A");
    case Qt::Key_Right: return QByteArray("\x1b[C");
    case Qt::Key_Down: return QByteArray("\x1b[B");
    case Qt::Key_PageUp: return QByteArray("\x1b[5~");
    case Qt::Key_PageDown: return QByteArray("\x1b[6~");
    default: break;
    }
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
            return QByteArray(1, char(event->key() - 0x40));
        return {};
    }
    return event->text().toUtf8();
}

// Ctrl+Shift+V and Shift+Insert paste; Ctrl+V alone stays the program's
// (bash's quoted insert).
bool TerminalWidget::pasteShortcut(const QKeyEvent* event) const
{
    return isKey(event, pasteKey) || isKey(event, QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert));
}

void TerminalWidget::sendKey(QKeyEvent* event)
{
    event->accept();
    if (pasteShortcut(event)) {
        pasteText(QApplication::clipboard()->text());
        return;
    }
    // Copies the selection, if any; either way nothing goes to the program,
    // so a copy whose selection has gone never interrupts it.
    if (isKey(event, copyKey)) {
        view->copy();
        return;
    }
    queueTyped(bytesForKey(event));
}

void TerminalWidget::keyPressEvent(QKeyEvent* event)
{
    if (running) {
        sendKey(event);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TerminalWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (running && childTakesViewEvent(watched, event))
        return true;
#ifndef Q_OS_MACOS
    // Ctrl and a letter is the program's (Ctrl+W deletes a word, Ctrl+R
    // searches), and Ctrl+Shift+C and Ctrl+Shift+V are the view's own: no
    // shortcut of the window may take them first. Where Ctrl stands for the
    // Command key, the shortcuts keep them.
    if (watched == view && event->type() == QEvent::ShortcutOverride && running) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (((key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && key->key() >= Qt::Key_A
             && key->key() <= Qt::Key_Z)
            || isKey(key, copyKey) || isKey(key, pasteKey)) {
            event->accept();
            return true;
        }
    }
#endif
    // The view's viewport is laid out after this widget's own resize: its
    // new size is known only once it has been resized itself. A hidden view
    // has no real size yet; it gets one when it is shown.
    if (watched == view->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        updateWindowSize();
        if (preedit && preedit->isVisible())
            placePreedit();
    }
    return QWidget::eventFilter(watched, event);
}

// Every way Qt hands the view something typed, dropped or chosen: keys,
// an input method's commit (dead keys, compose, input methods of other
// scripts), a drop, a menu entry, a press that would drag text.
bool TerminalWidget::childTakesViewEvent(QObject* watched, QEvent* event)
{
    // The menu comes through the view or its viewport, whichever the
    // toolkit asks first.
    if (event->type() == QEvent::ContextMenu && (watched == view || watched == view->viewport())) {
        showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (watched == view) {
        switch (event->type()) {
        case QEvent::KeyPress:
            sendKey(static_cast<QKeyEvent*>(event));
            return true;
        case QEvent::InputMethod:
            inputMethod(static_cast<QInputMethodEvent*>(event));
            return true;
        case QEvent::InputMethodQuery:
            answerInputMethod(static_cast<QInputMethodQueryEvent*>(event));
            return true;
        default:
            return false;
        }
    }
    if (watched != view->viewport())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        // A press inside the selection would start dragging it, and the
        // view takes a drag of its own text as moving it: the text would
        // leave the view and reach the program as a paste. Here the press
        // starts a new selection, as in a terminal.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !(mouse->modifiers() & Qt::ShiftModifier)
            && view->textCursor().hasSelection())
            view->setTextCursor(view->cursorForPosition(mouse->position().toPoint()));
        return false;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (drag->mimeData() && drag->mimeData()->hasText() && !isOwnDrag(drag)) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop:
        dropOnView(static_cast<QDropEvent*>(event));
        return true;
    default:
        return false;
    }
}

bool TerminalWidget::isOwnDrag(const QDropEvent* event) const
{
    const auto* source = qobject_cast<const QWidget*>(event->source());
    return source && (source == view || view->isAncestorOf(source));
}

// Text dropped from another program is pasted, and taken as a copy: the
// program it came from keeps it. A drag of the view's own text is no paste.
void TerminalWidget::dropOnView(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasText() || isOwnDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    pasteText(event->mimeData()->text());
}

// The view's own menu without what would change its text (the program's
// output): Copy, Paste (to the program) and Select All stay. An editor's
// menu names an editor's keys, which here are the program's (Ctrl+C would
// interrupt it): Copy and Paste name this view's keys, and Select All,
// which has none while a program runs, names none.
void TerminalWidget::showContextMenu(const QPoint& globalPosition)
{
    QMenu* menu = view->createStandardContextMenu(view->viewport()->mapFromGlobal(globalPosition));
    static const QStringList kept{QStringLiteral("edit-copy"), QStringLiteral("link-copy"),
                                  QStringLiteral("edit-paste"), QStringLiteral("select-all")};
    const bool showKeys = !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus);
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (!kept.contains(action->objectName())) {
            action->setVisible(false);
            continue;
        }
        QString label = action->text().section(QLatin1Char('\t'), 0, 0);
        if (showKeys && action->objectName() == QLatin1String("edit-copy"))
            label += QLatin1Char('\t') + QKeySequence(copyKey).toString(QKeySequence::NativeText);
        else if (showKeys && action->objectName() == QLatin1String("edit-paste"))
            label += QLatin1Char('\t') + QKeySequence(pasteKey).toString(QKeySequence::NativeText);
        action->setText(label);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

// Only committed text is typed: what is still being composed is shown at
// the cursor and goes once the input method commits it (or nowhere, when
// it is dropped).
void TerminalWidget::inputMethod(QInputMethodEvent* event)
{
    event->accept();
    if (!event->commitString().isEmpty())
        queueTyped(event->commitString().toUtf8());
    showPreedit(event->preeditString());
}

// The program's cursor is where typed text goes, so a candidate window sits
// there. The view's text is output, not text being edited: none of it is
// offered to the input method to compose with or to replace.
void TerminalWidget::answerInputMethod(QInputMethodQueryEvent* query) const
{
    const Qt::InputMethodQueries asked = query->queries();
    for (quint32 bit = 1; bit != 0; bit <<= 1) {
        if (!(asked & bit))
            continue;
        const auto one = Qt::InputMethodQuery(bit);
        switch (one) {
        case Qt::ImEnabled:
            query->setValue(one, true);
            break;
        case Qt::ImCursorRectangle:
        case Qt::ImAnchorRectangle:
            query->setValue(one, cursorRectangle());
            break;
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition:
        case Qt::ImAbsolutePosition:
            query->setValue(one, 0);
            break;
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            query->setValue(one, QString());
            break;
        default:
            query->setValue(one, view->inputMethodQuery(one));
            break;
        }
    }
    query->accept();
}

void TerminalWidget::showPreedit(const QString& text)
{
    if (text.isEmpty()) {
        if (preedit)
            preedit->hide();
        return;
    }
    if (!preedit) {
        preedit = new QLabel(view->viewport());
        preedit->setTextFormat(Qt::PlainText);
        preedit->setFocusPolicy(Qt::NoFocus);
        preedit->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QFont font = view->font();
    font.setUnderline(true);
    preedit->setFont(font);
    preedit->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }")
                               .arg(theme.foreground.name(), theme.background.name()));
    preedit->setText(text);
    placePreedit();
    preedit->show();
    preedit->raise();
}

// At the cursor, and always inside the view: near the right edge it moves
// left as far as it must, and wider than the view it shows its end, where
// the input method adds to it.
void TerminalWidget::placePreedit()
{
    const QWidget* area = view->viewport();
    QSize size = preedit->sizeHint();
    const bool tooWide = size.width() > area->width();
    if (tooWide)
        size.setWidth(area->width());
    preedit->setAlignment((tooWide ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    preedit->resize(size);
    QPoint at = cursorRectangle().topLeft() - area->pos();
    at.setX(std::clamp(at.x(), 0, std::max(0, area->width() - size.width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, area->height() - size.height())));
    preedit->move(at);
}

QRect TerminalWidget::cursorRectangle() const
{
    // The current line's rows are the view's last shownRows blocks.
    QTextDocument* document = view->document();
    const TerminalLine& line = screen->currentLine();
    const int row = std::clamp(line.cursorRow(), 0, std::max(0, shownRows - 1));
    QTextBlock block = document->findBlockByNumber(std::max(0, document->blockCount() - shownRows) + row);
    if (!block.isValid())
        block = document->lastBlock();
    qsizetype units = 0;
    int beyond = 0;
    if (row < line.rowCount()) {
        const TerminalRow& shown = line.row(row);
        units = shown.unitsBefore(line.cursorColumn());
        beyond = std::max(0, line.cursorColumn() - shown.size());
    }
    const qsizetype offset = std::min<qsizetype>((row == 0 ? lineOffset : 0) + units, block.length() - 1);
    QTextCursor cursor(document);
    cursor.setPosition(block.position() + int(offset));
    const QRect rect = view->cursorRect(cursor).translated(beyond * QFontMetrics(view->font()).horizontalAdvance(QLatin1Char(' ')), 0);
    return rect.translated(view->viewport()->pos());
}

void TerminalWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateWindowSize();
}

void TerminalWidget::updateWindowSize()
{
    // A view not yet shown has a makeshift size (a tab not yet laid out, a
    // window still being built): a shell told of it would redraw its prompt
    // for a few columns, and again once the real size comes.
    if (masterFd < 0 || !view || !view->viewport()->isVisible())
        return;
    const QFontMetrics metrics(view->font());
    const int charWidth = metrics.averageCharWidth();
    const int lineHeight = metrics.height();
    if (charWidth < 1 || lineHeight < 1)
        return;
    const int columns = view->viewport()->width() / charWidth;
    const int rows = view->viewport()->height() / lineHeight;
    if (columns < 1 || rows < 1)
        return;
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(std::min(rows, 0xFFFF));
    size.ws_col = static_cast<unsigned short>(std::min(columns, 0xFFFF));
    // The screen wraps where the program now thinks its lines wrap.
    setScreenSize(size.ws_col, size.ws_row);
    ::ioctl(masterFd, TIOCSWINSZ, &size);
}

QList<TerminalTheme> TerminalWidget::availableThemes()
{
    return {
        makeTheme("Quorvane Dark", {"#0c1a2e", "#e0f2fe", "#0ea5e9", "#1e3a5f"},
                  {"#1a1a2e", "#dc2626", "#22c55e", "#f59e0b", "#0ea5e9", "#8b5cf6", "#06b6d4", "#94a3b8",
                   "#374151", "#ef4444", "#4ade80", "#fbbf24", "#38bdf8", "#a78bfa", "#22d3ee", "#e0f2fe"}),
        makeTheme("Solarized Dark", {"#002b36", "#839496", "#93a1a1", "#073642"},
                  {"#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
                   "#002b36", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"}),
        makeTheme("Monokai", {"#272822", "#f8f8f2", "#f8f8f0", "#49483e"},
                  {"#272822", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#ae81ff", "#a1efe4", "#f8f8f2",
                   "#75715e", "#f92672", "#a6e22e", "#f4bf75", "#66d9ef", "#ae81ff", "#a1efe4", "#f9f8f5"}),
        makeTheme("Enterprise Light", {"#ffffff", "#1f2937", "#0ea5e9", "#dbeafe"},
                  {"#1f2937", "#dc2626", "#16a34a", "#d97706", "#2563eb", "#7c3aed", "#0891b2", "#e5e7eb",
                   "#6b7280", "#ef4444", "#22c55e", "#f59e0b", "#3b82f6", "#8b5cf6", "#06b6d4", "#f9fafb"}),
    };
}

void TerminalWidget::setTheme(const TerminalTheme& newTheme)
{
    // Output not yet shown was written in the colours of the theme before.
    if (outputPending)
        showOutput(true);
    theme = newTheme;
    screen->setTheme(theme);
    view->setStyleSheet(QStringLiteral("QPlainTextEdit {  background-color: %1;  color: %2;  "
                                       "selection-background-color: %3;  border: none;  padding: 4px;}")
                            .arg(theme.background.name(), theme.foreground.name(), theme.selection.name()));
}

void TerminalWidget::processOutput(const QByteArray& data)
{
    screen->setHistoryLimit(maxBlocks, maxCharacters);
    screen->feed(data);
    outputPending = true;
    readSinceShown = true;
    scheduleFrame();
}

// The first output after a pause shows at once; what follows within a frame
// is shown together when the frame is over. While output streams in, a
// frame lasts at least four times as long as showing the last one took, so
// a flood of output is read rather than laid out, and rows that would fall
// away at the top before they were ever seen are never laid out. Rows still
// waiting once it stops follow a frame at a time.
void TerminalWidget::scheduleFrame()
{
    const qint64 frame = readSinceShown ? std::max<qint64>(frameMs, 4 * lastShowMs) : frameMs;
    const qint64 due = sinceShown.isValid() ? frame - sinceShown.elapsed() : 0;
    if (frameTimer->isActive()) {
        if (frameTimer->remainingTime() < due)
            frameTimer->start(int(due));
        return;
    }
    if (frameMs <= 0 || due <= 0)
        showOutput();
    else
        frameTimer->start(int(due));
}

// Rows finished since the last frame wait in the screen; the rows the view
// would drop at once never go in. A frame takes whole rows from the front
// of what waits, no more than maxFrameCharacters of them, so that however
// much came in, one frame costs about the same; the rest follows in the
// next frames. The current line's rows go in once no finished row waits.
bool TerminalWidget::dropRowsBeyondTheView()
{
    // Rows went unshown: what the view holds no longer joins on.
    bool cleared = screen->takeDroppedCount() > 0;
    const TerminalScreen::Finished& waiting = screen->finishedRows();
    const int room = std::max(1, maxBlocks - screen->currentLine().rowCount());
    const int rows = screen->finishedLineCount();
    qsizetype cut = 0;
    int dropped = 0;
    while (rows - dropped > room || waiting.text.size() - cut > maxCharacters) {
        cut = waiting.text.indexOf(QLatin1Char('\n'), cut) + 1;
        ++dropped;
    }
    if (dropped > 0) {
        screen->dropFinished(cut, dropped);
        cleared = true;
    }
    return cleared;
}

// The view's last blocks show the current line's rows; finished rows go in
// before them, in as few inserts as their colours allow.
void TerminalWidget::showOutput(bool everything)
{
    frameTimer->stop();
    if (!outputPending)
        return;
    outputPending = false;
    readSinceShown = false;
    QElapsedTimer cost;
    cost.start();

    QTextDocument* document = view->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    const bool cleared = dropRowsBeyondTheView();
    if (cleared) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        shownText.clear();
        shownStyles.clear();
        shownRows = 1;
        lineOffset = 0;
    }

    // This frame's rows: the first that wait, whole.
    const TerminalScreen::Finished& waiting = screen->finishedRows();
    qsizetype taking = waiting.text.size();
    int takingRows = screen->finishedLineCount();
    if (!everything && frameMs > 0 && taking > maxFrameCharacters) {
        taking = waiting.text.indexOf(QLatin1Char('\n'), maxFrameCharacters - 1) + 1;
        if (taking <= 0)
            taking = waiting.text.size();
        takingRows = int(QStringView(waiting.text).first(taking).count(QLatin1Char('\n')));
    }
    const bool drained = taking == waiting.text.size();
    const TerminalLine& line = screen->currentLine();

    // What goes in after the text before the current line: the rows taken,
    // then, once nothing waits before it, the current line's rows. Mostly
    // it begins with what the last frame showed of the current line (a line
    // that grew, a line that ended); that part stays in the view as it is,
    // untouched, so a long line is not laid out again and again.
    struct Segment
    {
        QStringView text;
        quint16 style;
    };
    QList<Segment> segments;
    qsizetype at = 0;
    for (const TerminalScreen::Finished::Span& span : waiting.spans) {
        if (at >= taking)
            break;
        const qsizetype length = std::min(span.length, taking - at);
        segments.append({QStringView(waiting.text).sliced(at, length), span.style});
        at += length;
    }
    std::vector<QList<TerminalRow::Run>> rowRuns;
    QString newShownText;
    std::vector<quint16> newShownStyles;
    if (drained) {
        rowRuns.resize(size_t(line.rowCount()));
        for (int row = 0; row < line.rowCount(); ++row) {
            if (row > 0) {
                segments.append({u"\n", TerminalScreen::blankStyle});
                newShownText += QLatin1Char('\n');
                newShownStyles.push_back(TerminalScreen::blankStyle);
            }
            rowRuns[size_t(row)] = line.row(row).runs();
            for (const TerminalRow::Run& run : rowRuns[size_t(row)]) {
                segments.append({run.text, run.style});
                newShownText += run.text;
                newShownStyles.insert(newShownStyles.end(), size_t(run.text.size()), run.style);
            }
        }
    }

    // The common beginning of what the view shows and what it is to show;
    // a line break matches whatever its colour.
    qsizetype kept = 0;
    if (!cleared) {
        bool differs = false;
        for (const Segment& segment : std::as_const(segments)) {
            for (qsizetype i = 0; i < segment.text.size() && kept < shownText.size(); ++i, ++kept) {
                const QChar c = segment.text[i];
                if (c != shownText[kept] || (c != QLatin1Char('\n') && segment.style != shownStyles[size_t(kept)])) {
                    differs = true;
                    break;
                }
            }
            if (differs || kept == shownText.size())
                break;
        }
        const int firstRow = std::max(0, document->blockCount() - shownRows);
        const QTextBlock first = document->findBlockByNumber(firstRow);
        const int end = document->characterCount() - 1;
        cursor.setPosition(std::min(first.position() + lineOffset + int(kept), end));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        if (cursor.hasSelection())
            cursor.removeSelectedText();
    }
    qsizetype skip = kept;
    for (const Segment& segment : std::as_const(segments)) {
        if (skip >= segment.text.size()) {
            skip -= segment.text.size();
            continue;
        }
        insertRun(cursor, segment.text.sliced(skip).toString(), segment.style);
        skip = 0;
    }
    if (taking > 0)
        lineOffset = 0;
    shownText = std::move(newShownText);
    shownStyles = std::move(newShownStyles);
    shownRows = drained ? line.rowCount() : 1;
    segments.clear();   // they point into what goes now
    screen->dropFinished(taking, takingRows);
    trimOldBlocks();
    cursor.endEditBlock();
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
    // An input method's window and text being composed follow the cursor.
    if (running && view->hasFocus()) {
        if (preedit && preedit->isVisible())
            placePreedit();
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    lastShowMs = cost.elapsed();
    sinceShown.start();
    if (!drained) {
        outputPending = true;
        scheduleFrame();
    }
}

const QTextCharFormat& TerminalWidget::formatFor(quint16 style)
{
    if (formats.size() <= style)
        formats.resize(style + 1);
    QTextCharFormat& format = formats[style];
    if (!format.hasProperty(QTextFormat::ForegroundBrush)) {
        format.setForeground(QBrush(screen->foreground(style)));
        const QColor background = screen->background(style);
        if (background.isValid())
            format.setBackground(QBrush(background));
    }
    return format;
}

void TerminalWidget::insertRun(QTextCursor& cursor, QString text, quint16 style)
{
    if (text.isEmpty())
        return;
    keepOnOneRow(text);
    cursor.insertText(text, formatFor(style));
}

// What the current line showed stays in the view as it is; the program's
// next output starts a line of its own after the view's last text.
void TerminalWidget::forgetShownLine()
{
    screen->dropCurrentLine();
    shownText.clear();
    shownStyles.clear();
    shownRows = 1;
    lineOffset = view->document()->lastBlock().length() - 1;
}

void TerminalWidget::appendText(const QString& text, const QColor& fg, const QColor& bg)
{
    // What the program wrote comes first, all of it.
    showOutput(true);
    QTextCharFormat format;
    if (fg.isValid())
        format.setForeground(QBrush(fg));
    if (bg.isValid() && bg != theme.background)
        format.setBackground(QBrush(bg));
    QString shown = text;
    keepOnOneRow(shown);
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(shown, format);
    forgetShownLine();
    trimOldBlocks();
    cursor.endEditBlock();
    view->setTextCursor(cursor);
}

// The oldest rows fall away once the view holds more rows or characters
// than it keeps: well below both limits at once, so that the next trim is
// many frames away (each trim moves all the text that stays).
void TerminalWidget::trimOldBlocks()
{
    QTextDocument* document = view->document();
    const int blocks = document->blockCount();
    const int characters = document->characterCount();
    if (blocks <= maxBlocks && characters <= maxCharacters)
        return;
    const int keepBlocks = std::max(1, maxBlocks - maxBlocks / 10);
    const int keepCharacters = std::max(1, maxCharacters - maxCharacters / 10);
    // The current line's rows stay whatever they hold.
    const int last = std::max(0, blocks - shownRows);
    int first = std::min(std::max(0, blocks - keepBlocks), last);
    if (characters - document->findBlockByNumber(first).position() > keepCharacters) {
        // The first block from which no more than keepCharacters follow.
        int low = first;
        int high = last;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (characters - document->findBlockByNumber(middle).position() > keepCharacters)
                low = middle + 1;
            else
                high = middle;
        }
        first = low;
    }
    if (first <= 0)
        return;
    QTextCursor top(document);
    top.setPosition(document->findBlockByNumber(first).position(), QTextCursor::KeepAnchor);
    top.removeSelectedText();
}
