/*
 * Runs an Xvfb server of the test's own and reruns single test functions of this executable in a
 * child process on its display. start() must succeed first: it finds the display number that
 * setLayout() and runInChild() use. The child carries an environment marker, so isChild() lets it
 * know its role. xdotool() sends input to the display while the caller's events keep running, and
 * the destructor ends the server.
 */
#include "XvfbSession.h"

#include "EndProcess.h"

#include "core/ToolRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcessEnvironment>

namespace {

// Limits both Xvfb's start with its display number and each child's start.
constexpr int startTimeoutMs = 30000;
// How long a child's test run may take before it is killed.
constexpr int childTimeoutMs = 120000;
const char childMarker[] = "OT_TEST_XVFB_CHILD";

} // namespace

XvfbSession::XvfbSession()
{
    server.setProgram(QStringLiteral("Xvfb"));
    // Separate channels keep Xvfb's messages out of standard output, which carries only the
    // display number.
    server.setProcessChannelMode(QProcess::SeparateChannels);
}

XvfbSession::~XvfbSession()
{
    endProcess(server);
}

QStringList XvfbSession::missingTools()
{
    QStringList missing;
    for (const char* tool : {"Xvfb", "setxkbmap", "xdotool"}) {
        if (ToolRunner::findOnPath(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    return missing;
}

bool XvfbSession::start(QString* error)
{
    // Xvfb writes the number of the display it found free once it takes
    // connections.
    server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
    server.start();
    if (!server.waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("Xvfb did not start: ") + server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    QByteArray number;
    // Waits in 100 ms steps, so the deadline and the server's state are checked between reads.
    while (!number.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    bool numeric = false;
    // "42\n" gives 42 and the name ":42"; no output at all does not parse, and stderr becomes the
    // reason.
    const int display = number.trimmed().toInt(&numeric);
    if (!numeric) {
        *error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(server.readAllStandardError());
        return false;
    }
    displayName = QStringLiteral(":%1").arg(display);
    return true;
}

bool XvfbSession::setLayout(const QString& layout, const QString& variant, QString* error)
{
    QStringList arguments{QStringLiteral("-display"), displayName, QStringLiteral("-layout"), layout};
    // The variant is optional; without it setxkbmap takes the layout's default.
    if (!variant.isEmpty())
        arguments << QStringLiteral("-variant") << variant;
    const ToolRunner::Result result = ToolRunner::run(QStringLiteral("setxkbmap"), arguments);
    if (!result.succeeded())
        *error = QStringLiteral("setxkbmap: %1 %2").arg(result.failure, result.stdErrText());
    return result.succeeded();
}

bool XvfbSession::runInChild(const QString& function, const QString& dataTag, QString* output) const
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The marker makes isChild() true in the child.
    environment.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), displayName);
    // Qt's own input context, which composes dead keys by the tables of the
    // locale, as on a desktop without an input method server.
    environment.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("compose"));
    // C.UTF-8 chooses the compose tables; LC_ALL and LC_CTYPE are removed because either would
    // override LANG.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LC_CTYPE"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // QtTest runs a single function, or one data row of it when given "function:tag".
    const QString test = dataTag.isEmpty() ? function : function + QLatin1Char(':') + dataTag;
    child.start(QCoreApplication::applicationFilePath(), {test});
    // Finishing is awaited only once the child has started; on a timeout it is killed, and
    // whatever it printed is still returned.
    const bool finished = child.waitForStarted(startTimeoutMs) && child.waitForFinished(childTimeoutMs);
    if (!finished)
        child.kill();
    *output = QString::fromLocal8Bit(child.readAll());
    // Success needs a normal exit with code 0.
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool XvfbSession::isChild()
{
    return qEnvironmentVariableIsSet(childMarker);
}

bool XvfbSession::xdotool(const QStringList& arguments, QString* error)
{
    // The local event loop keeps this thread's events handled while xdotool runs; the callback
    // stores the result and quits it.
    QEventLoop loop;
    ToolRunner::Result result;
    ToolRunner::runAsync(QStringLiteral("xdotool"), arguments, {}, &loop, [&](const ToolRunner::Result& done) {
        result = done;
        loop.quit();
    });
    loop.exec();
    // error may be null here.
    if (!result.succeeded() && error)
        *error = QStringLiteral("xdotool %1: %2 %3").arg(arguments.join(QLatin1Char(' ')), result.failure, result.stdErrText());
    return result.succeeded();
}
