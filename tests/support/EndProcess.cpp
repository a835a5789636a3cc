/*
 * Asks a test's child to end, kills it after graceMs, then waits up to 5 s more.
 */
#include "EndProcess.h"

#include <QProcess>

void endProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
