#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The one way this program runs an external tool: an argument list (never a
// shell string), standard input written and then always closed, a start and a
// finish time-out, and a verdict that treats a hung or unstartable tool as a
// failure. Every bridge builds its own result records on top of this.
namespace ToolRunner {

struct Result;

struct Options {
    QByteArray standardInput;          // written, then the write channel is closed
    int startTimeoutMs = 3000;
    // runAsync: negative for none, for work with no sensible limit (a
    // transfer of a large file); the tool then runs until it ends, its owner
    // goes or the program ends.
    int finishTimeoutMs = 30000;
    QProcessEnvironment environment;   // empty: inherit the program's environment
    QString workingDirectory;          // empty: inherit
    bool mergeChannels = false;        // standard error folded into standard output
    // Unset, a tool that outlives finishTimeoutMs is killed. Set, the run is
    // still reported as timed out, but the tool is left to finish under this
    // owner (and killed when the owner goes); lateFinish, if set, then hears
    // how it ended, as long as the owner lives.
    QObject* keepRunningUnder = nullptr;
    std::function<void(const Result&)> lateFinish;
    // runAsync: the work the run does, as the user knows it ("scp: upload of
    // a to b"). Set, the run is named on standard error by tellUnfinished()
    // when the program ends before its caller has heard how it ended.
    QString unfinishedNote;
};

struct Result {
    int exitCode = -1;      // the tool's exit code; -1 when it did not start, timed out or crashed
    QByteArray stdOut;
    QByteArray stdErr;
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    QString failure;        // "failed to start", "timed out after N ms", "crashed"; empty otherwise

    // A run only succeeds when the tool started, finished on its own and returned 0.
    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
    bool finished() const { return started && !timedOut && !crashed; }
    QString stdOutText() const { return QString::fromUtf8(stdOut); }
    QString stdErrText() const { return QString::fromUtf8(stdErr); }
};

Result run(const QString& program, const QStringList& arguments, const Options& options = {});

// The same run without waiting for it: returns at once, and done hears the
// result, judged as run() judges it, from the event loop of owner's thread,
// never before this returns. A tool still running when owner goes is killed
// and done is not called. keepRunningUnder and lateFinish play no part here.
void runAsync(const QString& program, const QStringList& arguments, const Options& options,
              QObject* owner, std::function<void(const Result&)> done);

// Names on standard error every run of runAsync() with an unfinishedNote
// whose caller has not heard how it ended: the program's end calls this
// just before endAllTools() stops them. Not for a signal handler.
void tellUnfinished();

// Ends the process group of every tool started by run() or runAsync() that
// has not been reaped yet. Each tool runs in a group of its own, which a
// signal to the program's group (Ctrl+C in its terminal) does not reach: the
// program calls this when it quits, once the writes it accepted are done.
// Safe to call from a signal handler.
void endAllTools();

// While an object of this type lives, the tools this thread starts carry a
// write the program has accepted (the user's profile, say): a quit signal
// leaves them to end under their own time-outs (see endMainThreadWait).
class AcceptedWrite
{
public:
    AcceptedWrite();
    ~AcceptedWrite();
    AcceptedWrite(const AcceptedWrite&) = delete;
    AcceptedWrite& operator=(const AcceptedWrite&) = delete;
};

// For a quit signal: the event loop must get back to end the program, so the
// tool the program's main thread is waiting on in run() is ended now, and so
// is any that thread waits on from here on, unless it carries an accepted
// write. Nothing else is ended here: the program's end first lets its
// accepted writes finish, then calls endAllTools(). Safe to call from a
// signal handler.
void endMainThreadWait();

// Starts a tool that runs on its own (nothing is written to it, awaited or
// read); false when it could not be started.
bool startDetached(const QString& program, const QStringList& arguments);

// A tool is found on the search path, else at "/opt/homebrew/bin/" + name.
QString findTool(const QString& name);
// The runner's own lookup of a bare name: the executable file the search
// path gives, or empty when there is none. No process is started, so it can
// tell whether a tool is there without waiting on one.
QString findOnPath(const QString& name);
// The fixed fallback location, whether or not anything is there.
QString fallbackPath(const QString& name);

// The command line as it may appear in a log: the value that follows each
// option in secretOptions is shown as "****" (a value given as "--opt=value"
// too). The program is shown by its file name.
QString maskedCommandLine(const QString& program, const QStringList& arguments,
                          const QStringList& secretOptions = {});
// The same masking applied to the argument list alone.
QStringList maskedArguments(const QStringList& arguments, const QStringList& secretOptions);

} // namespace ToolRunner
