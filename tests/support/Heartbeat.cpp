/*
 * Measures how long the window's thread went between 20 ms timer ticks, minus the time it spent
 * queued for a processor according to /proc/thread-self/schedstat. Each tick keeps the longest
 * corrected gap, and longestGapMs() also counts the gap still open since the last tick.
 */
#include "Heartbeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

Heartbeat::Heartbeat()
{
    // Opened on the window's thread, so the file speaks of that thread.
    schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    clock.start();
    lastQueuedNs = queuedNs();
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, [this] {
        const qint64 now = clock.elapsed();
        const qint64 queued = queuedNs();
        // For example, ticks at 100 and 160 ms with the queue time grown by 30,000,000 ns give 60
        // − 30 = 30 ms. The 20 ms interval itself is part of every gap.
        longest = qMax(longest, now - lastTick - (queued - lastQueuedNs) / 1000000);
        lastTick = now;
        lastQueuedNs = queued;
    });
    timer.start();
}

Heartbeat::~Heartbeat()
{
    if (schedstat >= 0)
        ::close(schedstat);
}

qint64 Heartbeat::queuedNs() const
{
    if (schedstat < 0)
        return 0;
    // "<ns on a processor> <ns waiting for one> <time slices>"
    char text[128];
    // Reading at offset 0 gets fresh contents each time without seeking, and one byte is left for
    // the terminator.
    const ssize_t got = ::pread(schedstat, text, sizeof text - 1, 0);
    // A failed read or parse returns the last value, so that tick subtracts nothing.
    if (got <= 0)
        return lastQueuedNs;
    text[got] = '\0';
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
        return lastQueuedNs;
    return qint64(waiting);
}

qint64 Heartbeat::longestGapMs() const
{
    // A stall that has not ended yet still counts.
    return qMax(longest, clock.elapsed() - lastTick - (queuedNs() - lastQueuedNs) / 1000000);
}
