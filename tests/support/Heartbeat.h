#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A 20 ms timer that notes the longest gap between its ticks: while the test
// waits on a page, it shows whether the window's thread kept answering.
//
// A gap counts only the time the thread was running or asleep: where the
// kernel keeps scheduler statistics, the time it spent ready but waiting for
// a processor is left out. A window that waits on a tool, or works for long
// on its own thread, shows the same gap on a busy machine as on an idle one;
// a loaded machine that makes the thread queue for a processor does not.
class Heartbeat : public QObject
{
public:
    Heartbeat();
    ~Heartbeat() override;
    // The longest gap since the start, in milliseconds.
    qint64 longestGapMs() const;

private:
    // Nanoseconds this thread has waited for a processor so far; 0 where the
    // kernel does not say.
    qint64 queuedNs() const;

    QTimer timer;
    QElapsedTimer clock;
    int schedstat = -1;
    qint64 lastTick = 0;
    qint64 lastQueuedNs = 0;
    qint64 longest = 0;
};
